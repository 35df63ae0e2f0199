// The command line and the render values derived from the configuration.
#pragma once

#include <cstdio>

#include <string>

struct Settings;

// Render values the renderer reads; computed from the configuration, then
// overridden by options.
struct RenderSettings {
  float ground_detail_factor = 0;
  int ground_texture_level = 0;   // 0..10
  int model_texture_level = 0;    // 0..10
  int ground_texture_size = 0;    // 32..1024
  float lod_scale = 0;
  float lod_bias = 0;
  int roost_frequency = 0;
};

// What the command line asked for, beyond the settings records it writes into.
struct StartOptions {
  bool fugly = false, nosound = false, novertexarrays = false, learn = false;
  bool nommx = false, practice = false, warp = false, record_video = false, editor = false;
  bool hidden_pause = false, hidden_hud = false, accurate_skip = false, glfinish = false;
  bool print_orientation = false;
  int debug_level = 0;
  float erode = 0;
  bool max_detail_given = false;
  float max_detail_distance = 0, fade_out_distance = 0;
  float lock_fps = 0;              // frames per second; 0 or less is off
  float fake_lag = 0;              // seconds
  int fake_loss = 0;               // percent
  std::string record_audio;        // file name, empty for none
  int rotate_lineup = 0;
  int depth = 16;                  // colour bits asked of the window
  int draw_render_stats = 0;
  bool track_given = false;
  std::string track = "rabbithill";
  bool connect_given = false;
  std::string connect;
  std::string password;
  float chase_center[3] = {0, 2.52f, 0.52f};
  bool demo_given = false;
  std::string demo_file;
  RenderSettings render;
};

enum class ParseResult {
  kContinue,  // start-up goes on
  kError,     // a message went to standard error; exit code 1
  kOpenHome,  // the home folder was opened; exit code 0
};

// The options of this run: the game's start-up and the runners fill them.
StartOptions& start_options();

// Computes the derived render values from the configuration.
RenderSettings render_settings_derive(const Settings& settings);

// True when an argument before "--" asks for help ("--help" or "-h").
bool command_line_wants_help(int argc, const char* const* argv);

// Prints the usage: the program's synopsis and every option, one a line.
void command_line_usage(FILE* out);

// Parses the arguments (argv[0] is the program) into the options and the settings.
// Errors go to standard error.
ParseResult command_line_parse(int argc, const char* const* argv, StartOptions* options,
                               Settings* settings);
