// The mixer under ThreadSanitizer (built as its own target with -fsanitize=thread,
// run on SDL's "dummy" driver): voices are added, changed and removed from the
// main thread, without pause, while the device output's thread mixes. The
// output runs at a high rate with many channels heard, so the thread spends
// much of its time mixing and the main thread's operations meet it there. The
// churn goes on until the thread has mixed 60 fragments; a data race makes the
// sanitizer end the run with a report and a failing exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/options.h"
#include "sound/audio.h"

namespace {

constexpr int kFragments = 60;
constexpr int kClockLength = 1 << 20;  // bytes of the voice that counts mixed frames

TEST(MixerThreads, VoicesChangeWhileTheThreadMixes) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("QELT_OPTIONS", "[sound-rate:96000][sound-mixahead:100][sound-channels:64]", 1);
  options_reset();
  ASSERT_TRUE(audio_open(nullptr));
  AudioShape shape = audio_shape();

  std::vector<uint8_t> silence(kClockLength, 128);
  Voice* clock = voice_create(kClockLength, silence.data(), 0);
  ASSERT_NE(clock, nullptr);
  voice_set_loop(clock, 1);
  voice_start(clock);

  std::vector<uint8_t> wave(4096);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<uint8_t>(i * 7 % 256);
  std::vector<Voice*> voices;
  long mixed = 0;
  int last = 0;
  for (int round = 0; mixed < static_cast<long>(kFragments) * shape.frames; ++round) {
    Voice* voice = round % 5 == 4 && !voices.empty()
                       ? voice_clone(voices.back())
                       : voice_create(static_cast<int>(wave.size()), wave.data(), 0);
    ASSERT_NE(voice, nullptr);
    voice_set_loop(voice, round % 3 != 0);
    voice_set_volume(voice, (round * 977) % 32768);
    voice_set_pan(voice, (round * 4099) % 65536 - 32768);
    voice_start(voice);
    voices.push_back(voice);
    // What the engine sound does to its playing voices every frame.
    for (Voice* v : voices) {
      voice_position(v);
      voice_set_rate(v, 11025 + round % 40000);
      voice_set_volume(v, (round * 331) % 32768);
      voice_set_pan(v, (round * 1231) % 65536 - 32768);
    }
    voice_write(voices.front(), 600, wave.data() + round % 3000, round * 131);
    if (voices.size() > 24) {
      voice_stop(voices[3]);
      voice_free(voices.front());
      voices.erase(voices.begin());
    }
    int now = voice_position(clock);
    mixed += (now - last + kClockLength) % kClockLength;
    last = now;
  }
  EXPECT_GE(mixed, static_cast<long>(kFragments) * shape.frames);
  for (Voice* v : voices) voice_free(v);
  voice_free(clock);
  audio_close();
  EXPECT_FALSE(audio_active());
  unsetenv("QELT_OPTIONS");
  options_reset();
}

}  // namespace
