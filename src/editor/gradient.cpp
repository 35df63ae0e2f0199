// Gradients. A gradient's line runs from S = (start_x, start_z) to E on the map
// (feet); its profile gives heights (feet) at distances from S. In "Gradient
// Edit" the profile is shown as a graph in map space with its origin at S:
// distance along +x, height along -z, so the point (d, h) sits at
// (start_x + d, start_z - h) and the pointer position converts straight back.
// The list and the selections live in one record, reset with the editor.

#include "editor/gradient.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/files.h"
#include "core/messages.h"
#include "track/terrain.h"

namespace {

constexpr size_t kInitialRoom = 16;
constexpr float kNewLength = 50;          // feet along +x
constexpr float kCopyOffset = 10;         // feet to the right of the line
constexpr float kStraightExact = 1.0f / 1024;  // thinning: a point on the line
constexpr float kStraightCurve = 0.0625f;      // thinning: a point a curve passes near enough
constexpr int kMaxLine = 1024;            // edinfo line bytes kept; the rest is dropped

GradientState state;

float length_of(float dx, float dz) { return std::sqrt(dx * dx + dz * dz); }

float line_length(const Gradient& g) { return length_of(g.end_x - g.start_x, g.end_z - g.start_z); }

void point_add(Gradient* g, float distance, float height, uint8_t kind) {
  g->points.push_back({distance, height});
  g->kinds.push_back(kind);
}

void point_remove(Gradient* g, int k) {
  g->points.erase(g->points.begin() + k);
  g->kinds.erase(g->kinds.begin() + k);
}

// Slope of the segment from point m, in feet per foot; 0 for a segment of no width.
float segment_slope(const Gradient& g, int m) {
  float width = g.points[m + 1].distance - g.points[m].distance;
  return width != 0 ? (g.points[m + 1].height - g.points[m].height) / width : 0;
}

// The tangent at point k: a Curve meeting a Line takes the Line's slope, so the
// curve joins it without a kink; between two curves the mean.
float tangent_slope(const Gradient& g, int k) {
  int last = static_cast<int>(g.points.size()) - 1;
  if (k < 1) return segment_slope(g, 0);
  if (k >= last) return segment_slope(g, last - 1);
  if (g.kinds[k - 1] != kSegmentCurve) return segment_slope(g, k - 1);
  if (g.kinds[k] != kSegmentCurve) return segment_slope(g, k);
  return (segment_slope(g, k - 1) + segment_slope(g, k)) / 2;
}

// How far point m lies above the straight line between its neighbours.
float off_straight(const Gradient& g, int m) {
  const GradientPoint& a = g.points[m - 1];
  const GradientPoint& b = g.points[m + 1];
  float width = b.distance - a.distance;
  float t = width != 0 ? (g.points[m].distance - a.distance) / width : 0;
  return g.points[m].height - (a.height + (b.height - a.height) * t);
}

bool profile_flat(const Gradient& g) {
  if (g.points.size() > 2) return false;
  for (const GradientPoint& point : g.points)
    if (point.height != 0) return false;
  return true;
}

bool near(float ax, float az, float bx, float bz, float p) { return length_of(ax - bx, az - bz) <= p; }

Gradient& gradient_append(float x, float z) {
  Gradient g;
  g.points.reserve(kInitialRoom);
  g.kinds.reserve(kInitialRoom);
  g.start_x = x;
  g.start_z = z;
  g.end_x = x + kNewLength;
  g.end_z = z;
  state.gradients.push_back(std::move(g));
  state.selected_gradient = static_cast<int>(state.gradients.size()) - 1;
  return state.gradients.back();
}

// One line of a text stream without its line feed, at most kMaxLine bytes kept;
// false at the end of the data.
bool line_read(Stream* in, std::string* line) {
  line->clear();
  int c = stream_getc(in);
  if (c < 0) return false;
  for (; c >= 0 && c != '\n'; c = stream_getc(in))
    if (line->size() < kMaxLine) *line += static_cast<char>(c);
  return true;
}

void edinfo_line(const std::string& line) {
  size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return;
  const char* text = line.c_str() + begin;
  char keyword[16];
  int used = 0;
  if (text_scanf(text, "%15s%n", keyword, &used) != 1) return;
  const char* rest = text + used;
  if (strcmp(keyword, "add_gradient") == 0) {
    float sx, sz, ex, ez;
    if (text_scanf(rest, "%f %f %f %f", &sx, &sz, &ex, &ez) != 4) return;
    Gradient& g = gradient_append(sx, sz);
    g.end_x = ex;
    g.end_z = ez;
  } else if (strcmp(keyword, "add_point") == 0) {
    int kind;
    float distance, height;
    Gradient* g = gradient_selected();
    if (!g || text_scanf(rest, "%d %f %f", &kind, &distance, &height) != 3) return;
    point_add(g, distance, height, kind == kSegmentCurve ? kSegmentCurve : kSegmentLine);
  }
}

}  // namespace

GradientState& gradient_state() { return state; }

void gradients_reset() {
  state = GradientState{};
  state.gradients.reserve(kInitialRoom);
}

Gradient* gradient_selected() {
  int k = state.selected_gradient;
  if (k < 0 || k >= static_cast<int>(state.gradients.size())) return nullptr;
  return &state.gradients[k];
}

float gradient_profile_value(const Gradient& g, float x) {
  if (g.points.empty()) return 0;
  int last = static_cast<int>(g.points.size()) - 1;
  if (x < g.points[0].distance) return g.points[0].height;
  for (int m = 0; m < last; ++m) {
    const GradientPoint& a = g.points[m];
    const GradientPoint& b = g.points[m + 1];
    if (!(a.distance <= x && x < b.distance)) continue;
    float width = b.distance - a.distance;
    float t = (x - a.distance) / width;
    if (g.kinds[m] != kSegmentCurve) return a.height + (b.height - a.height) * t;
    // Cubic Hermite between the two heights with the tangents scaled to the segment.
    float g0 = tangent_slope(g, m) * width;
    float g1 = tangent_slope(g, m + 1) * width;
    float rise = b.height - a.height;
    return a.height + g0 * t + (3 * rise - 2 * g0 - g1) * t * t + (g0 + g1 - 2 * rise) * t * t * t;
  }
  return g.points[last].height;
}

float gradient_value(float x, float z, bool radial) {
  const Gradient* g = gradient_selected();
  if (!g || g->points.empty()) return 0;
  float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
  float qx = x - g->start_x, qz = z - g->start_z;
  float length = length_of(dx, dz);
  // A line of no length has no direction: measure from the start alone.
  if (length == 0) return gradient_profile_value(*g, length_of(qx, qz));
  float ux = dx / length, uz = dz / length;
  float along = qx * ux + qz * uz;
  if (!radial) return gradient_profile_value(*g, along);
  if (along < 0) {
    qx -= ux * along;
    qz -= uz * along;
  }
  return gradient_profile_value(*g, length_of(qx, qz));
}

void gradient_new(float x, float z) {
  gradient_append(x, z);
  gradient_reset_profile();
}

const char* gradient_copy() {
  const Gradient* source = gradient_selected();
  if (!source) return "No gradient selected";
  Gradient copy = *source;
  float dx = copy.end_x - copy.start_x, dz = copy.end_z - copy.start_z;
  float length = length_of(dx, dz);
  float scale = length != 0 ? kCopyOffset / length : 0;
  copy.start_x += dz * scale;
  copy.start_z -= dx * scale;
  copy.end_x += dz * scale;
  copy.end_z -= dx * scale;
  gradient_append(0, 0) = std::move(copy);
  return nullptr;
}

void gradient_reset_profile() {
  Gradient* g = gradient_selected();
  if (!g) return;
  g->points.clear();
  g->kinds.clear();
  point_add(g, 0, 0, kSegmentLine);
  point_add(g, line_length(*g), 0, kSegmentLine);
  state.selected_point = -1;
}

void gradient_set_from_terrain(const Terrain& terrain, const std::vector<float>& heights) {
  Gradient* g = gradient_selected();
  if (!g || !(terrain.spacing > 0)) return;
  float length = line_length(*g);
  float dx = g->end_x - g->start_x, dz = g->end_z - g->start_z;
  g->points.clear();
  g->kinds.clear();
  for (int k = 0;; ++k) {
    float t = k * terrain.spacing;
    if (!(t < length)) break;
    float f = t / length;
    point_add(g, t, terrain_height_in(terrain, heights, g->start_x + dx * f, g->start_z + dz * f),
              kSegmentCurve);
  }
  point_add(g, length, terrain_height_in(terrain, heights, g->end_x, g->end_z), kSegmentCurve);

  // Points on a straight run add nothing; the run becomes one Line segment.
  for (int m = static_cast<int>(g->points.size()) - 2; m >= 1; --m) {
    if (std::fabs(off_straight(*g, m)) < kStraightExact) {
      point_remove(g, m);
      g->kinds[m - 1] = kSegmentLine;
    }
  }
  // Inside a curve a point close to its neighbours' line is left to the curve.
  for (int m = static_cast<int>(g->points.size()) - 2; m >= 1; --m) {
    if (g->kinds[m - 1] == kSegmentCurve && g->kinds[m] == kSegmentCurve &&
        std::fabs(off_straight(*g, m)) < kStraightCurve)
      point_remove(g, m);
  }
  state.selected_point = -1;
}

void gradient_placement_press(float px, float pz, float p) {
  if (const Gradient* g = gradient_selected()) {
    if (near(px, pz, g->start_x, g->start_z, p)) {
      state.handle = 1;
      return;
    }
    if (near(px, pz, g->end_x, g->end_z, p)) {
      state.handle = 2;
      return;
    }
  }
  state.handle = 0;
  for (int k = static_cast<int>(state.gradients.size()) - 1; k >= 0; --k) {
    const Gradient& g = state.gradients[k];
    if (near(px, pz, g.start_x, g.start_z, p) || near(px, pz, g.end_x, g.end_z, p)) {
      state.selected_gradient = k;
      state.selected_point = -1;
      return;
    }
  }
}

void gradient_placement_step(float px, float pz) {
  Gradient* g = gradient_selected();
  if (!g) return;
  bool flat = profile_flat(*g);
  if (state.handle == 1) {
    if (!flat) {
      g->end_x += px - g->start_x;
      g->end_z += pz - g->start_z;
    }
    g->start_x = px;
    g->start_z = pz;
  } else if (state.handle == 2) {
    if (flat) {
      g->end_x = px;
      g->end_z = pz;
      return;
    }
    // A shaped profile keeps its length: the line only turns about S.
    float dx = px - g->start_x, dz = pz - g->start_z;
    float distance = length_of(dx, dz);
    if (distance == 0 || g->points.empty()) return;
    float last = g->points.back().distance;
    g->end_x = g->start_x + dx / distance * last;
    g->end_z = g->start_z + dz / distance * last;
  }
}

float gradient_point_slope(const Gradient& g, int k) {
  int last = static_cast<int>(g.points.size()) - 1;
  if (k < 0 || k > last || last < 1) return 0;
  if (k < last && k < static_cast<int>(g.kinds.size()) && g.kinds[k] == kSegmentCurve)
    return tangent_slope(g, k);
  return k < last ? segment_slope(g, k) : 0;
}

void gradient_edit_press(float px, float pz, float p) {
  Gradient* g = gradient_selected();
  state.handle = 0;
  if (!g) return;
  int count = static_cast<int>(g->points.size());
  for (int k = 0; k < count; ++k) {
    const GradientPoint& point = g->points[k];
    if (near(px, pz, g->start_x + point.distance, g->start_z - point.height, p)) {
      state.selected_point = k;
      state.segment_type = g->kinds[k];
      state.handle = 1;
      return;
    }
  }
  float d = px - g->start_x;
  for (int m = 1; m < count; ++m) {
    if (g->points[m - 1].distance < d && d < g->points[m].distance) {
      g->points.insert(g->points.begin() + m, {d, g->start_z - pz});
      g->kinds.insert(g->kinds.begin() + m, g->kinds[m - 1]);
      state.selected_point = m;
      state.segment_type = g->kinds[m];
      state.handle = 1;
      return;
    }
  }
}

void gradient_edit_step(float px, float pz, float granularity) {
  Gradient* g = gradient_selected();
  int k = state.selected_point;
  if (state.handle != 1 || !g || k < 0 || k >= static_cast<int>(g->points.size())) return;
  float d = px - g->start_x, h = g->start_z - pz;
  if (granularity != 0) {
    d = std::floor(d / granularity + 0.5f) * granularity;
    h = std::floor(h / granularity + 0.5f) * granularity;
  }
  int last = static_cast<int>(g->points.size()) - 1;
  if (k == 0 || k == last) {
    g->points[k].height = h;
    return;
  }
  if (g->points[k - 1].distance < d && d < g->points[k + 1].distance) {
    g->points[k] = {d, h};
    return;
  }
  // Dragged past a neighbour: the point goes rather than reorder the profile.
  point_remove(g, k);
  state.handle = 0;
  state.selected_point = -1;
}

bool edinfo_read(const char* folder) {
  std::string name = std::string(folder) + "/edinfo";
  Stream* in = stream_open(name.c_str(), "rb");
  if (!in) return false;
  std::string line;
  while (line_read(in, &line)) edinfo_line(line);
  stream_close(in);
  return true;
}

bool edinfo_write(const char* folder) {
  std::string name = std::string(folder) + "/edinfo";
  Stream* out = stream_open(name.c_str(), "wb");
  if (!out) {
    post_message("Can't open 'edinfo'\n");
    return false;
  }
  for (const Gradient& g : state.gradients) {
    stream_printf(out, "add_gradient %f %f %f %f\n", g.start_x, g.start_z, g.end_x, g.end_z);
    for (size_t k = 0; k < g.points.size(); ++k)
      stream_printf(out, "add_point %d %f %f\n", g.kinds[k], g.points[k].distance,
                    g.points[k].height);
  }
  return stream_close_reported(out, "edinfo");
}
