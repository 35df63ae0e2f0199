// The audio output stands on SDL's queued audio: the caller's thread pushes
// whole fragments and reads back how much is still waiting, which is all the
// mix-ahead logic needs. SDL converts to the hardware's format and rate when
// they differ from ours, so the mixer always works in its own 8-bit format.
// The subsystem is started by the probe and shut when the device closes (or
// when the probe finds nothing), so a run without sound leaves SDL untouched.

#include "platform/audio_device.h"

#include <SDL.h>

struct AudioDevice {
  SDL_AudioDeviceID id = 0;
};

bool audio_device_probe(AudioDeviceInfo* info) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  // Drivers that cannot list their devices answer -1; they may still have one.
  int count = SDL_GetNumAudioDevices(0);
  if (count == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  const char* name = count > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
  const char* driver = SDL_GetCurrentAudioDriver();
  info->name = name ? name : driver ? driver : "sound device";
  info->channels = 0;
  SDL_AudioSpec spec;
  if (count > 0 && SDL_GetAudioDeviceSpec(0, 0, &spec) == 0) info->channels = spec.channels >= 2 ? 2 : 1;
  return true;
}

AudioDevice* audio_device_open(int rate, int channels, int frames) {
  SDL_AudioSpec want{}, got{};
  want.freq = rate;
  want.format = AUDIO_U8;
  want.channels = static_cast<Uint8>(channels);
  Uint16 samples = 64;
  while (samples < frames && samples < 8192) samples = static_cast<Uint16>(samples * 2);
  want.samples = samples;
  want.callback = nullptr;
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (id == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  AudioDevice* device = new AudioDevice;
  device->id = id;
  SDL_PauseAudioDevice(id, 0);
  return device;
}

bool audio_device_queue(AudioDevice* device, const uint8_t* bytes, int count) {
  return SDL_QueueAudio(device->id, bytes, static_cast<Uint32>(count)) == 0;
}

int audio_device_queued(AudioDevice* device) {
  return static_cast<int>(SDL_GetQueuedAudioSize(device->id));
}

void audio_device_reset(AudioDevice* device) { SDL_ClearQueuedAudio(device->id); }

void audio_device_close(AudioDevice* device) {
  if (!device) return;
  SDL_CloseAudioDevice(device->id);
  delete device;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
