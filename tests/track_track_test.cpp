/*
 * Tests track loading from a scratch data folder. SetUp writes the four files every track needs,
 * and each test adds billboards, statues or timing gates through put() before calling load(). The
 * tests check where the loaded items land on the slope, how statues are oriented, the statue grid,
 * where an out-of-range position ends a list, how many warnings a damaged or missing shape gives,
 * the track digest, and the exact text the save functions write. The `files` map keeps each
 * written content so the digest test can rebuild its expected value from the same bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "track/digest.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "test_support.h"

namespace {

// Samples per side of the height grid; the shading image's "5 5" header must match it.
constexpr int kV = 5;

// A track folder "t" with the files every track needs: the ground rises 0.5 ft
// per ft along x.
struct TrackTest : ::testing::Test {
  ScratchFolders folders;
  LogCapture captured;
  std::string dir;
  // Content by file name, for files written through put() only; shape files written with
  // write_file are not recorded here.
  std::map<std::string, std::string> files;

  void SetUp() override {
    settings_reset();
    messages_reset();
    dir = folders.data + "t/";
    std::string samples;
    for (int j = 0; j < kV; ++j)
      for (int i = 0; i < kV; ++i) {
        // Only the column index i enters q, so height varies with x alone; each sample is two
        // bytes, low byte first.
        int q = i * 1000;  // heights 0..4 ft over 8 ft
        samples += static_cast<char>(q & 0xff);
        samples += static_cast<char>(q >> 8);
      }
    put("terrain.hf", "1 2.0 0.0 65.535\n:" + samples);
    put("tileinfo", "texture @dirt.ppm\naddtile\n");
    put("tilemap", std::string(4, '\0'));
    // After the header come 5 × 5 × 3 = 75 pixel bytes, one RGB triple per sample.
    put("shading.ppm", "P6\n5 5\n255\n" + std::string(kV * kV * 3, 'x'));
  }
  void put(const std::string& name, const std::string& content) {
    files[name] = content;
    write_file(dir + name, content);
  }
  bool load() {
    // One test calls SetUp and load() several times, so any earlier track is unloaded first.
    track_unload();
    files_reset();
    track_set_name("t");
    return track_load();
  }
  void TearDown() override { track_unload(); }
};

// With only the required files there are no gates, no statues and no warnings, and the billboard
// list holds only the particle billboards.
TEST_F(TrackTest, MinimalFolderLoads) {
  ASSERT_TRUE(load());
  EXPECT_EQ(track().name, "t");
  EXPECT_EQ(track().display_name, "t");
  EXPECT_FALSE(gates_present());
  EXPECT_TRUE(track().statues.empty());
  EXPECT_EQ(track().first_track_billboard, kParticleBillboards);
  EXPECT_EQ(track().billboards.size(), static_cast<size_t>(kParticleBillboards));
  EXPECT_EQ(captured.text().find("Warning"), std::string::npos);
}

// A missing tilemap makes the load fail and leaves the track name empty.
TEST_F(TrackTest, GroundFailureClearsTheName) {
  std::remove((dir + "tilemap").c_str());
  EXPECT_FALSE(load());
  EXPECT_EQ(track().name, "");
}

// Of the five lines, only the first three load: the "[ broken" line ends the list, so the valid
// line after it is never read.
TEST_F(TrackTest, BillboardColourPrefix) {
  write_file(folders.data + "tree.ppm", "P6\n1 1\n255\nabc");
  put("billboards",
      "[ 4 1 2 ] 3 0.5 #ff0000#@tree.ppm\n[ 2 0 2 ] 1 1 #ff0000@tree.ppm\n"
      "[ 6 0 2 ] 1 1 @tree.ppm\n[ broken\n[ 0 0 0 ] 1 1 @tree.ppm\n");
  ASSERT_TRUE(load());
  const auto& b = track().billboards;
  int first = track().first_track_billboard;
  ASSERT_EQ(b.size(), static_cast<size_t>(first + 3));
  EXPECT_EQ(b[first].r, 255);
  EXPECT_EQ(b[first].g, 0);
  // At x = 4 the ground is 0.5 × 4 = 2 ft, and the 1 ft offset gives y = 3.
  EXPECT_FLOAT_EQ(b[first].y, 2 + 1);  // ground at x = 4 is 2 ft, plus the offset
  EXPECT_NE(b[first].texture, 0);
  EXPECT_EQ(b[first + 1].g, 255);    // no "#" in the eighth place: a plain name
  EXPECT_EQ(b[first + 1].texture, 0);

  ASSERT_TRUE(billboards_save());
  // The second billboard has no texture, and the save output leaves it out.
  EXPECT_EQ(read_file(folders.home + "t/billboards"),
            "[4.000000 1.000000 2.000000] 3.000000 0.500000 #ff0000#@tree.ppm\n"
            "[6.000000 0.000000 2.000000] 1.000000 1.000000 @tree.ppm\n");
}

// The heading value picks the placement. Here -7 gives an upright statue, 0.5 one tilted to the
// ground, and 4 an unrotated one with a far scale of 16.
TEST_F(TrackTest, StatuesFollowTheGroundByHeading) {
  write_file(folders.data + "rock.shp", "1\n0 0 0 1.5 0.5 100 10\n");
  put("statues",
      "[ 4 0 4 ] -7.0 null null @rock.shp\n[ 4 0 4 ] 0.5 null null null\n"
      "[ 4 1 4 ] 4.0 null null null\n");
  ASSERT_TRUE(load());
  const auto& s = track().statues;
  ASSERT_EQ(s.size(), 3u);
  // Upright: the second column (the statue's up axis) is straight up.
  EXPECT_FLOAT_EQ(s[0].orientation[1], 0);
  EXPECT_FLOAT_EQ(s[0].orientation[4], 1);
  // Leaning with the ground: up is the slope's normal (-0.5, 1, 0) normalised.
  float n = 1 / std::sqrt(1.25f);
  EXPECT_NEAR(s[1].orientation[1], -0.5f * n, 1e-5);
  EXPECT_NEAR(s[1].orientation[4], n, 1e-5);
  EXPECT_FLOAT_EQ(s[2].far_scale, 16);
  EXPECT_FLOAT_EQ(s[2].orientation[0], 1);
  EXPECT_FLOAT_EQ(s[2].orientation[4], 1);
  EXPECT_FLOAT_EQ(s[2].y, 3);
  EXPECT_FLOAT_EQ(s[0].far_scale, 0);
  // The solid statue stands in the grid cells its bound touches: 2.5..5.5 ft of an 8 ft world.
  std::vector<int> cells;
  // A point query at (4, 4) gives one cell, and that cell holds statue 0. Corner cell 0 stays
  // empty.
  statue_grid_cells(4, 4, 4, 4, &cells);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(track().statue_grid[cells[0]], std::vector<int>{0});
  EXPECT_TRUE(track().statue_grid[0].empty());
}

TEST_F(TrackTest, FarOrEndlessPositionsEndTheirList) {
  write_file(folders.data + "rock.shp", "1\n0 0 0 1.5 0.5 100 10\n");
  struct Case {
    const char* file;
    std::string content;
    // 1e39 and -1e308 are beyond the float range and are not reported. 3e7 and 1e38 fit in a float
    // but are reported as out of range.
    bool reported;  // a number past a float's range does not read at all
  };
  // One good entry, then a bad one that ends the list: one statue stays either way.
  const Case cases[] = {
      {"statues", "[ 4 0 4 ] 0 null null @rock.shp\n[ 1e39 0 4 ] 0 null null @rock.shp\n", false},
      {"statues", "[ 4 0 4 ] 0 null null @rock.shp\n[ 3e7 0 4 ] 0 null null @rock.shp\n", true},
      {"timing_gates", "startinggate:\n[ 4 0 4 ] 0\n[ -1e308 0 4 ] 0\n", false},
      {"timing_gates", "startinggate:\n[ 4 0 4 ] 0\n[ 4 0 1e38 ] 0\n", true},
  };
  for (const Case& c : cases) {
    // Rewrites the base files. The record of the log length lets the check search only this case's
    // output.
    SetUp();
    std::remove((dir + "statues").c_str());
    std::remove((dir + "timing_gates").c_str());
    size_t logged = captured.text().size();
    put(c.file, c.content);
    ASSERT_TRUE(load()) << c.content;
    // In the timing_gates cases, the single statue is the start gate.
    EXPECT_EQ(track().statues.size(), 1u) << c.content;
    bool reported = captured.text().find("Position out of range in '@t/" + std::string(c.file) + "'",
                                         logged) != std::string::npos;
    EXPECT_EQ(reported, c.reported) << c.content;
  }
  std::vector<int> cells;
  // Bounds wide enough to take in every cell of the grid.
  statue_grid_cells(-1e38f, -1e38f, 1e38f, 1e38f, &cells);
  EXPECT_EQ(cells.size(), static_cast<size_t>(kStatueGridSide * kStatueGridSide));
}

TEST_F(TrackTest, ADamagedShapeIsReportedOnceAsDamaged) {
  // The file declares two entries but gives only a partial one, so it counts as damaged rather
  // than missing.
  write_file(folders.data + "broken.shp", "2\n0 0 0 1.5\n");
  put("statues", "[ 1 0 1 ] 0 null null @broken.shp\n[ 2 0 2 ] 0 null null @broken.shp\n"
                 "[ 3 0 3 ] 0 null null @broken.shp\n[ 4 0 4 ] 0 null null @gone.shp\n");
  ASSERT_TRUE(load());
  const std::string& log = captured.text();
  auto count = [&](const std::string& text) {
    int n = 0;
    // The search resumes one character past each hit, so every occurrence is counted.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Warning: damaged shape file @broken.shp"), 1);
  EXPECT_EQ(count("Warning: missing shape file @broken.shp"), 0);
  EXPECT_EQ(count("Warning: missing shape file @gone.shp"), 1);
}

TEST_F(TrackTest, DigestCoversTheRidingFilesOnce) {
  std::string shape = "1\n0 0 0 1 0.5 100 10\n";
  write_file(folders.data + "rock.shp", shape);
  put("timing_gates", "startinggate:\n[ 2 0 2 ] 0\n");
  put("statues", "[ 1 0 1 ] 0 null null @rock.shp\n[ 3 0 3 ] 0 null null @rock.shp\n");
  put("billboards", "[ 1 0 1 ] 1 1 @none.png\n");  // not part of the identity
  ASSERT_TRUE(load());

  DigestContext expected;
  digest_init(&expected);
  // Expected order: the four riding files in this order, then the shape file. The shape's bytes go
  // in only once, although two statues use it.
  for (const char* name : {"terrain.hf", "tilemap", "tileinfo", "timing_gates", "statues"})
    digest_update(&expected, files[name].data(), files[name].size());
  digest_update(&expected, shape.data(), shape.size());
  digest_final(&expected);
  // Compares all 20 bytes of the digest.
  EXPECT_EQ(0, std::memcmp(track().hash, expected.result, 20));

  // The start gate comes before the track's own statues and is not saved with them.
  EXPECT_EQ(track().first_track_statue, 1);
  EXPECT_EQ(track().statues.size(), 3u);
  ASSERT_TRUE(statues_save());
  EXPECT_EQ(read_file(folders.home + "t/statues"),
            "[1.000000 0.000000 1.000000] 0.000000 null null @rock.shp\n"
            "[3.000000 0.000000 3.000000] 0.000000 null null @rock.shp\n");
}

TEST_F(TrackTest, TrackInfoNamesTheTrackAndItsDigest) {
  put("timing_gates",
      "checkpoints:\n10 [0 0 0] [1 0 0]\n10 [4 0 4] [1 0 0]\nfirstlap:\n0 1\nnormallap:\n0 100001 1\n");
  Settings& s = settings();
  s.track_folders = {"t"};
  // The display name is taken from the setting text at the same index as the folder "t".
  s.track.texts = {"Test Hill"};
  ASSERT_TRUE(load());
  EXPECT_EQ(track().display_name, "Test Hill");
  trackinfo_save();
  std::string hex;
  for (uint8_t byte : track().hash) {
    char pair[3];
    // Builds the lowercase hexadecimal form, two digits per byte, that the trackinfo file is
    // expected to contain.
    snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  EXPECT_EQ(read_file(folders.home + "t.trackinfo"),
            "dir=t\nlongname=Test Hill\nfirstlap=2\nnormallap=3\nhash=" + hex + "\n");
  EXPECT_STREQ(message_line(0), "Track info saved to t.trackinfo");
}

}  // namespace
