// Cost of drawing a ride: 20 robots on a track, seen by the chase camera behind
// the leader, in a real window (run it under a display, e.g. xvfb-run -a). The
// ride starts 4 s before the gate drop and every frame advances it by 1/60 s;
// frames are drawn as fast as the GL allows. Reports frames per second of the
// drawing alone, the longest frame after the first second, and the share of
// drawing time spent on the ground, the bikes and the rest (measured with the GL
// finished before each clock reading, which costs a little throughput).
//
// TALLRUT_RENDER_SHOT=FILE.png keeps the last frame as a picture;
// TALLRUT_RENDER_NO_SHADERS=1 draws as with "Use Shader Programs" off;
// TALLRUT_RENDER_SLOW=1 prints every frame over 100 ms with its breakdown;
// TALLRUT_RENDER_HUD=N draws the riding HUD and the status overlay over every
// frame, with the frame rate, the clock and the render statistics on, and has the
// camera and the HUD follow the rider in place N (1 the leader);
// TALLRUT_RENDER_AT=S starts drawing S seconds after the race set-up instead of
// 4 s before the gate drop.
// TALLRUT_RENDER_ROOST=N sets the roost frequency (the "Roost Density", 0..1000;
// 1000 without it, as the first preset has it).
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/render [FRAMES] [WIDTH HEIGHT] [ROBOTS] [TRACK]

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/image.h"
#include "assets/texture.h"
#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "game/camera.h"
#include "platform/window.h"
#include "race/race.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/ground.h"
#include "render/ground_view.h"
#include "render/hud.h"
#include "render/terrain_draw.h"
#include "render/texture_upload.h"
#include "track/terrain.h"
#include "track/track.h"
#include "track/track_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  int width = argc > 3 ? std::atoi(argv[2]) : 1280;
  int height = argc > 3 ? std::atoi(argv[3]) : 720;
  int robots = argc > 4 ? std::atoi(argv[4]) : 20;
  std::string track = argc > 5 ? argv[5] : "rabbithill";

  std::string pattern = (std::filesystem::temp_directory_path() / "tallrut-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  setenv("TR_HOME", TALLRUT_GAME_DIR, 0);
  folders_reset();
  files_reset();
  settings_reset();
  start_options().render = render_settings_derive(settings());
  if (const char* roost = std::getenv("TALLRUT_RENDER_ROOST"))
    start_options().render.roost_frequency = std::clamp(std::atoi(roost), 0, 1000);
  if (!track_list_build()) {
    std::fputs("No tracks found\n", stderr);
    return 1;
  }
  Settings& s = settings();
  for (size_t i = 0; i < s.track_folders.size(); ++i)
    if (s.track_folders[i] == track) s.track.index = static_cast<int>(i);

  // TALLRUT_RENDER_METHOD: "software", "copy" or "direct" composes the ground that way.
  if (const char* method = std::getenv("TALLRUT_RENDER_METHOD")) {
    std::string m = method;
    s.render_texture.index = m == "direct" ? kMethodDirect : m == "copy" ? kMethodCopy : kMethodSoftware;
  }
  GameWindow* window = window_open("Tallrut", width, height, 24, 0, 16, 0, 0);
  if (!window) {
    std::fputs("render: can't open a window (is there a display?)\n", stderr);
    return 1;
  }
  gl_set_ready(true);
  gl_probe();
  if (std::getenv("TALLRUT_RENDER_NO_SHADERS")) {
    GlCaps caps = gl_caps();
    caps.fragment_shader = caps.vertex_shader = false;
    gl_caps_set(caps);
  }
  shaders_build();
  render_setup();
  terrain_set_direct_available(gl_caps().has_fbo);

  world_create();
  int types[kGateSlots] = {};
  for (int i = 0; i < robots && i < kGateSlots; ++i) types[i] = kSlotRobot;
  if (!race_setup(types, false, false, 0, 3, 2)) {
    std::fprintf(stderr, "render: track '%s' did not load\n", track.c_str());
    return 1;
  }
  textures_sync();
  // The whole ground at load: every block (the eye is not placed yet, so no ring square).
  ground_work_clear();
  ground_textures_update(terrain(), ground_view_of(terrain()));
  GroundWork load = ground_work();
  ground_work_clear();
  const char* at = std::getenv("TALLRUT_RENDER_AT");
  int first_tick = at ? static_cast<int>(std::atof(at) * 128) : race().start_tick - 4 * 128;
  while (race().tick < first_tick) race_step();
  const char* hud_place = std::getenv("TALLRUT_RENDER_HUD");
  size_t place = hud_place ? static_cast<size_t>(std::max(std::atoi(hud_place), 1) - 1) : 0;
  bool hud = hud_place != nullptr;
  if (hud) {
    s.draw_fps = s.draw_time = 1;
    start_options().draw_render_stats = 1;
  }

  ChaseCamera chase;
  std::vector<double> frame_seconds;
  double ground = 0, bikes = 0, other = 0;
  long ground_polygons = 0, model_polygons = 0;
  render_set_timing(std::getenv("TALLRUT_RENDER_SPLIT") != nullptr);
  double drawing = 0;
  Clock::time_point all_start = Clock::now();
  for (int frame = 0; frame < frames; ++frame) {
    for (int step = 0; step < 128 / 60 + (frame % 15 < 2 ? 1 : 0); ++step) race_step();
    window_pump();
    const RaceState& r = race();
    int followed = r.standings.empty() ? 0 : r.standings[std::min(place, r.standings.size() - 1)].slot;
    const Bike* bike = gate_slot(followed).bike;
    if (!bike) break;
    Clock::time_point start = Clock::now();
    FrameArea area;
    if (!frame_begin(window, &area)) continue;
    projection_set(area.width, area.height);
    CameraView view = camera_chase(*bike, chase, true, false, &terrain());
    frame_render(view.eye, view.matrix, -1);
    if (hud) {
      hud_draw(followed);
      status_draw(followed);
    }
    glFinish();
    if (frame == frames - 1 && std::getenv("TALLRUT_RENDER_SHOT")) {
      std::vector<uint8_t> pixels;
      if (frame_read_rgb(area.width, area.height, &pixels))
        png_write_rgb(std::getenv("TALLRUT_RENDER_SHOT"), pixels.data(), area.width, area.height);
    }
    frame_end(window);
    double seconds = seconds_since(start);
    drawing += seconds;
    frame_seconds.push_back(seconds);
    const FrameTimes& t = frame_times();
    if (std::getenv("TALLRUT_RENDER_SLOW") && seconds > 0.1)
      std::printf("frame %d: %.1f ms (ground %.1f, bikes %.1f, rest %.1f)\n", frame, seconds * 1000,
                  t.ground * 1e-3, t.bikes * 1e-3, t.other * 1e-3);
    ground += t.ground * 1e-6;
    bikes += t.bikes * 1e-6;
    other += t.other * 1e-6;
    ground_polygons += frame_stats().ground_polygons;
    model_polygons += frame_stats().model_polygons;
    terrain_refresh(terrain(), ground_view_of(terrain()));
  }
  double wall = seconds_since(all_start);
  int drawn = static_cast<int>(frame_seconds.size());
  double fps = drawn / drawing;
  double longest = 0;
  double after_first_second = 0;
  int longest_frame = 0;
  for (size_t i = 0; i < frame_seconds.size(); ++i) {
    double f = frame_seconds[i];
    if (after_first_second >= 1.0 && f > longest) {
      longest = f;
      longest_frame = static_cast<int>(i);
    }
    after_first_second += f;
  }
  double parts = ground + bikes + other;
  std::printf("%s, %d robots, %dx%d, %d frames, GL: %s\n", track.c_str(), robots, width, height,
              drawn, gl_caps().renderer.c_str());
  std::printf("drawing: %.1f frames/s (%.2f ms a frame), longest after the first second %.1f ms "
              "(frame %d)\n", fps, 1000 / fps, longest * 1000, longest_frame);
  std::printf("with the simulation: %.1f frames/s\n", drawn / wall);
  if (parts > 0)
    std::printf("share: ground %.0f%%, bikes %.0f%%, rest %.0f%%%s\n", 100 * ground / parts,
                100 * bikes / parts, 100 * other / parts,
                std::getenv("TALLRUT_RENDER_SPLIT") ? "" : " (set TALLRUT_RENDER_SPLIT=1 for GL-finished timings)");
  const GroundWork& work = ground_work();
  static const char* const kMethods[] = {"none", "software", "copy", "direct"};
  std::printf("ground: %s method, %d texels; whole ground %.1f ms (%d blocks); %d ring squares "
              "composed, %.2f ms each\n", kMethods[std::clamp(terrain().ground_method, 0, 3)],
              terrain().ground_texture_size, load.block_seconds * 1000, load.blocks,
              work.ring_squares, work.ring_squares ? work.ring_seconds * 1000 / work.ring_squares : 0.0);
  std::printf("per frame: %ld ground vertices, %ld model triangles+vertices\n",
              drawn ? ground_polygons / drawn : 0, drawn ? model_polygons / drawn : 0);
  race_free();
  track_unload();
  world_destroy();
  shaders_delete();
  gl_set_ready(false);
  window_close(window);
  std::filesystem::remove_all(pattern);
  return 0;
}
