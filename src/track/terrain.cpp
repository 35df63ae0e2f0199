// The ground of a track.
//
// Heights sit on a V x V grid of vertices `spacing` feet apart, starting at the
// world origin and covering positive x and z. Each grid cell is cut into two
// triangles along a diagonal that alternates from cell to cell, so the surface is
// the same one the renderer draws and the wheels touch. Tiles are 2 x 2 cells; a
// tile's type indexes the surface table, which carries the ground texture, the
// friction and rolling-resistance curves and the roost kinds.

#include "track/terrain.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/image.h"
#include "assets/texture.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "platform/log.h"
#include "track/digest.h"
#include "track/ground_grid.h"

namespace {

constexpr float kMinCurveSpeed = 9.5367431640625e-07f;  // 2^-20: keeps a point from ending the curve
constexpr double kSampleScale = 1.5259021896696422e-05;  // 1 / 65535
constexpr float kMinSpacing = 1.0f / 64;                  // feet between heights; finer overflows grid maths
constexpr float kMaxSpacing = 1024;                        // feet; coarser is no ground to ride
constexpr int kMaxSizeLog2 = 12;                           // 8193^2 heights: far beyond any track

// The one Terrain that terrain() returns.
Terrain loaded_terrain;
bool direct_available = false;  // the GL can draw into textures (set once it is probed)

int verbosity() { return start_options().debug_level; }

// Opens "<folder>/<file>", reporting a needed file that is missing.
Stream* open_part(const char* folder, const char* file, bool needed) {
  // A file that is not needed fails silently; a needed one is reported with its path cut to 950
  // characters.
  std::string name = std::string(folder) + "/" + file;
  Stream* in = stream_open(name.c_str(), "rb");
  if (!in && needed) post_messagef("Can't open '%.950s'", name.c_str());
  return in;
}

// Point 0 gets speed 1 and every later point keeps speed 0, which ends the curve. The lookups
// therefore give a constant friction of 1 and rolling resistance of 5 and 15 at any speed.
SurfaceTile new_tile() {
  SurfaceTile tile;
  for (int k = 0; k < kCurvePoints; ++k) {
    tile.friction[k] = {1.0f, 0.0f};
    tile.roll_resist[k] = {5.0f, 15.0f, 0.0f};
  }
  tile.friction[0].speed = 1.0f;
  tile.roll_resist[0].speed = 1.0f;
  return tile;
}

// Loads a tile, roost or decal picture: in memory for the processor-composed
// ground, as a texture otherwise. False when it could not be loaded.
bool load_ground_picture(const char* name, int method, const uint8_t** image, int* width,
                         int* height, int* texture) {
  // Method 1 loads the picture into memory; any other method loads a texture, where 0 means
  // failure.
  if (method == 1) return image_load(name, image, width, height);
  *texture = texture_load(name);
  return *texture != 0;
}

// Reads a decimal floating-point number from the start of a text (after blanks):
// digits with an optional sign, fraction and exponent. "nan", "inf" and
// hexadecimal numbers are not decimal and read as no number.
bool read_number(const char* text, float* value) {
  const char* digits = text + std::strspn(text, " \t\r\n\f\v");
  if (*digits == '+' || *digits == '-') ++digits;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(digits[0]) && !(digits[0] == '.' && digit(digits[1]))) return false;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return false;
  char* end;
  // Once the shape check has passed, strtod reads from the text itself, sign and blanks included.
  // '.5' and '-3e2' pass, '.' does not, and '1e40' is held at FLT_MAX.
  double number = std::strtod(text, &end);
  if (end == text) return false;
  // Beyond float range a number is held at the largest float of its sign.
  const double largest = FLT_MAX;
  *value = static_cast<float>(std::clamp(number, -largest, largest));
  return true;
}

// The low 8 bits of a number truncated to an integer, for any float: converting
// a huge one to int directly would be undefined.
int low_byte(float value) {
  // fmod keeps the sign, so -1 becomes -1 + 256 = 255 and 300.7 becomes 44. NaN gives 0, and so do
  // infinities, since fmod of an infinity is NaN.
  double whole = std::fmod(std::trunc(static_cast<double>(value)), 256.0);
  return whole == whole ? (static_cast<int>(whole) + 256) & 0xff : 0;
}

// Splits a "roost" argument into items at blanks; quoted stretches keep theirs.
std::vector<std::string> roost_items(const char* text) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false, any = false;
  // Quote marks are dropped and only switch whether blanks separate items; a bare pair of quotes
  // still makes an empty item. count=3 texture="a b.png" gives the items count=3 and texture=a
  // b.png.
  for (const char* p = text;; ++p) {
    char c = *p;
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\b';
    if (c == 0 || (blank && !quoted)) {
      if (any) items.push_back(item);
      item.clear();
      any = false;
      if (c == 0) break;
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else {
      item += c;
      any = true;
    }
  }
  return items;
}

void roost_read(RoostType* roost, const char* argument) {
  struct FloatItem {
    const char* key;
    float RoostType::*field;
  };
  static const FloatItem kFloats[] = {
      {"count=", &RoostType::count},         {"dig=", &RoostType::dig},
      {"slip_threshold=", &RoostType::slip_threshold}, {"slow_angle=", &RoostType::slow_angle},
      {"fast_angle=", &RoostType::fast_angle}, {"slow_speed=", &RoostType::slow_speed},
      {"fast_speed=", &RoostType::fast_speed}, {"size=", &RoostType::size},
      {"grow=", &RoostType::grow},           {"drag=", &RoostType::drag},
      {"vscale=", &RoostType::vscale},       {"randomize=", &RoostType::randomize}};
  struct ByteItem {
    const char* key;
    uint8_t RoostType::*colour;
    int8_t RoostType::*fade;
  };
  static const ByteItem kBytes[] = {
      {"r=", &RoostType::r, nullptr},           {"g=", &RoostType::g, nullptr},
      {"b=", &RoostType::b, nullptr},           {"a=", &RoostType::a, nullptr},
      {"fade_r=", nullptr, &RoostType::fade_r}, {"fade_g=", nullptr, &RoostType::fade_g},
      {"fade_b=", nullptr, &RoostType::fade_b}, {"fade_a=", nullptr, &RoostType::fade_a}};

  // Items match by prefix in this order: splash=, the float table, the byte table, then texture=;
  // anything else is warned about and ignored. A later item with the same key overwrites an
  // earlier one, and a nonzero splash makes the kind 2.
  roost->kind = 1;
  bool textured = false;  // without a "texture=" item the slot shows the default picture
  for (const std::string& item : roost_items(argument)) {
    auto value_of = [&](const char* key) -> const char* {
      size_t n = std::strlen(key);
      return item.compare(0, n, key) == 0 ? item.c_str() + n : nullptr;
    };
    // Reads the item's number; a missing one stores 0 and warns with the key's name.
    auto number = [&](const char* key, const char* text) {
      float value = 0;
      if (!read_number(text, &value))
        log("tileinfo warning: bad %.*s\n", static_cast<int>(std::strlen(key) - 1), key);
      return value;
    };
    bool known = false;
    if (const char* text = value_of("splash=")) {
      float value = 0;
      read_number(text, &value);
      if (value != 0) roost->kind = 2;
      continue;
    }
    for (const FloatItem& f : kFloats) {
      if (const char* text = value_of(f.key)) {
        roost->*f.field = number(f.key, text);
        known = true;
        break;
      }
    }
    if (known) continue;
    for (const ByteItem& b : kBytes) {
      if (const char* text = value_of(b.key)) {
        float value = number(b.key, text);
        // Colours keep the low byte of the number: r=300 stores 44.
        if (b.colour) roost->*b.colour = static_cast<uint8_t>(low_byte(value));
        // Fades store a 128th of the number: fade_r=256 stores 2, and fade_r=-128 gives the low
        // byte 255, which is stored as -1.
        if (b.fade) roost->*b.fade = static_cast<int8_t>(low_byte(value * (1.0f / 128)));
        known = true;
        break;
      }
    }
    if (known) continue;
    if (const char* text = value_of("texture=")) {
      roost->texture_name = text;
      roost->texture = texture_load(text);
      textured = true;
      continue;
    }
    log("tileinfo warning: unknown roost parameter '%.40s'\n", item.c_str());
  }
  if (!textured) roost->texture = texture_load(roost->texture_name.c_str());
}

// Sorts only the points that were read, by speed. The sort is stable, so points of equal speed
// keep their file order. The unread points keep speed 0 from new_tile and so end each curve after
// the last one read.
void sort_curves(SurfaceTile* tile, int frictions, int roll_resists) {
  std::stable_sort(tile->friction, tile->friction + frictions,
                   [](const FrictionPoint& a, const FrictionPoint& b) { return a.speed < b.speed; });
  std::stable_sort(
      tile->roll_resist, tile->roll_resist + roll_resists,
      [](const RollResistPoint& a, const RollResistPoint& b) { return a.speed < b.speed; });
}

void texturelist_read(Terrain* t, Stream* in, int method) {
  char line[1024];
  // Each non-blank line makes one tile. It holds optional friction, low and high numbers, then a
  // name that gets a leading '@'. Reading stops once kMaxTileTypes tiles exist.
  while (t->tile_count < kMaxTileTypes && stream_gets(in, line, sizeof line)) {
    const char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == 0) continue;
    float friction = 1.0f, low = 5.0f, high = 15.0f;
    int used = 0;
    const char* name = p;
    if (text_scanf(p, "%f %f %f%n", &friction, &low, &high, &used) == 3) {
      name = p + used;
      while (*name == ' ' || *name == '\t') ++name;
    } else {
      // A partial match may have written some of the numbers, so all three go back to their
      // defaults and the whole line becomes the name.
      friction = 1.0f, low = 5.0f, high = 15.0f;
    }
    std::string data_name = "@" + std::string(name, std::strcspn(name, "\r\n"));
    SurfaceTile& tile = t->tiles[t->tile_count++];
    tile = new_tile();
    // Only point 0 has a nonzero speed, so these values hold at every speed.
    for (int k = 0; k < kCurvePoints; ++k) {
      tile.friction[k] = {friction, 0.0f};
      tile.roll_resist[k] = {low, high, 0.0f};
    }
    tile.friction[0].speed = 1.0f;
    tile.roll_resist[0].speed = 1.0f;
    tile.roost[0].kind = 1;
    tile.roost[0].texture = texture_load(tile.roost[0].texture_name.c_str());
    tile.texture_name = data_name;
    // A picture that fails to load still leaves its tile in the table.
    load_ground_picture(data_name.c_str(), method, &tile.image, &tile.image_width,
                        &tile.image_height, &tile.texture);
  }
}

// The ground triangle under a point: its right-angle corner c and the heights of
// the corner's neighbours along x and z, with the signs of those steps.
struct Triangle {
  float h_corner, h_x, h_z;  // heights at the corner, one step along x, one along z
  float step_x, step_z;      // +1 or -1: the direction of those steps
};

// (fx, fz) receive the point's place inside its cell, 0..1 along x and z.
Triangle triangle_at(const HeightGrid& g, float x, float z, float* fx, float* fz) {
  // Far off the grid every index clamps to the edge anyway; keep the cell
  // numbers small enough to convert.
  int last = g.side - 1;
  float limit = static_cast<float>(last / g.step + 2);
  float cell = g.spacing * g.step;
  float u = x / cell, w = z / cell;
  // A NaN coordinate becomes cell 0.
  u = u == u ? std::clamp(u, -2.0f, limit) : 0.0f;
  w = w == w ? std::clamp(w, -2.0f, limit) : 0.0f;
  int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(w));
  *fx = u - i;
  *fz = w - j;
  // Cell coordinates times step give vertex indices, clamped to the grid, so points off the edge
  // read edge heights.
  auto H = [&](int a, int b) {
    a = std::clamp(a * g.step, 0, last);
    b = std::clamp(b * g.step, 0, last);
    return g.heights[a + static_cast<size_t>(b) * g.side];
  };
  // Odd cells are cut from (i + 1, j) to (i, j + 1). With fx + fz <= 1 the right-angle corner is
  // (i, j); otherwise it is (i + 1, j + 1) and both steps go back. Even cells are cut from (i, j)
  // to (i + 1, j + 1), and the corner is (i + 1, j) when fz <= fx, else (i, j + 1).
  if (((i + j) & 1) != 0) {
    if (*fx + *fz <= 1) return {H(i, j), H(i + 1, j), H(i, j + 1), 1, 1};
    return {H(i + 1, j + 1), H(i, j + 1), H(i + 1, j), -1, -1};
  }
  if (*fz <= *fx) return {H(i + 1, j), H(i, j), H(i + 1, j + 1), -1, 1};
  return {H(i, j + 1), H(i + 1, j + 1), H(i, j), 1, -1};
}

HeightGrid terrain_grid(const Terrain& t) {
  return {t.heights.data(), t.vertices_per_side, t.spacing, 1};
}

bool read_heights(Terrain* t, Stream* hf, const char* folder) {
  int n;
  float spacing, min_height, max_height;
  // The header is 'n spacing min max'. The trailing blank in the format skips white space, so the
  // next character tells which height format follows.
  if (stream_scanf(hf, "%d %f %f %f ", &n, &spacing, &min_height, &max_height) != 4 ||
      n < 0 || n > kMaxSizeLog2 || !(spacing >= kMinSpacing && spacing <= kMaxSpacing)) {
    post_message("Bad height field parameters");
    post_message("Error reading heights");
    return false;
  }
  t->size_log2 = n;
  // n = 8 gives 256 tiles and 513 vertices a side, so the world is 512 * spacing feet across.
  t->tiles_per_side = 1 << n;
  t->vertices_per_side = 2 * t->tiles_per_side + 1;
  t->spacing = spacing;
  t->tile_size = 2 * spacing;
  t->world_size = (t->vertices_per_side - 1) * spacing;
  t->min_height = min_height;
  t->max_height = max_height;
  int v = t->vertices_per_side;
  size_t count = static_cast<size_t>(v) * v;
  // Every height starts at min_height, which remains wherever data is short or the picture cannot
  // be read.
  t->heights.assign(count, min_height);

  DigestContext digest;
  digest_init(&digest);
  // Samples map linearly onto min..max: with min 0 and max 100, a sample of 65535 is 100 and 32768
  // is about 50.0008.
  double scale = (static_cast<double>(max_height) - min_height) * kSampleScale;
  auto store = [&](size_t index, unsigned sample) {
    // Each sample goes into the digest as two little-endian bytes in row order, whichever format
    // it came from.
    uint8_t bytes[2] = {static_cast<uint8_t>(sample & 0xff), static_cast<uint8_t>(sample >> 8)};
    digest_update(&digest, bytes, 2);
    t->heights[index] = static_cast<float>(min_height + sample * scale);
  };
  // ':' marks raw 16-bit little-endian rows; any other character means the heights come from
  // terrain.png, as terrain_save writes them.
  if (stream_getc(hf) == ':') {
    std::vector<uint8_t> row(static_cast<size_t>(v) * 2);
    for (int j = 0; j < v; ++j) {
      size_t got = stream_read(hf, row.data(), row.size());
      // A short read pads the row with zeros, which are min_height.
      if (got < row.size()) std::fill(row.begin() + static_cast<long>(got), row.end(), 0);
      for (int i = 0; i < v; ++i) store(i + static_cast<size_t>(j) * v, row[2 * i] | row[2 * i + 1] << 8);
    }
  } else {
    std::vector<uint16_t> samples;
    int width = 0, height = 0;
    std::string png = std::string(folder) + "/terrain.png";
    // A picture smaller than the grid repeats its last column and row.
    if (png_read_heights(png.c_str(), &samples, &width, &height) && width > 0 && height > 0) {
      for (int j = 0; j < v; ++j)
        for (int i = 0; i < v; ++i)
          store(i + static_cast<size_t>(j) * v,
                samples[std::min(i, width - 1) + static_cast<size_t>(std::min(j, height - 1)) * width]);
    }
  }
  digest_final(&digest);
  if (verbosity() >= 2) {
    char hex[41];
    for (int k = 0; k < 20; ++k) std::snprintf(hex + 2 * k, 3, "%02x", digest.result[k]);
    log("%s\n", hex);
  }
  return true;
}

bool read_shading(Terrain* t, const char* folder) {
  int v = t->vertices_per_side;
  // shadingx2.ppm is used as it is. Only when it is missing is shading.ppm read, and then its
  // values are halved, so the buffer holds vertex_light's half-brightness scale. terrain_save
  // writes the buffer itself to shadingx2.ppm and twice its values, capped at 255, to shading.ppm.
  // A buffer value of 150 is saved as 150 and 255.
  bool doubled = true;
  std::string name = std::string(folder) + "/shadingx2.ppm";
  Stream* in = stream_open(name.c_str(), "rb");
  if (!in) {
    doubled = false;
    in = open_part(folder, "shading.ppm", true);
    if (!in) return false;
    name = std::string(folder) + "/shading.ppm";
  }
  Picture picture;
  bool ok = ppm_read(in, &picture);
  stream_close(in);
  if (!ok) {
    post_message("Error reading shading");
    return false;
  }
  if (picture.width != v || picture.height != v) {
    post_messagef("Bad shading dimensions (%dx%d)", picture.width, picture.height);
    return false;
  }
  size_t bytes = static_cast<size_t>(v) * v * 3;
  t->shading.assign(picture.pixels(), picture.pixels() + bytes);
  if (!doubled)
    for (uint8_t& s : t->shading) s >>= 1;
  return true;
}

bool read_shadows(Terrain* t, const char* folder) {
  int v = t->vertices_per_side;
  // Without a shadows file every vertex is unshadowed. A file that is present but unreadable, or
  // of another size, fails the whole load.
  t->shadows.assign(static_cast<size_t>(v) * v, 0);
  Stream* in = open_part(folder, "shadows.pgm", false);
  if (!in) return true;
  Picture picture;
  bool ok = pgm_read(in, &picture);
  stream_close(in);
  if (!ok) {
    post_message("Error reading shadows");
    return false;
  }
  if (picture.width != v || picture.height != v) {
    log("Bad shadow dimensions (%dx%d)\n", picture.width, picture.height);
    return false;
  }
  // Stored inverted: a white pixel means no shadow, and a black one gives the full 255, which
  // leaves only ambient light in vertex_light.
  for (size_t k = 0; k < t->shadows.size(); ++k) t->shadows[k] = static_cast<uint8_t>(255 - picture.pixels()[k]);
  return true;
}

void read_decals(Terrain* t, const char* folder) {
  Stream* in = open_part(folder, "decals", false);
  if (!in) return;
  Decal decal;
  char name[1024];
  // Lines read '[ x z ] angle size aspect name', with the name containing no blanks. Reading stops
  // at the first entry that does not fill all six fields, and a decal whose picture fails to load
  // is dropped.
  while (stream_scanf(in, "[ %f %f ] %f %f %f %1023s ", &decal.x, &decal.z, &decal.angle,
                      &decal.size, &decal.aspect, name) == 6) {
    decal.name = name;
    decal.image = nullptr;
    decal.texture = 0;
    if (!load_ground_picture(name, t->ground_method, &decal.image, &decal.image_width,
                             &decal.image_height, &decal.texture))
      continue;
    // Kept for decal_box.
    decal.sin_angle = std::sin(decal.angle);
    decal.cos_angle = std::cos(decal.angle);
    t->decals.push_back(decal);
  }
  stream_close(in);
}

// The ground-texture method: framebuffer objects need a context with the
// extension, which a headless run never has.
int choose_method(int requested_method, int configured_size, int* size) {
  // kMethodCopy gives method 2 and any other request method 1, with the size capped at 256. Only a
  // direct request, made after direct drawing was found available, gives method 3 at the
  // configured size. Example: 1024 requested direct without it gives method 1 at 256.
  int method = requested_method == kMethodCopy ? 2 : 1;
  *size = std::min(configured_size, 256);
  if (requested_method == kMethodDirect && direct_available) {
    method = 3;
    *size = configured_size;
  }
  static const char* const kReports[] = {"", "Terrain texture rendering with TexSubImage",
                                         "Terrain texture rendering with CopyTexSubImage",
                                         "Terrain texture rendering with framebuffer objects"};
  post_message(kReports[method]);
  return method;
}

// The text of a base name up to its first ".".
std::string stem(const std::string& base) { return base.substr(0, base.find('.')); }

std::string base_name(const std::string& name) {
  // '@a/b/dirt.png' gives 'dirt.png': the '@' and the folders are dropped.
  std::string base = !name.empty() && name[0] == '@' ? name.substr(1) : name;
  size_t slash = base.rfind('/');
  return slash == std::string::npos ? base : base.substr(slash + 1);
}

}  // namespace

Terrain& terrain() { return loaded_terrain; }

void tileinfo_read(Terrain* t, Stream* in, int method) {
  // Keyword lines build up one tile. addtile sorts its curves, stores it and starts a fresh one.
  // Lines after the last addtile build a tile that is never stored.
  SurfaceTile tile = new_tile();
  int frictions = 0, roll_resists = 0, roosts = 0;
  char line[1024];
  while (t->tile_count < kMaxTileTypes && stream_gets(in, line, sizeof line)) {
    char* p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (*p == 0) continue;
    size_t keyword_length = std::strcspn(p, " \t\r\n");
    std::string keyword(p, keyword_length);
    char* argument = p + keyword_length;
    while (*argument == ' ' || *argument == '\t') ++argument;
    // The argument is cut at the line break, in place in the line buffer.
    argument[std::strcspn(argument, "\r\n")] = 0;

    if (keyword == "texture") {
      tile.texture_name = argument;
      load_ground_picture(argument, method, &tile.image, &tile.image_width, &tile.image_height,
                          &tile.texture);
    } else if (keyword == "friction") {
      float value, speed;
      if (frictions >= kCurvePoints) {
        log("tileinfo warning: too many friction points\n");
      } else if (text_scanf(argument, "%f %f", &value, &speed) != 2) {
        log("tileinfo warning: bad friction parameters\n");
      } else {
        // Negative values are raised to 0 and speeds to kMinCurveSpeed, so a point that was read
        // never ends the curve.
        tile.friction[frictions++] = {std::max(value, 0.0f), std::max(speed, kMinCurveSpeed)};
      }
    } else if (keyword == "roll_resist") {
      float low, high, speed;
      if (roll_resists >= kCurvePoints) {
        log("tileinfo warning: too many roll_resist points\n");
      } else if (text_scanf(argument, "%f %f %f", &low, &high, &speed) != 3) {
        log("tileinfo warning: bad roll_resist parameters\n");
      } else {
        tile.roll_resist[roll_resists++] = {std::max(low, 0.0f), std::max(high, 0.0f),
                                            std::max(speed, kMinCurveSpeed)};
      }
    } else if (keyword == "roost") {
      if (roosts >= kRoostSlots)
        log("tileinfo warning: too many roost types\n");
      else
        roost_read(&tile.roost[roosts++], argument);
    } else if (keyword == "addtile") {
      sort_curves(&tile, frictions, roll_resists);
      t->tiles[t->tile_count++] = tile;
      tile = new_tile();
      frictions = roll_resists = roosts = 0;
    } else {
      log("tileinfo warning: Unknown identifier '%.950s'\n", keyword.c_str());
    }
  }
}

void transitions_compute(Terrain* t) {
  // A transition packs (a << 16) | (b << 8) | mask from a base name 'A-B-mask'. Names without a
  // dash, or whose A matches no tile, point to themselves, 'A-altN' points to A alone, and an
  // unknown B gives -256. With dirt.png (0) and grass.png (1), 'dirt-grass-0110.png' gives a = 0,
  // b = 1 and mask 6, so 262.
  for (int index = 0; index < t->tile_count; ++index) {
    std::string name = base_name(t->tiles[index].texture_name);
    int32_t own = (index << 16) | (index << 8);
    size_t dash = name.find('-');
    // Matches the first tile whose base name, up to its first '.', equals the wanted text.
    auto find_tile = [&](const std::string& wanted) {
      for (int k = 0; k < t->tile_count; ++k)
        if (stem(base_name(t->tiles[k].texture_name)) == wanted) return k;
      return -1;
    };
    int a = dash == std::string::npos ? -1 : find_tile(name.substr(0, dash));
    if (a < 0) {
      t->tiles[index].transition = own;
      continue;
    }
    std::string rest = name.substr(dash + 1);
    if (rest.size() >= 4 && rest.compare(0, 3, "alt") == 0 &&
        std::isdigit(static_cast<unsigned char>(rest[3]))) {
      t->tiles[index].transition = (a << 16) | (a << 8);
      continue;
    }
    size_t second = rest.find('-');
    int b = find_tile(stem(rest.substr(0, second)));
    if (b < 0) {
      t->tiles[index].transition = -256;
      continue;
    }
    int mask = 0;
    // Needs four characters after the second dash, read with the first as the top bit; any
    // character other than 0 or 1 makes the mask 0.
    if (second != std::string::npos && rest.size() >= second + 5) {
      bool binary = true;
      for (size_t k = second + 1; k < second + 5; ++k) {
        if (rest[k] != '0' && rest[k] != '1') binary = false;
        mask = mask * 2 + (rest[k] == '1');
      }
      if (!binary) mask = 0;
    }
    t->tiles[index].transition = (a << 16) | (b << 8) | mask;
  }
}

bool terrain_load(Terrain* t, const char* folder, int requested_method) {
  // Counts calls, so each load attempt, failed ones included, gets a new serial. terrain_free
  // leaves the serial as it is.
  static int loads = 0;
  terrain_free(t);
  t->serial = ++loads;
  Stream* hf = open_part(folder, "terrain.hf", true);
  if (!hf) return false;
  bool ok = read_heights(t, hf, folder);
  stream_close(hf);
  // Every failure path frees the terrain again, so a failed load leaves no partial ground.
  if (!ok) {
    terrain_free(t);
    return false;
  }

  // Setting index k gives 32 << k pixels, so index 2 gives 128.
  int configured_size = 32 << settings().ground_texture_dim.index;
  // Chosen before any tile is read, because the method decides whether pictures load into memory
  // or as textures.
  t->ground_method = choose_method(requested_method, configured_size, &t->ground_texture_size);

  if (!read_shading(t, folder)) {
    terrain_free(t);
    return false;
  }
  if (verbosity() >= 1)
    log("%lu bytes texture memory used before ground tiles loaded\n", texture_memory());
  if (Stream* tileinfo = open_part(folder, "tileinfo", false)) {
    tileinfo_read(t, tileinfo, t->ground_method);
    stream_close(tileinfo);
  } else if (Stream* list = open_part(folder, "texturelist", true)) {
    texturelist_read(t, list, t->ground_method);
    stream_close(list);
  } else {
    terrain_free(t);
    return false;
  }
  // Transitions compare every tile's texture name, so they follow the full tile list.
  transitions_compute(t);
  if (verbosity() >= 1)
    log("%lu bytes texture memory used after ground tiles loaded\n", texture_memory());

  Stream* map = open_part(folder, "tilemap", true);
  if (!map) {
    terrain_free(t);
    return false;
  }
  int u = t->tiles_per_side;
  // A short tile map leaves its missing cells at tile type 0.
  t->tile_map.assign(static_cast<size_t>(u) * u, 0);
  stream_read(map, t->tile_map.data(), t->tile_map.size());
  stream_close(map);
  // Map bytes are held to the last tile type, so every byte indexes a loaded tile: with 5 types, 9
  // becomes 4, and with none every byte becomes 0.
  uint8_t last = static_cast<uint8_t>(std::max(t->tile_count - 1, 0));
  for (uint8_t& tile : t->tile_map) tile = std::min(tile, last);
  if (verbosity() >= 1)
    log("%lu bytes texture memory used after low detail ground textures\n", texture_memory());

  if (!read_shadows(t, folder)) {
    terrain_free(t);
    return false;
  }
  read_decals(t, folder);
  decal_grid_rebuild(t);
  return true;
}

void terrain_free(Terrain* t) {
  t->size_log2 = t->tiles_per_side = t->vertices_per_side = 0;
  t->spacing = t->tile_size = t->world_size = 0;
  t->min_height = t->max_height = 0;
  t->heights.clear();
  t->tile_map.clear();
  t->shading.clear();
  t->shadows.clear();
  t->tile_count = 0;
  for (SurfaceTile& tile : t->tiles) tile = SurfaceTile{};
  t->decals.clear();
  t->ground_method = 0;
  t->ground_texture_size = 128;
  for (auto& column : t->decal_grid)
    for (std::vector<int>& cell : column) cell.clear();
  t->heights_changed = t->erosion_locked = 0;
  t->edit_count = 0;
}

void terrain_set_direct_available(bool available) { direct_available = available; }

float height_grid_at(const HeightGrid& grid, float x, float z) {
  float fx, fz;
  Triangle tri = triangle_at(grid, x, z, &fx, &fz);
  // Distances from the right-angle corner along its two legs.
  float dx = tri.step_x > 0 ? fx : 1 - fx;
  float dz = tri.step_z > 0 ? fz : 1 - fz;
  return tri.h_corner + dx * (tri.h_x - tri.h_corner) + dz * (tri.h_z - tri.h_corner);
}

float terrain_height_at(const Terrain& t, float x, float z) {
  if (t.heights.empty()) return 0;
  return height_grid_at(terrain_grid(t), x, z);
}

float terrain_height_in(const Terrain& t, const std::vector<float>& heights, float x, float z) {
  // Reads another height set laid out like the terrain's; a set of any other size gives 0.
  if (t.heights.empty() || heights.size() != t.heights.size()) return 0;
  return height_grid_at(HeightGrid{heights.data(), t.vertices_per_side, t.spacing, 1}, x, z);
}

void terrain_normal_at(const Terrain& t, float x, float z, float normal[3]) {
  if (t.heights.empty()) {
    normal[0] = normal[2] = 0;
    // Points up with length spacing², so it is a zero vector after terrain_free, which sets the
    // spacing to 0.
    normal[1] = t.spacing * t.spacing;
    return;
  }
  float fx, fz;
  Triangle tri = triangle_at(terrain_grid(t), x, z, &fx, &fz);
  float s = t.spacing;
  // Slopes of the triangle's plane, in height per foot.
  float dhdx = (tri.h_x - tri.h_corner) * tri.step_x / s;
  float dhdz = (tri.h_z - tri.h_corner) * tri.step_z / s;
  // The triangle's normal scaled by s² and not of unit length. With s = 2 and a 2-foot rise over
  // one step along +x, dhdx = 1 and the normal is (-4, 4, 0), a 45° slope.
  normal[0] = -dhdx * s * s;
  normal[1] = s * s;
  normal[2] = -dhdz * s * s;
}

int terrain_tile_at(const Terrain& t, float x, float z) {
  if (t.tile_map.empty()) return 0;
  float last = static_cast<float>(t.tiles_per_side - 1);
  // Written so that a NaN coordinate lands on tile 0 rather than converting.
  float a = x / t.spacing * 0.5f, b = z / t.spacing * 0.5f;
  a = a > 0 ? std::min(a, last) : 0;
  b = b > 0 ? std::min(b, last) : 0;
  return t.tile_map[static_cast<int>(a) + static_cast<size_t>(static_cast<int>(b)) * t.tiles_per_side];
}

float surface_friction(const SurfaceTile& tile, float speed) {
  const FrictionPoint* p = tile.friction;
  float speed2 = speed * speed;
  int k = 0;
  while (k < kCurvePoints && p[k].speed != 0 && p[k].speed * p[k].speed <= speed2) ++k;
  if (k == 0) return p[0].value;
  if (k == kCurvePoints || p[k].speed == 0) return p[k - 1].value;
  float s0 = p[k - 1].speed * p[k - 1].speed, s1 = p[k].speed * p[k].speed;
  // Interpolated in speed squared. Points (speed 10, 1.0) and (speed 20, 0.5) at speed 15 give f =
  // (225 - 100) / (400 - 100) ≈ 0.42 and friction ≈ 0.79. Below the first point or past the last,
  // the end value holds.
  float f = std::clamp((speed2 - s0) / (s1 - s0), 0.0f, 1.0f);
  return p[k - 1].value + f * (p[k].value - p[k - 1].value);
}

RollResistPoint surface_roll_resist(const SurfaceTile& tile, float speed) {
  const RollResistPoint* p = tile.roll_resist;
  // Same walk on the plain speed, interpolating low and high linearly; the speed that was asked
  // for comes back as the third field.
  int k = 0;
  while (k < kCurvePoints && p[k].speed != 0 && p[k].speed <= speed) ++k;
  if (k == 0) return {p[0].low, p[0].high, speed};
  if (k == kCurvePoints || p[k].speed == 0) return {p[k - 1].low, p[k - 1].high, speed};
  float f = std::clamp((speed - p[k - 1].speed) / (p[k].speed - p[k - 1].speed), 0.0f, 1.0f);
  return {p[k - 1].low + f * (p[k].low - p[k - 1].low),
          p[k - 1].high + f * (p[k].high - p[k - 1].high), speed};
}

bool terrain_save(Terrain* t, const char* folder) {
  if (t->heights.empty()) return false;
  // The saved range is recomputed so it covers the heights exactly.
  auto [low, high] = std::minmax_element(t->heights.begin(), t->heights.end());
  t->min_height = *low;
  t->max_height = *high;
  auto open_out = [&](const char* file) {
    std::string name = std::string(folder) + "/" + file;
    Stream* out = stream_open(name.c_str(), "wb");
    if (!out) post_messagef("Can't open '%s'", file);
    return out;
  };
  int v = t->vertices_per_side;

  // Files are written one after another, and the save stops at the first failure, leaving earlier
  // files written.
  Stream* out = open_out("terrain.hf");
  if (!out) return false;
  // No ':' follows the header, so the loader reads the heights back from terrain.png.
  stream_printf(out, "%d %f %f %f\n", t->size_log2, t->spacing, t->min_height, t->max_height);
  if (!stream_close_reported(out, "terrain.hf")) return false;

  std::vector<uint16_t> samples(t->heights.size());
  double range = static_cast<double>(t->max_height) - t->min_height;
  for (size_t k = 0; k < samples.size(); ++k) {
    // Rounded to nearest: min 0, max 100 and height 50 give 32767.5 + 0.5, so 32768. Flat ground,
    // with a range of 0, saves every sample as 0.
    double q = range > 0 ? (t->heights[k] - t->min_height) * (1 / range) * 65535 + 0.5 : 0;
    samples[k] = static_cast<uint16_t>(std::clamp(static_cast<int>(q), 0, 65535));
  }
  std::string png = std::string(folder) + "/terrain.png";
  if (!png_write_grey16(png.c_str(), samples.data(), v)) {
    post_message(image_error());
    return false;
  }

  std::vector<uint8_t> brighter(t->shading.size());
  for (size_t k = 0; k < brighter.size(); ++k)
    brighter[k] = static_cast<uint8_t>(std::min(2 * t->shading[k], 255));
  for (auto [file, bytes] : {std::pair{"shading.ppm", &brighter}, std::pair{"shadingx2.ppm", &t->shading}}) {
    out = open_out(file);
    if (!out) return false;
    stream_printf(out, "P6\n%d %d\n255\n", v, v);
    stream_write(out, bytes->data(), bytes->size());
    if (!stream_close_reported(out, file)) return false;
  }

  out = open_out("tilemap");
  if (!out) return false;
  // Raw bytes, one per tile, as terrain_load reads them back.
  stream_write(out, t->tile_map.data(), t->tile_map.size());
  if (!stream_close_reported(out, "tilemap")) return false;

  // Written even when empty, so the old list does not come back once every
  // decal was deleted.
  out = open_out("decals");
  if (!out) return false;
  for (const Decal& d : t->decals)
    stream_printf(out, "[%f %f] %f %f %f %s\n", d.x, d.z, d.angle, d.size, d.aspect, d.name.c_str());
  return stream_close_reported(out, "decals");
}
