// Sound tables: recordings of single engine cycles in a grid of engine speed
// (rows) by engine load (columns), with the raw sample files they name. Tables
// and samples are loaded once and shared by every bike that names them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kSoundRate = 44100;           // samples per second of recordings and synthesis
constexpr int kMaxTableCells = 65536;       // rows x columns of a readable table
constexpr int kMaxSampleCount = 1 << 22;    // samples of one recording (22.10 grain positions)

// One recording: a cached sample array and how its cycles are played.
struct SoundCell {
  const float* samples = nullptr;     // the cached sample array
  int32_t sample_count = 0;
  int32_t cycle_count = 1;            // engine cycles in the recording, at least 1
  std::vector<uint32_t> cycle_order;  // play order of the cycles, each below cycle_count
  int32_t cycle_order_length = 0;     // 0 when there is no cycle order
  float row_value = 0;                // rpm of the row
  float column_value = 0;             // load (0..1) of the column
};

struct SoundTable {
  std::string name;                   // the file name the engine sound file gave
  int rows = 0, columns = 0;
  std::vector<SoundCell> cells;       // rows x columns, row by row
};

// The built-in tables "default_four_stroke" and "default_two_stroke": one row,
// load 0 (the quiet waveform) and load 1 (the full one), 1024 samples each.
const SoundTable& sound_table_four_stroke();
const SoundTable& sound_table_two_stroke();

// The table of that file name: the one loaded before, or read now with its sample
// files. nullptr when the file is missing or bad; the problem is posted as a
// message and the samples already read stay cached.
const SoundTable* sound_table_load(const char* name);

// Loaded tables and cached sample files (tests: each is read once).
int sound_tables_loaded();
int sound_samples_cached();

// Frees every loaded table and cached sample (shutdown, tests); the built-in
// tables stay.
void sound_tables_free();
