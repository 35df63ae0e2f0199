// Start-up. The steps run in a fixed order because each leans on the ones before:
// the log must exist before anything reports, the data check comes before any
// data is read, the configuration before the command line that overrides it, and
// the track list before the track choice. Steps that need the window, the sound
// or the physics world follow in their own modules.

#include "core/cmdline.h"
#include "track/track_list.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "assets/texture.h"
#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/messages.h"
#include "game/main_loop.h"
#include "game/step.h"
#include "net/client.h"
#include "platform/desktop.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/series.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/texture_upload.h"
#include "sound/sound.h"
#include "track/digest.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/menu.h"

namespace {

constexpr int kPathSize = 1024;
constexpr const char* kVersion = "Tallrut 0.1";

struct StartupState {
  bool mmx = false;  // the processor has MMX
  GameWindow* window = nullptr;  // open while the game runs
};

StartupState startup;

void log_found() {
  const Settings& s = settings();
  log("Found %d tracks and %d demos\n", static_cast<int>(s.track_folders.size()),
      static_cast<int>(demo_list().size()));
  log("Track: %s (%s)\n", s.track_folders.empty() ? "" : s.track_folders[s.track.index].c_str(),
      choice_text(s.track));
}


constexpr int kWindowWaits = 161;
constexpr long kWindowWaitMicroseconds = 62500;  // 1/16 s

// The video mode list: "Default Fullscreen", "Windowed", then every display mode
// of the first mode's colour depth.
void video_modes_build() {
  Settings& s = settings();
  s.video_mode.texts = {"Default Fullscreen", "Windowed"};
  s.video_mode_sizes.assign(2, {0, 0});
  const std::vector<DisplayMode>& modes = display_modes();
  if (modes.empty() || modes.front().width == 0) return;
  int bits = modes.front().bits;
  for (const DisplayMode& m : modes) {
    if (m.width == 0 || m.bits != bits) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%dx%d", m.width, m.height);
    s.video_mode.texts.push_back(text);
    s.video_mode_sizes.push_back({m.width, m.height});
  }
}

// GL set-up once the context exists, cut down by the settings.
void gl_start() {
  gl_set_ready(true);
  gl_probe();
  GlCaps caps = gl_caps();
  log("GL_VENDOR: %s\n", caps.vendor.c_str());
  log("GL_RENDERER: %s\n", caps.renderer.c_str());
  log("GL_VERSION: %s\n", caps.version.c_str());
  log("GL_EXTENSIONS: %s\n", caps.extensions.c_str());
  const Settings& s = settings();
  if (s.ground_mipmaps.index == 0) caps.has_generate_mipmap = false;
  if (s.use_fbo.index == 0) caps.has_fbo = false;
  if (s.use_shader.index == 0) caps.fragment_shader = caps.vertex_shader = false;
  gl_caps_set(caps);
  terrain_set_direct_available(caps.has_fbo);
  if (caps.fragment_shader && caps.vertex_shader) shaders_build();
  textures_sync();
  render_setup();
}

// The first ride of the command line: a demo to play or the chosen track.
void first_ride() {
  StartOptions& o = start_options();
  bool demo_valid = false;
  if (o.demo_given) {
    if (Stream* in = stream_open(o.demo_file.c_str(), "rb")) {
      DemoHeader header;
      if (demo_header_read(in, &header)) {
        demo_valid = true;
        Settings& s = settings();
        for (size_t i = 0; i < s.track_folders.size(); ++i)
          if (s.track_folders[i] == header.track) s.track.index = static_cast<int>(i);
      }
      stream_close(in);
    }
  }
  // A ride from the command line lines up as the New Race gate settings say,
  // so the player starts among the robots he chose; with no human gate there,
  // the player takes slot 0.
  int types[kGateSlots] = {};
  if (!o.demo_given) {
    bool human = false;
    for (int i = 0; i < kGateSettings; ++i) {
      types[i] = settings().slots[i].index;
      human = human || types[i] == kSlotHuman;
    }
    if (!human) types[0] = kSlotHuman;
  }
  if (!o.track_given && !demo_valid) return;
  Settings& s = settings();
  race_set_demo_names(demo_valid ? o.demo_file.c_str() : "", "");
  race_setup(types, demo_valid, false, 0, 1000, s.skill.index);
}

void shutdown_run(GameWindow* window) {
  if (client().socket >= 0) network_disconnect(false);
  network_reset();
  if (series_entered() >= 0) series_save(series_entered());
  // Freeing the ride saves the learned lines and the series standings.
  race_free();
  race_events_follow();
  demo_play_close();
  demo_record_close();
  render_track_free();
  track_unload();
  world_destroy();
  bindings_close();
  sound_close();
  if (window) {
    shaders_delete();
    gl_set_ready(false);
    window_close(window);
    startup.window = nullptr;
  }
  if (!config_write()) log("Can't write '@config'; the settings of this run are lost\n");
}

// Start-up from the window on: window, GL, input, physics, the first ride, the
// main loop, and the shutdown sequence after it.
int startup_window_and_run() {
  Settings& s = settings();
  main_loop_reset();
  if (!display_available()) {
    std::fputs("Tallrut needs a display to open its window: no X11 or Wayland display was found "
               "(is DISPLAY set?)\n", stderr);
    return 1;
  }
  int width = s.xres, height = s.yres, flags = start_options().depth & 0xff;
  if (s.video_mode.index != 1) {
    flags |= kWindowFullScreen;
    bool listed = s.video_mode.index > 1 &&
                  s.video_mode.index < static_cast<int>(s.video_mode_sizes.size());
    width = listed ? s.video_mode_sizes[s.video_mode.index][0] : 0;
    height = listed ? s.video_mode_sizes[s.video_mode.index][1] : 0;
  }
  GameWindow* window = window_open("Tallrut", width, height, flags, 0, 16, 0, 0);
  startup.window = window;
  if (!window) {
    std::fprintf(stderr, "Can't open the game window: %s\n", last_error());
    return 1;
  }
  sound_open(window, start_options().record_audio.c_str(), start_options().nosound);
  int w = 0, h = 0;
  bool ready = false;
  for (int i = 0; i < kWindowWaits && !ready; ++i) {
    window_pump();
    ready = window_client_size(window, &w, &h);
    if (!ready) sleep_for(0, kWindowWaitMicroseconds);
  }
  if (!ready) {
    shutdown_run(window);
    return 0;
  }
  gl_start();
  FrameArea area;
  if (!frame_begin(window, &area) || !frame_end(window)) {
    shutdown_run(window);
    return 0;
  }
  bindings_resolve();
  menu_keys_resolve();
  world_create();
  for (int slot = 0; slot < kGateSlots; ++slot) gate_slot(slot) = GateSlot{};
  first_ride();
  if (start_options().connect_given) network_connect(start_options().connect);
  else menu_open(kMenuMain);
  main_loop(window);
  shutdown_run(window);
  return 0;
}

// What the game cannot do without could not be had: the sound and the window
// go first, so that the box shows on a normal desktop, and the program ends.
[[noreturn]] void out_of_memory() {
  sound_close();
  if (startup.window) window_close(startup.window);
  startup.window = nullptr;
  message_box("Error", "Out of virtual memory");
  std::_Exit(1);
}

}  // namespace

void startup_reset() {
  start_options() = StartOptions{};
  demo_list_reset();
  startup = StartupState{};
}

bool game_data_present(const char* data_digest_hex) {
  for (int i = 0; folder(i); ++i) {
    std::string path = std::string(folder(i)) + "zzzz.saf";
    DigestContext context;
    digest_init(&context);
    if (!digest_update_file(&context, path.c_str())) continue;
    digest_final(&context);
    if (digest_matches_hex(data_digest_hex, context.result)) return true;
  }
  return false;
}

void open_home_folder() {
  const char* home = home_folder();
  if (!home) return;
  folders_create_along(home);
  std::string path = home;
  if (path.size() > 1) path.pop_back();
  desktop_open_folder(path.c_str());
}

int startup_run(int argc, const char* const* argv, const char* data_digest_hex) {
  build_signature();

  const char* home = home_folder();
  if (home && std::strlen(home) + 1 <= kPathSize) {
    folders_create_along(home);
    char instruction[kPathSize];
    std::snprintf(instruction, sizeof instruction, "QELT_LOGFILE=%s%s", home, "lastlog.txt");
    log("%s", instruction);
    files_left_over_report(home);
  }

  if (command_line_wants_help(argc, argv)) {
    command_line_usage(stdout);
    return 0;
  }
  if (!game_data_present(data_digest_hex)) {
    message_box("Problem starting Tallrut", "Can't find game data\n");
    return 1;
  }

  startup.mmx = __builtin_cpu_supports("mmx");
  if (!startup.mmx) log("This CPU does not have MMX!\n");

  settings_reset();
  video_modes_build();
  graphics_lists_build();
  config_read();

  Settings& s = settings();
  start_options().render = render_settings_derive(s);
  switch (command_line_parse(argc, argv, &start_options(), &s)) {
    case ParseResult::kError:
      return 1;
    case ParseResult::kOpenHome:
      open_home_folder();
      return 0;
    case ParseResult::kContinue:
      break;
  }
  if (start_options().connect_given) {
    start_options().track_given = false;
    start_options().track = "rabbithill";
  }

  if (!track_list_build()) {
    std::fputs("No tracks found\n", stderr);
    return 1;
  }
  demo_list_build();

  for (size_t i = 0; i < s.track_folders.size(); ++i) {
    if (s.track_folders[i] == start_options().track) {
      s.track.index = static_cast<int>(i);
      break;
    }
  }

  log_found();
  try {
    series_load_all();
    return startup_window_and_run();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}
