// A bike's art: models, collision shapes, textures and the number plate.
#pragma once

#include <cstdint>
#include <vector>

struct Bike;

constexpr int kNumberPlateSize = 128;  // pixels per side of the number-plate texture
constexpr int kNumberLength = 7;       // characters kept of a number text

// Loads the bike's art for its model, with variants and fallbacks. Any texture name
// may be nullptr or "" for the model's own. Returns false when some model, shape or
// texture is still missing afterwards (already warned where it matters); the bike
// can be used either way.
bool bike_assets_load(Bike* bike, const char* number_text, const char* rider_texture,
                      const char* helmet_texture, const char* bike_texture, const char* wheel_texture);

// Drops the bike's references to its art (the caches keep the data) and deletes
// its own number-plate texture.
void bike_assets_release(Bike* bike);

// Texture handles of a texture's normal and specular map; 0 for none.
struct TextureMaps {
  int normal_map = 0;
  int specular_map = 0;
};

// The maps of texture T: T's name with "_norm" or "_spec" and ".seq", ".png", ".ppm"
// for its extension, then the same on the default texture D carrying T's variant
// part. None are looked for past what the context's texture units can use.
TextureMaps texture_maps(const char* texture_name, const char* default_name);

// The whole RGBA mipmap chain of a number plate lettered with the text in the
// number font, level 0 kNumberPlateSize square; the outermost rows and columns
// of every level are white with alpha 0.
std::vector<uint8_t> number_plate_chain(const char* text);

// The catalogue name of the bike's model.
const char* bike_model_name(const Bike* bike);

// The number text on the bike's plate (at most kNumberLength characters).
const char* bike_number_text(const Bike* bike);
