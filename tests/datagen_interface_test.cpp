// The generated interface pictures, engine sounds and points series, read back
// from the built "zzzz.saf" the way the game reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "assets/image.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "track/track_list.h"
#include "test_support.h"

namespace {

class GeneratedData : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TR_HOME", TALLRUT_GAME_DIR, 1);
    folders_reset();
    files_reset();
  }
  ScratchFolders folders;
};

Picture picture_of(const std::string& name) {
  Picture picture;
  EXPECT_TRUE(picture_load(("@" + name).c_str(), &picture)) << name << ": " << image_error();
  return picture;
}

const uint8_t* pixel(const Picture& picture, int x, int y) {
  return picture.pixels() + (static_cast<size_t>(y) * picture.width + x) * picture.channels;
}

struct Rect {
  int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
};

// Walks a glyph grid as the game builds a font: the separator colour is the
// top-left pixel; from column 1 of the first row each character takes the run
// of columns up to the next separator column, down to the next separator row;
// a row is used up at the picture's right edge. Stops early at a broken grid.
std::vector<Rect> grid_cells(const Picture& picture, size_t count) {
  auto separator = [&](int x, int y) { return std::memcmp(pixel(picture, x, y), picture.pixels(), 4) == 0; };
  std::vector<Rect> cells;
  int x = 1, top = 1;
  while (cells.size() < count) {
    if (x >= picture.width) {
      top = cells.empty() ? top : cells.back().y1 + 1;
      x = 1;
    }
    if (top >= picture.height) break;
    int right = x, bottom = top;
    while (right < picture.width && !separator(right, top)) ++right;
    while (bottom < picture.height && !separator(x, bottom)) ++bottom;
    if (right == x || bottom == top) break;
    cells.push_back({x, top, right, bottom});
    x = right + 1;
  }
  return cells;
}

// Alpha-weighted mean row of a region's ink, as a fraction of its height; -1 when
// it has none.
double ink_row(const Picture& picture, const Rect& r) {
  double sum = 0, weight = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) {
      double a = pixel(picture, x, y)[3];
      sum += a * (y - r.y0 + 0.5), weight += a;
    }
  return weight > 0 ? sum / weight / (r.y1 - r.y0) : -1;
}

bool has_ink(const Picture& picture, const Rect& r) { return ink_row(picture, r) >= 0; }

// The game makes every separator pixel transparent once it has found the cells.
void separators_clear(Picture* picture) {
  uint8_t separator[4];
  std::memcpy(separator, picture->pixels(), 4);
  for (int y = 0; y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) {
      uint8_t* p = picture->pixels() + (static_cast<size_t>(y) * picture->width + x) * 4;
      if (std::memcmp(p, separator, 4) == 0) p[3] = 0;
    }
}

// ---- Pictures ------------------------------------------------------------------

TEST_F(GeneratedData, PicturesLoadAtTheirSizes) {
  struct Case {
    const char* name;
    int width, height, channels;
  };
  const Case cases[] = {
      {"font.png", 512, 256, 4},         {"numbers.png", 1024, 128, 4},
      {"numbers-condensed.png", 512, 128, 4}, {"tach.png", 256, 256, 4},
      {"shifter.png", 256, 256, 4},      {"pitboard.png", 256, 256, 4},
      {"title.ppm", 512, 512, 3},        {"roost.png", 64, 64, 4},
      {"flagger-start.png", 128, 128, 4}, {"flagger-green.png", 128, 128, 4},
      {"flagger-white.png", 128, 128, 4}, {"flagger-checkered.png", 128, 128, 4},
      {"flagger-yellow.png", 128, 128, 4}, {"flagger-idle.png", 128, 128, 4},
  };
  for (const Case& c : cases) {
    Picture picture = picture_of(c.name);
    EXPECT_EQ(picture.width, c.width) << c.name;
    EXPECT_EQ(picture.height, c.height) << c.name;
    EXPECT_EQ(picture.channels, c.channels) << c.name;
    if (picture.channels != 4) continue;
    // Overlays and billboards need both see-through and solid parts.
    int lowest = 255, highest = 0;
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        lowest = std::min<int>(lowest, pixel(picture, x, y)[3]);
        highest = std::max<int>(highest, pixel(picture, x, y)[3]);
      }
    EXPECT_EQ(lowest, 0) << c.name;
    EXPECT_GE(highest, 200) << c.name;
  }
}

TEST_F(GeneratedData, TextFontHasACellPerCharacter) {
  const std::string characters =
      "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
  Picture font = picture_of("font.png");
  ASSERT_EQ(font.channels, 4);
  std::vector<Rect> cells = grid_cells(font, characters.size());
  ASSERT_EQ(cells.size(), characters.size());
  separators_clear(&font);
  auto cell_of = [&](char c) { return cells[characters.find(c)]; };

  for (size_t k = 0; k < cells.size(); ++k) {
    EXPECT_EQ(cells[k].y1 - cells[k].y0, cells[0].y1 - cells[0].y0) << characters[k];
    EXPECT_TRUE(has_ink(font, cells[k])) << characters[k];
    // Text is tinted by the caller's colour, so glyphs must be white.
    for (int y = cells[k].y0; y < cells[k].y1; ++y)
      for (int x = cells[k].x0; x < cells[k].x1; ++x) {
        const uint8_t* p = pixel(font, x, y);
        if (p[3] > 0) {
          ASSERT_EQ(p[0] + p[1] + p[2], 3 * 255) << characters[k];
        }
      }
  }
  // Glyphs stand on the line: rows run top to bottom and the baseline is low.
  struct Place {
    char c;
    double from, to;
  };
  for (const Place& p : {Place{'_', 0.75, 1.0}, Place{'^', 0.0, 0.45}, Place{'\'', 0.0, 0.45},
                         Place{'.', 0.55, 0.85}, Place{'g', 0.45, 0.8}})
    EXPECT_TRUE(ink_row(font, cell_of(p.c)) >= p.from && ink_row(font, cell_of(p.c)) <= p.to)
        << p.c << " at " << ink_row(font, cell_of(p.c));
  // A cell's width is its advance: a wide letter takes more room than a narrow one.
  EXPECT_GT(cell_of('W').x1 - cell_of('W').x0, 2 * (cell_of('i').x1 - cell_of('i').x0));
  // Past the last character nothing is drawn, so no stray glyph can shift a row.
  const Rect& last = cells.back();
  EXPECT_FALSE(has_ink(font, {last.x1 + 1, last.y0, font.width - 1, last.y1}));
  EXPECT_FALSE(has_ink(font, {0, last.y1 + 1, font.width, font.height}));
}

TEST_F(GeneratedData, NumberFontsFitTheNumberPlate) {
  Picture regular = picture_of("numbers.png"), condensed = picture_of("numbers-condensed.png");
  std::vector<Rect> wide = grid_cells(regular, 10), narrow = grid_cells(condensed, 10);
  ASSERT_EQ(wide.size(), 10u);
  ASSERT_EQ(narrow.size(), 10u);
  separators_clear(&regular);
  separators_clear(&condensed);
  int wide_most = 0, narrow_least = 1000, narrow_most = 0;
  for (int d = 0; d < 10; ++d) {
    EXPECT_TRUE(has_ink(regular, wide[d])) << d;
    EXPECT_TRUE(has_ink(condensed, narrow[d])) << d;
    EXPECT_LE(wide[d].y1 - wide[d].y0, 128);
    wide_most = std::max(wide_most, wide[d].x1 - wide[d].x0);
    narrow_least = std::min(narrow_least, narrow[d].x1 - narrow[d].x0);
    narrow_most = std::max(narrow_most, narrow[d].x1 - narrow[d].x0);
  }
  // The plate is 128 wide and switches to the condensed font past 9/8 of that:
  // the roster's two-digit numbers stay regular, three digits condense and fit.
  EXPECT_LE(2 * wide_most, 144);
  EXPECT_GT(3 * wide_most, 144);
  EXPECT_LE(3 * narrow_most, 128);
  EXPECT_LT(narrow_most, wide_most);
  EXPECT_GT(narrow_least, 20);
}

TEST_F(GeneratedData, ShifterCellsHoldTheGears) {
  Picture shifter = picture_of("shifter.png");
  ASSERT_EQ(shifter.width, 256);
  for (int gear = 0; gear < 9; ++gear) {
    int x0 = (gear % 3) * 256 / 3, y0 = (gear / 3) * 256 / 3, x1 = (gear % 3 + 1) * 256 / 3,
        y1 = (gear / 3 + 1) * 256 / 3;
    // Ink keeps clear of the cell borders, so a neighbour never shows at the edge.
    EXPECT_EQ(has_ink(shifter, {x0 + 3, y0 + 3, x1 - 3, y1 - 3}), gear < 6) << gear;
    EXPECT_FALSE(has_ink(shifter, {x0, y0, x1, y0 + 3})) << gear;
    EXPECT_FALSE(has_ink(shifter, {x0, y0, x0 + 3, y1})) << gear;
  }
}

TEST_F(GeneratedData, TachometerDialMatchesTheNeedle) {
  Picture tach = picture_of("tach.png");
  ASSERT_EQ(tach.width, 256);
  EXPECT_EQ(pixel(tach, 0, 0)[3], 0);
  EXPECT_EQ(pixel(tach, 255, 255)[3], 0);
  EXPECT_GT(pixel(tach, 128, 128)[3], 200);
  // The needle turns clockwise from 135 degrees left of up at 0 rpm to 135
  // degrees right at 16000; the red zone must lie under the high revs.
  auto dial = [&](double rpm) {
    double angle = (rpm / 16000 * 270 - 135) * 3.14159265358979 / 180;
    return pixel(tach, static_cast<int>(128 + 0.855 * 127 * std::sin(angle)),
                 static_cast<int>(128 - 0.855 * 127 * std::cos(angle)));
  };
  for (double rpm : {13750.0, 15250.0}) EXPECT_GT(dial(rpm)[0], 2 * dial(rpm)[1] + 60) << rpm;
  for (double rpm : {1250.0, 4750.0, 8250.0, 11750.0}) EXPECT_LT(dial(rpm)[0], 100) << rpm;
}

TEST_F(GeneratedData, PitboardIsBlankWhereTheHudWrites) {
  Picture board = picture_of("pitboard.png");
  ASSERT_EQ(board.width, 256);
  for (double v = 0.25; v <= 0.73; v += 0.02)
    for (double u = 0.372; u <= 0.96; u += 0.02) {
      const uint8_t* p = pixel(board, static_cast<int>(u * 256), static_cast<int>(v * 256));
      ASSERT_EQ(p[3], 255) << u << " " << v;
      ASSERT_GT(p[0] + p[1] + p[2], 3 * 200) << u << " " << v;
    }
}

TEST_F(GeneratedData, BillboardPicturesStandOnTheirBottomRow) {
  const char* names[] = {"flagger-start.png", "flagger-green.png", "flagger-white.png",
                         "flagger-checkered.png", "flagger-yellow.png", "flagger-idle.png"};
  std::vector<Picture> pictures;
  for (const char* name : names) {
    pictures.push_back(picture_of(name));
    const Picture& p = pictures.back();
    ASSERT_EQ(p.width, 128) << name;
    EXPECT_TRUE(has_ink(p, {0, 120, 128, 128})) << name;
    EXPECT_EQ(pixel(p, 0, 0)[3], 0) << name;
  }
  // The flag marshals switch between these, so every picture must differ.
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_NE(pictures[i].chain, pictures[j].chain) << names[i] << " " << names[j];

  // Roost is drawn with clamped edges: its border must be clear.
  Picture roost = picture_of("roost.png");
  ASSERT_EQ(roost.width, 64);
  EXPECT_FALSE(has_ink(roost, {0, 0, 64, 1}));
  EXPECT_FALSE(has_ink(roost, {0, 63, 64, 64}));
  EXPECT_FALSE(has_ink(roost, {0, 0, 1, 64}));
  EXPECT_FALSE(has_ink(roost, {63, 0, 64, 64}));
  EXPECT_GT(pixel(roost, 32, 32)[3], 128);
}

// ---- Engine sounds ---------------------------------------------------------------

struct SoundCell {
  std::vector<int> order;
  int cycles = 0;
  std::string file;
  std::vector<int16_t> samples;
};

struct SoundTable {
  std::vector<float> rows, columns;
  std::vector<SoundCell> cells;  // row by row
};

struct EngineFile {
  std::string table;
  float pipe_length = 0, pipe_gain = 0, minrpm = 0, low_torque = 0, high_torque = 0;
  std::vector<float> bias, scale;
};

std::vector<int16_t> samples_read(const std::string& name) {
  std::vector<int16_t> samples;
  Stream* stream = stream_open(name.c_str(), "rb");
  if (!stream) return samples;
  uint8_t pair[2];
  while (stream_read(stream, pair, 2) == 2) samples.push_back(static_cast<int16_t>(pair[0] | pair[1] << 8));
  stream_close(stream);
  return samples;
}

std::vector<float> numbers_after(const char* text) {
  std::vector<float> numbers;
  int used = 0;
  float v;
  while (numbers.size() < 100 && std::sscanf(text, "%f%n", &v, &used) == 1) numbers.push_back(v), text += used;
  return numbers;
}

// Reads an engine sound file by its line forms; every line with content must
// be one of them.
bool engine_file_read(const std::string& name, EngineFile* file) {
  Stream* stream = stream_open(name.c_str(), "rb");
  if (!stream) return false;
  char line[1024];
  bool every_line_known = true;
  while (stream_gets(stream, line, sizeof line)) {
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    char word[32] = "";
    int used = 0;
    if (std::sscanf(line, " %31s%n", word, &used) != 1) continue;
    float pipe[3];
    int taps[2];
    if (std::sscanf(line, "pipe %f %f %f %d %d", &pipe[0], &pipe[1], &pipe[2], &taps[0], &taps[1]) == 5) {
      file->pipe_length = pipe[0], file->pipe_gain = pipe[2];
    } else if (std::sscanf(line, "minrpm %f", &file->minrpm) == 1 ||
               std::sscanf(line, "lowtorque %f", &file->low_torque) == 1 ||
               std::sscanf(line, "hightorque %f", &file->high_torque) == 1) {
    } else if (std::strcmp(word, "bias") == 0) {
      file->bias = numbers_after(line + used);
    } else if (std::strcmp(word, "scale") == 0) {
      file->scale = numbers_after(line + used);
    } else if (std::strcmp(word, "soundtable") == 0) {
      char table[1024] = "";
      std::sscanf(line + used, " %1023s", table);
      file->table = table;
    } else {
      ADD_FAILURE() << name << ": unknown line " << line;
      every_line_known = false;
    }
  }
  stream_close(stream);
  return every_line_known;
}

bool sound_table_read(const std::string& name, SoundTable* table) {
  Stream* stream = stream_open(name.c_str(), "rb");
  if (!stream) return false;
  int rows = 0, columns = 0;
  bool read = stream_scanf(stream, "SOUNDTABLE %d %d", &rows, &columns) == 2 && rows > 0 && columns > 0;
  for (int k = 0; read && k < rows + columns; ++k) {
    float value;
    read = stream_scanf(stream, "%f", &value) == 1;
    (k < rows ? table->rows : table->columns).push_back(value);
  }
  for (int k = 0; read && k < rows * columns; ++k) {
    SoundCell cell;
    int entry;
    while ((read = stream_scanf(stream, "%d", &entry) == 1) && entry != -1) cell.order.push_back(entry);
    float cycles;
    char file[1024];
    read = read && stream_scanf(stream, "%f", &cycles) == 1 && stream_scanf(stream, "%1023s", file) == 1;
    if (!read) break;
    cell.cycles = static_cast<int>(cycles);
    cell.file = file;
    cell.samples = samples_read(file);
    table->cells.push_back(cell);
  }
  char extra[2];
  read = read && stream_scanf(stream, " %1s", extra) == -1;
  stream_close(stream);
  return read;
}

double rms(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / std::max<size_t>(1, samples.size()));
}

// How many revolutions the sound takes to repeat, from the autocorrelation of
// its loudness (the squared signal smoothed over a sixteenth of a revolution,
// so the pipe's ringing does not count as a firing): the shortest lag between
// half a revolution and two and a half whose correlation peaks within 80 % of
// the best.
double repeat_in_revolutions(const std::vector<int16_t>& samples, double samples_per_rev) {
  std::vector<double> loudness(samples.size());
  double smooth = 0, mean = 0, k = 16 / samples_per_rev;
  for (int pass = 0; pass < 2; ++pass)  // the second pass starts from a settled state
    for (size_t n = 0; n < samples.size(); ++n) {
      smooth += k * (static_cast<double>(samples[n]) * samples[n] - smooth);
      loudness[n] = smooth;
    }
  for (double v : loudness) mean += v / loudness.size();
  for (double& v : loudness) v -= mean;
  size_t lo = static_cast<size_t>(0.5 * samples_per_rev);
  size_t hi = std::min(static_cast<size_t>(2.5 * samples_per_rev), samples.size() - samples.size() / 4);
  std::vector<double> r(hi + 2, 0.0);
  for (size_t lag = lo; lag <= hi + 1; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t n = 0; n + lag < loudness.size(); ++n) {
      double x = loudness[n], y = loudness[n + lag];
      xy += x * y, xx += x * x, yy += y * y;
    }
    r[lag] = xy / std::sqrt(xx * yy + 1e-9);
  }
  double best = *std::max_element(r.begin() + lo, r.end());
  for (size_t lag = lo + 1; lag <= hi; ++lag)
    if (r[lag] >= 0.8 * best && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) return lag / samples_per_rev;
  return 0;
}

TEST_F(GeneratedData, EngineSoundsParseAndFireAtTheirRate) {
  struct Case {
    const char* engine_class;
    double firings_per_rev;
  };
  const Case cases[] = {{"50", 1.0}, {"125", 1.0}, {"250", 1.0}, {"250f", 0.5}, {"450f", 0.5}};
  size_t bytes = 0;
  std::set<std::string> files_seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine_class);
    std::string braap = std::string("@default") + c.engine_class + ".braap";
    EngineFile engine;
    ASSERT_TRUE(engine_file_read(braap, &engine));
    ASSERT_FALSE(engine.table.empty());
    // The pipe feeds back; its gain is shared among the taps and must stay below 1.
    EXPECT_GT(engine.pipe_length, 0);
    EXPECT_LT(std::fabs(engine.pipe_gain), 1);
    EXPECT_LT(engine.low_torque, engine.high_torque);
    EXPECT_GT(engine.minrpm, 0);
    EXPECT_FALSE(engine.bias.empty());
    EXPECT_FALSE(engine.scale.empty());

    SoundTable table;
    ASSERT_TRUE(sound_table_read(engine.table, &table));
    ASSERT_EQ(table.cells.size(), table.rows.size() * table.columns.size());
    EXPECT_TRUE(std::is_sorted(table.rows.begin(), table.rows.end()));
    EXPECT_TRUE(std::is_sorted(table.columns.begin(), table.columns.end()));
    EXPECT_EQ(table.columns.front(), 0);
    EXPECT_EQ(table.columns.back(), 1);
    for (size_t row = 0; row < table.rows.size(); ++row) {
      double rpm = table.rows[row];
      for (size_t column = 0; column < table.columns.size(); ++column) {
        const SoundCell& cell = table.cells[row * table.columns.size() + column];
        SCOPED_TRACE(cell.file);
        ASSERT_GE(cell.cycles, 1);
        ASSERT_FALSE(cell.samples.empty());
        for (int entry : cell.order) EXPECT_GE(entry, 0);
        if (files_seen.insert(cell.file).second) bytes += cell.samples.size() * 2;
        // One recorded cycle is one firing at the row's rpm, so at that rpm the
        // game plays the recording at its own speed.
        double per_cycle = static_cast<double>(cell.samples.size()) / cell.cycles;
        EXPECT_NEAR(per_cycle * rpm * c.firings_per_rev / (60 * 44100.0), 1.0, 0.01);
        int16_t loudest = 0;
        for (int16_t s : cell.samples) loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(s)));
        EXPECT_LT(loudest, 32000);
        EXPECT_GT(rms(cell.samples), 300);
      }
      const SoundCell& shut = table.cells[row * table.columns.size()];
      const SoundCell& open = table.cells[row * table.columns.size() + table.columns.size() - 1];
      EXPECT_GT(rms(open.samples), 1.2 * rms(shut.samples)) << rpm;
      // Two-strokes fire every revolution, four-strokes every second one.
      EXPECT_NEAR(repeat_in_revolutions(open.samples, 60 * 44100.0 / rpm), 1 / c.firings_per_rev, 0.1) << rpm;
    }
  }
  EXPECT_LT(bytes, 2u << 20);
}

// ---- Points series ---------------------------------------------------------------

// A title or name: a text between double quotes, else one word.
bool series_text_read(Stream* stream, std::string* text) {
  char buffer[1024] = "";
  if (stream_scanf(stream, " \"%1023[^\"]\"", buffer) != 1 && stream_scanf(stream, "%1023s", buffer) != 1)
    return false;
  *text = buffer;
  return true;
}

TEST_F(GeneratedData, SeriesParseOverTheGeneratedTracks) {
  settings_reset();
  ASSERT_TRUE(track_list_build());
  const std::vector<std::string>& tracks = settings().track.texts;
  int series_count = 0;
  for (const std::string& name : file_list()) {
    if (!name.ends_with(".series")) continue;
    SCOPED_TRACE(name);
    ++series_count;
    Stream* stream = stream_open(("@" + name).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::string title;
    ASSERT_TRUE(series_text_read(stream, &title));
    int riders = 0;
    char skill[1024] = "";
    ASSERT_EQ(stream_scanf(stream, "%d %1023s", &riders, skill), 2);
    EXPECT_TRUE(std::string(skill) == "Novice" || std::string(skill) == "Amateur" ||
                std::string(skill) == "Expert")
        << skill;
    ASSERT_GT(riders, 0);
    ASSERT_LT(riders + 1, 160);
    std::set<int> numbers;
    for (int k = 0; k < riders; ++k) {
      int number;
      ASSERT_EQ(stream_scanf(stream, "%d", &number), 1);
      // Robots are found by their roster number, "20" to "99".
      EXPECT_TRUE(number >= 20 && number <= 99) << number;
      numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(riders));
    int events = 0;
    ASSERT_EQ(stream_scanf(stream, "%d", &events), 1);
    ASSERT_GT(events, 0);
    bool last_ends_round = false;
    for (int e = 0; e < events; ++e) {
      std::string event, track;
      ASSERT_TRUE(series_text_read(stream, &event)) << e;
      ASSERT_TRUE(series_text_read(stream, &track)) << e;
      EXPECT_NE(std::find(tracks.begin(), tracks.end(), track), tracks.end()) << "no track '" << track << "'";
      int minutes, laps;
      ASSERT_EQ(stream_scanf(stream, "%d %d", &minutes, &laps), 2);
      EXPECT_GE(minutes, 0);
      EXPECT_GT(laps, 0);
      int points[80];
      for (int& p : points) ASSERT_EQ(stream_scanf(stream, "%d", &p), 1) << event;
      EXPECT_GT(points[0], 0) << event;
      EXPECT_TRUE(std::is_sorted(points, points + 40, std::greater<int>())) << event;
      last_ends_round = points[40] != 0;
    }
    // Otherwise the final round would never hand out its points.
    EXPECT_TRUE(last_ends_round);
    char extra[2];
    EXPECT_EQ(stream_scanf(stream, " %1s", extra), -1);
    stream_close(stream);
  }
  EXPECT_GT(series_count, 0);
}

}  // namespace
