// The software mixer: voices of 8-bit unsigned samples (128 is silence) summed
// into fragments of 8-bit PCM, mono or stereo, with each voice's volume and pan
// reduced to one 5-bit level per side.
#pragma once

#include <cstdint>
#include <vector>

struct Mutex;
struct Mixer;
struct Voice;

constexpr int kLevels = 32;         // 0 (never heard) .. 31 (full)
constexpr int kVolumeMax = 32767;
constexpr int kPanLeft = -32768, kPanRight = 32767;

// Bits of `Voice::flags`.
enum VoiceFlag : uint8_t {
  kVoiceLoop = 1 << 0,
  kVoicePlaying = 1 << 1,   // entered in the level lists
  kVoiceStereo = 1 << 2,    // made on a stereo mixer
  kVoiceRestart = 1 << 3,   // start from the beginning at the next zero crossing
  kVoiceEnded = 1 << 4,     // ended, or a stop was asked for
};

// Sample bytes shared by a voice and its clones; the last voice freed frees it.
struct SampleBlock {
  int references = 1;
  int length = 0;              // bytes
  std::vector<uint8_t> bytes;
};

// One side of a voice.
struct Channel {
  int position = 0;            // the next byte of the block
  uint32_t fraction = 0;       // of a byte, 32-bit fixed point
  int level = 0;               // 0..31: the level the voice should sound at on this side
  int last_level = 0;          // 0..31: the level it was last mixed at
  Channel* previous = nullptr; // links of the level list that holds the channel
  Channel* next = nullptr;
  Voice* voice = nullptr;
};

struct Voice {
  uint8_t flags = 0;           // VoiceFlag bits
  int mix_rate = 0;            // the mixer's rate when the voice was made
  int play_rate = 0;           // block bytes consumed per second
  int volume = kVolumeMax;     // 0..32767
  int pan = 0;                 // -32768 (left) .. 32767 (right); -32768 for a mono voice
  SampleBlock* block = nullptr;
  Channel left, right;         // a mono mixer uses `left` only
  Mixer* mixer = nullptr;      // the mixer whose lists hold the voice
};

struct Mixer {
  std::vector<uint8_t> output;            // the last fragment: frames x (1 or 2) bytes
  std::vector<int32_t> left_sums, right_sums;  // one per frame (`right_sums` only when stereo)
  int channel_limit = 16;                 // channels heard per fragment
  bool stereo = true;
  int rate = 22050;                       // output frames per second
  int frames = 344;                       // frames per fragment
  Channel* lists[2][kLevels] = {};        // per side and level: playing channels, newest first
  Mutex* mutex = nullptr;                 // taken by every voice operation and each mix, when set
};

// Prepares a mixer for fragments of `frames` frames at `rate` frames per second;
// `mutex` (may be nullptr) is taken by every voice operation and by each mix.
// False when the buffers cannot be had.
bool mixer_init(Mixer* mixer, int rate, int frames, bool stereo, int channel_limit, Mutex* mutex);

// Mixes the next fragment, advancing every playing voice. Returns the fragment's
// bytes (8-bit unsigned, left then right when stereo), valid until the next mix.
const uint8_t* mixer_mix(Mixer* mixer);

// The value a sample byte adds to the sums at a level (0 at level 0).
int mixer_level_value(int level, uint8_t byte);

// A voice of `length` bytes; with a source rate the bytes are resampled to the
// mixer's rate by picking, with 0 they are used as they are. The voice starts
// stopped, at full volume, centred (or left for mono), not looping. nullptr when
// memory runs out.
Voice* mixer_voice_create(Mixer* mixer, int length, const uint8_t* bytes, int source_rate);
// A stopped voice sharing the same samples; nullptr when memory runs out.
Voice* mixer_voice_clone(Voice* voice);
// Takes the voice out of the mix and frees it (and its block with the last voice).
void mixer_voice_free(Voice* voice);

// The operations below return 1, as the output table expects.
// Plays from the beginning (a playing voice restarts at its next zero crossing).
int mixer_voice_start(Voice* voice);
// Stops at the next zero crossing.
int mixer_voice_stop(Voice* voice);
// Block bytes consumed per second (below 0 is taken as 0).
int mixer_voice_set_rate(Voice* voice, int rate);
// 0..32767 (clamped); the new levels take effect at the next zero crossing.
int mixer_voice_set_volume(Voice* voice, int volume);
int mixer_voice_set_pan(Voice* voice, int pan);
// Bit 0 of `flag`.
int mixer_voice_set_loop(Voice* voice, int flag);
// Copies `count` bytes into the block from `offset` (taken modulo the length),
// wrapping at its end; of a longer run only the last block length is written.
int mixer_voice_write(Voice* voice, int count, const uint8_t* bytes, int offset);

// The block offset of the play position: 0 while stopped or a restart waits.
int mixer_voice_position(Voice* voice);
