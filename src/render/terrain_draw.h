// Drawing the ground: this frame's split flags from the camera and the split
// values, the walk that turns them into triangle fans back to front, and the GL
// calls that send the fans with their ground textures.
#pragma once

#include <vector>

struct GroundView;
struct Terrain;

// One triangle fan of the ground mesh.
struct GroundFan {
  int level;             // level of the node whose fan it is
  int centre_i, centre_j;  // that node's centre vertex
  int first, count;      // its vertices in GroundMesh::vertices, centre first
};

// The fans of one frame, in drawing order (farthest first).
struct GroundMesh {
  std::vector<GroundFan> fans;
  std::vector<int> vertices;  // grid vertex i + j V
};

// Stores the camera for this frame in the view: the eye (world feet) and the
// camera matrix (row-major 3 x 3, columns right, up and backward); forward is
// minus the third column.
void terrain_view_set(GroundView* view, const float eye[3], const float camera[9]);

// Sets the view's `eye_vertex`, `view_signs`, clears `ground_polygons` and the
// bound texture, and computes this frame's split flags from `eye` and
// `lod_current`. False (nothing flagged) when the terrain has no mesh.
bool terrain_split_flags(const Terrain& terrain, GroundView* view);

// Walks the flagged quadtree from the root, skipping nodes behind the eye plane,
// and fills the mesh with fans back to front; adds the perimeter vertices to
// `ground_polygons`. Needs terrain_split_flags first; an empty mesh without one.
void terrain_mesh_build(const Terrain& terrain, GroundView* view, GroundMesh* mesh);

// Draws the ground for the stored camera with the current GL transform and
// advances `frame_counter`. Needs a GL context for the drawing itself.
void terrain_draw(const Terrain& terrain, GroundView* view);

// Once per frame: goes on with the split values (budget 1000), then rebuilds one
// stale shading texture.
void terrain_refresh(const Terrain& terrain, GroundView* view);

// Brings the split values fully up to date, rebuilds one stale shading texture and
// makes the ground textures follow the camera from scratch on the next frame.
void terrain_refresh_all(const Terrain& terrain, GroundView* view);

// Forgets the drawing buffers (tests).
void terrain_draw_reset();
