// The riding HUD and the status overlay. Everything is drawn flat on the plane
// at distance 1 in front of the eye, in units of the projection's half extents
// (tx, ty), so the same picture fits any window shape with the 3-D projection
// left as it is: the tachometer sits in the bottom-right corner, the pit board in
// the bottom-left, the track map in the top-right, the gap line across the top,
// the lean band around the view's centre, and the status lines down the left in
// a 50-line overlay. Race times are checkpoint ticks (1/128 s) and are turned into
// texts by truncation. Each text and shape is worked out by a function of its own
// (declared in the header) so tests can check it without a window; the drawing
// functions only place them.
#include "render/hud.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "assets/texture.h"
#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/messages.h"
#include "core/units.h"
#include "net/client.h"
#include "platform/clock.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/text.h"
#include "render/texture_upload.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {


// Tachometer and gear, in view half heights (ty) and tachometer half sizes (F).
constexpr float kTachHalf = 0.23340251f;  // F
constexpr float kRpmTurns = 0.000046875f; // needle turns per rpm
constexpr float kNeedleZero = 0.375f;     // turns left of up at 0 rpm
constexpr float kNeedle[3][2] = {{0, 0.75f}, {-0.1f, 0.25f}, {0.1f, 0.25f}};  // pointing up, in F
constexpr float kNeedleRed = 0.75f;
constexpr int kShifterCells = 3;          // the shifter picture is 3 x 3 cells

// Pit board, in board sizes (P).
constexpr float kBoardScale = 0.62271790f;  // P in ty
constexpr float kBoardRows[2] = {0.1875f, 0.875f};  // picture rows shown, top to bottom
constexpr float kBoardQuad[2] = {0.125f, 0.8125f};  // bottom and top of the quad they fill
constexpr float kBoardTextX = 0.37109375f, kBoardTextY = 0.6796875f;
constexpr float kBoardLine = 0.0703125f;
constexpr float kBoardLargeLine = 1.25f * kBoardLine;

// Gap line.
constexpr int kGapLeadTicks = 3 * kStepsPerSecond;
constexpr size_t kGapTextLimit = 1024;
constexpr int kGapOverlayLines = 30;  // lines of ty / 15
constexpr float kGapBar[4] = {0, 0.5f, 1, 0.5f};

// Lean band, in ty around the view's centre.
constexpr float kLeanScale = 0.93361f;
constexpr float kLeanInner = 0.5f;
constexpr float kLeanPointsPerRadian = 9.867606f;
constexpr float kLeanWarning = 0.6283185f;  // 36 degrees
constexpr float kLeanOuterAlpha = 0.25f;

// Track map, in ty and map sides.
constexpr float kMapScale = 0.46680502f;
constexpr float kMapBikeHalf = 1.0f / 64;
constexpr float kMapPlaceHalf = 1.0f / 128;
constexpr float kMapFinishedGrey = 0.25f;
// The followed bike's arrow, nose up, in map sides; the red one inside the black.
constexpr float kArrowOuter[3][2] = {{0, 0.05f}, {-0.03f, -0.03f}, {0.03f, -0.03f}};
constexpr float kArrowInnerScale = 0.55f;

// Opening title: the track's name on line 5 of a 16-line overlay, the race
// length under it.
constexpr float kTitleSeconds = 3;
constexpr int kTitleOverlayLines = 16;
constexpr int kTitleLine = 5;

// Status overlay, in lines of a 50-line overlay. It starts below the gap line's
// bar, which is a 30th of the view height (just under two of its lines).
constexpr int kStatusLines = 50;
constexpr int kStatusFirstLine = 2;
constexpr float kRowGrey = 0.75f;
constexpr float kRowBand[4] = {0, 0, 0, 0.35f};
// Results columns: number, laps, gap, best lap, its lap number; x in lines.
constexpr float kResultColumns[5] = {0.5f, 3.0f, 5.5f, 10.0f, 15.5f};
constexpr float kResultBandEnd = 18.0f;

struct HudState {
  double fps_since = -1;  // clock seconds when the frame count started
  int fps_frames = 0;     // frames counted since then
  int fps = 0;            // the last whole second's rate
};

HudState hud;

// ---- texts ----

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// "%d:%02d.%d", minutes, seconds and tenths of a number of ticks.
std::string clock_tenths(int ticks) {
  long long tenths = std::max(ticks, 0) * 10LL / kStepsPerSecond;
  return formatted("%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
}

// "%d:%02d.%03d", minutes, seconds and milliseconds.
std::string clock_millis(int ticks) {
  long long ms = std::max(ticks, 0) * 1000LL / kStepsPerSecond;
  return formatted("%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

int ticks_of(float seconds) { return static_cast<int>(std::lround(seconds * kStepsPerSecond)); }

// The fastest completed lap of a rider but those taken away: ticks (0 when none)
// and its number.
struct BestLap {
  int ticks = 0, lap = 0;
};

BestLap best_lap_of(const BikeTiming& timing, int start_tick, const std::vector<int>& taken = {}) {
  BestLap best;
  for (int lap = 1, laps = laps_completed(gates(), timing); lap <= laps; ++lap) {
    if (std::ranges::binary_search(taken, lap)) continue;
    int ticks = ticks_of(lap_time(gates(), timing, lap, start_tick));
    if (ticks > 0 && (best.ticks == 0 || ticks < best.ticks)) best = {ticks, lap};
  }
  return best;
}

// The standings' passes as the cut rules take them.
std::vector<RiderTimes> cut_field(const std::vector<HudRider>& standings) {
  std::vector<RiderTimes> field;
  for (const HudRider& rider : standings) field.push_back({rider.timing->gate_times});
  return field;
}

int last_pass_tick(const BikeTiming& timing) {
  int e = timing.gate_progress - 1;
  return e >= 0 && e < static_cast<int>(timing.gate_times.size()) ? timing.gate_times[e] : -1;
}

// The standings as the HUD's computations take them, and the place of a slot in
// them (-1 when it has none).
std::vector<HudRider> standings_riders(int slot, int* place) {
  std::vector<HudRider> riders;
  *place = -1;
  for (const Standing& standing : race().standings) {
    const GateSlot& s = gate_slot(standing.slot);
    if (!s.bike) continue;
    if (standing.slot == slot) *place = static_cast<int>(riders.size());
    riders.push_back({s.number, &s.bike->timing});
  }
  return riders;
}

// Seconds since the ride was set up (a time trial's clock starts at 300 s).
float ride_seconds(const RaceState& r) {
  return static_cast<float>(r.tick - (r.time_trial ? kTimeTrialTick : 0)) / kStepsPerSecond;
}

// ---- drawing ----

// Flat drawing over the view: no program, depth, lighting, fog or culling;
// blending by alpha.
void flat_state_set() {
  program_use(kProgramNone);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Makes (x, y) on the plane at distance 1 the origin, with one unit = `unit`.
void flat_origin(float x, float y, float unit) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(x, y, -1);
  glScalef(unit, unit, unit);
}

// Draws the part s0..s1, t0..t1 of a picture (t = 0 its top row) on the
// rectangle x0..x1, y0..y1.
void picture_draw(int texture, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                  float t1) {
  unsigned name = texture_gl_name(texture);
  if (!name) return;
  flat_state_set();
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  glTexCoord2f(s0, t1);
  glVertex2f(x0, y0);
  glTexCoord2f(s1, t1);
  glVertex2f(x1, y0);
  glTexCoord2f(s1, t0);
  glVertex2f(x1, y1);
  glTexCoord2f(s0, t0);
  glVertex2f(x0, y1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
}

void rectangle_fill(float x0, float y0, float x1, float y1, const float colour[4]) {
  flat_state_set();
  glColor4fv(colour);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

// A square of half-size h around (x, y) inside a glBegin(GL_QUADS).
void square_send(float x, float y, float h) {
  glVertex2f(x - h, y - h);
  glVertex2f(x + h, y - h);
  glVertex2f(x + h, y + h);
  glVertex2f(x - h, y + h);
}

void triangle_send(const float points[3][2], float scale) {
  for (int i = 0; i < 3; ++i) glVertex2f(points[i][0] * scale, points[i][1] * scale);
}

void tachometer_draw(const Bike& bike, float tx, float ty) {
  float f = kTachHalf * ty;
  flat_origin(tx - f, -ty + f, f);
  picture_draw(hud_picture(kHudTach), -1, -1, 1, 1, 0, 0, 1, 1);
  flat_state_set();
  glPushMatrix();
  glRotatef(-tach_needle_degrees(rpm(&bike)), 0, 0, 1);
  glColor4f(kNeedleRed, 0, 0, 1);
  glBegin(GL_TRIANGLES);
  triangle_send(kNeedle, 1);
  glEnd();
  glPopMatrix();
  GridCell cell = shifter_cell(bike.gear);
  float c = 1.0f / kShifterCells;
  picture_draw(hud_picture(kHudShifter), -c, -c, c, c, cell.column * c, cell.row * c,
               (cell.column + 1) * c, (cell.row + 1) * c);
}

void pit_board_draw(const PitBoard& board, float tx, float ty) {
  float p = kBoardScale * ty;
  flat_origin(-tx, -ty, p);
  picture_draw(hud_picture(kHudPitBoard), 0, kBoardQuad[0], 1, kBoardQuad[1], 0, kBoardRows[0], 1,
               kBoardRows[1]);
  auto line = [&](const std::string& text, float y, float height) {
    if (text.empty()) return;
    flat_origin(-tx + kBoardTextX * p, -ty + y * p, height * p);
    text_draw(text.c_str(), 0, 0, 0, 1);
  };
  line(board.number, kBoardTextY, kBoardLine);
  float y = kBoardTextY - 2 * kBoardLine;
  for (const std::string* text : {&board.position, &board.gap, &board.last, &board.best}) {
    line(*text, y, kBoardLargeLine);
    y -= kBoardLargeLine;
  }
}

void gap_line_draw(const std::string& text, float tx, float ty) {
  if (text.empty()) return;
  float width = kGapOverlayLines * tx / ty;
  overlay_lines(kGapOverlayLines);
  rectangle_fill(0, 0, width, 1, kGapBar);
  text_draw_centred(text.c_str(), 0, width, 1, 1, 1, 1);
}

void lean_indicator_draw(const Bike& bike, float ty) {
  const Terrain& ground = terrain();
  if (ground.heights.empty()) return;
  const dReal* p = dBodyGetPosition(bike.bodies[kFrame]);
  const dReal* r = dBodyGetRotation(bike.bodies[kFrame]);
  float normal[3], axes[9];
  terrain_normal_at(ground, static_cast<float>(p[0]), static_cast<float>(p[2]), normal);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) axes[row * 3 + col] = static_cast<float>(r[row * 4 + col]);
  LeanBand band = lean_band(lean_angle(normal, axes));
  float red = band.red ? 1.0f : 0.0f;
  flat_origin(0, 0, kLeanScale * ty);
  flat_state_set();
  glBegin(GL_QUAD_STRIP);
  for (int i = 0; i < band.points; ++i) {
    float phi = band.from + (band.to - band.from) * i / std::max(band.points - 1, 1);
    float s = std::sin(phi), c = std::cos(phi);
    glColor4f(red, 0, 0, 0);
    glVertex2f(kLeanInner * s, kLeanInner * c);
    glColor4f(red, 0, 0, kLeanOuterAlpha);
    glVertex2f(s, c);
  }
  glEnd();
}

// A bike's place on the map: x to the right, z downward, 0..1 across the terrain.
bool map_point(const Bike* bike, float world, float* u, float* v) {
  if (!bike || world <= 0) return false;
  const dReal* p = dBodyGetPosition(bike->bodies[kFrame]);
  track_map_point(static_cast<float>(p[0]), static_cast<float>(p[2]), world, u, v);
  return true;
}

void track_map_draw(int followed, float tx, float ty) {
  int map = track().map_texture;
  float world = terrain().world_size;
  if (!texture_gl_name(map) || world <= 0) return;
  float side = kMapScale * ty;
  // Origin at the map's top-left corner; map point (u, v) is drawn at (u, -v).
  flat_origin(tx - side, ty, side);
  picture_draw(map, 0, -1, 1, 0, 0, 0, 1, 1);
  float u, v;
  flat_state_set();
  glColor4f(0, 0, 0, 1);
  glBegin(GL_QUADS);
  for (int slot = 0; slot < kGateSlots; ++slot)
    if (map_point(gate_slot(slot).bike, world, &u, &v)) square_send(u, -v, kMapBikeHalf);
  const std::vector<Standing>& standings = race().standings;
  for (size_t i = standings.size(); i-- > 0;) {
    const Bike* bike = gate_slot(standings[i].slot).bike;
    if (!map_point(bike, world, &u, &v)) continue;
    if (bike->timing.finished)
      glColor4f(kMapFinishedGrey, kMapFinishedGrey, kMapFinishedGrey, 1);
    else if (i == 0)
      glColor4f(0, 1, 0, 1);
    else
      glColor4f(1, 1, 1, 1);
    square_send(u, -v, kMapPlaceHalf);
  }
  glEnd();
  const Bike* bike = gate_slot(followed).bike;
  if (!map_point(bike, world, &u, &v)) return;
  // The frame faces its -z axis; on the map, world z runs down the view.
  const dReal* r = dBodyGetRotation(bike->bodies[kFrame]);
  float heading = std::atan2(static_cast<float>(-r[2]), static_cast<float>(r[10]));
  glPushMatrix();
  glTranslatef(u, -v, 0);
  glRotatef(-heading * 180 / kPiF, 0, 0, 1);
  glBegin(GL_TRIANGLES);
  glColor4f(0, 0, 0, 1);
  triangle_send(kArrowOuter, 1);
  glColor4f(1, 0, 0, 1);
  triangle_send(kArrowOuter, kArrowInnerScale);
  glEnd();
  glPopMatrix();
}

void opening_title_draw(float tx, float ty) {
  const RaceState& r = race();
  float alpha = opening_title_alpha(ride_seconds(r));
  if (alpha <= 0 || demo_playing()) return;
  float width = kTitleOverlayLines * tx / ty;
  overlay_lines(kTitleOverlayLines);
  glTranslatef(0, -static_cast<float>(kTitleLine), 0);
  text_draw_centred(track().display_name.c_str(), 0, width, 1, 1, 1, alpha);
  glTranslatef(0, -1, 0);
  text_draw_centred(race_length_text(r.time_limit, r.laps).c_str(), 0, width, 1, 1, 1, alpha);
}

// Writes the status overlay's lines one below the other.
struct StatusCursor {
  int line;  // the next line, 0 at the top
};

void status_text(StatusCursor* cursor, float x, const std::string& text, float grey) {
  overlay_lines(kStatusLines);
  glTranslatef(x, -static_cast<float>(cursor->line), 0);
  text_draw_shadowed(text.c_str(), grey, grey, grey, 1);
}

void status_line(StatusCursor* cursor, const std::string& text) {
  status_text(cursor, 0, text, 1);
  ++cursor->line;
}

void results_draw(StatusCursor* cursor, const std::vector<HudRider>& standings, int place) {
  const RaceState& r = race();
  status_line(cursor, r.over ? "Final Results" : "Unofficial Results");
  const char* heads[5] = {"No.", "Lap", "Gap", "Best Time", "BLap"};
  for (int c = 0; c < 5; ++c) status_text(cursor, kResultColumns[c], heads[c], 1);
  ++cursor->line;
  std::vector<ResultRow> rows = results_rows(r, standings, place);
  for (size_t i = 0; i < rows.size(); ++i) {
    const ResultRow& row = rows[i];
    if (i % 2 == 1) {
      overlay_lines(kStatusLines);
      float y = -static_cast<float>(cursor->line);
      rectangle_fill(0, y, kResultBandEnd, y + 1, kRowBand);
    }
    float grey = row.followed ? 1 : kRowGrey;
    const std::string* cells[5] = {&row.number, &row.laps, &row.gap, &row.best, &row.best_lap};
    for (int c = 0; c < 5; ++c) status_text(cursor, kResultColumns[c], *cells[c], grey);
    ++cursor->line;
  }
  if (!r.over) return;
  status_line(cursor, total_race_time_text(r, standings));
  for (const std::string& line : penalty_lines(standings)) status_line(cursor, line);
}

// Counts a drawn frame; the rate is renewed once a second of real time.
int fps_count() {
  ClockTime now = clock_now();
  double t = now.seconds + now.microseconds * 1e-6;
  if (hud.fps_since < 0) hud.fps_since = t;
  ++hud.fps_frames;
  if (t - hud.fps_since >= 1) {
    hud.fps = static_cast<int>(hud.fps_frames / (t - hud.fps_since));
    hud.fps_frames = 0;
    hud.fps_since = t;
  }
  return hud.fps;
}

}  // namespace

void track_map_point(float x, float z, float world, float* u, float* v) {
  // A rider past the ground's edge stays on the map's edge.
  *u = std::clamp(x / world, 0.0f, 1.0f);
  *v = std::clamp(z / world, 0.0f, 1.0f);
}

// ---- what the HUD works out ----

float tach_needle_degrees(float rpm) { return (rpm * kRpmTurns - kNeedleZero) * 360; }

GridCell shifter_cell(int gear) {
  return {gear % kShifterCells, gear / kShifterCells % kShifterCells};
}

int common_checkpoint(const BikeTiming& a, const BikeTiming& b) {
  int e = std::min({a.gate_progress, b.gate_progress, static_cast<int>(a.gate_times.size()),
                    static_cast<int>(b.gate_times.size())});
  while (--e >= 0)
    if (a.gate_times[e] != -1 && b.gate_times[e] != -1) return e;
  return -1;
}

bool checkpoint_gap(const BikeTiming& a, const BikeTiming& b, float* seconds) {
  int e = common_checkpoint(a, b);
  if (e < 0) return false;
  *seconds = static_cast<float>(tick_span(b.gate_times[e], a.gate_times[e])) / kStepsPerSecond;
  return true;
}

std::string gap_line_text(const std::vector<HudRider>& standings, int place) {
  std::string text;
  if (place < 0 || place >= static_cast<int>(standings.size())) return text;
  const BikeTiming& me = *standings[place].timing;
  for (int i = 0; i < place; ++i) {
    const BikeTiming& ahead = *standings[i].timing;
    int e = common_checkpoint(me, ahead);
    if (e < 0) continue;
    int lead = tick_span(ahead.gate_times[e], me.gate_times[e]);
    if (lead > kGapLeadTicks) continue;
    std::string part = formatted(" %.5s (%.1f) ", standings[i].number.c_str(),
                                 static_cast<float>(lead) / kStepsPerSecond);
    if (text.size() + part.size() < kGapTextLimit) text += part;
  }
  return text;
}

PitBoard pit_board_texts(const RaceState& r, const std::vector<HudRider>& standings, int place) {
  PitBoard board;
  int count = static_cast<int>(standings.size());
  if (place < 0 || place >= count) return board;
  const BikeTiming& me = *standings[place].timing;
  board.number = standings[place].number;
  board.position = r.time_trial ? formatted("C%d", me.gate_progress + 1)
                                : formatted("L%d P%d", laps_completed(gates(), me) + 1, place + 1);
  int other = place > 0 ? place - 1 : 1;
  float gap;
  if (other < count && checkpoint_gap(me, *standings[other].timing, &gap))
    board.gap = formatted("%+.1f ", gap);
  int last = r.time_trial ? r.last_lap : ticks_of(lap_time(gates(), me, -1, r.start_tick));
  int best = r.time_trial ? r.best_lap : best_lap_of(me, r.start_tick).ticks;
  if (last > 0) board.last = "Last - " + clock_tenths(last) + " ";
  if (best > 0) board.best = "Best - " + clock_tenths(best);
  return board;
}

LeanBand lean_band(float e) {
  LeanBand band;
  if (e >= 0) {
    band.from = e - kPiF / 2;
    band.to = -kPiF / 2;
  } else {
    band.from = kPiF / 2;
    band.to = e + kPiF / 2;
  }
  band.points = static_cast<int>(std::floor(std::fabs(band.to - band.from) * kLeanPointsPerRadian)) + 2;
  band.red = std::fabs(e) > kLeanWarning;
  return band;
}

float lean_angle(const float normal[3], const float frame_axes[9]) {
  float x = 0, y = 0;
  for (int i = 0; i < 3; ++i) {
    x += frame_axes[i * 3 + 0] * normal[i];
    y += frame_axes[i * 3 + 1] * normal[i];
  }
  return std::atan2(x, y);
}

std::string race_length_text(int time_limit, int laps) {
  if (time_limit <= 0) return formatted("%d laps", laps);
  int minutes = static_cast<int>(std::lround(time_limit / (60.0 * kStepsPerSecond)));
  if (laps <= 0) return formatted("%d minutes", minutes);
  return formatted("%d minutes + %d laps", minutes, laps);
}

float opening_title_alpha(float seconds) {
  if (seconds < 0 || seconds >= kTitleSeconds) return 0;
  return std::min(1.0f, kTitleSeconds - seconds);
}

std::vector<ResultRow> results_rows(const RaceState& r, const std::vector<HudRider>& standings,
                                    int followed_place) {
  std::vector<ResultRow> rows;
  std::vector<RiderTimes> field = cut_field(standings);
  int first_finish = -1;
  for (size_t i = 0; i < standings.size(); ++i) {
    const BikeTiming& t = *standings[i].timing;
    if (!t.finished) continue;
    int finish = last_pass_tick(t);
    if (first_finish < 0) first_finish = finish;
    // The race end takes the laps that cut the course away.
    std::vector<int> taken;
    if (r.results_final) taken = cut_laps(lap_layout(gates()), field, static_cast<int>(i));
    ResultRow row;
    row.number = formatted("%3s", standings[i].number.c_str());
    row.laps = formatted("L%d", laps_completed(gates(), t) - static_cast<int>(taken.size()));
    row.gap = formatted("%7.3f", static_cast<float>(finish - first_finish) / kStepsPerSecond);
    BestLap best = best_lap_of(t, r.start_tick, taken);
    if (best.ticks > 0) {
      row.best = clock_millis(best.ticks);
      row.best_lap = formatted("(%d)", best.lap);
    }
    row.followed = static_cast<int>(i) == followed_place;
    rows.push_back(row);
  }
  return rows;
}

std::string total_race_time_text(const RaceState& r, const std::vector<HudRider>& standings) {
  for (const HudRider& rider : standings)
    if (rider.timing->finished)
      return "Total Race Time: " + clock_millis(tick_span(r.start_tick, last_pass_tick(*rider.timing)));
  return "";
}

std::string penalty_text(const std::string& number, int laps, float seconds) {
  std::string text = formatted("%3s penalized ", number.c_str());
  if (laps > 0) text += formatted("%d %s ", laps, laps == 1 ? "lap" : "laps");
  return text + formatted("%.2f seconds for cutting track", seconds);
}

std::vector<std::string> penalty_lines(const std::vector<HudRider>& standings) {
  std::vector<RiderTimes> field = cut_field(standings);
  std::vector<std::string> lines;
  for (size_t i = 0; i < standings.size(); ++i) {
    int ticks = cut_penalty(field, static_cast<int>(i));
    int laps = static_cast<int>(cut_laps(lap_layout(gates()), field, static_cast<int>(i)).size());
    if (ticks > 0)
      lines.push_back(penalty_text(standings[i].number, laps, static_cast<float>(ticks) / kStepsPerSecond));
  }
  return lines;
}

std::vector<std::string> render_stats_lines(const FrameStats& frame, const FrameStats& most) {
  const struct {
    const char* label;
    int FrameStats::*count;
  } rows[] = {{"Ground polygons", &FrameStats::ground_polygons},
              {"Model polygons", &FrameStats::model_polygons},
              {"Billboards", &FrameStats::billboards},
              {"Decals", &FrameStats::decals},
              {"Texture Changes", &FrameStats::texture_changes},
              {"Shader Changes", &FrameStats::shader_changes}};
  std::vector<std::string> lines;
  for (const auto& row : rows)
    lines.push_back(formatted("%s - %d max=%d", row.label, frame.*row.count, most.*row.count));
  return lines;
}

// ---- drawing ----

void hud_draw(int slot) {
  if (slot < 0 || slot >= kGateSlots) return;
  const Bike* bike = gate_slot(slot).bike;
  if (!bike) return;
  float tx, ty;
  projection_half_extents(&tx, &ty);
  int place;
  std::vector<HudRider> standings = standings_riders(slot, &place);
  tachometer_draw(*bike, tx, ty);
  pit_board_draw(pit_board_texts(race(), standings, place), tx, ty);
  gap_line_draw(gap_line_text(standings, place), tx, ty);
  if (settings().setup.lean_indicator.index == 1) lean_indicator_draw(*bike, ty);
  track_map_draw(slot, tx, ty);
  opening_title_draw(tx, ty);
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
}

void status_draw(int slot) {
  StatusCursor cursor{kStatusFirstLine};
  int fps = fps_count();
  const Bike* bike = slot >= 0 && slot < kGateSlots ? gate_slot(slot).bike : nullptr;
  if (bike && bike->timing.finished) {
    int place;
    std::vector<HudRider> standings = standings_riders(slot, &place);
    results_draw(&cursor, standings, place);
  }
  const Settings& s = settings();
  const RaceState& r = race();
  if (s.draw_fps) status_line(&cursor, formatted("FPS - %d", fps));
  if (s.draw_time) status_line(&cursor, "Time - " + clock_tenths(r.tick - r.start_tick) + " ");
  if (s.draw_ping && network_online())
    status_line(&cursor, formatted("Ping - %dms (%dms offset)", lag_ms(client().own_lag), clock_offset_ms(race().tick)));
  if (start_options().draw_render_stats > 0)
    for (const std::string& line : render_stats_lines(frame_stats(), frame_stats_max()))
      status_line(&cursor, line);
  for (int i = messages_visible() - 1; i >= 0; --i) status_line(&cursor, message_line(i));
  glEnable(GL_CULL_FACE);
  glDisable(GL_BLEND);
}

void hud_reset() { hud = HudState{}; }
