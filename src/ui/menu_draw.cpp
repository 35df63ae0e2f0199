// Menu drawing. Everything is laid out in units of one text line in a 4:3 area
// centred in the window, 40 lines high, so a screen looks the same at any
// window size; the modelview maps units straight onto the view plane at
// distance 1, so no projection change is needed.
#include "ui/menu_draw.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "core/settings.h"
#include "render/gl.h"
#include "render/text.h"
#include "track/track.h"
#include "ui/host.h"

namespace {

// The pixel mapping that layout_begin_at remembers and that layout_pixels, fill_window and
// menu_backdrop read back. The starting values of 1 for size and unit keep the divisions in those
// functions finite even before the first layout.
struct Layout {
  int width = 1, height = 1;  // window pixels
  float ax = 0, ay = 0;       // the area's top-left, pixels
  float unit = 1;             // pixels per unit
};

Layout layout;

// Layout units grow downward while the modelview's y grows upward, so every y is negated. The
// corners are emitted top-left, bottom-left, bottom-right, top-right.
void quad(float x, float y, float w, float h) {
  glVertex2f(x, -y);
  glVertex2f(x, -(y + h));
  glVertex2f(x + w, -(y + h));
  glVertex2f(x + w, -y);
}

void colour_set(MenuColour c) { glColor4f(c.r, c.g, c.b, c.a); }

// Four half-black strips of thickness t lie just outside the box. The top and bottom strips span
// the width plus both corners, and the side strips span only the height, so each corner is covered
// once and no overlap darkens it.
void frame_around(float x, float y, float w, float h) {
  constexpr float t = kFrameThickness;
  glColor4f(0, 0, 0, 0.5f);
  glBegin(GL_QUADS);
  quad(x - t, y - t, w + 2 * t, t);
  quad(x - t, y + h, w + 2 * t, t);
  quad(x - t, y, t, h);
  quad(x + w, y, t, h);
  glEnd();
}

bool is_selected(int item) { return item == menu().selected; }

// A negative item records nothing. Otherwise the table is grown so the index is valid, and the
// previous drawing's place for that item is overwritten.
void place_store(int item, PixelRect rect, int bar_left = 0, int bar_right = 0) {
  if (item < 0) return;
  places_size(item + 1);
  menu().places[item] = ItemPlace{rect, bar_left, bar_right};
}

// Box and text colours of an item.
void item_colours(int item, MenuColour* box, MenuColour* text) {
  *box = is_selected(item) ? kSelectedBox : kItemBox;
  *text = is_selected(item) ? kSelectedText : kItemText;
}

}  // namespace

// The area is the window's width, or height × 4/3 if the window is narrower, and it is centred.
// Example: 1920×1080 gives aw = 1440 and ah = 1080, so the origin is (240, 0) and one unit is 1080
// / 40 = 27 pixels.
void layout_begin(int width, int height) {
  float w = static_cast<float>(std::max(width, 1)), h = static_cast<float>(std::max(height, 1));
  float aw = std::min(w, h * 4.0f / 3);
  float ah = aw * 3 / 4;
  layout_begin_at(width, height, (w - aw) / 2, (h - ah) / 2, ah / kLayoutLines);
}

// sx and sy convert pixels to view-plane units at distance 1, because the projection's half
// extents span the whole window. The translation puts the unit origin at the area's top-left pixel
// on the z = −1 plane, and the y term is subtracted because pixels grow downward. The scale then
// makes one unit equal `unit` pixels.
void layout_begin_at(int width, int height, float left, float top, float unit) {
  layout.width = std::max(width, 1);
  layout.height = std::max(height, 1);
  layout.ax = left;
  layout.ay = top;
  layout.unit = unit;
  float tx, ty;
  projection_half_extents(&tx, &ty);
  float sx = 2 * tx / layout.width, sy = 2 * ty / layout.height;
  program_use(kProgramNone);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(-tx + layout.ax * sx, ty - layout.ay * sy, -1);
  glScalef(layout.unit * sx, layout.unit * sy, 1);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// This is 40 × 4/3, about 53.33 units, whatever the window size.
float layout_width() { return layout.height > 0 ? kLayoutLines * 4 / 3 : 0; }

float layout_centre(float width) { return (layout_width() - width) / 2; }

// Pixel coordinates are truncated to int. These rectangles are what the pointer is tested against.
PixelRect layout_pixels(float x, float y, float w, float h) {
  auto px = [](float u) { return static_cast<int>(layout.ax + u * layout.unit); };
  auto py = [](float u) { return static_cast<int>(layout.ay + u * layout.unit); };
  return PixelRect{px(x), py(y), px(x + w), py(y + h)};
}

// The window's corners are converted to units relative to the area's origin, which can be
// negative, and padded by one unit on each side so truncation leaves no unfilled edge.
void fill_window(MenuColour colour) {
  float u = layout.unit;
  fill_box(-layout.ax / u - 1, -layout.ay / u - 1, layout.width / u + 2, layout.height / u + 2,
           colour);
}

void fill_box(float x, float y, float w, float h, MenuColour colour) {
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  colour_set(colour);
  glBegin(GL_QUADS);
  quad(x, y, w, h);
  glEnd();
}

// A shift is applied only when the scaled text is narrower than `width`; with the default width of
// 0 the text starts at x. The origin is moved to the line's bottom edge, negated as in quad.
// Blending is enabled again afterwards for the boxes drawn next.
void text_at(const char* text, float x, float y, float scale, MenuColour colour, float width,
             float align) {
  float shift = std::max(0.0f, width - text_width(text) * scale) * align;
  glPushMatrix();
  glTranslatef(x + shift, -(y + scale), 0);
  glScalef(scale, scale, 1);
  text_draw(text, colour.r, colour.g, colour.b, colour.a);
  glPopMatrix();
  glEnable(GL_BLEND);
}

// Example: w = 15 with a text 20 units wide gives a box 20.5 units wide. The returned rectangle is
// the box without its frame, so a click on the frame hits no item.
PixelRect label_box(const char* text, float x, float y, float w, float align, MenuColour box,
                    MenuColour colour) {
  constexpr float kPad = 0.25f;
  float width = std::max(w, text_width(text) + 2 * kPad);
  fill_box(x, y, width, 1, box);
  frame_around(x, y, width, 1);
  text_at(text, x + kPad, y, 1, colour, width - 2 * kPad, align);
  return layout_pixels(x, y, width, 1);
}

// The build text is drawn twice: first a half-black shadow offset 0.05 units right and down, then
// grey on top. It is right-aligned 0.25 units in from the window's right edge and sits near the
// bottom, in units measured from the area's origin.
void menu_backdrop() {
  fill_window(kBackdrop);
  // The title picture under the menu already shows the build text.
  if (track().name.empty()) return;
  float u = layout.unit;
  float right = (layout.width - layout.ax) / u - 0.25f, bottom = (layout.height - layout.ay) / u;
  constexpr float kSmall = 0.6f;
  const char* build = build_text();
  float w = text_width(build) * kSmall;
  text_at(build, right - w + 0.05f, bottom - kSmall - 0.15f, kSmall, MenuColour{0, 0, 0, 0.5f});
  text_at(build, right - w, bottom - kSmall - 0.2f, kSmall, kGrey);
}

// The title box is at least 15 units wide, or the text's width plus 0.5 if that is wider.
void menu_title(const char* title, float y) {
  constexpr float kTitleWidth = 15;
  float w = std::max(kTitleWidth, text_width(title) + 0.5f);
  label_box(title, layout_centre(w), y, w, 0.5f, kTitleBox, kTitleText);
}

void item_button(int item, const char* label, float x, float y, float w, float align) {
  MenuColour box, text;
  item_colours(item, &box, &text);
  place_store(item, label_box(label, x, y, w, align, box, text));
}

// The label is left-aligned and the value right-aligned in the same box, inset 0.25 units. The
// place recorded is the whole box.
void item_pair(int item, const char* label, const char* value, float x, float y, float w) {
  MenuColour box, text;
  item_colours(item, &box, &text);
  PixelRect rect = label_box(label, x, y, w, 0, box, text);
  text_at(value, x + 0.25f, y, 1, text, w - 0.5f, 1);
  place_store(item, rect);
}

void item_choice(int item, const Choice& choice, float x, float y, float w) {
  item_pair(item, choice.label, choice_text(choice), x, y, w);
}

// Laid out from the right: the bar takes 30% of w and ends 0.25 units inside the right edge, and
// the value column ends 0.5 units left of the bar. The bar fraction is clamped to 0..1, and a span
// of zero or less gives an empty bar. The bar's pixel x range is stored so that a drag can map the
// pointer onto the value.
void item_slider(int item, const Slider& slider, float x, float y, float w, const char* note) {
  MenuColour box, text;
  item_colours(item, &box, &text);
  PixelRect rect = label_box(slider.label, x, y, w, 0, box, text);
  // The value's room is sized for the larger of the maximum and 1000.
  char widest[32], value[32];
  std::snprintf(widest, sizeof widest, "%.2f", std::max(slider.maximum, 1000.0));
  std::snprintf(value, sizeof value, "%.2f", slider.value);
  float value_width = text_width(widest) + 0.25f;
  float bar_width = w * 0.3f;
  float bar_x = x + w - 0.25f - bar_width;
  float value_x = bar_x - 0.5f - value_width;
  text_at(value, value_x, y, 1, text, value_width, 1);
  if (note) text_at(note, x + w + 0.5f, y, 1, kTitleText);
  float span = static_cast<float>(slider.maximum - slider.minimum);
  float fill = span > 0 ? static_cast<float>((slider.value - slider.minimum) / span) : 0;
  fill = std::clamp(fill, 0.0f, 1.0f);
  fill_box(bar_x, y + 0.25f, bar_width, 0.5f, MenuColour{0, 0, 0, 0.5f});
  fill_box(bar_x, y + 0.25f, bar_width * fill, 0.5f, text);
  PixelRect bar = layout_pixels(bar_x, y, bar_width, 1);
  place_store(item, rect, bar.x0, bar.x1);
}

// The text column starts right after the label when tight. Otherwise it starts at the label's
// width plus 1, or at 35% of w if that is further right. The cursor block sits on the character at
// the clamped cursor, or on a space past the end, and is at least 0.3 units wide.
void item_text(int item, const TextField& field, float x, float y, float w, bool tight) {
  MenuColour box, text;
  item_colours(item, &box, &text);
  PixelRect rect = label_box(field.label, x, y, w, 0, box, text);
  float label = text_width(field.label);
  float text_x = x + 0.25f + (tight ? label : std::max(label + 1, w * 0.35f));
  text_at(field.text.c_str(), text_x, y, 1, text);
  if (is_selected(item)) {
    int cursor = std::clamp(field.cursor, 0, static_cast<int>(field.text.size()));
    std::string before = field.text.substr(0, cursor);
    char under[2] = {cursor < static_cast<int>(field.text.size()) ? field.text[cursor] : ' ', 0};
    float cx = text_x + text_width(before.c_str());
    float cw = std::max(text_width(under), 0.3f);
    fill_box(cx, y, cw, 1, MenuColour{0.4f, 0.4f, 0.4f, 1});
    text_at(under, cx, y, 1, MenuColour{1, 1, 1, 1});
  }
  place_store(item, rect);
}

// Row parity picks the band colour; the selected item overrides both colours.
void item_entry(int item, int row, const char* label, float x, float y, float w) {
  MenuColour box = row % 2 == 1 ? kOddBox : kItemBox, text = kItemText;
  if (is_selected(item)) {
    box = kSelectedBox;
    text = kSelectedText;
  }
  place_store(item, label_box(label, x, y, w, 0, box, text));
}

// The table is only ever grown here, never shrunk.
void places_size(int count) {
  std::vector<ItemPlace>& places = menu().places;
  if (static_cast<int>(places.size()) < count) places.resize(count);
}
