// Engine sound synthesis. Units: rpm, engine torque in ft lbf, feet, and time
// in output samples at 44100 a second.
//
// At every ignition four grains start on the recordings around the current rpm
// (rows of the sound table) and load (columns), weighted bilinearly, each
// playing one recorded cycle time-stretched to the firing period. Their sum
// runs through a 16-tap feedback delay, the exhaust pipe: sound travelling to
// the pipe's end and back at the speed of sound. The output ring of 32768
// samples is both that delay line and the source of the voice's bytes, so
// ring slot i is voice byte i. Each frame the synthesis keeps the voice 0.1 s
// ahead of its play position (at most 0.2 s a frame) and writes only that part
// of the voice, which the mixer is not reading yet; it never holds the mixer's
// lock beyond one voice call. Then the voice is placed for the listener:
// Doppler shift as its play rate, distance as its volume, side as its pan.
//
// The records are per bike slot and are made at race set-up; the update
// touches only fixed arrays in the record and one scratch buffer here, so it
// allocates nothing. Everything runs on the main thread.

#include "sound/engine.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "assets/texture.h"
#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "core/files.h"
#include "core/vec.h"
#include "race/race.h"
#include "sound/audio.h"
#include "sound/sound_table.h"

namespace {

constexpr int kRingMask = kRingSize - 1;
constexpr int kAhead = 4410;              // samples kept ready ahead of the play position
constexpr int kMaxPerFrame = 8820;        // samples made per frame at most
constexpr int kFirstWrite = 11025;
constexpr float kMinFiringHz = 5;
constexpr float kMaxFiringHz = kSoundRate / 2.0f;  // beyond this the phase step would overflow
constexpr float kMinDistance2 = 1.0f / 1024;       // ft^2: the bike is at the listener
constexpr int kLineLength = 1024;          // bytes of a line of an engine sound file
constexpr float kVolumeFull = 32767;

struct Preset {
  const SoundTable& (*table)();
  float firings_per_revolution, low_torque, high_torque, minimum_rpm;
  float pipe_length, pipe_spread, pipe_gain;
};

constexpr float kFourStrokeSpread = 0.9182072f;
constexpr Preset kFourStroke = {sound_table_four_stroke, 0.5f, -2.5f, 2.5f, 1000,
                                5.0f, kFourStrokeSpread, -0.85f};
constexpr Preset kTwoStroke = {sound_table_two_stroke, 1.0f, -3.5f, 3.5f, 1000, 1.75f, 0.3f, -0.75f};
constexpr Preset kFifty = {sound_table_two_stroke, 1.0f, -3.5f, 1.5f, 1000, 1.75f, 0.3f, -0.75f};

struct ClassFile {
  const char* engine_class;
  const char* file;
};
constexpr ClassFile kClassFiles[] = {{"50", "@default50.braap"},
                                     {"125", "@default125.braap"},
                                     {"250f", "@default250f.braap"},
                                     {"250", "@default250.braap"},
                                     {"450f", "@default450f.braap"}};

struct EngineState {
  std::unique_ptr<EngineSound> slots[kMaxSlots];  // made when a bike first takes the slot
  uint8_t bytes[kMaxPerFrame];                    // one frame's voice bytes
};

EngineState engine;

const Preset& preset_for(const char* engine_class) {
  if (!engine_class) return kFourStroke;
  size_t n = std::strlen(engine_class);
  if (n > 0 && engine_class[n - 1] == 'f') return kFourStroke;
  return std::strcmp(engine_class, "50") == 0 ? kFifty : kTwoStroke;
}

void preset_apply(EngineSound* r, const Preset& p) {
  r->table = &p.table();
  r->firings_per_revolution = p.firings_per_revolution;
  r->low_torque = p.low_torque;
  r->high_torque = p.high_torque;
  r->minimum_rpm = p.minimum_rpm;
  engine_sound_pipe(r, p.pipe_length, p.pipe_spread, p.pipe_gain, 0, kPipeTaps - 1);
  r->bias[0] = 0;
  r->bias_count = 1;
  r->scale[0] = 1;
  r->scale_count = 1;
}

// The engine sound file beside the graphics file: its extension replaced by
// ".braap", then each "-variant" part dropped in turn; at last the class's file.
Stream* sound_file_open(const std::string& graphics, const char* engine_class) {
  size_t slash = graphics.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = graphics.rfind('.');
  if (dot != std::string::npos && dot >= base) {
    std::string name = graphics.substr(0, dot) + ".braap";
    for (;;) {
      if (Stream* in = stream_open(name.c_str(), "rb")) return in;
      size_t dash = name.rfind('-');
      if (dash == std::string::npos || dash < base) break;
      name = name.substr(0, dash) + ".braap";
    }
  }
  for (const ClassFile& c : kClassFiles)
    if (engine_class && std::strcmp(engine_class, c.engine_class) == 0) return stream_open(c.file, "rb");
  return nullptr;
}

// The text after `word` when the line holds it as its first word, else nullptr.
const char* word_after(const char* line, const char* word) {
  while (std::isspace(static_cast<unsigned char>(*line))) ++line;
  size_t n = std::strlen(word);
  if (std::strncmp(line, word, n) != 0) return nullptr;
  if (line[n] != 0 && !std::isspace(static_cast<unsigned char>(line[n]))) return nullptr;
  return line + n;
}

void list_read(const char* text, float* values, int32_t* count) {
  *count = 0;
  int used;
  float v;
  while (*count < kMaxListValues && text_scanf(text, "%f%n", &v, &used) == 1) {
    values[(*count)++] = v;
    text += used;
  }
}

void sound_line_apply(EngineSound* r, const char* line) {
  float length, spread = kFourStrokeSpread, gain = -0.85f;
  int first = 0, last = kPipeTaps - 1;
  float value;
  if (text_scanf(line, "pipe %f %f %f %d %d", &length, &spread, &gain, &first, &last) >= 1) {
    engine_sound_pipe(r, length, spread, gain, first, last);
  } else if (text_scanf(line, "minrpm %f", &value) == 1) {
    r->minimum_rpm = value;
  } else if (text_scanf(line, "lowtorque %f", &value) == 1) {
    r->low_torque = value;
  } else if (text_scanf(line, "hightorque %f", &value) == 1) {
    r->high_torque = value;
  } else if (const char* rest = word_after(line, "bias")) {
    list_read(rest, r->bias, &r->bias_count);
  } else if (const char* rest = word_after(line, "scale")) {
    list_read(rest, r->scale, &r->scale_count);
  } else if (const char* rest = word_after(line, "soundtable")) {
    std::string name = rest;
    size_t begin = name.find_first_not_of(" \t\r\n\f\v");
    size_t end = name.find_last_not_of(" \t\r\n\f\v");
    name = begin == std::string::npos ? "" : name.substr(begin, end - begin + 1);
    if (const SoundTable* table = sound_table_load(name.c_str())) r->table = table;
  }
}

void sound_file_apply(EngineSound* r, Stream* in) {
  char line[kLineLength];
  while (stream_gets(in, line, sizeof line)) {
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    sound_line_apply(r, line);
  }
}

// The lower and upper neighbours of `value` among `count` ascending values
// `stride` apart, and the weight of the upper one.
void neighbours(const SoundCell* cells, int count, int stride, float value, bool rows, int* lo, int* hi,
                float* weight) {
  auto at = [&](int i) { return rows ? cells[i * stride].row_value : cells[i * stride].column_value; };
  int i = 0;
  while (i < count && at(i) <= value) ++i;
  *lo = std::clamp(i - 1, 0, count - 1);
  *hi = std::clamp(i, 0, count - 1);
  float span = at(*hi) - at(*lo);
  // Equal neighbours (or a degenerate table) give the upper one alone.
  *weight = *lo == *hi || !(span > 0) ? 1.0f : std::clamp((value - at(*lo)) / span, 0.0f, 1.0f);
}

int32_t phase_step(float hz) { return static_cast<int32_t>(std::lround(hz / kSoundRate * kPhaseOne)); }

// An ignition at sample k of n: the grains start on the cells around the rpm
// of this moment; returns the new phase step.
int32_t ignite(EngineSound* r, int k, int n, float rpm_now, float load) {
  uint32_t h = r->firing_counter;
  float rpm_here = (r->previous_rpm + (rpm_now - r->previous_rpm) * k / n + r->bias[h % r->bias_count]) *
                   r->scale[h % r->scale_count];
  if (!(rpm_here >= r->minimum_rpm)) rpm_here = r->minimum_rpm;
  const SoundTable& t = *r->table;
  int lo, hi, lo_column, hi_column;
  float u, v;
  neighbours(t.cells.data(), t.rows, t.columns, rpm_here, true, &lo, &hi, &u);
  neighbours(t.cells.data(), t.columns, 1, load, false, &lo_column, &hi_column, &v);
  r->phase -= kPhaseOne;
  r->firing_counter = h + 1;
  float hz = rpm_here * r->firings_per_revolution / 60;
  r->firing_frequency = hz >= kMinFiringHz ? std::min(hz, kMaxFiringHz) : kMinFiringHz;
  const int cell[kGrains] = {lo * t.columns + lo_column, hi * t.columns + lo_column,
                             lo * t.columns + hi_column, hi * t.columns + hi_column};
  const float gain[kGrains] = {(1 - u) * (1 - v), u * (1 - v), (1 - u) * v, u * v};
  for (int g = 0; g < kGrains; ++g) {
    const SoundCell& c = t.cells[cell[g]];
    Grain& grain = r->grains[g];
    uint32_t x = r->firing_counter;
    if (c.cycle_order_length > 0) x = c.cycle_order[x % static_cast<uint32_t>(c.cycle_order_length)];
    float per_cycle = static_cast<float>(c.sample_count) / c.cycle_count;
    grain.samples = c.samples;
    grain.sample_count = c.sample_count;
    grain.gain = gain[g];
    grain.position = static_cast<uint32_t>(per_cycle * (x % static_cast<uint32_t>(c.cycle_count))) * 1024u;
    grain.step = static_cast<int32_t>(std::min(r->firing_frequency / kSoundRate * per_cycle * 1024, 2.0e9f));
  }
  return phase_step(r->firing_frequency);
}

// Makes n samples into the ring and their bytes into the voice.
void synthesise(EngineSound* r, float rpm_now, float torque, int n) {
  float load = (torque - r->low_torque) / (r->high_torque - r->low_torque);
  load = load >= 0 ? std::min(load, 1.0f) : 0.0f;
  int32_t step = phase_step(r->firing_frequency);
  int start = r->write_position, w = start;
  float* ring = r->ring;
  for (int k = 0; k < n; ++k) {
    float y = 0;
    for (const PipeTap& tap : r->pipe_taps) y += tap.gain * ring[(w + tap.read_offset) & kRingMask];
    for (Grain& g : r->grains) {
      uint32_t i = g.position >> 10;
      if (i < static_cast<uint32_t>(g.sample_count)) y += g.gain * g.samples[i];
      g.position += static_cast<uint32_t>(g.step);
    }
    // A bad number from a file must not poison the pipe's feedback for good.
    ring[w] = y >= -16.0f ? std::min(y, 16.0f) : -16.0f;
    r->phase += step;
    if (r->phase > kPhaseOne - 1) step = ignite(r, k, n, rpm_now, load);
    w = (w + 1) & kRingMask;
  }
  r->write_position = w;
  r->previous_rpm = rpm_now;
  for (int k = 0; k < n; ++k) {
    long byte = std::lrint(ring[(start + k) & kRingMask] * 127 + 127);
    engine.bytes[k] = static_cast<uint8_t>(std::clamp(byte, 0L, 255L));
  }
  voice_write(r->voice, n, engine.bytes, start);
}

// Doppler shift, distance and side of the bike for the listener.
void voice_place(EngineSound* r, const Bike* bike, float gain, const SoundListener& listener) {
  const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
  const dReal* v = dBodyGetLinearVel(bike->bodies[kFrame]);
  float d[3], velocity[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = listener.position[i] - static_cast<float>(p[i]);
    velocity[i] = static_cast<float>(v[i]);
  }
  float d2 = dot3(d, d), distance = std::sqrt(d2);
  float ratio = 1, pan = 0;
  if (d2 >= kMinDistance2) {
    float n[3] = {d[0] / distance, d[1] / distance, d[2] / distance};
    float numerator = 1 - dot3(listener.velocity, n) / kSpeedOfSound;
    float denominator = 1 - dot3(velocity, n) / kSpeedOfSound;
    ratio = numerator <= 8 * denominator ? numerator / denominator : 0.125f;
    pan = -dot3(n, listener.right);
  }
  float rate = ratio * kSoundRate;
  voice_set_rate(r->voice, static_cast<int>(rate >= 100 ? std::min(rate, 1000000.0f) : 100.0f));
  float attenuation = std::max(1.0f, 1 + (distance - 1) / 48);
  float volume = gain * kVolumeFull / attenuation;
  voice_set_volume(r->voice, static_cast<int>(volume >= 0 ? std::min(volume, kVolumeFull) : 0.0f));
  voice_set_pan(r->voice, static_cast<int>(std::clamp(pan, -1.0f, 1.0f) * kVolumeFull));
}

}  // namespace

void engine_sound_pipe(EngineSound* r, float length, float spread, float gain, int first_tap, int last_tap) {
  int first = std::clamp(first_tap, 0, kPipeTaps - 1);
  int last = std::clamp(last_tap, first, kPipeTaps - 1);
  float shortest = std::min(length, spread);
  int n = last - first;
  // There and back along the pipe; a delay beyond the ring would read stale sound.
  auto delay_of = [](float feet) {
    double samples = 2.0 * kSoundRate * feet / kSpeedOfSound;
    return static_cast<int32_t>(samples > 0 ? std::min(samples, kRingSize - 1.0) : 0.0);
  };
  if (n == 0) {
    r->pipe_taps[first] = {kRingSize - delay_of(length), gain};
    return;
  }
  for (int i = first; i <= last; ++i) {
    float j = static_cast<float>(i - first);
    float s = j + (j / n) * (j / n);
    float branch = length - shortest * s / (n + 1);
    r->pipe_taps[i] = {kRingSize - delay_of(branch), gain / (n + 1)};
  }
}

void engine_sound_start(EngineSound* r, const Bike* bike, const char* graphics_name) {
  static const auto silence = [] {
    std::array<uint8_t, kRingSize> bytes;
    bytes.fill(128);
    return bytes;
  }();
  engine_sound_release(r);
  if (audio_active()) {
    r->voice = voice_create(kRingSize, silence.data(), 0);
    voice_set_loop(r->voice, 1);
    voice_set_volume(r->voice, 0);
    voice_start(r->voice);
  }
  std::fill(std::begin(r->ring), std::end(r->ring), 0.0f);
  r->write_position = kFirstWrite;
  r->previous_rpm = 1000;
  r->firing_frequency = 10;
  r->phase = 0;
  r->firing_counter = 0;
  const char* engine_class = bike ? bike->model.bike_class.c_str() : nullptr;
  preset_apply(r, preset_for(engine_class));
  const char* own = bike && !graphics_name ? texture_name(bike->assets.textures[0]) : nullptr;
  std::string graphics = graphics_name ? graphics_name : own ? own : "";
  if (Stream* in = sound_file_open(graphics, engine_class)) {
    engine_sound_pipe(r, 1, 1, 0, 0, kPipeTaps - 1);
    sound_file_apply(r, in);
    stream_close(in);
  }
  if (r->bias_count == 0) r->bias[r->bias_count++] = 0;
  if (r->scale_count == 0) r->scale[r->scale_count++] = 1;
  const SoundCell& first = r->table->cells.front();
  for (Grain& g : r->grains) g = Grain{first.samples, first.sample_count, 0, 0, 0};
}

void engine_sound_update(const Bike* bike, EngineSound* r, float gain, const SoundListener& listener) {
  float rpm_now = rpm(bike), torque = engine_torque(bike);
  int n = (voice_position(r->voice) + kAhead - r->write_position) % kRingSize;
  if (n > 0) synthesise(r, rpm_now, torque, std::min(n, kMaxPerFrame));
  voice_place(r, bike, gain, listener);
}

void engine_sound_release(EngineSound* r) {
  if (r->voice && audio_active()) voice_free(r->voice);
  r->voice = nullptr;
}

EngineSound& engine_sound(int slot) {
  assert(slot >= 0 && slot < kMaxSlots);
  std::unique_ptr<EngineSound>& record = engine.slots[slot];
  if (!record) record = std::make_unique<EngineSound>();
  return *record;
}

void engine_sounds_update(const SoundListener& listener, float gain) {
  if (!audio_active()) return;
  for (int slot = 0; slot < kMaxSlots; ++slot) {
    const Bike* bike = gate_slot(slot).bike;
    EngineSound* record = engine.slots[slot].get();
    if (bike && record && record->voice) engine_sound_update(bike, record, gain, listener);
  }
  audio_end_frame();
}

float engine_sound_gain(double volume, bool paused, bool editor, bool menu_open, bool followed_local) {
  float mode = paused || editor ? 0.0f : !menu_open ? 1.0f : followed_local ? 0.0f : 0.25f;
  return static_cast<float>(volume * 0.1) * mode;
}
