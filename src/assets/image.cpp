// Pictures on the processor. Every format decodes straight into one buffer that
// has room for the whole mipmap chain: level 0 is the picture as stored (rows top
// to bottom, 1, 3 or 4 interleaved bytes per pixel), and each further level halves
// both sides (never below 1) down to 1 x 1. A coarser level is the truncated mean
// of 2 x 2 blocks (2 pixels where a side is 1); with alpha, colours are weighted
// by alpha so transparent texels do not bleed their colour into the edges of cut
// outs, and "[mip_max_alpha]" pictures keep the largest alpha so thin opaque
// details survive the distance. Dropping fine levels only moves a start offset.
//
// libpng reports errors by a long jump back into png_decode and png_encode;
// neither keeps anything with a destructor on its own frame, and the buffers live
// in a record owned by the caller, so the jump skips no clean-up.
#include "assets/image.h"


#include <png.h>  // PNG reading and writing

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/files.h"
#include "core/messages.h"
#include "platform/log.h"

namespace {

constexpr int kMaxSequenceSteps = 65536;
constexpr int kMaxSequenceImages = 1024;
constexpr size_t kMaxSequenceBytes = size_t{256} << 20;  // all the pictures of one animation
constexpr int kSeqLineSize = 1024;  // a "PNG" line of a ".seq" file, name included

struct ImageState {
  char error[256] = "";  // text of the latest failed read
};

ImageState image;

void error_set(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error_set(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(image.error, sizeof image.error, format, args);
  va_end(args);
}

int level_side(int side) { return std::max(1, side / 2); }

int power_of_two_above(int side) {
  int result = 1;
  while (result < side) result <<= 1;
  return result;
}

bool side_fits(int side) { return side >= 1 && side <= kMaxPictureSide; }

// One coarser level from the one before (w x h).
void level_reduce(const uint8_t* source, int w, int h, int channels, bool max_alpha,
                  uint8_t* target) {
  int target_w = level_side(w), target_h = level_side(h);
  int span_x = w == 1 ? 1 : 2, span_y = h == 1 ? 1 : 2;
  int count = span_x * span_y;
  for (int y = 0; y < target_h; ++y) {
    for (int x = 0; x < target_w; ++x) {
      const uint8_t* block[4];
      int n = 0;
      for (int dy = 0; dy < span_y; ++dy)
        for (int dx = 0; dx < span_x; ++dx)
          block[n++] = source + ((static_cast<size_t>(y * span_y + dy) * w) + x * span_x + dx) * channels;
      uint8_t* out = target + (static_cast<size_t>(y) * target_w + x) * channels;
      int colours = channels;
      int alpha_sum = 0;
      bool opaque = true;
      if (channels == 4) {
        colours = 3;
        int alpha_max = 0;
        for (int i = 0; i < count; ++i) {
          int a = block[i][3];
          alpha_sum += a;
          alpha_max = std::max(alpha_max, a);
          opaque = opaque && a == 255;
        }
        out[3] = static_cast<uint8_t>(max_alpha ? alpha_max : alpha_sum / count);
      }
      bool weighted = channels == 4 && alpha_sum > 0 && !opaque;
      for (int c = 0; c < colours; ++c) {
        int sum = 0;
        for (int i = 0; i < count; ++i) sum += weighted ? block[i][c] * block[i][3] : block[i][c];
        out[c] = static_cast<uint8_t>(weighted ? sum / alpha_sum : sum / count);
      }
    }
  }
}

// Skips comment lines ("#" to the end of the line) and the white space before them.
void comments_skip(Stream* stream) {
  char mark[2];
  while (stream_scanf(stream, " %1[#]%*[^\n]", mark) == 1) {
  }
}

// A decimal number after optional comment lines; false when there is none.
bool number_read(Stream* stream, int* value) {
  comments_skip(stream);
  return stream_scanf(stream, "%d", value) == 1;
}

uint8_t sample_scale(long long value, int maximum) {
  if (maximum != 255) value = value * 255 / maximum;
  return static_cast<uint8_t>(std::clamp(value, 0LL, 255LL));
}

// Reads count samples, bytes or text numbers, scaled from 0..maximum to 0..255,
// into out (which is replaced). The room grows a block at a time as the data
// comes, so a header that claims more than the file holds costs only the file.
bool samples_read(Stream* stream, bool text, int maximum, std::vector<uint8_t>* out, size_t count) {
  constexpr size_t kBlock = size_t{1} << 20;
  out->clear();
  while (out->size() < count) {
    size_t at = out->size(), part = std::min(kBlock, count - at);
    out->resize(at + part);
    uint8_t* p = out->data() + at;
    if (!text && stream_read(stream, p, part) != part) return false;
    for (size_t i = 0; i < part; ++i) {
      int value = p[i];
      if (text && !number_read(stream, &value)) return false;
      if (text || maximum != 255) p[i] = sample_scale(value, maximum);
    }
  }
  return true;
}

// The rest of a PPM or PGM after its magic: width, height, maximum, samples.
bool netpbm_body(Stream* stream, const char* kind, int channels, bool text, Picture* picture) {
  int width, height, maximum;
  if (!number_read(stream, &width) || !number_read(stream, &height) ||
      !number_read(stream, &maximum) || !side_fits(width) || !side_fits(height) ||
      maximum < 1 || maximum > 65535) {
    error_set("Can't get %s dimensions", kind);
    return false;
  }
  if (!text && stream_getc(stream) < 0) {
    error_set("Can't read %s data", kind);
    return false;
  }
  bool chain = channels == 3;
  picture->width = width;
  picture->height = height;
  picture->channels = channels;
  if (!samples_read(stream, text, maximum, &picture->chain,
                    static_cast<size_t>(width) * height * channels)) {
    error_set("Can't read %s data", kind);
    return false;
  }
  if (chain) picture->chain.resize(mip_chain_bytes(width, height, channels));
  if (chain) mip_chain_build(picture->chain.data(), width, height, channels, false);
  return true;
}

// The rest of a "Q6" or "Q7" picture after its magic. Each stored byte is the
// change from a prediction out of the decoded neighbours of the same channel,
// which keeps smooth pictures small once archived.
bool q_body(Stream* stream, const char* magic, int channels, Picture* picture) {
  int width, height;
  if (!number_read(stream, &width) || !number_read(stream, &height) || !side_fits(width) ||
      !side_fits(height)) {
    error_set("Can't get %s dimensions", magic);
    return false;
  }
  size_t row = static_cast<size_t>(width) * channels;
  picture->width = width;
  picture->height = height;
  picture->channels = channels;
  if (stream_getc(stream) < 0 || !samples_read(stream, false, 255, &picture->chain, row * height)) {
    error_set("Can't read %s data", magic);
    return false;
  }
  picture->chain.resize(mip_chain_bytes(width, height, channels));
  uint8_t* p = picture->chain.data();
  // Decoding in place works because every prediction looks only at earlier bytes.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        size_t at = y * row + static_cast<size_t>(x) * channels + c;
        int prediction = 0;
        if (y == 0 && x > 0) {
          prediction = p[at - channels];
        } else if (y > 0 && x == 0) {
          prediction = p[at - row];
        } else if (y > 0) {
          prediction = std::clamp(p[at - channels] + p[at - row] - p[at - row - channels], 0, 255);
        }
        p[at] = static_cast<uint8_t>(p[at] + prediction);
      }
    }
  }
  mip_chain_build(p, width, height, channels, false);
  return true;
}

// ---- libpng plumbing ----

enum class PngMode { kPicture, kHeights };

// What one PNG read produced. It lives in the caller's frame, so libpng's jump
// back into png_decode never skips a destructor.
struct PngDecoded {
  int width = 0, height = 0, channels = 0, bit_depth = 0;
  bool max_alpha = false;  // a text chunk holds "[mip_max_alpha]"
  bool custom = false;     // a text chunk holds "[mip_custom]"
  std::vector<uint8_t> pixels;  // rows top to bottom; a picture gets room for its chain
  std::vector<png_bytep> rows;
};

void png_stream_read(png_structp png, png_bytep data, size_t length) {
  if (stream_read(static_cast<Stream*>(png_get_io_ptr(png)), data, length) != length)
    png_error(png, "Unexpected end of PNG data");
}

void png_stream_write(png_structp png, png_bytep data, size_t length) {
  if (stream_write(static_cast<Stream*>(png_get_io_ptr(png)), data, length) != length)
    png_error(png, "Can't write PNG data");
}

void png_stream_flush(png_structp png) { stream_flush(static_cast<Stream*>(png_get_io_ptr(png))); }

// libpng's error handler: keep the text and jump back to the reader or writer.
void png_fail(png_structp png, png_const_charp message) {
  error_set("%s", message);
  png_longjmp(png, 1);
}

// Warnings (odd colour profiles and the like) change nothing we show.
void png_warn(png_structp, png_const_charp) {}

void png_texts_scan(png_structp png, png_infop info, PngDecoded* out) {
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png, info, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const char* text = texts[i].text;
    if (!text) continue;
    if (std::strstr(text, "[mip_max_alpha]")) out->max_alpha = true;
    if (std::strstr(text, "[mip_custom]")) out->custom = true;
  }
}

void png_picture_transforms(png_structp png, png_infop info, int depth, int colour) {
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
}

void png_height_transforms(png_structp png, int depth, int colour) {
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (colour & PNG_COLOR_MASK_COLOR)
    png_set_rgb_to_gray_fixed(png, PNG_ERROR_ACTION_NONE, -1, -1);  // libpng's own weights
}

bool png_decode(Stream* stream, PngMode mode, PngDecoded* out) {
  png_byte signature[8];
  if (stream_read(stream, signature, sizeof signature) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    error_set("Not a PNG file");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  png_infop end_info = png_create_info_struct(png);
  if (!info || !end_info) {
    png_destroy_read_struct(&png, &info, &end_info);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, &end_info);
    return false;
  }
  png_set_read_fn(png, stream, png_stream_read);
  png_set_sig_bytes(png, sizeof signature);
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_read_info(png, info);
  png_uint_32 width, height;
  int depth, colour;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  if (mode == PngMode::kPicture)
    png_picture_transforms(png, info, depth, colour);
  else
    png_height_transforms(png, depth, colour);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->channels = png_get_channels(png, info);
  out->bit_depth = png_get_bit_depth(png, info);
  size_t row_bytes = png_get_rowbytes(png, info);
  bool expected = mode == PngMode::kPicture
                      ? (out->channels == 3 || out->channels == 4) && out->bit_depth == 8
                      : out->channels == 1 && (out->bit_depth == 8 || out->bit_depth == 16);
  if (!expected || row_bytes != width * out->channels * (out->bit_depth / 8))
    png_error(png, "Unexpected PNG layout");
  size_t bytes = mode == PngMode::kPicture ? mip_chain_bytes(out->width, out->height, out->channels)
                                           : row_bytes * height;
  if (passes > 1) {
    out->pixels.assign(bytes, 0);
    out->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) out->rows[y] = out->pixels.data() + y * row_bytes;
    png_read_image(png, out->rows.data());
  } else {
    // Row by row, so a header that claims more than the file holds costs only
    // what the file really holds.
    for (png_uint_32 y = 0; y < height; ++y) {
      out->pixels.resize((y + 1) * row_bytes);
      png_read_row(png, out->pixels.data() + y * row_bytes, nullptr);
    }
    out->pixels.resize(bytes);
  }
  png_texts_scan(png, info, out);
  png_read_end(png, end_info);
  png_texts_scan(png, end_info, out);
  png_destroy_read_struct(&png, &info, &end_info);
  return true;
}

bool png_encode(Stream* stream, int width, int height, int depth, int colour, int transforms,
                png_bytepp rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_warn);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, stream, png_stream_write, png_stream_flush);
  png_set_IHDR(png, info, width, height, depth, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_rows(png, info, rows);
  png_write_png(png, info, transforms, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool png_write(const char* name, int width, int height, int depth, int colour, int transforms,
               std::vector<png_bytep>* rows) {
  Stream* stream = stream_open(name, "wb");
  if (!stream) {
    error_set("Can't open '%.950s'", name);
    return false;
  }
  if (!png_encode(stream, width, height, depth, colour, transforms, rows->data())) {
    stream_abandon(stream);
    error_set("Can't write '%.950s'", name);
    return false;
  }
  if (!stream_close(stream)) {
    error_set("Can't write '%.950s'", name);
    return false;
  }
  return true;
}

bool png_load(const char* name, Picture* picture) {
  Stream* stream = stream_open(name, "rb");
  if (!stream) {
    error_set("Can't open '%.950s'", name);
    return false;
  }
  bool read = png_read(stream, name, picture);
  stream_close(stream);
  return read;
}

// Ends a ".seq" read with a reported error and an empty sequence.
bool seq_fail(Sequence* sequence, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool seq_fail(Sequence* sequence, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(image.error, sizeof image.error, format, args);
  va_end(args);
  post_messagef("%s", image.error);
  *sequence = Sequence{};
  return false;
}

}  // namespace

size_t mip_chain_bytes(int width, int height, int channels) {
  if (width < 1 || height < 1) return 0;
  size_t bytes = 0;
  for (;;) {
    bytes += static_cast<size_t>(width) * height * channels;
    if (width == 1 && height == 1) return bytes;
    width = level_side(width);
    height = level_side(height);
  }
}

void mip_chain_build(uint8_t* chain, int width, int height, int channels, bool max_alpha) {
  while (width > 1 || height > 1) {
    uint8_t* next = chain + static_cast<size_t>(width) * height * channels;
    level_reduce(chain, width, height, channels, max_alpha, next);
    chain = next;
    width = level_side(width);
    height = level_side(height);
  }
}

bool mip_chain_cut(const uint8_t* file, int width, int file_height, int channels,
                   Picture* picture) {
  if (width < 1 || file_height < 3 || 2 * file_height % 3 != 0) return false;
  int w = width, h = 2 * file_height / 3;
  std::vector<uint8_t> chain(mip_chain_bytes(w, h, channels));
  uint8_t* level = chain.data();
  std::memcpy(level, file, static_cast<size_t>(w) * h * channels);
  int row = 0, column = 0, placed_w = w, placed_h = h;
  bool in_file = true;  // once a level would lie outside the file, reduce the rest
  while (w > 1 || h > 1) {
    uint8_t* next = level + static_cast<size_t>(w) * h * channels;
    int next_w = level_side(w), next_h = level_side(h);
    if (row + placed_h < file_height)
      row += placed_h;
    else
      column += placed_w;
    placed_w = next_w;
    placed_h = next_h;
    in_file = in_file && row + next_h <= file_height && column + next_w <= width;
    if (in_file) {
      for (int y = 0; y < next_h; ++y)
        std::memcpy(next + static_cast<size_t>(y) * next_w * channels,
                    file + (static_cast<size_t>(row + y) * width + column) * channels,
                    static_cast<size_t>(next_w) * channels);
    } else {
      level_reduce(level, w, h, channels, picture->max_alpha, next);
    }
    level = next;
    w = next_w;
    h = next_h;
  }
  picture->width = width;
  picture->height = 2 * file_height / 3;
  picture->channels = channels;
  picture->chain = std::move(chain);
  picture->start = 0;
  return true;
}

void picture_drop_levels(Picture* picture, int detail_level) {
  for (int dropped = 0; dropped < detail_level && picture->width > 128 && picture->height > 128;
       ++dropped) {
    picture->start += static_cast<size_t>(picture->width) * picture->height * picture->channels;
    picture->width = level_side(picture->width);
    picture->height = level_side(picture->height);
  }
}

bool picture_to_power_of_two(Picture* picture) {
  int w = picture->width, h = picture->height, channels = picture->channels;
  int target_w = power_of_two_above(w), target_h = power_of_two_above(h);
  if (target_w == w && target_h == h) return false;
  std::vector<uint8_t> chain(mip_chain_bytes(target_w, target_h, channels));
  const uint8_t* source = picture->pixels();
  for (int i = 0; i < target_h; ++i) {
    size_t source_row = static_cast<size_t>(i) * h / target_h;
    for (int j = 0; j < target_w; ++j) {
      size_t source_column = static_cast<size_t>(j) * w / target_w;
      std::memcpy(&chain[(static_cast<size_t>(i) * target_w + j) * channels],
                  source + (source_row * w + source_column) * channels, channels);
    }
  }
  mip_chain_build(chain.data(), target_w, target_h, channels, picture->max_alpha);
  picture->chain = std::move(chain);
  picture->start = 0;
  picture->width = target_w;
  picture->height = target_h;
  return true;
}

void picture_add_alpha(Picture* picture) {
  if (picture->channels != 3) return;
  size_t pixels = mip_chain_bytes(picture->width, picture->height, 1);
  std::vector<uint8_t> chain(pixels * 4);
  const uint8_t* source = picture->pixels();
  for (size_t i = 0; i < pixels; ++i) {
    std::memcpy(&chain[i * 4], source + i * 3, 3);
    chain[i * 4 + 3] = 255;
  }
  picture->chain = std::move(chain);
  picture->start = 0;
  picture->channels = 4;
}

PictureRead picture_read(Stream* stream, const char* name, Picture* picture,
                         Sequence* sequence) {
  *picture = Picture{};
  char word[16] = "";
  stream_scanf(stream, "%15s", word);
  bool read;
  PictureRead kind = PictureRead::kPicture;
  if (!std::strcmp(word, "Q7") || !std::strcmp(word, "Q6")) {
    read = q_body(stream, word, word[1] == '7' ? 4 : 3, picture);
  } else if (!std::strcmp(word, "P6") || !std::strcmp(word, "P3")) {
    read = netpbm_body(stream, "PPM", 3, word[1] == '3', picture);
  } else if (sequence && !std::strcmp(word, "ANIM1")) {
    read = seq_read(stream, sequence);
    kind = PictureRead::kSequence;
  } else {
    // No word of ours: a PNG, read again from the start (compressed streams cannot seek).
    read = png_load(name, picture);
  }
  if (!read) {
    *picture = Picture{};
    return PictureRead::kFailed;
  }
  return kind;
}

bool picture_load(const char* name, Picture* picture) {
  Stream* stream = stream_open(name, "rb");
  if (!stream) {
    error_set("Can't open '%.950s'", name);
    return false;
  }
  bool read = picture_read(stream, name, picture, nullptr) == PictureRead::kPicture;
  stream_close(stream);
  return read;
}

bool ppm_read(Stream* stream, Picture* picture) {
  *picture = Picture{};
  char word[16] = "";
  stream_scanf(stream, "%15s", word);
  if (std::strcmp(word, "P6") != 0 && std::strcmp(word, "P3") != 0) {
    error_set("Can't parse PPM header");
    return false;
  }
  if (netpbm_body(stream, "PPM", 3, word[1] == '3', picture)) return true;
  *picture = Picture{};
  return false;
}

bool pgm_read(Stream* stream, Picture* picture) {
  *picture = Picture{};
  char word[16] = "";
  stream_scanf(stream, "%15s", word);
  if (std::strcmp(word, "P5") != 0 && std::strcmp(word, "P2") != 0) {
    error_set("Can't parse PGM header");
    return false;
  }
  if (netpbm_body(stream, "PGM", 1, word[1] == '2', picture)) return true;
  *picture = Picture{};
  return false;
}

bool png_read(Stream* stream, const char* name, Picture* picture) {
  *picture = Picture{};
  PngDecoded decoded;
  if (!png_decode(stream, PngMode::kPicture, &decoded)) return false;
  picture->max_alpha = decoded.max_alpha;
  if (decoded.custom) {
    if (mip_chain_cut(decoded.pixels.data(), decoded.width, decoded.height, decoded.channels,
                      picture))
      return true;
    // The whole file then stands as an ordinary picture.
    post_messagef("Warning: Invalid height for custom MIP map in '%.950s'", name);
  }
  mip_chain_build(decoded.pixels.data(), decoded.width, decoded.height, decoded.channels,
                  decoded.max_alpha);
  picture->width = decoded.width;
  picture->height = decoded.height;
  picture->channels = decoded.channels;
  picture->chain = std::move(decoded.pixels);
  return true;
}

bool seq_read(Stream* stream, Sequence* sequence) {
  *sequence = Sequence{};
  int steps, images, ticks, loop;
  int fields = stream_scanf(stream, "%d %d %d %d", &steps, &images, &ticks, &loop);
  if (fields < 0) return seq_fail(sequence, "EOF while reading .seq");
  if (fields != 4 || steps < 1 || steps > kMaxSequenceSteps || images < 1 ||
      images > kMaxSequenceImages || ticks < 1)
    return seq_fail(sequence, "Error reading .seq header");
  sequence->frame_count = steps;
  sequence->frame_ticks = ticks;
  sequence->loop = loop;
  // Both lists grow as the file delivers, not as the header claims.
  for (int step = 0; step < steps; ++step) {
    int index = 0;
    int read = stream_scanf(stream, "%d ", &index);
    if (read < 0) return seq_fail(sequence, "EOF while reading .seq");
    if (read != 1 || index < 0 || index >= images)
      return seq_fail(sequence, "Error reading .seq header");
    sequence->order.push_back(index);
  }
  size_t bytes = 0;
  for (int i = 0; i < images; ++i) {
    Picture& picture = sequence->images.emplace_back();
    char word[16] = "";
    stream_scanf(stream, "%15s", word);
    if (!std::strcmp(word, "Q7")) {
      if (!q_body(stream, "Q7", 4, &picture)) return seq_fail(sequence, "Error reading .seq frame %d", i);
    } else if (!std::strcmp(word, "PNG")) {
      char line[kSeqLineSize];
      if (!stream_gets(stream, line, sizeof line)) return seq_fail(sequence, "EOF while reading .seq");
      char* name = line;
      while (*name == ' ' || *name == '\t') ++name;
      size_t length = std::strlen(name);
      while (length > 0 && std::strchr(" \t\r\n", name[length - 1])) name[--length] = 0;
      if (!png_load(name, &picture)) return seq_fail(sequence, "Can't read %.900s", name);
    } else {
      return seq_fail(sequence, "Error reading .seq frame %d", i);
    }
    const Picture& first = sequence->images[0];
    if (picture.width != first.width || picture.height != first.height)
      return seq_fail(sequence, "Width/height mismatch reading .seq");
    if (picture.channels != first.channels) return seq_fail(sequence, "Depth mismatch reading .seq");
    bytes += picture.chain.size();
    if (bytes > kMaxSequenceBytes) return seq_fail(sequence, "Error reading .seq frame %d", i);
  }
  return true;
}

bool png_read_heights(const char* name, std::vector<uint16_t>* samples, int* width,
                      int* height) {
  Stream* stream = stream_open(name, "rb");
  if (!stream) {
    error_set("Can't open '%.950s'", name);
    return false;
  }
  PngDecoded decoded;
  bool read = png_decode(stream, PngMode::kHeights, &decoded);
  stream_close(stream);
  if (!read) return false;
  size_t count = static_cast<size_t>(decoded.width) * decoded.height;
  samples->resize(count);
  const uint8_t* p = decoded.pixels.data();
  for (size_t i = 0; i < count; ++i)
    (*samples)[i] = decoded.bit_depth == 16 ? static_cast<uint16_t>(p[2 * i] << 8 | p[2 * i + 1])
                                            : static_cast<uint16_t>(p[i] * 257);
  *width = decoded.width;
  *height = decoded.height;
  return true;
}

bool png_write_grey16(const char* name, const uint16_t* samples, int size) {
  if (!side_fits(size)) return false;
  std::vector<png_bytep> rows(size);
  for (int y = 0; y < size; ++y)
    rows[y] = reinterpret_cast<png_bytep>(const_cast<uint16_t*>(samples + static_cast<size_t>(y) * size));
  // The samples are in host (little-endian) order; PNG stores big-endian.
  return png_write(name, size, size, 16, PNG_COLOR_TYPE_GRAY, PNG_TRANSFORM_SWAP_ENDIAN, &rows);
}

bool png_write_rgb(const char* name, const uint8_t* pixels, int width, int height) {
  if (!side_fits(width) || !side_fits(height)) return false;
  std::vector<png_bytep> rows(height);
  for (int y = 0; y < height; ++y)
    rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(height - 1 - y) * width * 3);
  return png_write(name, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_TRANSFORM_IDENTITY, &rows);
}

const char* image_error() { return image.error; }

