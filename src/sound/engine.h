// Engine sound: every bike's engine synthesised from recordings of single engine
// cycles, through a model of the exhaust pipe, into a looping voice placed
// relative to the listener (Doppler shift, distance, pan).
#pragma once

#include <cstdint>

struct Bike;
struct SoundTable;
struct Voice;

constexpr int kRingSize = 32768;         // samples of the output ring (and bytes of the voice)
constexpr int kPipeTaps = 16;
constexpr int kGrains = 4;
constexpr int kMaxListValues = 100;      // bias and scale list lengths
constexpr float kSpeedOfSound = 1140.63f;  // feet per second
constexpr int kPhaseOne = 1 << 24;       // one firing period of phase

// One tap of the pipe's feedback delay.
struct PipeTap {
  int32_t read_offset = kRingSize;       // 32768 minus the delay in samples
  float gain = 0;
};

// One sample player: a recorded cycle time-stretched to the firing period.
struct Grain {
  const float* samples = nullptr;        // the cell's sample array
  int32_t sample_count = 0;              // past its end a grain adds nothing
  float gain = 0;
  uint32_t position = 0;                 // samples, 22.10 fixed point
  int32_t step = 0;                      // added per output sample, same fixed point
};

// One bike slot's engine sound. Every array is fixed, so the update allocates nothing.
struct EngineSound {
  Voice* voice = nullptr;                // nullptr without an audio output
  const SoundTable* table = nullptr;
  float firings_per_revolution = 0.5f;   // 0.5 four-stroke, 1 two-stroke
  float low_torque = 0, high_torque = 0; // engine torque (ft lbf) at load 0 and load 1
  float minimum_rpm = 0;                 // lowest rpm for the firing rate
  PipeTap pipe_taps[kPipeTaps];
  float bias[kMaxListValues] = {};       // rpm offsets of successive firings
  int32_t bias_count = 0;
  float scale[kMaxListValues] = {};      // rpm factors of successive firings
  int32_t scale_count = 0;
  float ring[kRingSize] = {};            // the synthesised signal, also the pipe's delay line
  float previous_rpm = 0;
  float firing_frequency = 0;            // Hz
  int32_t write_position = 0;            // next ring slot and voice byte, 0..32767
  int32_t phase = 0;                     // kPhaseOne is one firing period
  uint32_t firing_counter = 0;           // ignitions so far, wraps
  Grain grains[kGrains];
};

// Where the sound is heard from: the camera's position, right axis and velocity.
struct SoundListener {
  float position[3] = {0, 0, 0};
  float right[3] = {1, 0, 0};
  float velocity[3] = {0, 0, 0};
};

// Sets up a slot's engine sound when a bike is placed into it. `bike` may be
// nullptr (the four-stroke preset); `graphics_name` may be nullptr (the bike's
// own texture name is used). Makes the voice when an audio output is open,
// chooses the preset by engine class and reads the engine sound file found next
// to the graphics or by class; missing or bad files leave the preset.
void engine_sound_start(EngineSound* record, const Bike* bike, const char* graphics_name);

// One rendered frame of a bike's engine sound: synthesises what the voice needs
// to stay 0.1 s ahead of its play position (at most 0.2 s), then sets the
// voice's rate, volume and pan for the listener. `gain` is 0..1 of full volume.
void engine_sound_update(const Bike* bike, EngineSound* record, float gain, const SoundListener& listener);

// Frees the slot's voice, if any (the bike leaves the slot).
void engine_sound_release(EngineSound* record);

// Recomputes the pipe taps first..last (clamped into 0..15) for a pipe of
// `length` feet whose shortest branch is min(length, spread) shorter, the
// feedback `gain` shared among the taps; the other taps keep their values.
void engine_sound_pipe(EngineSound* record, float length, float spread, float gain, int first_tap,
                       int last_tap);

// The engine sound of a bike slot 0..159.
EngineSound& engine_sound(int slot);

// Updates the engine sound of every slot that holds a bike and has a voice,
// then ends the audio frame. Does nothing without an audio output.
void engine_sounds_update(const SoundListener& listener, float gain);

// The gain of a frame: volume setting (0..10) x 0.1, silenced while paused or
// in the editor and lowered to a quarter behind a menu (silenced there when the
// player's own bike is followed).
float engine_sound_gain(double volume, bool paused, bool editor, bool menu_open, bool followed_local);
