// The editor's height tools on small fixture grounds: strokes, the undo ring,
// the typed commands and the brushes' arithmetic.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "core/messages.h"
#include "editor/sculpt.h"
#include "platform/input.h"
#include "test_support.h"
#include "track/ground_grid.h"
#include "track/terrain.h"
#include "ui/menu.h"

namespace {

// Every pointer built by at() carries this height, and editor_brush(kWindowHeight) sizes the brush
// from it in the tests that use the default brush.
constexpr int kWindowHeight = 512;
// On a 64 ft ground at "Zoom" 1 a pixel is 1/16 ft: "Radius" 64 is R = 4 ft and,
// with "Focus" 0.5, r = 2 ft.
constexpr float kCentre = 32;

// Before each test, input is open, the editor is reset, the key bindings are resolved, and a flat
// ground is attached. Each test may swap in another ground through use_ground.
class SculptTest : public testing::Test {
 protected:
  // Key bindings are resolved here, before any sculpt_event, because press and release look up
  // menu_keys().pointer.
  void SetUp() override {
    input_reset();
    input_open();
    editor_reset();
    menu_keys_resolve();
    // Level 5 gives the 65 x 65 vertex grid at 1 ft spacing that the tests index, so kCentre is
    // vertex (32, 32).
    use_ground(5, 1.0f, [](int, int) { return 0.0f; });
  }
  // sculpt_release runs while the fixture's ground is still alive; the unique_ptr frees it only
  // after TearDown returns.
  void TearDown() override {
    sculpt_release();
    editor_reset();
    input_close();
    input_reset();
  }

  // Makes the editor's ground: 2^n tiles a side, plain shading.
  void use_ground(int n, float spacing, const std::function<float(int, int)>& height) {
    // Releases the editor's hold first, because the assignment below frees the previous Terrain.
    sculpt_release();
    ground = grid_terrain(n, spacing, height);
    // Three shading bytes per vertex, all 7, so any byte that is not 7 marks a vertex that has
    // been relit.
    ground->shading.assign(ground->heights.size() * 3, 7);
    sculpt_setup(ground.get());
  }

  // Row-major: row j starts at j * vertices_per_side. Returns a reference, so tests can read
  // heights or poke them.
  float& h(int i, int j) { return ground->heights[static_cast<size_t>(j) * ground->vertices_per_side + i]; }

  // Only the map position and the window height are set; every other EditorPointer field keeps its
  // default.
  EditorPointer at(float x, float z) {
    EditorPointer p;
    p.x = x;
    p.z = z;
    p.window_height = kWindowHeight;
    return p;
  }
  // The pointer binding goes down or up through sculpt_event at the given map point.
  void press(float x, float z) { sculpt_event(menu_keys().pointer, true, at(x, z)); }
  void release(float x, float z) { sculpt_event(menu_keys().pointer, false, at(x, z)); }
  // Each sculpt_step is one frame while the pointer sits at (x, z).
  void steps(int count, float x, float z) {
    for (int k = 0; k < count; ++k) sculpt_step(at(x, z));
  }
  // A press held for one brush application.
  void stroke(float x, float z) {
    press(x, z);
    steps(1, x, z);
    release(x, z);
  }
  // Sends a character as a key-down with the pointer at the centre, and returns sculpt_event's
  // "handled" result.
  bool type(int character) { return sculpt_event(character, true, at(kCentre, kCentre)); }

  // Owned by the fixture; the editor only gets the raw pointer through sculpt_setup.
  std::unique_ptr<Terrain> ground;
};

// Gradient callback that ignores its flag and coordinates and returns the float behind the
// context. Tests change that float between applications.
float constant_gradient(void* context, bool, float, float) { return *static_cast<float*>(context); }

TEST_F(SculptTest, RaiseStrokeLiftsTheDiscOnceAndRefreshesItsRectangle) {
  struct Seen {
    int calls = 0;
    VertexRect rect;
    int whole = 0;
  } seen;
  // Both callbacks record into Seen, so the test can count rectangle refreshes and whole-grid
  // refreshes separately.
  EditorRefresh refresh;
  refresh.context = &seen;
  refresh.rectangle = [](void* c, int i0, int i1, int j0, int j1) {
    auto* s = static_cast<Seen*>(c);
    ++s->calls;
    s->rect = {i0, i1, j0, j1};
  };
  refresh.whole_grid = [](void* c) { ++static_cast<Seen*>(c)->whole; };
  editor_set_refresh(refresh);

  press(kCentre, kCentre);
  steps(1, kCentre, kCentre);
  // Later applications in the same press rewrite these same values, so holding still does not
  // stack the raise. Each application is still counted and refreshed.
  std::vector<float> once = ground->heights;
  steps(99, kCentre, kCentre);  // three more applications, at steps 32, 64 and 96
  EXPECT_EQ(ground->heights, once);
  // One application on the first step plus three from the 99 further steps.
  EXPECT_EQ(ground->edit_count, 4);
  EXPECT_EQ(seen.calls, 4);
  EXPECT_EQ(editor().message, "Update needed!");
  EXPECT_TRUE(editor().dirty);

  // A = 8; full weight inside r = 2 ft, the smooth step from r to R = 4 ft.
  struct Case {
    int di, dj;
    float height;
  };
  // Distance 3 is halfway from r to R, so the smooth step gives 0.5 and 8 * 0.5 = 4. At (2,2), d =
  // 2.828 and t = 0.414, so 1 - (3t² - 2t³) = 0.627 and 8 * 0.627 = 5.0195. (3,3) lies beyond R.
  const Case cases[] = {{0, 0, 8},  {2, 0, 8},  {1, 1, 8},     {3, 0, 4},
                        {0, -3, 4}, {4, 0, 0},  {2, 2, 5.0195f}, {3, 3, 0}};
  for (const Case& c : cases)
    EXPECT_NEAR(h(32 + c.di, 32 + c.dj), c.height, 1e-3f) << c.di << "," << c.dj;

  // The centre ±4 vertices is R at 1 ft spacing. The callback and editor().refreshed must agree.
  for (const VertexRect& r : {seen.rect, editor().refreshed}) {
    EXPECT_EQ(r.i0, 28);
    EXPECT_EQ(r.i1, 36);
    EXPECT_EQ(r.j0, 28);
    EXPECT_EQ(r.j1, 36);
  }
  // The rectangle's shading was relit; outside it the plain shading stays.
  auto shade = [&](int i, int j) { return ground->shading[(static_cast<size_t>(j) * 65 + i) * 3]; };
  EXPECT_NE(shade(34, 32), 7);
  EXPECT_EQ(shade(37, 32), 7);
  EXPECT_TRUE(ground->heights_changed);
  EXPECT_EQ(ground->max_height, 8);

  // Release commits the stroke, which clears the dirty flag.
  release(kCentre, kCentre);
  EXPECT_FALSE(editor().dirty);
  // The second stroke measures from the committed 8, so the centre reaches 16 and (35,32) reaches
  // 4 + 4.
  stroke(kCentre, kCentre);
  EXPECT_EQ(h(32, 32), 16);
  EXPECT_NEAR(h(35, 32), 8, 1e-4f);

  // Backspace restores the last committed level, the one-stroke heights, through a single
  // whole-grid refresh.
  type('\b');
  EXPECT_EQ(editor().message, "Undo!");
  EXPECT_EQ(ground->heights, once);
  EXPECT_EQ(seen.whole, 1);
}

// The dragged points all lie within r of one another, so nothing the first application raised may
// fall.
TEST_F(SculptTest, DraggingRaiseOverItsOwnStrokeKeepsWhatItRaised) {
  press(kCentre, kCentre);
  steps(1, kCentre, kCentre);
  std::vector<float> first = ground->heights;
  const float path[][2] = {{33, 32}, {32.5f, 33}, {31, 31.5f}, {32, 32}, {34, 32}};
  for (const auto& p : path) steps(32, p[0], p[1]);
  release(kCentre, kCentre);
  // No vertex may drop below the first application's height.
  for (size_t k = 0; k < first.size(); ++k) ASSERT_GE(ground->heights[k], first[k]) << k;
  EXPECT_EQ(h(32, 32), 8);
  EXPECT_EQ(h(31, 32), 8);
  // One application on the first step, plus one in each of the five 32-step groups.
  EXPECT_EQ(ground->edit_count, 6);
}

// Each case adds an uncommitted gradient, then applies Lower with A = 8 directly, without a press.
TEST_F(SculptTest, LowerMeasuresFromTheCommitUnderAnUncommittedGradientStroke) {
  struct Case {
    float gradient;   // what the uncommitted stroke added
    float after;      // height at the brush centre after "Lower" (A = 8)
  };
  // With 5 or -3 added, the centre lands at 0 - 8. With 12 added, the uncommitted 12 stays.
  const Case cases[] = {{5, -8}, {12, 12}, {-3, -8}};
  for (const Case& c : cases) {
    use_ground(5, 1.0f, [](int, int) { return 0.0f; });
    float added = c.gradient;
    editor_set_gradient(constant_gradient, &added);
    editor_mode_select(kModeGradientLinearAdd);
    press(kCentre, kCentre);
    steps(1, kCentre, kCentre);
    release(kCentre, kCentre);
    EXPECT_EQ(h(32, 32), c.gradient);
    // The undo count is still a single level after the release.
    EXPECT_EQ(editor().undo_count, 1) << "a gradient stroke is not committed by itself";
    editor_brush_apply(kModeLower, kCentre, kCentre, editor_brush(kWindowHeight));
    EXPECT_EQ(h(32, 32), c.after) << c.gradient;
  }
}

// Radial paint toward a constant target of 10.
TEST_F(SculptTest, GradientPaintIsLimitedByStrengthBelowZero) {
  struct Case {
    double strength;
    int applications;
    float height;
  };
  // Strength 3 reaches the target in one application. Below zero, each application adds 2^strength
  // of it: -1 adds 5, -2 adds 2.5. The cases never pass 10.
  const Case cases[] = {{3, 1, 10}, {-1, 1, 5}, {-1, 2, 10}, {-2, 1, 2.5f}, {-2, 2, 5}, {-2, 4, 10}};
  for (const Case& c : cases) {
    use_ground(5, 1.0f, [](int, int) { return 0.0f; });
    float paint = 10;
    editor_set_gradient(constant_gradient, &paint);
    editor().strength.value = c.strength;
    for (int k = 0; k < c.applications; ++k)
      editor_brush_apply(kModeGradientRadialPaint, kCentre, kCentre, editor_brush(kWindowHeight));
    EXPECT_FLOAT_EQ(h(32, 32), c.height) << c.strength << " x" << c.applications;
  }
  // Without a gradient callback, a paint application neither dirties the editor nor counts an
  // edit.
  editor_set_gradient(nullptr, nullptr);
  use_ground(5, 1.0f, [](int, int) { return 0.0f; });
  editor_brush_apply(kModeGradientLinearPaint, kCentre, kCentre, editor_brush(kWindowHeight));
  EXPECT_FALSE(editor().dirty);
  EXPECT_EQ(ground->edit_count, 0);
}

// One stroke of Smooth in each sub mode, over a single hollow and a single bump.
TEST_F(SculptTest, SmoothSubModesFillHollowsOrCutBumps) {
  struct Case {
    int sub;
    bool hollow_fills, bump_cuts;
  };
  const Case cases[] = {{kSubModeAssign, true, true},
                        {kSubModeRaiseOnly, true, false},
                        {kSubModeLowerOnly, false, true}};
  for (const Case& c : cases) {
    // The hollow at (31,32) and the bump at (33,32) both lie within r of the centre.
    use_ground(5, 1.0f, [](int i, int j) {
      if (i == 31 && j == 32) return -6.0f;
      if (i == 33 && j == 32) return 6.0f;
      return 0.0f;
    });
    editor().sub_mode.index = c.sub;
    editor_mode_select(kModeSmooth);
    stroke(kCentre, kCentre);
    EXPECT_EQ(h(31, 32) > -6, c.hollow_fills) << c.sub;
    EXPECT_EQ(h(33, 32) < 6, c.bump_cuts) << c.sub;
    // Smoothing never leaves the range the ground started with.
    for (float height : ground->heights) ASSERT_TRUE(height >= -6 && height <= 6);
  }
}

// Each case uses a fresh random field and one Smooth application with full weight.
TEST_F(SculptTest, SmoothRunningSumMatchesTheDiscMean) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<float> spread(-20, 20);
  std::vector<float> field(65 * 65);
  for (float& f : field) f = spread(random);
  struct Case {
    float amount;  // A
    float x, z, outer;
  };
  // Some centres and radii reach the grid edges, so clamped samples are exercised. The last case
  // covers the whole grid from a corner.
  const Case cases[] = {{1, 32, 32, 10}, {2.6f, 3, 60, 12}, {8, 5, 4, 20}, {32, 40, 30, 40}, {5, 64, 64, 70}};
  for (const Case& c : cases) {
    use_ground(5, 1.0f, [&](int i, int j) { return field[static_cast<size_t>(j) * 65 + i]; });
    editor_mode_select(kModeSmooth);
    // Inner radius = outer: full weight everywhere, so each vertex takes its mean.
    editor_brush_apply(kModeSmooth, c.x, c.z, Brush{c.outer, c.outer, c.amount});
    // The disc radius is A rounded and kept in 1..1024. For example, A = 2.6 gives n = 3.
    int n = std::clamp(static_cast<int>(std::floor(c.amount + 0.5f)), 1, 1024);
    auto base = [&](int i, int j) {
      // Coordinates are clamped to 0..64, so edge vertices repeat their border samples.
      return static_cast<double>(field[static_cast<size_t>(std::clamp(j, 0, 64)) * 65 + std::clamp(i, 0, 64)]);
    };
    int checked = 0;
    for (int j = 0; j <= 64; ++j)
      for (int i = 0; i <= 64; ++i) {
        float dx = i - c.x, dz = j - c.z;
        if (dx * dx + dz * dz >= c.outer * c.outer) {
          ASSERT_EQ(h(i, j), base(i, j));
          continue;
        }
        double sum = 0;
        int count = 0;
        // Row dj spans ±round(√(n² - dj²)). For n = 3 that is 2, 3, 3, 3, 2, giving 5 + 7 + 7 + 7
        // + 5 = 31 samples.
        for (int dj = -(n - 1); dj <= n - 1; ++dj) {
          int k = static_cast<int>(std::floor(std::sqrt(double(n * n - dj * dj)) + 0.5));
          for (int di = -k; di <= k; ++di, ++count) sum += base(i + di, j + dj);
        }
        ASSERT_NEAR(h(i, j), sum / count, 1e-3) << "A " << c.amount << " at " << i << "," << j;
        ++checked;
      }
    EXPECT_GT(checked, 50);
  }
}

// A brush over a quarter million vertices is shared between two threads; every
// row still takes its disc mean, and the height range holds what was written.
TEST_F(SculptTest, ALargeSmoothSharedBetweenThreadsTakesEveryDiscMean) {
  // Level 8 is a 513 x 513 grid, and n = 3 gives the 31-sample disc.
  std::mt19937 random(77);
  std::uniform_real_distribution<float> spread(-20, 20);
  const int v = 513, n = 3;
  std::vector<float> field(static_cast<size_t>(v) * v);
  for (float& f : field) f = spread(random);
  use_ground(8, 1.0f, [&](int i, int j) { return field[static_cast<size_t>(j) * v + i]; });
  ground->min_height = ground->max_height = 0;  // so the brush must widen the range
  // A radius of 400 ft from (256,256) covers even the corners, about 362 ft away, so every vertex
  // is smoothed.
  editor_brush_apply(kModeSmooth, 256, 256, Brush{400, 400, static_cast<float>(n)});
  auto base = [&](int i, int j) { return field[static_cast<size_t>(std::clamp(j, 0, v - 1)) * v + std::clamp(i, 0, v - 1)]; };
  for (int j = 0; j < v; j += 7)
    for (int i = 0; i < v; i += 5) {
      double sum = 0;
      int count = 0;
      for (int dj = -(n - 1); dj <= n - 1; ++dj) {
        int k = static_cast<int>(std::floor(std::sqrt(double(n * n - dj * dj)) + 0.5));
        for (int di = -k; di <= k; ++di, ++count) sum += base(i + di, j + dj);
      }
      ASSERT_NEAR(h(i, j), sum / count, 1e-3) << i << "," << j;
    }
  EXPECT_EQ(ground->min_height, *std::min_element(ground->heights.begin(), ground->heights.end()));
  EXPECT_EQ(ground->max_height, *std::max_element(ground->heights.begin(), ground->heights.end()));
  // After the shared work, the changed flag reads exactly 1.
  EXPECT_EQ(ground->heights_changed, 1);
}

// A large brush's shading is relit a band per step, not in the frame of the
// brush; a commit finishes it first, so the undo level holds the whole relight.
TEST_F(SculptTest, ALargeBrushIsRelitBandByBandAndCommitFinishesIt) {
  // Varied heights give each vertex its own light, so a stale shading byte can be told apart.
  use_ground(8, 1.0f, [](int i, int j) { return 0.01f * static_cast<float>(i * j % 97); });
  // R = 300 ft, r = 100 ft, A = 8: large enough that relighting is left pending.
  editor_brush_apply(kModeRaise, 256, 256, Brush{300, 100, 8});
  ASSERT_TRUE(editor().relight_pending);
  const int v = ground->vertices_per_side;
  // A vertex counts as lit when its first shading byte equals the floor of vertex_light's red
  // channel.
  auto lit = [&](int i, int j) {
    float rgb[3];
    vertex_light(*ground, i, j, rgb);
    return ground->shading[(static_cast<size_t>(j) * v + i) * 3] == static_cast<uint8_t>(std::floor(rgb[0]));
  };
  // Right after the application, the centre is not yet relit.
  EXPECT_FALSE(lit(256, 256));
  sculpt_step(at(256, 256));
  EXPECT_TRUE(editor().relight_pending);
  EXPECT_FALSE(lit(256, 256));  // the bands start at the top of the rectangle
  // The commit must complete the pending relight before storing its level.
  editor_commit();
  EXPECT_FALSE(editor().relight_pending);
  for (int j = 0; j < v; j += 3)
    for (int i = 0; i < v; i += 3) ASSERT_TRUE(lit(i, j)) << i << "," << j;
  // The newest level sits one slot before undo_next. Adding kUndoLevels keeps the index
  // non-negative when undo_next is 0.
  const UndoSlot& level = editor().undo[static_cast<size_t>((editor().undo_next + kUndoLevels - 1) % kUndoLevels)];
  EXPECT_EQ(level.shading, ground->shading);
}

TEST_F(SculptTest, SmudgeWaitsForTheTrailToFallOneFootBehind) {
  // h = x: the smudge mean is the height A/2 - s/4 feet back along the path.
  use_ground(5, 1.0f, [](int i, int) { return static_cast<float>(i); });
  // A = 8 and spacing 1 give 16 samples, t = 0, 0.5, …, 7.5, with mean 3.75.
  editor_mode_select(kModeSmudge);
  press(32, 32);
  steps(1, 32, 32);
  // The pointer is only 0.6 ft from the press point, so no smudge is applied.
  steps(32, 32.6f, 32);
  EXPECT_EQ(ground->edit_count, 0);
  EXPECT_FALSE(editor().dirty);
  // At 1.5 ft, the trail is far enough behind: one application, and the trail moves to 1 ft behind
  // the pointer.
  steps(32, 33.5f, 32);
  EXPECT_EQ(ground->edit_count, 1);
  EXPECT_FLOAT_EQ(editor().trail.x, 32.5f);
  EXPECT_FLOAT_EQ(editor().trail.z, 32.0f);
  // On h = x, each vertex loses the 3.75 ft mean offset.
  EXPECT_NEAR(h(33, 32), 33 - 3.75f, 1e-4f);
  EXPECT_NEAR(h(34, 32), 34 - 3.75f, 1e-4f);
  EXPECT_EQ(h(33, 36), 33) << "beyond R";
}

// The trail is placed by hand at (dx, dz) from the pointer, and one full-weight Smudge is applied.
TEST_F(SculptTest, SmudgeTakesTheMeanOfTheGroundBehind) {
  std::mt19937 random(99);
  std::uniform_real_distribution<float> spread(-20, 20);
  std::vector<float> field(65 * 65);
  for (float& f : field) f = spread(random);
  auto height = [&](int i, int j) { return field[static_cast<size_t>(j) * 65 + i]; };
  struct Case {
    float spacing, amount;
    float x, z, dx, dz;  // pointer, and the trail's place from it
    float outer;
  };
  const Case cases[] = {{1, 8, 32, 32, 3, 0, 10},      {1, 2.6f, 20, 40, -1, -2, 8},
                        {1, 32, 3, 60, 0.7f, 0.9f, 14}, {2, 8, 100, 20, -2, 1.5f, 30},
                        {0.5f, 4, 1, 1, -1, -1, 6}};
  for (const Case& c : cases) {
    use_ground(5, c.spacing, height);
    // An unedited copy to sample from, since the ground itself changes while the brush is checked.
    std::unique_ptr<Terrain> before = grid_terrain(5, c.spacing, height);
    // After the application, the trail must sit one foot from the pointer toward where it was.
    editor().trail = {c.x + c.dx, c.z + c.dz};
    editor_brush_apply(kModeSmudge, c.x, c.z, Brush{c.outer, c.outer, c.amount});
    // e is the unit direction from the pointer to the old trail.
    float length = std::sqrt(c.dx * c.dx + c.dz * c.dz), ex = c.dx / length, ez = c.dz / length;
    EXPECT_FLOAT_EQ(editor().trail.x, c.x + ex);
    int checked = 0;
    for (int j = 0; j <= 64; ++j)
      for (int i = 0; i <= 64; ++i) {
        float x = i * c.spacing, z = j * c.spacing;
        if ((x - c.x) * (x - c.x) + (z - c.z) * (z - c.z) >= c.outer * c.outer) {
          ASSERT_EQ(h(i, j), height(i, j));
          continue;
        }
        double sum = 0;
        int count = 0;
        // The loop increment bumps count before computing the next t = count * s / 2. Count ends
        // as the number of samples. For A = 2.6 at s = 1, that is 6 samples, t = 0 … 2.5.
        for (float t = 0; t < c.amount * c.spacing; t = ++count * c.spacing / 2)
          sum += terrain_height_at(*before, x + ex * t, z + ez * t);
        ASSERT_NEAR(h(i, j), sum / count, 1e-3) << "case at " << c.x << "," << c.z << " vertex " << i << "," << j;
        ++checked;
      }
    EXPECT_GT(checked, 20);
  }
}

// The snap block size is read from the refreshed rectangle's width.
TEST_F(SculptTest, SnapBlocksFollowStrengthAndSpacing) {
  struct Case {
    double strength;
    float spacing;
    int block;
  };
  // The cases fit 2^strength feet divided by spacing, at least one vertex. For example, 8 ft / 2 =
  // 4, 32 ft / 2 = 16, and 0.5 ft / 1 is raised to 1.
  const Case cases[] = {{3, 2, 4}, {3, 1, 8}, {3, 8, 1}, {-1, 1, 1}, {0, 0.5f, 2}, {5, 2, 16}};
  std::mt19937 random(77);
  std::uniform_real_distribution<float> spread(0, 30);
  std::vector<float> field(129 * 129);
  for (float& f : field) f = spread(random);
  for (const Case& c : cases) {
    use_ground(6, c.spacing, [&](int i, int j) { return field[static_cast<size_t>(j) * 129 + i]; });
    editor().strength.value = c.strength;
    editor_mode_select(kModeSnap);
    // Scaling by spacing keeps the pointer at vertex (37.3, 21.6) on every grid.
    float x = 37.3f * c.spacing, z = 21.6f * c.spacing;
    stroke(x, z);
    const VertexRect& r = editor().refreshed;
    EXPECT_EQ(r.i1 - r.i0, c.block) << c.strength << " " << c.spacing;
    EXPECT_EQ(r.j1 - r.j0, c.block);
    // The block is aligned to multiples of its size. For example, 37 / 8 * 8 = 32.
    EXPECT_EQ(r.i0, 37 / c.block * c.block);
    EXPECT_EQ(r.j0, 21 / c.block * c.block);
  }
}

// Blocks of 4 vertices at spacing 1.
TEST_F(SculptTest, SnapUsesTheCoarseGridsAlternatingDiagonals) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> spread(0, 30);
  std::vector<float> field(65 * 65);
  for (float& f : field) f = spread(random);
  struct Case {
    float x, z;
    bool main_diagonal;  // bit 2 of i0 equals bit 2 of j0
  };
  // x = 9 gives i0 = 8 with bit 2 clear, and x = 13 gives i0 = 12 with bit 2 set. This yields two
  // cases of each diagonal.
  const Case cases[] = {{9, 9, true}, {13, 9, false}, {9, 13, false}, {13, 13, true}};
  for (const Case& c : cases) {
    use_ground(5, 1.0f, [&](int i, int j) { return field[static_cast<size_t>(j) * 65 + i]; });
    editor_mode_select(kModeSnap);
    editor_snap_apply(c.x, c.z, 4.0f);  // blocks of 4 vertices
    auto base = [&](int i, int j) { return field[static_cast<size_t>(j) * 65 + i]; };
    int i0 = static_cast<int>(c.x) / 4 * 4, j0 = static_cast<int>(c.z) / 4 * 4;
    float h00 = base(i0, j0), h10 = base(i0 + 4, j0), h01 = base(i0, j0 + 4), h11 = base(i0 + 4, j0 + 4);
    // The block's middle vertex takes the mean of the two corners on the diagonal used.
    EXPECT_NEAR(h(i0 + 2, j0 + 2), c.main_diagonal ? (h00 + h11) / 2 : (h10 + h01) / 2, 1e-4f);
    EXPECT_NEAR(h(i0 + 1, j0), h00 + (h10 - h00) / 4, 1e-4f);
    EXPECT_NEAR(h(i0 + 4, j0 + 3), h10 + (h11 - h10) * 3 / 4, 1e-4f);
    // (i0+5) lies outside the block and keeps its original height.
    EXPECT_EQ(h(i0 + 5, j0 + 2), base(i0 + 5, j0 + 2));
  }
}

// Raise and Lower alternate at moving spots, and each committed state is recorded after its
// stroke.
TEST_F(SculptTest, UndoRingKeepsSevenLevels) {
  struct Case {
    int strokes, undos;
  };
  // Eight or eleven strokes still allow only seven undos. With none, the first backspace already
  // finds no level.
  const Case cases[] = {{0, 0}, {1, 1}, {5, 5}, {8, 7}, {11, 7}};
  for (const Case& c : cases) {
    use_ground(5, 1.0f, [](int i, int j) { return 0.1f * i - 0.05f * j; });
    std::vector<std::vector<float>> heights{ground->heights};
    std::vector<std::vector<uint8_t>> shading{ground->shading};
    for (int k = 0; k < c.strokes; ++k) {
      editor_mode_select(k % 2 ? kModeLower : kModeRaise);
      stroke(10.0f + 3 * k, 20.0f + k);
      heights.push_back(ground->heights);
      shading.push_back(ground->shading);
    }
    for (int k = 1; k <= c.undos; ++k) {
      type('\b');
      ASSERT_EQ(editor().message, "Undo!") << c.strokes << " strokes, undo " << k;
      ASSERT_EQ(ground->heights, heights[static_cast<size_t>(c.strokes - k)]);
      ASSERT_EQ(ground->shading, shading[static_cast<size_t>(c.strokes - k)]);
      // Undo also resets the base that later strokes measure from.
      ASSERT_EQ(editor().base_heights, ground->heights);
    }
    // One backspace past the last level leaves the heights alone.
    type('\b');
    EXPECT_EQ(editor().message, "No more undo levels!") << c.strokes;
    EXPECT_EQ(ground->heights, heights[static_cast<size_t>(c.strokes - c.undos)]);
  }
}

// Each case presses a key repeatedly from fresh defaults and checks where the slider ends.
TEST_F(SculptTest, TypedCommandsMoveTheSlidersWithinTheirLimits) {
  struct Case {
    int key, presses;
    Slider EditorState::*slider;
    double value;
  };
  // The cases fit a zoom step of 0.5 from 1, kept in -3..11, and a strength step of 0.25 from 3,
  // kept in -5..5.
  const Case cases[] = {{'=', 3, &EditorState::zoom, 2.5},   {'=', 20, &EditorState::zoom, 11},
                        {'-', 3, &EditorState::zoom, -0.5},  {'-', 40, &EditorState::zoom, -3},
                        {']', 4, &EditorState::strength, 4}, {']', 40, &EditorState::strength, 5},
                        {'[', 3, &EditorState::strength, 2.25}, {'[', 40, &EditorState::strength, -5}};
  for (const Case& c : cases) {
    // Reset clears the sliders, and the keys and ground are set up again before typing.
    editor_reset();
    menu_keys_resolve();
    sculpt_setup(ground.get());
    for (int k = 0; k < c.presses; ++k) ASSERT_TRUE(type(c.key));
    EXPECT_DOUBLE_EQ((editor().*c.slider).value, c.value) << char(c.key) << " x" << c.presses;
  }
  // The last case leaves zoom at its default, where the view is half the 64 ft ground.
  EXPECT_FLOAT_EQ(editor_view(), 64.0f / 2);
  EXPECT_FALSE(type('\t'));
  EXPECT_FALSE(type('q'));
  // Unhandled keys are reported in hex, with the character shown only when it is printable.
  EXPECT_EQ(editor().message, "Pressed 0x71 ('q')");
  type(1);
  EXPECT_EQ(editor().message, "Pressed 0x01");
}

// The digits '1' to '9' pick these modes in order, and each pick commits.
TEST_F(SculptTest, DigitsChangeModeAndCommit) {
  const int modes[] = {kModeSmooth, kModeSnap, kModeGradientLinearPaint, kModeGradientLinearAdd,
                       kModeGradientRadialPaint, kModeGradientRadialAdd, kModeGradientPlacement,
                       kModeGradientEdit, kModeTimingGate};
  float paint = 3;
  editor_set_gradient(constant_gradient, &paint);
  for (int d = 0; d < 9; ++d) {
    // The test selects a gradient mode that differs from the digit's target.
    editor_mode_select(kModeGradientLinearAdd == modes[d] ? kModeGradientLinearPaint : kModeGradientLinearAdd);
    // A new paint value each round makes each application change the heights, so the editor is
    // dirty before the digit.
    paint += 1;
    editor_brush_apply(editor().mode, kCentre, kCentre, editor_brush(kWindowHeight));
    ASSERT_TRUE(editor().dirty);
    int levels = editor().undo_count;
    EXPECT_TRUE(type('1' + d));
    EXPECT_EQ(editor().mode, modes[d]);
    EXPECT_EQ(editor().message, "OK");
    EXPECT_FALSE(editor().dirty);
    // A commit adds a level, but the count stays capped at the ring's size.
    EXPECT_EQ(editor().undo_count, std::min(levels + 1, kUndoLevels));
  }
  // "u" commits too; with nothing changed it adds no level.
  editor_brush_apply(kModeGradientLinearAdd, kCentre, kCentre, editor_brush(kWindowHeight));
  int levels = editor().undo_count;
  type('u');
  EXPECT_EQ(editor().message, "OK");
  EXPECT_FALSE(editor().dirty);
  EXPECT_EQ(editor().undo_count, std::min(levels + 1, kUndoLevels));
  // Nothing has changed since the last commit, so the count stays.
  type('u');
  EXPECT_EQ(editor().undo_count, std::min(levels + 1, kUndoLevels));
}

// A held press applies a brush on its first step and then at regular step intervals. Release stops
// it.
TEST_F(SculptTest, ApplicationsFollowTheStepCountFromThePress) {
  struct Case {
    int mode, steps, applications;
  };
  // Raise and Smooth repeat every 32 steps (steps 1, 33, 65, 97). Snap repeats every 16 steps,
  // giving 7 by step 100. Timing gate mode never edits.
  const Case cases[] = {{kModeRaise, 1, 1},  {kModeRaise, 32, 1}, {kModeRaise, 33, 2},
                        {kModeSmooth, 100, 4}, {kModeSnap, 16, 1}, {kModeSnap, 17, 2},
                        {kModeSnap, 100, 7}, {kModeTimingGate, 100, 0}};
  for (const Case& c : cases) {
    use_ground(5, 1.0f, [](int i, int j) { return static_cast<float>((i * 7 + j * 3) % 5); });
    editor_mode_select(c.mode);
    press(kCentre, kCentre);
    steps(c.steps, kCentre, kCentre);
    release(kCentre, kCentre);
    EXPECT_EQ(ground->edit_count, c.applications) << c.mode << " " << c.steps;
    // After release, steps must not apply anything.
    steps(40, kCentre, kCentre);
    EXPECT_EQ(ground->edit_count, c.applications) << "released";
  }
}

// Each mode strokes a locked ground, including a Smudge pass and a gradient add.
TEST_F(SculptTest, LockedTerrainKeepsItsHeights) {
  const int modes[] = {kModeRaise, kModeLower, kModeSmooth, kModeSmudge, kModeSnap, kModeGradientRadialAdd};
  float paint = 4;
  editor_set_gradient(constant_gradient, &paint);
  for (int mode : modes) {
    use_ground(5, 1.0f, [](int i, int j) { return static_cast<float>((i * 5 + j) % 7); });
    // The lock is set after use_ground, so it holds through the stroke.
    ground->erosion_locked = 1;
    std::vector<float> before = ground->heights;
    float low = ground->min_height, high = ground->max_height;
    editor_mode_select(mode);
    press(kCentre, kCentre);
    steps(1, kCentre, kCentre);
    // The 3 ft move lets Smudge's trail fall behind far enough to apply.
    steps(32, kCentre + 3, kCentre);
    EXPECT_TRUE(editor().dirty) << mode;
    EXPECT_EQ(editor().message, "Update needed!");
    release(kCentre + 3, kCentre);
    EXPECT_EQ(ground->heights, before) << mode;
    EXPECT_FALSE(ground->heights_changed);
    EXPECT_EQ(ground->min_height, low);
    EXPECT_EQ(ground->max_height, high);
  }
}

// With a widget hovered, the pointer press goes to the widget rather than the ground.
TEST_F(SculptTest, WidgetPressesArrowsAndPanningMoveTheView) {
  editor().hovered = 18;
  // The press is not handled as a sculpt event, and pressed holds the widget index offset by
  // kWidgetPressed.
  EXPECT_FALSE(sculpt_event(menu_keys().pointer, true, at(kCentre, kCentre)));
  EXPECT_EQ(editor().pressed, 18 + kWidgetPressed);
  steps(40, kCentre, kCentre);
  EXPECT_EQ(ground->edit_count, 0);
  EXPECT_TRUE(sculpt_event(menu_keys().pointer, false, at(kCentre, kCentre)));
  EXPECT_EQ(editor().pressed, 0);
  editor().hovered = -1;

  float view = editor_view();
  // Arrows shift the centre by a quarter of the view. Down increases z.
  EXPECT_TRUE(sculpt_event(menu_keys().left, true, at(0, 0)));
  EXPECT_FLOAT_EQ(editor().centre_x, kCentre - view / 4);
  EXPECT_TRUE(sculpt_event(menu_keys().down, true, at(0, 0)));
  EXPECT_FLOAT_EQ(editor().centre_z, kCentre + view / 4);
  // In a 641-pixel-wide window the centre column is 320, and the view spans the 512-pixel height.
  // Moving 64 px right gives 0.125 of the view, and 128 px up gives -0.25 of the view.
  EditorPointer p = editor_map_point(320 + 64, 256 - 128, 641, kWindowHeight);
  EXPECT_FLOAT_EQ(p.x, editor().centre_x + 0.125f * view);
  EXPECT_FLOAT_EQ(p.z, editor().centre_z - 0.25f * view);
  EXPECT_FLOAT_EQ(editor_pick_radius(), 0.5f);

  // Dragging with the secondary button carries the map point under the pointer along.
  MapPoint grabbed{p.x, p.z};
  // While the secondary button is held, each step moves the centre so the grabbed map point stays
  // under the pixel.
  EXPECT_TRUE(sculpt_event(menu_keys().pointer_right, true, p));
  const int moves[][2] = {{400, 100}, {250, 300}, {10, 500}};
  for (const auto& move : moves) {
    sculpt_step(editor_map_point(move[0], move[1], 641, kWindowHeight));
    EditorPointer now = editor_map_point(move[0], move[1], 641, kWindowHeight);
    EXPECT_NEAR(now.x, grabbed.x, 1e-4f);
    EXPECT_NEAR(now.z, grabbed.z, 1e-4f);
  }
  // After release, a step at another pixel leaves the centre where it is.
  EXPECT_TRUE(sculpt_event(menu_keys().pointer_right, false, p));
  float centre = editor().centre_x;
  sculpt_step(editor_map_point(0, 0, 641, kWindowHeight));
  EXPECT_EQ(editor().centre_x, centre);
}

// A ground too large for the editor's copies in the memory there is: a message,
// no terrain taken, nothing changed; the next set-up of a ground that fits works.
TEST_F(SculptTest, AGroundTooLargeForMemoryIsNotTaken) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The address-space limit below cannot work under the sanitizers.
  GTEST_SKIP() << "the sanitizers reserve address space beyond any limit";
#endif
  // Level 10 is a 2049 x 2049 grid.
  use_ground(10, 1.0f, [](int i, int j) { return 0.01f * static_cast<float>(i + j); });  // 2049 x 2049
  std::vector<float> before = ground->heights;
  sculpt_release();
  messages_reset();
  long pages = 0;
  // The first field of statm is the process's total size in pages.
  FILE* statm = std::fopen("/proc/self/statm", "r");
  ASSERT_NE(statm, nullptr);
  ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
  std::fclose(statm);
  // Room for 100 MB more: the copies want about 270 MB.
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit tight = saved;
  // The limit is the current size plus 100 MiB.
  tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (100u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  bool taken = sculpt_setup(ground.get());
  // The old limit is restored right after the set-up, so later allocations in the test are not
  // squeezed.
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_FALSE(taken);
  EXPECT_EQ(editor().terrain, nullptr);
  EXPECT_STREQ(message_line(0), "Not enough memory to edit this track");
  // With no terrain taken, a brush application has nothing to edit.
  editor_brush_apply(kModeRaise, 100, 100, Brush{50, 25, 8});
  EXPECT_EQ(ground->heights, before);
  // Under the restored limit, the same ground now fits.
  EXPECT_TRUE(sculpt_setup(ground.get()));
}

}  // namespace
