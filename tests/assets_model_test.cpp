// The ".qm" reader: versions, parts, weights, tangents, level-of-detail chains,
// the cache with its generations, and variant models chosen by texture name.
#include "assets/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/texture.h"
#include "core/cmdline.h"
#include "test_support.h"

namespace {

// One triangle in the z = 0 plane whose texture s runs along x and (stored) t along y.
const std::string kVertices =
    "0 0 0  0 0 1  0 1\n"
    "1 0 0  0 0 1  1 1\n"
    "0 1 0  0 0 1  0 0.25\n";
// Appends the single index line "0 1 2" after the three vertex lines.
const std::string kTriangle = kVertices + "0 1 2\n";

// A version 1 file of one plain part with the given shininess, to tell files apart.
std::string plain_model(int shininess) {
  // The first field is the shininess, followed by four header values, then 3 vertices and 1
  // triangle; tests tell files apart by this shininess.
  return "QM1\n" + std::to_string(shininess) + " 0 1 1 1 3 1\n" + kTriangle;
}

struct ModelTest : ::testing::Test {
  ScratchFolders folders;
  // Clears both caches and the debug level so that cached models and log verbosity do not leak
  // into the next test.
  void TearDown() override {
    models_reset();
    textures_reset();
    start_options().debug_level = 0;
  }
  const Model* load(const std::string& file, const std::string& content) {
    write_file(folders.data + file, content);
    return model_load(("@" + file).c_str());
  }
};

void expect_floats(const std::vector<float>& actual, const std::vector<float>& expected,
                   const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-5f) << what << " " << i;
}

// The second part has shininess -1. It becomes the environment part in next_part with
// kEnvironmentShininess, and its second header value (0.75) shows up as the specular alpha, while
// the first part's 0.5 does not.
TEST_F(ModelTest, VersionOnePartsAndEnvironment) {
  const Model* model = load("gate.qm", "QM1\n32 0.5 0.9 0.8 0.7 3 1\n" + kTriangle +
                                           "-1 0.75 0.2 0.4 0.6 3 1\n" + kTriangle);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->name, "@gate.qm");
  EXPECT_TRUE(model->has_env);
  EXPECT_EQ(model->vertex_count, 3);
  EXPECT_EQ(model->triangle_count, 1);
  EXPECT_EQ(model->bone_count, 0);
  EXPECT_FLOAT_EQ(model->shininess, 32);
  EXPECT_EQ(model->specular, (std::array<float, 4>{0.9f, 0.8f, 0.7f, 1}));
  expect_floats(model->positions, {0, 0, 0, 1, 0, 0, 0, 1, 0}, "positions");
  expect_floats(model->normals, {0, 0, 1, 0, 0, 1, 0, 0, 1}, "normals");
  // The stored t is 1 minus the file's t: 1, 1 and 0.25 become 0, 0 and 0.75.
  expect_floats(model->texcoords, {0, 0, 1, 0, 0, 0.75f}, "texcoords");
  // s grows along +x across the triangle, so every vertex gets the tangent +x.
  expect_floats(model->tangents, {1, 0, 0, 1, 0, 0, 1, 0, 0}, "tangents");
  EXPECT_EQ(model->indices, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(model->weights.empty());

  const Model* env = model->next_part.get();
  ASSERT_NE(env, nullptr);
  EXPECT_FLOAT_EQ(env->shininess, kEnvironmentShininess);
  EXPECT_EQ(env->specular, (std::array<float, 4>{0.2f, 0.4f, 0.6f, 0.75f}));
  EXPECT_EQ(env->next_part, nullptr);
}

// The QM2 header gives a bone count of 4 and a skeleton name; each vertex line carries four
// integer weights after its texture coordinates.
TEST_F(ModelTest, VersionTwoWeightsAndRestCopies) {
  const Model* model = load("rider.qm",
                            "QM2 4 rider_skeleton\n"
                            "16 0 1 1 1 3 1\n"
                            "0 0 0  0 0 1  0 1   1 1 2 0\n"
                            "1 0 0  0 0 1  1 1   0 0 0 0\n"
                            "0 1 0  0 0 1  0 0   0 0 0 3\n"
                            "2 1 0\n");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->bone_count, 4);
  EXPECT_FALSE(model->has_env);
  // The weights are scaled to sum to 1: "1 1 2 0" has sum 4 and gives 0.25 0.25 0.5 0; all zeros
  // give 0.25 each; "0 0 0 3" gives 0 0 0 1.
  expect_floats(model->weights, {0.25f, 0.25f, 0.5f, 0, 0.25f, 0.25f, 0.25f, 0.25f, 0, 0, 0, 1},
                "weights");
  // With bones, positions, normals and tangents are each stored twice, the second half being a
  // copy of the first.
  std::vector<float> positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  positions.insert(positions.end(), positions.begin(), positions.end());
  expect_floats(model->positions, positions, "positions with rest copy");
  std::vector<float> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  normals.insert(normals.end(), normals.begin(), normals.end());
  expect_floats(model->normals, normals, "normals with rest copy");
  ASSERT_EQ(model->tangents.size(), 18u);
  std::vector<float> rest(model->tangents.begin() + 9, model->tangents.end());
  expect_floats(rest, std::vector<float>(model->tangents.begin(), model->tangents.begin() + 9),
                "tangent rest copy");
}

// Without a "QM" header the line "3 1" holds the counts directly; shininess defaults to 32,
// specular to white, and t is still flipped.
TEST_F(ModelTest, OlderFormIsOnePlainPart) {
  const Model* model = load("old.qm", std::string("3 1\n") + kTriangle);
  ASSERT_NE(model, nullptr);
  EXPECT_FLOAT_EQ(model->shininess, 32);
  EXPECT_EQ(model->specular, (std::array<float, 4>{1, 1, 1, 1}));
  EXPECT_FALSE(model->has_env);
  EXPECT_FLOAT_EQ(model->texcoords[5], 0.75f);
  EXPECT_EQ(model->next_part, nullptr);
}

TEST_F(ModelTest, DamagedFilesGiveNoModel) {
  // Every case must give nullptr: a bone count outside 0..64, weights short of the bone count, an
  // index outside 0..2 for three vertices, and counts far beyond the data given.
  const std::string part = std::string("8 0 1 1 1 3 1\n") + kTriangle;
  const struct {
    const char* label;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"words", "hello world\n"},
      {"version 3", "QM3\n" + part},
      {"version 0", "QM0\n" + part},
      {"version 2 without header", "QM2\n"},
      {"too many bones", "QM2 65 skeleton\n" + part},
      {"negative bones", "QM2 -1 skeleton\n" + part},
      {"no parts", "QM1\n"},
      {"first part truncated", "QM1\n8 0 1 1 1 3 1\n0 0 0 0 0 1 0 1\n1 0 0"},
      {"weights missing", "QM2 2 s\n8 0 1 1 1 1 0\n0 0 0 0 0 1 0 1 0.5\n"},
      {"index past the vertices", "QM1\n8 0 1 1 1 3 1\n" + kVertices + "0 1 3\n"},
      {"negative index", "QM1\n8 0 1 1 1 3 1\n" + kVertices + "0 -1 2\n"},
      {"negative vertex count", "QM1\n8 0 1 1 1 -3 1\n"},
      {"absurd vertex count", "QM1\n8 0 1 1 1 1000000000 1\n0 0 0 0 0 1 0 1\n"},
      {"absurd triangle count", "QM1\n8 0 1 1 1 3 1000000000\n" + kVertices},
      {"older form truncated", "3 1\n0 0 0 0 0 1 0 1\n"},
      {"older form bad index", "3 1\n" + kVertices + "0 1 9\n"},
      {"older form counts only", "3\n"},
  };
  for (const auto& c : cases) {
    // Each case gets its own file under bad/, so no cached result from one case can hide another.
    std::string file = std::string("bad/") + c.label + ".qm";
    EXPECT_EQ(load(file, c.content), nullptr) << c.label;
  }
  EXPECT_EQ(model_load("@missing.qm"), nullptr);
}

// A later part that does not read ends the model; the parts before it stay.
TEST_F(ModelTest, LaterDamagedPartKeepsEarlierParts) {
  // The second part is an environment header whose vertex data ends early: the first part stays,
  // with no environment part and has_env false.
  const Model* model = load("partial.qm", plain_model(12) + "-1 1 1 1 1 3 1\n0 0 0 0 0 1\n");
  ASSERT_NE(model, nullptr);
  EXPECT_FLOAT_EQ(model->shininess, 12);
  EXPECT_EQ(model->next_part, nullptr);
  EXPECT_FALSE(model->has_env);
}

TEST_F(ModelTest, Tangents) {
  const struct {
    const char* label;
    const char* vertices;  // three lines "x y z  nx ny nz  u v" (v as in the file)
    std::array<float, 3> tangent;
  } cases[] = {
      {"s along x", "0 0 0 0 0 1 0 1\n1 0 0 0 0 1 1 1\n0 1 0 0 0 1 0 0\n", {1, 0, 0}},
      // A mapping mirrored in s keeps the same handedness, so the tangent stays.
      {"s mirrored", "0 0 0 0 0 1 0 1\n1 0 0 0 0 1 -1 1\n0 1 0 0 0 1 0 0\n", {1, 0, 0}},
      {"t mirrored", "0 0 0 0 0 1 0 1\n1 0 0 0 0 1 1 1\n0 1 0 0 0 1 0 2\n", {-1, 0, 0}},
      {"s along y", "0 0 0 0 0 1 0 1\n1 0 0 0 0 1 0 2\n0 1 0 0 0 1 1 1\n", {0, 1, 0}},
      {"scaled mapping", "0 0 0 0 0 1 0 1\n4 0 0 0 0 1 0.5 1\n0 4 0 0 0 1 0 0.5\n", {1, 0, 0}},
      // No usable mapping: the longer edge gives the direction.
      {"mapping collapsed", "0 0 0 0 0 1 .5 .5\n1 0 0 0 0 1 .5 .5\n0 0 3 0 0 1 .5 .5\n", {0, 0, 1}},
      {"mapping too thin", "0 0 0 0 0 1 0 0\n0 2 0 0 0 1 1e-4 0\n1 0 0 0 0 1 0 1e-4\n", {0, 1, 0}},
      {"all at one point", "1 1 1 0 0 1 0 0\n1 1 1 0 0 1 0 0\n1 1 1 0 0 1 0 0\n", {1, 0, 0}},
  };
  for (const auto& c : cases) {
    std::string file = std::string("tangent/") + c.label + ".qm";
    const Model* model = load(file, std::string("QM1\n8 0 1 1 1 3 1\n") + c.vertices + "0 1 2\n");
    ASSERT_NE(model, nullptr) << c.label;
    const auto& t = c.tangent;
    expect_floats(model->tangents, {t[0], t[1], t[2], t[0], t[1], t[2], t[0], t[1], t[2]},
                  c.label);
  }
}

// A vertex no triangle uses has no tangent to normalise and keeps zeros.
TEST_F(ModelTest, UnusedVertexTangentIsZero) {
  const Model* model =
      load("loose.qm", std::string("QM1\n8 0 1 1 1 4 1\n9 9 9 0 0 1 0 0\n") +
                           "0 0 0 0 0 1 0 1\n1 0 0 0 0 1 1 1\n0 1 0 0 0 1 0 0\n1 2 3\n");
  ASSERT_NE(model, nullptr);
  expect_floats(model->tangents, {0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, "tangents");
}

// Starts at the first variant, so the base model's own distance is not listed.
std::vector<float> chain_distances(const Model* model) {
  std::vector<float> distances;
  for (const Model* v = model->lod_next.get(); v; v = v->lod_next.get())
    distances.push_back(v->lod_distance);
  return distances;
}

TEST_F(ModelTest, LodVariantsFormAChain) {
  write_file(folders.data + "models/x_lod3.qm", plain_model(3));
  write_file(folders.data + "models/x_lod5.qm", plain_model(5));
  const Model* model = load("models/x.qm", plain_model(1));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->lod_distance, 0);
  // A file ending in _lodN gets distance 2 to the power N: _lod3 gives 8 and _lod5 gives 32; the
  // base model keeps 0.
  EXPECT_EQ(chain_distances(model), (std::vector<float>{8, 32}));
  const Model* near = model->lod_next.get();
  EXPECT_EQ(near->name, "@models/x_lod3.qm");
  EXPECT_FLOAT_EQ(near->shininess, 3);
  EXPECT_FLOAT_EQ(near->lod_next->shininess, 5);
}

// The chain is ordered by distance, not by file name; a newcomer goes before an
// equal distance; files that are not numbered variants of this model are left out.
TEST_F(ModelTest, LodChainOrderAndStrangers) {
  const struct {
    const char* file;
    std::string content;
  } files[] = {
      {"models/y_lod10.qm", plain_model(10)}, {"models/y_lod-1.qm", plain_model(-2)},
      {"models/y_lod2.5.qm", plain_model(25)}, {"models/y_lod3.0.qm", plain_model(30)},
      {"models/y_lod3.qm", plain_model(3)},   {"models/y_lod.qm", plain_model(99)},
      {"models/y_lodge.qm", plain_model(99)}, {"models/y_lod7.qm", "broken"},
      {"models/yy_lod1.qm", plain_model(99)}, {"other/y_lod1.qm", plain_model(99)},
  };
  for (const auto& f : files) write_file(folders.data + f.file, f.content);
  const Model* model = load("models/y.qm", plain_model(1));
  ASSERT_NE(model, nullptr);
  std::vector<float> shininess;
  for (const Model* v = model->lod_next.get(); v; v = v->lod_next.get())
    shininess.push_back(v->shininess);
  // _lod-1, _lod2.5, _lod3, _lod3.0 and _lod10 are kept. _lod and _lodge have no number, _lod7
  // does not read, yy_ is another model and other/ is another folder.
  EXPECT_EQ(shininess, (std::vector<float>{-2, 25, 3, 30, 10}));
  std::vector<float> distances = chain_distances(model);
  ASSERT_EQ(distances.size(), 5u);
  // 2^-1 = 0.5, 2^2.5 ≈ 5.656854 and 2^10 = 1024; _lod3 and _lod3.0 share the distance 8.
  EXPECT_FLOAT_EQ(distances[0], 0.5f);
  EXPECT_FLOAT_EQ(distances[1], 5.656854f);
  EXPECT_FLOAT_EQ(distances[4], 1024);
}

// Only data names look for variants; a plain path stands alone.
TEST_F(ModelTest, PlainPathHasNoVariants) {
  write_file(folders.data + "x_lod3.qm", plain_model(3));
  write_file(folders.data + "x.qm", plain_model(1));
  // A full path without "@" gets no _lod chain, even though x_lod3.qm sits beside it.
  const Model* model = model_load((folders.data + "x.qm").c_str());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->lod_next, nullptr);
}

TEST_F(ModelTest, CacheHitsAndCaseMismatch) {
  LogCapture log;
  // The miss is not cached, so the load after the file is written succeeds.
  EXPECT_EQ(model_load("@models/late.qm"), nullptr);  // a miss is not remembered
  const Model* model = load("models/late.qm", plain_model(4));
  ASSERT_NE(model, nullptr);
  write_file(folders.data + "models/late.qm", "broken");
  // The file now reads "broken", yet the same pointer comes back, so a cache hit does not read the
  // file again.
  EXPECT_EQ(model_load("@models/late.qm"), model);
  EXPECT_EQ(log.text().find("case mismatch"), std::string::npos);
  // A name differing only in case returns the cached model and logs a case-mismatch warning.
  EXPECT_EQ(model_load("@MODELS/Late.qm"), model);
  EXPECT_NE(log.text().find("Warning: case mismatch on '@MODELS/Late.qm'\n"), std::string::npos);
}

// Generation 0 stays for the whole run; a model the new race used again is
// restamped and kept; one only an older race used goes, and is read anew next time.
TEST_F(ModelTest, PurgeDropsOlderGenerations) {
  LogCapture log;
  // Debug level 1 turns on the "deleting model" log lines checked below.
  start_options().debug_level = 1;
  const char* names[] = {"menu.qm", "old.qm", "kept.qm"};
  const Model* menu = load(names[0], plain_model(1));
  texture_generation_advance();
  const Model* old = load(names[1], plain_model(1));
  const Model* kept = load(names[2], plain_model(1));
  ASSERT_TRUE(menu && old && kept);
  // menu is stamped generation 0 and old and kept generation 1; after this advance, loading kept
  // again restamps it to the current generation.
  texture_generation_advance();
  EXPECT_EQ(model_load("@kept.qm"), kept);
  EXPECT_EQ(kept->generation, texture_generation());
  // Every file is rewritten with shininess 2, so a model read anew after the purge shows 2 and a
  // kept one still shows 1.
  for (const char* name : names) write_file(folders.data + name, plain_model(2));
  models_purge();

  EXPECT_FLOAT_EQ(model_load("@menu.qm")->shininess, 1);
  EXPECT_FLOAT_EQ(model_load("@kept.qm")->shininess, 1);
  EXPECT_FLOAT_EQ(model_load("@old.qm")->shininess, 2);
  std::string text = log.text();
  EXPECT_NE(text.find("deleting model @old.qm\n"), std::string::npos);
  EXPECT_EQ(text.find("deleting model @kept.qm"), std::string::npos);
  EXPECT_EQ(text.find("deleting model @menu.qm"), std::string::npos);
}

TEST_F(ModelTest, LoadVariantByTextureName) {
  write_file(folders.data + "models/crf_frame.qm", plain_model(1));
  write_file(folders.data + "models/crf_frame-team.qm", plain_model(2));
  write_file(folders.data + "bikes/crf_frame-works.qm", plain_model(3));
  // The base model is in models/, a "team" variant sits beside it and a "works" variant sits only
  // in bikes/, next to the textures.
  const struct {
    const char* model;
    const char* texture;
    float shininess;      // of the model loaded, 0 for none
    const char* warning;  // logged with warn set, "" for none
  } cases[] = {
      {"@models/crf_frame.qm", nullptr, 1, ""},
      {"@models/crf_frame.qm", "", 1, ""},
      {"@models/crf_frame.qm", "@bikes/crf-solo.png", 1, ""},
      {"@models/crf_frame.qm", "@bikes/crf-team-blue.png", 2, ""},
      {"@models/crf_frame.qm", "@bikes/crf-works-red.png", 3, ""},
      {"@models/crf_frame.qm", "@bikes/crf-none-red.png", 0,
       "Warning: Can't load @models/crf_frame-none.qm or @bikes/crf_frame-none.qm\n"},
      {"@models/crf_frame.qm", "@crf-none-red.png", 0,
       "Warning: Can't load @models/crf_frame-none.qm\n"},
      {"@models/gone.qm", "", 0, "Warning: Can't load @models/gone.qm\n"},
  };
  for (const auto& c : cases) {
    // warn only decides whether failures are logged; the model returned must be the same either
    // way.
    for (bool warn : {false, true}) {
      LogCapture log;
      const Model* model = model_load_variant(c.model, c.texture, warn);
      std::string label = std::string(c.model) + " " + (c.texture ? c.texture : "(none)");
      if (c.shininess == 0) {
        EXPECT_EQ(model, nullptr) << label;
      } else {
        ASSERT_NE(model, nullptr) << label;
        EXPECT_FLOAT_EQ(model->shininess, c.shininess) << label;
      }
      // With warn false, nothing containing "Warning" may be logged at all.
      std::string expected = warn ? c.warning : "";
      if (expected.empty())
        EXPECT_EQ(log.text().find("Warning"), std::string::npos) << label;
      else
        EXPECT_NE(log.text().find(expected), std::string::npos) << label;
    }
  }
}

}  // namespace
