// Lighting of a track. The "lighting" file holds one keyword per line followed by
// its argument; a line with an unknown keyword stops the reading, so a damaged
// file still gives everything up to the damage. Flare elements gather into the
// flare being built until a "flare_point" (a world position, feet) or
// "flare_vector" (a direction toward a light at infinity) closes it. The sun
// vector points from the ground toward the sun. Only names of pictures are kept:
// textures need a GL context, which the drawing code has and this reader may not.
#include "assets/lighting.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/messages.h"

namespace {

constexpr int kLineBytes = 1024;  // lines longer than this are read as several
constexpr const char* kSkyDefaults[kSkyFaces] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm",
                                                 "@sky-w.ppm", "@sky-u.ppm"};
constexpr const char* kSkyKeywords[kSkyFaces] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
constexpr const char* kSkyEnvDefault = "@sky-env.ppm";

struct LightingState {
  Lighting lighting;  // what the renderer uses
  Flare building;     // the flare that elements are being added to
};

LightingState state;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Reads " [ %f %f %f ] "; values that do not read keep what they held.
void vector_read(const char* argument, std::array<float, 3>* v) {
  text_scanf(argument, " [ %f %f %f ] ", &(*v)[0], &(*v)[1], &(*v)[2]);
}

void flare_element_read(const char* argument) {
  FlareElement element;
  char name[kLineBytes];
  int read = text_scanf(argument, " [ %f %f ] [ %f %f %f ] %f %1023s", &element.across,
                    &element.along, &element.color[0], &element.color[1], &element.color[2],
                    &element.size, name);
  if (read != 7 || state.building.elements.size() >= kMaxFlareElements) return;
  element.texture = name;
  state.building.elements.push_back(std::move(element));
}

void flare_finish(const char* argument, int directional) {
  vector_read(argument, &state.building.position);
  state.building.directional = directional;
  state.lighting.flares.push_back(std::move(state.building));
  state.building = Flare{};
}

// Applies one line; false for an unknown keyword.
bool lighting_line(char* line) {
  line[strcspn(line, "\n")] = 0;
  // A file saved with DOS line ends would otherwise carry the return into picture names.
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\r') line[length - 1] = 0;
  char* keyword = line;
  while (is_blank(*keyword)) ++keyword;
  char* end = keyword;
  while (*end && !is_blank(*end)) ++end;
  char* argument = end;
  while (is_blank(*argument)) ++argument;
  *end = 0;
  if (!*keyword) return true;

  Lighting& l = state.lighting;
  if (!strcmp(keyword, "sun_vector")) vector_read(argument, &l.sun_vector);
  else if (!strcmp(keyword, "sun_color")) vector_read(argument, &l.sun_color);
  else if (!strcmp(keyword, "ambient")) vector_read(argument, &l.ambient);
  else if (!strcmp(keyword, "global_ambient")) vector_read(argument, &l.global_ambient);
  else if (!strcmp(keyword, "sky_env")) l.sky_env = argument;
  else if (!strcmp(keyword, "flare_element")) flare_element_read(argument);
  else if (!strcmp(keyword, "flare_point")) flare_finish(argument, 0);
  else if (!strcmp(keyword, "flare_vector")) flare_finish(argument, 1);
  else if (!strcmp(keyword, "fog")) {
    std::array<float, 3> color;
    float density;
    if (text_scanf(argument, " [ %f %f %f ] %f ", &color[0], &color[1], &color[2], &density) == 4) {
      l.fog_color = color;
      l.fog_density = density;
    }
  } else {
    for (int face = 0; face < kSkyFaces; ++face) {
      if (!strcmp(keyword, kSkyKeywords[face])) {
        l.sky[face] = argument;
        return true;
      }
    }
    post_messagef("Error reading lighting: Unknown identifier '%.950s'\n", keyword);
    return false;
  }
  return true;
}

// A sun vector of zero length has no direction; the default one stands in.
void sun_vector_normalise(std::array<float, 3>* v) {
  float length = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
  if (!(length > 0) || !std::isfinite(length)) {
    *v = {1, 1, 1};
    length = std::sqrt(3.0f);
  }
  for (float& c : *v) c /= length;
}

}  // namespace

bool lighting_load(const char* folder) {
  lighting_free();
  std::string name = std::string(folder) + "/lighting";
  Stream* stream = stream_open(name.c_str(), "rb");
  if (!stream) return false;
  char line[kLineBytes];
  while (stream_gets(stream, line, kLineBytes)) {
    if (!lighting_line(line)) break;
  }
  stream_close(stream);

  Lighting& l = state.lighting;
  sun_vector_normalise(&l.sun_vector);
  for (int face = 0; face < kSkyFaces; ++face) {
    if (l.sky[face].empty()) l.sky[face] = kSkyDefaults[face];
  }
  if (l.sky_env.empty()) l.sky_env = kSkyEnvDefault;
  return true;
}

const Lighting& lighting() { return state.lighting; }

Lighting& lighting_edit() { return state.lighting; }

void lighting_free() { state = LightingState{}; }
