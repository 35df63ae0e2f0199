// Picture encodings for the generator. PNGs are written to memory through
// libpng with no time chunk, so two runs give the same bytes.

#include "pictures.h"

#include <png.h>

#include <cmath>

namespace {

// The libpng write callback. The io pointer is the output string handed to png_set_write_fn, so
// each block libpng emits is appended in order.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Output goes to a string in memory, so there is nothing to flush.
void flush_nothing(png_structp) {}

// Mixes a lattice point with the seed. Each coordinate is multiplied in with its own odd constant,
// and the shift-and-multiply rounds then spread every input bit across the word. Negative
// coordinates wrap through the unsigned cast, so they hash like any other.
uint32_t hash2(int x, int y, uint32_t seed) {
  uint32_t h = seed ^ (static_cast<uint32_t>(x) * 0x27d4eb2dU) ^ (static_cast<uint32_t>(y) * 0x165667b1U);
  h ^= h >> 15;
  h *= 0x2c1b3c6dU;
  h ^= h >> 12;
  h *= 0x297a2d39U;
  h ^= h >> 15;
  return h;
}

}  // namespace

std::string png_bytes(const Image& image, const std::vector<std::string>& texts) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The partial output is dropped and an empty string
  // is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  int colour = image.channels == 1   ? PNG_COLOR_TYPE_GRAY
               : image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA
                                     : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, image.width, image.height, 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Each text becomes an uncompressed chunk keyed "Comment". The chunks only borrow the strings'
  // buffers, which outlive png_write_info.
  std::vector<png_text> chunks(texts.size());
  for (size_t k = 0; k < texts.size(); ++k) {
    chunks[k].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[k].key = const_cast<char*>("Comment");
    chunks[k].text = const_cast<char*>(texts[k].c_str());
    chunks[k].text_length = texts[k].size();
  }
  if (!chunks.empty()) png_set_text(png, info, chunks.data(), static_cast<int>(chunks.size()));
  png_write_info(png, info);
  // Row y starts at at(0, y) and holds width * channels bytes, which matches the layout IHDR just
  // declared.
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.at(0, y)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string ppm_bytes(const Image& image) {
  std::string out = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  out.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return out;
}

std::string pgm_bytes(const Image& image) {
  std::string out = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  out.append(reinterpret_cast<const char*>(image.pixels.data()), image.pixels.size());
  return out;
}

double value_noise(double x, double y, uint32_t seed) {
  // floor rather than truncation, so negative coordinates fall in the right cell: x = -0.25 gives
  // x0 = -1 and fx = 0.75.
  int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  double fx = x - x0, fy = y - y0;
  // The top 24 bits of a corner's hash, scaled by 2^-24, give a value in [0, 1) that is fixed for
  // that lattice point and seed.
  auto corner = [&](int cx, int cy) { return (hash2(cx, cy, seed) >> 8) * (1.0 / 16777216.0); };
  // Smoothstep 3t^2 - 2t^3 has zero slope at t = 0 and t = 1, so the surface shows no creases
  // along cell edges.
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  double sx = smooth(fx), sy = smooth(fy);
  // A bilinear blend of the four corners with the smoothed weights. The result never leaves the
  // corners' range, so it stays in [0, 1).
  double top = corner(x0, y0) + sx * (corner(x0 + 1, y0) - corner(x0, y0));
  double bottom = corner(x0, y0 + 1) + sx * (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1));
  return top + sy * (bottom - top);
}
