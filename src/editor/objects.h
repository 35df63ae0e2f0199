// The editor's object modes: timing gates moved and turned, billboards painted
// and deleted, statues moved, turned, copied and deleted, ground tiles painted
// with their transitions fitted around them, and decals placed, painted, moved,
// turned and deleted. Every operation takes the map point under the pointer
// (px, pz) in feet; no drawing here.
#pragma once

struct Terrain;

enum DecalOrientation { kDecalCopy = 0, kDecalRandom, kDecalFlow, kDecalFlow2, kDecalUphill };

struct ObjectModes {
  int selected_gate = -1;
  int selected_billboard = 0;  // the billboard new ones copy
  int last_billboard = -1;     // placed last in this stroke
  int selected_statue = 0;
  int selected_decal = 0;
  int handle = 0;              // 0 nothing, 1 the position, 2 the direction handle
  // Panel values.
  float billboard_spacing = 1, billboard_height = 0;
  float tile = 0;
  float decal_spacing = 0.75f;
  int decal_orientation = kDecalFlow;
  bool hide_different = false;
};

ObjectModes& object_modes();

// The selections at editor set-up (the panel values keep theirs).
void object_modes_reset();

// The pick radius of the editor and the handle distance unit of statues and
// decals for a view of `view` feet: s = max(1, view / 100), pick = s / 2.
float object_handle_unit(float view);

// Timing Gate: a press picks a gate's position or direction handle within
// `pick`; each step moves or turns the picked gate (not on a locked ground).
void gate_press(float px, float pz, float pick);
void gate_drag(float px, float pz, bool locked);

// Billboards: a press selects the billboard under the pointer or places a copy
// of the selected one; dragging paints copies "Spacing" x size x aspect apart.
void billboard_press(float px, float pz, float pick);
void billboard_drag(float px, float pz);
// Deletes the first track billboard within `pick` after the selected one; false
// when none (or only the loader's own) lies there.
bool billboard_delete(float px, float pz, float pick);
// "Height": the selected billboard's height above the ground.
void billboard_height_set(float height);

// Statues: press picks a statue or its turning handle; dragging moves or turns
// it; "d" copies the selected one to the pointer; delete removes one.
void statue_press(float px, float pz, float view);
void statue_drag(float px, float pz, bool locked);
bool statue_copy(float px, float pz, bool locked);
bool statue_delete(float px, float pz, float pick, bool locked);

// Tilemap Edit: paints the tiles whose centres lie within `radius` feet with
// "Tile" (or a random type of the same texture) and fits the neighbours with
// transition tiles. Returns the tiles painted.
int tiles_paint(Terrain* terrain, float px, float pz, float radius, bool locked);

// Decals: press picks a decal or its turning handle, or places a new one;
// dragging moves, turns, or paints the stroke on; "d" places one; delete
// removes every decal within `radius` (of the selected kind with "Hide
// different"). Return values count decals placed or removed.
void decal_press(Terrain* terrain, float px, float pz, float view);
int decal_drag(Terrain* terrain, float px, float pz);
int decal_place(Terrain* terrain, float px, float pz);
int decals_delete(Terrain* terrain, float px, float pz, float radius);
