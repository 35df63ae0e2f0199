#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/messages.h"
#include "editor/gradient.h"
#include "editor/save.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "test_support.h"

namespace {

// The listed fields of every entry from `first` on are the same in both lists.
template <typename T, typename... Fields>
void expect_same_from(const std::vector<T>& now, const std::vector<T>& saved, size_t first,
                      Fields... fields) {
  ASSERT_EQ(now.size(), saved.size());
  for (size_t k = first; k < now.size(); ++k) {
    auto same = [&](auto field) { EXPECT_EQ(now[k].*field, saved[k].*field) << k; };
    (same(fields), ...);
  }
}

// The scenery files the test track uses, read from the generated data before the
// scratch folders take over (so no write can fall back into the game's folder).
struct Scenery {
  std::map<std::string, std::string> files;
  Scenery() {
    use_generated_data();
    for (const char* name : {"scenery/tree-pine.png", "scenery/crowd.png", "scenery/bush.png",
                             "scenery/haybale.qm", "scenery/haybale.png", "scenery/haybale.shp",
                             "scenery/tuffblock.qm", "scenery/decal-startbox.png"})
      files[name] = data_text(std::string("@") + name);
  }
};

// The strip track in the home folder, with scenery in the data folder.
struct SaveTest : ::testing::Test {
  Scenery scenery;
  ScratchFolders folders;
  LogCapture captured;
  std::string dir;

  void SetUp() override {
    for (const auto& [name, bytes] : scenery.files) {
      ASSERT_FALSE(bytes.empty()) << name;
      write_file(folders.data + name, bytes);
    }
    messages_reset();
    gradients_reset();
    ASSERT_TRUE(use_strip_track(folders.home));
    dir = folders.home + "strip/";
    write_file(dir + "billboards",
               "[ 400 -0.5 700 ] 12 0.5 @scenery/tree-pine.png\n"
               "[ 420 0 710 ] 8 4 #c0d0e0#@scenery/crowd.png\n");
    write_file(dir + "statues",
               "[ 450 0 720 ] 0.75 @scenery/haybale.qm @scenery/haybale.png @scenery/haybale.shp\n"
               "[ 460 1 730 ] -7 @scenery/tuffblock.qm null null\n");
    ASSERT_TRUE(load());
  }
  void TearDown() override {
    chmod(dir.c_str(), 0755);
    chmod(folders.data.c_str(), 0755);
    track_unload();
  }
  bool load() {
    track_unload();
    files_reset();
    track_set_name("strip");
    return track_load();
  }

  // Changes every kind of thing the save writes.
  void edit() {
    Terrain& ground = terrain();
    int v = ground.vertices_per_side;
    for (int j = 100; j < 140; ++j)
      for (int i = 200; i < 260; ++i) ground.heights[i + j * v] += 0.125f * (i - 200) + 0.5f * (j % 3);
    GateState g = gates();
    g.gates[2].position[0] = 507.5f;
    g.gates[2].direction[0] = 0.25f;
    g.gates[2].radius = 22.5f;
    gates_set(g);
    billboard_add(430, 2, 690, 5, 1.5f, "@scenery/bush.png");
    statue_add(470, 0.5f, 740, 2, "@scenery/haybale.qm", "@scenery/haybale.png", "@scenery/haybale.shp");
    gradient_new(300, 400);
  }

  std::map<std::string, std::string> folder_bytes() {
    std::map<std::string, std::string> bytes;
    for (const std::string& name : folder_names(dir)) bytes[name] = read_file(dir + name);
    return bytes;
  }
  // Every file as it was, and nothing beside them (no new version left over).
  void expect_unchanged(const std::map<std::string, std::string>& before, const std::string& when) {
    EXPECT_EQ(folder_names(dir).size(), before.size()) << when;
    for (const auto& [name, bytes] : before)
      EXPECT_TRUE(read_file(dir + name) == bytes) << name << " changed " << when;
  }
};

TEST_F(SaveTest, SavedTrackLoadsBackTheSame) {
  edit();
  ASSERT_TRUE(editor_save());
  const Terrain saved_ground = terrain();
  const GateState saved_gates = gates();
  const TrackState saved = track();

  ASSERT_TRUE(load());
  const Terrain& ground = terrain();
  ASSERT_EQ(ground.heights.size(), saved_ground.heights.size());
  // Heights go through 16-bit samples over the height range.
  float step = (saved_ground.max_height - saved_ground.min_height) / 65535;
  EXPECT_GT(saved_ground.max_height - saved_ground.min_height, 5);
  for (size_t k = 0; k < ground.heights.size(); ++k)
    ASSERT_NEAR(ground.heights[k], saved_ground.heights[k], step) << k;
  EXPECT_EQ(ground.tile_map, saved_ground.tile_map);
  EXPECT_EQ(ground.shading, saved_ground.shading);

  ASSERT_EQ(gates().gates.size(), saved_gates.gates.size());
  for (size_t k = 0; k < saved_gates.gates.size(); ++k) {
    const Gate& a = gates().gates[k];
    const Gate& b = saved_gates.gates[k];
    EXPECT_EQ(a.radius, b.radius);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(a.position[c], b.position[c]);
      EXPECT_EQ(a.direction[c], b.direction[c]);
    }
  }
  EXPECT_EQ(gates().gates[2].position[0], 507.5f);
  EXPECT_EQ(gates().starts.size(), saved_gates.starts.size());
  EXPECT_EQ(gates().first_lap, saved_gates.first_lap);
  EXPECT_EQ(gates().normal_lap, saved_gates.normal_lap);

  const TrackState& now = track();
  EXPECT_EQ(now.billboards.size() - now.first_track_billboard, 3u);
  expect_same_from(now.billboards, saved.billboards, now.first_track_billboard, &Billboard::x,
                   &Billboard::z, &Billboard::y_offset, &Billboard::size, &Billboard::aspect,
                   &Billboard::texture, &Billboard::r, &Billboard::g, &Billboard::b);
  EXPECT_NE(now.billboards.back().texture, 0);
  EXPECT_EQ(now.statues.size() - now.first_track_statue, 3u);
  expect_same_from(now.statues, saved.statues, now.first_track_statue, &Statue::x, &Statue::z,
                   &Statue::y_offset, &Statue::heading, &Statue::model, &Statue::texture,
                   &Statue::shape);
  EXPECT_NE(now.statues.back().model, nullptr);

  gradients_reset();
  ASSERT_TRUE(edinfo_read("@strip"));
  ASSERT_EQ(gradient_state().gradients.size(), 1u);
  EXPECT_EQ(gradient_state().gradients[0].start_x, 300);
  // Nothing is left beside the track's files.
  for (const std::string& name : folder_names(dir)) EXPECT_EQ(name.find(".new"), std::string::npos) << name;
}

TEST_F(SaveTest, DeletingEveryDecalSticks) {
  write_file(dir + "decals", "[400 700] 0.5 3 1 @scenery/decal-startbox.png\n");
  ASSERT_TRUE(load());
  ASSERT_EQ(terrain().decals.size(), 1u);
  terrain().decals.clear();
  ASSERT_TRUE(editor_save());
  ASSERT_TRUE(load());
  EXPECT_TRUE(terrain().decals.empty());
}

TEST_F(SaveTest, AFullDiskLosesNothing) {
  ASSERT_TRUE(editor_save());
  const auto before = folder_bytes();
  ASSERT_TRUE(before.count("terrain.png"));
  ASSERT_TRUE(before.count("edinfo"));
  edit();
  // The small files fit; the height picture and shading do not, and by then the
  // billboards and gates are already written.
  for (unsigned long limit : {64ul, 4096ul, 300000ul}) {
    {
      FileSizeLimit full(limit);
      EXPECT_FALSE(editor_save()) << limit;
    }
    expect_unchanged(before, "with a limit of " + std::to_string(limit));
    // The log is a file under the same limit, so read the on-screen lines.
    EXPECT_STREQ(message_line(0), "Track not saved; its old files are kept") << limit;
    EXPECT_EQ(std::string(message_line(1)).rfind("Can't write '", 0), 0u) << message_line(1);
  }
  EXPECT_TRUE(editor_save());
  EXPECT_NE(read_file(dir + "billboards"), before.at("billboards"));
}

TEST_F(SaveTest, AFolderThatCannotBeWrittenLosesNothing) {
  ASSERT_TRUE(editor_save());
  const auto before = folder_bytes();
  edit();
  // A write the home folder refuses would go to the data folder: close both.
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  ASSERT_EQ(chmod(folders.data.c_str(), 0555), 0);
  if (access(dir.c_str(), W_OK) == 0) GTEST_SKIP() << "the folder stays writable for this user";
  EXPECT_FALSE(editor_save());
  expect_unchanged(before, "in a closed folder");
  std::string said = captured.text();
  EXPECT_NE(said.find("Can't open 'billboards'"), std::string::npos) << said;
  EXPECT_NE(said.find("Track not saved; its old files are kept"), std::string::npos) << said;
}

}  // namespace
