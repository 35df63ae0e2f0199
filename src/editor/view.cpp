// The editor's picture: the map from straight above, the current mode's overlay
// in map feet, and the panel of widgets at the window's left edge.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "assets/texture.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/objects.h"
#include "editor/sculpt.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/ground_view.h"
#include "render/terrain_draw.h"
#include "render/texture_upload.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

namespace {

// The map's level-of-detail scale in editor_draw is (lod_threshold × 6 / 0.125)², so a threshold
// of 0.125 gives 36 and one of 0.25 gives 144.
constexpr float kMapDetail = 6;        // the ground-detail setting the map is drawn with
// The panel's layout unit is the window height over 64. A 480-pixel window gives 7.5 pixels per
// unit, and the panel background spans all 64 units.
constexpr float kPanelLines = 64;      // panel units in the window's height
// Panel width in layout units. A shadow strip kPanelEdge wide fades from half-black to clear just
// right of it.
constexpr float kPanelWidth = 21;
constexpr float kPanelEdge = 0.25f;
constexpr float kItemWidth = 20;
constexpr float kLinePitch = 1.5f;
constexpr float kPanelLeft = 0.5f;
// Spacing of the extra profile samples drawn between the ends of a segment whose kind is 1.
constexpr float kCurveStep = 0.25f;    // feet between drawn points of a Curve segment
// Feet of height the graph's background box and its horizontal grid lines cover, drawn toward −z
// from the gradient's start.
constexpr float kGraphHeight = 100;    // feet of height the profile graph's box shows
constexpr float kTau = 6.2831853f;

// Indexed by EditorMode, and panel_draw uses each index as that mode button's widget id, so the
// order must follow the enum.
const char* const kModeLabels[kModeCount] = {
    "Raise",          "Lower",        "Smooth",   "Smudge",          "Snap",
    "Gradient Linear Paint",          "Gradient Linear Add",         "Gradient Radial Paint",
    "Gradient Radial Add",            "Gradient Placement",          "Gradient Edit",
    "Timing Gate",    "Billboards",   "Statues",  "Tilemap Edit",    "Decals"};

struct Colour {
  float r, g, b, a;
};
constexpr Colour kWhite{1, 1, 1, 1}, kFaint{1, 1, 1, 0.25f}, kPicked{1, 0.85f, 0.2f, 1},
    kBlack{0, 0, 0, 1};

// Overlays lie just above the ground's highest point.
float overlay_y() { return editor().terrain->max_height + 1; }

void colour_set(Colour c) { glColor4f(c.r, c.g, c.b, c.a); }

// Each call opens and closes its own GL_LINES batch, and every vertex sits at overlay_y().
void line(float x0, float z0, float x1, float z1, Colour c) {
  colour_set(c);
  glBegin(GL_LINES);
  glVertex3f(x0, overlay_y(), z0);
  glVertex3f(x1, overlay_y(), z1);
  glEnd();
}

// A closed polygon of `segments` points. The first point lies at angle 0, which is (x + r, z).
void circle(float x, float z, float r, Colour c, int segments = 64) {
  colour_set(c);
  float y = overlay_y();
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i < segments; ++i) {
    float a = kTau * static_cast<float>(i) / static_cast<float>(segments);
    glVertex3f(x + r * std::cos(a), y, z + r * std::sin(a));
  }
  glEnd();
}

// The four corners go in the same order for the filled quad and for the outline loop.
void box(float x0, float z0, float x1, float z1, Colour c, bool filled) {
  colour_set(c);
  float y = overlay_y();
  glBegin(filled ? GL_QUADS : GL_LINE_LOOP);
  glVertex3f(x0, y, z0);
  glVertex3f(x1, y, z0);
  glVertex3f(x1, y, z1);
  glVertex3f(x0, y, z1);
  glEnd();
}

// A marker with a handle `reach` feet away along (-sin a, -cos a).
void handle_marker(float x, float z, float angle, float reach, float pick, Colour c) {
  // Angle 0 puts the handle straight toward −z, at (x, z − reach). Both ends get a pick circle of
  // radius `pick`.
  float hx = x - reach * std::sin(angle), hz = z - reach * std::cos(angle);
  circle(x, z, pick, c, 16);
  line(x, z, hx, hz, c);
  circle(hx, hz, pick, c, 16);
}

void brush_circles(const EditorPointer& p, int height) {
  Brush b = editor_brush(height);
  circle(p.x, p.z, b.outer, kWhite);
  // The inner full-weight circle is drawn only while "Focus" is above 0.
  if (editor().focus.value > 0) circle(p.x, p.z, b.inner, kWhite);
}

// The block the next "Snap" works on.
void snap_block(const EditorPointer& p) {
  const Terrain& t = *editor().terrain;
  // Uses the same amount as the brush, 2^"Strength", so a strength of 3 gives 8. The vertex
  // indices become feet through the grid spacing, and the outline joins the corner vertices.
  VertexRect r = editor_snap_block(t, p.x, p.z, std::exp2(static_cast<float>(editor().strength.value)));
  box(static_cast<float>(r.i0) * t.spacing, static_cast<float>(r.j0) * t.spacing, static_cast<float>(r.i1) * t.spacing,
      static_cast<float>(r.j1) * t.spacing, kWhite, false);
}

float distance(float x0, float z0, float x1, float z1) { return std::hypot(x1 - x0, z1 - z0); }

// Every gradient is drawn. Only the selected one turns white, and only in placement mode; the
// others stay faint. Each start point gets a cross whose arms reach 4 pick radii.
void gradients_draw(bool placement, bool edit) {
  const GradientState& g = gradient_state();
  float p = editor_pick_radius();
  for (size_t i = 0; i < g.gradients.size(); ++i) {
    const Gradient& gr = g.gradients[i];
    bool selected = static_cast<int>(i) == g.selected_gradient;
    Colour c = selected && placement ? kWhite : kFaint;
    line(gr.start_x, gr.start_z, gr.end_x, gr.end_z, c);
    line(gr.start_x - 4 * p, gr.start_z, gr.start_x + 4 * p, gr.start_z, c);
    line(gr.start_x, gr.start_z - 4 * p, gr.start_x, gr.start_z + 4 * p, c);
    circle(gr.start_x, gr.start_z, p, c, 16);
    circle(gr.end_x, gr.end_z, p, c, 16);
    if (!selected) continue;
    float reach = distance(gr.start_x, gr.start_z, gr.end_x, gr.end_z);
    // In edit mode with a valid selected point, the faint circle's radius is that point's distance
    // instead of the full start-to-end length.
    if (edit && g.selected_point >= 0 && g.selected_point < static_cast<int>(gr.points.size()))
      reach = gr.points[static_cast<size_t>(g.selected_point)].distance;
    circle(gr.start_x, gr.start_z, reach, kFaint);
  }
}

// The selected gradient's profile: distance along +x and height up the window.
void profile_graph_draw() {
  // Graph coordinates are map feet: x is start_x + distance and z is start_z − height, so higher
  // points sit farther toward −z.
  const Gradient* gr = gradient_selected();
  if (!gr || gr->points.empty()) return;
  const GradientState& g = gradient_state();
  float sx = gr->start_x, sz = gr->start_z;
  float d0 = gr->points.front().distance, d1 = gr->points.back().distance;
  box(sx + d0, sz - kGraphHeight, sx + d1, sz, kFaint, true);
  // Two grids: faint lines every 2.5 feet and darker ones every 10. The vertical lines start at
  // the first multiple at or after d0, so d0 = 3.7 with step 2.5 starts at 5.0.
  for (float step : {2.5f, 10.0f}) {
    Colour c{0, 0, 0, step == 10 ? 0.25f : 0.0625f};
    for (float d = std::ceil(d0 / step) * step; d <= d1; d += step) line(sx + d, sz - kGraphHeight, sx + d, sz, c);
    for (float h = 0; h <= kGraphHeight; h += step) line(sx + d0, sz - h, sx + d1, sz - h, c);
  }
  colour_set(kBlack);
  glBegin(GL_LINE_STRIP);
  // Each segment adds its start point. A kind-1 segment also adds samples from
  // gradient_profile_value every kCurveStep. A segment past the end of `kinds`, or of another
  // kind, stays straight.
  for (size_t i = 0; i + 1 < gr->points.size(); ++i) {
    const GradientPoint& a = gr->points[i];
    const GradientPoint& b = gr->points[i + 1];
    glVertex3f(sx + a.distance, overlay_y(), sz - a.height);
    if (i < gr->kinds.size() && gr->kinds[i] == 1)
      for (float d = a.distance + kCurveStep; d < b.distance; d += kCurveStep)
        glVertex3f(sx + d, overlay_y(), sz - gradient_profile_value(*gr, d));
  }
  // The loop adds only segment starts, so the last point is closed off here.
  glVertex3f(sx + d1, overlay_y(), sz - gr->points.back().height);
  glEnd();
  float p = editor_pick_radius();
  for (size_t i = 0; i < gr->points.size(); ++i)
    circle(sx + gr->points[i].distance, sz - gr->points[i].height, p,
           static_cast<int>(i) == g.selected_point ? kPicked : kBlack, 16);
}

void gates_overlay() {
  float p = editor_pick_radius();
  const std::vector<Gate>& list = gates().gates;
  for (size_t i = 0; i < list.size(); ++i) {
    const Gate& gate = list[i];
    Colour c = static_cast<int>(i) == object_modes().selected_gate ? kPicked : kWhite;
    float x = gate.position[0], z = gate.position[2];
    float len = std::hypot(gate.direction[0], gate.direction[2]);
    // The direction is normalised in the x–z plane. A zero-length direction falls back to (0, 1),
    // facing +z.
    float dx = len > 0 ? gate.direction[0] / len : 0, dz = len > 0 ? gate.direction[2] / len : 1;
    // The gate's width across the way through it, and the handle along it.
    line(x - dz * gate.radius, z + dx * gate.radius, x + dz * gate.radius, z - dx * gate.radius, c);
    circle(x, z, p, c, 16);
    line(x, z, x + dx * gate.radius, z + dz * gate.radius, c);
    circle(x + dx * gate.radius, z + dz * gate.radius, p, c, 16);
  }
}

void billboards_overlay() {
  const TrackState& t = track();
  float p = editor_pick_radius();
  // Only billboards from first_track_billboard on are drawn. The index stays the whole list's,
  // matching selected_billboard.
  for (size_t i = static_cast<size_t>(t.first_track_billboard); i < t.billboards.size(); ++i)
    circle(t.billboards[i].x, t.billboards[i].z, p,
           static_cast<int>(i) == object_modes().selected_billboard ? kPicked : kWhite, 16);
}

void statues_overlay() {
  const TrackState& t = track();
  float unit = object_handle_unit(editor_view());
  for (size_t i = 0; i < t.statues.size(); ++i) {
    const Statue& s = t.statues[i];
    Colour c = static_cast<int>(i) == object_modes().selected_statue ? kPicked : kWhite;
    // A heading at or past kFacingHeading has no direction, so the statue gets a plain circle and
    // no handle.
    if (s.heading >= kFacingHeading) {
      circle(s.x, s.z, unit / 2, c, 16);
      continue;
    }
    handle_marker(s.x, s.z, s.heading, 4 * unit, unit / 2, c);
  }
}

void decals_overlay() {
  const std::vector<Decal>& list = editor().terrain->decals;
  const ObjectModes& m = object_modes();
  float unit = object_handle_unit(editor_view());
  // Null unless selected_decal is a valid index into this terrain's decals.
  const Decal* picked = m.selected_decal >= 0 && m.selected_decal < static_cast<int>(list.size())
                            ? &list[static_cast<size_t>(m.selected_decal)] : nullptr;
  for (size_t i = 0; i < list.size(); ++i) {
    const Decal& d = list[i];
    // With "Hide Different" on and a decal picked, decals whose texture or image differs from the
    // picked one are skipped.
    if (m.hide_different && picked && (d.texture != picked->texture || d.image != picked->image)) continue;
    handle_marker(d.x, d.z, d.angle, 4 * unit, unit / 2, &d == picked ? kPicked : kWhite);
  }
}

void overlay_draw(const EditorPointer& p, int height) {
  // Overlays draw flat and blended over the map. Only face culling is switched back on at the end.
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  int mode = editor().mode;
  bool gradient_paint = mode >= kModeGradientLinearPaint && mode <= kModeGradientRadialAdd;
  if (gradient_paint || mode == kModeGradientPlacement || mode == kModeGradientEdit)
    gradients_draw(mode == kModeGradientPlacement, mode == kModeGradientEdit);
  if (mode == kModeGradientEdit) profile_graph_draw();
  // Brush circles appear for Raise through Smudge, the four gradient paint modes and tilemap
  // editing.
  if (mode <= kModeSmudge || gradient_paint || mode == kModeTilemapEdit) brush_circles(p, height);
  if (mode == kModeSnap) snap_block(p);
  if (mode == kModeTimingGate) gates_overlay();
  if (mode == kModeBillboards) billboards_overlay();
  if (mode == kModeStatues) statues_overlay();
  if (mode == kModeDecals) decals_overlay();
  glEnable(GL_CULL_FACE);
}

void text_line(const char* text, float y) { text_at(text, kPanelLeft, y, 1, kItemText); }

// The panel's items after the height tools' own, for the current mode.
float mode_items_draw(float y) {
  EditorState& e = editor();
  EditorPanel& panel = editor_panel();
  char text[96];
  switch (e.mode) {
    case kModeBillboards: {
      item_slider(kWidgetBillboardSpacing, panel.billboard_spacing, kPanelLeft, y, kItemWidth);
      item_slider(kWidgetBillboardHeight, panel.billboard_height, kPanelLeft, y += kLinePitch, kItemWidth);
      const Billboard* b = billboard_get(object_modes().selected_billboard);
      const char* name = b && b->texture ? texture_name(b->texture) : nullptr;
      text_line(name && *name ? name : "[none]", y += kLinePitch);
      break;
    }
    case kModeGradientPlacement: {
      item_button(kWidgetNewGradient, "New Gradient", kPanelLeft, y, kItemWidth);
      item_button(kWidgetCopyGradient, "Copy Gradient", kPanelLeft, y += kLinePitch, kItemWidth);
      const Gradient* g = gradient_selected();
      std::snprintf(text, sizeof text, "Length: %.2f", g ? distance(g->start_x, g->start_z, g->end_x, g->end_z) : 0.0f);
      text_line(text, y += kLinePitch);
      break;
    }
    case kModeGradientEdit: {
      item_choice(kWidgetSegmentType, panel.segment_type, kPanelLeft, y, kItemWidth);
      item_slider(kWidgetGranularity, panel.granularity, kPanelLeft, y += kLinePitch, kItemWidth);
      // Leaves an empty row between "Granularity" and the two buttons.
      y += kLinePitch;
      item_button(kWidgetSetFromTerrain, "Set From Terrain", kPanelLeft, y += kLinePitch, kItemWidth);
      item_button(kWidgetFlatten, "Flatten", kPanelLeft, y += kLinePitch, kItemWidth);
      const Gradient* g = gradient_selected();
      int point = gradient_state().selected_point;
      if (g && point >= 0 && point < static_cast<int>(g->points.size())) {
        const GradientPoint& here = g->points[static_cast<size_t>(point)];
        float slope = gradient_point_slope(*g, point);
        std::snprintf(text, sizeof text, "Slope: %.3f", slope);
        text_line(text, y += kLinePitch);
        std::snprintf(text, sizeof text, "Height: %.2f", here.height);
        text_line(text, y += kLinePitch);
      }
      break;
    }
    case kModeTilemapEdit: {
      item_slider(kWidgetTile, panel.tile, kPanelLeft, y, kItemWidth);
      // The slider value is rounded and clamped to a valid tile index, so 2.6 picks tile 3 and a
      // negative value picks 0.
      int type = std::clamp(static_cast<int>(std::lround(panel.tile.value)), 0, kMaxTileTypes - 1);
      const SurfaceTile& tile = e.terrain->tiles[type];
      // The software ground keeps its tiles as pictures only; the panel loads the
      // texture of the same name for its small view (the cache keeps one copy).
      int texture = tile.texture;
      if (!texture && !tile.texture_name.empty()) texture = texture_load(tile.texture_name.c_str());
      // Called after any load so that texture_gl_name can answer for a texture loaded just now.
      textures_sync();
      unsigned name = texture_gl_name(texture);
      y += kLinePitch;
      if (name != 0) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, name);
        glColor4f(1, 1, 1, 1);
        glBegin(GL_QUADS);
        // Panel rows grow downward while GL y grows upward, which is why every y is negated. The
        // preview is a 4-unit square.
        glTexCoord2f(0, 0), glVertex2f(kPanelLeft, -y);
        glTexCoord2f(0, 1), glVertex2f(kPanelLeft, -(y + 4));
        glTexCoord2f(1, 1), glVertex2f(kPanelLeft + 4, -(y + 4));
        glTexCoord2f(1, 0), glVertex2f(kPanelLeft + 4, -y);
        glEnd();
        glDisable(GL_TEXTURE_2D);
      } else {
        // With no GL texture to show, the tile's texture name is printed in its place.
        text_line(e.terrain->tiles[type].texture_name.c_str(), y);
      }
      // Together with the pitch added on return, the next row starts exactly 4 units below the
      // preview's top, right under the square.
      y += 4 - kLinePitch;
      break;
    }
    case kModeDecals:
      item_slider(kWidgetDecalSpacing, panel.decal_spacing, kPanelLeft, y, kItemWidth);
      item_choice(kWidgetOrientation, panel.orientation, kPanelLeft, y += kLinePitch, kItemWidth);
      item_choice(kWidgetHideDifferent, panel.hide_different, kPanelLeft, y += kLinePitch, kItemWidth);
      break;
    default: return y;
  }
  return y + kLinePitch;
}

void panel_draw(int width, int height, const EditorPointer& p) {
  EditorState& e = editor();
  MenuState& m = menu();
  bool menu_open = menu_is_open();
  int selected = m.selected;
  // One layout unit is height/64 pixels. The max keeps the scale above zero for a zero-height
  // window.
  layout_begin_at(width, height, 0, 0, static_cast<float>(std::max(height, 1)) / kPanelLines);
  float bottom = kPanelLines;
  fill_box(0, 0, kPanelWidth, bottom, MenuColour{0, 0, 0, 0.5f});
  // The shadow strip's vertex colours run from half-black at the panel edge to fully clear 0.25
  // units to the right.
  glBegin(GL_QUADS);
  glColor4f(0, 0, 0, 0.5f);
  glVertex2f(kPanelWidth, 0);
  glVertex2f(kPanelWidth, -bottom);
  glColor4f(0, 0, 0, 0);
  glVertex2f(kPanelWidth + kPanelEdge, -bottom);
  glVertex2f(kPanelWidth + kPanelEdge, 0);
  glEnd();

  // Only this frame's widgets can be hit: the ones of other modes have no place.
  m.places.clear();
  places_size(kWidgetCount);
  // While a menu is open no panel widget shows as hovered.
  int hovered = menu_open ? -1 : e.hovered;
  float y = 0.5f;
  for (int i = 0; i < kModeCount; ++i, y += kLinePitch) {
    // m.selected is reassigned per button: the current mode's button gets its own id, and the
    // others get the hovered widget's id. That way the current mode matches as well as the hovered
    // button.
    m.selected = i == e.mode ? i : hovered;
    item_button(i, kModeLabels[i], kPanelLeft, y, kItemWidth);
  }
  // The remaining widgets compare against the hovered id alone.
  m.selected = hovered;
  item_choice(kWidgetSubMode, e.sub_mode, kPanelLeft, y, kItemWidth);
  item_button(kWidgetSave, "Save", kPanelLeft, y += kLinePitch, kItemWidth);
  item_slider(kWidgetZoom, e.zoom, kPanelLeft, y += kLinePitch, kItemWidth);
  item_slider(kWidgetStrength, e.strength, kPanelLeft, y += kLinePitch, kItemWidth);
  item_slider(kWidgetFocus, e.focus, kPanelLeft, y += kLinePitch, kItemWidth);
  item_slider(kWidgetRadius, e.radius, kPanelLeft, y += kLinePitch, kItemWidth);
  char text[96];
  // Readouts of the brush the sliders give at this window height: outer and inner radius in feet,
  // then the amount A.
  Brush b = editor_brush(height);
  std::snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", b.outer, b.inner);
  text_line(text, y += kLinePitch);
  std::snprintf(text, sizeof text, "Actual Strength: %.3f", b.amount);
  text_line(text, y += kLinePitch);
  // Mode items start after a blank row.
  y = mode_items_draw(y + kLinePitch);
  // The pointer's map x, the ground height under it, then z.
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", p.x, terrain_height_at(*e.terrain, p.x, p.z), p.z);
  text_line(text, y);
  text_line(e.message.c_str(), y + kLinePitch);
  // The menu's own selection is restored after the per-widget overrides above.
  m.selected = selected;
  // A menu over the editor owns the hit list.
  if (menu_open) m.places.clear();
}

}  // namespace

void editor_draw(int width, int height, int px, int py) {
  EditorState& e = editor();
  // Nothing is drawn until sculpt_setup has taken a terrain.
  if (!e.terrain) return;
  float u = editor_feet_per_pixel(height);
  EditorPointer p = editor_map_point(px, py, width, height);
  MapView view;
  // An odd width puts the extra pixel on the right: at 801 pixels, 400 lie left of centre_x and
  // 401 right. Rows split the same way.
  view.left = e.centre_x - static_cast<float>(width / 2) * u;
  view.right = e.centre_x + static_cast<float>(width - width / 2) * u;
  view.top = e.centre_z - static_cast<float>(height / 2) * u;
  view.bottom = e.centre_z + static_cast<float>(height - height / 2) * u;
  view.focus_x = p.x;
  view.focus_z = p.z;
  // Split values grow with the square of the detail setting.
  GroundView* ground_view = ground_view_of(*e.terrain);
  float threshold = ground_view->lod_threshold;
  // The detail scale is left unset in decal mode or when the threshold is not positive.
  if (e.mode != kModeDecals && threshold > 0) view.detail_scale = std::pow(threshold * kMapDetail / 0.125f, 2.0f);
  if (e.mode == kModeDecals)
    for (int i = 0; i < 3; ++i) terrain_refresh(*e.terrain, ground_view);
  frame_render_map(view);
  overlay_draw(p, height);
  // The panel is drawn in window space after the map and its overlay.
  projection_set(width, height);
  panel_draw(width, height, p);
}
