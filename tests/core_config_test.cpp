/*
 * Tests the configuration reader and writer by writing "config" into the home folder held by
 * `folders` and reading it back into settings. The fixture resets settings before each test.
 * `read_lines` writes the given text, resets to defaults and reads it, so each parse starts from
 * defaults and not from an earlier test's state. `written` saves the current settings and returns
 * the file's text. The tests cover key order, clamping, bad or overlong text, stability-driven
 * aids, bike graphics lists, bindings, presets, setup files and a write that runs out of space.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/config.h"
#include "core/files.h"
#include "core/settings.h"
#include "test_support.h"

namespace {

struct ConfigTest : ::testing::Test {
  ScratchFolders folders;
  void SetUp() override { settings_reset(); }

  // Reads a configuration made of the given lines into fresh defaults.
  Settings& read_lines(const std::string& lines) {
    write_file(folders.home + "config", lines);
    // The reset comes after the file is written, so every value afterwards comes either from the
    // file or from the defaults.
    settings_reset();
    config_read();
    return settings();
  }
  std::string written() {
    // A failed write only records a test failure; the text returned is whatever is on disk at that
    // point.
    EXPECT_TRUE(config_write());
    return read_file(folders.home + "config");
  }
};

// Takes the text before the first '=' on each line. A line without '=' yields the whole line,
// because substr with npos runs to the end.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find('=')));
  return keys;
}

// The values are set through the same text setters that the reader uses. The second write must
// match the first byte for byte, so reading back loses nothing that the writer emits.
TEST_F(ConfigTest, UsageReadsWhatItWrote) {
  Settings& s = settings();
  s.xres = 1024;
  s.setup.name.text = "Kim";
  choice_set_by_text(&s.setup.bike, "kx125");
  slider_set_by_text(&s.setup.fork_preload_adjustment, "61");
  choice_set_by_text(&s.skill, "Expert");
  text_set(&s.server_name_hist[3], "example.org");
  binding_set_by_text(&s.bindings[0], "(0.1,0.9)joystick 1 axis 2");
  std::string first = written();

  // `s` is a reference taken before the reset, and the checks below rely on `settings_reset` and
  // `config_read` refilling that same object.
  settings_reset();
  config_read();
  EXPECT_EQ(s.xres, 1024);
  EXPECT_EQ(s.setup.name.text, "Kim");
  EXPECT_STREQ(choice_text(s.setup.bike), "kx125");
  EXPECT_DOUBLE_EQ(s.setup.fork_preload_adjustment.value, 61);
  EXPECT_STREQ(choice_text(s.skill), "Expert");
  EXPECT_EQ(s.server_name_hist[3].text, "example.org");
  EXPECT_STREQ(s.bindings[0].axis_name, "joystick 1 axis 2");
  EXPECT_EQ(written(), first);
}

TEST_F(ConfigTest, WritesEveryLineInOrder) {
  std::string text = written();
  std::vector<std::string> keys = keys_of(text);
  // The writer's key order is fixed: general settings, then the numbered slots, the bike setup,
  // the server history, the graphics and sound settings, and the bindings last.
  std::vector<std::string> expected = {"xres", "yres", "draw_fps", "draw_time", "draw_ping",
                                       "spy", "record", "skill", "minutes", "laps"};
  // Slot keys always use two digits, slot00 to slot39.
  for (int i = 0; i < 40; ++i) expected.push_back((i < 10 ? "slot0" : "slot") + std::to_string(i));
  for (const char* k :
       {"ghost_fade_distance", "time_trial_abort", "bike", "name", "number", "rider_texture",
        "head_texture", "bike_texture", "wheel_texture", "stability", "leveling", "roll_damping",
        "roll_limit_angle", "roll_limit_factor", "steering_damping", "steering_strength",
        "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor",
        "land_damping_falloff", "land_damping_factor", "arcade", "front_brake", "rear_brake",
        "stop_wheelies", "auto_shift", "auto_dab", "sticky_dab", "reverse_steering",
        "lean_indicator", "auto_clutch_rpms", "brake_torque", "rear_brake_torque",
        "max_dab_speed", "front_sprocket_adjustment", "rear_sprocket_adjustment",
        "fork_compression_adjustment", "fork_rebound_adjustment", "fork_spring_rate_adjustment",
        "fork_preload_adjustment", "fork_oil_level_adjustment", "shock_compression_adjustment",
        "shock_rebound_adjustment", "shock_spring_rate_adjustment", "shock_preload_adjustment",
        "rider_yspring", "rider_ydamping", "rider_zspring", "rider_zdamping",
        "rider_mass_distribution", "video_mode", "server_name"})
    expected.push_back(k);
  // Sixteen history keys, with two-digit suffixes, server_name_hist00 to server_name_hist15.
  for (int i = 0; i < 16; ++i)
    expected.push_back((i < 10 ? "server_name_hist0" : "server_name_hist") + std::to_string(i));
  for (const char* k :
       {"ground_detail", "ground_texture_detail", "ground_texture_dim", "ground_mipmaps",
        "render_texture", "use_shader", "roost_density", "lens_flare", "hide_rider",
        "rigid_camera", "model_detail", "model_texture_detail", "fov", "first_person_height",
        "first_person_angle", "volume", "playback_mode", "billboard_optimize_lookahead"})
    expected.push_back(k);
  for (const char* k : kBindingKeys) expected.push_back(k);
  EXPECT_EQ(keys, expected);

  // Samples of the default file text: numbers are written in %f form with six decimals, and key
  // bindings carry a "(k)" prefix.
  for (const char* line :
       {"xres=640\n", "minutes=0.000000\n", "laps=5.000000\n", "slot17=Robot\n", "slot19=Human\n",
        "slot23=Empty\n", "bike=450sxf(2011)\n", "name=Unnamed Rider\n", "number=999\n",
        "rider_mass_distribution=0.330000\n", "video_mode=Default Fullscreen\n",
        "ground_texture_dim=64x64\n", "render_texture=Software\n", "roost_density=1000.000000\n",
        "rewind_key=(k)\\\n", "dab_key=(k)right ctrl\n", "stability=100.000000\n",
        "direct_steering=0.000000\n", "roll_damping=80.000000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(ConfigTest, StabilityInterpolatesTheAids) {
  struct Case {
    const char* stability;
    // A pointer to member lets one table check different sliders of the same BikeSetup.
    Slider BikeSetup::*aid;
    double expected;
  };
  const Case cases[] = {
      {"50", &BikeSetup::roll_damping, 65},  // halfway between 60 and 70
      {"50", &BikeSetup::slow_damping_factor, 1.75},
      {"90", &BikeSetup::direct_steering, 0.5},
      {"0", &BikeSetup::roll_limit_angle, 90},
      {"10", &BikeSetup::roll_limit_angle, 67.5},
      {"100", &BikeSetup::roll_damping, 80},
      {"70", &BikeSetup::land_damping_falloff, 0.25},
      {"30", &BikeSetup::land_damping_factor, 1.75},
  };
  for (const Case& c : cases) {
    settings_reset();
    BikeSetup& setup = settings().setup;
    // `setup_apply_line` returns true for any key belonging to the bike setup group.
    EXPECT_TRUE(setup_apply_line(&setup, "stability", c.stability));
    EXPECT_DOUBLE_EQ((setup.*c.aid).value, c.expected) << c.stability;
  }
  // Aid lines after the stability line win.
  Settings& s = read_lines("stability=50\nroll_damping=12\n");
  EXPECT_DOUBLE_EQ(s.setup.roll_damping.value, 12);
  // The slow damping factor keeps its stability-derived 1.75, because only roll damping was
  // overridden.
  EXPECT_DOUBLE_EQ(s.setup.slow_damping_factor.value, 1.75);
}

TEST_F(ConfigTest, ValuesAreClampedAndBadTextLeavesTheSetting) {
  // Bad lines sit among good ones, so the read must carry on past each bad line. The line without
  // '=', the unknown key and the unrecognised ground_texture_distance are all skipped.
  Settings& s = read_lines(
      "laps=80\nfov=5\nxres=abc\nyres=600\nskill=Legend\nminutes=lots\nno equals sign\n"
      "unknown_key=3\nground_texture_distance=9\nname=A very long name that goes on and on "
      "beyond sixty-three characters\nnumber=12345\nvolume=3\r\n");
  // Out-of-range numbers are clamped: 80 laps becomes the maximum of 50, and a field of view of 5
  // rises to 10.
  EXPECT_DOUBLE_EQ(s.laps.value, 50);
  EXPECT_DOUBLE_EQ(s.fov.value, 10);
  // Unparsable numbers ("abc", "lots") and an unknown choice ("Legend") leave the default in
  // place.
  EXPECT_EQ(s.xres, 640);
  EXPECT_EQ(s.yres, 600);
  EXPECT_STREQ(choice_text(s.skill), "Novice");
  EXPECT_DOUBLE_EQ(s.minutes.value, 0);
  // Text fields are cut to their capacity: the name to 63 characters and the number to 3
  // characters, so "12345" becomes "123".
  EXPECT_EQ(s.setup.name.text.size(), 63u);
  EXPECT_EQ(s.setup.number.text, "123");
  EXPECT_DOUBLE_EQ(s.volume.value, 3);
}

TEST_F(ConfigTest, TrailingCarriageReturnsAreDropped) {
  // Both carriage returns of "\r\r\n" are stripped, not just the last one.
  Settings& s = read_lines("skill=Expert\r\nserver_name=race.example\r\r\n");
  EXPECT_STREQ(choice_text(s.skill), "Expert");
  EXPECT_EQ(s.server_name.text, "race.example");
}

TEST_F(ConfigTest, OverlongLinesAndHistoryEntriesAreHarmless) {
  std::string long_value(3000, 'q');
  std::string history(127, 'h');
  Settings& s = read_lines("server_name=" + long_value + "\nserver_name_hist02=" + history +
                           "\nserver_name_hist03=" + history.substr(1) + "\nslot05=Robot\n");
  // A 3000-character value is cut to 127 characters. The slot line after it still parses, so an
  // overlong line does not throw later lines out of step.
  EXPECT_EQ(s.server_name.text.size(), 127u);
  // A history entry of exactly 127 characters is left empty, while one of 126 characters is kept
  // whole.
  EXPECT_EQ(s.server_name_hist[2].text, "");
  EXPECT_EQ(s.server_name_hist[3].text.size(), 126u);
  EXPECT_STREQ(choice_text(s.slots[5]), "Robot");
}

TEST_F(ConfigTest, BikeLineRebuildsTheBikeGraphics) {
  for (const char* name : {"crf250-alt1.png", "crf250-alt2.png", "crf250-alt2_norm.png",
                           "kx125-alt1.png", "textures/crf250-red.png"})
    write_file(folders.data + name, "x");
  // The data files are created before `files_reset`, which runs before any settings are read.
  files_reset();

  Settings& s = read_lines("bike=crf250\nbike_texture=alt2\n");
  // A bare bike name selects the matching choice that carries a year suffix.
  EXPECT_STREQ(choice_text(s.setup.bike), "crf250(2008)");
  // The texture list is "default" plus each skin named for this bike. The file in the textures
  // subfolder counts, while the _norm file and the other bike's file do not.
  EXPECT_EQ(s.setup.bike_texture.texts,
            (std::vector<std::string>{"default", "alt1", "alt2", "red"}));
  EXPECT_STREQ(choice_text(s.setup.bike_texture), "alt2");

  // The bike line comes last here, so it resets the graphics to "default".
  read_lines("bike_texture=alt2\nbike=crf250(2009)\n");
  EXPECT_STREQ(choice_text(s.setup.bike_texture), "default");

  // An unknown bike leaves the bike and still rebuilds the list.
  read_lines("bike=kx125\nbike_texture=alt1\nbike=no such bike\n");
  // The unknown bike name is ignored, but the texture choice is still rebuilt and reset to
  // "default".
  EXPECT_STREQ(choice_text(s.setup.bike), "kx125");
  EXPECT_STREQ(choice_text(s.setup.bike_texture), "default");
}

TEST_F(ConfigTest, VariantListsOfferTheSkinsOfAPrefix) {
  for (const char* name : {"rider_body-red.png", "bikes/rider_body-blue.png",
                           "rider_body-red_norm.png", "rider_body-red_spec.png",
                           "rider_head-red.png", "rider_body-old.ppm", "xrider_body-no.png"})
    write_file(folders.data + name, "P6 1 1 255\n...");
  files_reset();
  std::vector<std::string> files, labels;
  variant_list("rider_body-", &files, &labels);
  // Listed files carry an "@" prefix and are sorted by label after a leading empty "default"
  // entry. The _norm and _spec maps, the .ppm file, the other prefix and a name merely containing
  // the prefix are all left out.
  EXPECT_EQ(files, (std::vector<std::string>{"", "@bikes/rider_body-blue.png",
                                             "@rider_body-red.png"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"default", "blue", "red"}));
}

TEST_F(ConfigTest, BindingsTakeKeysOrAxes) {
  Settings& s = read_lines(
      "throttle_key=(0.1,0.9)joystick 1 axis 2\nfront_brake_key=q\nrear_brake_key=(k)q\n"
      "left_key=  (k)left shift\n");
  const Binding& throttle = s.bindings[0];
  // An entry of the form "(low,high)name" binds an axis with that range and clears the key name.
  EXPECT_EQ(throttle.key_name, nullptr);
  EXPECT_STREQ(throttle.axis_name, "joystick 1 axis 2");
  EXPECT_FLOAT_EQ(throttle.low, 0.1f);
  EXPECT_FLOAT_EQ(throttle.high, 0.9f);
  EXPECT_STREQ(s.bindings[1].key_name, "q");
  // A bare "q" and "(k)q" give the same pointer, so key names come from one shared pool and can be
  // compared by address.
  EXPECT_EQ(s.bindings[1].key_name, s.bindings[2].key_name);  // pooled
  EXPECT_STREQ(s.bindings[3].key_name, "left shift");

  std::string text = written();
  EXPECT_NE(text.find("throttle_key=(0.100000,0.900000)joystick 1 axis 2\n"), std::string::npos);
  EXPECT_NE(text.find("front_brake_key=(k)q\n"), std::string::npos);
}

TEST_F(ConfigTest, UnboundBindingIsNotWrittenAndReadsBackAsDefault) {
  Settings& s = settings();
  // Empty text unbinds the entry. The writer then omits its line, and reading back restores the
  // default key for that binding.
  binding_set_by_text(&s.bindings[5], "");
  std::string text = written();
  EXPECT_EQ(text.find("clutch_key="), std::string::npos);
  settings_reset();
  config_read();
  EXPECT_STREQ(s.bindings[5].key_name, "z");
}

TEST_F(ConfigTest, FramebufferChoiceSelectsTheRenderingMethod) {
  // The use_fbo key is still read and mapped onto render_texture. A later render_texture line
  // overrides it, and use_fbo is never written back.
  EXPECT_STREQ(choice_text(read_lines("use_fbo=No\n").render_texture), "Hardware/Copy");
  EXPECT_STREQ(choice_text(read_lines("use_fbo=Yes\n").render_texture), "Hardware/Direct");
  EXPECT_STREQ(choice_text(read_lines("use_fbo=No\nrender_texture=Software\n").render_texture),
               "Software");
  EXPECT_EQ(written().find("use_fbo"), std::string::npos);
}

TEST_F(ConfigTest, GraphicsPresetsApplyAndAreRecognised) {
  Settings& s = settings();
  // The default settings match preset 0.
  EXPECT_EQ(graphics_preset_current(), 0);
  graphics_preset_apply(3);
  EXPECT_EQ(graphics_preset_current(), 3);
  EXPECT_DOUBLE_EQ(s.ground_detail.value, 90);
  EXPECT_STREQ(choice_text(s.ground_texture_dim), "256x256");
  graphics_preset_apply(1);
  EXPECT_STREQ(choice_text(s.use_shader), "No");
  EXPECT_DOUBLE_EQ(s.roost_density.value, 0);
  EXPECT_EQ(graphics_preset_current(), 1);
  s.model_detail.value = 26;
  // Changing one setting to a value no preset uses makes `graphics_preset_current` report -1.
  EXPECT_EQ(graphics_preset_current(), -1);
  // "Normal" differs from "Compatibility" only in the texture resolution and method.
  graphics_preset_apply(2);
  EXPECT_EQ(graphics_preset_current(), 2);
}

TEST_F(ConfigTest, SetupFileCarriesOnlyTheBikeGroup) {
  std::string path = folders.home + "setups/fast";
  Stream* out = stream_open("@setups/fast", "wb");
  ASSERT_NE(out, nullptr);
  setup_write(settings().setup, out);
  stream_close(out);
  std::vector<std::string> keys = keys_of(read_file(path));
  // A setup file holds only the 49 bike-group keys, from bike through rider_mass_distribution.
  ASSERT_EQ(keys.size(), 49u);
  EXPECT_EQ(keys.front(), "bike");
  EXPECT_EQ(keys.back(), "rider_mass_distribution");
  // Keys outside the bike group are refused by the setup parser.
  EXPECT_FALSE(setup_apply_line(&settings().setup, "xres", "800"));
}

TEST_F(ConfigTest, AFullDiskKeepsTheOldConfiguration) {
  ASSERT_TRUE(config_write());
  const std::string old_config = read_file(folders.home + "config");
  ASSERT_GT(old_config.size(), 200u);
  settings().laps.value = 7;  // something to change
  {
    // The size limit lasts only for this scope, so the last write below runs with no limit.
    FileSizeLimit limit(100);
    EXPECT_FALSE(config_write());
  }
  EXPECT_EQ(read_file(folders.home + "config"), old_config);
  // After the failed write, the old file survives whole and no other file is left in the folder.
  EXPECT_EQ(folder_names(folders.home), std::vector<std::string>{"config"});
  EXPECT_TRUE(config_write());
  EXPECT_NE(read_file(folders.home + "config"), old_config);
}

}  // namespace

TEST(SettingsText, NonFiniteNumbersAreRefused) {
  settings_reset();
  Slider& minutes = settings().minutes;
  Binding& binding = settings().bindings[0];
  // The list holds NaN and infinities in both cases and signs, plus 1e39, which is beyond float
  // range.
  for (const char* text : {"nan", "NAN", "inf", "-inf", "1e39"}) {
    double before = minutes.value;
    EXPECT_FALSE(slider_set_by_text(&minutes, text)) << text;
    EXPECT_EQ(minutes.value, before) << text;
    binding_set_by_text(&binding, (std::string("(") + text + ",1)joy.axis[0]").c_str());
    // A non-finite range bound rejects the whole axis binding, leaving no axis name.
    EXPECT_EQ(binding.axis_name, nullptr) << text;
  }
  EXPECT_TRUE(slider_set_by_text(&minutes, "7"));
  EXPECT_EQ(minutes.value, 7);
}
