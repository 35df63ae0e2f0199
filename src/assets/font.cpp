// A font picture is a grid of glyph cells framed by one-pixel lines in the
// colour of its top-left pixel; the cells are walked left to right, row by row,
// one character each, and a glyph's advance is its cell's width in cell heights.
#include "assets/font.h"

#include <algorithm>
#include <cstring>

#include "assets/texture.h"

namespace {

// Advance, in line heights, for every character that gets no cell. font_cut fills it in before any
// check, so even a failed cut keeps it.
constexpr float kMissingAdvance = 2.0f / 3;
constexpr const char* kDigits = "0123456789";

// The plate fonts, cut on first use by number_text_letter. tried is set before loading, so a
// missing picture is not looked for on every lettering.
struct NumberFonts {
  Font wide, condensed;
  bool tried = false;
};

NumberFonts numbers;

// Compares all four RGBA bytes of pixel (x, y), so a separator must match the top-left pixel
// exactly, alpha included.
bool pixel_is(const uint8_t* pixels, int width, int x, int y, const uint8_t colour[4]) {
  return std::memcmp(pixels + (static_cast<size_t>(y) * width + x) * 4, colour, 4) == 0;
}

// The first separator at or after x along row y (or width).
int next_separator_column(const uint8_t* pixels, int width, int x, int y, const uint8_t sep[4]) {
  while (x < width && !pixel_is(pixels, width, x, y, sep)) ++x;
  return x;
}

int next_separator_row(const uint8_t* pixels, int width, int height, int x, int y,
                       const uint8_t sep[4]) {
  while (y < height && !pixel_is(pixels, width, x, y, sep)) ++y;
  return y;
}

struct TextSize {
  int width = 0, height = 0;
};

// Sums the pixel widths of the characters' cells and keeps the tallest height. A character with no
// cell has an all-zero cell and adds nothing.
TextSize text_size(const Font& font, const char* text) {
  TextSize size;
  for (const char* p = text; *p; ++p) {
    const std::array<int, 4>& cell = font.cells[static_cast<unsigned char>(*p)];
    size.width += cell[2] - cell[0];
    size.height = std::max(size.height, cell[3] - cell[1]);
  }
  return size;
}

// destination x (1 - a) + source x a, a = source alpha / 255, truncated.
void glyph_blend(uint8_t* out, const uint8_t* in) {
  // For example, destination 100 under source 200 at alpha 128 gives a of about 0.502, and the
  // result 150.2 truncates to 150.
  float a = in[3] / 255.0f;
  for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(out[c] * (1 - a) + in[c] * a);
}

}  // namespace

bool font_cut(const uint8_t* pixels, int width, int height, const char* characters, Font* font) {
  *font = Font{};
  font->advance.fill(kMissingAdvance);
  if (!pixels || width < 3 || height < 3) return false;
  font->pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
  font->width = width;
  font->height = height;
  uint8_t* p = font->pixels.data();
  uint8_t sep[4];
  std::memcpy(sep, p, 4);
  // Row 0 and column 0 are frame lines, so the scan starts at (1, 1). The first row of cells ends
  // at the next separator down column 1.
  int top = 1, bottom = next_separator_row(p, width, height, 1, 1, sep);
  int x = 1;
  bool complete = true;
  for (const char* c = characters; *c; ++c) {
    // Past the right edge, the next row of cells starts one below the previous bottom separator,
    // and its bottom is again found down column 1.
    if (x >= width) {
      top = bottom + 1;
      x = 1;
      bottom = top < height ? next_separator_row(p, width, height, 1, top, sep) : height;
    }
    // When the rows run out, or a row has no height, the remaining characters keep their default
    // cells and advance, and the result is false.
    if (top >= height || bottom <= top) {
      complete = false;
      break;
    }
    int end = next_separator_column(p, width, x, top, sep);
    if (end <= x) {
      complete = false;
      break;
    }
    unsigned char k = static_cast<unsigned char>(*c);
    font->glyphs[k] = {static_cast<float>(x) / width, static_cast<float>(top) / height,
                       static_cast<float>(end) / width, static_cast<float>(bottom) / height};
    font->cells[k] = {x, top, end, bottom};
    // Advance is width over height: a cell 12 pixels wide and 16 tall advances 0.75 line heights.
    font->advance[k] = static_cast<float>(end - x) / (bottom - top);
    x = end + 1;
  }
  // A space always takes the advance of '-', whatever the picture gave it.
  font->advance[static_cast<unsigned char>(' ')] = font->advance[static_cast<unsigned char>('-')];
  // This runs only after every cell is measured, because the scan needs the separator colour. Each
  // separator-coloured pixel, even inside a glyph, becomes transparent white.
  for (size_t i = 0; i < font->pixels.size(); i += 4) {
    if (std::memcmp(p + i, sep, 4) != 0) continue;
    p[i] = p[i + 1] = p[i + 2] = 255;
    p[i + 3] = 0;
  }
  font->loaded = true;
  return complete;
}

bool font_load(const char* name, const char* characters, Font* font) {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  if (!image_load(name, &pixels, &width, &height)) return false;
  return font_cut(pixels, width, height, characters, font);
}

void number_fonts_load() {
  numbers.tried = true;
  // "!": cut at the picture's full size, whatever the texture detail setting, or
  // the one-pixel separator lines would be lost.
  font_load("!@numbers.png", kDigits, &numbers.wide);
  font_load("!@numbers-condensed.png", kDigits, &numbers.condensed);
}

void number_text_letter(uint8_t* pixels, int width, int height, const char* text) {
  if (!numbers.tried) number_fonts_load();
  const Font* font = &numbers.wide;
  TextSize size = text_size(*font, text);
  // With a 64-pixel picture, text 73 pixels wide gives 584 > 576, so the condensed font is used
  // and the text is measured again.
  if (size.width * 8 > width * 9 && numbers.condensed.loaded) {
    font = &numbers.condensed;
    size = text_size(*font, text);
  }
  if (!font->loaded) return;
  // Each half is truncated separately. Text wider than the picture starts at a negative left, and
  // the per-pixel checks below clip it.
  int left = width / 2 - size.width / 2, top = height / 2 - size.height / 2;
  for (const char* p = text; *p; ++p) {
    const std::array<int, 4>& cell = font->cells[static_cast<unsigned char>(*p)];
    for (int y = cell[1]; y < cell[3]; ++y) {
      int out_y = top + y - cell[1];
      if (out_y < 0 || out_y >= height) continue;
      for (int x = cell[0]; x < cell[2]; ++x) {
        int out_x = left + x - cell[0];
        if (out_x < 0 || out_x >= width) continue;
        glyph_blend(pixels + (static_cast<size_t>(out_y) * width + out_x) * 4,
                    font->pixels.data() + (static_cast<size_t>(y) * font->width + x) * 4);
      }
    }
    left += cell[2] - cell[0];
  }
}
