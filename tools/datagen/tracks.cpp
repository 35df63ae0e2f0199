// The tracks of the data set. Each track folder is generated from a description
// of its ground and course: heights as inline 16-bit samples after the header,
// the surface table, the tile map, shading baked from the sun, and the timing
// gates around the course.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "datagen.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Ground {
  int size_log2;
  float spacing;
  float min_height, max_height;
  double (*height_at)(double x, double z);
  int vertices() const { return (2 << size_log2) + 1; }
  float world() const { return (vertices() - 1) * spacing; }
};

// "n spacing min max", ":", then the little-endian 16-bit samples row by row.
std::string height_field(const Ground& g) {
  char header[128];
  std::snprintf(header, sizeof header, "%d %f %f %f\n:", g.size_log2, g.spacing, g.min_height,
                g.max_height);
  std::string bytes = header;
  int v = g.vertices();
  for (int j = 0; j < v; ++j) {
    for (int i = 0; i < v; ++i) {
      double h = g.height_at(i * g.spacing, j * g.spacing);
      double q = std::round((h - g.min_height) / (g.max_height - g.min_height) * 65535.0);
      unsigned sample = static_cast<unsigned>(std::fmin(std::fmax(q, 0.0), 65535.0));
      bytes += static_cast<char>(sample & 0xff);
      bytes += static_cast<char>(sample >> 8);
    }
  }
  return bytes;
}

// Shading baked from a sun high in the south-west, stored at full brightness.
std::string shading(const Ground& g) {
  int v = g.vertices();
  std::string bytes = "P6\n" + std::to_string(v) + " " + std::to_string(v) + "\n255\n";
  const double sun[3] = {-0.4, 0.8, 0.45};
  for (int j = 0; j < v; ++j) {
    for (int i = 0; i < v; ++i) {
      double x = i * g.spacing, z = j * g.spacing;
      double dx = (g.height_at(x + g.spacing, z) - g.height_at(x - g.spacing, z)) / (2 * g.spacing);
      double dz = (g.height_at(x, z + g.spacing) - g.height_at(x, z - g.spacing)) / (2 * g.spacing);
      double n[3] = {-dx, 1, -dz};
      double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      double light = 0.45 + 0.55 * std::fmax(0.0, (n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2]) / length);
      unsigned char value = static_cast<unsigned char>(std::fmin(255.0, 255 * light));
      bytes.append(3, static_cast<char>(value));
    }
  }
  return bytes;
}

// A tile picture: a noisy colour, deterministic.
std::string tile_picture(int size, int r, int g, int b, unsigned seed) {
  std::string bytes = "P6\n" + std::to_string(size) + " " + std::to_string(size) + "\n255\n";
  for (int k = 0; k < size * size; ++k) {
    seed = seed * 1103515245u + 12345u;
    int d = static_cast<int>((seed >> 16) % 41) - 20;
    for (int c : {r, g, b}) bytes += static_cast<char>(std::fmin(255, std::fmax(0, c + d)));
  }
  return bytes;
}

// Rolling ground around a raised middle.
double rabbithill_height(double x, double z) {
  return 10 + 4 * std::sin(x * 0.01) * std::cos(z * 0.013) + 2 * std::sin((x + z) * 0.02);
}

// Gates around a loop centred in the world, riders turning left (counter-clockwise seen from above).
std::string loop_gates(float centre, float radius, int gate_count, int starts) {
  std::string text = "startinggate:\n";
  char line[160];
  for (int s = 0; s < starts; ++s) {
    // Side by side across the start straight, facing -z (angle 0).
    std::snprintf(line, sizeof line, "[ %f 0 %f ] 0\n", centre + radius - 12 + 3.0f * (s % 8),
                  centre + 20 + 6.0f * (s / 8));
    text += line;
  }
  text += "checkpoints:\n";
  for (int g = 0; g < gate_count; ++g) {
    double a = 2 * kPi * g / gate_count;
    double x = centre + radius * std::cos(a), z = centre - radius * std::sin(a);
    double dx = -std::sin(a), dz = -std::cos(a);
    std::snprintf(line, sizeof line, "20 [ %f 0 %f ] [ %f 0 %f ]\n", x, z, dx, dz);
    text += line;
  }
  text += "firstlap:\n";
  for (int g = 1; g <= gate_count; ++g) text += std::to_string(g % gate_count) + " ";
  text += "\nnormallap:\n";
  for (int g = 1; g <= gate_count; ++g) text += std::to_string(g % gate_count) + " ";
  return text + "\n";
}

bool track_generate(const std::string& staging, const std::string& name, const char* description,
                    const Ground& ground) {
  int u = 1 << ground.size_log2;
  std::string tilemap(static_cast<size_t>(u) * u, '\0');
  for (int b = 0; b < u; ++b)
    for (int a = 0; a < u; ++a)
      if ((a / 8 + b / 8) % 5 == 0) tilemap[a + static_cast<size_t>(b) * u] = 1;
  const std::string tileinfo =
      "texture @" + name + "/dirt.ppm\nfriction 1.1 10\nfriction 0.9 60\n"
      "roll_resist 5 15 1\nroost count=10\naddtile\n"
      "texture @" + name + "/grass.ppm\nfriction 0.8 10\nfriction 0.6 60\n"
      "roll_resist 8 20 1\naddtile\n";
  std::string dir = name + "/";
  return datagen_write(staging, dir + "terrain.hf", height_field(ground)) &&
         datagen_write(staging, dir + "tileinfo", tileinfo) &&
         datagen_write(staging, dir + "tilemap", tilemap) &&
         datagen_write(staging, dir + "shading.ppm", shading(ground)) &&
         datagen_write(staging, dir + "dirt.ppm", tile_picture(64, 140, 100, 60, 7)) &&
         datagen_write(staging, dir + "grass.ppm", tile_picture(64, 70, 130, 50, 11)) &&
         datagen_write(staging, dir + "timing_gates",
                       loop_gates(ground.world() / 2, ground.world() / 3, 8, 40)) &&
         datagen_write(staging, dir + "desc", std::string(description) + "\n");
}

}  // namespace

// The start gate's collision shape: a row of spheres along the bar the bikes
// wait behind, 3 ft up, across the gate's width.
std::string startgate_shape() {
  std::string text = "5\n";
  char line[96];
  for (int k = 0; k < 5; ++k) {
    std::snprintf(line, sizeof line, "%f 1.0 0.0 0.5 0.6 2000 50\n", -1.2 + 0.6 * k);
    text += line;
  }
  return text;
}

bool tracks_generate(const std::string& staging) {
  return datagen_write(staging, "startgate.shp", startgate_shape()) &&
         datagen_write(staging, "startgate.ppm", tile_picture(32, 200, 200, 210, 3)) && track_generate(staging, "rabbithill", "Rabbit Hill",
                        Ground{7, 2.0f, 0.0f, 50.0f, rabbithill_height});
}
