// The tracks of the data set. Each track folder is generated from a description
// of its course; heights are written as inline 16-bit samples after the header.

#include <cmath>
#include <cstdio>
#include <string>

#include "datagen.h"

namespace {

// The height field header and its inline samples: "n spacing min max", ":", then
// (2^(n+1) + 1)^2 little-endian 16-bit samples, row by row.
std::string height_field(int size_log2, float spacing, float min_height, float max_height,
                         double (*height_at)(double x, double z)) {
  char header[128];
  std::snprintf(header, sizeof header, "%d %f %f %f\n:", size_log2, spacing, min_height,
                max_height);
  std::string bytes = header;
  int vertices = (2 << size_log2) + 1;
  for (int j = 0; j < vertices; ++j) {
    for (int i = 0; i < vertices; ++i) {
      double h = height_at(i * spacing, j * spacing);
      double q = std::round((h - min_height) / (max_height - min_height) * 65535.0);
      unsigned sample = static_cast<unsigned>(std::fmin(std::fmax(q, 0.0), 65535.0));
      bytes += static_cast<char>(sample & 0xff);
      bytes += static_cast<char>(sample >> 8);
    }
  }
  return bytes;
}

// Rolling ground around a raised middle: the start of the default track.
double rabbithill_height(double x, double z) {
  return 10 + 4 * std::sin(x * 0.01) * std::cos(z * 0.013) + 2 * std::sin((x + z) * 0.02);
}

}  // namespace

bool tracks_generate(const std::string& staging) {
  return datagen_write(staging, "rabbithill/terrain.hf",
                       height_field(7, 2.0f, 0.0f, 50.0f, rabbithill_height)) &&
         datagen_write(staging, "rabbithill/desc", "Rabbit Hill\n");
}
