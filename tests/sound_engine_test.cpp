// Engine sound synthesis: presets by engine class, finding the engine sound
// file, its lines, the pipe taps, the grains at each ignition, the voice's
// placement for the listener, shared loading, and bad files. The voices are
// real ones of the capture output, which advances them when a block is read.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bike/bike.h"
#include "core/messages.h"
#include "sound/audio.h"
#include "sound/engine.h"
#include "sound/mixer.h"
#include "sound/sound.h"
#include "sound/sound_table.h"
#include "test_support.h"

namespace {

// set_rpm turns rpm into rad/s as rpm × 2π / 60, so 6000 rpm becomes about 628.3.
constexpr float kTwoPi = 6.2831853f;

// The delay in samples a tap's read offset stands for.
int delay(const PipeTap& tap) { return kRingSize - tap.read_offset; }

// Raw 16-bit samples: n samples of a slow ramp, so cells are told apart.
std::string raw_samples(int n, int seed) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    // A sawtooth: seed 1 starts at -9000 and each sample adds 37, wrapping within [-10000, 9999].
    // Seeds 1000 apart give each file different contents.
    int16_t v = static_cast<int16_t>((i * 37 + seed * 1000) % 20000 - 10000);
    // Little-endian order: low byte first.
    bytes += static_cast<char>(v & 0xff);
    bytes += static_cast<char>((v >> 8) & 0xff);
  }
  return bytes;
}

// SetUp opens the capture output, so voices exist but advance only when frames() reads blocks.
// TearDown releases the record before closing audio, then destroys the bike, frees the shared
// tables and last destroys the world.
struct EngineSoundTest : ::testing::Test {
  ScratchFolders folders;
  std::unique_ptr<EngineSound> record = std::make_unique<EngineSound>();
  // start_class sets only plain's engine class before starting the sound from it.
  Bike plain;      // a bike record without bodies, for what needs only its class
  Bike* bike = nullptr;
  SoundListener listener;

  void SetUp() override {
    messages_reset();
    world_create();
    ASSERT_TRUE(audio_open_capture(nullptr, kCaptureRate, kCaptureFrames));
  }
  void TearDown() override {
    engine_sound_release(record.get());
    if (audio_active()) audio_close();
    if (bike) bike_destroy(bike);
    sound_tables_free();
    world_destroy();
  }
  void data(const std::string& name, const std::string& text) { write_file(folders.data + name, text); }
  void data(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) data(name, text);
  }
  void start_class(const char* engine_class, const char* graphics) {
    plain.model.bike_class = engine_class;
    engine_sound_start(record.get(), &plain, graphics);
  }
  // A physics bike of the class, its engine sound started from `graphics`.
  void start_bodied(const char* model, const char* graphics) {
    // The bike is made once and reused. Later calls ignore `model` unless the caller has destroyed
    // the bike and reset it to null first.
    if (!bike) bike = bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bike, nullptr);
    engine_sound_start(record.get(), bike, graphics);
  }
  void set_rpm(float rpm) { bike->engine_speed = rpm * kTwoPi / 60; }
  // Rendered frames of four steps each: the capture plays on, the sound follows.
  void frames(int count, float gain = 1) {
    // Four capture reads per frame, one per step, then one sound update. This is the same order as
    // the main loop.
    for (int f = 0; f < count; ++f) {
      for (int s = 0; s < 4; ++s) audio_read_capture();
      engine_sound_update(bike, record.get(), gain, listener);
    }
  }
  std::string message(int newest) const { return message_line(newest); }
};

// A missing bike gets the four-stroke preset, like the "f" classes. Two-stroke classes fire once
// per turn with wider torque, and "50" has its high end at 1.5. Every preset starts with minrpm
// 1000, one bias, one scale, the write position at 11025, and the first grain on the table's first
// cell.
TEST_F(EngineSoundTest, PresetsByEngineClass) {
  const struct {
    const char* engine_class;  // nullptr: no bike
    const SoundTable* table;
    float firings, low, high;
  } cases[] = {
      {nullptr, &sound_table_four_stroke(), 0.5f, -2.5f, 2.5f},
      {"450f", &sound_table_four_stroke(), 0.5f, -2.5f, 2.5f},
      {"250f", &sound_table_four_stroke(), 0.5f, -2.5f, 2.5f},
      {"250", &sound_table_two_stroke(), 1, -3.5f, 3.5f},
      {"125", &sound_table_two_stroke(), 1, -3.5f, 3.5f},
      {"50", &sound_table_two_stroke(), 1, -3.5f, 1.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine_class ? c.engine_class : "no bike");
    if (c.engine_class) start_class(c.engine_class, "kx250");  // no "." and no class file
    else engine_sound_start(record.get(), nullptr, nullptr);
    EXPECT_EQ(record->table, c.table);
    EXPECT_EQ(record->firings_per_revolution, c.firings);
    EXPECT_EQ(record->low_torque, c.low);
    EXPECT_EQ(record->high_torque, c.high);
    EXPECT_EQ(record->minimum_rpm, 1000);
    EXPECT_EQ(record->bias_count, 1);
    EXPECT_EQ(record->scale_count, 1);
    EXPECT_EQ(record->write_position, 11025);
    EXPECT_NE(record->voice, nullptr);
    EXPECT_EQ(record->grains[0].samples, c.table->cells[0].samples);
  }
  // The four-stroke pipe: 16 delays from 386 samples down, the gain shared.
  engine_sound_start(record.get(), nullptr, nullptr);
  EXPECT_EQ(delay(record->pipe_taps[0]), 386);
  // Tap delays strictly shrink from tap to tap.
  for (int i = 1; i < kPipeTaps; ++i)
    EXPECT_LT(delay(record->pipe_taps[i]), delay(record->pipe_taps[i - 1])) << i;
  EXPECT_FLOAT_EQ(record->pipe_taps[7].gain, -0.85f / 16);
}

// Lookup order, as the cases show: first the graphics name with ".braap", then the name with its
// last "-part" dropped (kx125-alt1 becomes kx125), then default<class>.braap. Another folder, or a
// name with no extension, goes straight to the class default.
TEST_F(EngineSoundTest, SoundFileBesideTheGraphicsThenByClass) {
  data({{"bikes/kx125-alt2.braap", "minrpm 3000\n"},
        {"bikes/kx125.braap", "minrpm 1111\n"},
        {"default125.braap", "minrpm 2222\n"}});
  const struct {
    const char* graphics;
    float minimum_rpm;
  } cases[] = {
      {"@bikes/kx125-alt2.png", 3000}, {"@bikes/kx125-alt1.png", 1111}, {"@bikes/kx125.png", 1111},
      {"@bikes/yz125-blue.png", 2222}, {"@my-bikes/yz125.png", 2222},   {"@bikes/kx125", 2222},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    start_class("125", c.graphics);
    EXPECT_EQ(record->minimum_rpm, c.minimum_rpm);
  }
  start_class("250", "@bikes/cr250.png");
  EXPECT_EQ(record->minimum_rpm, 1000) << "no file for the class: the preset";
}

TEST_F(EngineSoundTest, SoundFileLines) {
  // Tap 0's expected delay fits int(2 × 44100 × length / 1140.63): length 1 gives 77, 2 gives 154,
  // 3 gives 231. The last tap uses length minus kSpread instead, about 83 for length 2.
  const float kSpread = 0.9182072f;
  const struct {
    const char* text;
    float minimum_rpm, low, high;
    std::vector<float> bias, scale;
    int tap;           // a tap to look at
    int tap_delay;
    float tap_gain;
  } cases[] = {
      {"minrpm 1500\n", 1500, -3.5f, 3.5f, {0}, {1}, 0, 77, 0},  // the pipe reset: length 1, no gain
      {"pipe 2\n", 1000, -3.5f, 3.5f, {0}, {1}, 0, 154, -0.85f / 16},
      {"pipe 2\n", 1000, -3.5f, 3.5f, {0}, {1}, 15,
       static_cast<int>(2 * 44100 * (2 - kSpread) / 1140.63f), -0.85f / 16},
      {"pipe 2 3 -0.5 4 4\n", 1000, -3.5f, 3.5f, {0}, {1}, 4, 154, -0.5f},
      {"pipe 2 3 -0.5 4 4\n", 1000, -3.5f, 3.5f, {0}, {1}, 3, 62, 0},
      {"scale\nbias 100 -100\n", 1000, -3.5f, 3.5f, {100, -100}, {1}, 0, 77, 0},
      {"  bias 5 x 7\nscale 0.5 2 # 3\n", 1000, -3.5f, 3.5f, {5}, {0.5f, 2}, 0, 77, 0},
      {"biased 3\nscale2 4\n", 1000, -3.5f, 3.5f, {0}, {1}, 0, 77, 0},
      {"lowtorque -9 # and a comment\nhightorque 9\n", 1000, -9, 9, {0}, {1}, 0, 77, 0},
      {"# pipe 9\nminrpm\npip", 1000, -3.5f, 3.5f, {0}, {1}, 0, 77, 0},
  };
  // Parsing rules shown by the cases: a list stops at its first non-number or "#"; a bare "scale"
  // keeps {1}; a keyword must match the whole word; a keyword with no value, or a truncated one,
  // changes nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    data("kx125.braap", c.text);
    start_class("125", "@kx125.png");
    EXPECT_EQ(record->table, &sound_table_two_stroke()) << "no soundtable line keeps the preset's table";
    EXPECT_EQ(record->minimum_rpm, c.minimum_rpm);
    EXPECT_EQ(record->low_torque, c.low);
    EXPECT_EQ(record->high_torque, c.high);
    EXPECT_EQ(std::vector<float>(record->bias, record->bias + record->bias_count), c.bias);
    EXPECT_EQ(std::vector<float>(record->scale, record->scale + record->scale_count), c.scale);
    EXPECT_EQ(delay(record->pipe_taps[c.tap]), c.tap_delay);
    EXPECT_FLOAT_EQ(record->pipe_taps[c.tap].gain, c.tap_gain);
  }
  // 150 values are cut to kMaxListValues. The first values are kept in order.
  std::string many = "bias";
  for (int i = 0; i < 150; ++i) many += " " + std::to_string(i);
  data("kx125.braap", many + "\n");
  start_class("125", "@kx125.png");
  EXPECT_EQ(record->bias_count, kMaxListValues);
  EXPECT_EQ(record->bias[99], 99);
}

TEST_F(EngineSoundTest, FiringRateFollowsRpmBiasAndFloor) {
  data({{"floor.braap", "minrpm 100\n"}, {"alternate.braap", "bias 100 -100\n"}});
  const struct {
    const char* model;
    const char* graphics;
    float rpm;
    float hz[2];  // after an even and an odd count of firings
  } cases[] = {
      {"crf450(2011)", "@none.png", 1000, {1000 / 120.0f, 1000 / 120.0f}},
      {"crf450(2011)", "@floor.png", 300, {5, 5}},
      {"cr125", "@none.png", 6000, {100, 100}},
      {"cr125", "@alternate.png", 3000, {2900 / 60.0f, 3100 / 60.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.graphics);
    bool seen[2] = {false, false};
    // The old bike is destroyed so start_bodied builds this case's model rather than reusing the
    // last one.
    if (bike) bike_destroy(bike);
    bike = nullptr;
    start_bodied(c.model, c.graphics);
    set_rpm(c.rpm);
    frames(12);  // through the first silence and the rpm's ramp from 1000
    for (int f = 0; f < 40; ++f) {
      frames(1);
      // The bias alternates with the firing count: "bias 100 -100" at 3000 rpm gives 2900/60 Hz
      // and 3100/60 Hz. The 40 frames must show both parities.
      int parity = record->firing_counter % 2;
      EXPECT_NEAR(record->firing_frequency, c.hz[parity], 0.01f) << record->firing_counter;
      seen[parity] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
  }
}

// 1000 rpm is below the first row, so it plays only cell 0. 9000 rpm is above the last row, so it
// plays only cell 2. 5000 rpm lies midway between 4000 and 6000, so it splits half and half
// between cells 1 and 2. Weighted grains fill the last slots.
TEST_F(EngineSoundTest, GrainsTakeTheCellsAroundRpmAndLoad) {
  data({{"one.raw", raw_samples(400, 1)},
        {"a.raw", raw_samples(400, 2)},
        {"b.raw", raw_samples(400, 3)},
        {"c.raw", raw_samples(400, 4)},
        {"one.soundtable", "SOUNDTABLE 1 1\n1000\n0.5\n-1 1 @one.raw\n"},
        {"rows.soundtable", "SOUNDTABLE 3 1\n2000 4000 6000\n0\n-1 1 @a.raw\n-1 1 @b.raw\n-1 2 @c.raw\n"},
        {"one.braap", "soundtable @one.soundtable\nminrpm 100\n"},
        {"rows.braap", "soundtable @rows.soundtable\nminrpm 100\n"}});
  const struct {
    const char* graphics;
    float rpm;
    float gains[kGrains];
    int cells[kGrains];  // the cell of each grain with a gain
  } cases[] = {
      {"@one.png", 3000, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"@one.png", 100, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"@rows.png", 1000, {0, 0, 0, 1}, {0, 0, 0, 0}},
      {"@rows.png", 9000, {0, 0, 0, 1}, {0, 0, 0, 2}},
      {"@rows.png", 5000, {0, 0, 0.5f, 0.5f}, {0, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.graphics << " " << c.rpm);
    start_bodied("cr125", c.graphics);
    ASSERT_NE(record->table, &sound_table_two_stroke());
    set_rpm(c.rpm);
    frames(16);
    for (int g = 0; g < kGrains; ++g) {
      EXPECT_NEAR(record->grains[g].gain, c.gains[g], 1e-4f) << g;
      EXPECT_EQ(c.gains[g] > 0 ? record->grains[g].samples : nullptr,
                c.gains[g] > 0 ? record->table->cells[c.cells[g]].samples : nullptr) << g;
    }
  }
  // Two cycles in a recording of 400 samples: each grain plays 200 of them per period.
  const Grain& last = record->grains[3];
  // Reading step as source samples per output sample in 1024ths, this gives the source samples
  // played per firing period.
  double per_period = static_cast<double>(last.step) / 1024 * kSoundRate / record->firing_frequency;
  EXPECT_NEAR(per_period, 200, 1);
  // Two tables and four samples across five starts: repeated starts of the same file reuse what
  // was already loaded.
  EXPECT_EQ(sound_tables_loaded(), 2);
  EXPECT_EQ(sound_samples_cached(), 4);
}

// At 49 ft the volume halves (32767 to 16383), and gain 0.5 halves it again (8191). A source
// closing at 0.1c raises 44100 to 49000, and one receding lowers it to 40090. A listener receding
// at 0.5c halves the rate to 22050.
TEST_F(EngineSoundTest, VoicePlacedForTheListener) {
  start_bodied("cr125", "@none.png");
  const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
  float at[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  const float c = kSpeedOfSound;
  const struct {
    const char* label;
    float offset[3];          // listener minus bike, feet
    float bike_velocity[3];
    float listener_velocity[3];
    float gain;
    int rate, volume, pan;
  } cases[] = {
      {"at the camera", {0, 0, 0}, {50, 0, 0}, {0, 0, 0}, 1, 44100, 32767, 0},
      {"49 ft away: half", {0, 0, 49}, {0, 0, 0}, {0, 0, 0}, 1, 44100, 16383, 0},
      {"on the right", {-49, 0, 0}, {0, 0, 0}, {0, 0, 0}, 1, 44100, 16383, 32767},
      {"on the left", {49, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 44100, 8191, -32767},
      {"coming closer", {0, 0, 10}, {0, 0, 0.1f * c}, {0, 0, 0}, 1, 49000, 27593, 0},
      {"going away", {0, 0, 10}, {0, 0, -0.1f * c}, {0, 0, 0}, 1, 40090, 27593, 0},
      {"listener running away", {0, 0, 10}, {0, 0, 0}, {0, 0, 0.5f * c}, 1, 22050, 27593, 0},
      {"closing at nearly the speed of sound", {0, 0, 10}, {0, 0, 0.95f * c}, {0, 0, 0}, 1, 5512, 27593, 0},
      {"silenced", {0, 0, 10}, {0, 0, 0}, {0, 0, 0}, 0, 44100, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    for (int i = 0; i < 3; ++i) {
      listener.position[i] = at[i] + k.offset[i];
      listener.velocity[i] = k.listener_velocity[i];
    }
    dBodySetLinearVel(bike->bodies[kFrame], k.bike_velocity[0], k.bike_velocity[1], k.bike_velocity[2]);
    // No block is read, so nothing new is synthesized and only the voice's placement changes.
    int written = record->write_position;
    engine_sound_update(bike, record.get(), k.gain, listener);
    // The voice did not advance: nothing new was made, the placement still applies.
    EXPECT_EQ(record->write_position, written);
    EXPECT_NEAR(record->voice->play_rate, k.rate, 2);
    EXPECT_EQ(record->voice->volume, k.volume);
    EXPECT_EQ(record->voice->pan, k.pan);
  }
}

TEST_F(EngineSoundTest, TablesAndSamplesAreReadOnce) {
  data("same.raw", raw_samples(300, 5));
  // One rpm row and two load columns. In the first cell, "0 1" before "-1 2" becomes its cycle
  // order, and the second cell has none. Both cells name the same raw file, so it is cached once.
  data("shared.soundtable", "SOUNDTABLE 1 2\n3000\n0 1\n0 1 -1 2 @same.raw\n-1 2 @same.raw\n");
  data("default125.braap", "soundtable @shared.soundtable\n");
  start_class("125", nullptr);
  const SoundTable* first = record->table;
  auto other = std::make_unique<EngineSound>();
  plain.model.bike_class = "125";
  // No cr125.braap exists, so this record also falls back to default125.braap and gets the same
  // table object.
  engine_sound_start(other.get(), &plain, "@cr125.png");
  EXPECT_EQ(other->table, first);
  EXPECT_EQ(sound_tables_loaded(), 1);
  EXPECT_EQ(sound_samples_cached(), 1);
  ASSERT_EQ(first->cells.size(), 2u);
  EXPECT_EQ(first->cells[0].samples, first->cells[1].samples);
  EXPECT_EQ(first->cells[0].cycle_order, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(first->cells[1].cycle_order_length, 0);
  // TearDown releases only `record`, so this second sound is released here.
  engine_sound_release(other.get());
}

TEST_F(EngineSoundTest, BadTablesAndSamplesKeepThePreset) {
  data({{"a.raw", raw_samples(100, 1)}, {"empty.raw", ""}, {"odd.raw", "x"}});
  start_bodied("cr125", "@none.png");
  const struct {
    const char* table;       // the table file's text
    const char* cell_message;  // "" when only the table's message comes
    int samples_cached;
  } cases[] = {
      {"SOUNDTABLE 2 2\n1000 2000\n0 1\n-1 1 @a.raw\n-1 1", "(0, 1) Error reading ''", 1},
      {"SOUNDTABLE 100000000 100000000\n1 2\n", "", 0},
      {"SOUNDTABLE -1 2\n", "", 0},
      {"SOUNDTABLE 2\n", "", 0},
      {"SOUNDTABLE 1 1\n1000\n", "", 0},
      {"SOUNDTABLE 1 1\n1000\n0\n-1 1 @empty.raw\n", "(0, 0) Error reading '@empty.raw'", 0},
      {"SOUNDTABLE 1 1\n1000\n0\n-1 1 @odd.raw\n", "(0, 0) Error reading '@odd.raw'", 0},
      {"SOUNDTABLE 1 1\n1000\n0\n-1 1 @missing.raw\n", "(0, 0) Error reading '@missing.raw'", 0},
      {"SOUNDTABLE 1 1\n1000\n0\n2 x -1 1 @a.raw\n", "(0, 0) Bad remap entry", 0},
      {"SOUNDTABLE 1 1\n1000\n0\n-1 0 @a.raw\n", "(0, 0) Error reading '@a.raw'", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // Tables and messages are cleared per case, so message(1) and the cache counts reflect only
    // this table.
    sound_tables_free();
    messages_reset();
    data("bad.soundtable", c.table);
    data("bad.braap", "soundtable @bad.soundtable\npipe 3\n");
    start_bodied("cr125", "@bad.png");
    EXPECT_EQ(message(0), "Error reading '@bad.soundtable'");
    // message(0) is the newest line, the table error. message(1) is the cell error before it, if
    // any. In the first case a.raw loads before the truncated second cell fails, and it stays
    // cached.
    EXPECT_EQ(message(1), c.cell_message);
    EXPECT_EQ(record->table, &sound_table_two_stroke());
    // Pipe length 3 gives 231, as in SoundFileLines.
    EXPECT_EQ(delay(record->pipe_taps[0]), 231) << "the rest of the file still applies";
    EXPECT_EQ(sound_tables_loaded(), 0);
    EXPECT_EQ(sound_samples_cached(), c.samples_cached);
    // The preset still sounds.
    set_rpm(4000);
    frames(20);
    int loud = 0;
    for (uint8_t byte : record->voice->block->bytes) loud += byte != 128;
    // The two-stroke preset still fills the voice's block: more than 1000 bytes differ from
    // silence.
    EXPECT_GT(loud, 1000);
  }
  // A table file that is not there at all.
  messages_reset();
  // The spaces around the path are dropped: the message names the bare path.
  data("gone.braap", "soundtable   @gone.soundtable  \n");
  start_bodied("cr125", "@gone.png");
  EXPECT_EQ(message(0), "Error reading '@gone.soundtable'");
  EXPECT_EQ(record->table, &sound_table_two_stroke());
}

// Gain is volume / 10 times a mode factor: paused or editor gives 0, and the menu gives 0.25, or 0
// when local. With no menu, local makes no difference: volume 5 gives 0.5.
TEST(EngineSoundGain, VolumeTimesTheModeFactor) {
  const struct {
    double volume;
    bool paused, editor, menu, local;
    float gain;
  } cases[] = {
      {10, false, false, false, false, 1},   {10, true, false, false, false, 0},
      {10, false, true, false, false, 0},    {10, false, false, true, false, 0.25f},
      {10, false, false, true, true, 0},     {5, false, false, false, true, 0.5f},
      {0, false, false, false, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(engine_sound_gain(c.volume, c.paused, c.editor, c.menu, c.local), c.gain)
        << c.volume << c.paused << c.editor << c.menu << c.local;
}

}  // namespace
