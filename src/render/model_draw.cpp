// Drawing models. Every model is drawn in two passes: the lit pass draws its
// parts up to the first environment part with the material's specular colour,
// then the environment pass adds the sky's reflection picture over the
// environment parts (blended GL_ONE/GL_ONE, lighting off). A model first picks
// its level-of-detail variant by camera distance (feet). Static parts are
// compiled into a display list on first draw; skinned parts (the rider, whose
// mesh follows nine bones into world coordinates) and reflective parts without
// shader programs are worked on the processor every frame, into scratch arrays
// that only grow, so a frame allocates nothing once they are warm. Without
// shaders the reflection coordinates are computed per vertex; with them the
// "env" programs look the picture up per pixel. The bike is drawn from a copy of
// its bodies' poses: the rider's roll away from the bars is applied to that copy
// and never to the simulation. Orientations are row-major 3 x 3 whose columns are
// the model's axes in world; GL matrices are column-major 4 x 4. The module also
// counts the frame's model triangles and texture binds for the render statistics.
#include "render/model_draw.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/lighting.h"
#include "assets/model.h"
#include "assets/texture.h"
#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/files.h"
#include "core/units.h"
#include "core/vec.h"
#include "race/rider_state.h"
#include "render/gl.h"
#include "render/texture_upload.h"
#include "track/track.h"

const Float3 kRiderRestOrigins[kRiderBones] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f},   // elbows
    {-0.556f, 0.875f, 0.01f}, {0.556f, 0.875f, 0.01f},   // shoulders
    {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f}, // knees
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},   // hips
    {0, -0.88f, 0.01f},                                  // pelvis
};

namespace {

constexpr float kGripReach = 1.25f;     // shoulder-to-grip distance below which the rider rolls, ft
constexpr float kGripRollRate = 0.375f; // roll tangent per foot inside that reach
constexpr float kMarkerHeight = 0.5f;   // robot line markers, ft
constexpr float kCurrentMarkerHeight = 2;
constexpr unsigned kNoTexture = ~0u;    // "nothing bound yet" for the bind counter
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// One texture set of a drawing: the picture and its maps (handles, 0 for none).
struct TextureSet {
  int texture = 0, normal_map = 0, specular_map = 0;
};

struct ModelDrawState {
  std::vector<float> positions, normals, tangents;  // skinned vertices, N x 3, grow only
  std::vector<float> texcoords;                     // reflection coordinates, N x 2, grow only
  int polygons = 0, polygons_max = 0;               // model triangles this frame / most
  int texture_changes = 0, texture_changes_max = 0; // unit-0 binds this frame / most
  unsigned bound = kNoTexture;                      // GL name last bound on unit 0 here
  int sky_texture = 0;                              // handle of the reflection picture
  std::string sky_name;                             // the name it was loaded for
  const Statue* statues = nullptr;                  // list the facings belong to
  std::vector<std::array<float, 9>> facing;         // remembered viewer-facing orientations
  std::vector<char> faced;                          // 1 where a facing is remembered
};

ModelDrawState draw_state;

// Vector helpers over Float3 beyond core/vec's.
Float3 rotate(const std::array<float, 9>& r, const Float3& v) {
  return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
          r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}
Float3 world_point(const BodyPose& body, const Float3& p) {
  return rotate(body.rotation, p) + body.position;
}

float distance_squared(const float a[3], const float b[3]) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

// ---- GL state ----

bool shaders_on() {
  const GlCaps& caps = gl_caps();
  // A failed program build leaves the flags set but no programs: take the
  // processor path then, so reflections still land where they belong.
  return caps.fragment_shader && caps.vertex_shader && program_handle(kProgramLit) != 0;
}

bool tangents_on() {
  const GlFunctions& fn = gl_functions();
  return shaders_on() && gl_caps().texture_units >= 2 && fn.ClientActiveTextureARB &&
         fn.MultiTexCoord3fvARB;
}

void bind_unit0(unsigned name) {
  if (name == draw_state.bound) return;
  glBindTexture(GL_TEXTURE_2D, name);
  draw_state.bound = name;
  texture_changes_add(1);
}

void bind_unit(GLenum unit, int texture) {
  const GlFunctions& fn = gl_functions();
  if (!fn.ActiveTextureARB) return;
  fn.ActiveTextureARB(unit);
  glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
  fn.ActiveTextureARB(GL_TEXTURE0_ARB);
}

// Binds a set for the lit pass: the picture, and with shaders its maps and program.
void texture_set_lit(const TextureSet& set, bool shaders) {
  bind_unit0(texture_gl_name(set.texture));
  if (!shaders) return;
  if (gl_caps().texture_units >= 2) bind_unit(GL_TEXTURE1_ARB, set.normal_map);
  if (gl_caps().texture_units >= 3) bind_unit(GL_TEXTURE2_ARB, set.specular_map);
  program_use(set.specular_map   ? kProgramNormSpecLit
              : set.normal_map ? kProgramNormLit
                               : kProgramLit);
}

// The environment pass keeps the sky on unit 0; only the normal map changes.
void texture_set_env(const TextureSet& set, bool shaders) {
  if (!shaders) return;
  if (gl_caps().texture_units >= 2) bind_unit(GL_TEXTURE1_ARB, set.normal_map);
  program_use(set.normal_map ? kProgramNormEnv : kProgramEnv);
}

void lit_pass_begin(float alpha) {
  const float colour[4] = {1, 1, 1, alpha};
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
  glColor4fv(colour);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  draw_state.bound = kNoTexture;
}

// The sky's reflection picture, loaded on first use for each lighting; 0 for none.
// A purge may free the handle, so it is loaded again when its name no longer
// matches; a picture that failed to load is not tried again for the same name.
int sky_texture() {
  const std::string& name = lighting().sky_env;
  if (name.empty()) return 0;
  if (name == draw_state.sky_name) {
    if (!draw_state.sky_texture) return 0;
    const char* loaded = texture_name(draw_state.sky_texture);
    if (loaded && name == loaded) return draw_state.sky_texture;
  }
  draw_state.sky_name = name;
  draw_state.sky_texture = texture_load(name.c_str());
  return draw_state.sky_texture;
}

// Starts the environment pass; false when there is no sky picture to reflect.
bool env_pass_begin() {
  int sky = sky_texture();
  if (!sky) return false;
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  bind_unit0(texture_gl_name(sky));
  return true;
}

void passes_end() {
  program_use(kProgramNone);
  glDisable(GL_TEXTURE_2D);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
}

// ---- parts ----

bool part_valid(const Model& part) {
  size_t n = static_cast<size_t>(std::max(part.vertex_count, 0));
  size_t t = static_cast<size_t>(std::max(part.triangle_count, 0));
  return part.positions.size() >= 3 * n && part.normals.size() >= 3 * n &&
         part.tangents.size() >= 3 * n && part.texcoords.size() >= 2 * n &&
         part.indices.size() >= 3 * t;
}

// Sends the triangles of a part from the given per-vertex arrays.
void part_send(const Model& part, const float* positions, const float* normals,
               const float* texcoords, const float* tangents) {
  const GlFunctions& fn = gl_functions();
  const bool with_tangents = tangents && tangents_on();
  const int count = part.triangle_count * 3;
  const int* indices = part.indices.data();
  if (start_options().novertexarrays) {
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < count; ++i) {
      size_t v = static_cast<size_t>(indices[i]);
      glNormal3fv(normals + 3 * v);
      glTexCoord2fv(texcoords + 2 * v);
      if (with_tangents) fn.MultiTexCoord3fvARB(GL_TEXTURE1_ARB, tangents + 3 * v);
      glVertex3fv(positions + 3 * v);
    }
    glEnd();
    return;
  }
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, positions);
  glNormalPointer(GL_FLOAT, 0, normals);
  glTexCoordPointer(2, GL_FLOAT, 0, texcoords);
  if (with_tangents) {
    fn.ClientActiveTextureARB(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, tangents);
  }
  glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, indices);
  if (with_tangents) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    fn.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void scratch_reserve(int vertices) {
  size_t n = static_cast<size_t>(vertices);
  if (draw_state.positions.size() < 3 * n) {
    draw_state.positions.resize(3 * n);
    draw_state.normals.resize(3 * n);
    draw_state.tangents.resize(3 * n);
  }
  if (draw_state.texcoords.size() < 2 * n) draw_state.texcoords.resize(2 * n);
}

void polygons_add(int triangles) {
  draw_state.polygons += triangles;
  draw_state.polygons_max = std::max(draw_state.polygons_max, draw_state.polygons);
}

// Where the reflection is seen from: the eye in the frame of the vertices and the
// orientation that turns that frame into world axes.
struct EnvView {
  float eye[3];
  float orientation[9];
};

// Compiles the part's display list when it gets one and has none yet; true when
// the part has a list to call.
bool part_list_make(const Model& part) {
  if (!part_valid(part) || part.bone_count != 0) return false;
  if (part.shininess == kEnvironmentShininess && !shaders_on()) return false;
  if (part.display_list) return true;
  GLuint list = glGenLists(1);
  if (!list) return false;
  glNewList(list, GL_COMPILE);
  part_send(part, part.positions.data(), part.normals.data(), part.texcoords.data(),
            part.tangents.data());
  glEndList();
  // The cache owns the part; its list field is the drawing code's to fill.
  const_cast<Model&>(part).display_list = list;
  return true;
}

// Draws one part. Skinned parts follow the bones; env, when given, asks for
// reflection coordinates computed here instead of the part's own.
void part_draw(const Model& part, const SkinBones* bones, const EnvView* env) {
  if (!part_valid(part) || part.vertex_count == 0 || part.triangle_count == 0) return;
  polygons_add(part.triangle_count);
  const bool environment = part.shininess == kEnvironmentShininess;
  if (part_list_make(part)) {
    glCallList(part.display_list);
    return;
  }
  if (part.bone_count == 0 && (shaders_on() || !environment)) {
    part_send(part, part.positions.data(), part.normals.data(), part.texcoords.data(),
              part.tangents.data());
    return;
  }
  const float* positions = part.positions.data();
  const float* normals = part.normals.data();
  const float* tangents = part.tangents.data();
  const float* texcoords = part.texcoords.data();
  scratch_reserve(part.vertex_count);
  if (bones && part.bone_count > 0 &&
      skin_part(part, *bones, draw_state.positions.data(), draw_state.normals.data(),
                draw_state.tangents.data())) {
    positions = draw_state.positions.data();
    normals = draw_state.normals.data();
    tangents = draw_state.tangents.data();
  }
  if (env) {
    float* out = draw_state.texcoords.data();
    for (int v = 0; v < part.vertex_count; ++v) {
      std::array<float, 2> st = env_texcoord(positions + 3 * v, normals + 3 * v, env->eye,
                                             env->orientation);
      out[2 * v] = st[0];
      out[2 * v + 1] = st[1];
    }
    texcoords = out;
  }
  part_send(part, positions, normals, texcoords, tangents);
}

void matrix_multiply(const float position[3], const float r[9]) {
  const GLfloat m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0,
                         r[2], r[5], r[8], 0, position[0], position[1], position[2], 1};
  glMultMatrixf(m);
}

// One pass of a model: lit (parts before the first environment part) or
// environment (the environment parts).
void model_pass(const Model* model, const float camera[3], const float position[3],
                const float orientation[9], const SkinBones* bones, bool env_pass) {
  if (!model || !gl_ready()) return;
  const RenderSettings& render = start_options().render;
  const Model* variant =
      model_variant(model, distance_squared(camera, position), render.lod_scale, render.lod_bias);
  if (env_pass && !variant->has_env) return;

  EnvView view;
  const EnvView* env = nullptr;
  if (env_pass && !shaders_on()) {
    if (bones) {
      // Skinned vertices are already in world coordinates.
      std::copy(camera, camera + 3, view.eye);
      std::copy(kIdentity, kIdentity + 9, view.orientation);
    } else {
      const float d[3] = {camera[0] - position[0], camera[1] - position[1], camera[2] - position[2]};
      for (int i = 0; i < 3; ++i)
        view.eye[i] = orientation[i] * d[0] + orientation[3 + i] * d[1] + orientation[6 + i] * d[2];
      std::copy(orientation, orientation + 9, view.orientation);
    }
    env = &view;
  }

  if (!bones) {
    glPushMatrix();
    matrix_multiply(position, orientation);
  }
  for (const Model* part = variant; part; part = part->next_part.get()) {
    const bool environment = part->shininess == kEnvironmentShininess;
    if (!env_pass) {
      if (environment) break;
      // GL refuses exponents above 128 and would keep the previous part's.
      const float shininess = std::clamp(part->shininess, 0.125f, 128.0f);
      glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, part->specular.data());
      glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
      part_draw(*part, bones, nullptr);
    } else if (environment) {
      const float strength = part->specular[3];
      glColor4f(strength * part->specular[0], strength * part->specular[1],
                strength * part->specular[2], 1);
      part_draw(*part, bones, env);
    }
  }
  if (!bones) glPopMatrix();
}

// ---- statues ----

// The remembered facings belong to one statue list; a new or grown list starts afresh.
void facings_sync(const std::vector<Statue>& statues) {
  if (draw_state.statues == statues.data() && draw_state.facing.size() == statues.size()) return;
  draw_state.statues = statues.data();
  draw_state.facing.assign(statues.size(), {});
  draw_state.faced.assign(statues.size(), 0);
}

// Draws statue i in one pass, unless it is too far for the detail distance.
void statue_draw_one(size_t i, const float camera[3], bool env_pass) {
  const Statue& statue = track().statues[i];
  const float position[3] = {statue.x, statue.y, statue.z};
  const float d2 = distance_squared(camera, position);
  const StartOptions& options = start_options();
  if (options.max_detail_given && options.max_detail_distance <= 10) {
    float reach = 20 * options.max_detail_distance * options.max_detail_distance;
    if (d2 > reach * reach) return;
  }
  const float s = options.render.lod_scale, b = options.render.lod_bias;
  if (statue.far_scale != 0 && (statue.far_scale - b) * (statue.far_scale - b) < d2 * s * s) {
    float dx = camera[0] - statue.x, dz = camera[2] - statue.z;
    float n = std::hypot(dx, dz);
    if (n > 0) {
      dx /= n;
      dz /= n;
      draw_state.facing[i] = {dz, 0, dx, 0, 1, 0, -dx, 0, dz};
      draw_state.faced[i] = 1;
    }
  }
  const float* orientation = draw_state.faced[i] ? draw_state.facing[i].data() : statue.orientation;
  glColor4f(1, 1, 1, 1);
  model_pass(statue.model, camera, position, orientation, nullptr, env_pass);
}

// ---- bikes ----

BodyPose body_pose(dBodyID body) {
  BodyPose pose;
  if (!body) return pose;
  const dReal* p = dBodyGetPosition(body);
  const dReal* r = dBodyGetRotation(body);  // 3 x 4, row-major
  for (int i = 0; i < 3; ++i) {
    pose.position[i] = static_cast<float>(p[i]);
    for (int j = 0; j < 3; ++j) pose.rotation[3 * i + j] = static_cast<float>(r[4 * i + j]);
  }
  return pose;
}

// One model of a bike drawing: where it goes and which textures it wears.
struct BikeItem {
  const Model* model = nullptr;
  TextureSet set;
  Float3 position{};
  std::array<float, 9> orientation{};
  bool skinned = false;
};

void markers_draw(const Bike& bike) {
  const std::vector<LinePoint>& chain = rider_state(&bike).robot.chain;
  if (chain.empty()) return;
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glColor4f(1, 1, 0, 1);
  glBegin(GL_LINES);
  for (size_t i = 0; i < chain.size(); ++i) {
    const LinePoint& p = chain[i];
    float height = static_cast<int>(i) == rider_state(&bike).robot.point_index ? kCurrentMarkerHeight : kMarkerHeight;
    glVertex3f(p.x, p.y, p.z);
    glVertex3f(p.x, p.y + height, p.z);
  }
  glEnd();
  glColor4f(1, 1, 1, 1);
}

}  // namespace

// ---- pure geometry ----

const Model* model_variant(const Model* model, float d2, float s, float b) {
  const Model* chosen = model;
  while (chosen && chosen->lod_next) {
    float m = chosen->lod_next->lod_distance - b;
    if (m > 0 && d2 * s * s < m * m) break;
    chosen = chosen->lod_next.get();
  }
  return chosen;
}

bool skin_part(const Model& part, const SkinBones& bones, float* positions, float* normals,
               float* tangents) {
  const int b = part.bone_count;
  if (b <= 0 || part.vertex_count < 0 || !bones.origins || !bones.columns || !bones.positions)
    return false;
  const size_t n = static_cast<size_t>(part.vertex_count);
  if (part.positions.size() < 6 * n || part.normals.size() < 6 * n ||
      part.weights.size() < n * static_cast<size_t>(b))
    return false;
  const bool with_tangents = tangents && part.tangents.size() >= 6 * n;
  const int used = std::min({b, bones.count, kMaxModelBones});

  // Each bone as a row-major rotation and the offset t - R o, so a vertex costs
  // one rotation and one add per bone that moves it.
  float rotation[kMaxModelBones][9];
  float offset[kMaxModelBones][3];
  for (int k = 0; k < used; ++k) {
    float* r = rotation[k];
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) r[3 * row + col] = bones.columns[k][col][row];
    const Float3& o = bones.origins[k];
    for (int row = 0; row < 3; ++row)
      offset[k][row] = bones.positions[k][row] -
                       (r[3 * row] * o[0] + r[3 * row + 1] * o[1] + r[3 * row + 2] * o[2]);
  }

  const float* rest_p = part.positions.data() + 3 * n;
  const float* rest_n = part.normals.data() + 3 * n;
  const float* rest_t = with_tangents ? part.tangents.data() + 3 * n : nullptr;
  const float* weights = part.weights.data();
  for (size_t v = 0; v < n; ++v) {
    const float* w = weights + v * static_cast<size_t>(b);
    const float* p = rest_p + 3 * v;
    const float* q = rest_n + 3 * v;
    float sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0}, st[3] = {0, 0, 0};
    for (int k = 0; k < used; ++k) {
      const float wk = w[k];
      if (!(wk > 0)) continue;
      const float* r = rotation[k];
      for (int row = 0; row < 3; ++row) {
        const float* rr = r + 3 * row;
        sp[row] += wk * (rr[0] * p[0] + rr[1] * p[1] + rr[2] * p[2] + offset[k][row]);
        sn[row] += wk * (rr[0] * q[0] + rr[1] * q[1] + rr[2] * q[2]);
      }
      if (rest_t) {
        const float* t = rest_t + 3 * v;
        for (int row = 0; row < 3; ++row) {
          const float* rr = r + 3 * row;
          st[row] += wk * (rr[0] * t[0] + rr[1] * t[1] + rr[2] * t[2]);
        }
      }
    }
    float ln = std::sqrt(sn[0] * sn[0] + sn[1] * sn[1] + sn[2] * sn[2]);
    float lt = std::sqrt(st[0] * st[0] + st[1] * st[1] + st[2] * st[2]);
    for (int c = 0; c < 3; ++c) {
      positions[3 * v + c] = sp[c];
      normals[3 * v + c] = ln > 0 ? sn[c] / ln : 0;
      if (with_tangents) tangents[3 * v + c] = lt > 0 ? st[c] / lt : 0;
    }
  }
  return true;
}

std::array<float, 2> env_texcoord(const float vertex[3], const float normal[3], const float eye[3],
                                  const float orientation[9]) {
  const float v[3] = {vertex[0] - eye[0], vertex[1] - eye[1], vertex[2] - eye[2]};
  const float vn = v[0] * normal[0] + v[1] * normal[1] + v[2] * normal[2];
  const float r[3] = {v[0] - 2 * vn * normal[0], v[1] - 2 * vn * normal[1], v[2] - 2 * vn * normal[2]};
  float w[3];
  for (int i = 0; i < 3; ++i)
    w[i] = orientation[3 * i] * r[0] + orientation[3 * i + 1] * r[1] + orientation[3 * i + 2] * r[2];
  const float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (!(length > 0)) return {0.5f, 0.5f};
  const float a = std::acos(std::clamp(w[1] / length, -1.0f, 1.0f)) / (2 * kPiF);
  const float h = std::hypot(w[0], w[2]);
  // Straight up or down has no compass direction; any point of the centre or rim will do.
  if (!(h > 0)) return {0.5f + a, 0.5f};
  return {0.5f + a * w[0] / h, 0.5f + a * w[2] / h};
}

BodyPose rider_grip_adjust(const BikeModel& model, const BodyPose& rider, const BodyPose& steering) {
  const Float3 shoulder = world_point(rider, to_float3(model.shoulders[0]));
  const Float3 grip = world_point(steering, to_float3(model.grips[0]));
  const float distance = std::sqrt(dot(shoulder - grip, shoulder - grip));
  if (!(distance < kGripReach)) return rider;
  const float tilt = std::min(kGripRollRate * (kGripReach - distance), kGripRollRate);
  const auto& r = rider.rotation;
  const Float3 x{r[0], r[3], r[6]}, y{r[1], r[4], r[7]};
  const Float3 y2 = unit(y + x * tilt);
  const Float3 z2 = unit(cross(x, y2));
  const Float3 x2 = cross(y2, z2);  // a true rotation: x follows y by the same roll

  BodyPose drawn = rider;
  for (int i = 0; i < 3; ++i) {
    drawn.rotation[3 * i] = x2[i];
    drawn.rotation[3 * i + 1] = y2[i];
    drawn.rotation[3 * i + 2] = z2[i];
  }
  // The rider rolls about the left hip, which keeps its place on the seat.
  const Float3 hip = to_float3(model.hips[0]);
  drawn.position = rider.position + (rotate(rider.rotation, hip) - rotate(drawn.rotation, hip));
  return drawn;
}

// ---- drawing ----

void model_draw(const Model* model, const float camera[3], const float position[3],
                const float orientation[9]) {
  model_pass(model, camera, position, orientation, nullptr, false);
}

void model_draw_env(const Model* model, const float camera[3], const float position[3],
                    const float orientation[9]) {
  model_pass(model, camera, position, orientation, nullptr, true);
}

void model_draw_skinned(const Model* model, const float camera[3], const float position[3],
                        const float orientation[9], const SkinBones& bones) {
  model_pass(model, camera, position, orientation, &bones, false);
}

void model_draw_env_skinned(const Model* model, const float camera[3], const float position[3],
                            const float orientation[9], const SkinBones& bones) {
  model_pass(model, camera, position, orientation, &bones, true);
}

void model_prepare(const Model* model) {
  if (!gl_ready()) return;
  for (const Model* variant = model; variant; variant = variant->lod_next.get())
    for (const Model* part = variant; part; part = part->next_part.get())
      if (part->vertex_count > 0 && part->triangle_count > 0) part_list_make(*part);
}

void statues_draw(const float camera[3]) {
  if (!gl_ready()) return;
  const std::vector<Statue>& statues = track().statues;
  facings_sync(statues);
  const bool shaders = shaders_on();

  lit_pass_begin(1);
  for (size_t i = 0; i < statues.size(); ++i) {
    const Statue& statue = statues[i];
    if (!statue.model || !statue.texture) continue;
    texture_set_lit({statue.texture, statue.normal_map, statue.specular_map}, shaders);
    statue_draw_one(i, camera, false);
  }

  // Most tracks reflect nothing; the pass's state changes are skipped then.
  const bool any_env = std::any_of(statues.begin(), statues.end(), [](const Statue& statue) {
    return statue.model && statue.texture && statue.model->has_env;
  });
  if (any_env && env_pass_begin()) {
    for (size_t i = 0; i < statues.size(); ++i) {
      const Statue& statue = statues[i];
      if (!statue.model || !statue.texture || !statue.model->has_env) continue;
      texture_set_env({statue.texture, statue.normal_map, statue.specular_map}, shaders);
      statue_draw_one(i, camera, true);
    }
  }
  passes_end();
}

void bike_draw(const Bike* bike, int view_mode, const float camera[3], float alpha) {
  if (!bike || !gl_ready()) return;
  const BikeAssets& assets = bike->assets;
  const bool shaders = shaders_on();
  const bool rear_hidden = (view_mode == kBikeViewRiderHidden || view_mode == kBikeViewRider) &&
                           !bike_crashed(bike);

  // Everything is drawn from copies of the body poses; the roll away from the bars
  // only ever touches the copy.
  RiderPoseInput pose = rider_pose_input(*bike);
  pose.rider = rider_grip_adjust(bike->model, pose.rider, pose.steering);
  RiderBones bones{};
  if (view_mode != kBikeViewRiderHidden) bones = rider_skeleton(pose);
  const SkinBones skin{kRiderRestOrigins, bones.columns, bones.position, kRiderBones};

  auto set_of = [&](int k) {
    return TextureSet{assets.textures[k], assets.normal_maps[k], assets.specular_maps[k]};
  };
  BikeItem items[11];
  int count = 0;
  auto on_body = [&](const Model* model, const TextureSet& set, const BodyPose& body) {
    BikeItem& item = items[count++];
    item.model = model;
    item.set = set;
    item.position = body.position;
    item.orientation = body.rotation;
  };
  auto skinned = [&](const Model* model, const TextureSet& set) {
    on_body(model, set, pose.rider);
    items[count - 1].skinned = true;
  };
  const TextureSet bike_set = set_of(0), wheels = set_of(1), plate{assets.number_plate, 0, 0};
  on_body(assets.models[0], bike_set, pose.frame);
  on_body(assets.models[2], bike_set, pose.steering);
  on_body(assets.models[4], bike_set, body_pose(bike->bodies[kForkLower]));
  if (!rear_hidden) on_body(assets.models[5], bike_set, body_pose(bike->bodies[kSwingarm]));
  on_body(assets.models[6], wheels, body_pose(bike->bodies[kFrontWheel]));
  if (!rear_hidden) on_body(assets.models[7], wheels, body_pose(bike->bodies[kRearWheel]));
  if (view_mode != kBikeViewRiderHidden)
    skinned(assets.models[view_mode == kBikeViewRider ? 10 : 9], set_of(2));
  if (view_mode == kBikeViewOrdinary) {
    HeadPose head = rider_head_pose(pose);
    BodyPose head_body;
    head_body.position = head.position;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) head_body.rotation[3 * i + j] = head.columns[j][i];
    on_body(assets.models[11], set_of(3), head_body);
  }
  on_body(assets.models[3], plate, pose.frame);
  on_body(assets.models[1], plate, pose.frame);
  if (view_mode == kBikeViewOrdinary) skinned(assets.models[8], plate);

  lit_pass_begin(alpha);
  for (int i = 0; i < count; ++i) {
    const BikeItem& item = items[i];
    if (!item.model) continue;
    texture_set_lit(item.set, shaders);
    model_pass(item.model, camera, item.position.data(), item.orientation.data(),
               item.skinned ? &skin : nullptr, false);
  }
  // Most bikes reflect nothing; the pass's state changes are skipped then.
  const bool any_env = std::any_of(items, items + count,
                                   [](const BikeItem& item) { return item.model && item.model->has_env; });
  if (any_env && env_pass_begin()) {
    for (int i = 0; i < count; ++i) {
      const BikeItem& item = items[i];
      if (!item.model || !item.model->has_env) continue;
      texture_set_env(item.set, shaders);
      model_pass(item.model, camera, item.position.data(), item.orientation.data(),
                 item.skinned ? &skin : nullptr, true);
    }
  }
  passes_end();
  if (start_options().debug_level >= 2) markers_draw(*bike);
}

// ---- export ----

bool model_export_pov(const Model& part, Stream* out) {
  if (!out) return false;
  const int n = part.vertex_count, t = part.triangle_count;
  if (n < 0 || t < 0 || !part_valid(part)) return false;
  auto vectors3 = [&](const char* title, const std::vector<float>& values) {
    stream_printf(out, "\t%s {\n", title);
    stream_printf(out, "\t\t%d\n", n);
    for (int v = 0; v < n; ++v) {
      const float* p = &values[3 * static_cast<size_t>(v)];
      stream_printf(out, "\t\t<%f,%f,%f>%s\n", p[0], p[1], p[2], v + 1 < n ? "," : "");
    }
    stream_printf(out, "\t}\n");
  };
  stream_printf(out, "mesh2 {\n");
  vectors3("vertex_vectors", part.positions);
  vectors3("normal_vectors", part.normals);
  stream_printf(out, "\tuv_vectors {\n");
  stream_printf(out, "\t\t%d\n", n);
  for (int v = 0; v < n; ++v) {
    const float* st = &part.texcoords[2 * static_cast<size_t>(v)];
    stream_printf(out, "\t\t<%f,%f>%s\n", st[0], st[1], v + 1 < n ? "," : "");
  }
  stream_printf(out, "\t}\n");
  stream_printf(out, "\tface_indices {\n");
  stream_printf(out, "\t\t%d\n", t);
  for (int i = 0; i < t; ++i) {
    const int* c = &part.indices[3 * static_cast<size_t>(i)];
    stream_printf(out, "\t\t<%d,%d,%d>%s\n", c[0], c[1], c[2], i + 1 < t ? "," : "");
  }
  stream_printf(out, "\t}\n");
  stream_printf(out, "}\n");
  return true;
}

// ---- statistics ----

void model_stats_reset() {
  draw_state.polygons = 0;
  draw_state.texture_changes = 0;
  draw_state.bound = kNoTexture;
}

int model_polygons() { return draw_state.polygons; }
int model_polygons_max() { return draw_state.polygons_max; }
int texture_changes() { return draw_state.texture_changes; }
int texture_changes_max() { return draw_state.texture_changes_max; }

void texture_changes_add(int count) {
  draw_state.texture_changes += count;
  draw_state.texture_changes_max = std::max(draw_state.texture_changes_max, draw_state.texture_changes);
}

void model_draw_reset() { draw_state = ModelDrawState{}; }
