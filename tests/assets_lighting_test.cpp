// The "lighting" reader: defaults, every keyword, flares and the stop on an unknown word.
#include "assets/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_support.h"

namespace {

using V3 = std::array<float, 3>;

struct LightingTest : ::testing::Test {
  ScratchFolders folders;
  void TearDown() override { lighting_free(); }
  bool load(const std::string& content) {
    write_file(folders.data + "hill/lighting", content);
    return lighting_load("@hill");
  }
};

void expect_near(const V3& a, const V3& b) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << "component " << i;
}

const std::array<std::string, kSkyFaces> kDefaultSky = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm",
                                                         "@sky-w.ppm", "@sky-u.ppm"};

// A successful load comes first, so the failed load of "@nowhere" must reset every field rather
// than keep what the earlier file set.
TEST_F(LightingTest, NoFileKeepsDefaultsWithoutPictures) {
  load("sun_vector [ 0 1 0 ]\nfog [ 1 1 1 ] 0.5\n");
  EXPECT_FALSE(lighting_load("@nowhere"));
  const Lighting& l = lighting();
  EXPECT_EQ(l.sun_vector, (V3{1, 1, 1}));  // not normalised without a file
  EXPECT_EQ(l.sun_color, (V3{1, 1, 1}));
  EXPECT_EQ(l.ambient, (V3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(l.global_ambient, (V3{0.2f, 0.2f, 0.2f}));
  // After a failed load every sky face and the environment picture are empty, whereas a successful
  // load fills in the default pictures.
  for (const std::string& face : l.sky) EXPECT_EQ(face, "");
  EXPECT_EQ(l.sky_env, "");
  EXPECT_EQ(l.fog_density, 0);
  EXPECT_TRUE(l.flares.empty());
}

// [0 2 0] has length 2, so normalising gives [0 1 0]; fields the file leaves out keep their
// defaults and the sky gets its default pictures.
TEST_F(LightingTest, SunOverheadOnlyLine) {
  ASSERT_TRUE(load("sun_vector [ 0 2 0 ]\n"));
  const Lighting& l = lighting();
  expect_near(l.sun_vector, {0, 1, 0});
  EXPECT_EQ(l.sun_color, (V3{1, 1, 1}));
  EXPECT_EQ(l.ambient, (V3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(l.sky, kDefaultSky);
  EXPECT_EQ(l.sky_env, "@sky-env.ppm");
}

TEST_F(LightingTest, EmptyFileNormalisesDefaultSun) {
  ASSERT_TRUE(load(""));
  // The default sun [1 1 1] has length sqrt(3), so each component normalises to 1/sqrt(3), about
  // 0.577.
  float third = 1 / std::sqrt(3.0f);
  expect_near(lighting().sun_vector, {third, third, third});
  EXPECT_EQ(lighting().sky, kDefaultSky);
}

TEST_F(LightingTest, EachKeyword) {
  // Leading spaces and tabs, a blank line, brackets without inner spaces, runs of spaces and CRLF
  // line endings must all read as ordinary lines.
  ASSERT_TRUE(load(
      "  sun_vector [ 3 0 4 ]\n"
      "\tsun_color [ 0.9 0.8 0.7 ]\n"
      "\n"
      "ambient [0.1 0.2 0.3]\n"
      "global_ambient  [ 0.4 0.5 0.6 ]\r\n"
      "sky_n @sky/north.png\n"
      "sky_e   @sky/east.png\r\n"
      "sky_s @sky/south.png\n"
      "sky_w @sky/west.png\n"
      "sky_u @sky/up.png\n"
      "sky_env @sky/env.png\n"
      "fog [ 0.6 0.7 0.8 ] 0.002\n"));
  const Lighting& l = lighting();
  // [3 0 4] has length 5, so it normalises to [0.6 0 0.8].
  expect_near(l.sun_vector, {0.6f, 0, 0.8f});
  expect_near(l.sun_color, {0.9f, 0.8f, 0.7f});
  expect_near(l.ambient, {0.1f, 0.2f, 0.3f});
  expect_near(l.global_ambient, {0.4f, 0.5f, 0.6f});
  std::array<std::string, kSkyFaces> sky = {"@sky/north.png", "@sky/east.png", "@sky/south.png",
                                            "@sky/west.png", "@sky/up.png"};
  EXPECT_EQ(l.sky, sky);
  EXPECT_EQ(l.sky_env, "@sky/env.png");
  expect_near(l.fog_color, {0.6f, 0.7f, 0.8f});
  EXPECT_FLOAT_EQ(l.fog_density, 0.002f);
}

// Faces the file leaves out get their default pictures; the given ones stay.
TEST_F(LightingTest, MissingSkyFacesDefault) {
  // "sky_e" with no picture name leaves the east face at its default, so only index 4 (up)
  // changes.
  ASSERT_TRUE(load("sky_u @clouds.png\nsky_e\n"));
  std::array<std::string, kSkyFaces> sky = kDefaultSky;
  sky[4] = "@clouds.png";
  EXPECT_EQ(lighting().sky, sky);
}

TEST_F(LightingTest, FogNeedsAllFourValues) {
  // Colour given but no density: neither the fog colour nor the density is set, and both stay
  // zero.
  ASSERT_TRUE(load("fog [ 0.5 0.5 0.5 ]\n"));
  EXPECT_EQ(lighting().fog_density, 0);
  EXPECT_EQ(lighting().fog_color, (V3{0, 0, 0}));
}

TEST_F(LightingTest, Flares) {
  // In this text, elements gather until a flare_vector or flare_point line closes a flare, which
  // takes the elements read since the last one closed.
  std::string text =
      "flare_element [ 0 1 ] [ 1 0.9 0.8 ] 0.25 @flare/ring.png\n"
      "flare_element [ 0.5 -0.5 ] [ 0.2 0.3 0.4 ] 0.125 @flare/dot.png\n"
      "flare_element [ 0 1 ] [ 1 1 1 ]\n"  // incomplete: ignored
      "flare_vector [ 0 1 1 ]\n"
      "flare_point [ 10 20 30 ]\n";  // a flare with no elements
  // One element more than kMaxFlareElements, with across running 0, 1, 2 and so on, so the test
  // can tell which one was dropped.
  for (int i = 0; i < kMaxFlareElements + 1; ++i)
    text += "flare_element [ " + std::to_string(i) + " 0 ] [ 1 1 1 ] 1 e.png\n";
  text += "flare_point [ -1 -2 -3 ]\n";
  ASSERT_TRUE(load(text));
  const auto& flares = lighting().flares;
  // One flare from flare_vector holding the first two elements, one empty flare_point and one
  // flare_point holding the capped elements.
  ASSERT_EQ(flares.size(), 3u);

  // flare_vector gives directional 1 and flare_point gives directional 0.
  EXPECT_EQ(flares[0].directional, 1);
  EXPECT_EQ(flares[0].position, (V3{0, 1, 1}));  // a direction is kept as written
  ASSERT_EQ(flares[0].elements.size(), 2u);
  const FlareElement& dot = flares[0].elements[1];
  EXPECT_FLOAT_EQ(dot.across, 0.5f);
  EXPECT_FLOAT_EQ(dot.along, -0.5f);
  expect_near(dot.color, {0.2f, 0.3f, 0.4f});
  EXPECT_FLOAT_EQ(dot.size, 0.125f);
  EXPECT_EQ(dot.texture, "@flare/dot.png");
  EXPECT_EQ(flares[0].elements[0].texture, "@flare/ring.png");

  EXPECT_EQ(flares[1].directional, 0);
  EXPECT_EQ(flares[1].position, (V3{10, 20, 30}));
  EXPECT_TRUE(flares[1].elements.empty());

  // The ninth element before the flare closes is dropped.
  ASSERT_EQ(flares[2].elements.size(), static_cast<size_t>(kMaxFlareElements));
  // The last element kept has across kMaxFlareElements - 1, so the extra one written last is the
  // one dropped.
  EXPECT_FLOAT_EQ(flares[2].elements.back().across, kMaxFlareElements - 1);
}

// An unknown keyword is reported and stops the reading; what came before stays,
// defaults fill the rest.
TEST_F(LightingTest, UnknownKeywordStopsReading) {
  // Each bad line sits after a sun_color and a flare_point and before an ambient and a sky_w, so
  // the test can see where reading stopped.
  const struct {
    const char* line;
    const char* keyword;
  } cases[] = {
      {"sunvector [ 0 1 0 ]\n", "sunvector"},
      {"# a comment\n", "#"},
      {"  SKY_N @x.png\n", "SKY_N"},
      {"sky_n2\n", "sky_n2"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ASSERT_TRUE(load(std::string("sun_color [ 0 0 1 ]\nflare_point [ 1 2 3 ]\n") + c.line +
                     "ambient [ 0 0 0 ]\nsky_w @later.png\n"))
        << c.line;
    const Lighting& l = lighting();
    // The sun colour and the flare read before the bad line survive.
    EXPECT_EQ(l.sun_color, (V3{0, 0, 1})) << c.line;
    EXPECT_EQ(l.flares.size(), 1u) << c.line;
    // The ambient and sky_w lines after the bad line are never applied, so they keep their
    // defaults.
    EXPECT_EQ(l.ambient, (V3{0.5f, 0.5f, 0.5f})) << c.line;
    EXPECT_EQ(l.sky, kDefaultSky) << c.line;
    std::string message =
        std::string("Error reading lighting: Unknown identifier '") + c.keyword + "'\n";
    // The test searches for the message instead of comparing, so other logged text does not break
    // it.
    EXPECT_NE(log.text().find(message), std::string::npos) << c.line;
  }
}

// A zero sun vector has no direction; a load after another starts from the defaults.
TEST_F(LightingTest, ZeroSunAndReload) {
  // [0 0 0] cannot be normalised; the expected result is the normalised default [1 1 1].
  ASSERT_TRUE(load("sun_vector [ 0 0 0 ]\nflare_point [ 0 0 0 ]\nfog [ 1 1 1 ] 1\n"));
  float third = 1 / std::sqrt(3.0f);
  expect_near(lighting().sun_vector, {third, third, third});
  ASSERT_TRUE(load("sun_color [ 0.5 0.5 0.5 ]\n"));
  // The second file has no flares or fog, so the first file's flares and fog must not carry over.
  EXPECT_TRUE(lighting().flares.empty());
  EXPECT_EQ(lighting().fog_density, 0);
  // lighting_free returns to the no-file state: an empty environment picture and the default sun
  // colour.
  lighting_free();
  EXPECT_EQ(lighting().sky_env, "");
  EXPECT_EQ(lighting().sun_color, (V3{1, 1, 1}));
}

}  // namespace
