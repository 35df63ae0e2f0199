// Billboards. Blended pictures must be drawn far to near, so every frame the
// visible ones get an integer key from their distance along the camera's
// backward axis (1/1024 ft steps, offset by 2^24 so keys stay positive within
// any track) and are radix sorted, 8 bits a pass. Sorting alone would switch
// textures at almost every billboard in a forest of mixed trees; the look-ahead
// pulls a later billboard with the same texture forward next to its twin when
// nothing it jumps over shares its part of the view, since two pictures that do
// not overlap on screen may be drawn in either order. A billboard faces the
// camera about the vertical only, so trees stay upright when the view tilts.
// The lists themselves belong to the track; this module keeps only its scratch
// arrays, which grow and are reused so a frame allocates nothing.
#include "render/billboards.h"

#include <algorithm>
#include <cmath>

#include "assets/texture.h"
#include "core/config.h"
#include "core/vec.h"
#include "render/gl.h"
#include "render/model_draw.h"
#include "render/texture_upload.h"
#include "track/track.h"

namespace {

constexpr double kKeyScale = 1024;        // key steps per foot
constexpr double kKeyOffset = 16777216;   // 2^24: keeps keys of a track's points positive
constexpr int kRadixBits = 8;
constexpr int kRadixPasses = 32 / kRadixBits;

struct SortEntry {
  uint32_t key;
  int index;
};

struct BillboardState {
  std::vector<SortEntry> entries, scratch;  // radix sort buffers
  std::vector<int> order;                   // drawing order of the last list
};

BillboardState state;

uint32_t key_of(double distance) {
  double key = std::floor(distance * kKeyScale + kKeyOffset);
  return static_cast<uint32_t>(std::clamp(key, 0.0, 4294967295.0));
}

// Least significant digit first; each pass is stable, so the whole sort is.
void radix_sort(std::vector<SortEntry>* entries, std::vector<SortEntry>* scratch) {
  scratch->resize(entries->size());
  for (int pass = 0; pass < kRadixPasses; ++pass) {
    const int shift = pass * kRadixBits;
    size_t start[(1 << kRadixBits) + 1] = {};
    for (const SortEntry& e : *entries) ++start[((e.key >> shift) & 0xff) + 1];
    for (int digit = 0; digit < (1 << kRadixBits); ++digit) start[digit + 1] += start[digit];
    for (const SortEntry& e : *entries) (*scratch)[start[(e.key >> shift) & 0xff]++] = e;
    entries->swap(*scratch);
  }
}

// The edge points of a billboard relative to the eye, in (x, z).
void edges(const Billboard& b, const float eye[3], const float right[3], float left_edge[2],
           float right_edge[2]) {
  float h = b.aspect * b.size / 2;
  float x = b.x - eye[0], z = b.z - eye[2];
  left_edge[0] = x - h * right[0];
  left_edge[1] = z - h * right[2];
  right_edge[0] = x + h * right[0];
  right_edge[1] = z + h * right[2];
}

float cross2(const float a[2], const float b[2]) { return a[0] * b[1] - a[1] * b[0]; }

// Moves billboards with the texture of the one before them forward (see above).
void lookahead_apply(std::span<const Billboard> list, const float eye[3], const float right[3],
                     int lookahead, std::vector<int>* order) {
  std::vector<int>& o = *order;
  const size_t n = o.size();
  for (size_t w = 0; w + 2 < n; ++w) {
    const int texture = list[o[w]].texture;
    const size_t end = std::min(n, w + static_cast<size_t>(lookahead));
    size_t twin = w + 1;
    while (twin < end && list[o[twin]].texture != texture) ++twin;
    if (twin >= end || twin < w + 2) continue;
    bool clear = true;
    for (size_t k = w + 1; k < twin && clear; ++k)
      clear = !billboards_overlap(list[o[twin]], list[o[k]], eye, right);
    if (clear) std::rotate(o.begin() + static_cast<long>(w + 1), o.begin() + static_cast<long>(twin),
                           o.begin() + static_cast<long>(twin + 1));
  }
}

void corner(const Billboard& b, const float right[3], float h, float up, float s, float t) {
  glTexCoord2f(s, t);
  glVertex3f(b.x + h * right[0], b.y + up, b.z + h * right[2]);
}

}  // namespace

uint32_t billboard_sort_key(const Billboard& b, const float back[3], bool particle) {
  const float position[3] = {b.x, b.y, b.z};
  double distance = dot3(back, position);
  if (particle) distance += b.aspect * b.size;
  return key_of(distance);
}

bool billboard_right(const float camera[9], float right[3]) {
  const float bx = camera[2], bz = camera[8];
  const float length = std::sqrt(bx * bx + bz * bz);
  if (!(length > 1e-6f)) return false;
  right[0] = bz / length;
  right[1] = 0;
  right[2] = -bx / length;
  return true;
}

bool billboards_overlap(const Billboard& a, const Billboard& b, const float eye[3],
                        const float right[3]) {
  float a_left[2], a_right[2], b_left[2], b_right[2];
  edges(a, eye, right, a_left, a_right);
  edges(b, eye, right, b_left, b_right);
  return cross2(a_right, b_left) < 0 && cross2(b_right, a_left) < 0;
}

void billboards_order(std::span<const Billboard> list, size_t particles, const float eye[3],
                      const float camera[9], int lookahead, std::vector<int>* order) {
  order->clear();
  float right[3];
  if (!billboard_right(camera, right)) return;
  const float back[3] = {camera[2], camera[5], camera[8]};
  const uint32_t eye_key = key_of(dot3(back, eye));
  std::vector<SortEntry>& entries = state.entries;
  entries.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    const Billboard& b = list[i];
    if (!b.texture || !b.a) continue;
    uint32_t key = billboard_sort_key(b, back, i < particles);
    if (key < eye_key) entries.push_back({key, static_cast<int>(i)});
  }
  radix_sort(&entries, &state.scratch);
  for (const SortEntry& e : entries) order->push_back(e.index);
  if (lookahead > 1) lookahead_apply(list, eye, right, lookahead, order);
}

int billboards_draw_list(std::span<const Billboard> list, size_t particles, const float eye[3],
                         const float camera[9]) {
  if (!gl_ready()) return 0;
  std::vector<int>& order = state.order;
  billboards_order(list, particles, eye, camera, settings().billboard_optimize_lookahead, &order);
  float right[3];
  if (order.empty() || !billboard_right(camera, right)) return 0;

  program_use(kProgramNone);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glDepthMask(GL_FALSE);
  int bound = 0;
  for (int index : order) {
    const Billboard& b = list[index];
    if (b.texture != bound) {
      if (bound) glEnd();
      glBindTexture(GL_TEXTURE_2D, texture_gl_name(b.texture));
      texture_changes_add(1);
      bound = b.texture;
      glBegin(GL_QUADS);
    }
    glColor4ub(b.r, b.g, b.b, b.a);
    const float h = b.aspect * b.size / 2;
    corner(b, right, -h, 0, 0, 1);
    corner(b, right, h, 0, 1, 1);
    corner(b, right, h, b.size, 1, 0);
    corner(b, right, -h, b.size, 0, 0);
  }
  glEnd();
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1, 1, 1, 1);
  return static_cast<int>(order.size());
}

int billboards_draw(const float eye[3], const float camera[9]) {
  // The loader makes the particles' billboards first, before the flaggers and
  // the track's own. Landed particles have no texture and are left out.
  const std::vector<Billboard>& all = track().billboards;
  const size_t particles = std::min(track().particle_billboards.size(), all.size());
  return billboards_draw_list(all, particles, eye, camera);
}

void billboards_reset() { state = BillboardState{}; }
