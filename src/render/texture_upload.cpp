// Texture upload. The cache (assets/texture) holds pictures on the processor;
// this keeps, per cache slot, the GL texture made from it and the serial of the
// texture it was made for, so a slot the cache freed or gave to another picture
// is noticed and its old GL texture deleted. A texture is uploaded with every
// mipmap level the cache prepared, edge-clamped or repeating as its name says,
// and the cache's copy of the picture is dropped once GL has it.
#include "render/texture_upload.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "assets/texture.h"
#include "render/gl.h"

namespace {

constexpr int kMaxGlErrorsCleared = 64;  // a lost context may report errors for ever

struct GlTexture {
  unsigned name = 0;    // GL texture name, 0 for none
  uint32_t serial = 0;  // the cache texture it was made from
  int image = -1;       // for an animation: the image it shows
};

struct UploadState {
  std::vector<GlTexture> slots;  // slot i is handle i + 1
};

UploadState uploads;

GLenum gl_format(int channels) {
  return channels == 4 ? GL_RGBA : channels == 3 ? GL_RGB : GL_LUMINANCE;
}

// The border colour of a clamped texture. RGB: the commonest colour of the
// outermost texels, each channel in eight steps, so clamped edges fade into what
// the picture's edge mostly is. With alpha: transparent.
std::array<float, 4> border_colour(const uint8_t* pixels, int w, int h, int channels) {
  if (channels != 3) return {0, 0, 0, 0};
  std::array<int, 512> counts{};
  auto count = [&](int x, int y) {
    const uint8_t* p = pixels + (static_cast<size_t>(y) * w + x) * 3;
    ++counts[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255];
  };
  for (int x = 0; x < w; ++x) {
    count(x, 0);
    count(x, h - 1);
  }
  for (int y = 0; y < h; ++y) {
    count(0, y);
    count(w - 1, y);
  }
  int best = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  return {(best / 64) / 7.0f, (best / 8 % 8) / 7.0f, (best % 8) / 7.0f, 1.0f};
}

// Makes a GL texture from a whole chain; needs a current context.
unsigned gl_upload(const uint8_t* chain, int w, int h, int channels, bool repeat_s, bool repeat_t) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
  for (int i = 0; i < kMaxGlErrorsCleared && glGetError() != GL_NO_ERROR; ++i) {
  }
  if (!repeat_s) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  if (!repeat_t) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A context without edge clamping is an old one; linear filtering costs it too much.
  bool edge_refused = glGetError() != GL_NO_ERROR;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                  edge_refused ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  std::array<float, 4> border = border_colour(chain, w, h, channels);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // RGB rows of odd widths are not padded
  for (int level = 0;; ++level) {
    glTexImage2D(GL_TEXTURE_2D, level, channels, w, h, 0, gl_format(channels), GL_UNSIGNED_BYTE, chain);
    if (w == 1 && h == 1) break;
    chain += static_cast<size_t>(w) * h * channels;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  return id;
}

// Sends an image of an animation into its texture, every level.
void gl_replace(unsigned texture, const Picture& image) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const uint8_t* level = image.pixels();
  int w = image.width, h = image.height;
  for (int i = 0;; ++i) {
    glTexSubImage2D(GL_TEXTURE_2D, i, 0, 0, w, h, gl_format(image.channels), GL_UNSIGNED_BYTE, level);
    if (w == 1 && h == 1) break;
    level += static_cast<size_t>(w) * h * image.channels;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
}

GlTexture* slot_of(int texture) {
  if (texture < 1 || texture > texture_slots()) return nullptr;
  if (static_cast<int>(uploads.slots.size()) < texture_slots()) uploads.slots.resize(texture_slots());
  return &uploads.slots[texture - 1];
}

void slot_delete(GlTexture* slot) {
  if (slot->name) glDeleteTextures(1, &slot->name);
  *slot = GlTexture{};
}

// Makes the slot's GL texture from the cache's picture; it stays bound.
void slot_upload(GlTexture* slot, int texture, const TextureEntry& entry) {
  slot_delete(slot);
  slot->serial = entry.serial;
  Picture picture = texture_take_picture(texture);
  if (picture.chain.empty()) return;
  slot->name = gl_upload(picture.pixels(), entry.width, entry.height, entry.channels, entry.repeat_s,
                         entry.repeat_t);
  if (const Animation* animation = animation_find(texture)) slot->image = animation->order[0];
}

}  // namespace

unsigned texture_gl_name(int texture) {
  const TextureEntry* entry = texture_entry(texture);
  GlTexture* slot = slot_of(texture);
  if (!entry || !slot || !gl_ready()) return 0;
  if (slot->serial == entry->serial) return slot->name;
  // Made in the middle of drawing: whatever was bound stays bound.
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  slot_upload(slot, texture, *entry);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
  return slot->name;
}

void textures_sync() {
  if (!gl_ready()) return;
  for (int texture = 1; texture <= texture_slots(); ++texture) {
    GlTexture* slot = slot_of(texture);
    const TextureEntry* entry = texture_entry(texture);
    if (entry && entry->serial != slot->serial) slot_upload(slot, texture, *entry);
    else if (!entry && slot->serial) slot_delete(slot);
  }
  for (size_t i = texture_slots(); i < uploads.slots.size(); ++i) slot_delete(&uploads.slots[i]);
  for (const Animation& animation : animations()) {
    GlTexture* slot = slot_of(animation.texture);
    if (!slot || !slot->name || slot->image == animation.current) continue;
    gl_replace(slot->name, animation.images[animation.current]);
    slot->image = animation.current;
  }
}

void textures_gl_forget() { uploads = UploadState{}; }
