// The sound output over a run. A capture replaces the device: the mixer then
// runs only when the main loop asks for a step's block, so the file holds
// exactly kCaptureFrames frames per step, whatever the speed of the machine,
// and nothing reaches the speakers. The file has no header.

#include "sound/sound.h"

#include "core/files.h"
#include "core/messages.h"
#include "platform/log.h"
#include "sound/audio.h"
#include "sound/sound_table.h"

namespace {

struct SoundState {
  Stream* capture = nullptr;  // the capture file while capturing
};

SoundState sound;

}  // namespace

void sound_open(GameWindow* window, const char* capture_file, bool nosound) {
  if (capture_file && *capture_file) {
    sound.capture = stream_open(capture_file, "wb");
    if (!sound.capture) {
      post_messagef("Can't open '%.950s'", capture_file);
      return;
    }
    if (!audio_open_capture(window, kCaptureRate, kCaptureFrames)) {
      stream_abandon(sound.capture);
      sound.capture = nullptr;
    }
    return;
  }
  if (nosound) {
    log("No sound: --nosound\n");
    return;
  }
  audio_open(window);
}

void sound_capture_step() {
  if (!sound.capture) return;
  if (const uint8_t* block = audio_read_capture()) stream_write(sound.capture, block, 2 * kCaptureFrames);
}

bool sound_capturing() { return sound.capture != nullptr; }

void sound_close() {
  if (audio_active()) audio_close();
  if (sound.capture && !stream_close(sound.capture)) log("Can't write the sound capture\n");
  sound.capture = nullptr;
  sound_tables_free();
}
