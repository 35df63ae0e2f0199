// Bike art: shapes, skins with their variant models and group fallbacks, texture
// maps, and the number plate.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "assets/font.h"
#include "assets/image.h"
#include "assets/model.h"
#include "assets/texture.h"
#include "bike/assets.h"
#include "bike/bike.h"
#include "render/gl.h"
#include "test_support.h"

namespace {

// A one-triangle model; its shininess tells which file was loaded.
std::string model_file(int shininess) {
  // Shininess is the first number after the "QM1" line. The rest is one fixed triangle of three
  // vertices, so shininess is the only thing that tells the files apart.
  return "QM1\n" + std::to_string(shininess) +
         " 0 1 1 1 3 1\n"
         "0 0 0  0 0 1  0 1\n1 0 0  0 0 1  1 1\n0 1 0  0 0 1  0 0\n0 1 2\n";
}

// A 2 x 2 binary PPM of mid grey, 12 pixel bytes. kShape is one sphere in the ".shp" format:
// centre at the origin, radius 0.5, friction 1, spring 1000, damping 10.
const std::string kPicture = "P6\n2 2\n255\n" + std::string(12, '\x80');
const std::string kShape = "1\n0 0 0 0.5 1 1000 10\n";

// Compared with a model's shininess to tell whether the plain file or the variant file was loaded.
constexpr float kPlain = 1, kVariant = 2;  // shininess of plain and variant models

// Sets up a crf450(2011) bike with plain models for twelve parts, "-team" variants for the six
// bike parts, one front wheel variant and one rider body variant. It also writes skin pictures and
// six shape files, none of them for the rider.
struct BikeAssetsTest : ::testing::Test {
  ScratchFolders folders;
  std::unique_ptr<Bike> bike = std::make_unique<Bike>();

  void SetUp() override {
    bike->model = bike_model_find("crf450(2011)");
    for (const char* name :
         {"crf450_frame", "crf450_side_plates", "crf450_fork_upper", "crf450_front_plate",
          "crf450_fork_lower", "crf450_swingarm", "front_wheel", "rear_wheel", "rider_plate",
          "rider_body", "rider_body_fp", "rider_head"})
      data(std::string(name) + ".qm", model_file(kPlain));
    for (const char* part :
         {"frame", "side_plates", "fork_upper", "front_plate", "fork_lower", "swingarm"})
      data(std::string("crf450_") + part + "-team.qm", model_file(kVariant));
    // Only half a wheel set and only the body of a rider skin come as variants.
    data("front_wheel-mud.qm", model_file(kVariant));
    data("rider_body-red.qm", model_file(kVariant));
    for (const char* name :
         {"crf450", "crf450-team-blue", "crf450-solo", "crf450-gone-red", "wheels", "wheels-mud-a",
          "rider_body", "rider_body-red-x", "rider_head"})
      data(std::string(name) + ".png", kPicture);
    for (const char* name : {"generic_frame", "generic_fork_upper", "generic_fork_lower",
                             "generic_swingarm", "front_wheel", "rear_wheel"})
      data(std::string(name) + ".shp", kShape);
  }
  // Releases the bike's references before the model, texture and shape caches are reset, and
  // resets the GL state last.
  void TearDown() override {
    bike_assets_release(bike.get());
    models_reset();
    textures_reset();
    shapes_reset();
    gl_reset();
  }
  void data(const std::string& file, const std::string& content) {
    write_file(folders.data + file, content);
  }
  // Groups as these tests use them: 0 bike, 1 wheels, 2 rider body, 3 rider head. Gives nullptr
  // when the group has no texture.
  const char* texture(int group) { return texture_name(bike->assets.textures[group]); }
};

// The usual bike: its own art, and a part without a shape file is reported.
TEST_F(BikeAssetsTest, LoadsTheModelsOwnArt) {
  // Returns false because the rider's shape slot stays empty. The number "7" and null skins give
  // each group its own art.
  EXPECT_FALSE(bike_assets_load(bike.get(), "7", nullptr, nullptr, nullptr, nullptr));
  const BikeAssets& a = bike->assets;
  EXPECT_STREQ(shape_name(a.shapes[0]), "@generic_frame.shp");
  EXPECT_STREQ(shape_name(a.shapes[6]), "@rear_wheel.shp");
  EXPECT_EQ(a.shapes[4], nullptr);  // no "@generic_rider.shp" yet
  EXPECT_EQ(a.models[0]->name, "@crf450_frame.qm");
  EXPECT_EQ(a.models[11]->name, "@rider_head.qm");
  EXPECT_STREQ(texture(0), "@crf450.png");
  EXPECT_STREQ(texture(3), "@rider_head.png");
  EXPECT_STREQ(bike_model_name(bike.get()), "crf450(2011)");

  data("generic_rider.shp", kShape);
  bike_assets_release(bike.get());
  EXPECT_EQ(bike->assets.models[0], nullptr);
  // Empty skin strings load the bike's own art too. With generic_rider.shp now present, every
  // shape is found and the load returns true.
  EXPECT_TRUE(bike_assets_load(bike.get(), "7", "", "", "", ""));
  EXPECT_STREQ(shape_name(bike->assets.shapes[4]), "@generic_rider.shp");
}

TEST_F(BikeAssetsTest, SkinsVariantsAndGroupFallbacks) {
  // In "crf450-team-blue" the variant is the word after the model name, "team", so the six "-team"
  // models load with the skin. A skin with one dash keeps the plain models. A missing variant
  // model makes the whole group fall back to its own art and plain models with a warning, and a
  // missing skin file falls back silently. The wheels fall back together when only the front
  // variant exists.
  const struct {
    const char* label;
    const char *bike_skin, *wheel_skin, *rider_skin;
    const char* bike_texture;  // chosen in the end
    float bike_models;         // shininess of all six bike models
    const char* wheels_texture;
    float front_wheel;
    const char* rider_texture;
    float rider_body;
    bool rider_plate;
    const char* warning;  // logged, nullptr for no warning at all
  } cases[] = {
      {"own art", nullptr, nullptr, nullptr, "@crf450.png", kPlain, "@wheels.png", kPlain,
       "@rider_body.png", kPlain, true, nullptr},
      {"variant", "@crf450-team-blue.png", nullptr, nullptr, "@crf450-team-blue.png", kVariant,
       "@wheels.png", kPlain, "@rider_body.png", kPlain, true, nullptr},
      {"one dash", "@crf450-solo.png", nullptr, nullptr, "@crf450-solo.png", kPlain, "@wheels.png",
       kPlain, "@rider_body.png", kPlain, true, nullptr},
      {"variant models missing", "@crf450-gone-red.png", nullptr, nullptr, "@crf450.png", kPlain,
       "@wheels.png", kPlain, "@rider_body.png", kPlain, true,
       "Warning: Can't load @crf450_frame-gone.qm\n"},
      {"skin missing", "@nowhere.png", nullptr, nullptr, "@crf450.png", kPlain, "@wheels.png",
       kPlain, "@rider_body.png", kPlain, true, nullptr},
      {"one wheel variant", nullptr, "@wheels-mud-a.png", nullptr, "@crf450.png", kPlain,
       "@wheels.png", kPlain, "@rider_body.png", kPlain, true,
       "Warning: Can't load @rear_wheel-mud.qm\n"},
      // The plate and first-person body are extras: missing, they neither warn nor fall back.
      {"rider body variant only", nullptr, nullptr, "@rider_body-red-x.png", "@crf450.png", kPlain,
       "@wheels.png", kPlain, "@rider_body-red-x.png", kVariant, false, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case, so the warnings checked are only this case's.
    LogCapture log;
    // The rider skin is the third argument and the bike and wheel skins are the last two. The
    // fourth stays nullptr in every case.
    bike_assets_load(bike.get(), "", c.rider_skin, nullptr, c.bike_skin, c.wheel_skin);
    const BikeAssets& a = bike->assets;
    EXPECT_STREQ(texture(0), c.bike_texture) << c.label;
    // Slots 0 to 5 are the bike parts. All six must agree, since the group falls back as a whole.
    for (int i = 0; i < 6; ++i) {
      ASSERT_NE(a.models[i], nullptr) << c.label << " model " << i;
      EXPECT_EQ(a.models[i]->shininess, c.bike_models) << c.label << " model " << i;
    }
    EXPECT_STREQ(texture(1), c.wheels_texture) << c.label;
    // Slot 6 is the front wheel. Its shininess shows whether the "-mud" variant was kept.
    ASSERT_NE(a.models[6], nullptr) << c.label;
    ASSERT_NE(a.models[7], nullptr) << c.label;
    EXPECT_EQ(a.models[6]->shininess, c.front_wheel) << c.label;
    EXPECT_STREQ(texture(2), c.rider_texture) << c.label;
    ASSERT_NE(a.models[9], nullptr) << c.label;
    EXPECT_EQ(a.models[9]->shininess, c.rider_body) << c.label;
    // Slot 8 holds the rider plate, which has no "red" variant and stays empty for that skin.
    EXPECT_EQ(a.models[8] != nullptr, c.rider_plate) << c.label;
    if (c.warning)
      EXPECT_NE(log.text().find(c.warning), std::string::npos) << c.label << "\n" << log.text();
    else
      EXPECT_EQ(log.text().find("Warning"), std::string::npos) << c.label << "\n" << log.text();
    // Released each round so the next case starts from empty slots.
    bike_assets_release(bike.get());
  }
}

TEST_F(BikeAssetsTest, TextureMaps) {
  for (const char* name :
       {"crf450_norm.ppm", "crf450_spec.png", "crf450-solo_norm.png", "crf450-team_norm.ppm",
        "crf450-team_norm.png", "crf450-team-blue_spec.ppm"})
    data(name, kPicture);
  // With four texture units both maps load, with two only the normal map, and with one neither.
  // The normal map for "crf450-team-blue" comes from "crf450-team", and ".png" wins over ".ppm".
  // Under "@bikes/" the same name gets no specular map at three units, though three units give
  // "crf450-solo" both maps.
  const struct {
    const char* texture;
    int units;
    const char* normal;  // nullptr for none
    const char* specular;
  } cases[] = {
      {"@crf450-team-blue.png", 4, "@crf450-team_norm.png", "@crf450-team-blue_spec.ppm"},
      {"@crf450-team-blue.png", 2, "@crf450-team_norm.png", nullptr},
      {"@crf450-team-blue.png", 1, nullptr, nullptr},
      {"@bikes/crf450-team-blue.png", 3, "@crf450-team_norm.png", nullptr},
      {"@crf450-solo.png", 3, "@crf450-solo_norm.png", "@crf450_spec.png"},
      {"@crf450.png", 3, "@crf450_norm.ppm", "@crf450_spec.png"},
      {"", 3, "@crf450_norm.ppm", "@crf450_spec.png"},
  };
  for (const auto& c : cases) {
    GlCaps caps;
    caps.texture_units = c.units;
    gl_caps_set(caps);
    // The second argument is the bike's own texture. "crf450-solo" has no "_spec" file of its own
    // and takes "@crf450_spec.png", and an empty name takes both maps from the own texture.
    TextureMaps maps = texture_maps(c.texture, "@crf450.png");
    std::string label = std::string(c.texture) + " units " + std::to_string(c.units);
    EXPECT_STREQ(texture_name(maps.normal_map), c.normal) << label;
    EXPECT_STREQ(texture_name(maps.specular_map), c.specular) << label;
  }
}

// Texts longer than seven characters are cut, and nullptr becomes an empty number.
TEST_F(BikeAssetsTest, NumberTextIsCutToSeven) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {{"123456789", "1234567"}, {"1234567", "1234567"}, {"42", "42"}, {nullptr, ""}};
  for (const auto& c : cases) {
    bike_assets_load(bike.get(), c.text, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(bike_number_text(bike.get()), c.kept);
    EXPECT_EQ(bike->assets.number_plate, 0);  // no context, no plate texture
    bike_assets_release(bike.get());
  }
}

// The ink's leftmost and rightmost columns on level 0; {-1, -1} for none.
std::pair<int, int> ink_columns(const std::vector<uint8_t>& chain) {
  // Scans only level 0, the first kNumberPlateSize squared RGBA pixels. A pixel counts as ink when
  // its alpha byte is above zero.
  std::pair<int, int> span{-1, -1};
  for (int y = 0; y < kNumberPlateSize; ++y)
    for (int x = 0; x < kNumberPlateSize; ++x)
      if (chain[(static_cast<size_t>(y) * kNumberPlateSize + x) * 4 + 3] > 0) {
        if (span.first < 0 || x < span.first) span.first = x;
        span.second = std::max(span.second, x);
      }
  return span;
}

// Sum of the text's glyph cell widths in a number font.
int cells_width(const Font& font, const char* text) {
  // Each cell's width is its right edge minus its left, cell[2] - cell[0]. The cast stops bytes
  // above 127 from indexing negatively where char is signed.
  int width = 0;
  for (const char* p = text; *p; ++p) {
    const auto& cell = font.cells[static_cast<unsigned char>(*p)];
    width += cell[2] - cell[0];
  }
  return width;
}

struct NumberPlate : ::testing::Test {
  ScratchFolders folders;
  // Switches to the generated data and loads the number fonts before any plate is drawn.
  void SetUp() override {
    use_generated_data();
    number_fonts_load();
  }
};

// Every mip level needs a border of white pixels with alpha 0. Levels sit back to back, each half
// the size of the one before, down to 1 x 1. At 2 x 2 and 1 x 1 every pixel is an edge, so those
// levels must be fully clear. Only level 0 is checked for opaque black ink, which an empty text
// must not have.
TEST_F(NumberPlate, DigitsInsideAClearBorderOnEveryLevel) {
  for (const char* text : {"1234567", "8", ""}) {
    std::vector<uint8_t> chain = number_plate_chain(text);
    ASSERT_EQ(chain.size(), mip_chain_bytes(kNumberPlateSize, kNumberPlateSize, 4));
    const uint8_t* level = chain.data();
    int opaque = 0;
    for (int size = kNumberPlateSize; size >= 1; size /= 2) {
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          const uint8_t* p = level + (static_cast<size_t>(y) * size + x) * 4;
          bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
          if (edge) {
            ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 0)
                << text << " level size " << size << " at " << x << "," << y;
          }
          if (size == kNumberPlateSize && p[3] == 255 && p[0] == 0) ++opaque;
        }
      }
      // Steps past this level's size*size RGBA pixels to the start of the next level.
      level += static_cast<size_t>(size) * size * 4;
    }
    EXPECT_EQ(opaque > 0, *text != '\0') << text;
  }
}

// Short numbers are lettered in the number font; one wider than 9/8 of the plate
// switches to the condensed font, centred, and no longer runs off the plate.
TEST_F(NumberPlate, WideNumbersSwitchToTheCondensedFont) {
  Font wide, condensed;
  ASSERT_TRUE(font_load("!@numbers.png", "0123456789", &wide));
  ASSERT_TRUE(font_load("!@numbers-condensed.png", "0123456789", &condensed));
  bool condensed_seen = false;
  for (const char* text : {"7", "42", "100", "2468", "1234567"}) {
    int wide_width = cells_width(wide, text);
    // The condensed font is wanted when the wide width exceeds nine eighths of the plate: on a
    // 64-pixel plate, a width of 73 gives 584 > 576.
    bool condensed_wanted = wide_width * 8 > kNumberPlateSize * 9;
    condensed_seen = condensed_seen || condensed_wanted;
    int width = condensed_wanted ? cells_width(condensed, text) : wide_width;
    std::pair<int, int> ink = ink_columns(number_plate_chain(text));
    ASSERT_GE(ink.first, 0) << text;
    // The text is centred, so its left edge is half the plate minus half the width. The ink must
    // also stay off the clear border columns 0 and kNumberPlateSize - 1.
    int left = kNumberPlateSize / 2 - width / 2;
    EXPECT_GE(ink.first, std::max(left, 1)) << text;
    EXPECT_LT(ink.second, std::min(left + width, kNumberPlateSize - 1)) << text;
    // Ink spanning more than half the expected width, or half the plate when the text is wider,
    // shows the glyphs fill most of their expected span.
    EXPECT_GT(ink.second - ink.first, std::min(width, kNumberPlateSize) / 2) << text;
  }
  EXPECT_TRUE(condensed_seen);
  EXPECT_FALSE(cells_width(wide, "42") * 8 > kNumberPlateSize * 9) << "a roster number fits";
}

}  // namespace
