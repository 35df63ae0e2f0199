// The system's audio output on SDL2: one device that takes 8-bit unsigned PCM
// fragments into a queue and plays them at its own pace. The program's mixer
// thread fills the queue; nothing here mixes or calls back.
#pragma once

#include <cstdint>
#include <string>

struct AudioDevice;

// What the default output device offers.
struct AudioDeviceInfo {
  std::string name;  // the device's name, or the driver's when the device has none
  int channels = 0;  // 1 or 2; 0 when the device does not say
};

// Starts the audio subsystem and asks for the default output device; false when
// there is none (the subsystem is then shut again).
bool audio_device_probe(AudioDeviceInfo* info);

// Opens the default output for 8-bit unsigned samples at `rate` frames per second
// and 1 or 2 channels, the device's own buffer about `frames` frames, and starts
// it playing whatever is queued. nullptr when it cannot be opened (the subsystem
// the probe started is then shut).
AudioDevice* audio_device_open(int rate, int channels, int frames);

// Appends bytes to the play queue; false when the device refuses them.
bool audio_device_queue(AudioDevice* device, const uint8_t* bytes, int count);

// Bytes queued and not yet taken by the device.
int audio_device_queued(AudioDevice* device);

// Drops everything queued (a device that stopped taking fragments).
void audio_device_reset(AudioDevice* device);

// Stops and closes the device and shuts the audio subsystem.
void audio_device_close(AudioDevice* device);
