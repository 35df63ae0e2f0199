// The menu framework: the open screen and its selection, the widget editing
// rules, the list chooser, the main menu, the quit screen and the capture of
// a key or an axis for a binding.
#include "ui/menu.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/cmdline.h"
#include "core/settings.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "render/text.h"
#include "track/track.h"
#include "ui/host.h"
#include "ui/menu_draw.h"
#include "ui/screens.h"

namespace {

// This is half of the 32768 full scale. An axis reading beyond it when capture starts counts as
// off centre.
constexpr int kAxisCentreLimit = 16384;
// An axis must move more than half of full scale to be taken as the binding.
constexpr double kCaptureThreshold = 0.5;
// The binding's range runs from 1/16 to 15/16 of full scale, with both signs flipped when the axis
// moved negative.
constexpr float kCaptureLow = 0.0625f, kCaptureHigh = 0.9375f;
// The disclaimer is opaque until 9 s and then fades linearly: at 9.5 s alpha is 0.5, and at 10 s
// it is gone.
constexpr double kDisclaimerSolid = 9, kDisclaimerGone = 10;

// The resolved keys sit beside the state so that menu_reset can keep them.
struct MenuModule {
  MenuState state;
  MenuKeys keys;
};

MenuModule module;

// This array and kMainTargets are parallel, indexed 0..8; kMainLast must stay their last index.
constexpr const char* kMainItems[] = {"New Race",  "Playback Race",        "Points Series",
                                      "Time Trial", "Multiplayer",         "Bike Setup",
                                      "Graphics/Sound Setup", "Customize Controls", "Quit"};
constexpr int kMainTargets[] = {kMenuNewRace,  kMenuPlayback, kMenuSeries,
                                kMenuTimeTrial, kMenuMultiplayer, kMenuBikeSetup,
                                kMenuGraphics, kMenuControls, kMenuQuit};
constexpr int kMainLast = 8;

// Chooser items run in this order: Cancel 0, Prev 1, kChooserEntries entry rows from 2, then Next.
constexpr int kChooserCancel = 0, kChooserPrev = 1, kChooserFirstEntry = 2,
              kChooserNext = kChooserFirstEntry + kChooserEntries;

bool is_enter(int key) {
  const MenuKeys& k = module.keys;
  return (key == k.enter && key != 0) || (key == k.keypad_enter && key != 0);
}

bool pointer_inside(int item) {
  const MenuState& m = module.state;
  // places is filled by drawing; before the first draw, no item contains the pointer.
  if (item < 0 || item >= static_cast<int>(m.places.size())) return false;
  return rect_contains(m.places[item].rect, m.pointer_x, m.pointer_y);
}

bool clicked(int item, int key) {
  return key == module.keys.pointer && key != 0 && pointer_inside(item);
}

int chooser_count() {
  const Chooser& c = module.state.chooser;
  return c.choice ? static_cast<int>(c.choice->texts.size()) : 0;
}

int chooser_filled() {
  // This is the number of texts left after earlier pages, clamped to 0..kChooserEntries, so a page
  // past the end shows no entries.
  int left = chooser_count() - module.state.chooser.page * kChooserEntries;
  return std::clamp(left, 0, kChooserEntries);
}

void capture_close_axes() {
  MenuState& m = module.state;
  for (int handle : m.capture_axes)
    if (handle > 0) axis_close(handle);
  m.capture_axes.clear();
  m.capture_axis_names.clear();
}

}  // namespace

bool rect_contains(const PixelRect& rect, int x, int y) {
  // The comparisons are strict, so a point on an edge is outside.
  return x > rect.x0 && x < rect.x1 && y > rect.y0 && y < rect.y1;
}

MenuState& menu() { return module.state; }

// Key codes are looked up by name. Until this runs they are 0, and every check treats 0 as
// unbound.
void menu_keys_resolve() {
  MenuKeys& k = module.keys;
  k.up = key_by_name("up");
  k.down = key_by_name("down");
  k.left = key_by_name("left");
  k.right = key_by_name("right");
  k.enter = key_by_name("enter");
  k.keypad_enter = key_by_name("keypad enter");
  k.esc = key_by_name("esc");
  k.pause = key_by_name("pause");
  k.pointer = key_by_name("cursor-left");
  k.pointer_right = key_by_name("cursor-right");
  k.page_up = key_by_name("page up");
  k.page_down = key_by_name("page down");
}

const MenuKeys& menu_keys() { return module.keys; }

void menu_reset() {
  // Open capture axes are closed before the state that lists them is discarded.
  capture_close_axes();
  MenuKeys keys = module.keys;
  module = MenuModule{};
  module.keys = keys;
}

void menu_open(int screen) {
  MenuState& m = module.state;
  // The guard drops keys until menu_frame_start clears it on the next frame, so the key that
  // opened a screen is not also delivered to it.
  if (screen != m.current) m.guard = true;
  m.current = screen;
  m.selected = 0;
  // The new screen's draw refills places.
  m.places.clear();
}

void menu_close() { menu_open(kMenuNone); }

bool menu_is_open() { return module.state.current != kMenuNone; }

void menu_frame_start() { module.state.guard = false; }

void menu_key(int key) {
  MenuState& m = module.state;
  if (m.guard) return;
  // screen_def gives null for kMenuNone, so keys are dropped when no menu is open.
  if (const ScreenDef* screen = screen_def(m.current)) screen->key(key);
}

void menu_pointer_set(int x, int y) {
  module.state.pointer_x = x;
  module.state.pointer_y = y;
}

void menu_hover(int x, int y) {
  MenuState& m = module.state;
  for (size_t i = 0; i < m.places.size(); ++i) {
    // The first place containing the point wins.
    if (rect_contains(m.places[i].rect, x, y)) {
      m.selected = static_cast<int>(i);
      return;
    }
  }
}

void menu_draw(int width, int height) {
  const ScreenDef* screen = screen_def(module.state.current);
  if (!screen) return;
  layout_begin(width, height);
  screen->draw();
}

int selection_move(int selected, int key, int last) {
  const MenuKeys& k = module.keys;
  if (key == k.down && key != 0) ++selected;
  if (key == k.up && key != 0) --selected;
  // A negative last is treated as 0.
  return std::clamp(selected, 0, std::max(last, 0));
}

int list_selection_move(int selected, int key, int last, int first_entry, int filled,
                        int skip_before, int skip_after) {
  const MenuKeys& k = module.keys;
  // Keys other than up and down leave the selection unchanged.
  int direction = key == k.down && key != 0 ? 1 : key == k.up && key != 0 ? -1 : 0;
  if (direction == 0) return selected;
  auto usable = [&](int item) {
    if (item == skip_before || item == skip_after) return false;
    // Entry rows past filled are unusable, so moving down from Prev on an empty page jumps
    // straight to Next. If no usable item lies in that direction, the selection stays.
    return item < first_entry || item >= first_entry + kChooserEntries ||
           item < first_entry + filled;
  };
  for (int item = selected + direction; item >= 0 && item <= last; item += direction)
    if (usable(item)) return item;
  return selected;
}

bool button_activated(int item, int key) {
  return is_enter(key) || key == kCharSpace || clicked(item, key);
}

bool choice_key(Choice* choice, int item, int key) {
  int count = static_cast<int>(choice->texts.size());
  if (count == 0) return false;
  int index = choice->index;
  // Enter, space, a click on the item or right steps forward; left steps back. An empty choice
  // leaves the key unhandled.
  if (button_activated(item, key) || (key == module.keys.right && key != 0)) ++index;
  else if (key == module.keys.left && key != 0) --index;
  else return false;
  // The index wraps around: left from 0 goes to count - 1, and right from the last goes to 0.
  if (index < 0) index = count - 1;
  if (index >= count) index = 0;
  choice->index = index;
  return true;
}

bool slider_key(Slider* slider, int item, int key) {
  const MenuKeys& k = module.keys;
  const MenuState& m = module.state;
  double value = slider->value;
  if (key == k.left && key != 0) {
    value -= slider->step;
  } else if (key == k.right && key != 0) {
    value += slider->step;
  } else if ((key == k.pointer && key != 0) || key == kMenuDrag) {
    if (!pointer_inside(item)) return false;
    const ItemPlace& place = m.places[item];
    constexpr int kBarMargin = 15;
    // A click counts within 15 px either side of the bar; points in that margin give f outside
    // 0..1 and are clamped below.
    if (m.pointer_x < place.bar_left - kBarMargin || m.pointer_x > place.bar_right + kBarMargin)
      return false;
    double span = place.bar_right - place.bar_left;
    if (span <= 0 || slider->step <= 0) return false;
    double f = (m.pointer_x - place.bar_left) / span;
    // This snaps to the nearest step: with min 0, max 100, step 5, a bar from 100 to 300 and the
    // pointer at 171, f = 0.355 and floor(7.1 + 0.5) = 7, giving 35.
    value = std::floor(f * (slider->maximum - slider->minimum) / slider->step + 0.5) * slider->step +
            slider->minimum;
  } else {
    return false;
  }
  float v = static_cast<float>(value);
  if (std::isnan(v)) return false;
  v = std::clamp(v, static_cast<float>(slider->minimum), static_cast<float>(slider->maximum));
  // The return value reports a change only, so clicking the current value returns false.
  bool changed = v != static_cast<float>(slider->value);
  slider->value = v;
  return changed;
}

bool text_key(TextField* field, int key) {
  const MenuKeys& k = module.keys;
  std::string& text = field->text;
  int length = static_cast<int>(text.size());
  int& cursor = field->cursor;
  // The cursor is clamped first, in case the text was changed under it.
  cursor = std::clamp(cursor, 0, length);
  if (key == k.left && key != 0) {
    cursor = std::max(cursor - 1, 0);
    return false;
  }
  if (key == k.right && key != 0) {
    cursor = std::min(cursor + 1, length);
    return false;
  }
  if (key == kCharBackspace) {
    if (cursor == 0) return false;
    text.erase(--cursor, 1);
    return true;
  }
  if (key == kCharDelete) {
    if (cursor >= length) return false;
    text.erase(cursor, 1);
    return true;
  }
  // Letters, digits, punctuation and the space: no control codes, nothing past ASCII.
  if (key < kCharSpace || key > 126) return false;
  // Nothing is typed once the cursor is at max_length. In insert mode the text is then cut back to
  // max_length, which drops its last character.
  if (cursor >= field->max_length) return false;
  char c = static_cast<char>(key);
  if (field->insert) {
    text.insert(text.begin() + cursor, c);
    if (static_cast<int>(text.size()) > field->max_length) text.resize(field->max_length);
  } else if (cursor < length) {
    text[cursor] = c;
  } else {
    text.push_back(c);
  }
  ++cursor;
  return true;
}

// This is ceil(count / kChooserEntries) - 1, and 0 for an empty list.
int last_page(int count) { return std::max((count + kChooserEntries - 1) / kChooserEntries - 1, 0); }

// The chooser returns to return_menu both on Cancel and after a pick.
void open_chooser(const char* title, Choice* choice, int return_menu) {
  Chooser& c = module.state.chooser;
  c.title = title;
  c.choice = choice;
  c.page = 0;
  c.return_menu = return_menu;
  menu_open(kMenuChooser);
}

// The main menu: nine buttons and the disclaimer, which fades out after start-up.
void main_menu_key(int key) {
  MenuState& m = module.state;
  m.selected = selection_move(m.selected, key, kMainLast);
  if (!button_activated(m.selected, key)) return;
  // The selected index picks the screen from kMainTargets.
  menu_open(kMainTargets[m.selected]);
}

void main_menu_draw() {
  menu_backdrop();
  float x = layout_centre(kMainButtonWidth);
  // On the title picture, over its lower half so that its name stays in view.
  const float kTop = track().name.empty() ? 20.5f : 13;
  for (int i = 0; i <= kMainLast; ++i)
    item_button(i, kMainItems[i], x, kTop + i * kItemPitch, kMainButtonWidth);
  double t = ui_host().real_clock;
  // Fully opaque before 9 s, then 10 - t, so alpha falls to zero at 10 s.
  float alpha = t < kDisclaimerSolid ? 1.0f : static_cast<float>(kDisclaimerGone - t);
  if (alpha <= 0) return;
  constexpr float kSmall = 0.75f;
  float y = kTop + (kMainLast + 1) * kItemPitch + 0.75f, w = layout_width();
  MenuColour c{0.9f, 0.9f, 0.9f, alpha};
  text_at("Although this software depicts real objects and places, it is not", 0, y, kSmall, c, w,
          0.5f);
  text_at("endorsed by or affiliated with any of the subjects depicted.", 0, y + kSmall, kSmall,
          c, w, 0.5f);
}

void chooser_key(int key) {
  MenuState& m = module.state;
  Chooser& c = m.chooser;
  // -1 skips no item.
  m.selected = list_selection_move(m.selected, key, kChooserNext, kChooserFirstEntry,
                                   chooser_filled(), -1, -1);
  if (!button_activated(m.selected, key)) return;
  if (m.selected == kChooserCancel) {
    menu_open(c.return_menu);
  } else if (m.selected == kChooserPrev) {
    c.page = std::max(c.page - 1, 0);
  } else if (m.selected == kChooserNext) {
    c.page = std::min(c.page + 1, last_page(chooser_count()));
  } else if (m.selected - kChooserFirstEntry < chooser_filled()) {
    // The stored index counts from the first text, not from the page: row 3 on page 2 is 2 *
    // kChooserEntries + 3.
    c.choice->index = c.page * kChooserEntries + m.selected - kChooserFirstEntry;
    int back = c.return_menu;
    menu_open(back);
    // A graphics choice is something other riders see.
    if (back == kMenuBikeSetup) setup_changed();
  }
}

void chooser_draw() {
  const Chooser& c = module.state.chooser;
  menu_backdrop();
  menu_title(c.title.c_str(), 1);
  float x = layout_centre(kItemWidth), y = 3;
  item_button(kChooserCancel, "Cancel", x, y, kItemWidth);
  item_button(kChooserPrev, "Prev Page", x, y + kItemPitch, kItemWidth);
  int filled = chooser_filled();
  for (int i = 0; i < filled; ++i) {
    const std::string& text = c.choice->texts[c.page * kChooserEntries + i];
    int item = kChooserFirstEntry + i;
    item_entry(item, i, text.c_str(), x, y + (item)*kItemPitch, kItemWidth);
  }
  // Empty rows have no place: the pointer cannot select them.
  places_size(kChooserNext + 1);
  for (int i = filled; i < kChooserEntries; ++i) menu().places[kChooserFirstEntry + i] = ItemPlace{};
  item_button(kChooserNext, "Next Page", x, y + kChooserNext * kItemPitch, kItemWidth);
}

void quit_key(int key) {
  // Esc closes the menu in the main loop before a key gets here.
  if (key != module.keys.esc) ui_requests().quit = true;
}

void quit_draw() {
  menu_backdrop();
  constexpr float kWidth = 25;
  float x = layout_centre(kWidth), y = 14;
  fill_box(x, y, kWidth, 7, kTitleBox);
  text_at("Tallrut", x, y + 1, 2, kTitleText, kWidth, 0.5f);
  text_at("Press any key to exit or ESC to keep playing", x, y + 5, 0.8f, kTitleText, kWidth,
          0.5f);
}

// Every named axis is opened. One already held beyond kAxisCentreLimit is closed and skipped, so
// it cannot win capture_poll just by resting off centre; a handle of 0 or less means the open
// failed.
void capture_start(Binding* binding) {
  MenuState& m = module.state;
  capture_close_axes();
  m.capture = binding;
  int debug = start_options().debug_level;
  if (debug >= 1) log("Watching pots\n");
  for (const std::string& name : axis_names()) {
    int handle = axis_open(name.c_str());
    if (handle > 0 && std::abs(axis_read(handle)) > kAxisCentreLimit) {
      axis_close(handle);
      if (debug >= 1) log("\t%s Ignored (not centered)\n", name.c_str());
      continue;
    }
    if (debug >= 1) log("\t%s %s\n", name.c_str(), handle > 0 ? "Ok" : "Failed");
    if (handle <= 0) continue;
    m.capture_axes.push_back(handle);
    m.capture_axis_names.push_back(name);
  }
}

void capture_end() {
  MenuState& m = module.state;
  if (!m.capture) return;
  capture_close_axes();
  m.capture = nullptr;
  if (start_options().debug_level >= 1) log("Done watching pots\n");
}

void capture_key(int key) {
  MenuState& m = module.state;
  if (!m.capture) return;
  // Esc ends the capture and leaves the binding unchanged.
  if (key != module.keys.esc) {
    const char* name = key_name(key);
    if (!name) return;  // a key the layer cannot name: keep waiting
    Binding* b = m.capture;
    // A key replaces any axis binding, closing that axis's handle first.
    if (b->axis > 0) axis_close(b->axis);
    b->axis = 0;
    b->axis_name = nullptr;
    b->key_name = name;
    b->key_code = key;
  }
  capture_end();
}

void capture_poll() {
  MenuState& m = module.state;
  if (!m.capture || m.capture_axes.empty()) return;
  int best = -1;
  double best_value = 0;
  for (size_t i = 0; i < m.capture_axes.size(); ++i) {
    // Readings are scaled by 32768 to about -1..1. The axis farthest from centre wins, and on a
    // tie the earlier axis is kept.
    double v = axis_read(m.capture_axes[i]) / 32768.0;
    if (std::abs(v) > std::abs(best_value)) {
      best_value = v;
      best = static_cast<int>(i);
    }
  }
  // Nothing is taken until the winner passes half of full scale; the poll runs again next time.
  if (best < 0 || std::abs(best_value) <= kCaptureThreshold) return;
  Binding* b = m.capture;
  if (b->axis > 0) axis_close(b->axis);
  b->key_name = nullptr;
  b->key_code = 0;
  b->axis_name = pool_string(m.capture_axis_names[best].c_str());
  b->axis = m.capture_axes[best];
  // A reading of -20000 gives about -0.61, so low becomes -0.0625 and high -0.9375.
  float sign = best_value > 0 ? 1.0f : -1.0f;
  b->low = sign * kCaptureLow;
  b->high = sign * kCaptureHigh;
  // The winning axis stays open for the binding; the others close.
  m.capture_axes.erase(m.capture_axes.begin() + best);
  m.capture_axis_names.erase(m.capture_axis_names.begin() + best);
  capture_end();
}
