/*
 * Tests the startup path: command-line parsing into StartOptions and the settings, render settings
 * derived from the configuration, track and demo lists built from scratch folders, the game-data
 * digest check, and startup_run's help and failure exits. Command-line cases go through parse,
 * which resets the settings first, so no case sees another's values. Fixture tests reset startup
 * state and settings in SetUp and write their files under ScratchFolders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "game/startup.h"
#include "race/demo.h"
#include "track/track_list.h"
#include "test_support.h"
#include "track/digest.h"

namespace {

// Holds one parse's outcome, the options it filled, and everything written to standard error
// during it.
struct Parsed {
  ParseResult result;
  StartOptions options;
  std::string errors;
};

// Takes args by value because it inserts the program name as argv[0]. It seeds options.render from
// the freshly reset settings, so options only override derived values. Standard error is captured
// around the parser alone.
Parsed parse(std::vector<const char*> args) {
  settings_reset();
  args.insert(args.begin(), "tallrut");
  Parsed parsed;
  // Without this seeding, fields an option leaves alone would not hold their derived defaults. For
  // example, --ground-texture-detail keeps model_texture_level at the derived 1.
  parsed.options.render = render_settings_derive(settings());
  testing::internal::CaptureStderr();
  parsed.result = command_line_parse(static_cast<int>(args.size()), args.data(), &parsed.options,
                                     &settings());
  parsed.errors = testing::internal::GetCapturedStderr();
  return parsed;
}

// Shows that "--name=value" and "--name value" both work, and that out-of-range numbers are
// clamped rather than rejected.
TEST(CommandLine, ValuesInEitherFormAndClamping) {
  EXPECT_EQ(parse({"--width=800"}).result, ParseResult::kContinue);
  EXPECT_EQ(settings().xres, 800);
  parse({"--width", "800", "--height", "600"});
  EXPECT_EQ(settings().xres, 800);
  EXPECT_EQ(settings().yres, 600);

  struct Case {
    std::vector<const char*> args;
    int RenderSettings::*field;
    int expected;
  };
  // --texture-detail sets both texture levels and clamps to 0..4, so 9 gives 4 and -3 gives 0.
  // --ground-texture-detail touches only the ground level. A roost frequency of 5000 is capped at
  // 1000.
  const Case int_cases[] = {
      {{"--texture-detail", "9"}, &RenderSettings::model_texture_level, 4},
      {{"--texture-detail", "9"}, &RenderSettings::ground_texture_level, 4},
      {{"--texture-detail=-3"}, &RenderSettings::ground_texture_level, 0},
      {{"--ground-texture-detail", "2"}, &RenderSettings::ground_texture_level, 2},
      {{"--ground-texture-detail", "2"}, &RenderSettings::model_texture_level, 1},
      {{"--roostfrequency", "5000"}, &RenderSettings::roost_frequency, 1000},
  };
  // The member pointer picks which RenderSettings field each case checks.
  for (const Case& c : int_cases) EXPECT_EQ(parse(c.args).options.render.*c.field, c.expected);

  // Fake lag is given in milliseconds and stored in seconds, capped at one: 40 gives 0.04 and 2500
  // gives 1.0. Fake loss is capped at 100.
  EXPECT_FLOAT_EQ(parse({"--fake-lag", "2500"}).options.fake_lag, 1.0f);
  EXPECT_FLOAT_EQ(parse({"--fake-lag", "40"}).options.fake_lag, 0.04f);
  EXPECT_EQ(parse({"--fake-loss", "150"}).options.fake_loss, 100);
  // A zero LOD scale is raised to a small positive minimum, and erode is capped at 1.
  EXPECT_FLOAT_EQ(parse({"--lod-scale", "0"}).options.render.lod_scale, 0.000001f);
  EXPECT_FLOAT_EQ(parse({"--erode=7"}).options.erode, 1.0f);
  // A value with a leading number and trailing text, like "24bits", yields that number. "many"
  // leaves rotate_lineup at 0.
  EXPECT_EQ(parse({"--depth", "24bits"}).options.depth, 24);
  EXPECT_EQ(parse({"--rotate-lineup", "many"}).options.rotate_lineup, 0);
  EXPECT_EQ(parse({"--rotate-lineup", "3"}).options.rotate_lineup, 3);
  StartOptions far = parse({"--max-detail-distance", "100"}).options;
  EXPECT_FLOAT_EQ(far.fade_out_distance, 105);
  StartOptions chase = parse({"--chase-center=1,2,3"}).options;
  EXPECT_FLOAT_EQ(chase.chase_center[2], 3);
  EXPECT_EQ(parse({"--super-debug"}).options.debug_level, 2);
  // When options conflict, the later one wins.
  EXPECT_FALSE(parse({"--learn", "--nolearn"}).options.learn);
}

// Each malformed input ends the parse with kError and exactly one line on standard error. A first
// file name is accepted even if it does not exist. In the last case, "--fugly" is still read as an
// option, and "two" becomes the second file.
TEST(CommandLine, ErrorsGoToStandardError) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--width800"}, "bad option '--width800'\n"},
      {{"-x"}, "bad option '-x'\n"},
      {{"--erode", "abc"}, "Bad arg for --erode\n"},
      {{"--texture-detail", "high"}, "Bad arg for --texture-detail\n"},
      {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
      {{"--lock-fps"}, "Bad arg for --lock-fps\n"},
      {{"--fake-loss="}, "Bad arg for --fake-loss\n"},
      {{"one.trdemo", "two.trdemo"}, "Too many files!\n"},
      {{"missing.trdemo", "--fugly", "two"}, "Too many files!\n"},
  };
  for (const Case& c : cases) {
    Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.result, ParseResult::kError) << c.message;
    EXPECT_EQ(parsed.errors, c.message);
  }
  // --bikes only warns. Parsing continues, so the following --fugly still takes effect.
  Parsed bikes = parse({"--bikes", "4", "--fugly"});
  EXPECT_EQ(bikes.result, ParseResult::kContinue);
  EXPECT_EQ(bikes.errors, "--bikes doesn't do anything anymore\n");
  EXPECT_TRUE(bikes.options.fugly);
}

// After "--", every argument is a file name, even one that looks like an option; two of them are
// too many.
TEST(CommandLine, DoubleDashMakesTheRestFileNames) {
  Parsed parsed = parse({"--", "--fugly"});
  EXPECT_EQ(parsed.result, ParseResult::kContinue);
  EXPECT_FALSE(parsed.options.fugly);
  EXPECT_EQ(parsed.options.demo_file, "--fugly");
  EXPECT_EQ(parse({"--", "-a", "-b"}).errors, "Too many files!\n");
}

// --open-home returns kOpenHome before the unknown option after it can cause an error. --connect
// strips a leading "tallrut:" from its value.
TEST(CommandLine, OpenHomeStopsAtOnceAndConnectDropsItsPrefix) {
  EXPECT_EQ(parse({"--open-home", "--no-such-option"}).result, ParseResult::kOpenHome);
  EXPECT_EQ(parse({"--connect", "tallrut:race.example:19800"}).options.connect,
            "race.example:19800");
  EXPECT_EQ(parse({"--connect=race.example"}).options.connect, "race.example");
  StartOptions track = parse({"--track", "sandpit"}).options;
  EXPECT_TRUE(track.track_given);
  EXPECT_EQ(track.track, "sandpit");
}

// With default settings, model_detail 10 gives lod_scale 1.8 cubed. The bias halves as
// model_detail doubles: 10 gives 50, and 20 gives 25.
TEST(CommandLine, RenderSettingsDeriveFromTheConfiguration) {
  settings_reset();
  RenderSettings r = render_settings_derive(settings());
  EXPECT_FLOAT_EQ(r.ground_detail_factor, 0.125f / 70);
  EXPECT_EQ(r.ground_texture_level, 1);
  EXPECT_EQ(r.model_texture_level, 1);
  EXPECT_EQ(r.ground_texture_size, 64);
  EXPECT_FLOAT_EQ(r.lod_scale, 1.0f);
  EXPECT_FLOAT_EQ(r.lod_bias, 0.0f);
  EXPECT_EQ(r.roost_frequency, 1000);

  settings().model_detail.value = 10;  // s = 1.8, cubed
  r = render_settings_derive(settings());
  EXPECT_NEAR(r.lod_scale, 1.8 * 1.8 * 1.8, 1e-5);
  EXPECT_FLOAT_EQ(r.lod_bias, 50.0f);
  settings().model_detail.value = 20;
  EXPECT_FLOAT_EQ(render_settings_derive(settings()).lod_bias, 25.0f);
}

struct StartupTest : ::testing::Test {
  ScratchFolders folders;
  void SetUp() override {
    startup_reset();
    settings_reset();
  }
};

// Only the first line of desc is used, with its CR dropped. A blank first line gives an empty
// text, and a missing desc gives the folder name. Sorting ignores case: "", "apple orchard",
// "both", "Mud Bath", "nodesc". A folder with both terrain files counts once, and terrain.hfx is
// not a track. track_folders stays parallel to the texts.
TEST_F(StartupTest, TracksAreSortedByDescriptionIgnoringCase) {
  write_file(folders.data + "zeta/terrain.hf", "7 1 0 1\n");
  write_file(folders.data + "zeta/desc", "apple orchard\r\nsecond line\n");
  write_file(folders.data + "alpha/terrain.hf.gz", "");
  write_file(folders.data + "alpha/desc", "Mud Bath\n");
  write_file(folders.data + "nodesc/terrain.hf", "");
  write_file(folders.data + "blank/terrain.hf", "");
  write_file(folders.data + "blank/desc", "\nnot this\n");
  write_file(folders.data + "both/terrain.hf", "");
  write_file(folders.data + "both/terrain.hf.gz", "");
  write_file(folders.data + "notatrack/terrain.hfx", "");
  ASSERT_TRUE(track_list_build());
  const Settings& s = settings();
  EXPECT_EQ(s.track.texts,
            (std::vector<std::string>{"", "apple orchard", "both", "Mud Bath", "nodesc"}));
  EXPECT_EQ(s.track_folders, (std::vector<std::string>{"blank", "zeta", "both", "alpha", "nodesc"}));
}

// A description longer than kMaxDescription characters is cut to exactly that length.
TEST_F(StartupTest, AnEndlessDescriptionIsCut) {
  write_file(folders.data + "long/terrain.hf", "");
  write_file(folders.data + "long/desc", std::string(3 * kMaxDescription, 'a'));
  ASSERT_TRUE(track_list_build());
  EXPECT_EQ(settings().track.texts[0], std::string(kMaxDescription, 'a'));
}

// With no track folders, the build reports failure.
TEST_F(StartupTest, NoTrackAtAll) { EXPECT_FALSE(track_list_build()); }

// Only .trdemo files anywhere under home's demos folder are listed, including subfolders. They are
// named by the file name minus that extension and sorted by name, and file stays relative to home.
// demo_page fills slots past the list with empty strings.
TEST_F(StartupTest, DemosAreNamedAfterTheirFiles) {
  for (const char* name : {"demos/b.race.trdemo", "demos/a.trdemo", "demos/old/c.trdemo",
                           "demos/x.txt", "other/d.trdemo"})
    write_file(folders.home + name, "TR05");
  demo_list_build();
  std::vector<std::string> names;
  for (const DemoEntry& demo : demo_list()) names.push_back(demo.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b.race", "c"}));
  EXPECT_EQ(demo_list()[2].file, "demos/old/c.trdemo");
  EXPECT_EQ(demo_page()[1], "b.race");
  EXPECT_EQ(demo_page()[3], "");
}

// Data counts as present only when a zzzz.saf's digest matches the given uppercase hex. A matching
// home copy succeeds even while the data-folder copy differs.
TEST_F(StartupTest, GameDataMustMatchTheDigest) {
  std::string archive = "5 rabbithill/desc\n-\nHello";
  DigestContext context;
  digest_init(&context);
  digest_update(&context, archive.data(), archive.size());
  digest_final(&context);
  std::string hex;
  for (uint8_t byte : context.result) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", byte);
    hex += pair;
  }
  EXPECT_FALSE(game_data_present(hex.c_str()));
  write_file(folders.data + "zzzz.saf", archive);
  EXPECT_TRUE(game_data_present(hex.c_str()));
  write_file(folders.data + "zzzz.saf", archive + "!");
  EXPECT_FALSE(game_data_present(hex.c_str()));
  // A matching copy in the home folder is found first.
  write_file(folders.home + "zzzz.saf", archive);
  EXPECT_TRUE(game_data_present(hex.c_str()));
}

// If DISPLAY was unset or empty to begin with, it is left unset afterwards.
TEST_F(StartupTest, MissingGameDataEndsWithAFailure) {
  // No display: the message box goes to standard error only.
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  const char* args[] = {"tallrut"};
  testing::internal::CaptureStderr();
  // A digest of forty zeros matches no file here, so startup fails with exit code 1.
  int code = startup_run(1, args, std::string(40, '0').c_str());
  std::string errors = testing::internal::GetCapturedStderr();
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(errors, "Can't find game data\n");
}

// --help after other options still prints usage to standard output and exits 0.
// command_line_wants_help recognises -h but ignores --help after "--".
TEST_F(StartupTest, HelpPrintsTheUsageAndSucceeds) {
  const char* args[] = {"tallrut", "--width", "800", "--help"};
  testing::internal::CaptureStdout();
  int code = startup_run(4, args, std::string(40, '0').c_str());
  std::string usage = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(usage.rfind("usage: tallrut", 0), 0u);
  EXPECT_NE(usage.find("  --track VALUE"), std::string::npos);
  EXPECT_TRUE(command_line_wants_help(2, std::vector<const char*>{"tallrut", "-h"}.data()));
  EXPECT_FALSE(command_line_wants_help(3, std::vector<const char*>{"tallrut", "--", "--help"}.data()));
}

// A script named xdg-open, placed first on PATH, records its argument in "opened". The original
// PATH is restored right after the call.
TEST_F(StartupTest, OpenHomeCreatesTheFolderAndHandsItToTheDesktop) {
  // A stand-in for the desktop's opener records the folder it was given.
  std::string bin = folders.root + "bin/";
  write_file(bin + "xdg-open", "#!/bin/sh\necho \"$1\" > \"" + folders.root + "opened\"\n");
  chmod((bin + "xdg-open").c_str(), 0755);
  std::string path = std::string(getenv("PATH"));
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  EXPECT_FALSE(file_exists(folders.home));
  open_home_folder();
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(file_exists(folders.home));
  // folders.home ends with a slash, and the opener is given the path without it.
  EXPECT_EQ(read_file(folders.root + "opened"), folders.home.substr(0, folders.home.size() - 1) + "\n");
}

}  // namespace
