// The editor's routing. Every event goes first to the height tools, which keep
// the press and pan bookkeeping and the typed commands they own; what they leave
// goes to the panel widget under the pointer, to the mode's press, or to the
// commands of the whole editor (save, export) and of the object modes.
#include "editor/editor.h"

#include <cmath>
#include <string>

#include "core/cmdline.h"
#include "core/files.h"
#include "core/messages.h"
#include "editor/export.h"
#include "editor/gradient.h"
#include "editor/objects.h"
#include "editor/save.h"
#include "editor/sculpt.h"
#include "platform/input.h"
#include "render/ground_view.h"
#include "render/terrain_draw.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/menu.h"

namespace {

// Replaces the pick radius that "x" and Delete use for decals, so one keystroke clears every decal
// within this wider circle around the pointer.
constexpr float kWideDelete = 50;  // feet: "X" in mode "Decals"
// Posted when the folder lock is held elsewhere at setup, and again on every save attempt made
// while panel.lock is negative.
constexpr char kLockedOut[] = "Another copy of the game is editing this track: it is not saved here";

// The one panel state of the file. editor_panel_reset replaces it whole once its folder lock is
// released, and a lock of -1 means none is held.
EditorPanel panel;

// The "@" prefix plus the track name; edinfo_read, folder_lock and scene_export all get this same
// folder.
std::string track_folder() { return "@" + track().name; }

// Without a terrain the ground counts as unlocked; gate, statue and tile operations receive this
// flag.
bool ground_locked() {
  const Terrain* t = editor().terrain;
  return t && t->erosion_locked;
}

// Nothing to paint without a selected gradient with a profile.
float selected_gradient_value(void*, bool radial, float x, float z) {
  // Registered through editor_set_gradient in setup, with its context pointer ignored. It returns
  // NaN instead of a height when no gradient is selected or its profile is empty.
  const Gradient* g = gradient_selected();
  if (!g || g->points.empty()) return std::nanf("");
  return gradient_value(x, z, radial);
}

// Registered as the whole-grid refresh in setup; the context pointer is ignored.
void whole_grid_refresh(void*) { terrain_refresh_all(terrain(), ground_view_of(terrain())); }

// The last type of the leading run of tile types that are their own transition.
int default_tile(const Terrain& t) {
  // Bits 16..23 and 8..15 of a tile's transition code must both equal its own type. For example,
  // with types 0, 1 and 2 matching and type 3 not, the result is 2. With no tiles, or with type 0
  // already failing, it is 0.
  int last = 0;
  for (int type = 0; type < t.tile_count; ++type) {
    int code = t.tiles[type].transition;
    if (((code >> 16) & 255) != type || ((code >> 8) & 255) != type) break;
    last = type;
  }
  return last;
}

// The panel's values into the modules that act on them.
void panel_values_apply() {
  // Called after every panel key and once in setup. The billboard height is not copied here:
  // panel_key pushes it through billboard_height_set. Choice index 1 means hiding is on.
  ObjectModes& m = object_modes();
  m.billboard_spacing = static_cast<float>(panel.billboard_spacing.value);
  m.tile = static_cast<float>(panel.tile.value);
  m.decal_spacing = static_cast<float>(panel.decal_spacing.value);
  m.decal_orientation = panel.orientation.index;
  m.hide_different = panel.hide_different.index == 1;
}

void hover_update(int px, int py) {
  // An unmoved pointer keeps the previous hover. editor_step sets the stored position to -1 while
  // a menu is open, so the next call recomputes it.
  if (px == panel.last_pointer_x && py == panel.last_pointer_y) return;
  panel.last_pointer_x = px;
  panel.last_pointer_y = py;
  editor().hovered = editor_widget_at(px, py);
}

// The panel's handling of a key given to widget `w`.
void panel_key(int w, int key) {
  EditorState& e = editor();
  GradientState& g = gradient_state();
  auto activated = [&] { return button_activated(w, key); };
  // Widget indices below kModeCount are the mode buttons, each selecting the mode of the same
  // number.
  if (w < kModeCount) {
    if (activated()) editor_mode_select(w);
    return;
  }
  switch (w) {
    case kWidgetSubMode: choice_key(&e.sub_mode, w, key); break;
    case kWidgetSave:
      if (activated()) editor_save_command();
      break;
    case kWidgetZoom: slider_key(&e.zoom, w, key); break;
    case kWidgetStrength: slider_key(&e.strength, w, key); break;
    case kWidgetFocus: slider_key(&e.focus, w, key); break;
    case kWidgetRadius: slider_key(&e.radius, w, key); break;
    case kWidgetBillboardSpacing: slider_key(&panel.billboard_spacing, w, key); break;
    case kWidgetBillboardHeight:
      // The height is pushed to the object modes only when slider_key reports a change.
      if (slider_key(&panel.billboard_height, w, key))
        billboard_height_set(static_cast<float>(panel.billboard_height.value));
      break;
    case kWidgetNewGradient:
      if (activated()) gradient_new(e.centre_x, e.centre_z);
      break;
    case kWidgetCopyGradient:
      if (activated())
        if (const char* said = gradient_copy()) e.message = said;
      break;
    case kWidgetSegmentType:
      if (choice_key(&panel.segment_type, w, key)) {
        g.segment_type = panel.segment_type.index;
        Gradient* selected = gradient_selected();
        // The new type is written into the selected point's kind only when that point index lies
        // within the selected gradient's kinds.
        if (selected && g.selected_point >= 0 && g.selected_point < static_cast<int>(selected->kinds.size()))
          selected->kinds[static_cast<size_t>(g.selected_point)] = static_cast<uint8_t>(panel.segment_type.index);
      }
      break;
    case kWidgetGranularity: slider_key(&panel.granularity, w, key); break;
    case kWidgetSetFromTerrain:
      if (activated() && e.terrain) gradient_set_from_terrain(*e.terrain, e.base_heights);
      break;
    case kWidgetFlatten:
      if (activated()) gradient_reset_profile();
      break;
    case kWidgetTile: slider_key(&panel.tile, w, key); break;
    case kWidgetDecalSpacing: slider_key(&panel.decal_spacing, w, key); break;
    case kWidgetOrientation: choice_key(&panel.orientation, w, key); break;
    case kWidgetHideDifferent: choice_key(&panel.hide_different, w, key); break;
    default: break;
  }
  // Runs after any key given to any widget, including the mode buttons' early return being skipped
  // only for those.
  panel_values_apply();
}

// A press of the primary button on the map in the modes beyond the height tools.
void mode_press(const EditorPointer& p) {
  EditorState& e = editor();
  float pick = editor_pick_radius(), view = editor_view();
  switch (e.mode) {
    // Gradient, gate and billboard presses use the pick radius; statues and decals get the view
    // value instead.
    case kModeGradientPlacement: gradient_placement_press(p.x, p.z, pick); break;
    case kModeGradientEdit:
      gradient_edit_press(p.x, p.z, pick);
      // The panel then shows the segment type of the point just picked, as the billboard height
      // below shows the picked billboard's.
      panel.segment_type.index = gradient_state().segment_type;
      break;
    case kModeTimingGate: gate_press(p.x, p.z, pick); break;
    case kModeBillboards:
      billboard_press(p.x, p.z, pick);
      panel.billboard_height.value = object_modes().billboard_height;
      break;
    case kModeStatues: statue_press(p.x, p.z, view); break;
    case kModeDecals: decal_press(e.terrain, p.x, p.z, view); break;
    default: break;
  }
}

// A flat profile of a line just placed follows its new length.
void placement_release() {
  const GradientState& g = gradient_state();
  const Gradient* selected = gradient_selected();
  // The profile is reset only when the handle is nonzero, a gradient is selected, it has at most
  // two points, and every point's height is zero.
  if (g.handle == 0 || !selected || selected->points.size() > 2) return;
  for (const GradientPoint& point : selected->points)
    if (point.height != 0) return;
  gradient_reset_profile();
}

bool is_delete(int key) {
  // Looked up once, on the first call. A result of 0 means no key is named "Delete", and then key
  // 0 never counts as delete.
  static const int named = key_by_name("Delete");
  return key == kCharDelete || (key == named && named != 0);
}

// The typed commands of the whole editor and the keys of the object modes.
bool command_key(int key, const EditorPointer& p) {
  EditorState& e = editor();
  switch (key) {
    // These keys act in every mode, before any mode-specific key is tried.
    case 's': editor_save_command(); return true;
    case 'p':
      scene_export(track_folder().c_str());
      e.message = "Pov!";
      return true;
    case 'f': gradient_reset_profile(); return true;
    default: break;
  }
  float pick = editor_pick_radius();
  bool locked = ground_locked();
  switch (e.mode) {
    case kModeBillboards:
      // The comma operator runs the void call and then returns true.
      if (is_delete(key) || key == 'x') return billboard_delete(p.x, p.z, pick), true;
      break;
    case kModeStatues:
      if (key == 'd') return statue_copy(p.x, p.z, locked), true;
      if (is_delete(key) || key == 'x') return statue_delete(p.x, p.z, pick, locked), true;
      break;
    case kModeDecals:
      if (key == 'd') return decal_place(e.terrain, p.x, p.z), true;
      if (is_delete(key) || key == 'x') return decals_delete(e.terrain, p.x, p.z, pick), true;
      if (key == 'X') return decals_delete(e.terrain, p.x, p.z, kWideDelete), true;
      break;
    default: break;
  }
  return false;
}

}  // namespace

EditorPanel& editor_panel() { return panel; }

void editor_panel_reset() {
  // The old lock is released first; otherwise the handle would be lost when the panel is
  // overwritten.
  folder_unlock(panel.lock);
  panel = EditorPanel{};
}

bool editor_setup(Terrain* terrain) {
  // A failed sculpt setup returns before any other module is reset.
  if (!sculpt_setup(terrain)) return false;
  object_modes_reset();
  panel.tile.value = default_tile(*terrain);
  panel_values_apply();
  gradients_reset();
  std::string folder = track_folder();
  edinfo_read(folder.c_str());
  EditorRefresh refresh;
  refresh.whole_grid = whole_grid_refresh;
  editor_set_refresh(refresh);
  editor_set_gradient(selected_gradient_value, nullptr);

  // Any earlier lock is released before a new one is taken. Setup still succeeds when the track is
  // held elsewhere, and saving then depends on panel.lock not being negative.
  folder_unlock(panel.lock);
  bool held_elsewhere = false;
  panel.lock = folder_lock(folder.c_str(), &held_elsewhere);
  if (held_elsewhere) {
    post_message(kLockedOut);
    editor().message = "Track in use elsewhere";
  }
  return true;
}

void editor_release() {
  sculpt_release();
  gradients_reset();
  folder_unlock(panel.lock);
  panel.lock = -1;
  panel.load_count = 0;
}

bool editor_track_follow() {
  if (!start_options().editor) return false;
  // A track with no name releases an editor that is still set up.
  if (track().name.empty()) {
    if (editor().terrain) editor_release();
    return false;
  }
  // A track that could not be set up is not tried again until the next load.
  if (panel.load_count != track().load_count) {
    panel.load_count = track().load_count;
    // The setup result is ignored; the return below reports only whether a terrain is present.
    editor_setup(&terrain());
  }
  return editor().terrain != nullptr;
}

int editor_widget_at(int px, int py) {
  const std::vector<ItemPlace>& places = menu().places;
  // Widgets are the first kWidgetCount menu places. The first rectangle containing the point wins,
  // and -1 means none does.
  int count = std::min(static_cast<int>(places.size()), static_cast<int>(kWidgetCount));
  for (int i = 0; i < count; ++i)
    if (rect_contains(places[static_cast<size_t>(i)].rect, px, py)) return i;
  return -1;
}

void editor_save_command() {
  EditorState& e = editor();
  if (panel.lock < 0) {
    post_message(kLockedOut);
    e.message = "Not saved!";
    return;
  }
  // Pending relighting is flushed before editor_save runs.
  editor_relight_flush();
  e.message = editor_save() ? "Saved!" : "Not saved!";
}

bool editor_event(int key, bool pressed, int px, int py, int width, int height) {
  EditorState& e = editor();
  // Tab, and every event while no terrain is set up, go back unhandled.
  if (key == '\t' || !e.terrain) return false;
  hover_update(px, py);
  EditorPointer p = editor_map_point(px, py, width, height);
  const MenuKeys& k = menu_keys();
  bool pointer_key = key == k.pointer && key != 0;
  // This runs before sculpt_event updates e.pressed, so it still sees the map press (1) that this
  // release ends.
  if (pointer_key && !pressed && e.pressed == 1 && e.mode == kModeGradientPlacement) placement_release();
  int hovered = e.hovered;
  bool taken = sculpt_event(key, pressed, p);
  // Releases go to the height tools only.
  if (!pressed) return taken;
  // A right-button press over the panel skips the panel and falls through to the map and command
  // handling. Over the panel, the result is the height tools' and not the widget's.
  if (hovered >= 0 && !(key == k.pointer_right && key != 0)) {
    menu_pointer_set(px, py);
    panel_key(hovered, key);
    return taken;
  }
  // A primary press on the map always counts as handled.
  if (pointer_key) {
    mode_press(p);
    return true;
  }
  // Commands run only when the height tools did not take the key.
  return taken || command_key(key, p);
}

void editor_step(int px, int py, int width, int height, bool menu_open) {
  EditorState& e = editor();
  if (!e.terrain) return;
  if (menu_open) {
    e.hovered = -1;
    panel.last_pointer_x = panel.last_pointer_y = -1;
  } else {
    hover_update(px, py);
  }
  EditorPointer p = editor_map_point(px, py, width, height);
  // Computed before sculpt_step. With an interval of 4, for instance, tiles are painted on steps
  // 0, 4, 8 and so on.
  bool paint_due = e.step_count % kBrushInterval == 0;
  sculpt_step(p);
  // A held widget is stored as kWidgetPressed plus its index. It is dragged only while the pointer
  // stays over that same widget and no menu is open.
  if (e.pressed >= kWidgetPressed) {
    // A slider follows the pointer while the button is held on it.
    int w = e.pressed - kWidgetPressed;
    if (!menu_open && editor_widget_at(px, py) == w) {
      menu_pointer_set(px, py);
      panel_key(w, kMenuDrag);
    }
    return;
  }
  // Map drags run only while the primary button holds a map press.
  if (e.pressed != 1) return;
  bool locked = ground_locked();
  switch (e.mode) {
    case kModeGradientPlacement: gradient_placement_step(p.x, p.z); break;
    case kModeGradientEdit: gradient_edit_step(p.x, p.z, static_cast<float>(panel.granularity.value)); break;
    case kModeTimingGate: gate_drag(p.x, p.z, locked); break;
    case kModeBillboards: billboard_drag(p.x, p.z); break;
    case kModeStatues: statue_drag(p.x, p.z, locked); break;
    case kModeTilemapEdit:
      if (paint_due) tiles_paint(e.terrain, p.x, p.z, editor_brush(height).outer, locked);
      break;
    case kModeDecals: decal_drag(e.terrain, p.x, p.z); break;
    default: break;
  }
}
