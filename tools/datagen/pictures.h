// Pictures for the data set: a plain pixel buffer and its file encodings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Rows top to bottom, channels interleaved (1 grey, 3 RGB, 4 RGBA).
struct Image {
  int width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;

  Image() = default;
  Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(static_cast<size_t>(w) * h * c) {}
  uint8_t* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * channels; }
  const uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
  }
};

// A PNG file (8-bit, grey, RGB or RGBA by channels) with optional text chunks
// such as "[mip_max_alpha]". The bytes depend only on the picture.
std::string png_bytes(const Image& image, const std::vector<std::string>& texts = {});

// A binary PPM ("P6", 3 channels) or PGM ("P5", 1 channel).
std::string ppm_bytes(const Image& image);
std::string pgm_bytes(const Image& image);

// A small deterministic random generator for textures and scatter (xorshift).
struct Noise {
  uint32_t state;
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x9e3779b9u) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform in [0, 1).
  double unit() { return (next() >> 8) * (1.0 / 16777216.0); }
  // Uniform in [low, high).
  double range(double low, double high) { return low + (high - low) * unit(); }
};

// Smooth value noise in [0, 1) over the plane, period-free, from a seed.
double value_noise(double x, double y, uint32_t seed);
