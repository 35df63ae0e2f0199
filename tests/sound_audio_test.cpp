// The audio output on SDL's "dummy" driver (a real SDL driver that plays into
// nothing at the device's pace): the platform options and what they open, the
// log lines, the mixing thread at work, the capture back-end, and the start-up
// choices of --record-audio, --nosound and a machine without a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/messages.h"
#include "platform/clock.h"
#include "platform/options.h"
#include "sound/audio.h"
#include "sound/mixer.h"
#include "sound/sound.h"
#include "test_support.h"

namespace {

// Each test starts on the dummy driver. TearDown closes any output still open before it clears
// both environment variables and resets the options, so an assertion that stops a test midway
// cannot leave audio open or options set for the next test.
struct AudioTest : ::testing::Test {
  LogCapture log;

  void SetUp() override { driver("dummy"); }
  void TearDown() override {
    if (audio_active()) audio_close();
    unsetenv("QELT_OPTIONS");
    unsetenv("SDL_AUDIODRIVER");
    options_reset();
  }
  void driver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }
  // Writes the options text and then resets the options, so the next audio_open reads the new
  // text.
  void options(const char* text) {
    setenv("QELT_OPTIONS", text, 1);
    options_reset();
  }
  // This is a plain substring search over everything logged so far. "Found a " therefore matches
  // whatever device name follows it, and an empty line always matches.
  bool logged(const std::string& line) const { return log.text().find(line) != std::string::npos; }
};

// Fragments are 1/64 s, so frames is the rate / 64 truncated: 22050 gives 344 and 44100 gives 689.
// The logged mixahead is fragments × 1000/64 ms truncated: 8 gives 125, 1 gives 15 and 32 gives
// 500. Settings of 0 and 1000 come out as 1 and 32. An unreadable sound-rate falls back to 22050.
TEST_F(AudioTest, PlatformOptionsShapeTheDeviceOutput) {
  const struct {
    const char* options;
    int rate, frames, mixahead, channel_limit;
    const char* mixahead_line;
  } cases[] = {
      {"", 22050, 344, 8, 16, "Waveout mixahead: 125\n"},
      {"[sound-mixahead:0]", 22050, 344, 1, 16, "Waveout mixahead: 15\n"},
      {"[sound-mixahead:1000]", 22050, 344, 32, 16, "Waveout mixahead: 500\n"},
      {"[sound-rate:44100hz][sound-channels:4]", 44100, 689, 8, 4, "Waveout mixahead: 125\n"},
      {"[sound-rate:abc][dsnd:no]", 22050, 344, 8, 16, "Waveout mixahead: 125\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    options(c.options);
    ASSERT_TRUE(audio_open(nullptr));
    AudioShape shape = audio_shape();
    EXPECT_EQ(shape.rate, c.rate);
    EXPECT_EQ(shape.frames, c.frames);
    EXPECT_EQ(shape.mixahead, c.mixahead);
    EXPECT_EQ(shape.channel_limit, c.channel_limit);
    EXPECT_TRUE(logged(c.mixahead_line));
    EXPECT_TRUE(logged("Waveout rate: " + std::to_string(c.rate) + "\n"));
    EXPECT_TRUE(logged("Waveout channels: " + std::to_string(c.channel_limit) + "\n"));
    audio_close();
    EXPECT_FALSE(audio_active());
  }
  // These are checked once after the loop because the log builds up over all five open/close
  // cycles.
  for (const char* line : {"Opening waveOut audio...\n", "Found a ", "Audio opened!\n",
                           "Audio thread begin\n", "Closing audio\n", "Audio thread end\n",
                           "unrecognized setting for sound-rate\n"})
    EXPECT_TRUE(logged(line)) << line;
}

TEST_F(AudioTest, OpenFailuresLeaveTheGameSilent) {
  const struct {
    const char* driver;
    const char* options;
    const char* line;  // logged, or "" for nothing
  } cases[] = {
      {"no-such-driver", "", "No audio device\n"},
      {"dummy", "[waveout:no]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    driver(c.driver);
    options(c.options);
    // After a failed open, voices cannot be made and audio_end_frame reports 0.
    EXPECT_FALSE(audio_open(nullptr));
    EXPECT_FALSE(audio_active());
    EXPECT_EQ(voice_create(4, reinterpret_cast<const uint8_t*>("abcd"), 0), nullptr);
    EXPECT_EQ(audio_end_frame(), 0);
    // The second case's line is empty, so this check only has force for the missing driver.
    EXPECT_TRUE(logged(c.line));
  }
  // Closing with nothing open only logs a line.
  audio_close();
  EXPECT_TRUE(logged("Can't close audio, not open\n"));
  // A second open while one is active fails and keeps the first.
  driver("dummy");
  options("");
  ASSERT_TRUE(audio_open(nullptr));
  // With one output active, both a second device open and a capture open fail, and the first
  // output stays active.
  EXPECT_FALSE(audio_open(nullptr));
  EXPECT_TRUE(logged("Audio already open\n"));
  EXPECT_FALSE(audio_open_capture(nullptr, kCaptureRate, kCaptureFrames));
  EXPECT_TRUE(audio_active());
}

TEST_F(AudioTest, TheMixingThreadPlaysVoices) {
  options("[sound-mixahead:50]");
  ASSERT_TRUE(audio_open(nullptr));
  std::vector<uint8_t> bytes(2000, 200);
  Voice* voice = voice_create(static_cast<int>(bytes.size()), bytes.data(), 0);
  ASSERT_NE(voice, nullptr);
  // The voice loops, so it is still playing whenever the poll below reads its position.
  voice_set_loop(voice, 1);
  voice_start(voice);
  EXPECT_EQ(voice_position(voice), 0);
  // The thread mixes a fragment every 1/64 s of the device's time; wait for some.
  int moved = 0;
  // Polls up to 400 times and stops at the first nonzero position.
  for (int i = 0; i < 400 && moved == 0; ++i) {
    sleep_for(0, 10000);
    moved = voice_position(voice);
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(voice_set_rate(voice, 44100), 1);
  voice_free(voice);
}

TEST_F(AudioTest, CaptureMixesOneBlockPerRead) {
  ASSERT_TRUE(audio_open_capture(nullptr, kCaptureRate, kCaptureFrames));
  EXPECT_TRUE(logged("Opening readback audio...\n"));
  // Capture runs without the device back-end, so the shape stays zeroed.
  EXPECT_EQ(audio_shape().frames, 0) << "the device back-end stays closed";
  const uint8_t* block = audio_read_capture();
  ASSERT_NE(block, nullptr);
  // Silence is byte 128 on both channels, 2 bytes per frame.
  for (int i = 0; i < 2 * kCaptureFrames; ++i) ASSERT_EQ(block[i], 128) << i;
  // This zero-byte voice is panned fully left. After one read the left byte moves by
  // mixer_level_value(31, 0), the right byte stays at 128, and the voice advances exactly one
  // block of kCaptureFrames.
  std::vector<uint8_t> bytes(kCaptureFrames * 4, 0);
  Voice* voice = voice_create(static_cast<int>(bytes.size()), bytes.data(), 0);
  voice_set_pan(voice, -32768);
  voice_start(voice);
  block = audio_read_capture();
  EXPECT_EQ(block[0], 128 + mixer_level_value(31, 0));
  EXPECT_EQ(block[1], 128);
  EXPECT_EQ(voice_position(voice), kCaptureFrames);
  voice_free(voice);
}

TEST_F(AudioTest, StartUpChoices) {
  ScratchFolders folders;
  messages_reset();
  // A capture file where none can be written (its folder is a file): a message,
  // and no output at all.
  write_file(folders.root + "plain", "not a folder");
  std::string unwritable = folders.root + "plain/capture.raw";
  sound_open(nullptr, unwritable.c_str(), false);
  EXPECT_EQ(std::string(message_line(0)), "Can't open '" + unwritable + "'");
  EXPECT_FALSE(audio_active());
  EXPECT_FALSE(sound_capturing());
  // Stepping the capture when no capture is open must be harmless.
  sound_capture_step();

  sound_open(nullptr, "", true);
  EXPECT_FALSE(audio_active());
  EXPECT_TRUE(logged("No sound: --nosound\n"));

  driver("no-such-driver");
  sound_open(nullptr, nullptr, false);
  EXPECT_FALSE(audio_active());

  std::string capture = folders.root + "capture.raw";
  sound_open(nullptr, capture.c_str(), false);
  ASSERT_TRUE(sound_capturing());
  for (int step = 0; step < 3; ++step) sound_capture_step();
  sound_close();
  EXPECT_FALSE(audio_active());
  // Three steps give three blocks of 2 × kCaptureFrames silent bytes (0x80), and nothing else.
  EXPECT_EQ(read_file(capture), std::string(3 * 2 * kCaptureFrames, '\x80'));
}

}  // namespace
