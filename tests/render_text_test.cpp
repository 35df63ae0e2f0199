// Cutting a font from its picture and measuring text, without a GL context.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/text.h"

namespace {

// A 12 x 7 picture: separators (red) frame two rows of two cells,
// row one x 1..3 and 5..10 over y 1..2, row two x 1..4 and 6..10 over y 4..5.
std::vector<uint8_t> grid_picture() {
  const int w = 12, h = 7;
  std::vector<uint8_t> p(w * h * 4, 200);
  auto sep = [&](int x, int y) {
    uint8_t* q = &p[(y * w + x) * 4];
    q[0] = 255, q[1] = 0, q[2] = 0, q[3] = 255;
  };
  for (int x = 0; x < w; ++x) sep(x, 0), sep(x, 3), sep(x, 6);
  for (int y = 0; y < h; ++y) sep(0, y), sep(11, y);
  for (int y = 1; y <= 2; ++y) sep(4, y);
  for (int y = 4; y <= 5; ++y) sep(5, y);
  return p;
}

TEST(FontCut, CellsAreWalkedRowByRow) {
  std::vector<uint8_t> picture = grid_picture();
  Font font;
  ASSERT_TRUE(font_cut(picture.data(), 12, 7, "ab-d", &font));
  const struct {
    char c;
    float s0, t0, s1, t1, advance;
  } cases[] = {{'a', 1 / 12.f, 1 / 7.f, 4 / 12.f, 3 / 7.f, 1.5f},
               {'b', 5 / 12.f, 1 / 7.f, 11 / 12.f, 3 / 7.f, 3},
               {'-', 1 / 12.f, 4 / 7.f, 5 / 12.f, 6 / 7.f, 2},
               {'d', 6 / 12.f, 4 / 7.f, 11 / 12.f, 6 / 7.f, 2.5f}};
  for (const auto& c : cases) {
    const auto& g = font.glyphs[static_cast<unsigned char>(c.c)];
    EXPECT_FLOAT_EQ(g[0], c.s0) << c.c;
    EXPECT_FLOAT_EQ(g[1], c.t0) << c.c;
    EXPECT_FLOAT_EQ(g[2], c.s1) << c.c;
    EXPECT_FLOAT_EQ(g[3], c.t1) << c.c;
    EXPECT_FLOAT_EQ(font.advance[static_cast<unsigned char>(c.c)], c.advance) << c.c;
  }
  EXPECT_FLOAT_EQ(font.advance[static_cast<unsigned char>(' ')], 2);   // the space is a "-"
  EXPECT_FLOAT_EQ(font.advance[static_cast<unsigned char>('z')], 2.0f / 3);  // not in the font
  EXPECT_EQ(font.pixels[3], 0);  // the separators are transparent
  EXPECT_EQ(font.pixels[(1 * 12 + 1) * 4 + 3], 200);  // glyph pixels are kept
}

TEST(FontCut, TooFewCellsKeepsTheGlyphsFound) {
  std::vector<uint8_t> picture = grid_picture();
  Font font;
  EXPECT_FALSE(font_cut(picture.data(), 12, 7, "abcde", &font));
  EXPECT_FLOAT_EQ(font.advance[static_cast<unsigned char>('d')], 2.5f);
  EXPECT_FLOAT_EQ(font.advance[static_cast<unsigned char>('e')], 2.0f / 3);
  EXPECT_FALSE(font_cut(nullptr, 0, 0, "a", &font));
}

TEST(TextWidth, SpacesTabsAndLines) {
  std::vector<uint8_t> picture = grid_picture();
  Font font;
  ASSERT_TRUE(font_cut(picture.data(), 12, 7, "ab-d", &font));
  const struct {
    const char* text;
    float width;
  } cases[] = {{"", 0},         {"ab", 4.5f},      {"a b", 6.5f},   {"a\tb", 19},
               {"ab\na", 1.5f}, {"abab\rb", 3},    {"zz", 4.0f / 3}, {"ab\n", 0}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(text_width_in(font, c.text), c.width) << c.text;
}

}  // namespace
