// Sound tables and their samples. A table file ("SOUNDTABLE R K", the row rpms,
// the column loads, then per cell a cycle order ended by -1, a cycle count and
// a sample file name) is read with the data-file parser; each sample file is raw
// signed 16-bit little-endian mono at 44100 samples per second, kept as floats
// of full scale 1. Samples are cached by the exact name the table gives and
// tables by the exact name the engine sound file gives; neither is ever dropped
// during a run, so the grains may point straight into them. A bad table is
// reported, dropped whole, and the bike keeps the table it had.

#include "sound/sound_table.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/files.h"
#include "core/messages.h"
#include "core/units.h"

namespace {

constexpr int kBuiltinSamples = 1024;
constexpr int kReadBlock = 2048;  // bytes: 1024 samples at a time

struct Sample {
  std::string name;                // exactly as the table wrote it
  std::vector<float> values;
};

struct TableState {
  std::vector<std::unique_ptr<Sample>> samples;      // appended, searched by name
  std::vector<std::unique_ptr<SoundTable>> tables;   // newest first
};

TableState tables;

float four_stroke_wave(double x) {
  double v = (std::fabs(std::sin(3 * kPi * x + 0.5246)) - 0.5) * 0.5;
  if (x < 0.25) v += (1 - 4 * x) * std::sin(16 * kPi * x);
  return static_cast<float>(v);
}

float two_stroke_wave(double x) {
  return x < 0.25 ? static_cast<float>((1 - 4 * x) * std::sin(8 * kPi * x)) : 0.0f;
}

// The built-in waveforms and their tables: load 0 plays the waveform at a
// quarter, load 1 in full.
struct Builtins {
  std::vector<float> waves[4];  // four-stroke quiet and full, two-stroke quiet and full
  SoundTable four_stroke, two_stroke;
};

SoundTable builtin_table(const char* name, const std::vector<float>& quiet, const std::vector<float>& full) {
  SoundTable table{name, 1, 2, {}};
  for (const std::vector<float>* wave : {&quiet, &full}) {
    SoundCell cell;
    cell.samples = wave->data();
    cell.sample_count = kBuiltinSamples;
    cell.column_value = wave == &full ? 1.0f : 0.0f;
    table.cells.push_back(cell);
  }
  return table;
}

// The tables point into the waveforms, so both are made in place, once.
bool builtins_make(Builtins* b) {
  for (int i = 0; i < kBuiltinSamples; ++i) {
    double x = i / 1023.0;
    float four = four_stroke_wave(x), two = two_stroke_wave(x);
    b->waves[0].push_back(four * 0.25f);
    b->waves[1].push_back(four);
    b->waves[2].push_back(two * 0.25f);
    b->waves[3].push_back(two);
  }
  b->four_stroke = builtin_table("default_four_stroke", b->waves[0], b->waves[1]);
  b->two_stroke = builtin_table("default_two_stroke", b->waves[2], b->waves[3]);
  return true;
}

const Builtins& builtins() {
  static Builtins b;
  static const bool made = builtins_make(&b);
  (void)made;
  return b;
}

// The whole file as samples; false when it cannot be opened, holds no complete
// sample or is too long for a grain to play.
bool sample_read(const char* name, std::vector<float>* values) {
  Stream* in = stream_open(name, "rb");
  if (!in) return false;
  std::vector<uint8_t> bytes;
  uint8_t block[kReadBlock];
  bool fits = true;
  for (size_t n; fits && (n = stream_read(in, block, sizeof block)) > 0;) {
    bytes.insert(bytes.end(), block, block + n);
    fits = bytes.size() / 2 <= static_cast<size_t>(kMaxSampleCount);
  }
  stream_close(in);
  size_t count = bytes.size() / 2;
  if (!fits || count == 0) return false;
  values->resize(count);
  for (size_t i = 0; i < count; ++i) {
    int16_t s = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    (*values)[i] = s / 32768.0f;
  }
  return true;
}

const Sample* sample_find_or_load(const char* name) {
  for (const auto& sample : tables.samples)
    if (sample->name == name) return sample.get();
  auto sample = std::make_unique<Sample>();
  sample->name = name;
  if (!sample_read(name, &sample->values)) return nullptr;
  tables.samples.push_back(std::move(sample));
  return tables.samples.back().get();
}

// Reads one cell at (row, column); false after posting what went wrong.
bool cell_read(Stream* in, int row, int column, SoundCell* cell) {
  for (;;) {
    int entry;
    if (stream_scanf(in, " %d", &entry) != 1) {
      post_messagef("(%d, %d) Bad remap entry", row, column);
      return false;
    }
    if (entry == -1) break;
    cell->cycle_order.push_back(static_cast<uint32_t>(entry));
  }
  float cycles = 0;
  char name[1024] = "";
  bool read = stream_scanf(in, " %f", &cycles) == 1 && stream_scanf(in, " %1023s", name) == 1;
  // A cycle count below 1 leaves no cycle to play.
  const Sample* sample = read && cycles >= 1 && cycles < 2147483647.0f ? sample_find_or_load(name) : nullptr;
  if (!sample) {
    post_messagef("(%d, %d) Error reading '%.512s'", row, column, name);
    return false;
  }
  cell->cycle_count = static_cast<int32_t>(cycles);
  for (uint32_t& entry : cell->cycle_order) entry %= static_cast<uint32_t>(cell->cycle_count);
  cell->cycle_order_length = static_cast<int32_t>(cell->cycle_order.size());
  cell->samples = sample->values.data();
  cell->sample_count = static_cast<int32_t>(sample->values.size());
  return true;
}

bool table_read(Stream* in, SoundTable* table) {
  int rows = 0, columns = 0;
  if (stream_scanf(in, " SOUNDTABLE %d %d", &rows, &columns) != 2) return false;
  if (rows < 1 || columns < 1 || rows > kMaxTableCells / columns) return false;
  std::vector<float> row_values(rows), column_values(columns);
  for (float& v : row_values)
    if (stream_scanf(in, " %f", &v) != 1) return false;
  for (float& v : column_values)
    if (stream_scanf(in, " %f", &v) != 1) return false;
  table->rows = rows;
  table->columns = columns;
  for (int row = 0; row < rows; ++row)
    for (int column = 0; column < columns; ++column) {
      SoundCell cell;
      cell.row_value = row_values[row];
      cell.column_value = column_values[column];
      if (!cell_read(in, row, column, &cell)) return false;
      table->cells.push_back(std::move(cell));
    }
  return true;
}

}  // namespace

const SoundTable& sound_table_four_stroke() { return builtins().four_stroke; }
const SoundTable& sound_table_two_stroke() { return builtins().two_stroke; }

const SoundTable* sound_table_load(const char* name) {
  for (const auto& table : tables.tables)
    if (table->name == name) return table.get();
  auto table = std::make_unique<SoundTable>();
  table->name = name;
  Stream* in = stream_open(name, "rb");
  bool read = in && table_read(in, table.get());
  if (in) stream_close(in);
  if (!read) {
    post_messagef("Error reading '%.512s'", name);
    return nullptr;
  }
  tables.tables.insert(tables.tables.begin(), std::move(table));
  return tables.tables.front().get();
}

int sound_tables_loaded() { return static_cast<int>(tables.tables.size()); }
int sound_samples_cached() { return static_cast<int>(tables.samples.size()); }

void sound_tables_free() { tables = TableState{}; }
