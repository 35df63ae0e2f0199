// The renderer's own record of the ground it draws: the mesh's level of detail,
// this frame's camera and split flags, and the marks of what the ground
// textures must redraw. It only reads the terrain; a new load of the terrain
// (a new serial) makes it start over.
#pragma once

#include <cstdint>
#include <vector>

#include "render/terrain_lod.h"

struct Terrain;

constexpr int kRingLevels = 6;          // levels 0..5; level 6 is the block textures
constexpr int kRingSide = 4;            // 4 x 4 squares a level
constexpr int kBlockLevel = 6;          // a block is 64 x 64 tiles
constexpr int kShadingSpan = 448;       // vertices a shading texture covers a side
constexpr int kShadingMargin = 32;      // and its border on every side
constexpr int kUnplacedEye = -1000000;  // eye vertex before the first frame

struct GroundView {
  int serial = 0;                  // the terrain load it follows; 0 none

  // What the ground textures must redraw (render/ground_marks; render/ground owns
  // the textures themselves). Levels 0..5 of 4 x 4 ring slots, 64-tile blocks,
  // and the shading textures of 448 vertices a side.
  int method = 0;                  // the method the marks follow: 1 processor, 2 copy, 3 framebuffer
  int ring_valid[kRingLevels][kRingSide][kRingSide] = {};
  int ring_age[kRingLevels][kRingSide][kRingSide] = {};  // 0 clean, else the frame first marked at
  std::vector<uint8_t> block_dirty;
  std::vector<uint8_t> shading_dirty;
  int shading_cursor = 0;
  int compose_count = 0;           // tiles and decals composed so far

  // The ground mesh (render/terrain_lod, render/terrain_draw). Nodes are
  // numbered as lod_node() says.
  std::vector<float> lod_current;  // per node: split value drawn with, square feet
  std::vector<float> lod_next;     // per node: values of the running pass
  std::vector<uint8_t> split;      // 1 bit per node: this frame's subdivision flags
  float lod_threshold = 0;         // allowed height error per foot of distance
  float lod_scale = 1;             // this frame's split values are taken times this (the editor's map)
  int lod_generation = 0;          // bumped by whoever changes heights; 1 at load
  int lod_done = 0;                // generation of the last finished pass; negated while one runs
  LodPass lod_pass;                // where the running pass goes on
  float eye[3] = {0, 0, 0};        // camera position this frame, feet
  float forward[3] = {0, 0, -1};   // camera viewing direction this frame
  int eye_vertex[2] = {kUnplacedEye, kUnplacedEye};  // floor(eye x / s), floor(eye z / s)
  int view_signs = 0;              // bits 0..2: forward x, y, z >= 0
  int ground_polygons = 0;         // fan perimeter vertices sent this frame
  int frame_counter = 0;           // draws so far, 1..2147483647 after the first
  int bound_texture = 0;           // ground texture bound last during this draw
  int bound_texture_level = -1;    // and its level
};

// The renderer's view of the terrain, started over (marks reset, split values
// computed whole) when the terrain was loaded anew since.
GroundView* ground_view_of(const Terrain& terrain);

// Starts a view over for a terrain: the method of its load, fresh marks and
// every split value computed.
void ground_view_start(const Terrain& terrain, GroundView* view);
