// Text for the data set's pictures: glyphs of DejaVu Sans rasterised by
// FreeType, text masks, and the glyph-grid pictures of the game's fonts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pictures.h"

// The characters of the game's text font, in the order its cells are walked.
constexpr char kFontCharacters[] =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

// How a glyph is drawn: pixels per em, extra stroke width in pixels (synthetic
// bold) and horizontal scale (below 1 condenses).
struct GlyphStyle {
  int pixel_size = 32;
  double embolden = 0;
  double width_scale = 1;
};

// A rendered glyph: coverage 0..255, placed relative to the pen on the baseline
// (left: pixels right of the pen, top: pixels above the baseline).
struct GlyphMask {
  int width = 0, height = 0, left = 0, top = 0;
  double advance = 0;  // pixels the pen moves
  std::vector<uint8_t> coverage;
};

// Opens the font file named at build time; false (having printed) when FreeType
// or the file fails.
bool font_open();
void font_close();

// Renders one character; false when the font has no such glyph.
bool font_glyph(char32_t c, const GlyphStyle& style, GlyphMask* glyph);

// Ascender and descender (both positive, whole pixels) of the font at a size.
void font_line_metrics(const GlyphStyle& style, int* ascender, int* descender);

// A one-channel coverage picture of a line of text with a margin of pad pixels
// on every side; *baseline receives the baseline's row.
Image text_mask(const std::string& text, const GlyphStyle& style, int pad, int* baseline);

// The text font picture: a glyph grid of kFontCharacters, white with coverage
// as alpha, the largest size that fits width x height.
Image font_grid_picture(int width, int height);

// A number font picture ("0".."9" in one row of cells), black digits with
// coverage as alpha; condensed digits are narrow enough for three on a plate.
Image numbers_grid_picture(bool condensed);
