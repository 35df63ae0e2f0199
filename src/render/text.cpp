// Fonts and text. A font picture is a grid of glyph cells framed by one-pixel
// lines in the colour of its top-left pixel; the cells are walked left to right,
// row by row, one character each, and a glyph's advance is its cell's width in
// cell heights. Text is drawn at distance 1 in front of the eye with the
// projection's half extents, so overlays need no projection of their own: one
// unit of the modelview that overlay_lines sets is one text line.
#include "render/text.h"

#include <GL/gl.h>

#include <cstring>
#include <vector>

#include "assets/image.h"
#include "assets/texture.h"
#include "platform/log.h"
#include "render/gl.h"
#include "render/texture_upload.h"

namespace {

constexpr const char* kTextCharacters =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
constexpr float kShadowOffset = 1.0f / 16;
constexpr int kTabSpaces = 8;
constexpr const char* kBuildText = "2011-12-06 snapshot";
constexpr int kTitleLines = 25;

struct TextState {
  Font text;
  int title = 0;  // the title picture
};

TextState fonts;

// Lays a text out in a font: spaces take the advance of "-", a tab moves to the
// next multiple of 8 spaces, a line feed starts the next line down, a carriage
// return goes back to x = 0. Calls glyph(c, x, y) for every other character and
// returns the widest x reached on the last line.
template <typename Glyph>
float text_walk(const Font& f, const char* text, Glyph glyph) {
  float space = f.advance[static_cast<unsigned char>('-')];
  float x = 0, y = 0, widest = 0;
  for (const char* p = text; p && *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ') {
      x += space;
    } else if (c == '\t') {
      float tab = space * kTabSpaces;
      x = tab > 0 ? (static_cast<int>(x / tab) + 1) * tab : x;
    } else if (c == '\n' || c == '\r') {
      if (c == '\n') y -= 1;
      x = widest = 0;
      continue;
    } else {
      glyph(c, x, y);
      x += f.advance[c];
    }
    if (x > widest) widest = x;
  }
  return widest;
}

// Sends a text's glyph quads; the texture and colour are already set.
void glyphs_send(const char* text, float dx, float dy) {
  const Font& f = fonts.text;
  glBegin(GL_QUADS);
  text_walk(f, text, [&](unsigned char c, float x, float y) {
    const std::array<float, 4>& g = f.glyphs[c];
    float a = f.advance[c];
    if (g[2] <= g[0]) return;
    glTexCoord2f(g[0], g[3]);
    glVertex2f(dx + x, dy + y);
    glTexCoord2f(g[2], g[3]);
    glVertex2f(dx + x + a, dy + y);
    glTexCoord2f(g[2], g[1]);
    glVertex2f(dx + x + a, dy + y + 1);
    glTexCoord2f(g[0], g[1]);
    glVertex2f(dx + x, dy + y + 1);
  });
  glEnd();
}

void text_state_set() {
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glBindTexture(GL_TEXTURE_2D, texture_gl_name(fonts.text.texture));
}

void text_state_end() {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glEnable(GL_CULL_FACE);
}

void text_send(const char* text, float dx, float r, float g, float b, float a, bool shadow) {
  if (!fonts.text.loaded || !text) return;
  program_use(kProgramNone);
  text_state_set();
  if (shadow) {
    glColor4f(0, 0, 0, a / 2);
    glyphs_send(text, dx + kShadowOffset, -kShadowOffset);
  }
  glColor4f(r, g, b, a);
  glyphs_send(text, dx, 0);
  text_state_end();
}

}  // namespace

void fonts_load() {
  // "!": a font is cut at its picture's full size, whatever the texture detail
  // setting, or its one-pixel separator lines would be lost.
  if (font_load("!@font.png", kTextCharacters, &fonts.text)) {
    Font& f = fonts.text;
    std::vector<uint8_t> chain(mip_chain_bytes(f.width, f.height, 4));
    std::memcpy(chain.data(), f.pixels.data(), f.pixels.size());
    mip_chain_build(chain.data(), f.width, f.height, 4, false);
    f.texture = texture_from_pixels(chain.data(), f.width, f.height, 4, false, false);
    f.pixels.clear();
    f.pixels.shrink_to_fit();
  }
  number_fonts_load();
  fonts.title = texture_load("!@title.ppm");
}

const Font& text_font() { return fonts.text; }

float text_width(const char* text) { return text_width_in(fonts.text, text); }

float text_width_in(const Font& f, const char* text) {
  return text_walk(f, text, [](unsigned char, float, float) {});
}

void text_draw(const char* text, float r, float g, float b, float a) {
  text_send(text, 0, r, g, b, a, false);
}

void text_draw_shadowed(const char* text, float r, float g, float b, float a) {
  text_send(text, 0, r, g, b, a, true);
}

void text_draw_centred(const char* text, float x0, float x1, float r, float g, float b, float a) {
  text_send(text, (x0 + x1 - text_width(text)) / 2, r, g, b, a, false);
}

void text_draw_centred_shadowed(const char* text, float x0, float x1, float r, float g, float b,
                                float a) {
  text_send(text, (x0 + x1 - text_width(text)) / 2, r, g, b, a, true);
}

void text_draw_right_shadowed(const char* text, float x, float r, float g, float b, float a) {
  text_send(text, x - text_width(text), r, g, b, a, true);
}

void overlay_lines(int n) {
  float tx, ty;
  projection_half_extents(&tx, &ty);
  float a = 2 * ty / (n > 0 ? n : 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(-tx, ty - a, -1);
  glScalef(a, a, a);
}

void overlay_caption(const char* text, int n, int line) {
  float tx, ty;
  projection_half_extents(&tx, &ty);
  overlay_lines(n);
  glTranslatef(0, static_cast<float>(-line), 0);
  text_draw_centred_shadowed(text, 0, n * tx / ty, 1, 1, 1, 1);
}

void title_screen(const char* message) {
  float tx, ty;
  projection_half_extents(&tx, &ty);
  program_use(kProgramNone);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glColor4f(0, 0, 0, 1);
  glBegin(GL_QUADS);
  glVertex3f(-tx, -ty, -1);
  glVertex3f(tx, -ty, -1);
  glVertex3f(tx, ty, -1);
  glVertex3f(-tx, ty, -1);
  glEnd();
  if (unsigned name = texture_gl_name(fonts.title)) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glColor4f(1, 1, 1, 1);
    float h = ty / 2;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex3f(-h, -h, -1);
    glTexCoord2f(1, 1);
    glVertex3f(h, -h, -1);
    glTexCoord2f(1, 0);
    glVertex3f(h, h, -1);
    glTexCoord2f(0, 0);
    glVertex3f(-h, h, -1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
  }
  glEnable(GL_CULL_FACE);
  if (message && *message) {
    log("%s\n", message);
    overlay_lines(kTitleLines);
    text_draw(message, 1, 1, 1, 1);
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(tx, -ty, -1);
  glScalef(ty / 16, ty / 16, ty / 16);
  text_draw_right_shadowed(kBuildText, 0, 0.75f, 0.75f, 0.75f, 1);
}

const char* build_text() { return kBuildText; }

void fonts_reset() { fonts = TextState{}; }
