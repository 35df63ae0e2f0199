// The console: commands and their replies, the chat rate limit, the history and
// the scroll-back, driven through its keys and lines as a player types them.
#include <gtest/gtest.h>

#include <string>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/messages.h"
#include "platform/input.h"
#include "race/demo.h"
#include "race/race.h"
#include "sound/engine.h"
#include "ui/host.h"
#include "test_support.h"
#include "ui_fixture.h"
#include "ui/console.h"
#include "ui/menu.h"

namespace {

class Console : public MenuFixture {
 protected:
  void SetUp() override {
    MenuFixture::SetUp();
    console_reset();
    ui_host() = UiHost{};
    ui_requests() = UiRequests{};
    ui_host().real_clock = 100;
  }
  // Types a line and presses enter, as a player would.
  void enter(const std::string& line) {
    for (char c : line) console_key(static_cast<unsigned char>(c));
    console_key(menu_keys().enter);
  }
  std::string newest() { return message_line(0); }
};

TEST_F(Console, CommandsMatchByPrefixOrExactWord) {
  enter("/fovx 90");
  EXPECT_EQ(newest(), "Usage: fov <degrees>");
  EXPECT_EQ(console_field(), "");
  enter("/fov 500");
  EXPECT_EQ(newest(), "fov set");
  EXPECT_EQ(settings().fov.value, 170);
  enter("\\fov 35.5");
  EXPECT_EQ(settings().fov.value, 35.5);

  // An exact word followed by more matches nothing: the line stays to be corrected.
  messages_reset();
  int entered = console_history_count();
  enter("/togglespy now");
  EXPECT_EQ(console_field(), "/togglespy now");
  EXPECT_EQ(newest(), "");
  EXPECT_EQ(console_history_count(), entered);
  console_reset();
  enter("/togglespy");
  EXPECT_EQ(newest(), "Spy mode ON");
  enter("/togglespy");
  EXPECT_EQ(newest(), "Spy mode OFF");

  enter("/bbopt 12");
  EXPECT_EQ(newest(), "Billboard optimization window is now 12");
  enter("/bbopt x");
  EXPECT_EQ(newest(), "Billboard optimization window is now 12");
  enter("/forcereload");
  EXPECT_EQ(newest(), "Track will be reloaded on next restart");
  enter("/fpshist");
  EXPECT_EQ(newest(), "128=0 64=0 32=0 16=0 8=0 4=0 2=0 1=0 ");
  enter("/randdump");
  EXPECT_EQ(newest().rfind("CURRENT = ", 0), 0u);
  EXPECT_EQ(newest().size(), 10u + 64u);
  // Commands that need a followed bike do nothing without one.
  messages_reset();
  EXPECT_FALSE(console_execute("/pipe 2"));
  EXPECT_FALSE(console_execute("/camangle 10 20"));
  EXPECT_EQ(newest(), "");
}

TEST_F(Console, ChatIsRateLimitedAndOfflineSaysSo) {
  enter("hello");
  EXPECT_EQ(newest(), "Not connected to server");
  EXPECT_EQ(console_field(), "");
  ui_host().real_clock = 101.5;
  enter("again");
  EXPECT_EQ(newest(), "No one likes a spammer");
  EXPECT_EQ(console_field(), "again");
  ui_host().real_clock = 102.5;
  console_key(menu_keys().enter);
  EXPECT_EQ(newest(), "Not connected to server");
  EXPECT_EQ(console_field(), "");
  // A line of garbage as long as the field allows is chat like any other.
  std::string garbage;
  for (int i = 0; i < 119; ++i) garbage += static_cast<char>('!' + (i * 37) % 90);
  ui_host().real_clock = 110;
  enter("/" + garbage.substr(1));
  EXPECT_EQ(console_field().size(), 119u);
}

TEST_F(Console, HistoryKeepsAHundredLinesAndRecallStopsAtTheEnds) {
  enter("/fov 20");
  console_key(menu_keys().up);
  EXPECT_EQ(console_field(), "/fov 20");
  console_key(menu_keys().down);
  EXPECT_EQ(console_field(), "");
  for (int i = 0; i < 105; ++i) enter("/fov " + std::to_string(10 + i));
  EXPECT_EQ(console_history_count(), 100);
  EXPECT_EQ(console_history(1), "/fov 114");
  EXPECT_EQ(console_history(99), "/fov 16");
  console_key(menu_keys().up);
  EXPECT_EQ(console_field(), "/fov 114");
  for (int i = 0; i < 150; ++i) console_key(menu_keys().up);
  EXPECT_EQ(console_field(), "/fov 16");
  for (int i = 0; i < 150; ++i) console_key(menu_keys().down);
  EXPECT_EQ(console_field(), "");

  for (int i = 0; i < 2000; ++i) console_key(menu_keys().page_up);
  EXPECT_EQ(console_scroll_back(), 950);
  for (int i = 0; i < 2000; ++i) console_key(menu_keys().page_down);
  EXPECT_EQ(console_scroll_back(), 0);
}

TEST_F(Console, SetupFilesRoundTrip) {
  BikeSetup& setup = settings().setup;
  setup.leveling.value = 42;
  enter("/writesetup  mine ");
  EXPECT_EQ(newest(), "Setup written");
  EXPECT_NE(read_file(folders.home + "setups/mine").find("leveling=42"), std::string::npos);
  setup.leveling.value = 7;
  menu().rider_info_changed = false;
  enter("/readsetup mine");
  EXPECT_EQ(newest(), "Setup updated");
  EXPECT_EQ(setup.leveling.value, 42);
  EXPECT_TRUE(menu().rider_info_changed);
  enter("/readsetup missing");
  EXPECT_EQ(newest(), "Error reading setup");
}

TEST_F(Console, BikeCommandsOnARide) {
  ASSERT_TRUE(use_strip_track(folders.home));
  world_create();
  int types[kGateSlots] = {kSlotHuman};
  struct Case {
    int bike;  // index in the bike list
    float spread, gain;
  };
  for (Case c : {Case{0, 0.9182072f, -0.85f}, Case{24, 0.3f, -0.75f}}) {
    settings().setup.bike.index = c.bike;
    ASSERT_TRUE(race_setup(types, false, true, 0, 1, 0));
    enter("/pipe 2");
    EXPECT_EQ(newest(), "Pipe updated");
    const PipeSetting& p = console_pipe();
    EXPECT_FLOAT_EQ(p.length, 2);
    EXPECT_FLOAT_EQ(p.spread, c.spread) << c.bike;
    EXPECT_FLOAT_EQ(p.gain, c.gain) << c.bike;
    EXPECT_EQ(p.first_tap, 0);
    EXPECT_EQ(p.last_tap, 15);
    // The followed bike's pipe now has a 2 ft first branch: 154 samples there and back.
    const EngineSound& sound = engine_sound(race().followed);
    EXPECT_EQ(sound.pipe_taps[0].read_offset, kRingSize - 154);
    EXPECT_FLOAT_EQ(sound.pipe_taps[15].gain, c.gain / 16);
  }
  enter("/camangle 90");
  EXPECT_EQ(newest(), "Usage: camangle <yaw> <pitch>");
  enter("/camangle 90 -10");
  EXPECT_EQ(newest(), "Camera aimed");

  // The recording takes the name at its close.
  enter("/namedemo race1 extra");
  EXPECT_EQ(newest(), "Demo name updated");
  // Longer than the line can hold when typed, so given straight to the console.
  EXPECT_TRUE(console_execute(("/namedemo " + std::string(1017, 'x')).c_str()));
  EXPECT_EQ(newest(), "Name too long");
  race_free();
  demo_record_close();
  EXPECT_TRUE(file_exists(folders.home + "demos/race1.trdemo"));
  enter("/namedemo race2.trdemo");
  EXPECT_EQ(newest(), "Not currently recording a demo");
  world_destroy();
}

}  // namespace
