// Drawing the ground mesh.
//
// Each frame the split flags are rebuilt from scratch: every node coarser than
// 32 x 32 tiles, nested 4 x 4 windows of nodes around the camera at every level
// (full detail under the rider whatever the split values say), and every node
// whose split value exceeds its squared horizontal distance from the camera,
// found by descending from the root. A flagged node is drawn by its flagged
// children and, for the others, by fans of two triangles per quadrant around its
// centre vertex; a flagged node without flagged children is one fan of eight
// triangles. An edge midpoint is part of a fan only where the node of the same
// level across the edge is flagged too, so a coarser neighbour's straight edge
// meets a straight edge. The split values guarantee drawn neighbours differ by at
// most one level, which keeps that enough to close every crack.
//
// The terrain writes depth without testing it, so it must hide itself: children
// are visited farthest quadrant first, the camera's own quadrant last. Nodes
// wholly behind the plane through the eye facing forward are skipped; nothing is
// clipped against the sides of the view. Vertices are in world feet, vertex
// (i, j) at (i s, height, j s); texture coordinates place each node within the
// one ground texture that holds it.

#include "render/terrain_draw.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/texture.h"
#include "core/cmdline.h"
#include "render/gl.h"
#include "render/ground.h"
#include "render/ground_view.h"
#include "render/model_draw.h"
#include "render/texture_upload.h"
#include "track/terrain.h"

namespace {

constexpr int kCoarsestDrawn = 5;  // levels above the finest: no node drawn coarser (32 x 32 tiles)
constexpr int kWindowNodes = 4;    // full-detail window side, in nodes of its level
constexpr int kFarAway = 1 << 28;  // vertex coordinates of a camera far off the grid are held here

// The eight perimeter positions of a node in fan order, in steps of h from its
// centre: odd positions are corners, even ones edge midpoints.
constexpr int kPerimeter[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                  {0, 1},  {1, 1},   {1, 0},  {1, -1}};
// The first perimeter position of each child's quadrant (children 0..3).
constexpr int kQuadrantStart[4] = {0, 6, 2, 4};
// Children by nearness to a camera in quadrant q (bit 0: +x half, bit 1: +z half).
constexpr int kNearness[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};

struct DrawState {
  GroundMesh mesh;
  std::vector<float> positions;  // 3 per mesh vertex, world feet
  std::vector<float> texcoords;  // 2 per mesh vertex
  std::vector<int> fan_texture;  // per fan
  std::vector<int> fan_level;    // per fan: the texture's level
};

DrawState draw_state;

bool mesh_ready(const Terrain& t, const GroundView& g) {
  int n = t.size_log2;
  if (n < 0 || n > kMaxLodLevels || t.vertices_per_side != (2 << n) + 1) return false;
  size_t v = static_cast<size_t>(t.vertices_per_side), count = lod_level_start(n + 1);
  return t.heights.size() == v * v && g.lod_current.size() == count &&
         g.split.size() == (count + 7) / 8 && t.spacing > 0;
}

// floor(coordinate / spacing), held within reach of int arithmetic.
int vertex_of(float coordinate, float spacing) {
  double v = std::floor(static_cast<double>(coordinate) / spacing);
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(v, -static_cast<double>(kFarAway), static_cast<double>(kFarAway)));
}

void window_splits(const Terrain& t, GroundView* g) {
  const int n = t.size_log2, ex = g->eye_vertex[0], ez = g->eye_vertex[1];
  int prev_x0 = -1, prev_x1 = -1, prev_z0 = -1, prev_z1 = -1;
  for (int d = n; d >= 1; --d) {
    int k = n - d, side = 1 << d;
    auto origin = [&](int e) {
      int o = ((e - (1 << k)) >> (k + 1)) - 1;
      return std::clamp(o, 0, std::max(side - kWindowNodes, 0));
    };
    int ox = origin(ex), oz = origin(ez);
    // Widened by one where the finer window reaches this one's edge, so every
    // finer window keeps a margin of one coarser node.
    int x1 = std::min(ox + kWindowNodes + (prev_x1 == 2 * (ox + kWindowNodes) ? 1 : 0), side);
    int z1 = std::min(oz + kWindowNodes + (prev_z1 == 2 * (oz + kWindowNodes) ? 1 : 0), side);
    int x0 = std::max(ox - (prev_x0 == 2 * ox ? 1 : 0), 0);
    int z0 = std::max(oz - (prev_z0 == 2 * oz ? 1 : 0), 0);
    for (int b = z0; b < z1; ++b)
      for (int a = x0; a < x1; ++a) terrain_split_set(g, lod_node(d, a, b));
    prev_x0 = x0, prev_x1 = x1, prev_z0 = z0, prev_z1 = z1;
  }
}

void distance_splits(const Terrain& t, GroundView* g, int d, int a, int b) {
  size_t node = lod_node(d, a, b);
  float h = static_cast<float>(1 << (t.size_log2 - d));
  float dx = (2 * a + 1) * h * t.spacing - g->eye[0];
  float dz = (2 * b + 1) * h * t.spacing - g->eye[2];
  if (!(g->lod_current[node] * g->lod_scale > dx * dx + dz * dz)) return;
  terrain_split_set(g, node);
  if (d == t.size_log2) return;
  for (int child = 0; child < 4; ++child)
    distance_splits(t, g, d + 1, 2 * a + (child & 1), 2 * b + (child >> 1));
}

// The walk over the flagged tree that fills the mesh.
struct Walk {
  const Terrain* t;
  const GroundView* g;
  GroundMesh* mesh;
  int n, v;
  int polygons;
};

// True when the node's box lies wholly behind the eye plane.
bool node_behind(const Terrain& t, const GroundView& g, int d, int a, int b) {
  int side = 2 << (t.size_log2 - d);
  const float* f = g.forward;
  float x = static_cast<float>(f[0] >= 0 ? (a + 1) * side : a * side) * t.spacing;
  float y = f[1] >= 0 ? t.max_height : t.min_height;
  float z = static_cast<float>(f[2] >= 0 ? (b + 1) * side : b * side) * t.spacing;
  return (x - g.eye[0]) * f[0] + (y - g.eye[1]) * f[1] + (z - g.eye[2]) * f[2] < 0;
}

void fan_begin(Walk* w, int d, int ci, int cj) {
  GroundMesh& mesh = *w->mesh;
  mesh.fans.push_back({d, ci, cj, static_cast<int>(mesh.vertices.size()), 1});
  mesh.vertices.push_back(ci + cj * w->v);
}

void fan_vertex(Walk* w, int ci, int cj, int h, int position) {
  GroundMesh& mesh = *w->mesh;
  mesh.vertices.push_back(ci + kPerimeter[position][0] * h + (cj + kPerimeter[position][1] * h) * w->v);
  ++mesh.fans.back().count;
  ++w->polygons;
}

void node_draw(Walk* w, int d, int a, int b) {
  const Terrain& t = *w->t;
  const GroundView& g = *w->g;
  if (node_behind(t, g, d, a, b)) return;
  const int h = 1 << (w->n - d), ci = (2 * a + 1) * h, cj = (2 * b + 1) * h, side = 1 << d;
  bool emitted[8];
  for (int p = 0; p < 8; ++p) {
    if (p & 1) {
      emitted[p] = true;
      continue;
    }
    int na = a + kPerimeter[p][0], nb = b + kPerimeter[p][1];
    bool off_grid = na < 0 || nb < 0 || na >= side || nb >= side;
    emitted[p] = off_grid || terrain_split_get(t, g, d, na, nb);
  }
  bool child_split[4] = {false, false, false, false};
  bool any_child = false;
  if (d < w->n) {
    for (int c = 0; c < 4; ++c) {
      child_split[c] = terrain_split_get(t, g, d + 1, 2 * a + (c & 1), 2 * b + (c >> 1));
      any_child = any_child || child_split[c];
    }
  }
  if (!any_child) {
    fan_begin(w, d, ci, cj);
    for (int step = 1; step <= 9; ++step) {
      int p = step % 8;
      if (emitted[p]) fan_vertex(w, ci, cj, h, p);
    }
    return;
  }
  int ex = g.eye_vertex[0], ez = g.eye_vertex[1];
  int quadrant = (ex >= ci ? 1 : 0) + (ez >= cj ? 2 : 0);
  for (int k = 3; k >= 0; --k) {
    int c = kNearness[quadrant][k];
    if (child_split[c]) {
      node_draw(w, d + 1, 2 * a + (c & 1), 2 * b + (c >> 1));
      continue;
    }
    // The quadrant's two triangles; where the following midpoint is left out
    // the second triangle reaches on to the next corner, taking the neighbouring
    // (also unsplit) quadrant's first triangle with it.
    int first = kQuadrantStart[c];
    fan_begin(w, d, ci, cj);
    if (emitted[first]) fan_vertex(w, ci, cj, h, first);
    fan_vertex(w, ci, cj, h, first + 1);
    int next = (first + 2) % 8;
    fan_vertex(w, ci, cj, h, emitted[next] ? next : (first + 3) % 8);
  }
}

bool gl_texture_bind(GroundView* g, int texture, int level) {
  if (texture == g->bound_texture && level == g->bound_texture_level) return false;
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
  g->bound_texture = texture;
  g->bound_texture_level = level;
  return true;
}

// Fills the vertex buffers and sends every fan.
void mesh_send(const Terrain& t, GroundView* g, const GroundMesh& mesh) {
  DrawState& s = draw_state;
  const int n = t.size_log2, v = t.vertices_per_side;
  s.positions.resize(mesh.vertices.size() * 3);
  s.texcoords.resize(mesh.vertices.size() * 2);
  s.fan_texture.resize(mesh.fans.size());
  s.fan_level.resize(mesh.fans.size());
  for (size_t f = 0; f < mesh.fans.size(); ++f) {
    const GroundFan& fan = mesh.fans[f];
    int level = 0;
    s.fan_texture[f] = ground_node_texture(t, *g, n - fan.level, fan.centre_i, fan.centre_j, &level);
    s.fan_level[f] = level;
    // The texture spans 2^(level + 1) vertex steps from a multiple of that.
    int extent = 2 << std::clamp(level, 0, 20);
    int ti = fan.centre_i / extent * extent, tj = fan.centre_j / extent * extent;
    float scale = 1.0f / static_cast<float>(extent);
    for (int k = fan.first; k < fan.first + fan.count; ++k) {
      int vertex = mesh.vertices[k], i = vertex % v, j = vertex / v;
      float* p = &s.positions[static_cast<size_t>(k) * 3];
      p[0] = static_cast<float>(i) * t.spacing;
      p[1] = t.heights[vertex];
      p[2] = static_cast<float>(j) * t.spacing;
      float* c = &s.texcoords[static_cast<size_t>(k) * 2];
      c[0] = static_cast<float>(i - ti) * scale;
      c[1] = static_cast<float>(j - tj) * scale;
    }
  }

  glColor4f(1, 1, 1, 1);
  bool arrays = !start_options().novertexarrays;
  if (arrays) {
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, s.positions.data());
    glTexCoordPointer(2, GL_FLOAT, 0, s.texcoords.data());
  }
  int binds = 0;
  for (size_t f = 0; f < mesh.fans.size(); ++f) {
    const GroundFan& fan = mesh.fans[f];
    if (gl_texture_bind(g, s.fan_texture[f], s.fan_level[f])) ++binds;
    if (arrays) {
      glDrawArrays(GL_TRIANGLE_FAN, fan.first, fan.count);
      continue;
    }
    glBegin(GL_TRIANGLE_FAN);
    for (int k = fan.first; k < fan.first + fan.count; ++k) {
      glTexCoord2fv(&s.texcoords[static_cast<size_t>(k) * 2]);
      glVertex3fv(&s.positions[static_cast<size_t>(k) * 3]);
    }
    glEnd();
  }
  if (arrays) {
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  texture_changes_add(binds);
}

}  // namespace

void terrain_view_set(GroundView* g, const float eye[3], const float camera[9]) {
  for (int k = 0; k < 3; ++k) {
    g->eye[k] = eye[k];
    g->forward[k] = -camera[k * 3 + 2];
  }
}

bool terrain_split_flags(const Terrain& t, GroundView* g) {
  g->eye_vertex[0] = vertex_of(g->eye[0], t.spacing);
  g->eye_vertex[1] = vertex_of(g->eye[2], t.spacing);
  g->view_signs = (g->forward[0] >= 0 ? 1 : 0) | (g->forward[1] >= 0 ? 2 : 0) |
                  (g->forward[2] >= 0 ? 4 : 0);
  g->ground_polygons = 0;
  g->bound_texture = 0;
  g->bound_texture_level = -1;
  if (!mesh_ready(t, *g)) return false;
  std::fill(g->split.begin(), g->split.end(), 0);
  // Terrains smaller than 32 tiles have no level that coarse; the root stands in.
  size_t last_always = lod_level_start(std::max(t.size_log2 - kCoarsestDrawn, 0));
  for (size_t node = 0; node <= last_always; ++node) terrain_split_set(g, node);
  window_splits(t, g);
  distance_splits(t, g, 0, 0, 0);
  return true;
}

void terrain_mesh_build(const Terrain& t, GroundView* g, GroundMesh* mesh) {
  mesh->fans.clear();
  mesh->vertices.clear();
  if (!mesh_ready(t, *g) || !terrain_split_get(t, *g, 0, 0, 0)) return;
  Walk walk{&t, g, mesh, t.size_log2, t.vertices_per_side, 0};
  node_draw(&walk, 0, 0, 0);
  g->ground_polygons += walk.polygons;
}

void terrain_draw(const Terrain& t, GroundView* g) {
  if (terrain_split_flags(t, g)) {
    terrain_mesh_build(t, g, &draw_state.mesh);
    if (gl_ready()) mesh_send(t, g, draw_state.mesh);
  }
  g->frame_counter = g->frame_counter == 2147483647 ? 1 : g->frame_counter + 1;
}

void terrain_refresh(const Terrain& t, GroundView* g) {
  terrain_lod_update(t, g, 1000);
  shading_textures_refresh(t, g, 1);
}

void terrain_refresh_all(const Terrain& t, GroundView* g) {
  terrain_lod_update(t, g, 2147483647);
  shading_textures_refresh(t, g, 1);
  ground_rings_invalidate(g);
  g->eye_vertex[0] = -1000000;
}

void terrain_draw_reset() { draw_state = DrawState{}; }
