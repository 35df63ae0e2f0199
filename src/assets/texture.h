// The texture cache and the in-memory picture cache, ".seq" animations, and the
// name conventions ("!", "-repeat", "_norm", "_spec", variant lists). Everything
// here is on the processor; render/texture_upload makes the GL textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/image.h"

// One texture. Its handle is its slot index + 1 (0 means none), so handles exist
// with or without a GL context; the renderer makes the GL texture from the
// picture when it first draws with it.
struct TextureEntry {
  uint32_t serial = 0;      // differs for every texture made, so a reused slot is told apart
  int generation = 0;       // race generation that last asked for it; 0 lives for ever
  int bytes = 0;            // texture memory of its levels
  std::string name;         // data name as asked, without "!"
  bool used = false;        // false: a free slot
  bool cached = false;      // found by name and purged by generation (texture_load)
  bool repeat_s = false, repeat_t = false;
  int width = 0, height = 0, channels = 0;  // level 0 as uploaded
  Picture picture;          // the chain until the renderer takes it
};

// A ".seq" animation playing in a texture.
struct Animation {
  int texture = 0;      // the texture it updates
  int frame_count = 0;  // steps in the play order
  int frame_ticks = 0;  // physics ticks per step
  int loop = 0;         // nonzero: the order repeats, else it stays on the last step
  int current = 0;      // image now in the texture
  int start_tick = 0;
  int stopped = 0;
  std::vector<int> order;       // image index per step
  std::vector<Picture> images;  // as uploaded (levels dropped, powers of two)
};

// Loads a texture by data name ("!" first: keep every mipmap level), or finds it
// in the cache. Returns the handle, or 0 when the file cannot be opened or read.
int texture_load(const char* name);

// The data name a texture was loaded by, or nullptr.
const char* texture_name(int texture);

// Makes an uncached texture from a whole mipmap chain of width x height (1, 3 or
// 4 channels). Returns its handle; it lives until texture_delete.
int texture_from_pixels(const uint8_t* pixels, int width, int height, int channels,
                        bool repeat_s, bool repeat_t);

// Deletes one texture and frees its handle (for texture_from_pixels textures).
void texture_delete(int texture);

// The cache entry behind a handle, or nullptr.
const TextureEntry* texture_entry(int texture);

// The number of slots (handles 1 .. count), used or not.
int texture_slots();

// Hands the texture's picture over (the renderer has made its GL texture from
// it) and keeps nothing of it; an empty picture when there is none.
Picture texture_take_picture(int texture);

// Deletes every cached texture, picture and animation an older race generation
// loaded; generation 0 stays.
void textures_purge();

// Bytes of texture memory used in the current generation.
unsigned long texture_memory();

// The current race generation (0 before the first race set-up).
int texture_generation();

// Starts a new race generation and sets the texture memory counter to 0 (race set-up).
void texture_generation_advance();

// Loads an RGBA picture with its mipmap chain, owned by the cache, or finds it.
// False when it cannot be opened or read.
bool image_load(const char* name, const uint8_t** pixels, int* width, int* height);

// The data name of a cached picture, or nullptr.
const char* image_name(const uint8_t* pixels);

// Moves every running animation to its image for the physics tick (once per frame).
void animations_update(int tick);

// Every animation, for the renderer to show each one's current image.
const std::vector<Animation>& animations();

// Plays the animation of a texture from the tick on.
void animation_start(int texture, int tick);

// Holds the animation of a texture on its current image.
void animation_stop(int texture);

// The animation playing in a texture, or nullptr.
const Animation* animation_find(int texture);

// Loads the name with its ending old_suffix replaced by new_suffix; 0 when the
// name does not end so or the file is missing.
int texture_load_with_suffix(const char* name, const char* old_suffix, const char* new_suffix);

// The normal map of a texture: from the texture's name, else from the model's
// (nullptr for none); 0 when there is none.
int texture_normal_map(const char* texture_name, const char* model_name);

// The specular map, looked for like the normal map.
int texture_specular_map(const char* texture_name, const char* model_name);

// Forgets every texture, picture and animation, generation 0 and counter 0 (tests).
void textures_reset();

// What the drawing can use, told by the renderer once its context is up, so the
// loaders skip maps it could not use and make number plates only to be drawn.
// Without a context: one texture unit, no shaders, no drawing.
struct ArtCaps {
  int texture_units = 1;
  bool fragment_shader = false;
  bool drawing = false;  // a context exists and will draw
};
const ArtCaps& art_caps();
void art_caps_set(const ArtCaps& caps);
