// The texture and picture caches. Each holds one copy per data name, found again
// by name (ignoring letter case, with a warning, since archives match names that
// way too). Race set-up starts a new generation; whatever the new race asks for
// again is stamped with it, and textures_purge drops what only older races used.
// Generation 0 is what was loaded before the first race (menus, fonts, HUD) and
// stays. A texture handle is its slot + 1 and slots are reused after a purge, as
// GL reuses texture names. Pictures are decoded and prepared on the processor;
// the renderer makes the GL texture when it first draws with one, so simulation
// and tests load textures without a window. Texture memory counts the bytes of every level
// handed to GL (or waiting for it) in the current generation.
#include "assets/texture.h"

#include <strings.h>  // strcasecmp

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "core/cmdline.h"
#include "core/files.h"
#include "core/messages.h"

namespace {

constexpr int kInitialCapacity = 16;

// A picture kept in memory for the processor-composed ground.
struct ImageEntry {
  Picture picture;     // RGBA chain; callers hold picture.pixels()
  int generation = 0;
  int bytes = 0;       // 4 x width x height
  std::string name;    // data name without "!"
};

struct TextureState {
  std::vector<TextureEntry> textures;  // slot i is handle i + 1
  std::vector<ImageEntry> images;
  std::vector<Animation> animations;
  int generation = 0;                  // current race generation
  unsigned long memory = 0;            // texture bytes used in this generation
  std::set<std::string> failed;        // files that opened but did not read, since the last purge
  uint32_t serial = 0;                 // the last texture made
  ArtCaps caps;                        // what the drawing can use
};

TextureState cache;

int verbosity() { return start_options().debug_level; }

int detail_level() { return start_options().render.model_texture_level; }

bool is_power_of_two(int side) { return side > 0 && (side & (side - 1)) == 0; }

TextureEntry* entry_at(int texture) {
  if (texture < 1 || texture > static_cast<int>(cache.textures.size())) return nullptr;
  TextureEntry* entry = &cache.textures[texture - 1];
  return entry->used ? entry : nullptr;
}

// Puts a prepared picture into a free slot and counts its memory; returns the handle.
int entry_add(Picture&& picture, bool repeat_s, bool repeat_t) {
  if (cache.textures.empty()) cache.textures.reserve(kInitialCapacity);
  auto free_slot = std::find_if(cache.textures.begin(), cache.textures.end(),
                                [](const TextureEntry& e) { return !e.used; });
  size_t slot = free_slot - cache.textures.begin();
  if (free_slot == cache.textures.end()) cache.textures.emplace_back();
  TextureEntry& entry = cache.textures[slot];
  entry = TextureEntry{};
  entry.used = true;
  entry.generation = cache.generation;
  entry.width = picture.width;
  entry.height = picture.height;
  entry.channels = picture.channels;
  entry.repeat_s = repeat_s;
  entry.repeat_t = repeat_t;
  entry.bytes = static_cast<int>(mip_chain_bytes(picture.width, picture.height, picture.channels));
  entry.picture = std::move(picture);
  entry.serial = ++cache.serial;
  cache.memory += entry.bytes;
  return static_cast<int>(slot) + 1;
}

// Drops levels by the detail level and stretches to powers of two, warning (when
// a name is given) if the picture as read had other sides.
void picture_prepare(Picture* picture, int detail, const char* name) {
  bool powers_of_two = is_power_of_two(picture->width) && is_power_of_two(picture->height);
  picture_drop_levels(picture, detail);
  picture_to_power_of_two(picture);
  if (!powers_of_two && name) post_messagef("Warning: Non power of 2 texture '%.950s'", name);
}

// A name matches a cached one ignoring case; a different spelling is worth a
// warning because it would fail on a case-sensitive folder.
bool name_matches(const std::string& cached, const char* name) {
  if (strcasecmp(cached.c_str(), name) != 0) return false;
  if (cached != name) post_messagef("Warning: case mismatch on '%.900s'", name);
  return true;
}

int texture_find(const char* name) {
  for (size_t i = 0; i < cache.textures.size(); ++i) {
    TextureEntry& entry = cache.textures[i];
    if (!entry.used || !entry.cached || !name_matches(entry.name, name)) continue;
    if (entry.generation != 0 && entry.generation != cache.generation) {
      cache.memory += entry.bytes;
      entry.generation = cache.generation;
    }
    return static_cast<int>(i) + 1;
  }
  return 0;
}

// Tries the name's ending from `cut` on replaced by kind + middle + each picture ending.
int map_try(const std::string& name, size_t cut, const char* kind, const char* middle) {
  static const char* const kEndings[] = {".seq", ".png", ".ppm"};
  std::string old_suffix = name.substr(cut);
  for (const char* ending : kEndings) {
    std::string suffix = std::string(kind) + middle + ending;
    if (int texture = texture_load_with_suffix(name.c_str(), old_suffix.c_str(), suffix.c_str()))
      return texture;
  }
  return 0;
}

int map_load(const char* texture_name, const char* model_name, const char* kind) {
  std::string name = texture_name ? texture_name : "";
  int found = 0;
  if (name.ends_with("-repeat.png") || name.ends_with("-repeat.ppm") ||
      name.ends_with("-repeat.seq")) {
    found = map_try(name, name.rfind('-'), kind, "-repeat");
  } else if (size_t dot = name.rfind('.'); dot != std::string::npos) {
    found = map_try(name, dot, kind, "");
  }
  if (found || !model_name) return found;
  std::string model = model_name;
  size_t dot = model.rfind('.');
  return dot == std::string::npos ? 0 : map_try(model, dot, kind, "");
}

}  // namespace

int texture_load(const char* asked) {
  bool all_levels = asked[0] == '!';
  const char* name = asked + (all_levels ? 1 : 0);
  if (int found = texture_find(name)) return found;
  // A damaged file is remembered like a loaded one: a track names one picture for
  // many billboards. A missing one is looked for again, as it may be written later.
  if (cache.failed.contains(name)) return 0;
  Stream* stream = stream_open(name, "rb");
  if (!stream) {
    if (verbosity() >= 1) post_messagef("Can't open texture \"%.900s\"", name);
    return 0;
  }
  bool repeat_s = std::strstr(name, "-hrepeat.") || std::strstr(name, "-repeat.");
  bool repeat_t = std::strstr(name, "-vrepeat.") || std::strstr(name, "-repeat.");
  Picture picture;
  Sequence sequence;
  PictureRead read = picture_read(stream, name, &picture, &sequence);
  stream_close(stream);
  if (read == PictureRead::kFailed) {
    cache.failed.insert(name);
    return 0;
  }
  int detail = all_levels ? 0 : detail_level();
  if (read == PictureRead::kSequence) {
    for (Picture& image : sequence.images)
      picture_prepare(&image, detail, &image == &sequence.images[0] ? name : nullptr);
    picture = sequence.images[sequence.order[0]];
  } else {
    picture_prepare(&picture, detail, name);
  }
  int texture = entry_add(std::move(picture), repeat_s, repeat_t);
  TextureEntry& entry = cache.textures[texture - 1];
  entry.cached = true;
  entry.name = name;
  if (read == PictureRead::kSequence) {
    Animation animation;
    animation.texture = texture;
    animation.frame_count = sequence.frame_count;
    animation.frame_ticks = sequence.frame_ticks;
    animation.loop = sequence.loop;
    animation.current = sequence.order[0];
    animation.order = std::move(sequence.order);
    animation.images = std::move(sequence.images);
    cache.animations.push_back(std::move(animation));
  }
  return texture;
}

const char* texture_name(int texture) {
  const TextureEntry* entry = entry_at(texture);
  return entry && entry->cached ? entry->name.c_str() : nullptr;
}

int texture_from_pixels(const uint8_t* pixels, int width, int height, int channels,
                        bool repeat_s, bool repeat_t) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = channels;
  picture.chain.assign(pixels, pixels + mip_chain_bytes(width, height, channels));
  return entry_add(std::move(picture), repeat_s, repeat_t);
}

void texture_delete(int texture) {
  TextureEntry* entry = entry_at(texture);
  if (!entry) return;
  *entry = TextureEntry{};
}

const TextureEntry* texture_entry(int texture) { return entry_at(texture); }

int texture_slots() { return static_cast<int>(cache.textures.size()); }

Picture texture_take_picture(int texture) {
  TextureEntry* entry = entry_at(texture);
  return entry ? std::exchange(entry->picture, Picture{}) : Picture{};
}

void textures_purge() {
  cache.failed.clear();
  auto stale = [](int generation) { return generation != 0 && generation != cache.generation; };
  for (size_t i = 0; i < cache.textures.size(); ++i) {
    TextureEntry& entry = cache.textures[i];
    if (!entry.used || !entry.cached || !stale(entry.generation)) continue;
    if (verbosity() >= 1) post_messagef("deleting tid %d (%.900s)", static_cast<int>(i) + 1, entry.name.c_str());
    entry = TextureEntry{};
  }
  std::erase_if(cache.images, [&](const ImageEntry& image) {
    if (!stale(image.generation)) return false;
    if (verbosity() >= 1) post_messagef("deleting image %.900s", image.name.c_str());
    return true;
  });
  int index = 0;
  std::erase_if(cache.animations, [&](const Animation& animation) {
    int number = index++;
    if (entry_at(animation.texture)) return false;
    if (verbosity() >= 1) post_messagef("deleting anim %d for tid %d", number, animation.texture);
    return true;
  });
}

unsigned long texture_memory() { return cache.memory; }

int texture_generation() { return cache.generation; }

void texture_generation_advance() {
  ++cache.generation;
  cache.memory = 0;
}

bool image_load(const char* asked, const uint8_t** pixels, int* width, int* height) {
  bool all_levels = asked[0] == '!';
  const char* name = asked + (all_levels ? 1 : 0);
  for (ImageEntry& image : cache.images) {
    if (!name_matches(image.name, name)) continue;
    if (image.generation != 0) image.generation = cache.generation;
    *pixels = image.picture.pixels();
    *width = image.picture.width;
    *height = image.picture.height;
    return true;
  }
  Stream* stream = stream_open(name, "rb");
  if (!stream) return false;
  ImageEntry image;
  PictureRead read = picture_read(stream, name, &image.picture, nullptr);
  stream_close(stream);
  if (read != PictureRead::kPicture) return false;
  picture_prepare(&image.picture, all_levels ? 0 : detail_level(), name);
  picture_add_alpha(&image.picture);
  image.generation = cache.generation;
  image.bytes = 4 * image.picture.width * image.picture.height;
  image.name = name;
  if (cache.images.empty()) cache.images.reserve(kInitialCapacity);
  cache.images.push_back(std::move(image));
  const Picture& kept = cache.images.back().picture;
  *pixels = kept.pixels();
  *width = kept.width;
  *height = kept.height;
  return true;
}

const char* image_name(const uint8_t* pixels) {
  for (const ImageEntry& image : cache.images)
    if (image.picture.pixels() == pixels) return image.name.c_str();
  return nullptr;
}

void animations_update(int tick) {
  for (Animation& animation : cache.animations) {
    if (animation.stopped) continue;
    int step = std::max(0, tick - animation.start_tick) / animation.frame_ticks;
    step = animation.loop ? step % animation.frame_count : std::min(step, animation.frame_count - 1);
    animation.current = animation.order[step];
  }
}

const std::vector<Animation>& animations() { return cache.animations; }

void animation_start(int texture, int tick) {
  for (Animation& animation : cache.animations) {
    if (animation.texture != texture) continue;
    animation.start_tick = tick;
    animation.stopped = 0;
  }
}

void animation_stop(int texture) {
  for (Animation& animation : cache.animations)
    if (animation.texture == texture) animation.stopped = 1;
}

const Animation* animation_find(int texture) {
  for (const Animation& animation : cache.animations)
    if (animation.texture == texture) return &animation;
  return nullptr;
}

int texture_load_with_suffix(const char* name, const char* old_suffix, const char* new_suffix) {
  std::string text = name;
  if (!text.ends_with(old_suffix)) return 0;
  text.resize(text.size() - std::strlen(old_suffix));
  text += new_suffix;
  return texture_load(text.c_str());
}

int texture_normal_map(const char* texture_name, const char* model_name) {
  return map_load(texture_name, model_name, "_norm");
}

int texture_specular_map(const char* texture_name, const char* model_name) {
  return map_load(texture_name, model_name, "_spec");
}

void textures_reset() {
  // Serials keep counting, so the renderer never takes a new texture for one it made before.
  uint32_t serial = cache.serial;
  ArtCaps caps = cache.caps;
  cache = TextureState{};
  cache.serial = serial;
  cache.caps = caps;
}

const ArtCaps& art_caps() { return cache.caps; }

void art_caps_set(const ArtCaps& caps) { cache.caps = caps; }
