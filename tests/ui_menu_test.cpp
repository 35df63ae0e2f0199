// The menus without a window: widget editing rules, selection moves, the
// screens' own rules and binding capture, driven by key codes as the main loop
// hands them over.
#include <gtest/gtest.h>
#include <SDL.h>

#include <string>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "game/main_loop.h"
#include "net/client.h"
#include "platform/input.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/series.h"
#include "test_support.h"
#include "ui_fixture.h"
#include "ui/menu.h"

namespace {

class Menus : public MenuFixture {
 protected:
  // Opens a screen as a fresh frame would see it.
  void open(int screen) {
    menu_open(screen);
    menu_frame_start();
  }
  void press(int key, int times = 1) {
    for (int i = 0; i < times; ++i) menu_key(key);
  }
  // Gives item `item` a rectangle (and a slider bar) so the pointer can hit it.
  void place(int item, PixelRect rect, int bar_left = 0, int bar_right = 0) {
    if (static_cast<int>(menu().places.size()) <= item) menu().places.resize(item + 1);
    menu().places[item] = ItemPlace{rect, bar_left, bar_right};
  }
};

TEST_F(Menus, SelectionIsClampedToTheScreensItems) {
  open(kMenuMain);
  press(k.up);
  EXPECT_EQ(menu().selected, 0);
  press(k.down, 30);
  EXPECT_EQ(menu().selected, 8);
  open(kMenuNewRace);
  press(k.down, 46);
  EXPECT_EQ(menu().selected, 46);  // "Gate 40"
  press(k.down);
  EXPECT_EQ(menu().selected, 46);
}

TEST_F(Menus, ChoicesWrapBothWays) {
  Choice c{"Skill", {"a", "b", "c"}, 2};
  EXPECT_TRUE(choice_key(&c, 0, k.right));
  EXPECT_EQ(c.index, 0);
  EXPECT_TRUE(choice_key(&c, 0, k.left));
  EXPECT_EQ(c.index, 2);
  EXPECT_TRUE(choice_key(&c, 0, kCharSpace));
  EXPECT_EQ(c.index, 0);
  EXPECT_FALSE(choice_key(&c, 0, 'x'));
  EXPECT_EQ(c.index, 0);
}

TEST_F(Menus, SliderStepsClampAndFollowThePointer) {
  Slider s{"Level", 0.97, 0.05, 0, 1};
  EXPECT_TRUE(slider_key(&s, 0, k.right));
  EXPECT_DOUBLE_EQ(s.value, 1.0);
  EXPECT_FALSE(slider_key(&s, 0, k.right));  // already at the top
  EXPECT_DOUBLE_EQ(s.value, 1.0);

  // A bar from x 200 to 300 in an item from 100 to 320.
  place(0, PixelRect{100, 50, 320, 70}, 200, 300);
  menu_pointer_set(262, 60);
  EXPECT_TRUE(slider_key(&s, 0, k.pointer));
  EXPECT_NEAR(s.value, 0.6, 1e-6);
  menu_pointer_set(290, 60);
  EXPECT_TRUE(slider_key(&s, 0, kMenuDrag));
  EXPECT_NEAR(s.value, 0.9, 1e-6);
  // Left of the bar by more than 15 pixels, or outside the item: no change.
  menu_pointer_set(180, 60);
  EXPECT_FALSE(slider_key(&s, 0, k.pointer));
  menu_pointer_set(262, 80);
  EXPECT_FALSE(slider_key(&s, 0, k.pointer));
  EXPECT_NEAR(s.value, 0.9, 1e-6);
  // Within the 15-pixel margin the value is clamped.
  menu_pointer_set(190, 60);
  EXPECT_TRUE(slider_key(&s, 0, k.pointer));
  EXPECT_DOUBLE_EQ(s.value, 0.0);
}

TEST_F(Menus, TextFieldEditing) {
  TextField f{"Number", 3, "12", 2, false};
  EXPECT_TRUE(text_key(&f, '3'));
  EXPECT_FALSE(text_key(&f, '4'));
  EXPECT_EQ(f.text, "123");
  EXPECT_EQ(f.cursor, 3);

  TextField name{"Name", 8, "ac", 1, true};
  text_key(&name, 'b');
  EXPECT_EQ(name.text, "abc");
  text_key(&name, k.left);
  text_key(&name, k.left);
  text_key(&name, k.left);
  EXPECT_EQ(name.cursor, 0);
  text_key(&name, kCharDelete);
  EXPECT_EQ(name.text, "bc");
  text_key(&name, kCharBackspace);  // nothing before the cursor
  EXPECT_EQ(name.text, "bc");
  text_key(&name, k.right);
  text_key(&name, kCharBackspace);
  EXPECT_EQ(name.text, "c");
  // Control codes, codes past ASCII and key codes are not text.
  for (int code : {9, 13, 27, 200, 300, k.up}) EXPECT_FALSE(text_key(&name, code)) << code;
  EXPECT_EQ(name.text, "c");

  // Five hundred characters fill the field and no more.
  TextField server{"Server", 127, "", 0, true};
  for (int i = 0; i < 500; ++i) text_key(&server, 'a' + i % 26);
  EXPECT_EQ(server.text.size(), 127u);
  // Inserting in a full field drops the last character.
  server.cursor = 0;
  EXPECT_TRUE(text_key(&server, 'Z'));
  EXPECT_EQ(server.text.size(), 127u);
  EXPECT_EQ(server.text.substr(0, 3), "Zab");
  TextField full{"x", 3, "abc", 1, true};
  EXPECT_TRUE(text_key(&full, 'Z'));
  EXPECT_EQ(full.text, "aZb");
}

TEST_F(Menus, SwitchingScreensGuardsTheRestOfTheFrame) {
  open(kMenuMain);
  press(k.enter);  // "New Race"
  EXPECT_EQ(menu().current, kMenuNewRace);
  press(k.down);  // same frame: not given to the new screen
  EXPECT_EQ(menu().selected, 0);
  menu_frame_start();
  press(k.down);
  EXPECT_EQ(menu().selected, 1);
}

TEST_F(Menus, HoverSelectsAndOnlyAClickInsideActivates) {
  open(kMenuMain);
  place(0, PixelRect{100, 100, 300, 120});
  place(3, PixelRect{100, 160, 300, 180});
  menu_hover(200, 170);
  EXPECT_EQ(menu().selected, 3);
  EXPECT_EQ(menu().current, kMenuMain);
  menu_hover(100, 170);  // on the edge: strictly inside only
  EXPECT_EQ(menu().selected, 3);
  menu_pointer_set(500, 500);  // a click outside every item
  press(k.pointer);
  EXPECT_EQ(menu().current, kMenuMain);
  menu_pointer_set(200, 170);
  press(k.pointer);
  EXPECT_EQ(menu().current, kMenuTimeTrial);
}

TEST_F(Menus, ChooserPagesSkipEmptyRowsAndSetTheChoice) {
  Choice many{"Track", {}, 0};
  for (int i = 0; i < 45; ++i) many.texts.push_back("t" + std::to_string(i));
  open_chooser("Choose Track", &many, kMenuNewRace);
  menu_frame_start();
  EXPECT_EQ(menu().current, kMenuChooser);
  menu().selected = 22;  // "Next Page"
  press(k.enter, 2);
  EXPECT_EQ(menu().chooser.page, 2);  // the last page: 5 entries
  press(k.enter);
  EXPECT_EQ(menu().chooser.page, 2);
  press(k.up);
  EXPECT_EQ(menu().selected, 6);  // the fifth entry, over the empty rows
  press(k.down);
  EXPECT_EQ(menu().selected, 22);
  press(k.up);
  press(k.enter);
  EXPECT_EQ(many.index, 44);
  EXPECT_EQ(menu().current, kMenuNewRace);
  // Long lists stop at their last page.
  for (auto [count, last] : {std::pair{0, 0}, {20, 0}, {21, 1}, {1000, 49}})
    EXPECT_EQ(last_page(count), last) << count;
}

TEST_F(Menus, SeriesAndPlaybackListsOfFiveSkipDifferently) {
  std::string points;
  for (int i = 0; i < 40; ++i) points += "1 ";
  for (int i = 0; i < 5; ++i)
    write_file(folders.data + "cup" + std::to_string(i) + ".series",
               "Cup\n0 Novice\n1\nEv Dunes 0 2\n" + points + "\n" + points + "\n");
  for (int i = 0; i < 5; ++i) write_file(folders.data + "demos/d" + std::to_string(i) + ".trdemo", "x");
  settings().track.texts = {"Dunes"};
  settings().track_folders = {"dunes"};
  files_reset();
  series_state_reset();
  series_load_all();
  demo_list_build();
  ASSERT_EQ(series_list().size(), 5u);
  ASSERT_EQ(demo_list().size(), 5u);

  open(kMenuSeries);
  press(k.down);
  EXPECT_EQ(menu().selected, 2);  // "Prev Page" skipped on the first page
  press(k.down, 4);
  EXPECT_EQ(menu().selected, 6);
  press(k.down);
  EXPECT_EQ(menu().selected, 6);  // no empty rows, no "Next Page" on the last page

  open(kMenuPlayback);
  menu().selected = 7;  // the fifth demo
  press(k.down);
  EXPECT_EQ(menu().selected, 23);  // "Next Page"
  series_state_reset();
}

TEST_F(Menus, StabilityAppliesWhenItsWholePartChanges) {
  BikeSetup& b = settings().setup;
  open(kMenuBikeSetup);
  menu().selected = 10;
  b.stability.value = 3.4;
  b.stability.step = 0.2;
  b.leveling.value = -1;
  press(k.right);
  EXPECT_NEAR(b.stability.value, 3.6, 1e-6);
  EXPECT_EQ(b.leveling.value, -1);
  press(k.right, 2);
  EXPECT_NEAR(b.stability.value, 4.0, 1e-6);
  EXPECT_NE(b.leveling.value, -1);
  // "*" on "Stability" opens the advanced screen.
  press('*');
  EXPECT_EQ(menu().current, kMenuStability);
}

TEST_F(Menus, BikeChoiceRebuildsItsGraphicsAndMarksRiderInfo) {
  open(kMenuBikeSetup);
  menu().selected = 3;
  menu().rider_info_changed = false;
  settings().setup.bike_texture.index = 1;
  press(k.right);
  EXPECT_EQ(settings().setup.bike.index, 1);
  EXPECT_EQ(settings().setup.bike_texture.index, 0);
  EXPECT_TRUE(menu().rider_info_changed);
}

TEST_F(Menus, GraphicsPresetsAndEscapeOnTheQuitScreen) {
  open(kMenuGraphics);
  menu().selected = 2;
  press(k.enter);
  EXPECT_EQ(graphics_preset_current(), 3);  // "High Detail"
  menu().selected = 5;
  press(kCharSpace);
  EXPECT_EQ(graphics_preset_current(), 0);
  open(kMenuAdvancedGraphics);
  menu().selected = 9;
  settings().roost_density.value = 0;
  double before = 0;
  start_options().render.roost_frequency = 5;  // as --roostfrequency 5 would leave it
  press(k.right);
  EXPECT_GT(settings().roost_density.value, before);
  // The moved slider rules the roost at once.
  EXPECT_EQ(start_options().render.roost_frequency, static_cast<int>(settings().roost_density.value));
}

TEST_F(Menus, NewRaceStartRotatesTheLineUp) {
  ASSERT_TRUE(use_strip_track(folders.home));
  Settings& s = settings();
  for (Choice& gate : s.slots) gate.index = kSlotEmpty;
  s.slots[19].index = kSlotHuman;
  s.slots[0].index = kSlotRobot;
  s.laps.value = 1;
  start_options().rotate_lineup = 1;
  world_create();
  open(kMenuNewRace);
  menu().selected = 1;
  press(k.enter);
  EXPECT_EQ(menu().current, kMenuNone);
  EXPECT_EQ(gate_slot(19).type, kSlotHuman);
  EXPECT_NE(gate_slot(19).bike, nullptr);
  EXPECT_EQ(s.slots[20].index, kSlotHuman);
  EXPECT_EQ(s.slots[19].index, kSlotEmpty);
  EXPECT_EQ(s.slots[1].index, kSlotRobot);
  race_free();
  world_destroy();
}

TEST_F(Menus, RacingAgainstTheDefaultRecordingPlaysItAndRecordsNothing) {
  ASSERT_TRUE(use_strip_track(folders.home));
  world_create();
  int types[kGateSlots] = {kSlotHuman, kSlotRobot};
  ASSERT_TRUE(race_setup(types, false, true, 0, 1, 0));
  for (int i = 0; i < 300; ++i) race_step();
  race_free();
  demo_record_close();
  files_reset();
  demo_list_build();
  ASSERT_EQ(demo_list().size(), 1u);
  ASSERT_EQ(demo_list()[0].file, "demos/default.trdemo");

  Settings& s = settings();
  s.playback_mode.index = 1;  // "Race Against"
  s.record.index = 1;
  open(kMenuPlayback);
  menu().selected = 3;
  press(k.enter);
  EXPECT_EQ(menu().current, kMenuNone);
  bool told = false;
  for (int i = 0; i < kMessageLines; ++i)
    told |= std::string(message_line(i)) == "Can't record and play from same file - recording disabled";
  EXPECT_TRUE(told);
  EXPECT_TRUE(demo_playing());
  EXPECT_FALSE(demo_recording());
  EXPECT_EQ(gate_slot(19).type, kSlotHuman);  // the player's own gate
  race_free();
  demo_play_close();
  world_destroy();
}

TEST_F(Menus, AnUnknownKeyNameStaysUnboundAndIsWrittenBack) {
  write_file(folders.home + "config", "throttle_key=(k)NoSuchKey\nleveling=33\n");
  files_reset();
  config_read();
  bindings_resolve();
  EXPECT_EQ(settings().bindings[0].key_code, 0);
  EXPECT_EQ(settings().setup.leveling.value, 33);
  ASSERT_TRUE(config_write());
  std::string written = read_file(folders.home + "config");
  EXPECT_NE(written.find("throttle_key=(k)NoSuchKey\n"), std::string::npos);
  EXPECT_NE(written.find("leveling=33.000000\n"), std::string::npos);
  bindings_close();
}

// A virtual joystick, as the input layer's tests make one.
struct Pad {
  Pad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 1;
    desc.name = "Joystick 1";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) {
      instance = SDL_JoystickGetDeviceInstanceID(index);
      joystick = SDL_JoystickOpen(index);
    }
  }
  ~Pad() {
    if (joystick) SDL_JoystickClose(joystick);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
  }
  void pump() {
    SDL_JoystickUpdate();
    SDL_Event event;
    while (SDL_PollEvent(&event)) input_handle_event(event, ClockTime{1, 0});
  }
  SDL_JoystickID instance = -1;
  SDL_Joystick* joystick = nullptr;
};

TEST_F(Menus, CaptureSkipsAnOffCentreStickAndTakesTheOneMoved) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  {
    Pad pad;
    ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
    input_close();
    input_reset();
    input_open();
    SDL_JoystickSetVirtualAxis(pad.joystick, 0, -30000);  // resting off centre
    pad.pump();
    Binding& throttle = settings().bindings[0];
    LogCapture log;
    start_options().debug_level = 1;
    capture_start(&throttle);
    EXPECT_NE(log.text().find("Ignored (not centered)"), std::string::npos);
    capture_poll();
    EXPECT_EQ(menu().capture, &throttle);  // the off-centre stick is not offered

    SDL_JoystickSetVirtualAxis(pad.joystick, 1, -25000);
    pad.pump();
    capture_poll();
    EXPECT_EQ(menu().capture, nullptr);
    ASSERT_NE(throttle.axis_name, nullptr);
    EXPECT_EQ(throttle.key_name, nullptr);
    EXPECT_FLOAT_EQ(throttle.low, -0.0625f);
    EXPECT_FLOAT_EQ(throttle.high, -0.9375f);
    EXPECT_EQ(axis_read(throttle.axis), -25000);
    EXPECT_NE(log.text().find("Done watching pots"), std::string::npos);

    // A key press binds the key; "esc" cancels and keeps it.
    capture_start(&throttle);
    int q = key_by_name("q");
    capture_key(q);
    EXPECT_STREQ(throttle.key_name, key_name(q));
    EXPECT_EQ(throttle.key_code, q);
    EXPECT_EQ(throttle.axis, 0);
    capture_start(&throttle);
    capture_key(k.esc);
    EXPECT_EQ(throttle.key_code, q);
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST_F(Menus, ServerHistoryKeepsSixteenNewestFirstAndPageUpBrowsesIt) {
  Settings& st = settings();
  open(kMenuMultiplayer);
  auto connect_to = [&](const std::string& server) {
    open(kMenuMultiplayer);
    text_set(&st.server_name, server.c_str());
    press(k.down);  // "Connect"
    press(k.enter);
    network_reset();  // no network tick runs here: only the history is looked at
  };
  connect_to("alpha");
  connect_to("alpha");
  EXPECT_EQ(st.server_name_hist[0].text, "alpha");
  EXPECT_EQ(st.server_name_hist[1].text, "");
  for (int i = 1; i <= 16; ++i) connect_to("host" + std::to_string(i));
  EXPECT_EQ(st.server_name_hist[0].text, "host16");
  EXPECT_EQ(st.server_name_hist[15].text, "host1");  // "alpha" was pushed out
  // Page up from editing skips entry 0 when it is the text being edited.
  open(kMenuMultiplayer);
  press(k.down, 3);
  text_set(&st.server_name, "host16");
  press(k.page_up);
  EXPECT_EQ(st.server_name.text, "host15");
  press(k.page_up);
  EXPECT_EQ(st.server_name.text, "host14");
  press(k.page_down);
  EXPECT_EQ(st.server_name.text, "host15");
  // Connect with an empty field changes no history.
  connect_to("");
  EXPECT_EQ(st.server_name_hist[0].text, "host16");
}

}  // namespace
