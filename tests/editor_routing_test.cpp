// The editor as the main loop drives it: panel widgets under the pointer, the
// mode's press and drag, the typed commands, and the lock that keeps a second
// editor of the same track from saving over the first.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/files.h"
#include "core/messages.h"
#include "editor/editor.h"
#include "editor/objects.h"
#include "editor/sculpt.h"
#include "platform/input.h"
#include "test_support.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/menu.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

struct RoutingTest : ::testing::Test {
  ScratchFolders folders;
  std::string dir;

  void SetUp() override {
    messages_reset();
    menu_reset();
    input_reset();
    input_open();
    menu_keys_resolve();
    editor_reset();
    editor_panel_reset();
    ASSERT_TRUE(use_strip_track(folders.home));
    dir = folders.home + "strip/";
    files_reset();
    track_set_name("strip");
    ASSERT_TRUE(track_load());
    editor_setup(&terrain());
    // The panel as drawn: a mode button and the "Radius" slider with its bar.
    menu().places.assign(kWidgetCount, ItemPlace{});
    menu().places[kModeTimingGate].rect = PixelRect{10, 100, 150, 112};
    menu().places[kWidgetRadius].rect = PixelRect{10, 200, 150, 212};
    menu().places[kWidgetRadius].bar_left = 100;
    menu().places[kWidgetRadius].bar_right = 140;
  }
  void TearDown() override {
    editor_release();
    editor_panel_reset();
    track_unload();
    input_close();
  }

  bool event(int key, bool pressed, int px, int py) { return editor_event(key, pressed, px, py, kWidth, kHeight); }
  void step(int px, int py, int steps = 1) {
    for (int k = 0; k < steps; ++k) editor_step(px, py, kWidth, kHeight, false);
  }
  // The window pixel over a map point.
  void pixel_of(float x, float z, int* px, int* py) {
    float u = editor_feet_per_pixel(kHeight);
    *px = kWidth / 2 + static_cast<int>(std::lround((x - editor().centre_x) / u));
    *py = kHeight / 2 + static_cast<int>(std::lround((z - editor().centre_z) / u));
  }
};

TEST_F(RoutingTest, APanelClickSelectsAModeAndASliderFollowsTheHeldPointer) {
  int pointer = menu_keys().pointer;
  EXPECT_FALSE(event(pointer, true, 50, 106));  // a press on a widget is left to the main loop
  EXPECT_TRUE(event(pointer, false, 50, 106));
  EXPECT_EQ(editor().mode, kModeTimingGate);

  // Held on the slider, the value follows the pointer along its bar.
  event(pointer, true, 100, 206);
  EXPECT_EQ(editor().radius.value, 1);
  step(120, 206, 2);
  EXPECT_NEAR(editor().radius.value, 1 + 127 * 0.5, 0.5);
  step(140, 206);
  EXPECT_EQ(editor().radius.value, 128);
  event(pointer, false, 140, 206);
  EXPECT_EQ(editor().pressed, 0);
  // Keys over the panel go to the widget there, not to the map.
  float centre = editor().centre_x;
  event(menu_keys().left, true, 120, 206);
  EXPECT_EQ(editor().radius.value, 127);
  EXPECT_EQ(editor().centre_x, centre);
}

TEST_F(RoutingTest, AGateDraggedOnTheMapFollowsThePointer) {
  event('9', true, 400, 300);
  ASSERT_EQ(editor().mode, kModeTimingGate);
  const Gate& gate = gates().gates.at(2);
  int px, py;
  pixel_of(gate.position[0], gate.position[2], &px, &py);
  int pointer = menu_keys().pointer;
  EXPECT_TRUE(event(pointer, true, px, py));
  step(px + 40, py - 20, 3);
  event(pointer, false, px + 40, py - 20);
  EditorPointer p = editor_map_point(px + 40, py - 20, kWidth, kHeight);
  EXPECT_FLOAT_EQ(gates().gates[2].position[0], p.x);
  EXPECT_FLOAT_EQ(gates().gates[2].position[2], p.z);
}

TEST_F(RoutingTest, TypedCommandsSaveAndReachTheObjectModes) {
  EXPECT_TRUE(event('s', true, 400, 300));
  EXPECT_EQ(editor().message, "Saved!");
  EXPECT_FALSE(read_file(dir + "terrain.png").empty());

  // "d" in mode "Statues" copies the selected statue to the pointer.
  editor_mode_select(kModeStatues);
  ASSERT_FALSE(track().statues.empty());
  size_t statues = track().statues.size();
  object_modes().selected_statue = static_cast<int>(statues) - 1;
  EXPECT_TRUE(event('d', true, 400, 300));
  ASSERT_EQ(track().statues.size(), statues + 1);
  EditorPointer p = editor_map_point(400, 300, kWidth, kHeight);
  EXPECT_FLOAT_EQ(track().statues.back().x, p.x);
  EXPECT_FALSE(event('q', true, 400, 300));
  EXPECT_EQ(editor().message, "Pressed 0x71 ('q')");
  EXPECT_FALSE(event('\t', true, 400, 300));
}

TEST_F(RoutingTest, ASecondEditorOfTheSameTrackSavesNothing) {
  ASSERT_TRUE(event('s', true, 400, 300));
  std::string saved = read_file(dir + "terrain.png");
  // Another copy of the game opens the same track while this one has it.
  editor_release();
  bool elsewhere = false;
  int other = folder_lock("@strip", &elsewhere);
  ASSERT_GE(other, 0);
  editor_setup(&terrain());
  EXPECT_STREQ(message_line(0), "Another copy of the game is editing this track: it is not saved here");
  terrain().heights[1000] += 10;
  event('s', true, 400, 300);
  EXPECT_EQ(editor().message, "Not saved!");
  EXPECT_EQ(read_file(dir + "terrain.png"), saved);
  // Once the other lets go, the next set-up saves again.
  folder_unlock(other);
  editor_setup(&terrain());
  event('s', true, 400, 300);
  EXPECT_EQ(editor().message, "Saved!");
  EXPECT_NE(read_file(dir + "terrain.png"), saved);
}

}  // namespace
