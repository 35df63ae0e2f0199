// A track's lighting: sun, ambient light, sky pictures, fog and lens flares, as
// read from the "lighting" file of its folder.
#pragma once

#include <array>
#include <string>
#include <vector>

constexpr int kMaxFlareElements = 8;
constexpr int kSkyFaces = 5;  // north (-z), east (+x), south (+z), west (-x), up (+y)

// One sprite of a lens flare, placed on the line from the screen centre through the light.
struct FlareElement {
  float across = 0, along = 0;  // offsets across and along that line, view units
  std::array<float, 3> color{1, 1, 1};
  float size = 1;       // half-size of the square, view units
  std::string texture;  // texture data name, "" for none
};

// A lens flare: a light at a world point or in a direction.
struct Flare {
  std::array<float, 3> position{};     // world point, or a direction toward the light
  int directional = 0;                 // 0 "flare_point", 1 "flare_vector"
  std::vector<FlareElement> elements;  // at most kMaxFlareElements
  std::array<float, 2> screen{};       // the light's screen position, set each frame
  float visibility = 0;                // 0..1, set each frame
};

// The lighting of the loaded track. Pictures are kept as data names; the renderer
// loads them as textures when it first draws with them.
struct Lighting {
  std::array<float, 3> sun_vector{1, 1, 1};  // toward the sun; unit length once a file was read
  std::array<float, 3> sun_color{1, 1, 1};
  std::array<float, 3> ambient{0.5f, 0.5f, 0.5f};
  std::array<float, 3> global_ambient{0.2f, 0.2f, 0.2f};
  std::array<std::string, kSkyFaces> sky;  // sky box face pictures, "" for none
  std::string sky_env;                     // the sky's reflection picture, "" for none
  std::array<float, 3> fog_color{};
  float fog_density = 0;  // 0: no fog
  std::vector<Flare> flares;
};

// Sets the defaults, then reads "lighting" in the track's folder (its "@" data
// name, as "@rabbithill"). An unknown keyword is reported and ends the reading,
// keeping what came before. Returns false when the file could not be opened,
// which leaves the defaults without sky pictures.
bool lighting_load(const char* folder);

// The lighting now in force.
const Lighting& lighting();

// The lighting for the flare pass, which records each flare's screen position and
// visibility every frame.
Lighting& lighting_edit();

// Drops the flares and returns to the defaults without sky pictures (track unload, tests).
void lighting_free();
