// Sky, billboards and lens flares. The sorting, the look-ahead and the flare
// placement are worked without a window; billboards without pictures are left
// out on the strip track; the sky faces, the billboards and the flares' read-back
// of colour and depth are drawn in a real GL context under the test's own X server.
#include "render/scenery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "assets/texture.h"
#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "platform/window.h"
#include "race/race.h"
#include "render/billboards.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/model_draw.h"
#include "strip_race.h"
#include "test_support.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr uint32_t kKeyZero = 1u << 24;  // the key of a point level with the eye

// Camera matrices, row-major with columns right, up and backward.
struct Camera {
  const char* name;
  float m[9];
};
constexpr Camera kNorth = {"north", {1, 0, 0, 0, 1, 0, 0, 0, 1}};
constexpr Camera kEast = {"east", {0, 0, -1, 0, 1, 0, 1, 0, 0}};
constexpr Camera kSouth = {"south", {-1, 0, 0, 0, 1, 0, 0, 0, -1}};
constexpr Camera kWest = {"west", {0, 0, 1, 0, 1, 0, -1, 0, 0}};
constexpr Camera kUp = {"up", {1, 0, 0, 0, 0, -1, 0, 1, 0}};
constexpr Camera kDown = {"down", {1, 0, 0, 0, 0, 1, 0, -1, 0}};

Billboard board(float x, float z, int texture, float size = 2, float aspect = 1) {
  Billboard b{};
  b.x = x;
  b.y = 0;
  b.z = z;
  b.size = size;
  b.aspect = aspect;
  b.texture = texture;
  return b;
}

std::string ppm(int r, int g, int b) { return ppm_picture(4, 4, r, g, b); }

// ---- billboards ----

TEST(BillboardSort, KeysAndOrderFarToNear) {
  const float origin[3] = {0, 0, 0};
  const float back[3] = {0, 0, 1};
  EXPECT_EQ(billboard_sort_key(board(5, -10, 1), back, false), kKeyZero - 10240);
  EXPECT_EQ(billboard_sort_key(board(0, -0.0005f, 1), back, false), kKeyZero - 1);  // rounds down
  // A particle counts its width (aspect 2 x size 3) into its distance.
  EXPECT_EQ(billboard_sort_key(board(0, -10, 1, 3, 2), back, true), kKeyZero - 4096);

  std::vector<Billboard> list = {board(0, -10, 1), board(1, -50, 2), board(-1, -30, 1),
                                 board(0, 5, 1),   // behind the eye
                                 board(0, -20, 0),  // no picture
                                 board(0, -40, 1)};
  list[5].a = 0;  // invisible
  struct Case {
    const Camera& camera;
    float eye[3];
    std::vector<int> want;
  };
  const Case cases[] = {
      {kNorth, {0, 0, 0}, {1, 2, 0}},
      {kSouth, {0, 0, 0}, {3}},
      {kSouth, {0, 0, -100}, {3, 0, 2, 1}},  // from beyond the far one, looking back
      {kEast, {-0.5f, 0, 0}, {1, 0, 3}},     // those at x > -0.5; equal keys keep their order
      {kDown, {0, 0, 0}, {}},             // no horizontal view axis
      {kUp, {0, 0, 0}, {}},
  };
  std::vector<int> order;
  for (const Case& c : cases) {
    billboards_order(list, 0, c.eye, c.camera.m, 1, &order);
    EXPECT_EQ(order, c.want) << c.camera.name << " from z " << c.eye[2];
  }
  billboards_order(list, 0, origin, kNorth.m, 8, &order);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0})) << "nothing to batch: the look-ahead keeps the order";
}

// Roost and the track's billboards sort as one list: dirt behind a tree comes
// before it, dirt in front after it, whatever their places in the list.
TEST(BillboardSort, RoostSortsAmongTheTrees) {
  const float eye[3] = {0, 0, 0};
  // Two particles first (as the loader lays them out), then a tree and a banner.
  std::vector<Billboard> list = {board(0, -40, 1), board(0, -10, 1), board(0, -25, 2),
                                 board(0, -5, 3)};
  std::vector<int> order;
  billboards_order(list, 2, eye, kNorth.m, 1, &order);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3}));
  // A particle counts its width into its distance; a billboard does not.
  list[1] = board(0, -26, 1, 3, 2);
  billboards_order(list, 2, eye, kNorth.m, 1, &order);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3})) << "a wide puff at -26 sorts by its middle, nearer";
  billboards_order(list, 0, eye, kNorth.m, 1, &order);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << "counted as a billboard it stays behind the tree";
}

TEST(BillboardSort, OverlapIsByAngleFromTheEye) {
  const float eye[3] = {0, 0, 0};
  const float right[3] = {1, 0, 0};
  struct Case {
    Billboard a, b;
    bool overlap;
  };
  const Case cases[] = {
      {board(0, -10, 1), board(1.5f, -10, 1), true},    // side by side, 0.5 ft shared
      {board(0, -10, 1), board(2.5f, -10, 1), false},   // a gap between
      {board(0, -10, 1), board(5, -50, 1), true},       // farther but in the same direction
      {board(0, -10, 1), board(20, -50, 1), false},
      {board(-3, -10, 1), board(1.5f, -10, 1, 2, 4), true},  // the wide one reaches over
  };
  for (const Case& c : cases) {
    EXPECT_EQ(billboards_overlap(c.a, c.b, eye, right), c.overlap) << c.a.x << " / " << c.b.x;
    EXPECT_EQ(billboards_overlap(c.b, c.a, eye, right), c.overlap) << c.b.x << " / " << c.a.x;
  }
}

TEST(BillboardSort, LookaheadPullsATwinForwardOverClearOnes) {
  const float eye[3] = {0, 0, 0};
  struct Case {
    const char* what;
    std::vector<Billboard> list;  // listed far to near
    int lookahead;
    std::vector<int> want;
  };
  const std::vector<Billboard> apart = {board(-20, -100, 1), board(20, -90, 2), board(-20, -80, 1)};
  const std::vector<Billboard> hidden = {board(-20, -100, 1), board(-22, -90, 2), board(-20, -80, 1)};
  const std::vector<Billboard> three_apart = {board(-20, -100, 1), board(20, -90, 2),
                                              board(40, -85, 3), board(-20, -80, 1)};
  const Case cases[] = {
      {"apart, look-ahead 8", apart, 8, {0, 2, 1}},
      {"apart, look-ahead 3", apart, 3, {0, 2, 1}},
      {"apart, look-ahead 2 sees only the next", apart, 2, {0, 1, 2}},
      {"apart, look-ahead 1", apart, 1, {0, 1, 2}},
      {"the one passed over overlaps", hidden, 8, {0, 1, 2}},
      {"three places on, look-ahead 3", three_apart, 3, {0, 1, 2, 3}},
      {"three places on, look-ahead 4", three_apart, 4, {0, 3, 1, 2}},
  };
  std::vector<int> order;
  for (const Case& c : cases) {
    billboards_order(c.list, 0, eye, kNorth.m, c.lookahead, &order);
    EXPECT_EQ(order, c.want) << c.what;
  }
}

// Pictures that do not exist leave their billboards without a texture: not drawn.
using BillboardRaceTest = StripRaceTest;

TEST_F(BillboardRaceTest, MissingPicturesAreLeftOut) {
  write_file(folders.home + "fl/tree.ppm", ppm(0, 120, 0));
  write_file(folders.home + "strip/billboards",
             "[ 505 0 700 ] 20 1 @fl/tree.ppm\n[ 520 0 700 ] 20 1 @fl/no-such-tree.ppm\n");
  write_file(folders.home + "strip/flaggers",
             "[ 500 0 880 ] [ 490 1 880 ] 6 0.5 2\n@fl/a.ppm @fl/b.ppm @fl/c.ppm @fl/d.ppm @fl/e.ppm\n");
  files_reset();
  ASSERT_TRUE(select_track("strip"));
  race_request_track_reload();
  types[0] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 3, 0));
  race_set_tick(race().start_tick + 26);
  EXPECT_EQ(track().billboards[track().flaggers.start.billboard].texture, 0);

  const float eye[3] = {510, 20, 900};
  std::vector<int> order;
  const auto& all = track().billboards;
  const size_t first = track().particle_billboards.size();
  billboards_order(std::span<const Billboard>(all).subspan(first), 0, eye, kNorth.m, 8, &order);
  ASSERT_EQ(order.size(), 1u) << "only the tree with a picture";
  EXPECT_EQ(all[first + order[0]].x, 505);
}

// ---- lens flares ----

TEST(Flares, PlacementAndDepth) {
  const float tx = 1, ty = 0.75f;
  const struct {
    float v[3];
    bool on_screen;
    float sx, sy;
    int px, py;
    bool in_window;
  } cases[] = {
      {{0, 0, -10}, true, 0, 0, 320, 240, true},
      {{5, 3.75f, -10}, true, 0.5f, 0.375f, 480, 360, true},
      {{-10, -7.5f, -10}, true, -1, -0.75f, 0, 0, true},  // the bottom left corner
      {{10, 0, -10}, true, 1, 0, 640, 240, false},        // right edge: one pixel beyond
      {{10.1f, 0, -10}, false, 0, 0, 0, 0, false},
      {{0, 8, -10}, false, 0, 0, 0, 0, false},
      {{0, 0, 10}, false, 0, 0, 0, 0, false},  // behind the eye
      {{0, 0, 0}, false, 0, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    FlareSpot spot = flare_spot(c.v, tx, ty, 640, 480);
    SCOPED_TRACE(testing::Message() << "v " << c.v[0] << " " << c.v[1] << " " << c.v[2]);
    EXPECT_EQ(spot.on_screen, c.on_screen);
    EXPECT_EQ(spot.in_window, c.in_window);
    if (!c.on_screen) continue;
    EXPECT_NEAR(spot.sx, c.sx, 1e-5f);
    EXPECT_NEAR(spot.sy, c.sy, 1e-5f);
    EXPECT_EQ(spot.px, c.px);
    EXPECT_EQ(spot.py, c.py);
  }

  EXPECT_NEAR(flare_depth_fraction(0), 0, 1e-6f);
  EXPECT_NEAR(flare_depth_fraction(1), 1, 1e-4f);
  // A point 100 ft away: window depth (1 - 0.25 / 100) x 5000 / 4999.75.
  const float depth100 = (1 - 0.0025f) * 5000 / 4999.75f;
  EXPECT_NEAR(flare_depth_fraction(depth100), 99.75f * 0.00020001f, 1e-5f);
}

TEST(Flares, VisibilityFromTheReadBack) {
  const float tx = 1, ty = 0.75f, m = 0.75f / 32;
  const uint8_t bright[3] = {255, 240, 224}, dim[3] = {255, 255, 223};
  auto depth_at = [](float feet) { return (1 - 0.25f / feet) * 5000 / 4999.75f; };
  const struct {
    const char* what;
    float v[3];
    bool directional;
    const uint8_t* rgb;
    float depth, want;
  } cases[] = {
      {"point light, nothing nearer", {0, 0, -100}, false, bright, 1, 1},
      {"point light, the ground just beyond it", {0, 0, -100}, false, bright, depth_at(101), 1},
      {"point light behind a statue", {0, 0, -100}, false, bright, depth_at(50), 0},
      {"a channel at 223 is not bright", {0, 0, -100}, false, dim, 1, 0},
      {"the sun, nothing in front", {0, 0, -1}, true, bright, 1, 1},
      {"the sun, sky box far enough", {0, 0, -1}, true, bright, depth_at(3000), 1},
      {"the sun behind a hill", {0, 0, -1}, true, bright, depth_at(1900), 0},
      {"half-way into the right edge margin", {1 - m / 2, 0, -1}, true, bright, 1, 0.5f},
      {"a quarter into the bottom margin", {0, -0.75f + m / 4, -1}, true, bright, 1, 0.25f},
      {"off screen", {0, 0, 1}, true, bright, 1, 0},
  };
  for (const auto& c : cases) {
    FlareSpot spot = flare_spot(c.v, tx, ty, 640, 480);
    EXPECT_NEAR(flare_visibility(spot, c.directional, c.v[2], c.rgb, c.depth, tx, ty), c.want, 1e-3f)
        << c.what;
  }
}

// ---- sky ----

TEST(Sky, FacesInTheLightingOrderSeenFromInside) {
  // Each face lies on its side of the cube and winds counter-clockwise seen from
  // the centre; its picture's first row is at the top (at the south edge for the
  // up face) and its first column on the left, seen from inside.
  const float side[kSkyFaces][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
  const float top[kSkyFaces][3] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  const float corner_st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  for (int k = 0; k < 4; ++k)
    for (int a = 0; a < 2; ++a)
      EXPECT_FLOAT_EQ(kSkyTexcoords[k][a], (1 + 126 * corner_st[k][a]) / 128) << "corner " << k;
  auto dot = [](const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  for (int f = 0; f < kSkyFaces; ++f) {
    const auto& c = kSkyCorners[f];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dot(c[k], side[f]), 1) << "face " << f << " corner " << k;
    float e1[3], e2[3];
    for (int a = 0; a < 3; ++a) e1[a] = c[1][a] - c[0][a], e2[a] = c[2][a] - c[0][a];
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    EXPECT_LT(dot(n, side[f]), 0) << "face " << f;
    const float right[3] = {side[f][1] * top[f][2] - side[f][2] * top[f][1],
                            side[f][2] * top[f][0] - side[f][0] * top[f][2],
                            side[f][0] * top[f][1] - side[f][1] * top[f][0]};
    float down[3], across[3];
    for (int a = 0; a < 3; ++a) down[a] = c[0][a] - c[1][a], across[a] = c[3][a] - c[0][a];
    EXPECT_EQ(dot(down, top[f]), 2) << "face " << f << ": first row at the top";
    EXPECT_EQ(dot(across, right), 2) << "face " << f << ": first column on the left";
  }
}

// ---- drawn in a real context ----

// Runs the current test again in a child process under its own X server; true in
// that child, false in the parent, which checks the child passed.
bool own_display() {
  if (std::getenv("TALLRUT_XVFB")) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  char exe[4096];
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) {
    ADD_FAILURE() << "can't find the test program";
    return false;
  }
  exe[length] = 0;
  std::string command = std::string("TALLRUT_XVFB=1 xvfb-run -a -s '-screen 0 320x240x24' '") + exe +
                        "' --gtest_filter=" + info->test_suite_name() + "." + info->name() + " 2>&1";
  FILE* child = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t got;
  while (child && (got = fread(buffer, 1, sizeof buffer, child)) > 0) output.append(buffer, got);
  int status = child ? pclose(child) : -1;
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  return false;
}

constexpr int kSide = 64;

struct SceneryGlTest : testing::Test {
  ScratchFolders folders;
  GameWindow* window = nullptr;

  void SetUp() override {
    if (!std::getenv("TALLRUT_XVFB")) return;
    settings_reset();
    window = window_open("scenery", kSide, kSide, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    gl_set_ready(true);
    gl_probe();
    projection_set(kSide, kSide);
  }
  void TearDown() override {
    if (!window) return;
    textures_reset();
    scenery_reset();
    billboards_reset();
    lighting_free();
    gl_set_ready(false);
    window_close(window);
  }

  // Clears to black, loads the camera rotation for what follows and, unless
  // told not to, draws the sky.
  void sky(const Camera& camera, bool draw = true) {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    float m[16] = {};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) m[col * 4 + row] = camera.m[col * 3 + row];
    m[15] = 1;
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(m);
    if (draw) sky_draw(camera.m);
  }
  // A grey square facing the eye at distance d straight ahead, half-size h, with depth.
  void wall(float d, float h, int grey) {
    glDepthFunc(GL_LEQUAL);
    glColor3ub(grey, grey, grey);
    glBegin(GL_QUADS);
    glVertex3f(-h, -h, -d);
    glVertex3f(h, -h, -d);
    glVertex3f(h, h, -d);
    glVertex3f(-h, h, -d);
    glEnd();
  }
  std::array<int, 3> pixel(int x, int y) {
    uint8_t rgb[3];
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
  }
  bool lighting_file(const std::string& text) {
    write_file(folders.data + "hill/lighting", text);
    files_reset();
    return lighting_load("@hill");
  }
};

TEST_F(SceneryGlTest, SkyFacesShowTheirPictures) {
  if (!own_display()) return;
  const std::array<int, 3> colours[kSkyFaces] = {
      {200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}, {40, 200, 200}};
  const char* names[kSkyFaces] = {"n", "e", "s", "w", "u"};
  std::string text;
  for (int f = 0; f < kSkyFaces; ++f) {
    write_file(folders.data + "sky/" + names[f] + ".ppm", ppm(colours[f][0], colours[f][1], colours[f][2]));
    text += std::string("sky_") + names[f] + " @sky/" + names[f] + ".ppm\n";
  }
  ASSERT_TRUE(lighting_file(text));
  const Camera* views[kSkyFaces] = {&kNorth, &kEast, &kSouth, &kWest, &kUp};
  for (int f = 0; f < kSkyFaces; ++f) {
    sky(*views[f]);
    EXPECT_EQ(pixel(kSide / 2, kSide / 2), colours[f]) << views[f]->name;
  }
  sky(kDown);
  EXPECT_EQ(pixel(kSide / 2, kSide / 2), (std::array<int, 3>{0, 0, 0})) << "no bottom face";
  // After something nearer (the ground), the sky fills only around it.
  sky(kNorth, false);
  wall(10, 1, 90);
  sky_draw(kNorth.m);
  EXPECT_EQ(pixel(kSide / 2, kSide / 2), (std::array<int, 3>{90, 90, 90}));
  EXPECT_EQ(pixel(kSide / 4, kSide / 2), colours[0]);

  // A missing picture draws its face white; a file that is no lighting file
  // reports itself and leaves the defaults, whose pictures are missing too.
  ASSERT_TRUE(lighting_file("sky_w @sky/none.ppm\n"));
  sky(kWest);
  EXPECT_EQ(pixel(kSide / 2, kSide / 2), (std::array<int, 3>{255, 255, 255}));
  ASSERT_TRUE(lighting_file("\x01\x02garbage [ 1 2\nsun_color [ 0 0 0 ]\n"));
  EXPECT_NE(std::string(message_line(0)).find("Error reading lighting: Unknown identifier '"),
            std::string::npos);
  EXPECT_EQ(lighting().sun_color, (std::array<float, 3>{1, 1, 1}));
  sky(kNorth);
  EXPECT_EQ(pixel(kSide / 2, kSide / 2), (std::array<int, 3>{255, 255, 255}));
}

TEST_F(SceneryGlTest, SunLightFromTheLighting) {
  if (!own_display()) return;
  ASSERT_TRUE(lighting_file("sun_vector [ 0 2 0 ]\nsun_color [ 0.9 0.8 0.7 ]\nambient [ 0.1 0.2 0.3 ]\n"
                            "global_ambient [ 0.05 0.06 0.07 ]\n"));
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  lighting_apply();
  const struct {
    GLenum what;
    std::array<float, 4> want;
  } cases[] = {{GL_POSITION, {0, 1, 0, 0}},  // a directional light straight overhead
               {GL_DIFFUSE, {0.9f, 0.8f, 0.7f, 1}},
               {GL_SPECULAR, {0.9f, 0.8f, 0.7f, 1}},
               {GL_AMBIENT, {0.1f, 0.2f, 0.3f, 1}}};
  for (const auto& c : cases) {
    std::array<float, 4> got{};
    glGetLightfv(GL_LIGHT0, c.what, got.data());
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6f) << "parameter " << c.what << " " << k;
  }
  std::array<float, 4> model_ambient{};
  glGetFloatv(GL_LIGHT_MODEL_AMBIENT, model_ambient.data());
  EXPECT_NEAR(model_ambient[2], 0.07f, 1e-6f);
  GLint local_viewer = 0;
  glGetIntegerv(GL_LIGHT_MODEL_LOCAL_VIEWER, &local_viewer);
  EXPECT_EQ(local_viewer, GL_TRUE);
  EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
}

TEST_F(SceneryGlTest, FlaresReadTheFrameBack) {
  if (!own_display()) return;
  std::string text;
  for (const char* f : {"n", "e", "s", "w", "u"}) text += std::string("sky_") + f + " @grey.ppm\n";
  write_file(folders.data + "grey.ppm", ppm(230, 230, 230));
  write_file(folders.data + "white.ppm", ppm(255, 255, 255));
  // A red point light 100 ft ahead and a green sun straight ahead.
  ASSERT_TRUE(lighting_file(text +
                            "flare_element [ 0 0 ] [ 1 0 0 ] 0.05 @white.ppm\nflare_point [ 0 0 -100 ]\n"
                            "flare_element [ 0 0 ] [ 0 1 0 ] 0.05 @white.ppm\nflare_vector [ 0 0 -1 ]\n"));
  const float eye[3] = {0, 0, 0};
  const struct {
    const char* what;
    float wall_distance;  // 0: no wall
    int wall_grey;
    bool point, sun;
  } cases[] = {
      {"open sky", 0, 0, true, true},
      {"a white wall at 50 ft", 50, 255, false, false},
      {"a white wall at 150 ft", 150, 255, true, false},
      {"a grey wall at 150 ft", 150, 128, false, false},
  };
  for (const auto& c : cases) {
    sky(kNorth);
    if (c.wall_distance > 0) wall(c.wall_distance, c.wall_distance, c.wall_grey);
    const std::array<int, 3> before = pixel(kSide / 2, kSide / 2);
    glLoadIdentity();
    flares_draw(eye, kNorth.m);
    const auto& flares = lighting().flares;
    ASSERT_EQ(flares.size(), 2u);
    EXPECT_EQ(flares[0].visibility, c.point ? 1 : 0) << c.what;
    EXPECT_EQ(flares[1].visibility, c.sun ? 1 : 0) << c.what;
    // The visible flares add their colour over the picture.
    const std::array<int, 3> after = pixel(kSide / 2, kSide / 2);
    EXPECT_EQ(after[0], c.point ? 255 : before[0]) << c.what;
    EXPECT_EQ(after[1], c.sun ? 255 : before[1]) << c.what;
    EXPECT_EQ(after[2], before[2]) << c.what;
  }

  settings().lens_flare.index = 0;
  sky(kNorth);
  glLoadIdentity();
  flares_draw(eye, kNorth.m);
  EXPECT_EQ(pixel(kSide / 2, kSide / 2), (std::array<int, 3>{230, 230, 230})) << "flares switched off";
}

TEST_F(SceneryGlTest, BillboardsFaceTheCameraInBatches) {
  if (!own_display()) return;
  write_file(folders.data + "red.ppm", ppm(255, 0, 0));
  write_file(folders.data + "blue.ppm", ppm(0, 0, 255));
  files_reset();
  const int red = texture_load("@red.ppm"), blue = texture_load("@blue.ppm");
  ASSERT_NE(red, 0);
  ASSERT_NE(blue, 0);
  // Far to near: red left, blue right, red left again; seen from 1 ft up.
  std::vector<Billboard> list = {board(-6, -40, red, 8), board(6, -30, blue, 8), board(-3, -20, red, 4)};
  const float eye[3] = {0, 1, 0};

  struct Case {
    const Camera& camera;
    int lookahead, drawn, binds;
  };
  const Case cases[] = {{kNorth, 8, 3, 2}, {kNorth, 1, 3, 3}, {kSouth, 8, 0, 0}, {kDown, 8, 0, 0}};
  for (const Case& c : cases) {
    settings().billboard_optimize_lookahead = c.lookahead;
    sky(c.camera);  // no pictures: a white sky
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    model_stats_reset();
    std::vector<uint8_t> sky_only, drawn;
    ASSERT_TRUE(frame_read_rgb(kSide, kSide, &sky_only));
    EXPECT_EQ(billboards_draw_list(list, 0, eye, c.camera.m), c.drawn) << c.camera.name;
    EXPECT_EQ(texture_changes(), c.binds) << c.camera.name << " look-ahead " << c.lookahead;
    ASSERT_TRUE(frame_read_rgb(kSide, kSide, &drawn));
    // Every changed pixel is red on the left or blue on the right.
    int left_red = 0, right_blue = 0, other = 0;
    for (int p = 0; p < kSide * kSide; ++p) {
      const uint8_t* q = &drawn[3 * p];
      if (std::equal(q, q + 3, &sky_only[3 * p])) continue;
      const bool left = p % kSide < kSide / 2;
      if (left && q[0] == 255 && q[1] == 0 && q[2] == 0) ++left_red;
      else if (!left && q[0] == 0 && q[1] == 0 && q[2] == 255) ++right_blue;
      else ++other;
    }
    EXPECT_EQ(left_red > 0, c.drawn > 0) << c.camera.name;
    EXPECT_EQ(right_blue > 0, c.drawn > 0) << c.camera.name;
    EXPECT_EQ(other, 0) << c.camera.name;
  }
}

}  // namespace
