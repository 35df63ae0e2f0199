// The software mixer. Every voice's volume and pan are reduced to one level per
// side, 0..31, and each level has a ready table of what a sample byte adds to
// the fragment's sums, so mixing a byte is one lookup and one addition. The
// playing channels sit in one list per side and level, newest first; a
// fragment visits the levels from loud to quiet and hears only the first
// `channel_limit` channels it meets, the rest keep time silently. A change of
// level, a stop or a restart waits for the waveform's next sign change, which
// keeps volume steps from clicking. Positions step through a block at
// play_rate / mix_rate bytes per frame: a whole part and a 32-bit fraction.
// The mixer owns nothing but its sums and output; voices are the callers'
// handles, and every operation on them holds the mixer's mutex when it has one.

#include "sound/mixer.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/clock.h"

namespace {

using LevelTable = std::array<int8_t, 256>;

// Level i scales a byte's distance from 128 by i / 32, rounding toward silence
// so that bytes 127 and 129 add nothing at any level.
const std::array<LevelTable, kLevels>& level_tables() {
  static const std::array<LevelTable, kLevels> tables = [] {
    std::array<LevelTable, kLevels> t{};
    for (int level = 1; level < kLevels; ++level)
      for (int s = 0; s < 256; ++s) {
        int x = s - 128, magnitude = x < 0 ? -x : x;
        int v = x == 0 ? 0 : (magnitude - 1) * level / 32;
        t[level][s] = static_cast<int8_t>(x < 0 ? -v : v);
      }
    return t;
  }();
  return tables;
}

// Holds the mixer's mutex, when it has one, for a scope.
struct MixerHold {
  Mutex* mutex;
  explicit MixerHold(const Mixer* mixer) : mutex(mixer->mutex) {
    if (mutex) mutex_lock(mutex);
  }
  ~MixerHold() {
    if (mutex) mutex_unlock(mutex);
  }
  MixerHold(const MixerHold&) = delete;
  MixerHold& operator=(const MixerHold&) = delete;
};

Channel** list_of(Mixer* mixer, int side, int level) { return &mixer->lists[side][level]; }

void channel_enter(Mixer* mixer, Channel* c, int side) {
  Channel** head = list_of(mixer, side, c->level);
  c->previous = nullptr;
  c->next = *head;
  if (*head) (*head)->previous = c;
  *head = c;
}

void channel_leave(Mixer* mixer, Channel* c, int side) {
  if (c->previous) c->previous->next = c->next;
  else *list_of(mixer, side, c->level) = c->next;
  if (c->next) c->next->previous = c->previous;
  c->previous = c->next = nullptr;
}

void voice_enter(Voice* v) {
  channel_enter(v->mixer, &v->left, 0);
  if (v->flags & kVoiceStereo) channel_enter(v->mixer, &v->right, 1);
}

void voice_leave(Voice* v) {
  channel_leave(v->mixer, &v->left, 0);
  if (v->flags & kVoiceStereo) channel_leave(v->mixer, &v->right, 1);
}

void levels_set(Voice* v, int volume) {
  v->volume = std::clamp(volume, 0, kVolumeMax);
  int64_t vol = v->volume;
  v->left.level = static_cast<int>(((kVolumeMax - v->pan) * vol) >> 26);
  v->right.level = static_cast<int>((vol * (v->pan + 32768)) >> 26);
}

void volume_apply(Voice* v, int volume) {
  bool playing = v->flags & kVoicePlaying;
  if (playing) voice_leave(v);
  levels_set(v, volume);
  if (playing) voice_enter(v);
}

// Steps a channel through its block for one fragment; `sums` gets the bytes
// when the channel is audible.
struct ChannelRun {
  Channel* c;
  Voice* v;
  const uint8_t* bytes;
  int length;
  int whole;          // whole bytes per frame
  uint32_t step;      // fraction per frame

  // One frame on; false when a non-looping voice ran off its end.
  bool advance() {
    uint32_t f = c->fraction + step;
    c->position += whole + (f < c->fraction ? 1 : 0);
    c->fraction = f;
    if (c->position < length) return true;
    if (v->flags & kVoiceLoop) {
      c->position %= length;
      return true;
    }
    v->flags |= kVoiceEnded;
    c->position = 0;
    c->fraction = 0;
    return false;
  }
};

void channel_mix(Mixer* mixer, Channel* c, bool audible, int32_t* sums) {
  Voice* v = c->voice;
  const SampleBlock* block = v->block;
  int rate = std::max(v->play_rate, 0), mix_rate = v->mix_rate;
  uint32_t step = static_cast<uint32_t>(2ull * static_cast<uint32_t>(rate % mix_rate) *
                                        static_cast<uint32_t>((1u << 31) / mix_rate));
  ChannelRun run{c, v, block->bytes.data(), block->length, rate / mix_rate, step};
  const auto& tables = level_tables();
  int frames = mixer->frames, k = 0;
  bool restart = v->flags & kVoiceRestart;
  int target = audible && !(v->flags & kVoiceEnded) ? c->level : 0;
  int last = c->last_level;
  if (last != 0 && (target != last || restart)) {
    // The old level holds until the waveform changes sign.
    const LevelTable& t = tables[last];
    int sign = run.bytes[c->position] & 0x80;
    while (k < frames) {
      uint8_t byte = run.bytes[c->position];
      if ((byte & 0x80) != sign) break;
      sums[k++] += t[byte];
      if (!run.advance()) break;
    }
  }
  c->last_level = target;
  if (restart) {
    c->position = 0;
    c->fraction = 0;
  }
  if ((v->flags & kVoiceEnded) || k >= frames) return;
  if (target > 0) {
    const LevelTable& t = tables[target];
    while (k < frames) {
      sums[k++] += t[run.bytes[c->position]];
      if (!run.advance()) return;
    }
    return;
  }
  int64_t skipped = static_cast<int64_t>(frames - k) * rate / mix_rate;
  int64_t position = c->position + skipped;
  c->fraction = 0;
  if (position < run.length) {
    c->position = static_cast<int>(position);
  } else if (v->flags & kVoiceLoop) {
    c->position = static_cast<int>(position % run.length);
  } else {
    v->flags |= kVoiceEnded;
    c->position = 0;
  }
}

// After a fragment: restarts are done, right channels follow their left ones,
// and ended voices leave the lists.
void voices_settle(Mixer* mixer) {
  for (int level = 0; level < kLevels; ++level) {
    for (Channel* c = mixer->lists[0][level]; c;) {
      Channel* next = c->next;
      Voice* v = c->voice;
      v->flags &= static_cast<uint8_t>(~kVoiceRestart);
      v->right.position = c->position;
      v->right.fraction = c->fraction;
      if (v->flags & kVoiceEnded) {
        voice_leave(v);
        v->flags &= static_cast<uint8_t>(~(kVoiceEnded | kVoicePlaying));
      }
      c = next;
    }
  }
}

}  // namespace

bool mixer_init(Mixer* mixer, int rate, int frames, bool stereo, int channel_limit, Mutex* mutex) {
  *mixer = Mixer{};
  mixer->rate = rate;
  mixer->frames = frames;
  mixer->stereo = stereo;
  mixer->channel_limit = channel_limit;
  mixer->mutex = mutex;
  try {
    mixer->left_sums.assign(frames, 0);
    if (stereo) mixer->right_sums.assign(frames, 0);
    mixer->output.assign(static_cast<size_t>(frames) * (stereo ? 2 : 1), 128);
  } catch (const std::bad_alloc&) {
    return false;
  }
  level_tables();
  return true;
}

int mixer_level_value(int level, uint8_t byte) {
  return level <= 0 || level >= kLevels ? 0 : level_tables()[level][byte];
}

const uint8_t* mixer_mix(Mixer* mixer) {
  MixerHold hold(mixer);
  int32_t* sums[2] = {mixer->left_sums.data(), mixer->stereo ? mixer->right_sums.data() : nullptr};
  std::fill(mixer->left_sums.begin(), mixer->left_sums.end(), 0);
  std::fill(mixer->right_sums.begin(), mixer->right_sums.end(), 0);
  int budget = mixer->channel_limit;
  for (int level = kLevels - 1; level >= 0; --level) {
    Channel* side[2] = {mixer->lists[0][level], mixer->lists[1][level]};
    while (side[0] || side[1]) {
      for (int s = 0; s < 2; ++s) {
        if (!side[s]) continue;
        Channel* next = side[s]->next;
        bool audible = budget > 0 && level >= 1;
        if (audible) --budget;
        channel_mix(mixer, side[s], audible, sums[s]);
        side[s] = next;
      }
    }
  }
  voices_settle(mixer);
  uint8_t* out = mixer->output.data();
  int width = mixer->stereo ? 2 : 1;
  for (int k = 0; k < mixer->frames; ++k)
    for (int s = 0; s < width; ++s)
      out[k * width + s] = static_cast<uint8_t>(std::clamp(sums[s][k], -128, 127) + 128);
  return out;
}

Voice* mixer_voice_create(Mixer* mixer, int length, const uint8_t* bytes, int source_rate) {
  if (length <= 0) return nullptr;
  int64_t resampled = source_rate > 0 ? static_cast<int64_t>(length) * mixer->rate / source_rate : length;
  if (resampled <= 0 || resampled > (1 << 30)) return nullptr;
  int block_length = static_cast<int>(resampled);
  Voice* v = new (std::nothrow) Voice;
  SampleBlock* block = new (std::nothrow) SampleBlock;
  if (!v || !block) {
    delete v;
    delete block;
    return nullptr;
  }
  try {
    block->bytes.resize(block_length);
  } catch (const std::bad_alloc&) {
    delete v;
    delete block;
    return nullptr;
  }
  block->length = block_length;
  if (source_rate > 0) {
    // Byte k comes from k * length / block_length, walked without a division.
    int from = 0, remainder = 0;
    int whole = length / block_length, part = length % block_length;
    for (int k = 0; k < block_length; ++k) {
      block->bytes[k] = bytes[from];
      from += whole;
      remainder += part;
      if (remainder >= block_length) {
        remainder -= block_length;
        ++from;
      }
    }
  } else {
    std::copy(bytes, bytes + length, block->bytes.begin());
  }
  MixerHold hold(mixer);
  v->mixer = mixer;
  v->block = block;
  v->mix_rate = v->play_rate = mixer->rate;
  v->flags = mixer->stereo ? kVoiceStereo : 0;
  v->pan = mixer->stereo ? 0 : kPanLeft;
  v->left.voice = v->right.voice = v;
  levels_set(v, kVolumeMax);
  return v;
}

Voice* mixer_voice_clone(Voice* voice) {
  MixerHold hold(voice->mixer);
  Voice* v = new (std::nothrow) Voice(*voice);
  if (!v) return nullptr;
  v->flags &= static_cast<uint8_t>(~(kVoicePlaying | kVoiceRestart | kVoiceEnded));
  for (Channel* c : {&v->left, &v->right}) {
    c->previous = c->next = nullptr;
    c->last_level = 0;
    c->voice = v;
  }
  ++v->block->references;
  return v;
}

void mixer_voice_free(Voice* voice) {
  if (!voice) return;
  {
    MixerHold hold(voice->mixer);
    if (voice->flags & kVoicePlaying) voice_leave(voice);
    if (--voice->block->references == 0) delete voice->block;
  }
  delete voice;
}

int mixer_voice_start(Voice* voice) {
  MixerHold hold(voice->mixer);
  voice->flags &= static_cast<uint8_t>(~kVoiceEnded);
  voice->flags |= kVoiceRestart;
  if (!(voice->flags & kVoicePlaying)) {
    voice->flags |= kVoicePlaying;
    voice_enter(voice);
  }
  return 1;
}

int mixer_voice_stop(Voice* voice) {
  MixerHold hold(voice->mixer);
  voice->flags |= kVoiceEnded;
  return 1;
}

int mixer_voice_set_rate(Voice* voice, int rate) {
  MixerHold hold(voice->mixer);
  voice->play_rate = std::max(rate, 0);
  return 1;
}

int mixer_voice_set_volume(Voice* voice, int volume) {
  MixerHold hold(voice->mixer);
  volume_apply(voice, volume);
  return 1;
}

int mixer_voice_set_pan(Voice* voice, int pan) {
  MixerHold hold(voice->mixer);
  voice->pan = !(voice->flags & kVoiceStereo) ? kPanLeft : std::clamp(pan, kPanLeft, kPanRight);
  volume_apply(voice, voice->volume);
  return 1;
}

int mixer_voice_set_loop(Voice* voice, int flag) {
  MixerHold hold(voice->mixer);
  if (flag & 1) voice->flags |= kVoiceLoop;
  else voice->flags &= static_cast<uint8_t>(~kVoiceLoop);
  return 1;
}

int mixer_voice_write(Voice* voice, int count, const uint8_t* bytes, int offset) {
  MixerHold hold(voice->mixer);
  SampleBlock* block = voice->block;
  int length = block->length;
  if (count <= 0) return 1;
  if (count > length) {
    bytes += count - length;
    offset += count - length;
    count = length;
  }
  offset %= length;
  if (offset < 0) offset += length;
  int first = std::min(count, length - offset);
  std::copy(bytes, bytes + first, block->bytes.begin() + offset);
  std::copy(bytes + first, bytes + count, block->bytes.begin());
  return 1;
}

int mixer_voice_position(Voice* voice) {
  MixerHold hold(voice->mixer);
  bool current = (voice->flags & kVoicePlaying) && !(voice->flags & kVoiceRestart);
  return current ? voice->left.position : 0;
}
