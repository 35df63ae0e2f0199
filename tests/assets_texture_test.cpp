// The texture and picture caches, animations and the texture name conventions,
// all without a GL context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "assets/image.h"
#include "assets/texture.h"
#include "core/cmdline.h"
#include "platform/log.h"
#include "test_support.h"

namespace {

// A binary PPM of one colour.
std::string ppm(int w, int h, char value = 100) {
  // Builds a header "P6 w h 255" followed by w*h*3 bytes that all equal value, so every pixel has
  // the same grey. ppm(2, 2) gives 12 pixel bytes. The cast makes the product a size_t before it
  // is multiplied by 3.
  return "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" +
         std::string(static_cast<size_t>(w) * h * 3, value);
}

// A 1 x 1 "Q7" picture of grey g, as a ".seq" frame.
std::string q7_frame(int g) { return "Q7 1 1\n" + std::string(3, static_cast<char>(g)) + "\xff"; }

// Each test gets its own log file in the scratch folder, default start options and empty texture
// caches. TearDown clears the same state again, so settings such as debug_level or
// model_texture_level do not carry into the next test.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log path is set before log_reset, and log_count reads that same file, so the lines it
    // counts come only from this test.
    setenv("QELT_LOGFILE", (scratch.root + "log.txt").c_str(), 1);
    log_reset();
    start_options() = StartOptions{};
    textures_reset();
  }
  void TearDown() override {
    textures_reset();
    start_options() = StartOptions{};
    log_reset();
    unsetenv("QELT_LOGFILE");
  }

  // Files are written without the leading "@" that texture_load takes: data("grass.ppm") is loaded
  // as "@grass.ppm".
  void data(const std::string& name, const std::string& bytes) {
    write_file(scratch.data + name, bytes);
  }

  // Rereads the whole log on each call. The search restarts one byte past each hit, so overlapping
  // hits are counted: "aa" in "aaa" counts 2.
  int log_count(const std::string& text) {
    std::string log = read_file(scratch.root + "log.txt");
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  ScratchFolders scratch;
};

TEST_F(TextureTest, UsageLoadAndFindAgain) {
  data("grass.ppm", ppm(4, 4));
  int grass = texture_load("@grass.ppm");
  ASSERT_NE(grass, 0);
  EXPECT_STREQ(texture_name(grass), "@grass.ppm");
  EXPECT_EQ(texture_load("@grass.ppm"), grass);
  const TextureEntry* entry = texture_entry(grass);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->width, 4);
  EXPECT_EQ(entry->channels, 3);
  // For a 4 x 4 RGB picture the chain holds the levels 4x4, 2x2 and 1x1. That is 21 pixels or 63
  // bytes, and this one texture makes up all of texture_memory.
  EXPECT_EQ(entry->picture.chain.size(), mip_chain_bytes(4, 4, 3)) << "kept for the renderer";
  EXPECT_EQ(texture_memory(), mip_chain_bytes(4, 4, 3));
}

TEST_F(TextureTest, OtherLetterCaseFindsTheSameTextureWithOneWarning) {
  data("Tile.ppm", ppm(2, 2));
  int tile = texture_load("@Tile.ppm");
  ASSERT_NE(tile, 0);
  EXPECT_EQ(texture_load("@tile.PPM"), tile);
  EXPECT_EQ(texture_load("@Tile.ppm"), tile);
  // Counting the bare "case mismatch" as well shows that the exact-case reload added no second
  // warning in another wording.
  EXPECT_EQ(log_count("Warning: case mismatch on '@tile.PPM'"), 1);
  EXPECT_EQ(log_count("case mismatch"), 1);
}

TEST_F(TextureTest, DetailLevelAndPowersOfTwoShapeTheUpload) {
  struct Case { const char* name; int w, h, detail, kept_w, kept_h; bool warning; };
  // From the table: 300x200 at detail 0 is rounded up to 512x256 with a warning. A 1024 square at
  // detail 2 halves twice to 256, while the "!" prefix keeps it at 1024. 256x128 at detail 2 is
  // expected unchanged. 258 halves to 129 and then 64, and it still warns because the file itself
  // is not a power of two.
  const Case cases[] = {
      {"@odd.ppm", 300, 200, 0, 512, 256, true},
      {"@large.ppm", 1024, 1024, 2, 256, 256, false},
      {"!@large.ppm", 1024, 1024, 2, 1024, 1024, false},
      {"@flat.ppm", 256, 128, 2, 256, 128, false},
      {"@near.ppm", 258, 258, 2, 64, 64, true},  // two levels down it is a power of two
  };
  for (const Case& c : cases) {
    // Reset for each case so every file is read afresh. Both large cases share one file, and the
    // second must not find the entry the first one made.
    textures_reset();
    // A leading "!" is dropped for the stored name, then name + 1 drops "@" for the file:
    // "!@large.ppm" gives the name "@large.ppm" and the file "large.ppm".
    const char* name = c.name[0] == '!' ? c.name + 1 : c.name;
    data(name + 1, ppm(c.w, c.h));
    start_options().render.model_texture_level = c.detail;
    int texture = texture_load(c.name);
    ASSERT_NE(texture, 0) << c.name;
    const TextureEntry* entry = texture_entry(texture);
    EXPECT_EQ(entry->width, c.kept_w) << c.name;
    EXPECT_EQ(entry->height, c.kept_h) << c.name;
    // bytes follows the kept size, not the file's size: 300x200 is charged as a 512x256 chain.
    EXPECT_EQ(entry->bytes, static_cast<int>(mip_chain_bytes(c.kept_w, c.kept_h, 3))) << c.name;
    EXPECT_STREQ(texture_name(texture), name);
    // The log is not reset between cases, so counts include earlier cases. Each warning case uses
    // its own name, which keeps its expected count at one.
    std::string warning = std::string("Warning: Non power of 2 texture '") + name + "'";
    EXPECT_EQ(log_count(warning), c.warning ? 1 : 0) << c.name;
  }
}

TEST_F(TextureTest, NamesChooseTheWrapping) {
  struct Case { const char* name; bool s, t; };
  // Only the exact endings "-hrepeat", "-vrepeat" and "-repeat" before the extension set wrapping.
  // "-repeats" shows that a longer word does not match.
  const Case cases[] = {
      {"@fence-hrepeat.ppm", true, false},
      {"@rope-vrepeat.ppm", false, true},
      {"@mud-repeat.ppm", true, true},
      {"@mud-repeats.ppm", false, false},
      {"@sign.ppm", false, false},
  };
  for (const Case& c : cases) {
    data(c.name + 1, ppm(2, 2));
    const TextureEntry* entry = texture_entry(texture_load(c.name));
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->repeat_s, c.s) << c.name;
    EXPECT_EQ(entry->repeat_t, c.t) << c.name;
  }
}

TEST_F(TextureTest, AHeaderClaimingMoreThanItsDataIsReadOnce) {
  const char* const headers[] = {"P6\n4096 4096\n255\n", "Q6 4096 4096\n", "ANIM1 65536 1 1 0\n"};
  for (size_t i = 0; i < std::size(headers); ++i) {
    const char* header = headers[i];
    SCOPED_TRACE(header);
    std::string name = "big" + std::to_string(i) + ".ppm";
    data(name, std::string(header) + "xyz");
    EXPECT_EQ(texture_load(("@" + name).c_str()), 0);
    // Remembered: the same name is not read again until the next purge.
    data(name, "P6\n1 1\n255\nabc");
    EXPECT_EQ(texture_load(("@" + name).c_str()), 0);
    textures_purge();
    // After the purge the rewritten 1 x 1 picture is read, which shows the file itself is now
    // readable.
    EXPECT_NE(texture_load(("@" + name).c_str()), 0);
  }
}

TEST_F(TextureTest, UnreadableFilesGiveNoTexture) {
  data("junk.png", "not a picture at all");
  // The first frame is 2 x 2 (16 bytes at four per pixel, as q7_frame writes them) and the second
  // is 1 x 1. Reading stops at this size mismatch, and the message is logged once.
  data("short.seq", "ANIM1 2 2 1 1 0 1\nQ7 2 2\n" + std::string(16, 'x') + "\n" + q7_frame(5));
  EXPECT_EQ(texture_load("@junk.png"), 0);
  EXPECT_EQ(texture_load("@short.seq"), 0);
  EXPECT_EQ(log_count("Width/height mismatch reading .seq"), 1);
  EXPECT_EQ(texture_load("@nope.png"), 0);
  EXPECT_EQ(log_count("Can't open texture"), 0) << "quiet below verbosity 1";
  start_options().debug_level = 1;
  EXPECT_EQ(texture_load("@nope.png"), 0);
  EXPECT_EQ(log_count("Can't open texture \"@nope.png\""), 1);
  // Handle 0 and a handle that was never issued both give no name.
  EXPECT_EQ(texture_name(0), nullptr);
  EXPECT_EQ(texture_name(99), nullptr);
}

// Textures loaded in generation 0, before the first advance, are never purged or counted.
// texture_memory sums only the textures used in the current generation, so an advance drops it to
// 0 until something is used again. textures_purge deletes the textures not used in the current
// generation.
TEST_F(TextureTest, GenerationsRecountAndPurge) {
  for (const char* name : {"menu.ppm", "a.ppm", "b.ppm"}) data(name, ppm(2, 2));
  start_options().debug_level = 1;
  int menu = texture_load("@menu.ppm");  // before the first race: kept for ever
  texture_generation_advance();
  int b = texture_load("@b.ppm");
  int a = texture_load("@a.ppm");
  int bytes = texture_entry(a)->bytes;
  EXPECT_EQ(texture_memory(), 2ul * bytes);

  texture_generation_advance();
  EXPECT_EQ(texture_memory(), 0ul);
  EXPECT_EQ(texture_load("@a.ppm"), a);
  EXPECT_EQ(texture_load("@menu.ppm"), menu);
  EXPECT_EQ(texture_memory(), static_cast<unsigned long>(bytes)) << "only the race's reuse counts";
  textures_purge();
  // b was last used in generation 1 and the purge runs in generation 2, so b is deleted. With
  // debug_level 1 the deletion is logged with its handle and name.
  EXPECT_EQ(texture_name(b), nullptr);
  EXPECT_EQ(log_count("deleting tid " + std::to_string(b) + " (@b.ppm)"), 1);
  EXPECT_STREQ(texture_name(a), "@a.ppm") << "handles survive the purge of others";
  EXPECT_STREQ(texture_name(menu), "@menu.ppm");

  texture_generation_advance();
  textures_purge();
  EXPECT_EQ(texture_name(a), nullptr);
  EXPECT_STREQ(texture_name(menu), "@menu.ppm");
  // Three advances from the reset state give 3, so generations start at 0.
  EXPECT_EQ(texture_generation(), 3);
}

// image_load gives RGBA chains. They are looked up by name in any letter case and purged by the
// same generation rules as textures.
TEST_F(TextureTest, PicturesAreRgbaChainsCachedByName) {
  data("ground.ppm", ppm(2, 2, 40));
  data("late.ppm", ppm(3, 2, 90));
  const uint8_t* ground = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(image_load("@ground.ppm", &ground, &w, &h));
  // Twenty bytes cover the 2 x 2 level (16 bytes) and the 1 x 1 level after it. Each pixel is grey
  // 40 with alpha 255 added.
  EXPECT_EQ(std::vector<uint8_t>(ground, ground + 20),
            (std::vector<uint8_t>{40, 40, 40, 255, 40, 40, 40, 255, 40, 40, 40, 255, 40, 40, 40,
                                  255, 40, 40, 40, 255}));
  const uint8_t* again = nullptr;
  ASSERT_TRUE(image_load("@GROUND.ppm", &again, &w, &h));
  EXPECT_EQ(again, ground);
  // The name stays as first spelled, not as the later "@GROUND.ppm".
  EXPECT_STREQ(image_name(ground), "@ground.ppm");

  texture_generation_advance();
  const uint8_t* late = nullptr;
  ASSERT_TRUE(image_load("@late.ppm", &late, &w, &h));
  EXPECT_EQ(w, 4) << "stretched to a power of two";
  EXPECT_EQ(h, 2);
  // late was used in generation 1. After the advance to 2 the purge drops it, while ground, from
  // generation 0, stays.
  texture_generation_advance();
  start_options().debug_level = 1;
  textures_purge();
  EXPECT_EQ(image_name(late), nullptr);
  EXPECT_EQ(log_count("deleting image @late.ppm"), 1);
  EXPECT_STREQ(image_name(ground), "@ground.ppm");

  data("anim.seq", "ANIM1 1 1 1 1 0\n" + q7_frame(1));
  // A ".seq" animation is not accepted as a picture, and a missing file fails too; both return
  // false.
  EXPECT_FALSE(image_load("@anim.seq", &late, &w, &h));
  EXPECT_FALSE(image_load("@missing.ppm", &late, &w, &h));
}

TEST_F(TextureTest, AnimationsFollowThePlayOrder) {
  // Three pictures, shown 1 2 0 2, two ticks each.
  data("fire.seq", "ANIM1 4 3 2 1\n1 2 0 2\n" + q7_frame(10) + "\n" + q7_frame(20) + "\n" +
                       q7_frame(30) + "\n");
  data("once.seq", "ANIM1 3 2 5 0\n0 0 1\n" + q7_frame(1) + q7_frame(2));
  int fire = texture_load("@fire.seq");
  int once = texture_load("@once.seq");
  ASSERT_NE(fire, 0);
  ASSERT_NE(once, 0);
  // The texture shows the picture of step 0, which the play order sets to picture 1, the frame of
  // grey 20.
  EXPECT_EQ(texture_entry(fire)->picture.pixels()[0], 20) << "made from the picture of step 0";
  const Animation* animation = animation_find(fire);
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation_find(once)->current, 0);

  enum Action { kUpdate, kStop, kStart };
  struct Step { Action action; int tick; int current; };
  // current is the picture index, not the step. At two ticks a step: tick 3 is step 1 (picture 2),
  // tick 5 is step 2 (picture 0), tick 7 is step 3 (picture 2), and tick 9 is step 4, which wraps
  // to step 0 (picture 1). After animation_start at 100, tick 103 is step 1.
  const Step steps[] = {
      {kUpdate, 0, 1},  {kUpdate, 3, 2},  {kUpdate, 5, 0},   {kUpdate, 7, 2},
      {kUpdate, 9, 1},  // wrapped round
      {kStop, 0, 1},    {kUpdate, 3, 1},  // held while stopped
      {kStart, 100, 1}, {kUpdate, 103, 2}, {kUpdate, 99, 1},  // before the start counts as step 0
  };
  for (const Step& step : steps) {
    if (step.action == kUpdate) animations_update(step.tick);
    if (step.action == kStop) animation_stop(fire);
    if (step.action == kStart) animation_start(fire, step.tick);
    EXPECT_EQ(animation->current, step.current) << "action " << step.action << " at " << step.tick;
  }
  // The last update, tick 99, is step 19 of "once": past its end, so it stays on the last step.
  EXPECT_EQ(animation_find(once)->current, 1);
}

// Only animations whose texture is purged are dropped. menu.seq, loaded in generation 0, keeps its
// animation.
TEST_F(TextureTest, PurgeDropsAnimationsWithTheirTexture) {
  data("menu.seq", "ANIM1 1 1 1 1 0\n" + q7_frame(1));
  data("race.seq", "ANIM1 1 1 1 1 0\n" + q7_frame(2));
  int menu = texture_load("@menu.seq");
  texture_generation_advance();
  int race = texture_load("@race.seq");
  texture_generation_advance();
  start_options().debug_level = 1;
  textures_purge();
  EXPECT_EQ(animation_find(race), nullptr);
  EXPECT_EQ(log_count("deleting anim 1 for tid " + std::to_string(race)), 1);
  EXPECT_NE(animation_find(menu), nullptr);
}

TEST_F(TextureTest, PixelsMakeUncachedTextures) {
  // Fifteen bytes: the 2 x 2 RGB level (12 bytes) plus the 1 x 1 level (3 bytes).
  const std::vector<uint8_t> chain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 6, 7, 8};
  int texture = texture_from_pixels(chain.data(), 2, 2, 3, true, false);
  ASSERT_NE(texture, 0);
  // Textures made from pixels have no name and are not in the name cache, yet they count toward
  // texture_memory.
  EXPECT_EQ(texture_name(texture), nullptr);
  EXPECT_EQ(texture_entry(texture)->picture.chain, chain);
  EXPECT_EQ(texture_memory(), chain.size());
  texture_generation_advance();
  textures_purge();
  EXPECT_NE(texture_entry(texture), nullptr) << "only its owner deletes it";
  texture_delete(texture);
  EXPECT_EQ(texture_entry(texture), nullptr);
}

// Map names put "_norm" or "_spec" before a "-repeat" ending and try ".png" before ".ppm". Normal
// maps fall back to the model's name, but the specular case with a model finds nothing.
TEST_F(TextureTest, NormalAndSpecularMapsFollowTheNameRules) {
  for (const char* name : {"skin-repeat.png", "skin_norm-repeat.png", "skin_norm-repeat.ppm",
                           "skin_spec-repeat.ppm", "body_norm.ppm", "models/bike_norm.png",
                           "tile_norm.png"})
    data(name, ppm(2, 2));
  struct Case { bool normal; const char* texture; const char* model; const char* found; };
  // "@body.png" finds its own "_norm.ppm" before the model's map. For "tile" only "tile_norm.png"
  // exists, and it lacks the "-repeat" ending.
  const Case cases[] = {
      {true, "@skin-repeat.png", nullptr, "@skin_norm-repeat.png"},  // ".png" before ".ppm"
      {false, "@skin-repeat.png", nullptr, "@skin_spec-repeat.ppm"},
      {true, "@body.png", "@models/bike.qm", "@body_norm.ppm"},
      {true, "@plain.png", "@models/bike.qm", "@models/bike_norm.png"},
      {false, "@plain.png", "@models/bike.qm", nullptr},
      {true, "@tile-repeat.png", nullptr, nullptr},  // repeating names look only for repeating maps
  };
  for (const Case& c : cases) {
    int map = c.normal ? texture_normal_map(c.texture, c.model)
                       : texture_specular_map(c.texture, c.model);
    const char* found = texture_name(map);
    EXPECT_STREQ(found, c.found) << c.texture << (c.normal ? " normal" : " specular");
  }
  // With ".ppm", which "@body.png" does not end in, nothing loads. Replacing ".png" with
  // "_norm.ppm" names the existing "@body_norm.ppm".
  EXPECT_EQ(texture_load_with_suffix("@body.png", ".ppm", "_norm.ppm"), 0);
  EXPECT_STREQ(texture_name(texture_load_with_suffix("@body.png", ".png", "_norm.ppm")),
               "@body_norm.ppm");
}

}  // namespace
