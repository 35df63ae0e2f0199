// Start-up. The steps run in a fixed order because each leans on the ones before:
// the log must exist before anything reports, the data check comes before any
// data is read, the configuration before the command line that overrides it, and
// the track list before the track choice. Steps that need the window, the sound
// or the physics world follow in their own modules.

#include "game/startup.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "game/main_loop.h"
#include "core/messages.h"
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
#include "assets/texture.h"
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
  StartOptions options;                            // this run's command line
  std::vector<DemoEntry> demos;                    // every demo in the data
  std::array<std::string, kDemoPageSize> page;     // the playback menu's page
  bool mmx = false;                                // the processor has MMX
};

StartupState startup;

bool ends_with(const std::string& text, const char* tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The first line of a track's "desc", or the folder name when it cannot be opened.
std::string track_description(const std::string& track) {
  std::string name = "@" + track + "/desc";
  Stream* in = stream_open(name.c_str(), "rb");
  if (!in) return track;
  std::string description;
  // Cut at the limit: a damaged or hostile file may hold one endless line.
  for (int c = stream_getc(in);
       c != -1 && c != '\r' && c != '\n' && c != 0 && description.size() < kMaxDescription;
       c = stream_getc(in))
    description += static_cast<char>(c);
  stream_close(in);
  return description;
}

int compare_ignoring_case(const std::string& a, const std::string& b) {
  for (size_t i = 0;; ++i) {
    int ca = i < a.size() ? std::tolower(static_cast<unsigned char>(a[i])) : 0;
    int cb = i < b.size() ? std::tolower(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void log_found() {
  const Settings& s = settings();
  log("Found %d tracks and %d demos\n", static_cast<int>(s.track_folders.size()),
      static_cast<int>(startup.demos.size()));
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
  textures_upload_pending();
  render_setup();
}

// The first ride of the command line: a demo to play or the chosen track.
void first_ride() {
  StartOptions& o = startup.options;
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

// What the online client asks of the game: an online race set-up with our own
// rider, and whether a menu that edits the rider is open.
ClientHooks game_client_hooks() {
  ClientHooks hooks;
  hooks.race_setup = [] {
    menu_close();
    return race_setup_online(false);
  };
  hooks.rider_menu_open = [] { return menu().current == kMenuBikeSetup || menu().current == kMenuChooser; };
  return hooks;
}

void shutdown_run(GameWindow* window) {
  if (client().socket >= 0) network_disconnect(false);
  network_reset();
  if (series_entered() >= 0) series_save(series_entered());
  // Freeing the ride saves the learned lines and the series standings.
  race_free();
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
  int width = s.xres, height = s.yres, flags = startup.options.depth & 0xff;
  if (s.video_mode.index != 1) {
    flags |= kWindowFullScreen;
    bool listed = s.video_mode.index > 1 &&
                  s.video_mode.index < static_cast<int>(s.video_mode_sizes.size());
    width = listed ? s.video_mode_sizes[s.video_mode.index][0] : 0;
    height = listed ? s.video_mode_sizes[s.video_mode.index][1] : 0;
  }
  GameWindow* window = window_open("Tallrut", width, height, flags, 0, 16, 0, 0);
  if (!window) {
    std::fprintf(stderr, "Can't open the game window: %s\n", last_error());
    return 1;
  }
  sound_open(window, startup.options.record_audio.c_str(), startup.options.nosound);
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
  client_set_hooks(game_client_hooks());
  if (startup.options.connect_given) network_connect(startup.options.connect);
  else menu_open(kMenuMain);
  main_loop(window);
  shutdown_run(window);
  return 0;
}

}  // namespace

StartOptions& start_options() { return startup.options; }
const std::vector<DemoEntry>& demo_list() { return startup.demos; }
const std::array<std::string, kDemoPageSize>& demo_page() { return startup.page; }

void startup_reset() { startup = StartupState{}; }

const std::array<uint8_t, 32>& build_signature() {
  static std::array<uint8_t, 32> signature = [] {
    std::array<uint8_t, 32> bytes{};
    DigestContext context;
    digest_init(&context);
    digest_update(&context, kVersion, std::strlen(kVersion));
    digest_final(&context);
    std::memcpy(bytes.data(), context.result, 20);
    digest_init(&context);
    digest_update(&context, bytes.data(), 20);
    digest_final(&context);
    std::memcpy(bytes.data() + 20, context.result, 12);
    return bytes;
  }();
  return signature;
}

void folders_create_along(const char* path) {
  std::string prefix;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && !prefix.empty()) mkdir(prefix.c_str(), 0777);
    prefix += *p;
  }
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

bool track_list_build() {
  std::vector<std::string> folders, descriptions;
  for (const std::string& name : file_list()) {
    if (!ends_with(name, "/terrain.hf") && !ends_with(name, "/terrain.hf.gz")) continue;
    std::string track = name.substr(0, name.rfind('/'));
    // A track present both plain and gzipped sorts as two neighbouring names.
    if (!folders.empty() && folders.back() == track) continue;
    folders.push_back(track);
    descriptions.push_back(track_description(track));
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    for (size_t j = i + 1; j < folders.size(); ++j) {
      if (compare_ignoring_case(descriptions[j], descriptions[i]) < 0) {
        std::swap(descriptions[i], descriptions[j]);
        std::swap(folders[i], folders[j]);
      }
    }
  }
  if (startup.options.debug_level > 0)
    for (size_t i = 0; i < folders.size(); ++i)
      log("%s -> %s\n", folders[i].c_str(), descriptions[i].c_str());
  Settings& s = settings();
  s.track_folders = folders;
  s.track.texts = descriptions;
  s.track.index = 0;
  return !folders.empty();
}

void demo_list_build() {
  startup.demos.clear();
  for (const std::string& name : file_list()) {
    if (name.compare(0, 6, "demos/") != 0 || !ends_with(name, ".trdemo")) continue;
    std::string rest = name.substr(name.rfind('/') + 1);
    size_t dot = rest.rfind('.');
    startup.demos.push_back({name, dot == std::string::npos ? rest : rest.substr(0, dot)});
    if (startup.options.debug_level > 0)
      log("%s -> %s\n", name.c_str(), startup.demos.back().name.c_str());
  }
  for (int i = 0; i < kDemoPageSize; ++i)
    startup.page[i] = i < static_cast<int>(startup.demos.size()) ? startup.demos[i].name : "";
}

int startup_run(int argc, const char* const* argv, const char* data_digest_hex) {
  build_signature();

  const char* home = home_folder();
  if (home && std::strlen(home) + 1 <= kPathSize) {
    folders_create_along(home);
    char instruction[kPathSize];
    std::snprintf(instruction, sizeof instruction, "QELT_LOGFILE=%s%s", home, "lastlog.txt");
    log("%s", instruction);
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
  startup.options.render = render_settings_derive(s);
  switch (command_line_parse(argc, argv, &startup.options, &s)) {
    case ParseResult::kError:
      return 1;
    case ParseResult::kOpenHome:
      open_home_folder();
      return 0;
    case ParseResult::kContinue:
      break;
  }
  if (startup.options.connect_given) {
    startup.options.track_given = false;
    startup.options.track = "rabbithill";
  }

  if (!track_list_build()) {
    std::fputs("No tracks found\n", stderr);
    return 1;
  }
  demo_list_build();

  for (size_t i = 0; i < s.track_folders.size(); ++i) {
    if (s.track_folders[i] == startup.options.track) {
      s.track.index = static_cast<int>(i);
      break;
    }
  }

  log_found();
  series_load_all();
  return startup_window_and_run();
}
