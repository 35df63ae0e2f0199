// The audio output's back-ends behind one table of operations.
//
// Device back-end: the software mixer fills fragments of 1/64 s on its own
// thread and queues them on the system's output; it keeps at most F fragments
// waiting ahead of the one playing (F from "sound-mixahead", in milliseconds),
// which bounds both the latency and the work lost when the device stalls. The
// mixer's one mutex is held by every voice operation from the main thread and
// by the thread for the mixing of each fragment, never while it waits.
//
// Capture back-end: the same mixer, stereo, at the rate and block size asked
// for, mixing one block whenever the main loop reads one. It starts no thread
// and takes no lock.
//
// The DirectSound back-end of the original platform has no counterpart here:
// its option "dsnd" is read and passed over silently, as a failed DirectSound
// open would be.

#include "sound/audio.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/options.h"
#include "sound/mixer.h"

namespace {

constexpr int kFragmentsPerSecond = 64;
constexpr int kMaxMixahead = 32;
constexpr int kMinRate = 1000, kMaxRate = 384000;  // frames per second the mixer accepts
constexpr long kWaitMicroseconds = 15000;
constexpr int kWaitsBeforeReset = 67;              // about a second of 15 ms waits

struct DeviceOutput {
  bool open = false;
  Mixer mixer;
  AudioDevice* device = nullptr;
  Mutex* mutex = nullptr;
  std::thread thread;
  std::atomic<bool> quit{false};  // set by audio_close, read after each fragment
  int mixahead = 0;               // F: fragments queued ahead
  int fragment_bytes = 0;
};

struct CaptureOutput {
  bool open = false;
  Mixer mixer;
};

struct AudioState {
  const AudioDriver* driver = nullptr;  // the active table, nullptr when silent
  DeviceOutput device;
  CaptureOutput capture;
};

AudioState audio;

// Waits until fewer than F fragments are queued: the one mixed F places back
// has reached the device. A device that stops taking fragments is reset.
void device_wait_for_room(long written) {
  DeviceOutput& d = audio.device;
  int waits = 0;
  while (audio_device_queued(d.device) > (d.mixahead - 1) * d.fragment_bytes && !d.quit) {
    sleep_for(0, kWaitMicroseconds);
    if (++waits % kWaitsBeforeReset == 0) {
      audio_device_reset(d.device);
      log("Audio thread: Timeout on fragment %ld\n", written);
    }
  }
}

void device_thread() {
  DeviceOutput& d = audio.device;
  log("Audio thread begin\n");
  for (long written = 1;; ++written) {
    const uint8_t* fragment = mixer_mix(&d.mixer);
    if (!audio_device_queue(d.device, fragment, d.fragment_bytes)) log("Audio thread: Write error\n");
    if (d.quit) break;
    if (written >= d.mixahead) device_wait_for_room(written);
  }
  log("Audio thread end\n");
}

void device_release() {
  DeviceOutput& d = audio.device;
  if (d.mutex) mutex_close(d.mutex);
  audio_device_close(d.device);
  d.mutex = nullptr;
  d.device = nullptr;
  d.mixer = Mixer{};
  d.open = false;
}

bool device_open(GameWindow*) {
  DeviceOutput& d = audio.device;
  log("Opening waveOut audio...\n");
  if (d.open) {
    log("Audio already open\n");
    return false;
  }
  AudioDeviceInfo info;
  if (!audio_device_probe(&info)) {
    log("No audio device\n");
    return false;
  }
  log("Found a %s\n", info.name.c_str());
  int channel_limit = std::max(0, option_int("sound-channels", 16));
  int rate = std::clamp(option_int("sound-rate", 22050), kMinRate, kMaxRate);
  int frames = rate / kFragmentsPerSecond;
  int64_t ms = option_int("sound-mixahead", 125);
  d.mixahead = static_cast<int>(std::clamp<int64_t>(ms * kFragmentsPerSecond / 1000, 1, kMaxMixahead));
  bool stereo = info.channels != 1;
  log("Waveout rate: %d\n", rate);
  log("Waveout channels: %d\n", channel_limit);
  log("Waveout mixahead: %d\n", d.mixahead * 1000 / kFragmentsPerSecond);
  d.device = audio_device_open(rate, stereo ? 2 : 1, frames);
  if (!d.device) {
    log("Can't open waveOut\n");
    return false;
  }
  d.fragment_bytes = frames * (stereo ? 2 : 1);
  d.mutex = mutex_create();
  if (!d.mutex) {
    log("Can't create mutex\n");
    device_release();
    return false;
  }
  if (!mixer_init(&d.mixer, rate, frames, stereo, channel_limit, d.mutex)) {
    log("malloc() failed\n");
    device_release();
    return false;
  }
  d.quit = false;
  try {
    d.thread = std::thread(device_thread);
  } catch (const std::system_error&) {
    log("Can't create thread\n");
    device_release();
    return false;
  }
  d.open = true;
  log("Audio opened!\n");
  return true;
}

void device_close() {
  DeviceOutput& d = audio.device;
  log("Closing audio\n");
  if (d.thread.joinable()) {
    d.quit = true;
    d.thread.join();
    d.quit = false;
  }
  device_release();
}

Voice* device_voice_create(int length, const uint8_t* bytes, int source_rate) {
  return mixer_voice_create(&audio.device.mixer, length, bytes, source_rate);
}

bool capture_open(GameWindow*, int rate, int frames) {
  CaptureOutput& c = audio.capture;
  log("Opening readback audio...\n");
  int channel_limit = std::max(0, option_int("sound-channels", 16));
  bool shaped = rate >= kMinRate && rate <= kMaxRate && frames > 0;
  if (!shaped || !mixer_init(&c.mixer, rate, frames, true, channel_limit, nullptr)) {
    log("Malloc failed\n");
    return false;
  }
  c.open = true;
  log("Audio opened!\n");
  return true;
}

void capture_close() {
  log("Closing audio\n");
  audio.capture = CaptureOutput{};
}

const uint8_t* capture_read() { return mixer_mix(&audio.capture.mixer); }

Voice* capture_voice_create(int length, const uint8_t* bytes, int source_rate) {
  return mixer_voice_create(&audio.capture.mixer, length, bytes, source_rate);
}

int end_frame() { return 1; }
bool no_open(GameWindow*) { return false; }
bool no_open_capture(GameWindow*, int, int) { return false; }
const uint8_t* no_read_capture() { return nullptr; }

const AudioDriver kDeviceDriver = {
    device_open,          no_open_capture,         device_close,           end_frame,
    no_read_capture,      device_voice_create,     mixer_voice_clone,      mixer_voice_free,
    mixer_voice_start,    mixer_voice_stop,        mixer_voice_set_rate,   mixer_voice_set_volume,
    mixer_voice_set_pan,  mixer_voice_set_loop,    mixer_voice_position,   mixer_voice_write};

const AudioDriver kCaptureDriver = {
    no_open,              capture_open,            capture_close,          end_frame,
    capture_read,         capture_voice_create,    mixer_voice_clone,      mixer_voice_free,
    mixer_voice_start,    mixer_voice_stop,        mixer_voice_set_rate,   mixer_voice_set_volume,
    mixer_voice_set_pan,  mixer_voice_set_loop,    mixer_voice_position,   mixer_voice_write};

}  // namespace

bool audio_open(GameWindow* window) {
  if (audio.driver && audio.driver != &kDeviceDriver) return false;
  option_bool("dsnd", true);
  if (!option_bool("waveout", true) || !kDeviceDriver.audio_open(window)) return false;
  audio.driver = &kDeviceDriver;
  return true;
}

bool audio_open_capture(GameWindow* window, int rate, int frames) {
  if (audio.driver || !kCaptureDriver.audio_open_capture(window, rate, frames)) return false;
  audio.driver = &kCaptureDriver;
  return true;
}

void audio_close() {
  if (!audio.driver) {
    log("Can't close audio, not open\n");
    return;
  }
  const AudioDriver* driver = audio.driver;
  audio.driver = nullptr;
  driver->audio_close();
}

bool audio_active() { return audio.driver != nullptr; }

int audio_end_frame() { return audio.driver ? audio.driver->audio_end_frame() : 0; }

const uint8_t* audio_read_capture() { return audio.driver ? audio.driver->audio_read_capture() : nullptr; }

Voice* voice_create(int length, const uint8_t* bytes, int source_rate) {
  return audio.driver ? audio.driver->voice_create(length, bytes, source_rate) : nullptr;
}

Voice* voice_clone(Voice* voice) {
  return audio.driver && voice ? audio.driver->voice_clone(voice) : nullptr;
}

void voice_free(Voice* voice) {
  if (audio.driver && voice) audio.driver->voice_free(voice);
}

namespace {

// The per-voice operations share one shape: nothing without an output or a voice.
template <typename... Args>
int voice_call(int (*AudioDriver::*operation)(Voice*, Args...), Voice* voice, Args... args) {
  return audio.driver && voice ? (audio.driver->*operation)(voice, args...) : 0;
}

}  // namespace

int voice_start(Voice* voice) { return voice_call(&AudioDriver::voice_start, voice); }
int voice_stop(Voice* voice) { return voice_call(&AudioDriver::voice_stop, voice); }
int voice_set_rate(Voice* voice, int rate) { return voice_call(&AudioDriver::voice_set_rate, voice, rate); }
int voice_set_volume(Voice* voice, int volume) {
  return voice_call(&AudioDriver::voice_set_volume, voice, volume);
}
int voice_set_pan(Voice* voice, int pan) { return voice_call(&AudioDriver::voice_set_pan, voice, pan); }
int voice_set_loop(Voice* voice, int flag) { return voice_call(&AudioDriver::voice_set_loop, voice, flag); }
int voice_position(Voice* voice) { return voice_call(&AudioDriver::voice_position, voice); }
int voice_write(Voice* voice, int count, const uint8_t* bytes, int offset) {
  return voice_call(&AudioDriver::voice_write, voice, count, bytes, offset);
}

AudioShape audio_shape() {
  const DeviceOutput& d = audio.device;
  if (!d.open) return {};
  return {d.mixer.rate, d.mixer.frames, d.mixahead, d.mixer.channel_limit, d.mixer.stereo};
}
