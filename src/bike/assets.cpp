// Bike art. A bike draws with twelve models in four groups (bike, wheels, rider
// body, rider head), each group skinned by one texture, and collides through
// seven shapes. A texture named like "crf450-team-blue.png" carries the variant
// "-team": every model of its group is then the "-team" model. A group whose
// texture or key model cannot be had falls back, as a whole, to the model's own
// texture and plain models, so one bad skin never leaves a bike half painted.
// The caches own models, shapes and textures; the bike only points at them,
// except for its number plate, a texture made from its own pixels that the bike
// owns. The plate is only made with a GL context: headless runs never draw it.
#include "bike/assets.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "assets/font.h"
#include "assets/image.h"
#include "assets/model.h"
#include "assets/texture.h"
#include "bike/bike.h"

namespace {

enum ArtGroup { kBikeGroup, kWheelsGroup, kRiderBodyGroup, kHeadGroup, kGroupCount };

using ArtName = std::string BikeModel::*;

// One model slot of BikeAssets::models, in slot order.
struct ModelSlot {
  ArtGroup group;
  ArtName name;
  bool warn;  // a missing model is worth a message
  bool key;   // missing, it sends the whole group to its fallback
};

constexpr ModelSlot kModelSlots[] = {
    {kBikeGroup, &BikeModel::frame_model, true, true},
    {kBikeGroup, &BikeModel::side_plates_model, true, false},
    {kBikeGroup, &BikeModel::fork_upper_model, true, false},
    {kBikeGroup, &BikeModel::front_plate_model, true, false},
    {kBikeGroup, &BikeModel::fork_lower_model, true, false},
    {kBikeGroup, &BikeModel::swingarm_model, true, false},
    {kWheelsGroup, &BikeModel::front_wheel_model, true, true},
    {kWheelsGroup, &BikeModel::rear_wheel_model, true, true},
    // Rider plates and first-person bodies are optional extras of a rider skin.
    {kRiderBodyGroup, &BikeModel::rider_plate_model, false, false},
    {kRiderBodyGroup, &BikeModel::rider_body_model, true, true},
    {kRiderBodyGroup, &BikeModel::rider_body_fp_model, false, false},
    {kHeadGroup, &BikeModel::rider_head_model, true, true},
};
static_assert(std::size(kModelSlots) == std::size(BikeAssets{}.models));

constexpr ArtName kGroupTextures[kGroupCount] = {
    &BikeModel::bike_texture, &BikeModel::wheels_texture, &BikeModel::rider_body_texture,
    &BikeModel::rider_head_texture};

// In BikeAssets::shapes order.
constexpr ArtName kShapeNames[] = {&BikeModel::frame_shape,      &BikeModel::fork_upper_shape,
                                   &BikeModel::fork_lower_shape, &BikeModel::swingarm_shape,
                                   &BikeModel::rider_shape,      &BikeModel::front_wheel_shape,
                                   &BikeModel::rear_wheel_shape};
static_assert(std::size(kShapeNames) == std::size(BikeAssets{}.shapes));
static_assert(kNumberLength < std::size(BikeAssets{}.number));

bool given(const char* name) { return name && *name; }

// The text between the first and second "-" of the file part, with its leading
// "-"; "" when the file part has fewer than two.
std::string variant_part(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t first = name.find('-', slash == std::string::npos ? 0 : slash + 1);
  if (first == std::string::npos) return "";
  size_t second = name.find('-', first + 1);
  if (second == std::string::npos) return "";
  return name.substr(first, second - first);
}

// Where the extension of the file part begins; the end when it has none.
size_t extension_start(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name.size();
  return dot;
}

// The first of name's "kind" maps (".seq", ".png", ".ppm") that loads; 0 for none.
int map_load(const std::string& name, const char* kind) {
  static const char* const kEndings[] = {".seq", ".png", ".ppm"};
  std::string stem = name.substr(0, extension_start(name)) + kind;
  for (const char* ending : kEndings)
    if (int texture = texture_load((stem + ending).c_str())) return texture;
  return 0;
}

int map_find(const std::string& texture, const std::string& base, const char* kind) {
  if (!texture.empty())
    if (int found = map_load(texture, kind)) return found;
  if (base.empty() || base == texture) return 0;
  return map_load(base, kind);
}

void pixel_set(uint8_t* level, int size, int x, int y, uint8_t grey, uint8_t alpha) {
  uint8_t* p = level + (static_cast<size_t>(y) * size + x) * 4;
  p[0] = p[1] = p[2] = grey;
  p[3] = alpha;
}

// Clear edges keep a clamped, filtered plate from smearing the digits outward.
void border_clear(uint8_t* level, int size) {
  for (int i = 0; i < size; ++i) {
    pixel_set(level, size, i, 0, 255, 0);
    pixel_set(level, size, i, size - 1, 255, 0);
    pixel_set(level, size, 0, i, 255, 0);
    pixel_set(level, size, size - 1, i, 255, 0);
  }
}

const Model* slot_load(const BikeModel& model, const ModelSlot& slot, const std::string& texture) {
  return model_load_variant((model.*slot.name).c_str(), texture.empty() ? nullptr : texture.c_str(),
                            slot.warn);
}

bool group_complete(const BikeAssets& assets, ArtGroup group) {
  if (!assets.textures[group]) return false;
  for (size_t i = 0; i < std::size(kModelSlots); ++i)
    if (kModelSlots[i].group == group && kModelSlots[i].key && !assets.models[i]) return false;
  return true;
}

}  // namespace

TextureMaps texture_maps(const char* texture_name, const char* default_name) {
  TextureMaps maps;
  int units = art_caps().texture_units;
  if (units < 2) return maps;
  std::string texture = given(texture_name) ? texture_name : "";
  std::string base = given(default_name) ? default_name : "";
  if (std::string variant = variant_part(texture); !variant.empty() && !base.empty())
    base.insert(extension_start(base), variant);
  maps.normal_map = map_find(texture, base, "_norm");
  if (units >= 3) maps.specular_map = map_find(texture, base, "_spec");
  return maps;
}

std::vector<uint8_t> number_plate_chain(const char* text) {
  std::vector<uint8_t> chain(mip_chain_bytes(kNumberPlateSize, kNumberPlateSize, 4));
  for (size_t i = 0; i < chain.size(); i += 4) chain[i] = chain[i + 1] = chain[i + 2] = 255;
  number_text_letter(chain.data(), kNumberPlateSize, kNumberPlateSize, text ? text : "");
  mip_chain_build(chain.data(), kNumberPlateSize, kNumberPlateSize, 4, false);
  uint8_t* level = chain.data();
  for (int size = kNumberPlateSize; size >= 1; size /= 2) {
    border_clear(level, size);
    level += static_cast<size_t>(size) * size * 4;
  }
  return chain;
}

bool bike_assets_load(Bike* bike, const char* number_text, const char* rider_texture,
                      const char* helmet_texture, const char* bike_texture,
                      const char* wheel_texture) {
  const BikeModel& model = bike->model;
  BikeAssets& assets = bike->assets;

  for (size_t i = 0; i < std::size(kShapeNames); ++i) {
    const std::string& name = model.*kShapeNames[i];
    assets.shapes[i] = name.empty() ? nullptr : shape_load(name.c_str());
  }

  const char* asked[kGroupCount] = {bike_texture, wheel_texture, rider_texture, helmet_texture};
  std::string chosen[kGroupCount];
  for (int g = 0; g < kGroupCount; ++g) {
    if (!given(asked[g])) continue;
    chosen[g] = asked[g];
    assets.textures[g] = texture_load(asked[g]);
  }

  for (size_t i = 0; i < std::size(kModelSlots); ++i)
    assets.models[i] = slot_load(model, kModelSlots[i], chosen[kModelSlots[i].group]);

  for (int g = 0; g < kGroupCount; ++g) {
    ArtGroup group = static_cast<ArtGroup>(g);
    if (group_complete(assets, group)) continue;
    chosen[g] = model.*kGroupTextures[g];
    assets.textures[g] = texture_load(chosen[g].c_str());
    for (size_t i = 0; i < std::size(kModelSlots); ++i)
      if (kModelSlots[i].group == group)
        assets.models[i] = slot_load(model, kModelSlots[i], chosen[g]);
  }

  std::strncpy(assets.number, number_text ? number_text : "", kNumberLength);
  assets.number[kNumberLength] = '\0';
  if (art_caps().drawing) {
    std::vector<uint8_t> chain = number_plate_chain(assets.number);
    assets.number_plate =
        texture_from_pixels(chain.data(), kNumberPlateSize, kNumberPlateSize, 4, false, false);
  }

  for (int g = 0; g < kGroupCount; ++g) {
    TextureMaps maps = texture_maps(chosen[g].c_str(), (model.*kGroupTextures[g]).c_str());
    assets.normal_maps[g] = maps.normal_map;
    assets.specular_maps[g] = maps.specular_map;
  }

  bool complete = true;
  for (const Shape* shape : assets.shapes) complete = complete && shape;
  for (const Model* loaded : assets.models) complete = complete && loaded;
  for (int texture : assets.textures) complete = complete && texture;
  return complete;
}

void bike_assets_release(Bike* bike) {
  if (bike->assets.number_plate) texture_delete(bike->assets.number_plate);
  bike->assets = BikeAssets{};
}

const char* bike_model_name(const Bike* bike) { return bike->model.name.c_str(); }

const char* bike_number_text(const Bike* bike) { return bike->assets.number; }
