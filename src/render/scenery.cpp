// Sky, sun, flag marshals and lens flares. The sky box is a cube of pictures
// around the eye, drawn with the camera's rotation alone, so it never comes
// nearer; it is scaled to 2886 ft, whose corners (2886 x sqrt 3 = 4998.7 ft)
// still lie inside the far plane at 5000 ft. It is drawn right after the ground
// and only where the ground left the cleared farthest depth, so its pictures are
// sampled for the visible sky alone (on a software GL that saves most of a
// full-screen textured fill); it writes no depth, so the flares still find the
// cleared depth where the sky shows. A lens flare is measured against the finished
// frame: its light must be on screen, the picture there bright and nothing nearer
// in the depth buffer. All flares are measured before any is drawn, so one
// flare's added light never makes another's pixel pass. Pictures are loaded by
// name on first use and kept while the lighting names them.
#include "render/scenery.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "assets/texture.h"
#include "core/config.h"
#include "render/gl.h"
#include "render/model_draw.h"
#include "render/texture_upload.h"

const float kSkyCorners[kSkyFaces][4][3] = {
    {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},  // north
    {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},      // east
    {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},      // south
    {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},  // west
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},      // up
};
const float kSkyTexcoords[4][2] = {
    {1.0f / 128, 1.0f / 128}, {1.0f / 128, 127.0f / 128}, {127.0f / 128, 127.0f / 128},
    {127.0f / 128, 1.0f / 128}};

namespace {

constexpr float kSkyScale = 2886;         // ft: the cube's corners stay inside the far plane
constexpr float kNearPlane = 0.25f;       // ft, as the projection sets them
constexpr float kFarPlane = 5000;
constexpr float kDepthSpan = 0.00020001f; // 1 / (far - near) per foot
constexpr float kDirectionalDepth = 0.4f; // a light at infinity needs at least this
constexpr int kBrightPixel = 223;         // every channel above this: the light itself shows
constexpr float kEdgeMargin = 1.0f / 32;  // of the smaller view half extent

// A picture asked for by data name. A name that failed to load is not tried again
// until the name changes; a handle that a purge gave to another picture is loaded again.
struct NamedTexture {
  std::string name;
  int handle = 0;
};

struct SceneryState {
  NamedTexture sky[kSkyFaces];
  std::vector<NamedTexture> flare_pictures;  // one per flare element, in list order
};

SceneryState state;

int picture(NamedTexture* slot, const std::string& name) {
  if (name.empty()) return 0;
  const bool same = slot->name == name;
  const char* loaded = slot->handle ? texture_name(slot->handle) : nullptr;
  if (same && (!slot->handle || (loaded && name == loaded))) return slot->handle;
  slot->name = name;
  slot->handle = texture_load(name.c_str());
  return slot->handle;
}

// Binds a picture on unit 0 and counts it; false, with texturing off, for none.
bool picture_bind(int texture) {
  unsigned name = texture ? texture_gl_name(texture) : 0;
  if (!name) {
    glDisable(GL_TEXTURE_2D);
    return false;
  }
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, name);
  texture_changes_add(1);
  return true;
}

float edge_fade(float s, float half, float margin) {
  float f = 1;
  if (s < -half + margin) f = (s + half) / margin;
  else if (s > half - margin) f = (half - s) / margin;
  return std::clamp(f, 0.0f, 1.0f);
}

// The light's direction in view space: world direction turned by the camera's axes.
void view_direction(const Flare& flare, const float eye[3], const float camera[9], float v[3]) {
  float d[3];
  for (int k = 0; k < 3; ++k) d[k] = flare.position[k] - (flare.directional ? 0 : eye[k]);
  for (int axis = 0; axis < 3; ++axis)
    v[axis] = camera[axis] * d[0] + camera[3 + axis] * d[1] + camera[6 + axis] * d[2];
}

void flare_measure(Flare* flare, const float eye[3], const float camera[9], const int viewport[4],
                   float tx, float ty) {
  float v[3];
  view_direction(*flare, eye, camera, v);
  FlareSpot spot = flare_spot(v, tx, ty, viewport[2], viewport[3]);
  flare->screen = {spot.sx, spot.sy};
  uint8_t rgb[3] = {0, 0, 0};
  float depth = 0;
  if (spot.on_screen && spot.in_window) {
    glReadPixels(viewport[0] + spot.px, viewport[1] + spot.py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glReadPixels(viewport[0] + spot.px, viewport[1] + spot.py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT,
                 &depth);
  }
  flare->visibility = flare_visibility(spot, flare->directional != 0, v[2], rgb, depth, tx, ty);
}

// Each element is a square on the line from the screen centre through the light
// (along) and across it, at distance 1 in front of the eye. An element whose
// picture is missing is left out rather than drawn as a plain square.
void flare_elements_draw(const Flare& flare, NamedTexture* pictures) {
  const float sx = flare.screen[0], sy = flare.screen[1];
  for (const FlareElement& e : flare.elements) {
    if (!picture_bind(picture(pictures++, e.texture))) continue;
    const float cx = e.across * sy + e.along * sx, cy = -e.across * sx + e.along * sy;
    const float s = e.size;
    glColor4f(flare.visibility * e.color[0], flare.visibility * e.color[1],
              flare.visibility * e.color[2], 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex3f(cx - s, cy - s, -1);
    glTexCoord2f(1, 1);
    glVertex3f(cx + s, cy - s, -1);
    glTexCoord2f(1, 0);
    glVertex3f(cx + s, cy + s, -1);
    glTexCoord2f(0, 0);
    glVertex3f(cx - s, cy + s, -1);
    glEnd();
  }
}

}  // namespace

void lighting_apply() {
  if (!gl_ready()) return;
  const Lighting& l = lighting();
  const float position[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0};
  const float sun[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1};
  const float ambient[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
  const float global[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1};
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
  glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
  glEnable(GL_LIGHT0);
}

void sky_draw(const float camera[9]) {
  if (!gl_ready()) return;
  const Lighting& l = lighting();
  const bool fog = glIsEnabled(GL_FOG);
  program_use(kProgramNone);
  glDisable(GL_FOG);
  glDepthRange(1, 1);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glColor4f(1, 1, 1, 1);
  // The world-to-eye rotation is the camera matrix transposed; no translation.
  float m[16] = {};
  for (int k = 0; k < 9; ++k) m[(k / 3) * 4 + k % 3] = camera[k] * kSkyScale;
  m[15] = 1;
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadMatrixf(m);
  // A face spans about width / tx pixels. While that is more than the picture's
  // texels it is only ever magnified, and plain linear filtering spares a
  // software GL the level-of-detail work of mipmapped sampling for nothing.
  int viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  float tx, ty;
  projection_half_extents(&tx, &ty);
  for (int face = 0; face < kSkyFaces; ++face) {
    const int texture = picture(&state.sky[face], l.sky[face]);
    if (picture_bind(texture)) {
      const TextureEntry* entry = texture_entry(texture);
      const bool magnified = entry && viewport[2] >= tx * static_cast<float>(entry->width);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                      magnified ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
    }
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; ++k) {
      glTexCoord2fv(kSkyTexcoords[k]);
      glVertex3fv(kSkyCorners[face][k]);
    }
    glEnd();
  }
  glPopMatrix();
  glDisable(GL_TEXTURE_2D);
  glDepthMask(GL_TRUE);
  glDepthRange(0, 1);
  if (fog) glEnable(GL_FOG);
}

FlareSpot flare_spot(const float v[3], float tx, float ty, int width, int height) {
  FlareSpot spot;
  const float depth = -v[2];
  spot.on_screen = depth > 0 && std::fabs(v[0]) <= depth * tx && std::fabs(v[1]) <= depth * ty;
  if (!spot.on_screen) return spot;
  spot.sx = v[0] / depth;
  spot.sy = v[1] / depth;
  const float fx = std::clamp((spot.sx + tx) / (2 * tx), 0.0f, 1.0f);
  const float fy = std::clamp((spot.sy + ty) / (2 * ty), 0.0f, 1.0f);
  spot.px = static_cast<int>(fx * static_cast<float>(width));
  spot.py = static_cast<int>(fy * static_cast<float>(height));
  spot.in_window = spot.px >= 0 && spot.px < width && spot.py >= 0 && spot.py < height;
  return spot;
}

float flare_depth_fraction(float depth) {
  // The eye distance behind a depth value of the perspective projection.
  const float distance = kNearPlane * kFarPlane / (kFarPlane - (kFarPlane - kNearPlane) * depth);
  return (distance - kNearPlane) * kDepthSpan;
}

float flare_visibility(const FlareSpot& spot, bool directional, float vz, const uint8_t rgb[3],
                       float depth, float tx, float ty) {
  if (!spot.on_screen || !spot.in_window) return 0;
  if (rgb[0] <= kBrightPixel || rgb[1] <= kBrightPixel || rgb[2] <= kBrightPixel) return 0;
  const float own = std::clamp((-vz - kNearPlane) * kDepthSpan, 0.0f, 1.0f);
  if (flare_depth_fraction(depth) < (directional ? kDirectionalDepth : own)) return 0;
  const float margin = std::min(tx, ty) * kEdgeMargin;
  return std::min(edge_fade(spot.sx, tx, margin), edge_fade(spot.sy, ty, margin));
}

void flares_draw(const float eye[3], const float camera[9]) {
  if (!gl_ready() || settings().lens_flare.index != 1) return;
  Lighting& l = lighting_edit();
  if (l.flares.empty()) return;
  int viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  float tx, ty;
  projection_half_extents(&tx, &ty);
  for (Flare& flare : l.flares) flare_measure(&flare, eye, camera, viewport, tx, ty);

  program_use(kProgramNone);
  glDepthFunc(GL_ALWAYS);
  glDepthMask(GL_FALSE);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  size_t elements = 0;
  for (const Flare& flare : l.flares) elements += flare.elements.size();
  if (state.flare_pictures.size() < elements) state.flare_pictures.resize(elements);
  NamedTexture* pictures = state.flare_pictures.data();
  for (const Flare& flare : l.flares) {
    if (flare.visibility > 0) flare_elements_draw(flare, pictures);
    pictures += flare.elements.size();
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_BLEND);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_CULL_FACE);
  glDepthMask(GL_TRUE);
  glColor4f(1, 1, 1, 1);
}

void scenery_reset() { state = SceneryState{}; }
