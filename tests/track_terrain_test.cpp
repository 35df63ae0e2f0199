/*
 * Tests that load a track's ground from a folder and check the query functions built on it.
 * `SetUp` writes a complete five-by-five track into the scratch data folder: a height-field header
 * with inline 16-bit samples, a tile map, tile info and a shading picture. Each test rewrites only
 * the files it cares about and then calls `load`, which starts from an empty terrain and a reset
 * file cache. The tests then check heights, normals, tiles and surface curves, the warnings and
 * failure messages, and whether a saved track loads back the same.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/image.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "track/terrain.h"
#include "test_support.h"

namespace {

// A 5 x 5 vertex field (n = 1): heights 0..24 ft from samples.
constexpr int kV = 5;

// Packs each sample as two bytes, low byte first, the form the inline height field is read in;
// 1000 (0x03E8) becomes 0xE8 then 0x03.
std::string samples_bytes(const std::vector<uint16_t>& samples) {
  std::string bytes;
  for (uint16_t q : samples) {
    bytes += static_cast<char>(q & 0xff);
    bytes += static_cast<char>(q >> 8);
  }
  return bytes;
}

// A binary PPM whose pixels all hold `value`, three bytes per pixel after the header.
std::string ppm(int width, int height, uint8_t value) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(static_cast<size_t>(width) * height * 3, static_cast<char>(value));
}

// Same as `ppm` but grey, one byte per pixel.
std::string pgm(int width, int height, uint8_t value) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(static_cast<size_t>(width) * height, static_cast<char>(value));
}

// An 8-bit grey PNG written with libpng directly.
void write_png8(const std::string& path, int width, int height, const std::vector<uint8_t>& grey) {
  FILE* file = fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Row y starts at byte y * width of `grey`, so `grey` must hold width * height bytes.
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(grey.data() + static_cast<size_t>(y) * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

struct TerrainTest : ::testing::Test {
  ScratchFolders folders;
  LogCapture captured;
  std::string dir;
  std::vector<uint16_t> samples;

  // Runs before each test and is called again by the failure test, so each case starts from this
  // same valid track.
  void SetUp() override {
    settings_reset();
    messages_reset();
    samples.clear();
    dir = folders.data + "t/";
    for (int k = 0; k < kV * kV; ++k) samples.push_back(static_cast<uint16_t>(k * 1000));
    // The test below expects this header to give 5 vertices per side and a world size of 8 ft, so
    // vertex (i, j) sits at (2i, 2j). A sample of k * 1000 reads as k ft.
    write_file(dir + "terrain.hf", "1 2.0 0.0 65.535\n:" + samples_bytes(samples));
    write_file(dir + "tileinfo",
               "texture @dirt.ppm\nfriction 0.4 10\nfriction 0.8 5\naddtile\n"
               "texture @grass.ppm\naddtile\n");
    // One byte per tile of the two-by-two map. Only two tile types are defined below, so the 7 is
    // out of range.
    write_file(dir + "tilemap", std::string("\x00\x01\x07\x00", 4));
    write_file(dir + "shading.ppm", ppm(kV, kV, 200));
  }
  // Frees the previous terrain and resets the file cache, so each call rereads whatever the test
  // has just written.
  bool load() {
    terrain_free(&terrain());
    files_reset();
    return terrain_load(&terrain(), "@t", kMethodCopy);
  }
};

// The expected height of vertex (i, j) is its sample scaled by 65.535 / 65535. For example, vertex
// (2, 1) has sample 7000 and so a height of 7 ft.
float vertex(int i, int j) { return static_cast<float>((i + j * kV) * 1000 * 65.535 / 65535.0); }

TEST_F(TerrainTest, UsageLoadsAndAnswersQueries) {
  ASSERT_TRUE(load());
  const Terrain& t = terrain();
  EXPECT_EQ(t.vertices_per_side, kV);
  EXPECT_EQ(t.tiles_per_side, 2);
  EXPECT_FLOAT_EQ(t.world_size, 8);
  EXPECT_EQ(t.tile_count, 2);
  EXPECT_EQ(t.shading[0], 100);  // "shading.ppm" is stored at half brightness
  EXPECT_EQ(t.shadows[0], 0);
  // The byte 7 is past the table: it reads as the last tile type.
  EXPECT_EQ(terrain_tile_at(t, 1, 5), 1);
  EXPECT_EQ(terrain_tile_at(t, 5, 1), 1);
  EXPECT_EQ(terrain_tile_at(t, -50, 100), 1);
  EXPECT_EQ(terrain_tile_at(t, 0.5f, 0.5f), 0);
}

TEST_F(TerrainTest, HeightsAtVerticesEdgesAndDiagonals) {
  ASSERT_TRUE(load());
  const Terrain& t = terrain();
  for (int j = 0; j < kV; ++j)
    for (int i = 0; i < kV; ++i)
      EXPECT_NEAR(terrain_height_at(t, i * 2.0f, j * 2.0f), vertex(i, j), 1e-4) << i << "," << j;
  // Points outside the field are clamped to the nearest edge vertex on each axis. A NaN coordinate
  // reads like 0.
  EXPECT_FLOAT_EQ(terrain_height_at(t, -10, -10), vertex(0, 0));
  EXPECT_FLOAT_EQ(terrain_height_at(t, 100, 100), vertex(4, 4));
  EXPECT_FLOAT_EQ(terrain_height_at(t, 100, -3), vertex(4, 0));
  EXPECT_FLOAT_EQ(terrain_height_at(t, NAN, 2), terrain_height_at(t, 0, 2));

  // Both triangles agree along each cell's diagonal: even cells join (i, j) and
  // (i + 1, j + 1), odd cells (i + 1, j) and (i, j + 1).
  for (float f : {0.1f, 0.5f, 0.9f}) {
    // Each pair of points lies 2e-4 ft apart, on opposite sides of the diagonal, so the heights of
    // the two triangles must nearly agree there.
    const float e = 1e-4f;
    EXPECT_NEAR(terrain_height_at(t, 2 * f + e, 2 * f - e), terrain_height_at(t, 2 * f - e, 2 * f + e), 1e-2);
    EXPECT_NEAR(terrain_height_at(t, 2 + 2 * f + e, 2 - 2 * f + e),
                terrain_height_at(t, 2 + 2 * f - e, 2 - 2 * f - e), 1e-2);
  }
}

TEST_F(TerrainTest, NormalsFollowTheTriangleSlope) {
  // A plane rising 0.5 ft per ft along x and falling 0.25 along z.
  std::vector<uint16_t> plane;
  for (int j = 0; j < kV; ++j)
    for (int i = 0; i < kV; ++i) plane.push_back(static_cast<uint16_t>(10000 + i * 1000 - j * 500));
  // The samples run from 8000 to 14000, so none is negative. With 2 ft spacing, a step of 1000 per
  // vertex along x is 0.5 ft per ft.
  write_file(dir + "terrain.hf", "1 2.0 0.0 65.535\n:" + samples_bytes(plane));
  ASSERT_TRUE(load());
  for (auto [x, z] : {std::pair{0.3f, 0.2f}, {1.9f, 1.5f}, {3.1f, 0.4f}, {2.5f, 3.9f}}) {
    float n[3];
    terrain_normal_at(terrain(), x, z, n);
    // The normal is not normalised. The cross product of the cell edges (0, -0.5, 2) and (2, 1, 0)
    // is (-2, 4, 1), so the y component equals the spacing squared.
    EXPECT_NEAR(n[0], -0.5f * 4, 1e-3);
    EXPECT_NEAR(n[1], 4, 1e-6);
    EXPECT_NEAR(n[2], 0.25f * 4, 1e-3);
  }
}

TEST_F(TerrainTest, PngHeightsMatchInlineSamples) {
  ASSERT_TRUE(load());
  std::vector<float> inline_heights = terrain().heights;
  // Without the ':' and inline samples, the heights come from terrain.png instead.
  write_file(dir + "terrain.hf", "1 2.0 0.0 65.535\n");
  ASSERT_TRUE(png_write_grey16("@t/terrain.png", samples.data(), kV));
  ASSERT_TRUE(load());
  EXPECT_EQ(terrain().heights, inline_heights);

  // An 8-bit picture smaller than the field: 255 is the top of the range, and
  // the last column and row repeat.
  write_png8(folders.home + "t/terrain.png", 2, 1, {0, 255});
  ASSERT_TRUE(load());
  EXPECT_FLOAT_EQ(terrain_height_at(terrain(), 0, 8), 0);
  EXPECT_FLOAT_EQ(terrain_height_at(terrain(), 2, 0), 65.535f);
  EXPECT_FLOAT_EQ(terrain_height_at(terrain(), 8, 8), 65.535f);
}

TEST_F(TerrainTest, SurfaceCurves) {
  ASSERT_TRUE(load());
  const SurfaceTile& sorted = terrain().tiles[0];  // points given fastest first
  struct Case {
    float speed, friction;
  };
  // The dirt tile's points are 0.8 at 5 ft/s and 0.4 at 10 ft/s. Below the first point and above
  // the last, the friction holds flat.
  for (Case c : {Case{0, 0.8f}, {3, 0.8f}, {5, 0.8f}, {10, 0.4f}, {40, 0.4f}})
    EXPECT_NEAR(surface_friction(sorted, c.speed), c.friction, 1e-6) << c.speed;
  for (float s : {6.0f, 8.0f, 9.5f})
    EXPECT_NEAR(surface_friction(sorted, s), 0.8f - 0.4f * (s * s - 25) / 75, 1e-5) << s;

  const SurfaceTile& plain = terrain().tiles[1];
  for (float s : {0.0f, 0.5f, 7.0f, 100.0f}) EXPECT_FLOAT_EQ(surface_friction(plain, s), 1.0f);
  // A tile with no curves gets friction 1 at every speed and rolling resistance 5 to 15.
  RollResistPoint r = surface_roll_resist(plain, 3);
  EXPECT_FLOAT_EQ(r.low, 5);
  EXPECT_FLOAT_EQ(r.high, 15);

  Terrain table;
  write_file(dir + "curves", "roll_resist 1 2 10\nroll_resist 3 6 20\nroll_resist -1 -1 0\naddtile\n");
  files_reset();
  Stream* in = stream_open("@t/curves", "rb");
  tileinfo_read(&table, in, 2);
  stream_close(in);
  const SurfaceTile& rolling = table.tiles[0];
  EXPECT_FLOAT_EQ(surface_roll_resist(rolling, 0).low, 0);  // clamped to 0 and sorted first
  // Unlike friction, rolling resistance moves linearly in speed. At 15, halfway between the points
  // at 10 and 20, low is 1 + 0.5 * 2 = 2 and high is 2 + 0.5 * 4 = 4.
  RollResistPoint mid = surface_roll_resist(rolling, 15);
  EXPECT_FLOAT_EQ(mid.low, 2);
  EXPECT_FLOAT_EQ(mid.high, 4);
  EXPECT_FLOAT_EQ(surface_roll_resist(rolling, 50).high, 6);
}

TEST_F(TerrainTest, TileinfoItemsAndWarnings) {
  write_file(dir + "tileinfo",
             "  texture @dirt.ppm\n"
             "roost count=20 texture=\"@my roost.png\" splash=1\n"
             "roost fade_a=-256 r=300 dig=\n"
             "roost size=2 colour=red\nroost grow=1\nroost drag=1\n"
             "friction 1\nfriction 1 1\nfriction 1 2\nfriction 1 3\nfriction 1 4\n"
             "friction 1 5\nfriction 1 6\nfriction 1 7\nfriction 1 8\nfriction 1 9\n"
             "wobble 3\naddtile\n");
  ASSERT_TRUE(load());
  const SurfaceTile& tile = terrain().tiles[0];
  EXPECT_EQ(tile.roost[0].kind, 2);
  EXPECT_FLOAT_EQ(tile.roost[0].count, 20);
  EXPECT_EQ(tile.roost[0].texture_name, "@my roost.png");
  EXPECT_EQ(tile.roost[1].kind, 1);
  EXPECT_EQ(tile.roost[1].fade_a, -2);
  // The value is kept as a single byte, so 300 is stored as 44.
  EXPECT_EQ(tile.roost[1].r, 300 & 0xff);
  EXPECT_FLOAT_EQ(tile.roost[1].dig, 0);
  EXPECT_FLOAT_EQ(tile.roost[3].drag, 0.5f);  // the fifth roost line was ignored
  EXPECT_FLOAT_EQ(tile.roost[3].grow, 1);
  // The nine well-formed friction lines keep eight points, the eighth at speed 8. The ninth is
  // dropped with a warning.
  EXPECT_FLOAT_EQ(tile.friction[7].speed, 8);
  std::string log = captured.text();
  for (const char* warning :
       {"tileinfo warning: bad dig\n", "tileinfo warning: too many roost types\n",
        "tileinfo warning: bad friction parameters\n", "tileinfo warning: too many friction points\n",
        "tileinfo warning: Unknown identifier 'wobble'\n",
        "tileinfo warning: unknown roost parameter 'colour=red'\n"})
    EXPECT_NE(log.find(warning), std::string::npos) << warning;
}

TEST_F(TerrainTest, ReadingStopsAtTheLastTileType) {
  std::string text;
  // The file has one addtile more than the 256 that are kept. Reading ends at the last kept tile,
  // so the unknown word after it is never reached and never warned about.
  for (int k = 0; k < 257; ++k) text += "addtile\n";
  text += "wobble\n";
  write_file(dir + "tileinfo", text);
  ASSERT_TRUE(load());
  EXPECT_EQ(terrain().tile_count, 256);
  EXPECT_EQ(captured.text().find("wobble"), std::string::npos);
}

TEST_F(TerrainTest, TransitionCodesFromTextureNames) {
  write_file(dir + "tileinfo",
             "texture @grass.png\naddtile\ntexture @tiles/dirt.png\naddtile\n"
             "texture @grass-dirt-0011.png\naddtile\ntexture @dirt-alt2.png\naddtile\n"
             "texture @grass-sand-1111.png\naddtile\ntexture @grass-dirt.png\naddtile\n"
             "texture @grass-dirt-01x1.png\naddtile\ntexture @mud-dirt-1000.png\naddtile\n");
  ASSERT_TRUE(load());
  // Only names ending in a dash and four 0/1 digits carry corner bits. Names without a transition
  // part and malformed suffixes fall back to the codes listed here.
  const int32_t expected[] = {0, (1 << 16) | (1 << 8), (0 << 16) | (1 << 8) | 3,
                              (1 << 16) | (1 << 8), -256, 1 << 8, 1 << 8, (7 << 16) | (7 << 8)};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(terrain().tiles[k].transition, expected[k]) << k;
}

TEST_F(TerrainTest, TexturelistIsTheOlderForm) {
  std::remove((dir + "tileinfo").c_str());
  // Each line gives optional friction and rolling-resistance numbers before a texture name, which
  // gains an '@' prefix. Blank lines are skipped, and a bare name keeps the default curves.
  write_file(dir + "texturelist", "0.7 2 9 grass.ppm\n\n  dirt.ppm\n");
  ASSERT_TRUE(load());
  const Terrain& t = terrain();
  ASSERT_EQ(t.tile_count, 2);
  EXPECT_EQ(t.tiles[0].texture_name, "@grass.ppm");
  EXPECT_FLOAT_EQ(surface_friction(t.tiles[0], 30), 0.7f);
  EXPECT_FLOAT_EQ(surface_roll_resist(t.tiles[0], 30).high, 9);
  EXPECT_EQ(t.tiles[1].texture_name, "@dirt.ppm");
  EXPECT_FLOAT_EQ(surface_roll_resist(t.tiles[1], 30).low, 5);
  EXPECT_EQ(t.tiles[1].roost[0].kind, 1);
  EXPECT_EQ(t.tiles[1].roost[1].kind, 0);
}

TEST_F(TerrainTest, FailuresEndTheLoadWithTheirMessage) {
  struct Case {
    const char* file;
    std::string content;  // empty: the file is removed
    const char* message;
  };
  const Case cases[] = {
      {"terrain.hf", "", "Can't open '@t/terrain.hf'"},
      {"terrain.hf", "1 2.0 zero\n", "Bad height field parameters"},
      {"terrain.hf", "1 1e-44 0 1\n", "Bad height field parameters"},
      {"terrain.hf", "1 1e39 0 1\n", "Bad height field parameters"},
      {"terrain.hf", "1 2.0 -1e308 1\n", "Bad height field parameters"},
      {"tilemap", "", "Can't open '@t/tilemap'"},
      {"shading.ppm", "", "Can't open '@t/shading.ppm'"},
      {"shading.ppm", "P6\n-5 5\n255\n", "Error reading shading"},
      {"shading.ppm", ppm(4, 5, 1), "Bad shading dimensions (4x5)"},
      {"shadows.pgm", pgm(5, 6, 1), "Bad shadow dimensions (5x6)"},
      {"shadows.pgm", "P5\nnonsense", "Error reading shadows"},
      {"tileinfo", "", "Can't open '@t/texturelist'"},
  };
  for (const Case& c : cases) {
    // Rewrites the whole valid track, so only this case's one file is broken or removed.
    SetUp();
    // The search starts at the log length before this load, so an earlier case's message can't
    // satisfy a later one.
    size_t logged = captured.text().size();
    if (c.content.empty())
      std::remove((dir + c.file).c_str());
    else
      write_file(dir + c.file, c.content);
    // Every failure must leave the terrain empty, not half loaded.
    EXPECT_FALSE(load()) << c.message;
    EXPECT_EQ(terrain().vertices_per_side, 0);
    EXPECT_TRUE(terrain().heights.empty());
    EXPECT_NE(captured.text().find(c.message, logged), std::string::npos) << c.message;
  }
  SetUp();
  write_file(dir + "shadows.pgm", pgm(5, 5, 55));
  ASSERT_TRUE(load());
  EXPECT_EQ(terrain().shadows[3], 200);
}

TEST_F(TerrainTest, SaveWritesFilesThatLoadBack) {
  // The second decal line does not parse and is dropped, so only one decal is loaded and saved.
  write_file(dir + "decals", "[ 1 2 ] 0.5 3 1.5 @dirt.ppm\n[ 1 2 ] bad\n");
  write_file(folders.data + "dirt.ppm", ppm(4, 4, 90));
  ASSERT_TRUE(load());
  ASSERT_EQ(terrain().decals.size(), 1u);
  std::vector<float> heights = terrain().heights;
  std::vector<uint8_t> shading = terrain().shading;
  ASSERT_TRUE(terrain_save(&terrain(), "@t"));
  // Decals are written back with six decimals and single spaces, whatever spacing the file they
  // came from used.
  EXPECT_EQ(read_file(folders.home + "t/decals"), "[1.000000 2.000000] 0.500000 3.000000 1.500000 @dirt.ppm\n");
  EXPECT_EQ(read_file(folders.home + "t/terrain.hf").substr(0, 2), "1 ");

  // The home folder now holds the saved track, which wins over the data folder.
  ASSERT_TRUE(load());
  for (size_t k = 0; k < heights.size(); ++k) EXPECT_NEAR(terrain().heights[k], heights[k], 1e-3);
  EXPECT_EQ(terrain().shading, shading);
}

}  // namespace
