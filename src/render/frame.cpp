// The frame render. The scene is drawn in a fixed order: the ground first, back
// to front with the depth test always passing (it hides itself by its drawing
// order and writes depth for what follows), then everything solid against that
// depth with the ordinary less-or-equal test: opaque bikes, statues, blended
// things, translucent ghosts, and last the flares in screen space. Each pass sets
// the GL state it needs; nothing is assumed from the pass before.
#include "render/frame.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

#include "assets/lighting.h"
#include "assets/model.h"
#include "assets/texture.h"
#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/race.h"
#include "render/billboards.h"
#include "render/gl.h"
#include "render/ground.h"
#include "render/ground_view.h"
#include "render/model_draw.h"
#include "render/scenery.h"
#include "render/terrain_draw.h"
#include "render/text.h"
#include "render/texture_upload.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr float kClearColour[4] = {0.196078f, 0.6f, 0.8f, 0};
constexpr float kAlphaCutoff = 0.75f;

struct RenderState {
  int hud[kHudPictures] = {};  // tachometer, shifter, pit board (drawn by the HUD)
  bool timing = false;         // finish GL work before each timed section
  int prepared = -1;           // the race generation whose models have their lists
  FrameTimes times;
  FrameStats stats;            // the last frame's counts
  FrameStats most;             // the highest counts since start or the last reset
  int composed = 0;            // the ground view's composition count at the last frame
};

RenderState render;

using Clock = std::chrono::steady_clock;

long microseconds_since(Clock::time_point start) {
  if (render.timing) glFinish();
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Loads a camera rotation (row-major 3 x 3, columns the camera axes in world) as
// the world-to-eye rotation, that is its transpose.
void modelview_camera(const float camera[9]) {
  float m[16] = {};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[col * 4 + row] = camera[col * 3 + row];
  m[15] = 1;
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m);
}

void fog_set() {
  const Lighting& l = lighting();
  if (l.fog_density <= 0) {
    // The lit shader programs fog by the density whether or not fog is enabled.
    glFogf(GL_FOG_DENSITY, 0);
    glDisable(GL_FOG);
    return;
  }
  float colour[4] = {l.fog_color[0], l.fog_color[1], l.fog_color[2], 1};
  glFogi(GL_FOG_MODE, GL_EXP);
  glFogf(GL_FOG_DENSITY, l.fog_density);
  glFogfv(GL_FOG_COLOR, colour);
  glEnable(GL_FOG);
}

// A bike's opacity: recorded riders fade out as they come near the followed bike.
float bike_opacity(int slot) {
  const GateSlot& s = gate_slot(slot);
  if (!slot_is_playback(slot)) return 1;
  const Bike* followed = gate_slot(race().followed).bike;
  if (!followed || followed == s.bike) return 1;
  const dReal* a = dBodyGetPosition(s.bike->bodies[kFrame]);
  const dReal* b = dBodyGetPosition(followed->bodies[kFrame]);
  double d = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                       (a[2] - b[2]) * (a[2] - b[2]));
  double g = settings().ghost_fade_distance.value;
  if (g <= 0) return 1;
  return static_cast<float>(std::clamp((d - g / 2) / (g - g / 2), 0.0, 1.0));
}

// Draws the bikes whose opacity is 1 (opaque) or between 0 and 1 (translucent).
void bikes_draw(const std::vector<BikeInView>& bikes, const float eye[3], int first_person_slot,
                bool opaque) {
  int hidden_mode = settings().hide_rider.index == 1 ? kBikeViewRiderHidden : kBikeViewRider;
  for (const BikeInView& shown : bikes) {
    if (opaque ? shown.alpha < 1 : shown.alpha >= 1) continue;
    bike_draw(gate_slot(shown.slot).bike,
              shown.slot == first_person_slot ? hidden_mode : kBikeViewOrdinary, eye, shown.alpha);
  }
}

// The robots' racing lines as strips that fade with the square of the distance.
void racing_lines_draw(const float eye[3]) {
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
  for (const LineTable& table : line_tables().tables) {
    for (const RacingLine& line : table) {
      if (!line.serial || line.points.empty()) continue;
      glBegin(GL_LINE_STRIP);
      for (const LinePoint& p : line.points) {
        float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
        float alpha = std::clamp(1 - 0.001f * (dx * dx + dy * dy + dz * dz), 0.0625f, 1.0f);
        glColor4f(1, 1, 0, alpha);
        glVertex3f(p.x, p.y, p.z);
      }
      glEnd();
    }
  }
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
}

// Compiles every display list the ride's bikes and statues can need, once per
// race generation, so no frame of the ride stalls on one.
void models_prepare_for_ride() {
  if (render.prepared == texture_generation()) return;
  render.prepared = texture_generation();
  for (unsigned list : models_take_dropped_lists()) glDeleteLists(list, 1);
  for (int slot = 0; slot < kGateSlots; ++slot)
    if (const Bike* bike = gate_slot(slot).bike)
      for (const Model* model : bike->assets.models) model_prepare(model);
  for (const Statue& statue : track().statues) model_prepare(statue.model);
}

}  // namespace

std::vector<BikeInView> bikes_in_view() {
  std::vector<BikeInView> bikes;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    if (!gate_slot(slot).bike) continue;
    // A recorded rider whose records have run out has nowhere to be.
    if (slot_is_playback(slot) && !demo_state_valid(slot)) continue;
    float alpha = bike_opacity(slot);
    if (alpha > 0) bikes.push_back({slot, alpha});
  }
  return bikes;
}

void render_setup() {
  glClear(GL_COLOR_BUFFER_BIT);
  glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], kClearColour[3]);
  glEnable(GL_CULL_FACE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (start_options().fugly) glShadeModel(GL_FLAT);
  fonts_load();
  render.hud[kHudTach] = texture_load("!@tach.png");
  render.hud[kHudShifter] = texture_load("!@shifter.png");
  render.hud[kHudPitBoard] = texture_load("!@pitboard.png");
}

void frame_render(const float eye[3], const float camera[9], int first_person_slot) {
  Clock::time_point start = Clock::now();
  render.times = FrameTimes{};
  model_stats_reset();
  program_changes_reset();
  // The start gates' statues and the flag marshals are moved by the race itself.
  animations_update(race().tick);
  textures_sync();
  models_prepare_for_ride();

  const Terrain& ground = terrain();
  GroundView* ground_view = ground_view_of(ground);
  terrain_view_set(ground_view, eye, camera);
  ground_textures_update(ground, ground_view);

  int viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  projection_set(viewport[2], viewport[3]);
  modelview_camera(camera);
  shaders_set_camera(camera);

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  if (start_options().fugly) {
    glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], kClearColour[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    glClear(GL_DEPTH_BUFFER_BIT);
  }
  fog_set();

  glTranslatef(-eye[0], -eye[1], -eye[2]);
  Clock::time_point ground_start = Clock::now();
  terrain_draw(ground, ground_view);
  render.times.ground = microseconds_since(ground_start);
  // The sky after the ground, only where the ground left the cleared depth.
  if (!start_options().fugly) sky_draw(camera);

  lighting_apply();
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, kAlphaCutoff);

  Clock::time_point bikes_start = Clock::now();
  const std::vector<BikeInView> bikes = bikes_in_view();
  bikes_draw(bikes, eye, first_person_slot, true);
  render.times.bikes = microseconds_since(bikes_start);

  statues_draw(eye);
  glDisable(GL_ALPHA_TEST);
  // Neither the dirt nor the trees write depth, so they go as one list far to near.
  int billboards = billboards_draw(eye, camera);

  bikes_start = Clock::now();
  bikes_draw(bikes, eye, first_person_slot, false);
  render.times.bikes += microseconds_since(bikes_start);
  program_use(kProgramNone);
  if (start_options().debug_level >= 2) racing_lines_draw(eye);

  glDisable(GL_FOG);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDepthFunc(GL_ALWAYS);
  flares_draw(eye, camera);

  FrameStats counts;
  counts.ground_polygons = ground_view->ground_polygons;
  // Tiles and decals composed since the last frame (a new ground view counts from 0).
  if (ground_view->compose_count < render.composed) render.composed = 0;
  counts.decals = ground_view->compose_count - render.composed;
  render.composed = ground_view->compose_count;
  counts.billboards = billboards;
  counts.model_polygons = model_polygons();
  counts.texture_changes = texture_changes();
  counts.shader_changes = program_changes();
  render_stats_record(counts);
  render.times.other = microseconds_since(start) - render.times.ground - render.times.bikes;
}

void frame_render_map(const MapView& view) {
  animations_update(race().tick);
  textures_sync();
  models_prepare_for_ride();
  // Looking down: right is +x, up the window is -z, backward is +y.
  static constexpr float kDown[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  const Terrain& ground = terrain();
  GroundView* ground_view = ground_view_of(ground);
  float eye[3] = {view.focus_x, ground.max_height + kMapEyeHeight, view.focus_z};
  ground_view->lod_scale = view.detail_scale;
  terrain_view_set(ground_view, eye, kDown);
  ground_textures_update(ground, ground_view);

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(view.left - eye[0], view.right - eye[0], eye[2] - view.bottom, eye[2] - view.top, 1,
          eye[1] - std::min(ground.min_height, 0.0f) + 100);
  modelview_camera(kDown);
  shaders_set_camera(kDown);
  glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], kClearColour[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_TRUE);
  // Fog measured from an eye this high would cover the whole map.
  glFogf(GL_FOG_DENSITY, 0);
  glDisable(GL_FOG);
  glTranslatef(-eye[0], -eye[1], -eye[2]);
  terrain_draw(ground, ground_view);
  ground_view->lod_scale = 1;

  lighting_apply();
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, kAlphaCutoff);
  statues_draw(eye);
  glDisable(GL_ALPHA_TEST);
  billboards_draw(eye, kDown);
  program_use(kProgramNone);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
}

bool frame_read_rgb(int width, int height, std::vector<uint8_t>* pixels) {
  if (width <= 0 || height <= 0) return false;
  try {
    pixels->resize(static_cast<size_t>(width) * height * 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels->data());
  return true;
}

void render_finish() { glFinish(); }

void render_track_free() { ground_textures_free(); }

const FrameTimes& frame_times() { return render.times; }

const FrameStats& frame_stats() { return render.stats; }

const FrameStats& frame_stats_max() { return render.most; }

void render_stats_record(const FrameStats& counts) {
  render.stats = counts;
  FrameStats& m = render.most;
  m.ground_polygons = std::max(m.ground_polygons, counts.ground_polygons);
  m.model_polygons = std::max(m.model_polygons, counts.model_polygons);
  m.billboards = std::max(m.billboards, counts.billboards);
  m.decals = std::max(m.decals, counts.decals);
  m.texture_changes = std::max(m.texture_changes, counts.texture_changes);
  m.shader_changes = std::max(m.shader_changes, counts.shader_changes);
}

void render_stats_reset_maxima() { render.most = FrameStats{}; }

int hud_picture(int picture) {
  return picture >= 0 && picture < kHudPictures ? render.hud[picture] : 0;
}

void render_set_timing(bool on) { render.timing = on; }
