// Drawing the menus: a layout of text-line units in a 4:3 area of the window,
// boxes, texts and the widgets, each widget recording where it was drawn so
// that the pointer can find it.
#pragma once

#include "ui/menu.h"

struct MenuColour {
  float r, g, b, a;
};

constexpr MenuColour kBackdrop{0.2f, 0.2f, 0.2f, 0.5f};
constexpr MenuColour kTitleBox{0, 0, 0, 0.25f}, kTitleText{0.9f, 0.9f, 0.9f, 1};
constexpr MenuColour kItemBox{0.5f, 0.5f, 0.5f, 0.25f}, kItemText{0.9f, 0.9f, 0.9f, 0.8f};
constexpr MenuColour kSelectedBox{0.9f, 0.9f, 0.9f, 0.8f}, kSelectedText{0, 0, 0, 1};
constexpr MenuColour kOddBox{0.3f, 0.3f, 0.3f, 0.25f};
constexpr MenuColour kActiveBox{0, 1, 0, 0.3f};
constexpr MenuColour kGrey{0.75f, 0.75f, 0.75f, 1};
constexpr MenuColour kRed{1, 0.2f, 0.2f, 1};

constexpr float kFrameThickness = 0.125f;
constexpr float kMainButtonWidth = 15;
constexpr float kItemWidth = 41.99667f;
constexpr float kItemPitch = 1 + 3 * kFrameThickness;  // 1.375
constexpr float kLayoutLines = 40;                     // text lines in the area's height

// Sets the GL state and the modelview for drawing in layout units (y grows
// downward from the area's top) and remembers the pixel mapping.
void layout_begin(int width, int height);

// The same with the units' origin at pixel (left, top) and `unit` pixels per unit
// (the editor's panel at the window's left edge).
void layout_begin_at(int width, int height, float left, float top, float unit);

// The area's width in units, and the x that centres a width in it.
float layout_width();
float layout_centre(float width);

// Pixel rectangle of a box in units.
PixelRect layout_pixels(float x, float y, float w, float h);

// The whole window filled with a colour (the menu backdrop, the console shade).
void fill_window(MenuColour colour);
void fill_box(float x, float y, float w, float h, MenuColour colour);

// A text whose top-left is (x, y), `scale` lines high, aligned within `width`
// by `align` (0 left, 0.5 centred, 1 right).
void text_at(const char* text, float x, float y, float scale, MenuColour colour, float width = 0,
             float align = 0);

// A box as wide as the larger of `w` and the text, framed, with the text aligned in it.
PixelRect label_box(const char* text, float x, float y, float w, float align, MenuColour box,
                    MenuColour colour);

// The backdrop and the build text every screen starts with.
void menu_backdrop();

// A screen title, centred, 15 units wide, at y.
void menu_title(const char* title, float y);

// Widgets drawn as item `item`; the selected item takes the selected colours.
void item_button(int item, const char* label, float x, float y, float w, float align = 0.5f);
void item_pair(int item, const char* label, const char* value, float x, float y, float w);
void item_choice(int item, const Choice& choice, float x, float y, float w);
void item_slider(int item, const Slider& slider, float x, float y, float w,
                 const char* note = nullptr);
// The text starts right after the label when `tight`, else in a column of its own.
void item_text(int item, const TextField& field, float x, float y, float w, bool tight = false);
// A list entry: odd rows on a darker band.
void item_entry(int item, int row, const char* label, float x, float y, float w);

// Makes sure the places table holds `count` items (an item not drawn has no place).
void places_size(int count);
