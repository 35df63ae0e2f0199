// Model files and the model cache. A ".qm" file is text: "QM1" (no bones) or
// "QM2" with a bone count and a skeleton name, then parts until one fails to
// read; each part has a material line, N vertices (position and normal in feet,
// model coordinates, texture coordinates, and B bone weights with bones) and T
// index triples. Files without the "QM" header are the older one-part form. A
// part whose shininess is -1 is an environment part: its specular record holds
// the reflection tint and strength. Texture v is flipped on reading, because the
// files count rows from the top and GL from the bottom. Skinned parts keep a rest
// copy of positions, normals and tangents after the N x 3 values that skinning
// overwrites. The cache keeps one model per data name and stamps each use with
// the texture cache's generation, so one purge after race set-up drops both the
// textures and the models that the new race no longer uses; generation 0 (menus,
// before the first race) stays. A model "x.qm" beside "x_lod3.qm" and "x_lod5.qm"
// gets those as coarser variants used from 2^3 and 2^5 feet on. Nothing here
// touches GL: display lists belong to the drawing code, which makes them on
// first draw.
#include "assets/model.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "assets/texture.h"
#include "core/cmdline.h"
#include "core/files.h"
#include "core/messages.h"
#include "core/vec.h"
#include "platform/log.h"

namespace {

constexpr float kTinyDeterminant = 1.0f / (1 << 20);  // 2^-20: texture mapping too thin to use
constexpr int kNameBytes = 1024;                      // skeleton names, with the zero

struct ModelState {
  std::vector<std::unique_ptr<Model>> models;  // the cache, base models in load order
  std::vector<unsigned> dropped_lists;         // display lists of purged models, for GL to delete
  std::set<std::string> failed;                // files that opened but did not read, since the last purge
};

ModelState model_cache;

bool same_ignoring_case(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return i == a.size() && !b[i];
}

// ---- reading ----

bool floats_read(Stream* stream, float* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (stream_scanf(stream, "%f", &out[i]) != 1) return false;
  }
  return true;
}

// Reads the vertices and triangles of a part whose counts are set; false on any
// value that does not read or an index outside the part.
bool part_body_read(Stream* stream, Model* part) {
  const int n = part->vertex_count, t = part->triangle_count, bones = part->bone_count;
  // Grown as values arrive, so a damaged count cannot claim memory the file does not back.
  for (int v = 0; v < n; ++v) {
    float values[8];
    if (!floats_read(stream, values, 8)) return false;
    part->positions.insert(part->positions.end(), values, values + 3);
    part->normals.insert(part->normals.end(), values + 3, values + 6);
    part->texcoords.push_back(values[6]);
    part->texcoords.push_back(1 - values[7]);
    if (bones == 0) continue;
    size_t first = part->weights.size();
    part->weights.resize(first + static_cast<size_t>(bones));
    float* w = &part->weights[first];
    if (!floats_read(stream, w, bones)) return false;
    float sum = 0;
    for (int b = 0; b < bones; ++b) sum += w[b];
    for (int b = 0; b < bones; ++b) w[b] = sum == 0 ? 1.0f / static_cast<float>(bones) : w[b] / sum;
  }
  for (int i = 0; i < t; ++i) {
    int corner[3];
    if (stream_scanf(stream, "%d %d %d", &corner[0], &corner[1], &corner[2]) != 3) return false;
    for (int c : corner) {
      if (c < 0 || c >= n) return false;
    }
    part->indices.insert(part->indices.end(), corner, corner + 3);
  }
  return true;
}

using Vec3 = Float3;

Vec3 vec_at(const std::vector<float>& values, int index) {
  size_t i = static_cast<size_t>(index) * 3;
  return {values[i], values[i + 1], values[i + 2]};
}

// One triangle's tangent. Where the mapping is too thin to give one, the longer
// edge stands in at a tiny weight, so it only matters where nothing else does.
Vec3 triangle_tangent(const Vec3 p[3], const float s[3], const float t[3]) {
  Vec3 e1 = p[1] - p[0], e2 = p[2] - p[0];
  float ds1 = s[1] - s[0], dt1 = t[1] - t[0], ds2 = s[2] - s[0], dt2 = t[2] - t[0];
  float det = ds1 * dt2 - ds2 * dt1;
  if (std::fabs(det) >= kTinyDeterminant) {
    Vec3 tangent = (e1 * dt2 - e2 * dt1) * (1 / det);
    Vec3 bitangent = (e2 * ds1 - e1 * ds2) * (1 / det);
    // Mirrored mappings flip the sign, so every tangent has the same handedness.
    if (!(dot(cross(tangent, bitangent), cross(e2, e1)) < 0)) tangent = tangent * -1;
    return tangent;
  }
  float l1 = dot(e1, e1), l2 = dot(e2, e2);
  if (l1 == 0 && l2 == 0) return {kTinyDeterminant, 0, 0};
  const Vec3& longer = l1 >= l2 ? e1 : e2;
  return longer * (kTinyDeterminant / std::sqrt(l1 >= l2 ? l1 : l2));
}

void tangents_compute(Model* part) {
  const int n = part->vertex_count;
  part->tangents.assign(static_cast<size_t>(n) * 3, 0);
  for (size_t i = 0; i + 2 < part->indices.size(); i += 3) {
    const int* corner = &part->indices[i];
    Vec3 p[3];
    float s[3], t[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = vec_at(part->positions, corner[k]);
      s[k] = part->texcoords[static_cast<size_t>(corner[k]) * 2];
      t[k] = part->texcoords[static_cast<size_t>(corner[k]) * 2 + 1];
    }
    Vec3 tangent = triangle_tangent(p, s, t);
    for (int k = 0; k < 3; ++k) {
      float* out = &part->tangents[static_cast<size_t>(corner[k]) * 3];
      for (int c = 0; c < 3; ++c) out[c] += tangent[c];
    }
  }
  // A vertex no triangle uses keeps a zero tangent rather than a division by zero.
  for (int v = 0; v < n; ++v) {
    float* out = &part->tangents[static_cast<size_t>(v) * 3];
    float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    if (length > 0)
      for (int c = 0; c < 3; ++c) out[c] /= length;
  }
}

// The rest copies follow the values that skinning will overwrite.
void rest_copies_add(Model* part) {
  for (std::vector<float>* values : {&part->positions, &part->normals, &part->tangents}) {
    size_t count = values->size();
    values->resize(count * 2);
    std::copy(values->begin(), values->begin() + static_cast<long>(count),
              values->begin() + static_cast<long>(count));
  }
}

// Reads one part of a version 1 or 2 file; nullptr when it does not read.
std::unique_ptr<Model> part_read(Stream* stream, int bones) {
  float shininess, strength, red, green, blue;
  int n, t;
  if (stream_scanf(stream, "%f %f %f %f %f %d %d", &shininess, &strength, &red, &green, &blue, &n,
                   &t) != 7)
    return nullptr;
  if (n < 0 || n > kMaxModelVertices || t < 0 || t > kMaxModelTriangles) return nullptr;
  auto part = std::make_unique<Model>();
  part->vertex_count = n;
  part->triangle_count = t;
  part->bone_count = bones;
  part->shininess = shininess;
  part->specular = {red, green, blue, shininess == kEnvironmentShininess ? strength : 1.0f};
  if (!part_body_read(stream, part.get())) return nullptr;
  tangents_compute(part.get());
  if (bones > 0) rest_copies_add(part.get());
  return part;
}

// The older form: one part with fixed material and no header.
std::unique_ptr<Model> old_form_read(Stream* stream) {
  int n, t;
  if (stream_scanf(stream, "%d %d", &n, &t) != 2) return nullptr;
  if (n < 0 || n > kMaxModelVertices || t < 0 || t > kMaxModelTriangles) return nullptr;
  auto part = std::make_unique<Model>();
  part->vertex_count = n;
  part->triangle_count = t;
  part->shininess = 32;
  part->specular = {1, 1, 1, 1};
  if (!part_body_read(stream, part.get())) return nullptr;
  tangents_compute(part.get());
  return part;
}

std::unique_ptr<Model> parts_read(Stream* stream) {
  int version = 0;
  if (stream_scanf(stream, "QM%d", &version) != 1) return old_form_read(stream);
  int bones = 0;
  if (version == 2) {
    char skeleton[kNameBytes];
    if (stream_scanf(stream, "%d %1023s", &bones, skeleton) != 2) return nullptr;
    if (bones < 0 || bones > kMaxModelBones) return nullptr;
  } else if (version != 1) {
    return nullptr;
  }
  std::unique_ptr<Model> first;
  Model* last = nullptr;
  for (int count = 0; count < kMaxModelParts; ++count) {
    std::unique_ptr<Model> part = part_read(stream, bones);
    if (!part) break;
    Model* added = part.get();
    if (last)
      last->next_part = std::move(part);
    else
      first = std::move(part);
    last = added;
  }
  // A file whose first part already fails gives no model at all.
  for (const Model* part = first.get(); part; part = part->next_part.get()) {
    if (part->shininess == kEnvironmentShininess) first->has_env = true;
  }
  return first;
}

std::unique_ptr<Model> model_file_read(const char* name, bool* damaged = nullptr) {
  Stream* stream = stream_open(name, "rb");
  if (!stream) return nullptr;
  std::unique_ptr<Model> model = parts_read(stream);
  stream_close(stream);
  if (model) model->name = name;
  if (damaged) *damaged = !model;
  return model;
}

// ---- level-of-detail variants ----

// The decimal number at the start of text (sign, digits, fraction, exponent); false when none.
bool decimal_read(const char* text, double* value) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  bool digits = false;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) digits = true;
  if (*p == '.')
    for (++p; isdigit(static_cast<unsigned char>(*p)); ++p) digits = true;
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (isdigit(static_cast<unsigned char>(*q))) {
      while (isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  *value = strtod(std::string(text, p).c_str(), nullptr);
  return true;
}

void variant_insert(Model* base, std::unique_ptr<Model> variant) {
  std::unique_ptr<Model>* link = &base->lod_next;
  while (*link && (*link)->lod_distance < variant->lod_distance) link = &(*link)->lod_next;
  variant->lod_next = std::move(*link);
  *link = std::move(variant);
}

bool variant_present(const Model* base, const std::string& name) {
  for (const Model* v = base->lod_next.get(); v; v = v->lod_next.get()) {
    if (v->name == name) return true;
  }
  return false;
}

// Adds every "<stem>_lod<number>..." file beside an "@" model as a variant
// used from 2^number feet on.
void variants_load(Model* base) {
  std::string stem = base->name.substr(1);
  size_t dot = stem.rfind('.');
  size_t slash = stem.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
  std::string prefix = stem + "_lod";
  for (const std::string& file : file_list()) {
    if (file.compare(0, prefix.size(), prefix) != 0) continue;
    double number = 0;
    if (!decimal_read(file.c_str() + prefix.size(), &number)) continue;
    std::string name = "@" + file;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
      name.resize(name.size() - 3);
    if (variant_present(base, name)) continue;
    std::unique_ptr<Model> variant = model_file_read(name.c_str());
    if (!variant) continue;
    variant->generation = base->generation;
    variant->lod_distance = static_cast<float>(std::pow(2.0, number));
    variant_insert(base, std::move(variant));
  }
}

void generation_stamp(Model* model, int generation) {
  for (Model* v = model; v; v = v->lod_next.get()) v->generation = generation;
}

Model* cache_find(const char* name) {
  for (const auto& model : model_cache.models) {
    if (model->name == name) return model.get();
  }
  for (const auto& model : model_cache.models) {
    if (same_ignoring_case(model->name, name)) {
      post_messagef("Warning: case mismatch on '%.900s'", name);
      return model.get();
    }
  }
  return nullptr;
}

// ---- variant names for textures ----

// The "-team" of a texture file named "crf450-team-blue.png"; "" when the file
// name has fewer than two "-".
std::string texture_variant_part(const std::string& texture) {
  size_t slash = texture.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t first = texture.find('-', start);
  if (first == std::string::npos) return "";
  size_t second = texture.find('-', first + 1);
  if (second == std::string::npos) return "";
  return texture.substr(first, second - first);
}

}  // namespace

const Model* model_load(const char* name) {
  int generation = texture_generation();
  if (Model* cached = cache_find(name)) {
    generation_stamp(cached, generation);
    return cached;
  }
  // A damaged file is remembered like a loaded one, so many statues of one broken
  // model read it once; a missing one is looked for again.
  if (model_cache.failed.contains(name)) return nullptr;
  bool damaged = false;
  std::unique_ptr<Model> model = model_file_read(name, &damaged);
  if (!model) {
    if (damaged) model_cache.failed.insert(name);
    return nullptr;
  }
  model->generation = generation;
  if (name[0] == '@') variants_load(model.get());
  model_cache.models.push_back(std::move(model));
  return model_cache.models.back().get();
}

const Model* model_load_variant(const char* model_name, const char* texture_name, bool warn) {
  std::string variant =
      texture_name && *texture_name ? texture_variant_part(texture_name) : std::string();
  if (variant.empty()) {
    const Model* model = model_load(model_name);
    if (!model && warn) post_messagef("Warning: Can't load %.900s", model_name);
    return model;
  }
  std::string base = model_name;
  size_t slash = base.rfind('/');
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
  std::string first = base + variant + ".qm";
  if (const Model* model = model_load(first.c_str())) return model;

  std::string texture = texture_name;
  size_t texture_slash = texture.rfind('/');
  if (texture_slash == std::string::npos) {
    if (warn) post_messagef("Warning: Can't load %.900s", first.c_str());
    return nullptr;
  }
  size_t file_start = slash != std::string::npos ? slash + 1 : first[0] == '@' ? 1 : 0;
  std::string second = texture.substr(0, texture_slash + 1) + first.substr(file_start);
  if (const Model* model = model_load(second.c_str())) return model;
  if (warn) post_messagef("Warning: Can't load %.450s or %.450s", first.c_str(), second.c_str());
  return nullptr;
}

void models_purge() {
  model_cache.failed.clear();
  int generation = texture_generation();
  auto& models = model_cache.models;
  for (auto it = models.begin(); it != models.end();) {
    int stamp = (*it)->generation;
    if (stamp == 0 || stamp == generation) {
      ++it;
      continue;
    }
    if (start_options().debug_level >= 1) log("deleting model %.900s\n", (*it)->name.c_str());
    for (const Model* variant = it->get(); variant; variant = variant->lod_next.get())
      for (const Model* part = variant; part; part = part->next_part.get())
        if (part->display_list) model_cache.dropped_lists.push_back(part->display_list);
    it = models.erase(it);
  }
}

std::vector<unsigned> models_take_dropped_lists() {
  std::vector<unsigned> lists;
  lists.swap(model_cache.dropped_lists);
  return lists;
}

void models_reset() { model_cache = ModelState{}; }
