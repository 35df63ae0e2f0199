// The bitmap fonts and the text operations everything flat over the view uses,
// and the title screen. Text draws in the view's own space at distance 1 in
// front of the eye, one line height = 1 unit of the current modelview.
#pragma once

#include <string>

#include "assets/font.h"

// Loads the text font "@font.png" (uploaded as a texture) and the number fonts
// "@numbers.png" and "@numbers-condensed.png" (kept as pixels for the plates).
void fonts_load();

const Font& text_font();

// Width of a text in line heights: the widest x reached on its last line.
float text_width(const char* text);

// The same in a given font.
float text_width_in(const Font& font, const char* text);

// Draws a text in a colour at the current origin (baseline y = 0).
void text_draw(const char* text, float r, float g, float b, float a);

// The same over a black copy at half the alpha, offset (1/16, -1/16).
void text_draw_shadowed(const char* text, float r, float g, float b, float a);

// Centred between x0 and x1, plain or shadowed.
void text_draw_centred(const char* text, float x0, float x1, float r, float g, float b, float a);
void text_draw_centred_shadowed(const char* text, float x0, float x1, float r, float g, float b,
                                float a);

// Shadowed, ending at x.
void text_draw_right_shadowed(const char* text, float x, float r, float g, float b, float a);

// Sets the modelview so that the view's height holds n text lines, the origin at
// the left edge of the top line.
void overlay_lines(int n);

// A white shadowed text centred across the view on line `line` (0 the top) of
// an overlay of n lines.
void overlay_caption(const char* text, int n, int line);

// The title picture over black with a status line; an empty message draws none.
// The caller swaps the buffers.
void title_screen(const char* message);

// The build text shown in the corner of the title and the menus.
const char* build_text();

// Forgets the fonts (tests).
void fonts_reset();
