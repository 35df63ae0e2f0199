// The track editor as the main loop sees it: set-up on every newly loaded track
// and release, the panel's widgets and their handling, and the routing of input
// events and physics steps to the height tools, the gradients and the object
// modes, with the commands that save and export. The pointer is given in window
// pixels (y downwards) with the window's size.
#pragma once

#include "core/settings.h"

struct Terrain;

// Hit-list indices of the panel's widgets after the 16 mode buttons.
enum EditorWidget {
  kWidgetSubMode = 16,
  kWidgetSave = 17,
  kWidgetZoom = 18,
  kWidgetStrength = 19,
  kWidgetFocus = 20,
  kWidgetRadius = 21,
  kWidgetBillboardSpacing = 22,
  kWidgetBillboardHeight = 23,
  kWidgetNewGradient = 24,
  kWidgetCopyGradient = 25,
  kWidgetSegmentType = 26,
  kWidgetGranularity = 27,
  kWidgetSetFromTerrain = 28,
  kWidgetFlatten = 29,
  kWidgetTile = 30,
  kWidgetDecalSpacing = 31,
  kWidgetOrientation = 32,
  kWidgetHideDifferent = 33,
  kWidgetCount = 34
};

// The widgets of the object and gradient modes; the height tools' sliders live
// in the editor state.
struct EditorPanel {
  Slider billboard_spacing{"Spacing", 1, 0.25, 0.25, 1000};
  Slider billboard_height{"Height", 0, 0.25, -50, 50};
  Choice segment_type{"Segment Type", {"Line", "Curve"}, 0};
  Slider granularity{"Granularity", 0, 0.0625, 0, 1};
  Slider tile{"Tile", 0, 1, 0, 255};
  Slider decal_spacing{"Spacing", 0.75, 0.0625, 0.25, 4};
  Choice orientation{"Orientation", {"Copy", "Random", "Flow", "Flow2", "Uphill"}, 2};
  Choice hide_different{"Hide different", {"No", "Yes"}, 0};
  int last_pointer_x = -1, last_pointer_y = -1;  // at the last hover test
  int load_count = 0;                            // the track load the editor was set up for
  int lock = -1;                                 // the track folder's edit lock, -1 none
};

EditorPanel& editor_panel();

// Forgets the panel's values and the track it followed (tests).
void editor_panel_reset();

// Full set-up on a newly loaded terrain: the height tools, the object modes'
// selections, "Tile", the gradients with the track's "edinfo", and the edit
// lock of the track folder. False (reported) when the ground is too large to
// hold the editor's copies of it.
bool editor_setup(Terrain* terrain);

// Lets go of the track: frees the tools' copies and the gradients, and the lock.
void editor_release();

// With --editor, sets the editor up for a track loaded since the last call and
// releases it once the track is gone. True when a track is being edited.
bool editor_track_follow();

// The widget under a window pixel in the panel as last drawn, -1 none.
int editor_widget_at(int px, int py);

// An input event while the view is the editor and no menu is open; true when
// the editor took it (Tab never).
bool editor_event(int key, bool pressed, int px, int py, int width, int height);

// One physics step while the view is the editor.
void editor_step(int px, int py, int width, int height, bool menu_open);

// The save command: every file of the track, then "Saved!".
void editor_save_command();

// Draws the map, the mode's overlay and the panel (needs a GL context).
void editor_draw(int width, int height, int px, int py);
