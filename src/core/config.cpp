// The configuration: built-in defaults, then "@config", then the command line.
//
// Every setting is a record of settings.h. The file is lines of "key=value";
// reading applies lines in file order, so a later line wins, and anything it does
// not understand leaves the setting as it was. The bike setup group has its own
// key list, shared with the setup files of the console. "Stability" is a master
// setting that interpolates the twelve stability aids from one table.

#include "core/config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"

// Texts of the bike choice, by the choice's index. kBikeFamilyPrefixes below runs parallel to this
// table, entry for entry.
const char* const kBikeNames[kBikeNameCount] = {
    "450sxf(2011)", "crf450(2011)", "kx450f(2011)", "rmz450(2011)", "yz450f(2011)",
    "350sxf(2011)", "250sx(2012)",  "cr250(2007)",  "kx250(2006)",  "rm250(2008)",
    "yz250(2012)",  "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)",
    "crf250(2008)", "kx250f(2008)", "rmz250(2008)", "yz250f(2008)", "crf250(2007)",
    "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "yz250f_se(2006)", "cr125",
    "kx125",        "rm125",        "yz125",        "rs50cr",       "rs50kx",
    "rs50rm",       "rs50yz"};

// The graphics file prefix of each bike, by the same index as kBikeNames. Model years share one
// prefix (rows 11, 15 and 19 all use "crf250-"), and the last four bikes reuse the 125 prefixes.
const char* const kBikeFamilyPrefixes[kBikeNameCount] = {
    "450sxf-", "crf450-", "kx450f-", "rmz450-", "yz450f-", "350sxf-",    "250sx-",
    "cr250-",  "kx250-",  "rm250-",  "yz250-",  "crf250-", "kx250f-",    "rmz250-",
    "yz250f-", "crf250-", "kx250f-", "rmz250-", "yz250f-", "crf250-",    "kx250f-",
    "rmz250-", "yz250f-", "yz250f_se-", "cr125-", "kx125-", "rm125-",    "yz125-",
    "cr125-",  "kx125-",  "rm125-",  "yz125-"};

// Configuration keys of the bindings, by binding index. kBindingDefaults and Settings::bindings
// use the same order, and config_write emits these keys last, in this order.
const char* const kBindingKeys[kBindings] = {
    "throttle_key", "front_brake_key", "rear_brake_key", "left_key",         "right_key",
    "clutch_key",   "upshift_key",     "downshift_key",  "dab_key",          "back_up_key",
    "lean_forward_key", "lean_backward_key", "pause_key", "step_key",        "rewind_key",
    "skip_key",     "prev_key",        "next_key",       "console_key",      "screenshot_key"};

// Names of the columns of kPresetTable, in the same order.
const char* const kGraphicsPresetNames[kGraphicsPresets] = {"Compatibility", "High FPS", "Normal",
                                                            "High Detail"};

namespace {

// Size of the buffer each configuration line is read into.
constexpr int kLineSize = 1024;
// Length limit of each server history field. A history line whose value is longer than this is
// ignored on reading.
constexpr int kServerHistoryLength = 126;
constexpr const char* kDefaultServer = "localhost";

struct BindingDefault {
  const char* label;
  const char* key_name;
};

// Label and starting key of each binding. settings_reset passes key_name through
// binding_set_by_text, the same path that a "..._key" line from the file takes.
constexpr BindingDefault kBindingDefaults[kBindings] = {
    {"Throttle", "x"},      {"Front Brake", "c"},   {"Rear Brake", "v"},
    {"Left", "left"},       {"Right", "right"},     {"Clutch", "z"},
    {"Upshift", "up"},      {"Downshift", "down"},  {"Sit/Dab", "right ctrl"},
    {"Back up", "b"},       {"Lean Forward", "n"},  {"Lean Backward", "m"},
    {"Pause", "pause"},     {"Step", "."},          {"Rewind", "\\"},
    {"Skip", "/"},          {"Previous Bike", "["}, {"Next Bike", "]"},
    {"Chat", "t"},          {"Screenshot", "s"}};

// Stability aid rows: values at stability 0, 20, 40, 60, 80 and 100.
struct StabilityRow {
  // A member pointer into BikeSetup, so that one loop in apply_stability can write any of the
  // aids.
  Slider BikeSetup::*aid;
  double at[6];
};

// Example at stability 50: s = 2.5, so i = 2 and m = 0.5. Roll damping becomes 60 + 0.5 × (70 −
// 60) = 65, and roll limit angle becomes 45 + 0.5 × (40 − 45) = 42.5.
constexpr StabilityRow kStabilityTable[] = {
    {&BikeSetup::leveling, {20, 20, 20, 20, 20, 20}},
    {&BikeSetup::roll_damping, {40, 50, 60, 70, 75, 80}},
    {&BikeSetup::roll_limit_angle, {90, 45, 45, 40, 35, 35}},
    {&BikeSetup::roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&BikeSetup::steering_damping, {45, 45, 45, 45, 45, 45}},
    {&BikeSetup::steering_strength, {75, 75, 75, 75, 75, 75}},
    {&BikeSetup::direct_steering, {1, 1, 1, 1, 1, 0}},
    {&BikeSetup::max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&BikeSetup::slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&BikeSetup::slow_damping_factor, {1, 1, 1.5, 2, 2, 2}},
    {&BikeSetup::land_damping_falloff, {0, 0.125, 0.25, 0.25, 0.25, 0.25}},
    {&BikeSetup::land_damping_factor, {1, 1.5, 2, 2, 2, 2}},
};

// One named setting of either group, for reading and writing by key.
struct SettingRef {
  // In each table built here exactly one of the pointers below is set. apply_ref and write_ref
  // test them all and act on whichever one is not null.
  const char* key;
  Choice* choice = nullptr;
  Slider* slider = nullptr;
  TextField* text = nullptr;
  int* integer = nullptr;
  Binding* binding = nullptr;
};

// The single instance is config below. settings() reaches it with the first-use reset;
// graphics_preset_apply reaches it without that reset.
struct ConfigState {
  Settings settings;  // the program's settings
  // Set by settings_reset, so the first settings() call builds the defaults and later calls do not
  // rebuild them.
  bool initialised = false;
};

ConfigState config;

Choice make_choice(const char* label, std::vector<std::string> texts, int index = 0) {
  Choice choice;
  choice.label = label;
  choice.texts = std::move(texts);
  choice.index = index;
  return choice;
}

// The fields are in Slider's order: label, starting value, step, minimum, maximum.
Slider make_slider(const char* label, double value, double step, double minimum, double maximum) {
  return Slider{label, value, step, minimum, maximum};
}

// The starting text goes through text_set rather than the initializer, the same way text read from
// the configuration does.
TextField make_text(const char* label, int max_length, const char* text) {
  TextField field{label, max_length, ""};
  text_set(&field, text);
  return field;
}

// Index 0 is "No" and 1 is "Yes"; config_read compares that index for use_fbo.
Choice no_yes(const char* label, int index) { return make_choice(label, {"No", "Yes"}, index); }

// A graphics choice list before the data's graphics are known.
std::vector<std::string> labels_or_default(const GraphicsList& list) {
  // Keeps a choice from having no texts. An empty list becomes the single entry "default", which
  // matches the first entry variant_list always adds.
  return list.labels.empty() ? std::vector<std::string>{"default"} : list.labels;
}

// Setup keys in file order; reading compares them in this order too.
std::vector<SettingRef> setup_keys(BikeSetup* s) {
  // setup_write emits the keys in this order, and reading depends on it. "bike" comes before
  // "bike_texture" because changing the bike rebuilds the graphics list and resets its index to 0.
  // "stability" comes before the aids because it overwrites them from the table, so the saved aid
  // values that follow it take effect.
  return {
      {.key = "bike", .choice = &s->bike},
      {.key = "name", .text = &s->name},
      {.key = "number", .text = &s->number},
      {.key = "rider_texture", .choice = &s->rider_texture},
      {.key = "head_texture", .choice = &s->head_texture},
      {.key = "bike_texture", .choice = &s->bike_texture},
      {.key = "wheel_texture", .choice = &s->wheel_texture},
      {.key = "stability", .slider = &s->stability},
      {.key = "leveling", .slider = &s->leveling},
      {.key = "roll_damping", .slider = &s->roll_damping},
      {.key = "roll_limit_angle", .slider = &s->roll_limit_angle},
      {.key = "roll_limit_factor", .slider = &s->roll_limit_factor},
      {.key = "steering_damping", .slider = &s->steering_damping},
      {.key = "steering_strength", .slider = &s->steering_strength},
      {.key = "max_steering_force", .slider = &s->max_steering_force},
      {.key = "direct_steering", .slider = &s->direct_steering},
      {.key = "slow_damping_speed", .slider = &s->slow_damping_speed},
      {.key = "slow_damping_factor", .slider = &s->slow_damping_factor},
      {.key = "land_damping_falloff", .slider = &s->land_damping_falloff},
      {.key = "land_damping_factor", .slider = &s->land_damping_factor},
      {.key = "arcade", .choice = &s->arcade},
      {.key = "front_brake", .choice = &s->front_brake},
      {.key = "rear_brake", .choice = &s->rear_brake},
      {.key = "stop_wheelies", .choice = &s->stop_wheelies},
      {.key = "auto_shift", .choice = &s->auto_shift},
      {.key = "auto_dab", .choice = &s->auto_dab},
      {.key = "sticky_dab", .choice = &s->sticky_dab},
      {.key = "reverse_steering", .choice = &s->reverse_steering},
      {.key = "lean_indicator", .choice = &s->lean_indicator},
      {.key = "auto_clutch_rpms", .slider = &s->auto_clutch_rpms},
      {.key = "brake_torque", .slider = &s->brake_torque},
      {.key = "rear_brake_torque", .slider = &s->rear_brake_torque},
      {.key = "max_dab_speed", .slider = &s->max_dab_speed},
      {.key = "front_sprocket_adjustment", .slider = &s->front_sprocket_adjustment},
      {.key = "rear_sprocket_adjustment", .slider = &s->rear_sprocket_adjustment},
      {.key = "fork_compression_adjustment", .slider = &s->fork_compression_adjustment},
      {.key = "fork_rebound_adjustment", .slider = &s->fork_rebound_adjustment},
      {.key = "fork_spring_rate_adjustment", .slider = &s->fork_spring_rate_adjustment},
      {.key = "fork_preload_adjustment", .slider = &s->fork_preload_adjustment},
      {.key = "fork_oil_level_adjustment", .slider = &s->fork_oil_level_adjustment},
      {.key = "shock_compression_adjustment", .slider = &s->shock_compression_adjustment},
      {.key = "shock_rebound_adjustment", .slider = &s->shock_rebound_adjustment},
      {.key = "shock_spring_rate_adjustment", .slider = &s->shock_spring_rate_adjustment},
      {.key = "shock_preload_adjustment", .slider = &s->shock_preload_adjustment},
      {.key = "rider_yspring", .slider = &s->rider_yspring},
      {.key = "rider_ydamping", .slider = &s->rider_ydamping},
      {.key = "rider_zspring", .slider = &s->rider_zspring},
      {.key = "rider_zdamping", .slider = &s->rider_zdamping},
      {.key = "rider_mass_distribution", .slider = &s->rider_mass_distribution},
  };
}

// Configuration keys in reading order, before the numbered slot and history keys.
std::vector<SettingRef> config_keys(Settings* s) {
  // Plain configuration keys. config_read tries the setup keys before these, and matches the gate
  // slots and server history by their numbered names afterwards.
  std::vector<SettingRef> keys = {
      {.key = "xres", .integer = &s->xres},
      {.key = "yres", .integer = &s->yres},
      {.key = "draw_fps", .integer = &s->draw_fps},
      {.key = "draw_time", .integer = &s->draw_time},
      {.key = "draw_ping", .integer = &s->draw_ping},
      {.key = "spy", .integer = &s->spy},
      {.key = "record", .choice = &s->record},
      {.key = "skill", .choice = &s->skill},
      {.key = "minutes", .slider = &s->minutes},
      {.key = "laps", .slider = &s->laps},
      {.key = "ghost_fade_distance", .slider = &s->ghost_fade_distance},
      {.key = "time_trial_abort", .choice = &s->time_trial_abort},
      {.key = "server_name", .text = &s->server_name},
      {.key = "ground_detail", .slider = &s->ground_detail},
      {.key = "ground_texture_detail", .slider = &s->ground_texture_detail},
      {.key = "ground_texture_dim", .choice = &s->ground_texture_dim},
      {.key = "ground_mipmaps", .choice = &s->ground_mipmaps},
      {.key = "use_fbo", .choice = &s->use_fbo},
      {.key = "render_texture", .choice = &s->render_texture},
      {.key = "use_shader", .choice = &s->use_shader},
      {.key = "model_detail", .slider = &s->model_detail},
      {.key = "model_texture_detail", .slider = &s->model_texture_detail},
      {.key = "roost_density", .slider = &s->roost_density},
      {.key = "lens_flare", .choice = &s->lens_flare},
      {.key = "hide_rider", .choice = &s->hide_rider},
      {.key = "rigid_camera", .choice = &s->rigid_camera},
      {.key = "fov", .slider = &s->fov},
      {.key = "first_person_height", .slider = &s->first_person_height},
      {.key = "first_person_angle", .slider = &s->first_person_angle},
      {.key = "volume", .slider = &s->volume},
  };
  // Binding i is read and written under the key kBindingKeys[i].
  for (int i = 0; i < kBindings; ++i) keys.push_back({.key = kBindingKeys[i], .binding = &s->bindings[i]});
  keys.push_back({.key = "video_mode", .choice = &s->video_mode});
  keys.push_back({.key = "playback_mode", .choice = &s->playback_mode});
  keys.push_back({.key = "billboard_optimize_lookahead", .integer = &s->billboard_optimize_lookahead});
  return keys;
}

// Choices, sliders, text and bindings go to their setters. An integer changes only when one number
// is read, so "xres=abc" keeps the previous width.
void apply_ref(const SettingRef& ref, const char* value) {
  if (ref.choice) choice_set_by_text(ref.choice, value);
  if (ref.slider) slider_set_by_text(ref.slider, value);
  if (ref.text) text_set(ref.text, value);
  if (ref.binding) binding_set_by_text(ref.binding, value);
  if (ref.integer) {
    int number;
    if (text_scanf(value, "%d", &number) == 1) *ref.integer = number;
  }
}

// Sliders print with %f and six decimals, so 0.33 is written as 0.330000. A key binding is written
// as "(k)name" and an axis binding as "(low,high)name"; a binding with neither writes no line at
// all.
void write_ref(Stream* out, const SettingRef& ref) {
  if (ref.choice) stream_printf(out, "%s=%s\n", ref.key, choice_text(*ref.choice));
  if (ref.slider) stream_printf(out, "%s=%f\n", ref.key, ref.slider->value);
  if (ref.text) stream_printf(out, "%s=%s\n", ref.key, ref.text->text.c_str());
  if (ref.integer) stream_printf(out, "%s=%d\n", ref.key, *ref.integer);
  if (ref.binding) {
    const Binding& b = *ref.binding;
    if (b.key_name)
      stream_printf(out, "%s=(k)%s\n", ref.key, b.key_name);
    else if (b.axis_name)
      stream_printf(out, "%s=(%f,%f)%s\n", ref.key, b.low, b.high, b.axis_name);
  }
}

// Linear search that returns the first match. The result points into refs and is valid only as
// long as that vector is.
const SettingRef* find_ref(const std::vector<SettingRef>& refs, const char* key) {
  for (const SettingRef& ref : refs)
    if (std::strcmp(ref.key, key) == 0) return &ref;
  return nullptr;
}

// The graphics lists come from st; while they are still empty, the choices get the single
// "default" entry.
void setup_defaults(BikeSetup* s, const Settings& st) {
  s->bike = make_choice("Bike", {kBikeNames, kBikeNames + kBikeNameCount});
  s->name = make_text("Name", 63, "Unnamed Rider");
  s->number = make_text("Number", 3, "999");
  s->rider_texture = make_choice("Riding Gear", labels_or_default(st.rider_graphics));
  s->head_texture = make_choice("Helmet", labels_or_default(st.head_graphics));
  // Filled for the bike's family once the data's graphics are known.
  s->bike_texture = make_choice("Bike Graphics", {"default"});
  s->wheel_texture = make_choice("Wheel Graphics", labels_or_default(st.wheel_graphics));
  s->arcade = no_yes("Arcade Physics", 1);
  s->front_brake = make_choice("Front Brake", {"Normal", "Antilock"}, 1);
  s->rear_brake = make_choice("Rear Brake", {"Normal", "Antilock"}, 0);
  s->stop_wheelies = make_choice("Stop Wheelies", {"No", "Yes", "Front Only"}, 0);
  s->auto_shift = no_yes("Automatic Shifting", 1);
  s->auto_dab = no_yes("Dab When Stopped", 1);
  s->sticky_dab = no_yes("Sticky Sit/Dab", 0);
  s->reverse_steering = no_yes("Reversed Steering", 1);
  s->lean_indicator = no_yes("Lean Indicator", 1);

  // Stability starts at 100, and settings_reset then applies the table at 100, so the aid values
  // below hold only until then. Roll damping's 60 becomes 80, roll limit factor's 10 becomes 32,
  // and direct steering becomes 0.
  s->stability = make_slider("Stability", 100, 1, 0, 100);
  s->leveling = make_slider("Leveling", 20, 1, 0, 100);
  s->roll_damping = make_slider("Roll Damping", 60, 1, 0, 100);
  s->roll_limit_angle = make_slider("Roll Limit Angle", 45, 1, 0, 180);
  s->roll_limit_factor = make_slider("Roll Limit Factor", 10, 1, 0, 64);
  s->steering_damping = make_slider("Steering Damping", 45, 1, 0, 100);
  s->steering_strength = make_slider("Steering Strength", 75, 1, 0, 100);
  s->max_steering_force = make_slider("Max Steering Force", 400, 5, 0, 1000);
  s->direct_steering = make_slider("Direct Steering", 1, 0.125, 0, 1);
  s->slow_damping_speed = make_slider("Slow Damping Speed", 40, 1, 0, 100);
  s->slow_damping_factor = make_slider("Slow Damping Factor", 2, 0.25, 1, 10);
  s->land_damping_falloff = make_slider("Landing Damping Falloff", 0.25, 0.0625, 0, 0.5);
  s->land_damping_factor = make_slider("Landing Damping Factor", 2, 0.25, 1, 3);
  s->auto_clutch_rpms = make_slider("Auto Clutch RPMs", 5000, 100, 0, 5000);
  s->brake_torque = make_slider("Braking Torque (Front)", 250, 10, 0, 500);
  s->rear_brake_torque = make_slider("Braking Torque (Rear)", 250, 10, 0, 500);
  s->max_dab_speed = make_slider("Max Dab Speed (MPH)", 20, 1, 5, 20);
  s->front_sprocket_adjustment = make_slider("Countershaft Sprocket", 0, 1, -2, 2);
  s->rear_sprocket_adjustment = make_slider("Rear Sprocket", 0, 1, -2, 2);
  s->fork_compression_adjustment = make_slider("Fork Compression Damping", 50, 1, 0, 100);
  s->fork_rebound_adjustment = make_slider("Fork Rebound Damping", 50, 1, 0, 100);
  s->fork_spring_rate_adjustment = make_slider("Fork Spring Rate", 50, 1, 0, 100);
  s->fork_preload_adjustment = make_slider("Fork Preload", 50, 1, 0, 100);
  s->fork_oil_level_adjustment = make_slider("Fork Oil Level", 50, 1, 0, 100);
  s->shock_compression_adjustment = make_slider("Shock Compression Damping", 50, 1, 0, 100);
  s->shock_rebound_adjustment = make_slider("Shock Rebound Damping", 50, 1, 0, 100);
  s->shock_spring_rate_adjustment = make_slider("Shock Spring Rate", 50, 1, 0, 100);
  s->shock_preload_adjustment = make_slider("Shock Preload", 50, 1, 0, 100);
  s->rider_yspring = make_slider("Rider Vertical Spring", 50, 1, 0, 100);
  s->rider_ydamping = make_slider("Rider Vertical Damping", 50, 1, 0, 100);
  s->rider_zspring = make_slider("Rider Forward Spring", 50, 1, 0, 100);
  s->rider_zdamping = make_slider("Rider Forward Damping", 50, 1, 0, 100);
  s->rider_mass_distribution = make_slider("Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5);
}

// The ten graphics settings of the preset table, in table order.
struct PresetRow {
  // Each row sets exactly one of slider and choice and leaves the other array empty.
  Slider Settings::*slider;
  Choice Settings::*choice;
  double values[kGraphicsPresets];       // slider values
  const char* texts[kGraphicsPresets];   // choice texts
};

// Columns follow kGraphicsPresetNames. graphics_preset_current compares choice_text against these
// texts, so a column is recognised only when each text equals one of its choice's entries, such as
// "64x64" for the ground texture resolution.
const PresetRow kPresetTable[] = {
    {&Settings::ground_detail, nullptr, {70, 50, 70, 90}, {}},
    {&Settings::ground_texture_detail, nullptr, {9, 7, 9, 10}, {}},
    {nullptr, &Settings::ground_texture_dim, {}, {"64x64", "64x64", "128x128", "256x256"}},
    {nullptr, &Settings::ground_mipmaps, {}, {"Yes", "Yes", "Yes", "Yes"}},
    {nullptr, &Settings::render_texture, {},
     {"Software", "Hardware/Direct", "Hardware/Direct", "Hardware/Direct"}},
    {nullptr, &Settings::use_shader, {}, {"Yes", "No", "Yes", "Yes"}},
    {&Settings::model_detail, nullptr, {50, 25, 50, 75}, {}},
    {&Settings::model_texture_detail, nullptr, {9, 7, 9, 10}, {}},
    {&Settings::roost_density, nullptr, {1000, 0, 1000, 1000}, {}},
    {nullptr, &Settings::lens_flare, {}, {"Yes", "No", "Yes", "Yes"}},
};

}  // namespace

// The first call builds the defaults, so callers get a filled record even before config_read has
// run.
Settings& settings() {
  if (!config.initialised) settings_reset();
  return config.settings;
}

// initialised is set before anything else, so a settings() call made during the reset returns the
// half-built record instead of starting another reset. The steps then run in dependency order: the
// setup defaults read the graphics lists, stability 100 overwrites the aids, and the Compatibility
// preset replaces the zero detail sliders.
void settings_reset() {
  config.initialised = true;
  Settings& s = config.settings;
  s.xres = 640;
  s.yres = 480;
  s.draw_fps = 0;
  s.draw_time = 0;
  s.draw_ping = 1;
  s.spy = 0;
  s.billboard_optimize_lookahead = 8;

  s.record = no_yes("Record Demo", 0);
  s.skill = make_choice("Robot Skill", {"Novice", "Amateur", "Expert"});
  s.time_trial_abort = no_yes("Backing Up Aborts Attempt", 1);
  // The display modes are appended when the window layer lists them.
  s.video_mode = make_choice("Video Mode", {"Default Fullscreen", "Windowed"});
  s.ground_texture_dim = make_choice(
      "Ground Texture Resolution", {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"});
  s.ground_mipmaps = no_yes("Enable Ground Mipmaps", 1);
  s.render_texture =
      make_choice("Terrain Rendering Method", {"Software", "Hardware/Copy", "Hardware/Direct"});
  s.use_shader = no_yes("Use Shader Programs", 1);
  s.lens_flare = no_yes("Enable Lens Flares", 1);
  s.hide_rider = no_yes("Hide 1st Person Rider", 0);
  s.rigid_camera = no_yes("Rigid 3rd person camera", 0);
  s.playback_mode = make_choice("Playback Mode", {"Playback Only", "Race Against"});
  s.use_fbo = no_yes("Use Framebuffer Objects", 1);

  static const char* const kGateLabels[kGateSettings] = {
      "Gate 1",  "Gate 2",  "Gate 3",  "Gate 4",  "Gate 5",  "Gate 6",  "Gate 7",  "Gate 8",
      "Gate 9",  "Gate 10", "Gate 11", "Gate 12", "Gate 13", "Gate 14", "Gate 15", "Gate 16",
      "Gate 17", "Gate 18", "Gate 19", "Gate 20", "Gate 21", "Gate 22", "Gate 23", "Gate 24",
      "Gate 25", "Gate 26", "Gate 27", "Gate 28", "Gate 29", "Gate 30", "Gate 31", "Gate 32",
      "Gate 33", "Gate 34", "Gate 35", "Gate 36", "Gate 37", "Gate 38", "Gate 39", "Gate 40"};
  for (int i = 0; i < kGateSettings; ++i) {
    int type = 0;  // "Empty"
    // Slot indexes start at 0 while labels count from 1: slots[19] is "Gate 20" and is written as
    // "slot19".
    if (i == 19) type = 1;                                // Gate 20: "Human"
    if (i == 17 || i == 18 || (i >= 20 && i <= 22)) type = 2;  // Gates 18, 19, 21-23: "Robot"
    s.slots[i] = make_choice(
        kGateLabels[i], {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"}, type);
  }

  s.minutes = make_slider("Minutes", 0, 1, 0, 60);
  s.laps = make_slider("Laps", 5, 1, 0, 50);
  s.ghost_fade_distance = make_slider("Ghost Fade Distance", 10, 1, 0, 40);
  // These are zero here, but graphics_preset_apply(0) at the end of the reset sets them to the
  // Compatibility column, for example ground detail 70.
  s.ground_detail = make_slider("Ground Geometric Detail", 0, 1, 0, 100);
  s.ground_texture_detail = make_slider("Ground Texture Levels", 0, 1, 0, 10);
  s.model_detail = make_slider("Model Geometric Detail", 0, 1, 0, 100);
  s.model_texture_detail = make_slider("Model Texture Detail", 0, 1, 0, 10);
  s.roost_density = make_slider("Roost Density", 0, 10, 0, 1000);
  s.fov = make_slider("Field Of View", 110, 1, 10, 170);
  s.first_person_height = make_slider("1st Person Height", 0, 0.03125, 0, 1);
  s.first_person_angle = make_slider("1st Person Angle", 0, 1, 0, 40);
  s.volume = make_slider("Volume", 10, 1, 0, 10);

  s.server_name = make_text("Server", 127, kDefaultServer);
  for (TextField& entry : s.server_name_hist) entry = make_text("", kServerHistoryLength, "");

  for (int i = 0; i < kBindings; ++i) {
    // Each binding is cleared before its label and key are set, so nothing survives from an
    // earlier reset.
    s.bindings[i] = Binding{};
    s.bindings[i].label = kBindingDefaults[i].label;
    binding_set_by_text(&s.bindings[i], kBindingDefaults[i].key_name);
  }

  setup_defaults(&s.setup, s);
  apply_stability(&s.setup, 100);
  graphics_preset_apply(0);
  s.track.label = "Track";
}

void apply_stability(BikeSetup* setup, int stability) {
  // Maps stability 0..100 onto table positions 0..5, and values outside 0..100 are held to the
  // ends. Stability 30 gives s = 1.5, i = 1 and m = 0.5, so the slow damping factor is 1 + 0.5 ×
  // (1.5 − 1) = 1.25.
  double s = std::clamp(stability * 5 * 0.01, 0.0, 5.0);
  // i stops at 4 so that i + 1 stays inside the six anchors. Stability 100 gives i = 4 and m = 1,
  // which is exactly the last column.
  int i = std::clamp(static_cast<int>(std::floor(s)), 0, 4);
  double m = s - i;
  for (const StabilityRow& row : kStabilityTable)
    (setup->*row.aid).value = row.at[i] + m * (row.at[i + 1] - row.at[i]);
}

void variant_list(const char* prefix, std::vector<std::string>* files,
                  std::vector<std::string>* labels) {
  // Entry 0 is the empty file with the label "default", so index 0 stays valid whatever files
  // exist.
  files->assign(1, "");
  labels->assign(1, "default");
  size_t prefix_length = std::strlen(prefix);
  for (const std::string& name : file_list()) {
    // Normal and specular maps are skipped; only the base images become variants.
    if (!name.ends_with(".png") || name.ends_with("_norm.png") || name.ends_with("_spec.png"))
      continue;
    size_t slash = name.rfind('/');
    std::string part = slash == std::string::npos ? name : name.substr(slash + 1);
    // Matching uses the name after the last slash. With the prefix "wheels-",
    // "gfx/wheels-blue.png" adds the file "@gfx/wheels-blue.png" and the label "blue". "kx250-"
    // does not match "kx250f-..." because the names differ at the sixth character. A file named
    // only the prefix plus ".png" gives an empty label.
    if (part.compare(0, prefix_length, prefix) != 0 || part.size() < prefix_length + 4) continue;
    files->push_back("@" + name);
    labels->push_back(part.substr(prefix_length, part.size() - prefix_length - 4));
  }
}

void graphics_lists_build() {
  Settings& s = settings();
  variant_list("rider_body-", &s.rider_graphics.files, &s.rider_graphics.labels);
  variant_list("rider_head-", &s.head_graphics.files, &s.head_graphics.labels);
  variant_list("wheels-", &s.wheel_graphics.files, &s.wheel_graphics.labels);
  // The labels are copied, so the setup choices keep their own lists and must be refreshed here
  // whenever the lists are rebuilt.
  s.setup.rider_texture.texts = s.rider_graphics.labels;
  s.setup.head_texture.texts = s.head_graphics.labels;
  s.setup.wheel_texture.texts = s.wheel_graphics.labels;
  // An index past the end of a shorter new list falls back to 0, the "default" entry.
  for (Choice* c : {&s.setup.rider_texture, &s.setup.head_texture, &s.setup.wheel_texture})
    if (c->index >= static_cast<int>(c->texts.size())) c->index = 0;
  // This always puts the bike graphics index back to 0.
  bike_graphics_rebuild(&s.setup);
}

void bike_graphics_rebuild(BikeSetup* setup) {
  // The index is clamped so that an out-of-range bike choice still picks a family prefix.
  int bike = std::clamp(setup->bike.index, 0, kBikeNameCount - 1);
  std::vector<std::string> files;
  // Only the labels are kept, as the choice's texts.
  variant_list(kBikeFamilyPrefixes[bike], &files, &setup->bike_texture.texts);
  setup->bike_texture.index = 0;
}

// column must lie in [0, kGraphicsPresets). Writes config.settings directly, without the first-use
// reset that settings() performs.
void graphics_preset_apply(int column) {
  Settings& s = config.settings;
  for (const PresetRow& row : kPresetTable) {
    if (row.slider) (s.*row.slider).value = row.values[column];
    if (row.choice) choice_set_by_text(&(s.*row.choice), row.texts[column]);
  }
}

// Returns the first column whose ten values all match, or -1. Sliders are compared with ==, so a
// ground detail of 70.5 matches no column.
int graphics_preset_current() {
  const Settings& s = settings();
  for (int column = 0; column < kGraphicsPresets; ++column) {
    bool all_equal = true;
    for (const PresetRow& row : kPresetTable) {
      if (row.slider && (s.*row.slider).value != row.values[column]) all_equal = false;
      if (row.choice && std::strcmp(choice_text(s.*row.choice), row.texts[column]) != 0)
        all_equal = false;
    }
    if (all_equal) return column;
  }
  return -1;
}

// Returns false only when the key is not a setup key, which tells config_read to try the other
// keys.
bool setup_apply_line(BikeSetup* setup, const char* key, const char* value) {
  std::vector<SettingRef> keys = setup_keys(setup);
  const SettingRef* ref = find_ref(keys, key);
  if (!ref) return false;
  if (ref->choice == &setup->bike) {
    std::string name = value;
    // A bike name without a year is read as the 2008 model, so "kx250f" becomes "kx250f(2008)".
    for (const char* old_name : {"crf250", "kx250f", "rmz250", "yz250f"})
      if (name == old_name) name += "(2008)";
    choice_set_by_text(&setup->bike, name.c_str());
    // The graphics list depends on the bike, and the rebuild resets its index to 0, so a
    // bike_texture line must come after this one to take effect.
    bike_graphics_rebuild(setup);
    return true;
  }
  apply_ref(*ref, value);
  // A stability line rewrites all twelve aids, and a stability of 37.9 is first truncated to 37.
  // Aid lines later in the file then override the table.
  if (ref->slider == &setup->stability)
    apply_stability(setup, static_cast<int>(setup->stability.value));
  return true;
}

void setup_write(const BikeSetup& setup, Stream* stream) {
  // setup_keys takes a non-const pointer; write_ref only reads through it.
  for (const SettingRef& ref : setup_keys(const_cast<BikeSetup*>(&setup))) write_ref(stream, ref);
}

void config_read() {
  Stream* in = stream_open("@config", "rb");
  // With no file, the defaults stay as they are.
  if (!in) return;
  Settings& s = settings();
  std::vector<SettingRef> keys = config_keys(&s);
  char line[kLineSize];
  while (stream_gets(in, line, sizeof line)) {
    // The line is split at the first '=', so a value may itself contain '='. Only the value loses
    // its trailing CR and LF; the key is compared as it stands.
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    *equals = 0;
    const char* key = line;
    char* value = equals + 1;
    size_t length = std::strlen(value);
    while (length > 0 && (value[length - 1] == '\r' || value[length - 1] == '\n'))
      value[--length] = 0;

    // Setup keys are tried first, then the plain keys, then the numbered names. A key that none of
    // them knows is ignored.
    if (setup_apply_line(&s.setup, key, value)) continue;
    if (const SettingRef* ref = find_ref(keys, key)) {
      apply_ref(*ref, value);
      // use_fbo is not among the keys config_write emits. When a file has it, it also sets the
      // rendering method: "Yes" gives "Hardware/Direct" and "No" gives "Hardware/Copy". A
      // render_texture line later in the file still wins.
      if (ref->choice == &s.use_fbo)
        choice_set_by_text(&s.render_texture,
                           s.use_fbo.index == 1 ? "Hardware/Direct" : "Hardware/Copy");
      continue;
    }
    char numbered[32];
    for (int i = 0; i < kGateSettings; ++i) {
      // The number has two digits with a leading zero, so slot 5 is "slot05".
      std::snprintf(numbered, sizeof numbered, "slot%02d", i);
      if (std::strcmp(key, numbered) == 0) choice_set_by_text(&s.slots[i], value);
    }
    for (int i = 0; i < kServerHistory; ++i) {
      std::snprintf(numbered, sizeof numbered, "server_name_hist%02d", i);
      // A history value longer than kServerHistoryLength characters is skipped, and that entry
      // stays as it was.
      if (std::strcmp(key, numbered) == 0 && length <= kServerHistoryLength)
        text_set(&s.server_name_hist[i], value);
    }
  }
  stream_close(in);
}

bool config_write() {
  Stream* out = stream_open("@config", "wb");
  // Returns false when the file cannot be opened, and otherwise what stream_close reports.
  if (!out) return false;
  Settings& s = settings();
  std::vector<SettingRef> keys = config_keys(&s);
  // find_ref's result is used without a check, so every key listed below must be one of
  // config_keys.
  auto write_key = [&](const char* key) { write_ref(out, *find_ref(keys, key)); };
  for (const char* key : {"xres", "yres", "draw_fps", "draw_time", "draw_ping", "spy", "record",
                          "skill", "minutes", "laps"})
    write_key(key);
  for (int i = 0; i < kGateSettings; ++i)
    stream_printf(out, "slot%02d=%s\n", i, choice_text(s.slots[i]));
  write_key("ghost_fade_distance");
  write_key("time_trial_abort");
  // The whole setup block is written here, between time_trial_abort and video_mode, in setup_keys
  // order.
  setup_write(s.setup, out);
  write_key("video_mode");
  write_key("server_name");
  for (int i = 0; i < kServerHistory; ++i)
    stream_printf(out, "server_name_hist%02d=%s\n", i, s.server_name_hist[i].text.c_str());
  for (const char* key :
       {"ground_detail", "ground_texture_detail", "ground_texture_dim", "ground_mipmaps",
        "render_texture", "use_shader", "roost_density", "lens_flare", "hide_rider",
        "rigid_camera", "model_detail", "model_texture_detail", "fov", "first_person_height",
        "first_person_angle", "volume", "playback_mode", "billboard_optimize_lookahead"})
    write_key(key);
  // The bindings come last, in kBindingKeys order.
  for (const char* key : kBindingKeys) write_key(key);
  return stream_close(out);
}
