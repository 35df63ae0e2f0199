// Pictures: the decoders for PNG, PPM, PGM, "Q6"/"Q7" and ".seq" animations, the
// mipmap chains they become, and PNG writing. No GL here; texture.h uploads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Stream;

// Pictures wider or higher than this are refused, so a damaged header cannot ask
// for gigabytes.
constexpr int kMaxPictureSide = 8192;

// A picture with all its mipmap levels in one buffer: level 0 (rows top to
// bottom, channels interleaved), then each level halved (at least 1) down to 1 x 1.
struct Picture {
  int width = 0, height = 0;   // of the first kept level
  int channels = 0;            // 1, 3 or 4 bytes per pixel
  bool max_alpha = false;      // coarser levels keep the largest alpha of their block
  std::vector<uint8_t> chain;  // every level as read, finest first
  size_t start = 0;            // byte offset of the first kept level; dropped levels lie before it

  uint8_t* pixels() { return chain.data() + start; }
  const uint8_t* pixels() const { return chain.data() + start; }
};

// An animation read from a ".seq" file: pictures and the order they are shown in.
struct Sequence {
  int frame_count = 0;          // steps in the play order
  int frame_ticks = 0;          // physics ticks per step
  int loop = 0;                 // nonzero: the play order repeats
  std::vector<int> order;       // image index per step
  std::vector<Picture> images;  // all of one size and channel count
};

// Bytes of a chain whose level 0 is width x height (levels down to 1 x 1).
size_t mip_chain_bytes(int width, int height, int channels);

// Fills every level after level 0 of the chain by reducing the level before it.
void mip_chain_build(uint8_t* chain, int width, int height, int channels, bool max_alpha);

// Makes the chain of a "[mip_custom]" file (width x file_height, each level cut
// from its place in the file). False, leaving the picture untouched, when the
// file's height is not two thirds of a level 0 height.
bool mip_chain_cut(const uint8_t* file, int width, int file_height, int channels,
                   Picture* picture);

// Skips levels while fewer than detail_level are skipped and both sides exceed 128.
void picture_drop_levels(Picture* picture, int detail_level);

// Stretches a picture whose sides are not powers of two to the next powers of two
// by nearest sampling and rebuilds its chain; false when nothing had to change.
bool picture_to_power_of_two(Picture* picture);

// Turns an RGB picture into RGBA with alpha 255 on every kept level.
void picture_add_alpha(Picture* picture);

enum class PictureRead { kFailed, kPicture, kSequence };

// Reads a picture file from its start: "Q7", "Q6", "P3"/"P6" (and "ANIM1" into the
// sequence when one is given) chosen by the first word, anything else as PNG,
// which the name opens again. Returns what was read; kFailed leaves an error text.
PictureRead picture_read(Stream* stream, const char* name, Picture* picture,
                         Sequence* sequence);

// Opens and reads a picture ("Q7", "Q6", "P3"/"P6" or PNG); false when it cannot
// be opened ("Can't open '%.950s'" as the error text) or read.
bool picture_load(const char* name, Picture* picture);

// Reads a "P6" or "P3" picture from the stream's start, with its RGB chain.
bool ppm_read(Stream* stream, Picture* picture);

// Reads a "P5" or "P2" picture from the stream's start: one channel, level 0 only.
bool pgm_read(Stream* stream, Picture* picture);

// Reads a PNG from the stream's start as RGB or RGBA with its chain; the name is
// only for messages.
bool png_read(Stream* stream, const char* name, Picture* picture);

// Reads the rest of a ".seq" file after its "ANIM1" magic. Errors are reported
// and leave the sequence empty.
bool seq_read(Stream* stream, Sequence* sequence);

// Reads a height picture: one 16-bit sample per pixel, row by row (8-bit values v
// become v x 257; palettes expanded, alpha stripped, colour made grey). False
// when the file cannot be opened or read.
bool png_read_heights(const char* name, std::vector<uint16_t>* samples, int* width,
                      int* height);

// Writes a size x size 16-bit grey PNG from host-order samples, rows top to
// bottom; false when the file cannot be written.
bool png_write_grey16(const char* name, const uint16_t* samples, int size);

// Writes an 8-bit RGB PNG from rows given bottom to top (as read back from the
// frame buffer); false when the file cannot be written.
bool png_write_rgb(const char* name, const uint8_t* pixels, int width, int height);

// The text of the latest failed read ("" before the first).
const char* image_error();

