// The program's settings: the configuration keys, the bike setup group, the
// graphics presets and the "Stability" master setting, with the "@config" file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/settings.h"

struct Stream;

constexpr int kGateSettings = 40;     // "slot00".."slot39"
constexpr int kServerHistory = 16;    // "server_name_hist00".."15"
constexpr int kBindings = 20;         // twelve control bindings, then eight commands
constexpr int kControlBindings = 12;
constexpr int kGraphicsPresets = 4;
constexpr int kBikeNameCount = 32;

// The bike model names in catalogue order, and their graphics family prefixes.
extern const char* const kBikeNames[kBikeNameCount];
extern const char* const kBikeFamilyPrefixes[kBikeNameCount];

// Binding keys in file order ("throttle_key" .. "screenshot_key").
extern const char* const kBindingKeys[kBindings];

// The bike setup group: written into "@config" and into setup files.
struct BikeSetup {
  Choice bike, rider_texture, head_texture, bike_texture, wheel_texture;
  TextField name, number;
  // The stability aids, set together by "Stability".
  Slider stability, leveling, roll_damping, roll_limit_angle, roll_limit_factor,
      steering_damping, steering_strength, max_steering_force, direct_steering,
      slow_damping_speed, slow_damping_factor, land_damping_falloff, land_damping_factor;
  Choice arcade, front_brake, rear_brake, stop_wheelies, auto_shift, auto_dab, sticky_dab,
      reverse_steering, lean_indicator;
  Slider auto_clutch_rpms, brake_torque, rear_brake_torque, max_dab_speed,
      front_sprocket_adjustment, rear_sprocket_adjustment, fork_compression_adjustment,
      fork_rebound_adjustment, fork_spring_rate_adjustment, fork_preload_adjustment,
      fork_oil_level_adjustment, shock_compression_adjustment, shock_rebound_adjustment,
      shock_spring_rate_adjustment, shock_preload_adjustment, rider_yspring, rider_ydamping,
      rider_zspring, rider_zdamping, rider_mass_distribution;
};

// Graphics of one kind: "default" (no file) first, then "@" data names and the
// labels the menus show.
struct GraphicsList {
  std::vector<std::string> files;
  std::vector<std::string> labels;
};

struct Settings {
  int xres, yres, draw_fps, draw_time, draw_ping, spy, billboard_optimize_lookahead;
  Choice record, skill, time_trial_abort, video_mode, ground_texture_dim, ground_mipmaps,
      render_texture, use_shader, lens_flare, hide_rider, rigid_camera, playback_mode, use_fbo;
  Choice slots[kGateSettings];
  Slider minutes, laps, ghost_fade_distance, ground_detail, ground_texture_detail,
      model_detail, model_texture_detail, roost_density, fov, first_person_height,
      first_person_angle, volume;
  TextField server_name;
  TextField server_name_hist[kServerHistory];
  Binding bindings[kBindings];
  BikeSetup setup;
  // "Track": the track descriptions; track_folders pairs with it entry by entry.
  Choice track;
  // Width and height of each "Video Mode" entry (0 x 0 for the first two).
  std::vector<std::array<int, 2>> video_mode_sizes;
  std::vector<std::string> track_folders;
  // Graphics found in the data, for the graphics menus.
  GraphicsList rider_graphics, head_graphics, wheel_graphics;
};

// The settings record the whole program reads.
Settings& settings();

// Every setting to its default: the tables' values, "Stability" applied at 100 and
// the "Compatibility" graphics column. The graphics lists are kept.
void settings_reset();

// Reads "@config" and applies every recognised line; a missing file changes nothing.
void config_read();

// Writes "@config" in full; false when the file cannot be opened.
bool config_write();

// Applies one bike setup key and value to the setup; false when the key is not a setup key.
bool setup_apply_line(BikeSetup* setup, const char* key, const char* value);

// Writes the bike setup lines to the stream.
void setup_write(const BikeSetup& setup, Stream* stream);

// Sets the twelve stability aids from a stability value 0..100.
void apply_stability(BikeSetup* setup, int stability);

// The choices for a skin: "" labelled "default", then every "@" file of the data
// whose file part starts with the prefix and ends ".png" (not "_norm"/"_spec" maps),
// labelled by the file part without prefix and extension.
void variant_list(const char* prefix, std::vector<std::string>* files,
                  std::vector<std::string>* labels);

// Collects the rider body, helmet and wheel graphics from the data and rebuilds
// the graphics choice lists (each "default" followed by the graphics found).
void graphics_lists_build();

// Rebuilds "Bike Graphics" for the current bike's family and selects "default".
void bike_graphics_rebuild(BikeSetup* setup);

// The graphics preset column names: "Compatibility", "High FPS", "Normal", "High Detail".
extern const char* const kGraphicsPresetNames[kGraphicsPresets];

// Sets the ten graphics settings from a preset column.
void graphics_preset_apply(int column);

// The column whose values all equal the current ones, or -1 ("Custom").
int graphics_preset_current();
