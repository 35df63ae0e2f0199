// Bitmap fonts cut from pictures of glyph cells, and the number fonts that
// riders' plates are lettered with. CPU side only: the text font's texture is
// made by the renderer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

constexpr int kFontGlyphs = 256;

// One font cut from a picture of glyph cells.
struct Font {
  int texture = 0;                              // the text font's texture handle
  std::vector<uint8_t> pixels;                  // RGBA level 0 (number fonts keep it)
  int width = 0, height = 0;
  std::array<std::array<float, 4>, kFontGlyphs> glyphs{};  // s0, t0, s1, t1
  std::array<std::array<int, 4>, kFontGlyphs> cells{};     // the same in pixels
  std::array<float, kFontGlyphs> advance{};     // in line heights
  bool loaded = false;
};

// Cuts a font from an RGBA picture whose cells are framed by lines of the
// top-left pixel's colour, one cell per character of `characters` from column 1
// of the first row; the separator pixels become transparent. False when the
// picture has too few cells (the glyphs found so far are kept).
bool font_cut(const uint8_t* pixels, int width, int height, const char* characters, Font* font);

// Reads a picture by data name and cuts it as font_cut does.
bool font_load(const char* name, const char* characters, Font* font);

// Loads "@numbers.png" and "@numbers-condensed.png" at their full size (again
// on every call, for a changed data folder).
void number_fonts_load();

// Letters an RGBA picture (w x h, rows top first) with a number text centred in
// the number font, or the condensed one when the text is wider than 9/8 of the
// picture. Every channel is blended as destination x (1 - a) + glyph x a with a
// the glyph's alpha; what falls outside is clipped. Loads the fonts on first use.
void number_text_letter(uint8_t* pixels, int width, int height, const char* text);
