// The main loop owns the game clock. The simulation advances only in whole steps
// of 1/128 s; each frame draws one picture from the state between steps, then
// runs the steps that real time has made due. Input events carry the time they
// happened, and each step takes only the events that happened before it was due,
// so a short key press lasts the same number of steps however long the frames.
// A frame advances at most 0.125 s: after a hitch the game runs slow for a moment
// instead of leaping ahead. Drawing never changes the simulation.
#include "game/main_loop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/image.h"
#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/units.h"
#include "editor/editor.h"
#include "editor/sculpt.h"
#include "game/camera.h"
#include "game/online.h"
#include "game/step.h"
#include "net/client.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/window.h"
#include "race/race.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/ground_view.h"
#include "render/hud.h"
#include "render/terrain_draw.h"
#include "render/text.h"
#include "render/texture_upload.h"
#include "sound/engine.h"
#include "sound/sound.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/host.h"
#include "ui/menu.h"

namespace {

constexpr int kCommandPause = 12, kCommandStep = 13, kCommandRewind = 14, kCommandSkip = 15,
              kCommandPrevious = 16, kCommandNext = 17, kCommandConsole = 18, kCommandScreenshot = 19;
constexpr int kTabCharacter = 9;
constexpr int kPausedLines = 30;
constexpr float kDemoSeekSeconds = 1;
constexpr float kFreeCameraHeight = 5;  // feet above the followed bike at a new ride

// One control binding feeding a channel.
struct ControlEntry {
  int binding;   // index into the settings' bindings
  int channel;   // kChannel*
  float scale;   // +1 or -1
  float value;   // 0..1 now
};

// The twelve control bindings in the configuration's order, and their channels.
constexpr ControlEntry kControlTable[kControlBindings] = {
    {0, kChannelThrottle, 1, 0},    {1, kChannelFrontBrake, 1, 0}, {2, kChannelRearBrake, 1, 0},
    {3, kChannelSteer, 1, 0},       {4, kChannelSteer, -1, 0},     {5, kChannelClutchLever, 1, 0},
    {6, kChannelShift, 1, 0},       {7, kChannelShift, -1, 0},     {8, kChannelDab, 1, 0},
    {9, kChannelBackUp, 1, 0},      {10, kChannelLean, -1, 0},     {11, kChannelLean, 1, 0}};

struct LoopState {
  GameWindow* window = nullptr;
  int view = kViewFirstPerson;
  bool paused = false;
  bool quit = false;
  bool started = false;                     // the first frame has read the clock
  double last_frame_time = 0;               // seconds on the layer's clock
  double target_time = 0;                   // simulated time the steps must reach
  double simulated_time = 0;                // simulated time of the last step
  double real_clock = 0;                    // frame advances summed
  int histogram[kHistogramBuckets] = {};    // frames by length
  ControlEntry controls[kControlBindings];
  float sums[kChannelCount] = {};
  ChaseCamera chase;
  FreeCamera free;
  int free_camera_setup = 0;  // the ride the free camera was placed for
  int pointer_x = 0, pointer_y = 0;         // the pointer as last read
  int cursor_x = 0, cursor_y = 0;           // axis handles of "cursor-x" and "cursor-y"
  bool pointer_held = false;                // the left pointer button
  bool pointer_read = false;                // the pointer has been read once
  int swallow_character = 0;                // the console key's character, not typed
  int width = 0, height = 0;                // the drawable size of the last frame
  int next_screenshot = 0;                  // 0: not scanned yet
  bool screenshot_wanted = false;           // taken from the next drawn picture
  std::vector<uint8_t> pixels;              // read-back buffer
  std::vector<uint8_t> rows;                // video frame, top row first
  SoundListener listener;                   // the camera of the last drawn view
};

LoopState loop;

double clock_seconds() {
  ClockTime now = clock_now();
  return now.seconds + now.microseconds * 1e-6;
}

ClockTime clock_of(double seconds) {
  double whole = std::floor(seconds);
  return ClockTime{static_cast<long>(whole), static_cast<long>((seconds - whole) * 1e6)};
}

void sleep_seconds(double seconds) {
  if (seconds <= 0) return;
  long us = static_cast<long>(seconds * 1e6);
  sleep_for(us / 1000000, us % 1000000);
}

Bike* followed_bike() { return gate_slot(race().followed).bike; }

bool followed_is_local() {
  const GateSlot& slot = gate_slot(race().followed);
  return slot.bike && slot.mode == kModeLocal;
}

bool track_loaded() { return !track().name.empty(); }

// Ends the loop at the top of the next frame.
void request_quit() { loop.quit = true; }

// What the menus read of the loop.
void host_tell() {
  UiHost& host = ui_host();
  host.real_clock = loop.real_clock;
  host.window = loop.window;
  std::copy(std::begin(loop.histogram), std::end(loop.histogram), host.frame_histogram);
}

// What the menus and the console asked for.
void requests_carry_out() {
  UiRequests& asked = ui_requests();
  if (asked.quit) request_quit();
  if (asked.camera_aim) {
    loop.free.yaw_rate = loop.free.pitch_rate = 0;
    loop.free.yaw = asked.camera_yaw;
    loop.free.pitch = asked.camera_pitch;
  }
  if (asked.histogram_clear) {
    std::fill(std::begin(loop.histogram), std::end(loop.histogram), 0);
    host_tell();
  }
  asked = UiRequests{};
}

void view_correct() {
  loop.view = view_mode_correct(loop.view, track_loaded(), followed_bike() != nullptr,
                                followed_is_local());
}

void screenshot_take() {
  if (loop.width <= 0 || loop.height <= 0) return;
  if (!frame_read_rgb(loop.width, loop.height, &loop.pixels)) return;
  if (loop.next_screenshot == 0) loop.next_screenshot = screenshot_first_number();
  char name[64], shown[64];
  int number = loop.next_screenshot++;
  std::snprintf(name, sizeof name, "@screenshot%03d.png", number);
  std::snprintf(shown, sizeof shown, "screenshot%03d.png", number);
  if (png_write_rgb(name, loop.pixels.data(), loop.width, loop.height))
    post_messagef("Saved \"%s\"", shown);
  else
    post_message(image_error());
}

// Writes the frame to standard output as a raw PPM picture, top row first.
void video_frame_write() {
  if (!frame_read_rgb(loop.width, loop.height, &loop.pixels)) return;
  size_t row = static_cast<size_t>(loop.width) * 3;
  loop.rows.resize(row * loop.height);
  for (int y = 0; y < loop.height; ++y)
    std::memcpy(&loop.rows[row * y], &loop.pixels[row * (loop.height - 1 - y)], row);
  std::printf("P6\n%d %d\n255\n", loop.width, loop.height);
  std::fwrite(loop.rows.data(), 1, loop.rows.size(), stdout);
  std::fflush(stdout);
}

// The engine sounds are heard from the camera the picture was drawn from.
void listener_set(const CameraView& view) {
  for (int i = 0; i < 3; ++i) {
    loop.listener.position[i] = view.eye[i];
    loop.listener.right[i] = view.matrix[i * 3];
    loop.listener.velocity[i] = view.velocity[i];
  }
}

void orientation_print(const Bike& bike, const CameraView& view) {
  float x[3], z[3];
  const dReal* r = dBodyGetRotation(bike.bodies[kRider]);
  for (int i = 0; i < 3; ++i) {
    x[i] = static_cast<float>(r[i * 4 + 0]);
    z[i] = static_cast<float>(r[i * 4 + 2]);
  }
  std::printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", race().tick * kStep,
              view.eye[0], view.eye[1], view.eye[2], x[0], x[1], x[2], z[0], z[1], z[2]);
  std::fflush(stdout);
}

void draw() {
  FrameArea area;
  if (!frame_begin(loop.window, &area)) return;
  textures_sync();
  loop.width = area.width;
  loop.height = area.height;
  Settings& s = settings();
  if (!window_full_screen(loop.window)) {
    s.xres = area.width;
    s.yres = area.height;
  }
  projection_set(area.width, area.height);
  Bike* bike = followed_bike();
  const StartOptions& o = start_options();
  switch (loop.view) {
    case kViewFirstPerson:
      if (bike) {
        CameraView view = camera_first_person(*bike, static_cast<float>(s.first_person_height.value),
                                              static_cast<float>(s.first_person_angle.value));
        if (o.print_orientation) orientation_print(*bike, view);
        listener_set(view);
        frame_render(view.eye, view.matrix, race().followed);
      }
          break;
    case kViewChase:
      if (bike) {
        CameraView view = camera_chase(*bike, loop.chase, followed_is_local(),
                                       s.rigid_camera.index == 1, &terrain());
        listener_set(view);
        frame_render(view.eye, view.matrix, -1);
      }
      break;
    case kViewFreeCamera: {
      CameraView view = camera_free(loop.free);
      listener_set(view);
      frame_render(view.eye, view.matrix, -1);
      break;
    }
    case kViewEditor:
      // A track the editor could not take is shown from the free camera.
      if (editor_track_follow()) {
        editor_draw(area.width, area.height, loop.pointer_x, loop.pointer_y);
      } else {
        CameraView view = camera_free(loop.free);
        frame_render(view.eye, view.matrix, -1);
      }
      break;
    default:
      title_screen("");
      break;
  }
  bool riding_view = loop.view == kViewFirstPerson || loop.view == kViewChase;
  if (!o.hidden_hud) {
    if (riding_view && bike) hud_draw(race().followed);
    // In every view, the title included, so that messages such as a failed
    // connect are seen.
    status_draw(race().followed);
  }
  // The video shows the game, not the captions and menus over it.
  if (o.record_video && !loop.paused && loop.view != kViewNoTrack) video_frame_write();
  if (loop.paused && !o.hidden_pause) overlay_caption("Paused", kPausedLines, 1);
  if (followed_is_local() && online_without_gate())
    overlay_caption("Warmup mode - collisions disabled", kPausedLines, 3);
  menu_draw(area.width, area.height);
  if (loop.screenshot_wanted) {
    loop.screenshot_wanted = false;
    screenshot_take();
  }
  if (o.glfinish) render_finish();
  if (!frame_end(loop.window)) loop.quit = true;
}

// Measures the frame advance, sleeping where the frame came early.
double frame_advance_measure() {
  double now = clock_seconds();
  double elapsed = now - loop.last_frame_time;
  ++loop.histogram[frame_bucket(elapsed)];
  const StartOptions& o = start_options();
  FramePacing pacing = frame_pacing(o.lock_fps, o.warp, network_online());
  if (pacing.lock_fps > 0) {
    double period = 1.0 / pacing.lock_fps;
    if (elapsed < period) {
      sleep_seconds(period - elapsed);
      now = clock_seconds();
    }
  } else if (!pacing.warp) {
    while (elapsed < kStep) {
      sleep_seconds(kStep - elapsed);
      now = clock_seconds();
      elapsed = now - loop.last_frame_time;
    }
  }
  double advance = frame_advance_of(elapsed, pacing.lock_fps, pacing.warp);
  loop.last_frame_time = now;
  return advance;
}

void take_screenshot_or_command(const KeyEvent& e) {
  const Settings& s = settings();
  auto is = [&](int command) { return s.bindings[command].key_code == e.code && e.code != 0; };
  bool local = followed_is_local();
  if (is(kCommandPause)) {
    if (!network_online()) loop.paused = !loop.paused;
  } else if (is(kCommandStep) && loop.paused) {
    game_step(StepInput{});
  } else if (e.code == kTabCharacter) {
    if (loop.view == kViewEditor) {
      editor_relight_flush();
      terrain_refresh_all(terrain(), ground_view_of(terrain()));
      // The ground may have been raised through the bikes.
      for (int slot = 0; slot < kGateSlots; ++slot)
        if (Bike* bike = gate_slot(slot).bike) bike_lift_clear(bike);
    }
    loop.view = view_mode_next(loop.view, start_options().editor);
  } else if ((is(kCommandRewind) || is(kCommandSkip)) && race_seekable()) {
    float seconds = is(kCommandRewind) ? -kDemoSeekSeconds : kDemoSeekSeconds;
    // Stepping the race a second ahead is for an offline demo: online the
    // steps would run the connection without its clock.
    if (seconds > 0 && start_options().accurate_skip && !network_online()) {
      for (int end = race().tick + static_cast<int>(seconds / kStep); race().tick < end;) game_step(StepInput{});
    } else {
      race_seek(seconds);
      race_events_follow();
    }
  } else if ((is(kCommandPrevious) || is(kCommandNext)) &&
             rider_switch_allowed(local, s.spy != 0, online_without_gate())) {
    race_set_followed(standings_neighbour(race().followed, is(kCommandPrevious) ? -1 : 1));
  } else if (is(kCommandScreenshot) && loop.view != kViewEditor) {
    // The picture on screen is gone from the back buffer once swapped: the next
    // frame is read before its swap instead.
    loop.screenshot_wanted = true;
  }
}

void event_handle(const KeyEvent& e) {
  for (ControlEntry& c : loop.controls) {
    const Binding& b = settings().bindings[c.binding];
    if (b.key_code != 0 && b.key_code == e.code) c.value = e.pressed ? 1.0f : 0.0f;
  }
  if (e.code == kKeyMouseLeft) loop.pointer_held = e.pressed;
  if (e.pressed && e.code == kKeyClose) {
    request_quit();
    return;
  }
  MenuState& m = menu();
  if (m.capture) {
    if (e.pressed) capture_key(e.code);
    return;
  }
  const MenuKeys& keys = menu_keys();
  if (e.pressed && e.code == keys.esc && keys.esc != 0) {
    if (!menu_is_open()) menu_open(kMenuMain);
    else menu_close();
  }
  if (menu_is_open()) {
    if (!e.pressed) return;
    int swallow = loop.swallow_character;
    loop.swallow_character = 0;
    if (swallow && e.code < 256 && std::tolower(e.code) == std::tolower(swallow)) return;
    menu_key(e.code);
    requests_carry_out();
    view_correct();
    return;
  }
  if (loop.view == kViewEditor && editor_track_follow() &&
      editor_event(e.code, e.pressed, loop.pointer_x, loop.pointer_y, loop.width, loop.height))
    return;
  if (!e.pressed) return;
  const Binding& console_key = settings().bindings[kCommandConsole];
  if (console_key.key_code != 0 && e.code == console_key.key_code && loop.view != kViewEditor) {
    menu_open(kMenuConsole);
    // The key's own character must not land in the empty line.
    const char* name = key_name(e.code);
    loop.swallow_character = name && name[0] && !name[1] ? name[0] : 0;
    return;
  }
  if (loop.view == kViewNoTrack) return;
  take_screenshot_or_command(e);
}

void controls_to_sums() {
  std::fill(std::begin(loop.sums), std::end(loop.sums), 0.0f);
  for (ControlEntry& c : loop.controls) {
    const Binding& b = settings().bindings[c.binding];
    if (b.axis > 0 && b.high != b.low) {
      float raw = axis_read(b.axis) / 32768.0f;
      c.value = std::clamp((raw - b.low) / (b.high - b.low), 0.0f, 1.0f);
    }
    loop.sums[c.channel] += c.scale * c.value;
  }
}

void step_run() {
  loop.simulated_time += kStep;
  double now = clock_seconds();
  double due = now - (loop.target_time - loop.simulated_time);
  KeyEvent e;
  if (due < now) {
    ClockTime before = clock_of(due);
    while (event_pop_before(before, &e)) event_handle(e);
  } else {
    while (event_pop(&e)) event_handle(e);
  }
  capture_poll();
  if (loop.view == kViewEditor && editor_track_follow())
    editor_step(loop.pointer_x, loop.pointer_y, loop.width, loop.height, menu_is_open());
  controls_to_sums();
  // Offline, a menu over a local ride freezes it, and so does the editor's map:
  // nobody races on ground that is being reshaped.
  if (menu_is_open() && followed_is_local() && !network_online()) return;
  if (loop.view == kViewEditor && !network_online()) return;
  StepInput step;
  if (loop.view != kViewNoTrack && !menu_is_open()) {
    Bike* bike = followed_bike();
    if (followed_is_local() && loop.view == kViewEditor) {
      // Keys pressed for the editor do not ride the bike: its rider lets go.
      step.rider = race().followed;
    } else if (followed_is_local()) {
      const RaceState& r = race();
      if (r.time_trial && loop.sums[kChannelBackUp] > 0.5f && settings().time_trial_abort.index == 1)
        time_trial_restart();
      step.rider = r.followed;
      std::copy(std::begin(loop.sums), std::end(loop.sums), step.sums);
    } else if (loop.view == kViewChase) {
      chase_camera_step(&loop.chase, loop.sums);
    } else if (loop.view == kViewFreeCamera) {
      free_camera_step(&loop.free, loop.sums, bike, loop.paused, &terrain());
    }
  }
  if (network_online()) {
    loop.paused = false;
    if (menu().rider_info_changed) {
      client_mutable().rider_info_changed = true;
      menu().rider_info_changed = false;
    }
  }
  step.now = clock_seconds();
  step.frozen = loop.paused;
  game_step(step);
  view_correct();
  sound_capture_step();
}

// The pointer over a menu: a drag with the button held, else hovering selects.
void pointer_update() {
  int x = axis_read(loop.cursor_x), y = axis_read(loop.cursor_y);
  // The first reading is where the pointer rests, not a movement.
  bool moved = loop.pointer_read && (x != loop.pointer_x || y != loop.pointer_y);
  loop.pointer_read = true;
  if (!menu_is_open()) {
    loop.pointer_x = x;
    loop.pointer_y = y;
    return;
  }
  menu_pointer_set(x, y);
  if (loop.pointer_held) {
    if (moved) menu_key(kMenuDrag);
  } else if (moved && !menu().capture) {
    menu_hover(x, y);
  }
  loop.pointer_x = x;
  loop.pointer_y = y;
}

// Laps the leader has completed, counted from its gate passes.
int leader_laps() {
  const RaceState& r = race();
  if (r.standings.empty()) return 0;
  const Bike* leader = gate_slot(r.standings.front().slot).bike;
  return leader ? laps_completed(gates(), leader->timing) : 0;
}

void warp_restart() {
  // Online the server sets the races up: warp mode only paces offline rides.
  const StartOptions& o = start_options();
  if (!frame_pacing(o.lock_fps, o.warp, network_online()).warp || loop.view == kViewNoTrack) return;
  const RaceState& r = race();
  if (r.laps <= 0 || leader_laps() < r.laps) return;
  int types[kGateSlots];
  for (int slot = 0; slot < kGateSlots; ++slot) types[(slot + 1) % kGateSlots] = gate_slot(slot).type;
  const Settings& s = settings();
  race_setup(types, false, s.record.index == 1, static_cast<int>(s.minutes.value) * 60 * kStepsPerSecond,
             static_cast<int>(s.laps.value), s.skill.index);
}

// Every new ride starts the free camera 5 ft above the followed bike.
void free_camera_place() {
  if (loop.free_camera_setup == race().setups) return;
  loop.free_camera_setup = race().setups;
  if (const Bike* bike = followed_bike()) {
    const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
    for (int i = 0; i < 3; ++i) loop.free.position[i] = static_cast<float>(p[i]);
    loop.free.position[1] += kFreeCameraHeight;
  }
}

void frame_run() {
  race_events_follow();
  // The editor takes each newly loaded track at once: its lock tells a second
  // copy of the game before anything is edited.
  if (start_options().editor) editor_track_follow();
  free_camera_place();
  view_correct();
  draw();
  engine_sounds_update(loop.listener, engine_sound_gain(settings().volume.value, loop.paused,
                                                       loop.view == kViewEditor, menu_is_open(),
                                                       followed_is_local()));
  double advance = frame_advance_measure();
  advance = online_clock_advance(advance);
  loop.target_time += advance;
  loop.real_clock += advance;
  host_tell();
  pointer_update();
  menu_frame_start();
  requests_carry_out();
  while (loop.simulated_time < loop.target_time && !loop.quit) step_run();
  warp_restart();
  if (loop.view != kViewNoTrack) {
    terrain_refresh(terrain(), ground_view_of(terrain()));
    messages_update(clock_seconds());
  }
}

}  // namespace

void main_loop_reset() {
  GameWindow* window = loop.window;
  loop = LoopState{};
  loop.window = window;
  std::copy(std::begin(kControlTable), std::end(kControlTable), loop.controls);
  const StartOptions& o = start_options();
  std::copy(std::begin(o.chase_center), std::end(o.chase_center), loop.chase.center);
}

int view_mode_next(int mode, bool editor) {
  switch (mode) {
    case kViewFirstPerson: return editor ? kViewEditor : kViewChase;
    case kViewEditor: return kViewChase;
    case kViewChase: return kViewFreeCamera;
    case kViewFreeCamera: return kViewFirstPerson;
    default: return mode;
  }
}

int view_mode_correct(int mode, bool track_loaded, bool has_bike, bool local) {
  if (track_loaded && mode == kViewNoTrack) mode = kViewFirstPerson;
  if (local && mode != kViewEditor && mode != kViewFirstPerson && mode != kViewChase)
    mode = kViewFirstPerson;
  if (!has_bike) mode = kViewFreeCamera;
  if (!track_loaded) mode = kViewNoTrack;
  return mode;
}

FramePacing frame_pacing(double lock_fps, bool warp, bool online) {
  if (online) return {};
  return {lock_fps > 0 ? lock_fps : 0, warp};
}

bool rider_switch_allowed(bool followed_local, bool spy, bool online_without_gate) {
  return !followed_local || spy || online_without_gate;
}

double frame_advance_of(double elapsed, double lock_fps, bool warp) {
  if (lock_fps > 0) return 1.0 / lock_fps;
  if (warp) return kWarpSteps * kStep;
  return std::min(elapsed, kMaxFrameAdvance);
}

int frame_bucket(double elapsed) {
  for (int k = 0; k < kHistogramBuckets - 1; ++k)
    if (elapsed < kStep * (1 << k)) return k;
  return kHistogramBuckets - 1;
}

int standings_neighbour(int slot, int direction) {
  const std::vector<Standing>& standings = race().standings;
  if (standings.empty()) return slot;
  int place = -1;
  for (size_t i = 0; i < standings.size(); ++i)
    if (standings[i].slot == slot) place = static_cast<int>(i);
  if (place < 0) return standings.back().slot;
  place = std::clamp(place + direction, 0, static_cast<int>(standings.size()) - 1);
  return standings[place].slot;
}

int screenshot_first_number() {
  int highest = 0;
  for (const std::string& name : file_list()) {
    const char* base = std::strrchr(name.c_str(), '/');
    base = base ? base + 1 : name.c_str();
    int number;
    char tail[8];
    if (text_scanf(base, "screenshot%d.%4s", &number, tail) == 2 && std::strcmp(tail, "png") == 0)
      highest = std::max(highest, number);
  }
  return highest + 1;
}

void bindings_resolve() {
  bindings_close();
  Settings& s = settings();
  for (Binding& b : s.bindings) {
    b.key_code = b.key_name ? key_by_name(b.key_name) : 0;
    b.axis = b.axis_name ? axis_open(b.axis_name) : 0;
  }
  loop.cursor_x = axis_open("cursor-x");
  loop.cursor_y = axis_open("cursor-y");
}

void bindings_close() {
  for (Binding& b : settings().bindings) {
    if (b.axis > 0) axis_close(b.axis);
    b.axis = 0;
  }
  if (loop.cursor_x > 0) axis_close(loop.cursor_x);
  if (loop.cursor_y > 0) axis_close(loop.cursor_y);
  loop.cursor_x = loop.cursor_y = 0;
}

void main_loop(GameWindow* window) {
  loop.window = window;
  loop.quit = false;
  loop.last_frame_time = clock_seconds();
  loop.free.yaw = kPiF;
  while (!loop.quit) frame_run();
}
