// The generated tracks, read back from the built archive with the game's own
// loaders: each loads without a warning, its start gates and checkpoints sit on
// its course in riding order, its scenery files are read to their last record,
// its lighting is understood, and its racing lines parse completely, run
// over the ground of the course at a riding bike's height.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/lighting.h"
#include "assets/texture.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "race/lines.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "track/track_list.h"
#include "test_support.h"

namespace {

constexpr const char* kSkillFiles[] = {"lines_novice", "lines_amateur", "lines_expert"};

// Lines of a text that begin (after blanks) with the given character.
int lines_starting(const std::string& text, char first) {
  int count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t c = text.find_first_not_of(" \t", at);
    if (c < end && text[c] == first) ++count;
    at = end + 1;
  }
  return count;
}

float ground_at(float x, float z) { return terrain_height_at(terrain(), x, z); }

// The tile type of plain grass: what lies off the course.
int grass_tile() {
  for (int k = 0; k < terrain().tile_count; ++k)
    if (terrain().tiles[k].texture_name == "@ground/grass.png") return k;
  return -1;
}

bool on_course(float x, float z) { return terrain_tile_at(terrain(), x, z) != grass_tile(); }

// Loads every generated track in turn from the game folder.
struct GeneratedTracks : ::testing::Test {
  ScratchFolders folders;
  std::vector<std::string> names;

  void SetUp() override {
    use_generated_data();
    ASSERT_TRUE(track_list_build());
    names = settings().track_folders;
    ASSERT_EQ(names.size(), 3u);
  }
  void TearDown() override { track_unload(); }

  bool load(const std::string& name) {
    track_unload();
    track_set_name(name.c_str());
    return track_load();
  }
};

TEST_F(GeneratedTracks, LoadWithoutWarnings) {
  EXPECT_NE(std::find(names.begin(), names.end(), "rabbithill"), names.end());
  for (const std::string& name : names) {
    LogCapture captured;
    ASSERT_TRUE(load(name)) << name;
    const Terrain& t = terrain();
    EXPECT_GE(t.size_log2, 8) << name;
    size_t v = static_cast<size_t>(t.vertices_per_side), u = static_cast<size_t>(t.tiles_per_side);
    EXPECT_EQ(v, 2 * u + 1) << name;
    EXPECT_EQ(t.heights.size(), v * v) << name;
    EXPECT_EQ(t.shading.size(), v * v * 3) << name;
    EXPECT_EQ(t.shadows.size(), v * v) << name;
    EXPECT_EQ(t.tile_map.size(), u * u) << name;
    EXPECT_TRUE(gates_present()) << name;
    EXPECT_GE(gates().starts.size(), 40u) << name;
    std::string log = captured.text();
    for (const char* bad : {"arning", "Can't", "rror"})
      EXPECT_EQ(log.find(bad), std::string::npos) << name << ":\n" << log;
  }
}

// Every tile has its picture, and the blends are named so the editor knows
// them: grass on the corners the mask leaves clear, a course surface on the others.
TEST_F(GeneratedTracks, SurfacesAndTheirBlends) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    const Terrain& t = terrain();
    int grass = grass_tile();
    ASSERT_GE(grass, 0) << name;
    std::vector<bool> used(t.tile_count, false);
    for (uint8_t tile : t.tile_map) used[tile] = true;
    EXPECT_TRUE(used[grass]) << name;
    for (int k = 0; k < t.tile_count; ++k) {
      const SurfaceTile& tile = t.tiles[k];
      EXPECT_TRUE(tile.image || tile.texture) << name << " " << tile.texture_name;
      int a = tile.transition >> 16 & 0xff, b = tile.transition >> 8 & 0xff, mask = tile.transition & 0xff;
      if (tile.texture_name.find('-') == std::string::npos) {
        EXPECT_EQ(tile.transition, (k << 16) | (k << 8)) << name << " " << tile.texture_name;
        continue;
      }
      EXPECT_EQ(a, grass) << name << " " << tile.texture_name;
      EXPECT_NE(b, grass) << name << " " << tile.texture_name;
      EXPECT_TRUE(mask > 0 && mask < 15) << name << " " << tile.texture_name;
      bool splash = false;
      for (const RoostType& roost : tile.roost) splash = splash || roost.kind == 2;
      bool muddy = t.tiles[b].texture_name == "@ground/mud.png";
      if (!muddy) {
        EXPECT_FALSE(splash) << name << " " << tile.texture_name;
      }
    }
  }
}

// The gates stand on the ground (the reader takes the start's y as their
// height above it) on the course, side by side, all facing one way.
TEST_F(GeneratedTracks, StartGatesStandOnTheCourse) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    const std::vector<StartPosition>& starts = gates().starts;
    ASSERT_FALSE(starts.empty()) << name;
    for (size_t k = 0; k < starts.size(); ++k) {
      const StartPosition& s = starts[k];
      EXPECT_EQ(s.y, 0.0f) << name << " start " << k;
      EXPECT_NEAR(s.angle, starts[0].angle, 1e-3) << name << " start " << k;
      EXPECT_TRUE(on_course(s.x, s.z)) << name << " start " << k;
      ASSERT_GE(s.statue, 0) << name;
      const Statue& gate = track().statues[s.statue];
      EXPECT_NEAR(gate.y, ground_at(gate.x, gate.z), 1e-3) << name << " start " << k;
      EXPECT_TRUE(on_course(gate.x, gate.z)) << name << " start " << k;
      for (size_t m = k + 1; m < starts.size(); ++m)
        EXPECT_GE(std::hypot(s.x - starts[m].x, s.z - starts[m].z), 3.0f) << name << " " << k << " " << m;
    }
  }
}

// The field launches straight ahead off the gate at full throttle, so the first
// 40 ft ahead of every start are smooth and nearly level across: a step or a
// side slope there lifts a wheel or leans a bike into its neighbour.
TEST_F(GeneratedTracks, StartRunsAreSmooth) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    float worst_grade = 0, worst_side = 0;
    for (const StartPosition& s : gates().starts) {
      float ax = -std::sin(s.angle), az = -std::cos(s.angle);  // ahead
      float last = ground_at(s.x, s.z);
      for (float d = 2; d <= 40; d += 2) {
        float x = s.x + ax * d, z = s.z + az * d;
        float h = ground_at(x, z);
        worst_grade = std::max(worst_grade, std::fabs(h - last) / 2);
        last = h;
        float side = ground_at(x - az * 1.5f, z + ax * 1.5f) - ground_at(x + az * 1.5f, z - ax * 1.5f);
        worst_side = std::max(worst_side, std::fabs(side) / 3);
      }
    }
    EXPECT_LT(worst_grade, 0.08f) << name;
    EXPECT_LT(worst_side, 0.05f) << name;
  }
}

// Ridden in lap order, each checkpoint lies on the course a few hundred feet on
// from the one before, faces the next, and its disc spans the course.
TEST_F(GeneratedTracks, CheckpointsFollowTheCourse) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    const GateState& g = gates();
    const float tile = terrain().tile_size;
    std::vector<int> order;
    for (int e = 0; e < static_cast<int>(g.first_lap.size() + 2 * g.normal_lap.size()); ++e)
      order.push_back(gate_entry(gates(), e));
    float sx = 0, sz = 0;
    for (const StartPosition& s : g.starts) sx += s.x / g.starts.size(), sz += s.z / g.starts.size();
    const Gate& first = g.gates[order[0]];
    EXPECT_LT(std::hypot(first.position[0] - sx, first.position[2] - sz), 600.0f) << name;
    for (size_t k = 0; k < order.size(); ++k) {
      const Gate& a = g.gates[order[k]];
      std::string where = name + " entry " + std::to_string(k) + " gate " + std::to_string(order[k]);
      EXPECT_NEAR(std::hypot(a.direction[0], a.direction[2]), 1.0f, 1e-3) << where;
      EXPECT_EQ(a.direction[1], 0.0f) << where;
      EXPECT_TRUE(on_course(a.position[0], a.position[2])) << where;
      EXPECT_NEAR(a.position[1], ground_at(a.position[0], a.position[2]), 1.0f) << where;
      for (float side : {-1.0f, 1.0f}) {
        float across_x = -a.direction[2] * side, across_z = a.direction[0] * side;
        float edge = 0;
        // Blend tiles reach up to a tile beyond the edge of the course.
        while (edge < a.radius + 3 * tile &&
               on_course(a.position[0] + across_x * edge, a.position[2] + across_z * edge))
          edge += 0.5f;
        EXPECT_LE(edge, a.radius + 1.5f * tile) << where << " side " << side;
      }
      if (k + 1 == order.size()) break;
      const Gate& b = g.gates[order[k + 1]];
      float dx = b.position[0] - a.position[0], dz = b.position[2] - a.position[2];
      float apart = std::hypot(dx, dz);
      EXPECT_GT(apart, 40.0f) << where;
      EXPECT_LT(apart, 600.0f) << where;
      EXPECT_GT(dx * a.direction[0] + dz * a.direction[2], 0.0f) << where;
    }
  }
}

// Every record of the scenery files is read and finds its pictures, models and
// shapes; a reader that stopped early, or a name that does not resolve, shows here.
TEST_F(GeneratedTracks, SceneryFilesAreReadToTheEnd) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    const TrackState& t = track();
    std::string folder = "@" + name + "/";

    int billboards = lines_starting(data_text(folder + "billboards"), '[');
    EXPECT_GT(billboards, 0) << name;
    EXPECT_EQ(static_cast<int>(t.billboards.size()) - t.first_track_billboard, billboards) << name;
    for (size_t k = t.first_track_billboard; k < t.billboards.size(); ++k)
      EXPECT_NE(t.billboards[k].texture, 0) << name << " billboard " << k;

    int statues = lines_starting(data_text(folder + "statues"), '[');
    EXPECT_GT(statues, 0) << name;
    EXPECT_EQ(static_cast<int>(t.statues.size()) - t.first_track_statue, statues) << name;
    for (size_t k = t.first_track_statue; k < t.statues.size(); ++k) {
      const Statue& s = t.statues[k];
      EXPECT_TRUE(s.model && s.shape && s.texture) << name << " statue " << k;
    }

    int decals = lines_starting(data_text(folder + "decals"), '[');
    EXPECT_GT(decals, static_cast<int>(gates().starts.size())) << name;
    EXPECT_EQ(static_cast<int>(terrain().decals.size()), decals) << name;

    // The start and lap marshals, then one line of position per course marshal.
    int marshals = lines_starting(data_text(folder + "flaggers"), '[');
    const Flaggers& f = t.flaggers;
    EXPECT_EQ(static_cast<int>(f.course.size()), marshals - 2) << name;
    EXPECT_GE(f.start.billboard, 0) << name;
    EXPECT_GE(f.lap.billboard, 0) << name;
    for (int texture : f.start.textures) EXPECT_NE(texture, 0) << name;
    for (int texture : f.lap.textures) EXPECT_NE(texture, 0) << name;
    for (const CourseFlagger& c : f.course) {
      EXPECT_TRUE(c.normal_texture && c.warning_texture) << name;
      EXPECT_GE(c.gates[0], 0) << name;
    }
    EXPECT_NE(t.map_texture, 0) << name;
  }
}

TEST_F(GeneratedTracks, LightingIsUnderstood) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    LogCapture captured;
    ASSERT_TRUE(lighting_load(("@" + name).c_str())) << name;
    EXPECT_EQ(captured.text().find("Error reading lighting"), std::string::npos) << name;
    const Lighting& l = lighting();
    EXPECT_GT(l.sun_vector[1], 0.0f) << name;
    EXPECT_GT(l.fog_density, 0.0f) << name;
    for (const std::string& sky : l.sky) EXPECT_NE(texture_load(sky.c_str()), 0) << name << " " << sky;
    EXPECT_NE(texture_load(l.sky_env.c_str()), 0) << name;
    ASSERT_FALSE(l.flares.empty()) << name;
    int elements = 0;
    for (const Flare& flare : l.flares) {
      elements += static_cast<int>(flare.elements.size());
      for (const FlareElement& e : flare.elements) EXPECT_NE(texture_load(e.texture.c_str()), 0) << name;
    }
    std::string text = data_text("@" + name + "/lighting");
    int written = 0;
    for (size_t at = text.find("flare_element"); at != std::string::npos; at = text.find("flare_element", at + 1))
      ++written;
    EXPECT_EQ(elements, written) << name;
  }
}

// The sky box lays each picture's inner part, 1/128 to 127/128, on its face:
// there the pictures of neighbouring faces show the same sky.
TEST_F(GeneratedTracks, SkyFacesMeet) {
  struct Picture {
    const uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    const uint8_t* at(float u, float v) const {
      int x = std::min(width - 1, static_cast<int>(u * width));
      int y = std::min(height - 1, static_cast<int>(v * height));
      return pixels + (static_cast<size_t>(y) * width + x) * 4;
    }
  };
  constexpr float kLow = 1.0f / 128, kHigh = 127.0f / 128;
  enum { kNorth, kEast, kSouth, kWest, kUp };
  // Two faces' edges that meet: (face, u or v fixed at, along u?) pairs, walked the same way.
  struct Edge {
    int face;
    float fixed;
    bool along_u;
    bool reversed;
  };
  const std::pair<Edge, Edge> seams[] = {
      {{kNorth, kHigh, false, false}, {kEast, kLow, false, false}},
      {{kEast, kHigh, false, false}, {kSouth, kLow, false, false}},
      {{kSouth, kHigh, false, false}, {kWest, kLow, false, false}},
      {{kWest, kHigh, false, false}, {kNorth, kLow, false, false}},
      {{kNorth, kLow, true, false}, {kUp, kHigh, true, false}},   // north's top, up's far edge
      {{kSouth, kLow, true, false}, {kUp, kLow, true, true}},     // south's top, up's near edge
  };
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    ASSERT_TRUE(lighting_load(("@" + name).c_str())) << name;
    Picture faces[5];
    for (int f = 0; f < 5; ++f)
      ASSERT_TRUE(image_load(("!" + lighting().sky[f]).c_str(), &faces[f].pixels, &faces[f].width,
                             &faces[f].height)) << name << " " << f;
    for (const auto& [a, b] : seams) {
      double difference = 0;
      constexpr int kSamples = 64;
      for (int k = 0; k < kSamples; ++k) {
        float t = kLow + (kHigh - kLow) * k / (kSamples - 1);
        auto point = [&](const Edge& e) {
          float s = e.reversed ? kHigh + kLow - t : t;
          return e.along_u ? faces[e.face].at(s, e.fixed) : faces[e.face].at(e.fixed, s);
        };
        const uint8_t *p = point(a), *q = point(b);
        for (int c = 0; c < 3; ++c) difference += std::abs(p[c] - q[c]) / 3.0;
      }
      EXPECT_LT(difference / kSamples, 3) << name << " faces " << a.face << " and " << b.face;
    }
  }
}

struct ReadLine {
  int stats[9];  // count, time_a, time_b, tests, best_a, best_b, sum_a, sum_b, failures
  std::vector<LinePoint> points;
};

// Reads a line file with the patterns the game reads it with; false at the
// first record that does not read.
bool line_file_read(const std::string& path, int* tables_count, std::vector<std::vector<ReadLine>>* tables) {
  Stream* in = stream_open(path.c_str(), "rb");
  if (!in) return false;
  bool ok = stream_scanf(in, "ct03 %d ", tables_count) == 1;
  for (int t = 0; ok && t < *tables_count; ++t) {
    int n = 0;
    ok = stream_scanf(in, " %d ", &n) == 1;
    tables->emplace_back();
    for (int k = 0; ok && k < n; ++k) {
      ReadLine line;
      int* s = line.stats;
      ok = stream_scanf(in, " %d %d %d %d %d %d %d %d %d ", &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6],
                        &s[7], &s[8]) == 9;
      for (int p = 0; ok && p < s[0]; ++p) {
        LinePoint q;
        ok = stream_scanf(in, " [ %f %f %f ] %f %f ", &q.x, &q.y, &q.z, &q.speed, &q.roll) == 5;
        line.points.push_back(q);
      }
      tables->back().push_back(line);
    }
  }
  int more;
  if (ok && stream_scanf(in, " %d", &more) == 1) ok = false;  // nothing may follow the last table
  stream_close(in);
  return ok;
}

// Each skill's lines: one table per timed checkpoint entry, every line read
// whole, its points on the ground of the course a quarter second of riding
// apart, stretch 0 starting from the start gates, and every line ending where
// a line of the next stretch begins.
TEST_F(GeneratedTracks, RacingLinesRunOverTheCourse) {
  for (const std::string& name : names) {
    ASSERT_TRUE(load(name)) << name;
    const GateState& g = gates();
    std::vector<int> lap_steps;
    for (const char* skill : kSkillFiles) {
      std::string where = name + " " + skill;
      int count = 0;
      std::vector<std::vector<ReadLine>> tables;
      ASSERT_TRUE(line_file_read("@" + name + "/" + skill, &count, &tables)) << where;
      ASSERT_EQ(count, g.first_timed + g.normal_timed) << where;
      EXPECT_GE(tables[0].size(), g.starts.size()) << where;
      for (size_t t = 0; t < tables.size(); ++t) {
        EXPECT_GE(tables[t].size(), 3u) << where << " table " << t;
        for (const ReadLine& line : tables[t]) {
          EXPECT_GE(line.stats[0], 2) << where << " table " << t;
          EXPECT_GT(line.stats[1], 0) << where << " table " << t;
          EXPECT_GT(line.stats[2], line.stats[1]) << where << " table " << t;
          for (size_t p = 0; p < line.points.size(); ++p) {
            const LinePoint& q = line.points[p];
            // Where a riding bike's frame is: its height above the ground, more in
            // the air (a skim off a crest counts as on the ground).
            float above = q.y - ground_at(q.x, q.z);
            ASSERT_GT(above, 1.25f) << where << " table " << t << " point " << p;
            if (q.speed >= 0) ASSERT_LT(above, 3.5f) << where << " table " << t << " point " << p;
            ASSERT_TRUE(on_course(q.x, q.z)) << where << " table " << t << " point " << p;
            EXPECT_LT(std::fabs(q.speed), 120.0f) << where;
            EXPECT_LT(std::fabs(q.roll), 1.2f) << where;
            if (p == 0) continue;
            const LinePoint& r = line.points[p - 1];
            float step = std::hypot(q.x - r.x, q.z - r.z);
            EXPECT_LE(step, std::max(std::fabs(q.speed), std::fabs(r.speed)) * 0.25f * 1.3f + 1) << where;
          }
        }
      }
      for (const ReadLine& line : tables[0]) {
        float nearest = 1e9f;
        for (const StartPosition& s : g.starts)
          nearest = std::min(nearest, std::hypot(line.points[0].x - s.x, line.points[0].z - s.z));
        EXPECT_LT(nearest, 3.0f) << where;
      }
      for (size_t t = 0; t < tables.size(); ++t) {
        size_t next = t + 1 < tables.size() ? t + 1 : g.first_timed;
        for (const ReadLine& line : tables[t]) {
          const LinePoint& end = line.points.back();
          float gap = 1e9f;
          for (const ReadLine& following : tables[next])
            gap = std::min(gap, std::hypot(following.points[0].x - end.x, following.points[0].z - end.z));
          EXPECT_LT(gap, std::fabs(end.speed) * 0.5f + 5) << where << " table " << t;
        }
      }
      int lap = 0;
      for (size_t t = g.first_timed; t < tables.size(); ++t) {
        int fastest = tables[t][0].stats[1];
        for (const ReadLine& line : tables[t]) fastest = std::min(fastest, line.stats[1]);
        lap += fastest;
      }
      lap_steps.push_back(lap);
    }
    EXPECT_LT(lap_steps[2], lap_steps[1]) << name;
    EXPECT_LT(lap_steps[1], lap_steps[0]) << name;
    EXPECT_GT(lap_steps[2], 45 * 128) << name;
    EXPECT_LT(lap_steps[2], 120 * 128) << name;
  }
}

}  // namespace
