// Models: the meshes of bikes, riders, start gates and statues, read from ".qm"
// files into a cache with level-of-detail variants.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

constexpr int kMaxModelParts = 1024;         // parts past this are not read
constexpr int kMaxModelVertices = 1 << 20;   // per part; a larger count marks a damaged part
constexpr int kMaxModelTriangles = 1 << 21;  // per part
constexpr int kMaxModelBones = 64;           // a version 2 file asking for more is refused
constexpr float kEnvironmentShininess = -1;  // the shininess that marks an environment part

// One part of a model; the cache entry is the first part, further parts hang on
// next_part and coarser level-of-detail variants on lod_next.
struct Model {
  std::string name;                  // data name it was loaded under
  std::unique_ptr<Model> next_part;  // next part of the same model
  int generation = 0;                // cache stamp, the texture cache's counter
  bool has_env = false;              // on the first part: some part is an environment part
  unsigned display_list = 0;         // GL list name, made by the drawing code; 0 for none
  int vertex_count = 0;              // N
  int triangle_count = 0;            // T
  int bone_count = 0;                // B
  std::array<float, 4> specular{};   // lit colour and 1; for an environment part tint and strength
  float shininess = 0;               // specular exponent; kEnvironmentShininess for environment
  std::vector<float> positions;      // N x 3; with bones followed by the N x 3 rest copy
  std::vector<float> normals;        // as positions
  std::vector<float> tangents;       // as positions, unit length
  std::vector<float> texcoords;      // N x 2, v stored as 1 - the file's value
  std::vector<float> weights;        // N x B, each vertex summing to 1
  std::vector<int> indices;          // T x 3, each below N
  float lod_distance = 0;            // for a variant: the distance from which it is used, feet
  std::unique_ptr<Model> lod_next;   // next coarser variant, by ascending lod_distance
};

// The cached model of that data name, else loads it (with its "_lod" variants for
// an "@" name) and caches it. Returns nullptr when the file is missing or not a
// model; only the file layer's own failure is reported.
const Model* model_load(const char* name);

// Loads the model M, or its variant chosen by the texture name T ("x-team-blue.png"
// selects "M_without_extension-team.qm"), looking in T's folder too. Returns
// nullptr on failure, with a "Warning: Can't load" message when warn is set.
const Model* model_load_variant(const char* model_name, const char* texture_name, bool warn);

// Releases every cached model stamped with a generation other than 0 and the current one.
void models_purge();

// The display lists of the models purged since the last call; the drawing code
// deletes them (this cache makes no GL calls).
std::vector<unsigned> models_take_dropped_lists();

// Forgets every cached model (tests). Pointers handed out before become invalid.
void models_reset();
