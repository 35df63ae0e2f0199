// Glyphs and glyph grids. FreeType rasterises DejaVu Sans at a pixel size into
// 8-bit coverage; synthetic bold grows the outline before rendering and a
// horizontal scale condenses it. A glyph grid is the picture the game cuts its
// fonts from: cells one text line high and one advance wide, framed by
// one-pixel separator lines in the colour of the top-left pixel. The game walks
// a row from column 1 to each next separator column until the row reaches the
// right edge, so every row but the last must fill the picture's width exactly:
// their spare pixels widen the cells a little, and the last row ends with an
// unused filler cell. Pictures are powers of two so the texture loader never
// resamples (and so never breaks) the separator lines.

#include "font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct FontState {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

FontState font;

// Magenta never occurs inside a cell (cells are white or black with alpha), and
// the game compares all four bytes.
constexpr uint8_t kSeparator[4] = {255, 0, 255, 255};

// Plate digits: a 128-pixel plate takes two regular or three condensed digits
// within the 9/8 width at which the game switches to the condensed font.
constexpr int kNumberCellHeight = 126;
constexpr int kNumberPixelSize = 136;
constexpr double kNumberBold = 8.0;
constexpr double kNumberCondensedBold = 5.5;
constexpr double kNumberScale = 0.66;
constexpr double kNumberCondensedScale = 0.40;

void picture_fill(Image* picture, const uint8_t* colour) {
  for (size_t k = 0; k < picture->pixels.size(); k += 4) std::memcpy(&picture->pixels[k], colour, 4);
}

// Draws a glyph's coverage as alpha of one colour into an RGBA picture with its
// pen at (x, baseline), clipped to the rectangle [x0, x1) x [y0, y1).
void glyph_blit(Image* picture, const GlyphMask& glyph, int x, int baseline, const uint8_t* rgb, int x0,
                int y0, int x1, int y1) {
  for (int row = 0; row < glyph.height; ++row) {
    int y = baseline - glyph.top + row;
    if (y < y0 || y >= y1) continue;
    for (int col = 0; col < glyph.width; ++col) {
      int px = x + glyph.left + col;
      if (px < x0 || px >= x1) continue;
      uint8_t* out = picture->at(px, y);
      uint8_t cover = glyph.coverage[static_cast<size_t>(row) * glyph.width + col];
      if (cover <= out[3]) continue;
      out[0] = rgb[0], out[1] = rgb[1], out[2] = rgb[2], out[3] = cover;
    }
  }
}

// Lays equally high RGBA cells out as a glyph grid of width x height; an empty
// picture when they do not fit. background fills the spare room inside cells.
Image grid_pack(const std::vector<Image>& cells, int width, int height, const uint8_t* background) {
  int cell_height = cells.front().height;
  std::vector<std::vector<size_t>> rows(1);
  int used = 1;
  for (size_t k = 0; k < cells.size(); ++k) {
    int need = cells[k].width + 1;
    if (used + need > width) {
      if (rows.back().empty()) return {};
      rows.emplace_back();
      used = 1;
    }
    rows.back().push_back(k);
    used += need;
  }
  int row_count = static_cast<int>(rows.size());
  if (1 + row_count * (cell_height + 1) > height) return {};

  Image picture(width, height, 4);
  picture_fill(&picture, kSeparator);
  for (int r = 0; r < row_count; ++r) {
    const std::vector<size_t>& row = rows[r];
    int top = 1 + r * (cell_height + 1);
    int natural = 1;
    for (size_t k : row) natural += cells[k].width + 1;
    int spare = width - natural;
    bool last = r + 1 == row_count;
    int count = static_cast<int>(row.size());
    int x = 1;
    for (int i = 0; i < count; ++i) {
      const Image& cell = cells[row[i]];
      int extra = 0;
      if (!last) extra = spare / count + (i < spare % count ? 1 : 0);
      else if (spare == 1 && i + 1 == count) extra = 1;
      int cell_width = cell.width + extra;
      for (int y = 0; y < cell_height; ++y)
        for (int c = 0; c < cell_width; ++c) {
          int source = c - extra / 2;
          const uint8_t* from = source >= 0 && source < cell.width ? cell.at(source, y) : background;
          std::memcpy(picture.at(x + c, top + y), from, 4);
        }
      x += cell_width + 1;
    }
    if (last && spare >= 2)
      for (int y = 0; y < cell_height; ++y)
        for (int c = x; c < width - 1; ++c) std::memcpy(picture.at(c, top + y), background, 4);
  }
  return picture;
}

// One character in a cell of its advance (at least min_width) and the given
// height, its pen at the cell's left edge plus offset and its baseline at row
// baseline. Ink reaching past the cell is moved in where it fits, else clipped.
Image glyph_cell(char32_t c, const GlyphStyle& style, int cell_height, int baseline, int offset,
                 int extra_width, const uint8_t* rgb, const uint8_t* background) {
  GlyphMask glyph;
  font_glyph(c, style, &glyph);
  int width = std::max(1, static_cast<int>(std::lround(glyph.advance)) + extra_width);
  Image cell(width, cell_height, 4);
  picture_fill(&cell, background);
  int left = offset + glyph.left;
  if (left + glyph.width > width) left = width - glyph.width;
  if (left < 0) left = glyph.width <= width ? 0 : (width - glyph.width) / 2;
  glyph_blit(&cell, glyph, left - glyph.left, baseline, rgb, 0, 0, width, cell_height);
  return cell;
}

}  // namespace

bool font_open() {
  if (font.face) return true;
  if (FT_Init_FreeType(&font.library) != 0) {
    std::fprintf(stderr, "datagen: FreeType does not start\n");
    return false;
  }
  if (FT_New_Face(font.library, TALLRUT_FONT_FILE, 0, &font.face) != 0) {
    std::fprintf(stderr, "datagen: can't open the font '%s'\n", TALLRUT_FONT_FILE);
    FT_Done_FreeType(font.library);
    font = FontState{};
    return false;
  }
  return true;
}

void font_close() {
  if (font.face) FT_Done_Face(font.face);
  if (font.library) FT_Done_FreeType(font.library);
  font = FontState{};
}

bool font_glyph(char32_t c, const GlyphStyle& style, GlyphMask* glyph) {
  *glyph = GlyphMask{};
  FT_Face face = font.face;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(style.pixel_size));
  bool plain = style.embolden == 0 && style.width_scale == 1;
  FT_Matrix matrix = {static_cast<FT_Fixed>(std::lround(style.width_scale * 65536)), 0, 0, 0x10000};
  FT_Set_Transform(face, plain ? nullptr : &matrix, nullptr);
  bool loaded;
  if (plain) {
    loaded = FT_Load_Char(face, c, FT_LOAD_RENDER) == 0;
  } else {
    loaded = FT_Load_Char(face, c, FT_LOAD_NO_BITMAP) == 0;
    if (loaded && style.embolden > 0) {
      FT_Pos strength = static_cast<FT_Pos>(std::lround(style.embolden * 64));
      FT_Outline_EmboldenXY(&face->glyph->outline, strength, strength);
      // Emboldening grows the outline around its middle; keep the ink on the
      // baseline and the left bearing where they were.
      FT_Outline_Translate(&face->glyph->outline, strength / 2, strength / 2);
    }
    loaded = loaded && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
  }
  FT_Set_Transform(face, nullptr, nullptr);
  if (!loaded || FT_Get_Char_Index(face, c) == 0) return false;

  FT_GlyphSlot slot = face->glyph;
  glyph->width = static_cast<int>(slot->bitmap.width);
  glyph->height = static_cast<int>(slot->bitmap.rows);
  glyph->left = slot->bitmap_left;
  glyph->top = slot->bitmap_top;
  glyph->advance = slot->advance.x / 64.0 + style.embolden;
  glyph->coverage.assign(static_cast<size_t>(glyph->width) * glyph->height, 0);
  for (int row = 0; row < glyph->height; ++row)
    std::memcpy(&glyph->coverage[static_cast<size_t>(row) * glyph->width],
                slot->bitmap.buffer + static_cast<ptrdiff_t>(row) * slot->bitmap.pitch, glyph->width);
  return true;
}

void font_line_metrics(const GlyphStyle& style, int* ascender, int* descender) {
  FT_Set_Pixel_Sizes(font.face, 0, static_cast<FT_UInt>(style.pixel_size));
  const FT_Size_Metrics& metrics = font.face->size->metrics;
  *ascender = static_cast<int>((metrics.ascender + 63) / 64);
  *descender = static_cast<int>((-metrics.descender + 63) / 64);
}

Image text_mask(const std::string& text, const GlyphStyle& style, int pad, int* baseline) {
  std::vector<GlyphMask> glyphs;
  std::vector<double> pens;
  double pen = 0;
  FT_UInt previous = 0;
  int top = 0, bottom = 0;
  double right = 0, left = 0;
  for (unsigned char c : text) {
    GlyphMask glyph;
    font_glyph(c, style, &glyph);
    FT_UInt index = FT_Get_Char_Index(font.face, c);
    if (previous && index && FT_HAS_KERNING(font.face)) {
      FT_Vector delta;
      if (FT_Get_Kerning(font.face, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
        pen += delta.x / 64.0 * style.width_scale;
    }
    previous = index;
    pens.push_back(pen);
    top = std::max(top, glyph.top);
    bottom = std::max(bottom, glyph.height - glyph.top);
    left = std::min(left, pen + glyph.left);
    right = std::max(right, pen + glyph.left + glyph.width);
    pen += glyph.advance;
    glyphs.push_back(std::move(glyph));
  }
  right = std::max(right, pen);
  int origin = pad - static_cast<int>(std::floor(left));
  Image mask(static_cast<int>(std::ceil(right - left)) + 2 * pad, top + bottom + 2 * pad, 1);
  *baseline = pad + top;
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const GlyphMask& glyph = glyphs[k];
    int x0 = origin + static_cast<int>(std::lround(pens[k])) + glyph.left;
    for (int row = 0; row < glyph.height; ++row)
      for (int col = 0; col < glyph.width; ++col) {
        int x = x0 + col, y = *baseline - glyph.top + row;
        if (x < 0 || x >= mask.width || y < 0 || y >= mask.height) continue;
        uint8_t& out = *mask.at(x, y);
        out = std::max(out, glyph.coverage[static_cast<size_t>(row) * glyph.width + col]);
      }
  }
  return mask;
}

Image font_grid_picture(int width, int height) {
  static constexpr uint8_t white[3] = {255, 255, 255};
  static constexpr uint8_t clear[4] = {255, 255, 255, 0};
  for (int size = 64; size >= 8; --size) {
    GlyphStyle style{size, 0, 1};
    int ascender, descender;
    font_line_metrics(style, &ascender, &descender);
    std::vector<Image> cells;
    for (const char* c = kFontCharacters; *c; ++c)
      cells.push_back(glyph_cell(static_cast<unsigned char>(*c), style, ascender + descender, ascender, 0, 0,
                                 white, clear));
    Image picture = grid_pack(cells, width, height, clear);
    if (picture.width) return picture;
  }
  return {};
}

Image numbers_grid_picture(bool condensed) {
  static constexpr uint8_t black[3] = {0, 0, 0};
  static constexpr uint8_t clear[4] = {0, 0, 0, 0};
  GlyphStyle style{kNumberPixelSize, condensed ? kNumberCondensedBold : kNumberBold,
                   condensed ? kNumberCondensedScale : kNumberScale};
  GlyphMask zero;
  font_glyph('0', style, &zero);
  // Digits sit in the middle of the cell, so a plate shows them centred.
  int baseline = kNumberCellHeight / 2 + zero.top - zero.height / 2;
  std::vector<Image> cells;
  for (char c = '0'; c <= '9'; ++c)
    cells.push_back(glyph_cell(c, style, kNumberCellHeight, baseline, 1, 2, black, clear));
  return grid_pack(cells, condensed ? 512 : 1024, kNumberCellHeight + 2, clear);
}
