// Ground texture composition.
//
// Every composed square shows the tile pictures of its tiles (the inner 7/8 of
// each picture, which hides the seams of pictures drawn with a border), the
// decals over them in file order, and the baked shading multiplied in. The
// shading is stored at half brightness, so picture x shading / 128 gives the lit
// colour with room for highlights. Texel rows run along z and columns along x.
//
// The ring follows the camera: when a level's window moves, the textures of
// squares that leave it are reused for the squares that enter, and those are
// composed one a frame, coarsest level first. Until composed a slot is not
// used and the next coarser texture shows instead; the blocks always cover
// everything. On the processor the work is fixed point (16.16 picture steps,
// 8-bit filter fractions); the GL methods draw the same layers with blending.
#include "render/ground.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "assets/image.h"
#include "assets/texture.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/messages.h"
#include "platform/log.h"
#include "render/gl.h"
#include "render/ground_marks.h"
#include "render/ground_view.h"
#include "render/texture_upload.h"
#include "track/ground_grid.h"
#include "track/terrain.h"

namespace {

constexpr float kPictureInset = 0.0625f;  // picture border left out on every side
constexpr int kShadingPiece = 64;         // vertices: the GL shading pass cuts squares here
constexpr int kShadingTexture = 512;      // texels: the widest shading texture

// A picture on the processor, as the image cache keeps it.
struct PictureRef {
  const uint8_t* pixels = nullptr;  // RGBA chain; nullptr when it could not be loaded
  int width = 0, height = 0;
  bool tried = false;
};

struct GroundState {
  const Terrain* terrain = nullptr;  // the ground the textures show
  int serial = 0;                    // and its load
  int method = 0;                    // 1 processor, 2 back buffer, 3 framebuffer object
  int size = 0;                      // R: texels a side
  int ring[kRingLevels][kRingSide][kRingSide] = {};
  RingOrigin origin[kRingLevels];    // the squares the ring holds now
  std::vector<int> blocks;
  std::vector<int> shading;          // methods 2 and 3, cz * side + cx
  int shading_side = 0;
  float last_shading_scale = 1;
  GLuint fbo = 0;
  std::vector<uint8_t> buffer;       // the processor's chain
  int ati_workaround = -1;
  GroundWork work;
  // The processor's pictures of tiles and decals the loader gave textures, for
  // composing on the processor after all (the GL refused the loader's method).
  std::vector<PictureRef> tile_pictures, decal_pictures;
};

GroundState ground;

// ---- the processor's composition -------------------------------------------

// One mipmap level of an RGBA picture.
struct Source {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
};

// The level whose texels come nearest to one per target texel; `bilinear` when
// the picture is magnified in either direction.
Source source_level(const uint8_t* chain, int width, int height, float step_x, float step_z,
                    bool* bilinear) {
  Source s{chain, width, height};
  while (step_x > 1 && step_z > 1 && s.width >= 4 && s.height >= 4) {
    s.pixels += static_cast<size_t>(s.width) * s.height * 4;
    s.width = std::max(s.width / 2, 1);
    s.height = std::max(s.height / 2, 1);
    step_x *= 0.5f;
    step_z *= 0.5f;
  }
  *bilinear = step_x < 1 || step_z < 1;
  return s;
}

void texel_put(uint8_t* target, const int rgba[4]) {
  int a = rgba[3];
  if (a >= 255) {
    target[0] = static_cast<uint8_t>(rgba[0]);
    target[1] = static_cast<uint8_t>(rgba[1]);
    target[2] = static_cast<uint8_t>(rgba[2]);
  } else if (a > 0) {
    for (int c = 0; c < 3; ++c) target[c] = static_cast<uint8_t>((rgba[c] * a + target[c] * (255 - a)) / 255);
  }
}

// Draws a picture onto the image as the quad with corners c[0..3] (target
// texels), picture corners (u0, v0), (u1, v0), (u1, v1), (u0, v1) in fractions
// of the picture. Spans are found per row; along a span the picture position
// steps in 16.16 fixed point.
void picture_draw(uint8_t* image, int size, const float c[4][2], Source src, float u0, float v0,
                  float u1, float v1, bool bilinear) {
  // Picture texels per target texel: the inverse of the corner edge vectors.
  float ax = c[1][0] - c[0][0], ay = c[1][1] - c[0][1];  // along picture u
  float bx = c[3][0] - c[0][0], by = c[3][1] - c[0][1];  // along picture v
  float det = ax * by - ay * bx;
  if (std::fabs(det) < 1e-6f || !std::isfinite(det)) return;
  float su = (u1 - u0) * src.width, sv = (v1 - v0) * src.height;
  // d(picture)/d(target): u along x and y, v along x and y.
  float du_dx = su * by / det, du_dy = -su * bx / det;
  float dv_dx = -sv * ay / det, dv_dy = sv * ax / det;
  float top = std::min({c[0][1], c[1][1], c[2][1], c[3][1]});
  float bottom = std::max({c[0][1], c[1][1], c[2][1], c[3][1]});
  int y0 = std::max(static_cast<int>(std::ceil(top - 0.5f)), 0);
  int y1 = std::min(static_cast<int>(std::ceil(bottom - 0.5f)), size);
  const int w = src.width, h = src.height;
  for (int y = y0; y < y1; ++y) {
    float cy = y + 0.5f;
    // The span of the row through texel centres: where it crosses the edges.
    float left = 1e30f, right = -1e30f;
    for (int e = 0; e < 4; ++e) {
      const float* p = c[e];
      const float* q = c[(e + 1) % 4];
      if ((p[1] <= cy) == (q[1] <= cy)) continue;
      float x = p[0] + (cy - p[1]) * (q[0] - p[0]) / (q[1] - p[1]);
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (left > right) continue;
    int x0 = std::max(static_cast<int>(std::ceil(left - 0.5f)), 0);
    int x1 = std::min(static_cast<int>(std::ceil(right - 0.5f)), size);
    if (x0 >= x1) continue;
    float fu = u0 * w + (x0 + 0.5f - c[0][0]) * du_dx + (cy - c[0][1]) * du_dy;
    float fv = v0 * h + (x0 + 0.5f - c[0][0]) * dv_dx + (cy - c[0][1]) * dv_dy;
    long u = std::lround(fu * 65536), v = std::lround(fv * 65536);
    const long step_u = std::lround(du_dx * 65536), step_v = std::lround(dv_dx * 65536);
    uint8_t* out = image + (static_cast<size_t>(y) * size + x0) * 3;
    for (int x = x0; x < x1; ++x, u += step_u, v += step_v, out += 3) {
      int rgba[4];
      if (!bilinear) {
        int tx = static_cast<int>(std::clamp(u >> 16, 0L, static_cast<long>(w - 1)));
        int ty = static_cast<int>(std::clamp(v >> 16, 0L, static_cast<long>(h - 1)));
        const uint8_t* t = src.pixels + (static_cast<size_t>(ty) * w + tx) * 4;
        for (int k = 0; k < 4; ++k) rgba[k] = t[k];
      } else {
        // 8.8 positions less half a texel, four taps weighted by 8-bit fractions.
        long pu = std::clamp((u >> 8) - 128, 0L, std::max((w - 1) * 256L - 1, 0L));
        long pv = std::clamp((v >> 8) - 128, 0L, std::max((h - 1) * 256L - 1, 0L));
        int tx = static_cast<int>(pu >> 8), ty = static_cast<int>(pv >> 8);
        int fx = static_cast<int>(pu & 255), fy = static_cast<int>(pv & 255);
        int tx1 = std::min(tx + 1, w - 1), ty1 = std::min(ty + 1, h - 1);
        const uint8_t* t00 = src.pixels + (static_cast<size_t>(ty) * w + tx) * 4;
        const uint8_t* t10 = src.pixels + (static_cast<size_t>(ty) * w + tx1) * 4;
        const uint8_t* t01 = src.pixels + (static_cast<size_t>(ty1) * w + tx) * 4;
        const uint8_t* t11 = src.pixels + (static_cast<size_t>(ty1) * w + tx1) * 4;
        int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
        for (int k = 0; k < 4; ++k)
          rgba[k] = (t00[k] * w00 + t10[k] * w10 + t01[k] * w01 + t11[k] * w11) >> 16;
      }
      texel_put(out, rgba);
    }
  }
}

// The quad of a decal in the target texels of a square.
void decal_corners(const Decal& d, float x0_world, float z0_world, float texels_per_foot,
                   float c[4][2]) {
  float k = texels_per_foot;
  float cx = (d.x - x0_world) * k, cz = (d.z - z0_world) * k;
  float ax = d.cos_angle * d.aspect * d.size / 2 * k, az = -d.sin_angle * d.aspect * d.size / 2 * k;
  float bx = d.sin_angle * d.size / 2 * k, bz = d.cos_angle * d.size / 2 * k;
  const float corners[4][2] = {{cx - ax - bx, cz - az - bz},
                               {cx + ax - bx, cz + az - bz},
                               {cx + ax + bx, cz + az + bz},
                               {cx - ax + bx, cz - az + bz}};
  std::memcpy(c, corners, sizeof corners);
}

bool ground_ready(const Terrain& t) {
  int n = t.size_log2;
  if (n < 1 || n > kMaxLodLevels || t.tiles_per_side != (1 << n)) return false;
  size_t u = static_cast<size_t>(t.tiles_per_side), v = 2 * u + 1;
  return t.vertices_per_side == static_cast<int>(v) && t.tile_map.size() == u * u &&
         t.shading.size() == v * v * 3;
}

// Multiplies the shading in: bilinear in vertex units with 8-bit fractions.
void shading_multiply(const Terrain& t, uint8_t* image, int size, int x0, int z0, int tiles) {
  const int v = t.vertices_per_side;
  // Vertex position of texel p in 8.8: 2 x0 + p 2 S / R.
  auto tap = [&](int first_tile, int p, int* low, int* fraction) {
    long position = (static_cast<long>(2 * first_tile) << 8) + (static_cast<long>(p) * 2 * tiles << 8) / size;
    int index = static_cast<int>(position >> 8);
    *fraction = static_cast<int>(position & 255);
    if (index > v - 2) {
      index = v - 2;
      *fraction = 256;
    }
    *low = std::max(index, 0);
  };
  std::vector<int> low_x(size), frac_x(size);
  for (int p = 0; p < size; ++p) tap(x0, p, &low_x[p], &frac_x[p]);
  for (int pz = 0; pz < size; ++pz) {
    int low_z, fz;
    tap(z0, pz, &low_z, &fz);
    const uint8_t* row0 = &t.shading[static_cast<size_t>(low_z) * v * 3];
    const uint8_t* row1 = row0 + static_cast<size_t>(v) * 3;
    uint8_t* out = image + static_cast<size_t>(pz) * size * 3;
    for (int px = 0; px < size; ++px, out += 3) {
      int fx = frac_x[px];
      const uint8_t* s00 = row0 + low_x[px] * 3;
      const uint8_t* s01 = row1 + low_x[px] * 3;
      uint32_t w00 = (256 - fx) * (256 - fz), w10 = fx * (256 - fz), w01 = (256 - fx) * fz,
               w11 = fx * fz;
      for (int c = 0; c < 3; ++c) {
        uint32_t shade = s00[c] * w00 + s00[c + 3] * w10 + s01[c] * w01 + s01[c + 3] * w11;
        out[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (out[c] * shade) >> 23));
      }
    }
  }
}

// The smaller levels: each texel the average of the four below, truncated.
void mip_levels_build(uint8_t* chain, int size) {
  uint8_t* level = chain;
  for (int w = size; w > 1; w /= 2) {
    uint8_t* next = level + static_cast<size_t>(w) * w * 3;
    int half = w / 2;
    for (int y = 0; y < half; ++y)
      for (int x = 0; x < half; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t* a = level + ((static_cast<size_t>(2 * y) * w + 2 * x) * 3) + c;
          next[(static_cast<size_t>(y) * half + x) * 3 + c] =
              static_cast<uint8_t>((a[0] + a[3] + a[w * 3] + a[w * 3 + 3]) >> 2);
        }
    level = next;
  }
}

// ---- textures ------------------------------------------------------------------

void levels_upload(int texture, const uint8_t* chain, int size) {
  glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int level = 0, w = size;; ++level, w /= 2) {
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, w, GL_RGB, GL_UNSIGNED_BYTE, chain);
    if (w == 1) break;
    chain += static_cast<size_t>(w) * w * 3;
  }
}

// A ring placeholder: a checkerboard of squares 64 >> level texels wide, its
// white the dimmer the coarser the level, so unfinished squares are told apart.
std::vector<uint8_t> placeholder(int size, int level) {
  std::vector<uint8_t> chain(mip_chain_bytes(size, size, 3), 0);
  if (level >= 0) {
    int square = std::max(64 >> level, 1);
    auto white = static_cast<uint8_t>((1530 - 255 * level) / 6);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if ((x / square + y / square) % 2 == 1) std::memset(&chain[(static_cast<size_t>(y) * size + x) * 3], white, 3);
  }
  mip_levels_build(chain.data(), size);
  return chain;
}

void filters_set(int texture) {
  if (!gl_ready()) return;
  glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
  GLint minify = GL_LINEAR_MIPMAP_NEAREST;
  if (ground.method == 2) {
    bool automatic = gl_caps().has_generate_mipmap && settings().ground_mipmaps.index == 1;
    if (automatic) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    else minify = GL_NEAREST;
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minify);
}

int ground_texture_make(int level) {
  std::vector<uint8_t> chain = placeholder(ground.size, level);
  int texture = texture_from_pixels(chain.data(), ground.size, ground.size, 3, false, false);
  filters_set(texture);
  return texture;
}

// The processor's picture of a tile or decal the loader left without one,
// loaded by name once, for the terrain the ground textures show.
PictureRef fallback_picture(const Terrain& t, std::vector<PictureRef>* list, size_t index,
                            const std::string& name) {
  if (ground.terrain != &t || ground.serial != t.serial || name.empty()) return {};
  if (list->size() <= index) list->resize(index + 1);
  PictureRef& picture = (*list)[index];
  if (!picture.tried) {
    picture.tried = true;
    if (!image_load(name.c_str(), &picture.pixels, &picture.width, &picture.height)) picture.pixels = nullptr;
  }
  return picture;
}

// Chooses the method the GL can do, reporting a fallback (which the marks follow).
void method_settle(const Terrain& t, GroundView* g) {
  ground.method = t.ground_method;
  ground.size = t.ground_texture_size;
  if (ground.method == 3) {
    const GlFunctions& f = gl_functions();
    if (gl_ready() && f.GenFramebuffersEXT) f.GenFramebuffersEXT(1, &ground.fbo);
    if (!ground.fbo) {
      ground.method = g->method = 1;
      ground.size = std::min(ground.size, 256);
      post_message("Terrain texture rendering with TexSubImage");
    }
  }
  if (ground.method != 1 && !gl_ready()) ground.method = 1;
}

void shading_texture_fill(const Terrain& t, int cx, int cz, int w, int h, std::vector<uint8_t>* chain) {
  const int last = 2 << t.size_log2;
  const int v = t.vertices_per_side;
  chain->assign(mip_chain_bytes(w, h, 3), 0);
  for (int q = 0; q < h; ++q) {
    int j = std::clamp(kShadingSpan * cz - kShadingMargin + q, 0, last);
    for (int p = 0; p < w; ++p) {
      int i = std::clamp(kShadingSpan * cx - kShadingMargin + p, 0, last);
      std::memcpy(&(*chain)[(static_cast<size_t>(q) * w + p) * 3], &t.shading[(static_cast<size_t>(j) * v + i) * 3], 3);
    }
  }
  mip_chain_build(chain->data(), w, h, 3, false);
}

int shading_extent(const Terrain& t, int c) {
  int wanted = (2 << t.size_log2) - kShadingSpan * c + 64;
  int extent = 1;
  while (extent < wanted && extent < kShadingTexture) extent *= 2;
  return extent;
}

void shading_textures_make(const Terrain& t) {
  int side = shading_textures_per_side(t);
  ground.shading_side = side;
  int v = t.vertices_per_side;
  if (start_options().debug_level >= 1)
    log("%dx%d low detail textures needed for %dx%d field\n", side, side, v, v);
  std::vector<uint8_t> chain;
  for (int cz = 0; cz < side; ++cz)
    for (int cx = 0; cx < side; ++cx) {
      int w = shading_extent(t, cx), h = shading_extent(t, cz);
      shading_texture_fill(t, cx, cz, w, h, &chain);
      ground.shading.push_back(texture_from_pixels(chain.data(), w, h, 3, false, false));
    }
  int k = 1, wanted = (2 << t.size_log2) - kShadingSpan * side + 512;
  while (k < wanted && k < kShadingTexture) k *= 2;
  ground.last_shading_scale = 1.0f / k;
}

// Starts over for a newly loaded ground; false when it has none to show.
bool state_prepare(const Terrain& t, GroundView* g) {
  if (ground.terrain == &t && ground.serial == t.serial && ground.size > 0) return true;
  ground_textures_free();
  if (!ground_ready(t)) return false;
  ground.terrain = &t;
  ground.serial = t.serial;
  for (RingOrigin& origin : ground.origin) origin = {-1000000, -1000000};
  method_settle(t, g);
  int blocks = ground_blocks_per_side(t);
  for (int b = 0; b < blocks * blocks; ++b) ground.blocks.push_back(ground_texture_make(-1));
  int rings = std::min(kRingLevels - 1, t.size_log2 - 2);
  for (int l = 0; l <= rings; ++l)
    for (auto& row : ground.ring[l])
      for (int& slot : row) slot = ground_texture_make(l);
  if (ground.method != 1) shading_textures_make(t);
  if (g->block_dirty.size() != static_cast<size_t>(blocks) * blocks) ground_marks_reset(t, g);
  return true;
}

// ---- the GL's composition ---------------------------------------------------

void gl_layers_draw(const Terrain& t, int x0, int z0, int tiles, int* drawn) {
  const float s = t.spacing;
  // Tiles: quads of the square's grid with their type's picture.
  glDisable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glColor4f(1, 1, 1, 1);
  int bound = -1;
  const int u = t.tiles_per_side;
  for (int i = 0; i < tiles; ++i) {
    if (z0 + i < 0 || z0 + i >= u) continue;
    for (int k = 0; k < tiles; ++k) {
      if (x0 + k < 0 || x0 + k >= u) continue;
      int type = t.tile_map[static_cast<size_t>(z0 + i) * u + x0 + k];
      int texture = type < t.tile_count ? t.tiles[type].texture : 0;
      if (texture != bound) {
        glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
        bound = texture;
      }
      float a = 2.0f * k / tiles - 1, b = 2.0f * i / tiles - 1;
      float a1 = 2.0f * (k + 1) / tiles - 1, b1 = 2.0f * (i + 1) / tiles - 1;
      glBegin(GL_QUADS);
      glTexCoord2f(kPictureInset, kPictureInset);
      glVertex3f(a, b, -1);
      glTexCoord2f(1 - kPictureInset, kPictureInset);
      glVertex3f(a1, b, -1);
      glTexCoord2f(1 - kPictureInset, 1 - kPictureInset);
      glVertex3f(a1, b1, -1);
      glTexCoord2f(kPictureInset, 1 - kPictureInset);
      glVertex3f(a, b1, -1);
      glEnd();
    }
  }
  *drawn += tiles * tiles;
  // Decals over them, in file order.
  if (!t.decals.empty()) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    float wx = 2 * x0 * s, wz = 2 * z0 * s;
    std::vector<int> list = decal_grid_query(t, wx, wz, 2 * (x0 + tiles) * s, 2 * (z0 + tiles) * s);
    float k = 2 / (2 * tiles * s);
    for (int index : list) {
      const Decal& d = t.decals[index];
      if (d.texture != bound) {
        glBindTexture(GL_TEXTURE_2D, texture_gl_name(d.texture));
        bound = d.texture;
      }
      float c[4][2];
      decal_corners(d, wx, wz, k, c);
      int pieces = 1;
      if (ground.ati_workaround == 1)
        while (pieces < 2 || (d.size > 256 && d.size / pieces > 256)) pieces *= 2;
      if (pieces == 1 || d.size <= 256) pieces = 1;
      glBegin(GL_QUADS);
      for (int pj = 0; pj < pieces; ++pj)
        for (int pi = 0; pi < pieces; ++pi) {
          auto corner = [&](int ci, int cj) {
            float fu = static_cast<float>(ci) / pieces, fv = static_cast<float>(cj) / pieces;
            float x = c[0][0] + (c[1][0] - c[0][0]) * fu + (c[3][0] - c[0][0]) * fv;
            float z = c[0][1] + (c[1][1] - c[0][1]) * fu + (c[3][1] - c[0][1]) * fv;
            glTexCoord2f(fu, fv);
            glVertex3f(x - 1, z - 1, -1);
          };
          corner(pi, pj);
          corner(pi + 1, pj);
          corner(pi + 1, pj + 1);
          corner(pi, pj + 1);
        }
      glEnd();
      ++*drawn;
    }
  }
  // Shading: twice the product, undoing its half-brightness storage.
  glEnable(GL_BLEND);
  glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  const int side = ground.shading_side;
  const int first_i = 2 * x0, first_j = 2 * z0, span = 2 * tiles;
  auto coordinate = [&](int vertex, int c) {
    float scale = c == side - 1 ? ground.last_shading_scale : 1.0f / kShadingTexture;
    return (vertex - kShadingSpan * c + kShadingMargin + 0.5f) * scale;
  };
  for (int ja = first_j; ja < first_j + span; ja = (ja / kShadingPiece + 1) * kShadingPiece) {
    int jb = std::min((ja / kShadingPiece + 1) * kShadingPiece, first_j + span);
    for (int ia = first_i; ia < first_i + span; ia = (ia / kShadingPiece + 1) * kShadingPiece) {
      int ib = std::min((ia / kShadingPiece + 1) * kShadingPiece, first_i + span);
      int cx = std::min(ia / kShadingSpan, side - 1), cz = std::min(ja / kShadingSpan, side - 1);
      glBindTexture(GL_TEXTURE_2D, texture_gl_name(ground.shading[static_cast<size_t>(cz) * side + cx]));
      auto vertex = [&](int i, int j) {
        glTexCoord2f(coordinate(i, cx), coordinate(j, cz));
        glVertex3f(2.0f * (i - first_i) / span - 1, 2.0f * (j - first_j) / span - 1, -1);
      };
      glBegin(GL_QUADS);
      vertex(ia, ja);
      vertex(ib, ja);
      vertex(ib, jb);
      vertex(ia, jb);
      glEnd();
    }
  }
  glDisable(GL_BLEND);
}

bool gl_compose(const Terrain& t, GroundView* g, int x0, int z0, int tiles, int texture) {
  const GlFunctions& f = gl_functions();
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  program_use(kProgramNone);
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_ALPHA_TEST);
  glViewport(0, 0, ground.size, ground.size);
  if (ground.method == 3) {
    f.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, ground.fbo);
    f.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                              texture_gl_name(texture), 0);
    GLenum status = f.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
      post_messagef("Framebuffer error %x", status);
      f.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
      glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
      glDepthMask(GL_TRUE);
      return false;
    }
  }
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  int drawn = 0;
  gl_layers_draw(t, x0, z0, tiles, &drawn);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  if (ground.method == 3) {
    f.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
    if (f.GenerateMipmapEXT) f.GenerateMipmapEXT(GL_TEXTURE_2D);
  } else {
    glBindTexture(GL_TEXTURE_2D, texture_gl_name(texture));
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, ground.size, ground.size);
  }
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  g->compose_count += drawn;
  return true;
}

// ---- the ring ------------------------------------------------------------------

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The benchmark wants the GL's share of a composition counted too.
double seconds_after_gl(double start) {
  if (ground.method != 1 && gl_ready()) glFinish();
  return seconds_now() - start;
}

void ring_compose(const Terrain& t, GroundView* g, int level, int r, int k) {
  RingOrigin o = ring_origin(t, level, g->eye_vertex[0], g->eye_vertex[1]);
  int tiles = 1 << level;
  double start = seconds_now();
  if (ground_compose_into(t, g, (o.x + k) * tiles, (o.z + r) * tiles, tiles, ground.ring[level][r][k]))
    ++ground.work.ring_squares;
  ground.work.ring_seconds += seconds_after_gl(start);
}

// Moves every level's window after the eye moved: textures of squares that
// leave are reused, invalid, for the squares that enter.
void rings_follow(const Terrain& t, GroundView* g) {
  for (int l = kRingLevels - 1; l >= 0; --l) {
    if (!ground.ring[l][0][0]) continue;
    RingOrigin now = ring_origin(t, l, g->eye_vertex[0], g->eye_vertex[1]);
    RingOrigin old = ground.origin[l];
    ground.origin[l] = now;
    // Coming from nowhere, every square is new.
    int dx = old.x < -999999 ? kRingSide : now.x - old.x;
    int dz = old.x < -999999 ? kRingSide : now.z - old.z;
    if (dx == 0 && dz == 0) continue;
    int texture[kRingSide][kRingSide], valid[kRingSide][kRingSide], age[kRingSide][kRingSide];
    for (int r = 0; r < kRingSide; ++r)
      for (int k = 0; k < kRingSide; ++k) {
        int sr = r + dz, sk = k + dx;
        auto wrap = [](int a) { return ((a % kRingSide) + kRingSide) % kRingSide; };
        texture[r][k] = ground.ring[l][wrap(sr)][wrap(sk)];
        bool inside = sr >= 0 && sr < kRingSide && sk >= 0 && sk < kRingSide;
        valid[r][k] = inside ? g->ring_valid[l][sr][sk] : 0;
        age[r][k] = inside ? g->ring_age[l][sr][sk] : 0;
      }
    for (int r = 0; r < kRingSide; ++r)
      for (int k = 0; k < kRingSide; ++k) {
        ground.ring[l][r][k] = texture[r][k];
        g->ring_valid[l][r][k] = valid[r][k];
        g->ring_age[l][r][k] = age[r][k];
      }
  }
}

// Composes one ring square: the first invalid slot from the coarsest level
// down, else the slot marked longest ago.
void ring_compose_one(const Terrain& t, GroundView* g) {
  int finest = ground_texture_level();
  for (int l = kRingLevels - 1; l >= finest; --l) {
    if (!ground.ring[l][0][0]) continue;
    for (int r = 0; r < kRingSide; ++r)
      for (int k = 0; k < kRingSide; ++k)
        if (!g->ring_valid[l][r][k]) {
          g->ring_valid[l][r][k] = 1;
          g->ring_age[l][r][k] = 0;
          ring_compose(t, g, l, r, k);
          return;
        }
  }
  int best_l = -1, best_r = 0, best_k = 0, best_age = 0;
  for (int l = finest; l < kRingLevels; ++l) {
    if (!ground.ring[l][0][0]) continue;
    for (int r = 0; r < kRingSide; ++r)
      for (int k = 0; k < kRingSide; ++k) {
        int age = g->ring_age[l][r][k];
        if (age > 0 && (best_l < 0 || age < best_age)) {
          best_l = l, best_r = r, best_k = k, best_age = age;
        }
      }
  }
  if (best_l < 0) return;
  g->ring_age[best_l][best_r][best_k] = 0;
  ring_compose(t, g, best_l, best_r, best_k);
}

}  // namespace

int ground_compose_software(const Terrain& t, int x0, int z0, int tiles, int size,
                            std::vector<uint8_t>* chain) {
  chain->assign(mip_chain_bytes(size, size, 3), 0);
  if (!ground_ready(t) || tiles < 1 || size < 1) return 0;
  uint8_t* image = chain->data();
  const int u = t.tiles_per_side;
  const float per_tile = static_cast<float>(size) / tiles;
  const float used = 1 - 2 * kPictureInset;
  int drawn = 0;
  for (int i = 0; i < tiles; ++i) {
    int z = z0 + i;
    if (z < 0 || z >= u) continue;
    for (int k = 0; k < tiles; ++k) {
      int x = x0 + k;
      if (x < 0 || x >= u) continue;
      int type = t.tile_map[static_cast<size_t>(z) * u + x];
      if (type >= t.tile_count) continue;
      const SurfaceTile& tile = t.tiles[type];
      PictureRef picture{tile.image, tile.image_width, tile.image_height};
      if (!picture.pixels) picture = fallback_picture(t, &ground.tile_pictures, type, tile.texture_name);
      if (!picture.pixels || picture.width < 1 || picture.height < 1) continue;
      bool bilinear;
      Source src = source_level(picture.pixels, picture.width, picture.height,
                                used * picture.width / per_tile, used * picture.height / per_tile, &bilinear);
      float a = k * per_tile, b = i * per_tile;
      const float c[4][2] = {{a, b}, {a + per_tile, b}, {a + per_tile, b + per_tile}, {a, b + per_tile}};
      picture_draw(image, size, c, src, kPictureInset, kPictureInset, 1 - kPictureInset,
                   1 - kPictureInset, bilinear);
      ++drawn;
    }
  }
  const float s = t.spacing;
  const float wx = 2 * x0 * s, wz = 2 * z0 * s;
  const float texels_per_foot = size / (2 * tiles * s);
  for (int index : decal_grid_query(t, wx, wz, 2 * (x0 + tiles) * s, 2 * (z0 + tiles) * s)) {
    const Decal& d = t.decals[index];
    PictureRef picture{d.image, d.image_width, d.image_height};
    if (!picture.pixels) picture = fallback_picture(t, &ground.decal_pictures, index, d.name);
    if (!picture.pixels || picture.width < 1 || picture.height < 1) continue;
    float c[4][2];
    decal_corners(d, wx, wz, texels_per_foot, c);
    float width = std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1]);
    float height = std::hypot(c[3][0] - c[0][0], c[3][1] - c[0][1]);
    if (!(width > 0) || !(height > 0)) continue;
    bool bilinear;
    Source src = source_level(picture.pixels, picture.width, picture.height, picture.width / width,
                              picture.height / height, &bilinear);
    picture_draw(image, size, c, src, 0, 0, 1, 1, bilinear);
    ++drawn;
  }
  shading_multiply(t, image, size, x0, z0, tiles);
  mip_levels_build(image, size);
  return drawn;
}

bool ground_compose_into(const Terrain& t, GroundView* g, int x0, int z0, int tiles, int texture) {
  if (!texture) return false;
  if (ground.method == 1 || ground.method == 0) {
    int drawn = ground_compose_software(t, x0, z0, tiles, ground.size, &ground.buffer);
    g->compose_count += drawn;
    if (gl_ready()) levels_upload(texture, ground.buffer.data(), ground.size);
    return true;
  }
  return gl_compose(t, g, x0, z0, tiles, texture);
}

void ground_textures_update(const Terrain& t, GroundView* g) {
  if (!state_prepare(t, g)) return;
  if (ground.ati_workaround < 0) {
    bool ati = gl_caps().renderer.find("ATI Radeon X1270") != std::string::npos;
    if (ati) log("Working around ATI Radeon X1270 bug\n");
    ground.ati_workaround = ati ? 1 : 0;
  }
  // Blocks first: they stand in wherever the ring has nothing yet.
  int blocks = ground_blocks_per_side(t);
  int block_tiles = std::min(1 << kGroundBlockLevel, t.tiles_per_side);
  for (int bz = 0; bz < blocks; ++bz)
    for (int bx = 0; bx < blocks; ++bx) {
      uint8_t& dirty = g->block_dirty[static_cast<size_t>(bz) * blocks + bx];
      if (!dirty) continue;
      dirty = 0;
      double start = seconds_now();
      if (ground_compose_into(t, g, bx * block_tiles, bz * block_tiles, block_tiles,
                              ground.blocks[static_cast<size_t>(bz) * blocks + bx]))
        ++ground.work.blocks;
      ground.work.block_seconds += seconds_after_gl(start);
    }
  // The terrain renderer has placed the eye for this frame.
  if (g->eye_vertex[0] < -999999) return;
  rings_follow(t, g);
  ring_compose_one(t, g);
}

int ground_node_texture(const Terrain& t, const GroundView& g, int level_wanted, int node_centre_i,
                        int node_centre_j, int* level) {
  *level = std::min(kGroundBlockLevel, t.size_log2);
  if (ground.terrain != &t || ground.serial != t.serial || ground.blocks.empty()) return 0;
  // The node's low corner tile, from its centre vertex: it spans 2^level_wanted tiles.
  int half = 1 << std::clamp(level_wanted, 0, 20);
  int tile_x = std::max((node_centre_i - half) / 2, 0);
  int tile_z = std::max((node_centre_j - half) / 2, 0);
  for (int l = std::max(level_wanted, ground_texture_level()); l < kRingLevels; ++l) {
    if (!ground.ring[l][0][0]) continue;
    RingOrigin o = ring_origin(t, l, g.eye_vertex[0], g.eye_vertex[1]);
    int k = (tile_x >> l) - o.x, r = (tile_z >> l) - o.z;
    if (k < 0 || r < 0 || k >= kRingSide || r >= kRingSide || !g.ring_valid[l][r][k]) continue;
    *level = l;
    return ground.ring[l][r][k];
  }
  int blocks = ground_blocks_per_side(t);
  int bx = std::clamp(tile_x >> kGroundBlockLevel, 0, blocks - 1);
  int bz = std::clamp(tile_z >> kGroundBlockLevel, 0, blocks - 1);
  return ground.blocks[static_cast<size_t>(bz) * blocks + bx];
}

void shading_textures_refresh(const Terrain& t, GroundView* g, int count) {
  if (ground.terrain != &t || ground.method == 1 || ground.shading.empty()) return;
  int side = ground.shading_side, total = side * side, rebuilt = 0;
  std::vector<uint8_t> chain;
  for (int looked = 0; looked < total && (count == 0 || rebuilt < count); ++looked) {
    int c = g->shading_cursor;
    g->shading_cursor = (c + 1) % total;
    if (static_cast<size_t>(c) >= g->shading_dirty.size() || !g->shading_dirty[c]) continue;
    g->shading_dirty[c] = 0;
    int cx = c % side, cz = c / side;
    int w = shading_extent(t, cx), h = shading_extent(t, cz);
    shading_texture_fill(t, cx, cz, w, h, &chain);
    if (gl_ready()) {
      glBindTexture(GL_TEXTURE_2D, texture_gl_name(ground.shading[c]));
      const uint8_t* level = chain.data();
      for (int l = 0, lw = w, lh = h;; ++l) {
        glTexSubImage2D(GL_TEXTURE_2D, l, 0, 0, lw, lh, GL_RGB, GL_UNSIGNED_BYTE, level);
        if (lw == 1 && lh == 1) break;
        level += static_cast<size_t>(lw) * lh * 3;
        lw = std::max(lw / 2, 1);
        lh = std::max(lh / 2, 1);
      }
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    ground_mark_squares(t, g, kShadingSpan * cx, kShadingSpan * cx + kShadingSpan, kShadingSpan * cz,
                        kShadingSpan * cz + kShadingSpan, ground_texture_level());
    ++rebuilt;
  }
}

void ground_rings_invalidate(GroundView* g) {
  for (RingOrigin& origin : ground.origin) origin = {-1000000, -1000000};
  for (auto& level : g->ring_valid)
    for (auto& row : level)
      for (int& valid : row) valid = 0;
}

const GroundWork& ground_work() { return ground.work; }
void ground_work_clear() { ground.work = GroundWork{}; }

int ground_ring_texture(int level, int row, int column) {
  if (level < 0 || level >= kRingLevels || row < 0 || row >= kRingSide || column < 0 || column >= kRingSide)
    return 0;
  return ground.ring[level][row][column];
}

void ground_textures_free() {
  for (int block : ground.blocks) texture_delete(block);
  for (auto& level : ground.ring)
    for (auto& row : level)
      for (int slot : row)
        if (slot) texture_delete(slot);
  for (int shading : ground.shading) texture_delete(shading);
  if (ground.fbo && gl_ready() && gl_functions().DeleteFramebuffersEXT)
    gl_functions().DeleteFramebuffersEXT(1, &ground.fbo);
  ground = GroundState{};
}
