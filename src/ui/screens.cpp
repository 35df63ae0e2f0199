// The menu screens: what each numbered screen shows and what its items do.
// Most items are the setting records themselves, so a change is in the
// settings at once and reaches "@config" at exit.
#include "ui/screens.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/messages.h"
#include "net/client.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/series.h"
#include "render/gl.h"
#include "render/text.h"
#include "ui/console.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

namespace {

constexpr float kTop = 3;           // first item row below a title
constexpr int kStarKey = '*';
constexpr const char* kDefaultDemoName = "@demos/default.trdemo";

Settings& s() { return settings(); }
MenuState& m() { return menu(); }

// Every screen's single column is kItemWidth wide and centred in the area.
float column_x() { return layout_centre(kItemWidth); }
// Example: item 2 lies at 3 + 2 × 1.375 = 5.75 units.
float row_y(int item) { return kTop + item * kItemPitch; }

// On every screen drawn through this function, item 0 is the back button.
void title_and_back(const char* title, const char* back) {
  menu_backdrop();
  menu_title(title, 1);
  item_button(0, back, column_x(), row_y(0), kItemWidth);
}

// Moves the selection; true when the key is left for the selected item.
void select(int key, int last) { m().selected = selection_move(m().selected, key, last); }

// This acts only when item 0 is selected and activated. It opens `screen`, and callers return at
// once because the open screen has changed.
bool back_pressed(int key, int screen) {
  if (m().selected != 0 || !button_activated(0, key)) return false;
  menu_open(screen);
  return true;
}

// Returns the followed gate's bike only when that slot is ridden locally, otherwise nullptr. Setup
// changes therefore never reach a remote or absent bike.
Bike* local_bike() {
  const GateSlot& slot = gate_slot(race().followed);
  return slot.bike && slot.mode == kModeLocal ? slot.bike : nullptr;
}

// A choice that opens the list chooser on enter, space or a click and cycles on
// left and right.
void chooser_choice_key(Choice* choice, const char* title, int item, int key, int screen) {
  // Activation opens the chooser, which returns to `screen`. Left and right cycle the value in
  // place, and only on Bike Setup does that cycling also call setup_changed.
  if (button_activated(item, key)) {
    open_chooser(title, choice, screen);
  } else if (key == menu_keys().left || key == menu_keys().right) {
    choice_key(choice, item, key);
    if (screen == kMenuBikeSetup) setup_changed();
  }
}

// ---- New Race -------------------------------------------------------------

constexpr int kNewRaceGate = 7, kNewRaceLast = kNewRaceGate + kGateSettings - 1;

// Gate choices become slot types, and the minutes slider becomes a step count, truncated.
// ride_start closes the menu first. The types rotated by slot_types_rotate are written back to the
// gate choices, and any type outside a choice's range falls back to index 0.
void new_race_start() {
  Settings& st = s();
  int types[kGateSlots] = {};
  for (int i = 0; i < kGateSettings; ++i) types[i] = st.slots[i].index;
  int minutes_steps = static_cast<int>(st.minutes.value * 60 / kStep);
  race_set_demo_names("", "");
  ride_start(types, false, st.record.index == 1, minutes_steps, static_cast<int>(st.laps.value),
             st.skill.index);
  slot_types_rotate(types, start_options().rotate_lineup);
  for (int i = 0; i < kGateSettings; ++i) {
    int count = static_cast<int>(st.slots[i].texts.size());
    st.slots[i].index = types[i] >= 0 && types[i] < count ? types[i] : 0;
  }
}

// Items: 0 Back, 1 Start, 2 track, 3 record, 4 skill, 5 minutes, 6 laps, then the gate choices
// from kNewRaceGate to kNewRaceLast.
void new_race_key(int key) {
  select(key, kNewRaceLast);
  int item = m().selected;
  Settings& st = s();
  if (back_pressed(key, kMenuMain)) return;
  switch (item) {
    case 1:
      if (button_activated(item, key)) new_race_start();
      break;
    case 2: chooser_choice_key(&st.track, "Choose Track", item, key, kMenuNewRace); break;
    case 3: choice_key(&st.record, item, key); break;
    case 4: choice_key(&st.skill, item, key); break;
    case 5: slider_key(&st.minutes, item, key); break;
    case 6: slider_key(&st.laps, item, key); break;
    default:
      if (item >= kNewRaceGate) choice_key(&st.slots[item - kNewRaceGate], item, key);
  }
}

void new_race_draw() {
  Settings& st = s();
  title_and_back("New Race", "Back to Main Menu");
  float x = column_x();
  item_button(1, "Start", x, row_y(1), kItemWidth);
  item_choice(2, st.track, x, row_y(2), kItemWidth);
  item_choice(3, st.record, x, row_y(3), kItemWidth);
  item_choice(4, st.skill, x, row_y(4), kItemWidth);
  item_slider(5, st.minutes, x, row_y(5), kItemWidth);
  item_slider(6, st.laps, x, row_y(6), kItemWidth);
  // Forty gates in two columns of twenty, on a tighter pitch.
  constexpr float kGatePitch = 1.25f;
  // The left column holds gates 0 to 19 and the right the rest. Each column is half of the width
  // minus 0.5, leaving a 0.5-unit gap between them; rows restart at i % 20.
  float half = (kItemWidth - 0.5f) / 2, top = row_y(7) + 0.25f;
  for (int i = 0; i < kGateSettings; ++i) {
    float gx = i < 20 ? x : x + half + 0.5f;
    item_choice(kNewRaceGate + i, st.slots[i], gx, top + (i % 20) * kGatePitch, half);
  }
}

// ---- Playback Race --------------------------------------------------------

constexpr float kHintScale = 0.7f;  // lines of a hint under an empty list

// Items: 0 Back, 1 mode, 2 Prev Page, 3 to 22 the page's entries, 23 Next Page.
constexpr int kPlaybackMode = 1, kPlaybackPrev = 2, kPlaybackFirst = 3,
              kPlaybackNext = kPlaybackFirst + kChooserEntries;

// Example: 45 demos on page 2 leave 45 − 40 = 5 filled rows. A page past the end gives 0 and a
// full one 20.
int playback_filled() {
  int left = static_cast<int>(demo_list().size()) - m().playback_page * kChooserEntries;
  return std::clamp(left, 0, kChooserEntries);
}

// With mode index 1, the human goes on the first gate whose setting is kSlotHuman, or on gate 0 if
// there is none; every other type stays 0. Recording is possible only in that mode, and it is
// refused when the file played is the default demo. In the other mode all types are 0 and nothing
// is recorded. The race has no time limit and 10 laps.
void playback_choose(int entry) {
  Settings& st = s();
  const DemoEntry& demo = demo_list()[m().playback_page * kChooserEntries + entry];
  std::string name = "@" + demo.file;
  int types[kGateSlots] = {};
  bool record = false;
  if (st.playback_mode.index == 1) {
    int gate = 0;
    for (int i = 0; i < kGateSettings; ++i) {
      if (st.slots[i].index == kSlotHuman) {
        gate = i;
        break;
      }
    }
    types[gate] = kSlotHuman;
    record = st.record.index == 1;
    if (record && name == kDefaultDemoName) {
      post_message("Can't record and play from same file - recording disabled");
      record = false;
    }
  }
  race_set_demo_names(name.c_str(), "");
  ride_start(types, true, record, 0, 10, st.skill.index);
}

// Empty rows are skipped, but Prev and Next are always reachable. Page moves are clamped to
// 0..last_page. An activated entry counts only when it holds a demo.
void playback_key(int key) {
  MenuState& mm = m();
  mm.selected = list_selection_move(mm.selected, key, kPlaybackNext, kPlaybackFirst,
                                    playback_filled(), -1, -1);
  int item = mm.selected;
  if (back_pressed(key, kMenuMain)) return;
  if (item == kPlaybackMode) {
    choice_key(&s().playback_mode, item, key);
    return;
  }
  if (!button_activated(item, key)) return;
  int pages = last_page(static_cast<int>(demo_list().size()));
  if (item == kPlaybackPrev) mm.playback_page = std::max(mm.playback_page - 1, 0);
  else if (item == kPlaybackNext) mm.playback_page = std::min(mm.playback_page + 1, pages);
  else if (item - kPlaybackFirst < playback_filled()) playback_choose(item - kPlaybackFirst);
}

// A page of a list: the entries that exist, no place for the empty rows.
template <typename Label>
void list_page_draw(int first_item, int filled, Label label) {
  // Rows are coloured by their position on the page. After the filled rows, the places of the
  // empty rows are cleared so the pointer finds nothing left from a fuller page. The table is
  // sized to take the Next button too.
  float x = column_x();
  for (int i = 0; i < filled; ++i)
    item_entry(first_item + i, i, label(i), x, row_y(first_item + i), kItemWidth);
  places_size(first_item + kChooserEntries + 1);
  for (int i = filled; i < kChooserEntries; ++i) m().places[first_item + i] = ItemPlace{};
}

void playback_draw() {
  title_and_back("Playback Race", "Back to Main Menu");
  float x = column_x();
  item_choice(kPlaybackMode, s().playback_mode, x, row_y(kPlaybackMode), kItemWidth);
  item_button(kPlaybackPrev, "Prev Page", x, row_y(kPlaybackPrev), kItemWidth);
  int first = m().playback_page * kChooserEntries;
  list_page_draw(kPlaybackFirst, playback_filled(),
                 [&](int i) { return demo_list()[first + i].name.c_str(); });
  item_button(kPlaybackNext, "Next Page", x, row_y(kPlaybackNext), kItemWidth);
  // A new player's list is empty: say where demos come from.
  if (demo_list().empty())
    text_at("No demos yet: set \"Record Demo\" to Yes in New Race to record one.", x,
            row_y(kPlaybackFirst), kHintScale, kGrey, kItemWidth);
}

// ---- Points Series --------------------------------------------------------

constexpr int kSeriesPrev = 1, kSeriesFirst = 2, kSeriesNext = kSeriesFirst + kChooserEntries;

// The same page arithmetic as playback_filled, over the series list.
int series_filled() {
  int left = static_cast<int>(series_list().size()) - m().series_page * kChooserEntries;
  return std::clamp(left, 0, kChooserEntries);
}

// Unlike Playback, Prev is skipped on the first page and Next on the last. An entry is passed to
// series_choose by its index in the whole list, then the results screen opens.
void series_key(int key) {
  MenuState& mm = m();
  int pages = last_page(static_cast<int>(series_list().size()));
  mm.selected = list_selection_move(mm.selected, key, kSeriesNext, kSeriesFirst, series_filled(),
                                    mm.series_page == 0 ? kSeriesPrev : -1,
                                    mm.series_page == pages ? kSeriesNext : -1);
  int item = mm.selected;
  if (back_pressed(key, kMenuMain) || !button_activated(item, key)) return;
  if (item == kSeriesPrev) {
    mm.series_page = std::max(mm.series_page - 1, 0);
  } else if (item == kSeriesNext) {
    mm.series_page = std::min(mm.series_page + 1, pages);
  } else if (item - kSeriesFirst < series_filled()) {
    series_choose(mm.series_page * kChooserEntries + item - kSeriesFirst);
    menu_open(kMenuSeriesResults);
  }
}

void series_draw() {
  title_and_back("Points Series", "Back to Main Menu");
  float x = column_x();
  item_button(kSeriesPrev, "Prev Page", x, row_y(kSeriesPrev), kItemWidth);
  int first = m().series_page * kChooserEntries;
  list_page_draw(kSeriesFirst, series_filled(),
                 [&](int i) { return series_list()[first + i].title; });
  item_button(kSeriesNext, "Next Page", x, row_y(kSeriesNext), kItemWidth);
}

// ---- Series results -------------------------------------------------------

void series_results_key(int key) {
  // Items: 0 back to the series list, 1 Enter, 2 Practice, 3 Reset. Entering is refused when the
  // chosen series is already the one entered. The series is entered only if ride_start succeeded,
  // so Practice starts the same next race without entering it.
  select(key, 3);
  int item = m().selected;
  if (back_pressed(key, kMenuSeries) || !button_activated(item, key)) return;
  int chosen = series_chosen();
  const Settings& st = s();
  if (item == 1 || item == 2) {
    if (item == 1 && chosen == series_entered()) return;
    std::optional<SeriesRace> next = series_start_next(chosen);
    if (!next) return;
    race_set_demo_names("", "");
    bool ok = ride_start(next->slot_types.data(), false, st.record.index == 1, next->time_limit,
                         next->laps, next->skill);
    if (ok && item == 1) series_enter(chosen);
  } else if (item == 3) {
    series_reset(chosen);
  }
}

// The text of one cell: round points and the places of the round's races.
std::string round_cell(const Series& series, const SeriesRound& round, int competitor) {
  // Places are printed 1-based and joined by "-", counting only events whose results are held.
  // Example: a round of events 3 and 4 with results_count 4, where the rider placed second, gives
  // "2". It becomes "- (2-)" when the round has no points yet, and e.g. "15 (2-1)" once both
  // events are held.
  std::string places;
  int held = 0;
  for (int e = round.first_event; e < round.first_event + round.event_count; ++e) {
    if (e >= series.results_count) break;
    char place[16];
    std::snprintf(place, sizeof place, held ? "-%d" : "%d", series.events[e].positions[competitor] + 1);
    places += place;
    ++held;
  }
  if (held == 0) return "";
  std::optional<int> points =
      series_round_points(series, round.first_event + round.event_count - 1, competitor);
  if (!points) return "- (" + places + "-)";
  return std::to_string(*points) + " (" + places + ")";
}

void series_results_draw() {
  const Series* series = series_at(series_chosen());
  menu_backdrop();
  // Without a series the title is empty; the four buttons are still drawn so Back works.
  menu_title(series ? series->title : "", 1);
  float x = column_x();
  item_button(0, "Back to Points Series List", x, row_y(0), kItemWidth);
  item_button(1, "Enter Next Event", x, row_y(1), kItemWidth);
  item_button(2, "Practice Next Event", x, row_y(2), kItemWidth);
  item_button(3, "Reset Points", x, row_y(3), kItemWidth);
  if (!series) return;
  char line[1024];
  if (series->results_count < static_cast<int>(series->events.size()))
    std::snprintf(line, sizeof line, "Next Event: %.900s", series->events[series->results_count].name);
  else
    std::snprintf(line, sizeof line, "%.900s Final Standings", series->title);
  float y = row_y(4) + 0.5f;
  text_at(line, x, y, 1, kTitleText);
  // The table: number, total, one column per round; riders by total.
  std::vector<SeriesRound> rounds = series_rounds(*series);
  // Indices 0..n−1 are the series riders and index n is the local player, whose number comes from
  // the bike setup. stable_sort keeps index order among equal totals.
  int n = static_cast<int>(series->riders.size());
  std::vector<int> order(n + 1);
  for (int k = 0; k <= n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return series_points(*series, a) > series_points(*series, b);
  });
  constexpr float kSmall = 0.7f;
  // Round columns share the width left after two 4-unit columns, capped at 6 units. Example: x ≈
  // 5.67 leaves about 39.67 units, so 5 rounds would get 7.93 and are capped to 6.
  float col = 4, round_w = std::min(6.0f, (layout_width() - x - 2 * col) / std::max<size_t>(rounds.size(), 1));
  y += 1.5f;
  text_at("No.", x, y, kSmall, kTitleText);
  text_at("Total", x + col, y, kSmall, kTitleText);
  for (size_t r = 0; r < rounds.size(); ++r) {
    std::snprintf(line, sizeof line, "Rd %d", static_cast<int>(r) + 1);
    text_at(line, x + 2 * col + r * round_w, y, kSmall, kTitleText);
  }
  // Rows stop two lines above the area's bottom, so a long table is cut off rather than
  // overflowing.
  for (int row = 0; row <= n && y < kLayoutLines - 2; ++row) {
    int k = order[row];
    y += kSmall;
    if (row % 2 == 1) fill_box(x, y, 2 * col + rounds.size() * round_w, kSmall, kOddBox);
    std::string number = k < n ? std::to_string(series->riders[k]) : s().setup.number.text;
    text_at(number.c_str(), x, y, kSmall, kItemText);
    text_at(std::to_string(series_points(*series, k)).c_str(), x + col, y, kSmall, kItemText);
    for (size_t r = 0; r < rounds.size(); ++r)
      text_at(round_cell(*series, rounds[r], k).c_str(), x + 2 * col + r * round_w, y, kSmall,
              kItemText);
  }
}

// ---- Time Trial -----------------------------------------------------------

void time_trial_key(int key) {
  // Items: 0 Back, 1 Start, 2 track, 3 ghost fade distance, 4 abort choice.
  select(key, 4);
  int item = m().selected;
  Settings& st = s();
  if (back_pressed(key, kMenuMain)) return;
  switch (item) {
    case 1:
      if (button_activated(item, key)) {
        race_set_demo_names("", "");
        // No slot types, no demo and no time limit; 1000 laps.
        ride_start(nullptr, false, false, 0, 1000, st.skill.index);
      }
      break;
    case 2: chooser_choice_key(&st.track, "Choose Track", item, key, kMenuTimeTrial); break;
    case 3: slider_key(&st.ghost_fade_distance, item, key); break;
    case 4: choice_key(&st.time_trial_abort, item, key); break;
  }
}

void time_trial_draw() {
  Settings& st = s();
  title_and_back("Time Trial", "Back to Main Menu");
  float x = column_x();
  item_button(1, "Start", x, row_y(1), kItemWidth);
  item_choice(2, st.track, x, row_y(2), kItemWidth);
  item_slider(3, st.ghost_fade_distance, x, row_y(3), kItemWidth);
  item_choice(4, st.time_trial_abort, x, row_y(4), kItemWidth);
}

// ---- Bike Setup -----------------------------------------------------------

Choice* bike_choice(int item) {
  // Items 15 to 23 map in order onto these nine choices; any other item gives nullptr.
  BikeSetup& b = s().setup;
  Choice* choices[] = {&b.arcade,        &b.front_brake, &b.rear_brake,       &b.stop_wheelies,
                       &b.auto_shift,    &b.auto_dab,    &b.sticky_dab,       &b.reverse_steering,
                       &b.lean_indicator};
  return item >= 15 && item <= 23 ? choices[item - 15] : nullptr;
}

Slider* bike_slider(int item) {
  // Items 10 to 14 map onto these five sliders.
  BikeSetup& b = s().setup;
  Slider* sliders[] = {&b.stability, &b.auto_clutch_rpms, &b.brake_torque, &b.rear_brake_torque,
                       &b.max_dab_speed};
  return item >= 10 && item <= 14 ? sliders[item - 10] : nullptr;
}

Choice* graphics_choice(int item, const char** title) {
  // Items 6 to 9 map onto these texture choices and their chooser titles. `title` is written only
  // when the item is in range.
  BikeSetup& b = s().setup;
  static constexpr const char* kTitles[] = {"Choose Riding Gear", "Choose Helmet",
                                            "Choose Bike Graphics", "Choose Wheel Graphics"};
  Choice* choices[] = {&b.rider_texture, &b.head_texture, &b.bike_texture, &b.wheel_texture};
  if (item < 6 || item > 9) return nullptr;
  *title = kTitles[item - 6];
  return choices[item - 6];
}

// The else-if order follows the item ranges: 1–2 buttons, 3 bike, 4–5 text fields, 6–9 chooser
// choices, 10–14 sliders, 15–23 choices. A "*" key on item 10 jumps straight to Advanced
// Stability. apply_stability runs only when the slider's integer part changes, and every slider
// change is followed by setup_changed.
void bike_setup_key(int key) {
  select(key, 23);
  int item = m().selected;
  BikeSetup& b = s().setup;
  if (back_pressed(key, kMenuMain)) return;
  if (key == kStarKey && item == 10) {
    menu_open(kMenuStability);
    return;
  }
  const char* title = "";
  if (item == 1 || item == 2) {
    if (button_activated(item, key)) menu_open(item == 1 ? kMenuSuspension : kMenuStability);
  } else if (item == 3) {
    if (choice_key(&b.bike, item, key)) {
      bike_graphics_rebuild(&b);
      m().rider_info_changed = true;
    }
  } else if (item == 4 || item == 5) {
    if (text_key(item == 4 ? &b.name : &b.number, key)) m().rider_info_changed = true;
  } else if (Choice* g = graphics_choice(item, &title)) {
    chooser_choice_key(g, title, item, key, kMenuBikeSetup);
  } else if (Slider* slider = bike_slider(item)) {
    int before = static_cast<int>(slider->value);
    if (!slider_key(slider, item, key)) return;
    if (slider == &b.stability && static_cast<int>(slider->value) != before)
      apply_stability(&b, static_cast<int>(slider->value));
    setup_changed();
  } else if (Choice* choice = bike_choice(item)) {
    // While the server forbids arcade physics the choice stands: the player's
    // own one is kept for when the rule goes.
    if (choice == &b.arcade && race_arcade_forbidden()) return;
    if (choice_key(choice, item, key)) setup_changed();
  }
}

void bike_setup_draw() {
  BikeSetup& b = s().setup;
  title_and_back("Bike Setup", "Back to Main Menu");
  float x = column_x();
  // A tighter pitch: twenty-four items.
  constexpr float kPitch = 1.3f;
  auto y = [](int item) { return kTop + item * kPitch; };
  item_button(1, "Suspension and Gearing", x, y(1), kItemWidth);
  item_button(2, "Advanced Stability Setup", x, y(2), kItemWidth);
  item_choice(3, b.bike, x, y(3), kItemWidth);
  item_text(4, b.name, x, y(4), kItemWidth);
  item_text(5, b.number, x, y(5), kItemWidth);
  const char* title;
  for (int item = 6; item <= 9; ++item) item_choice(item, *graphics_choice(item, &title), x, y(item), kItemWidth);
  for (int item = 10; item <= 14; ++item) item_slider(item, *bike_slider(item), x, y(item), kItemWidth);
  for (int item = 15; item <= 23; ++item) {
    const Choice& choice = *bike_choice(item);
    if (&choice == &b.arcade && race_arcade_forbidden())
      item_pair(item, choice.label, "No", x, y(item), kItemWidth);  // forced off by the server
    else
      item_choice(item, choice, x, y(item), kItemWidth);
  }
}

// ---- Suspension and Gearing, Advanced Stability Setup ----------------------

Slider* suspension_slider(int item) {
  // Items 1 to 16 map in order onto these sliders; any other item gives nullptr.
  BikeSetup& b = s().setup;
  Slider* sliders[] = {&b.fork_compression_adjustment, &b.fork_rebound_adjustment,
                       &b.fork_spring_rate_adjustment, &b.fork_preload_adjustment,
                       &b.fork_oil_level_adjustment,   &b.shock_compression_adjustment,
                       &b.shock_rebound_adjustment,    &b.shock_spring_rate_adjustment,
                       &b.shock_preload_adjustment,    &b.front_sprocket_adjustment,
                       &b.rear_sprocket_adjustment,    &b.rider_yspring,
                       &b.rider_ydamping,              &b.rider_zspring,
                       &b.rider_zdamping,              &b.rider_mass_distribution};
  return item >= 1 && item <= 16 ? sliders[item - 1] : nullptr;
}

Slider* stability_slider(int item) {
  // Items 1 to 12 map in order onto these sliders.
  BikeSetup& b = s().setup;
  Slider* sliders[] = {&b.leveling,           &b.roll_damping,        &b.roll_limit_angle,
                       &b.roll_limit_factor,  &b.steering_damping,    &b.steering_strength,
                       &b.max_steering_force, &b.direct_steering,     &b.slow_damping_speed,
                       &b.slow_damping_factor, &b.land_damping_falloff, &b.land_damping_factor};
  return item >= 1 && item <= 12 ? sliders[item - 1] : nullptr;
}

// One key handler serves both slider screens. `Last` bounds the selection, Back returns to Bike
// Setup, and a changed slider calls setup_changed.
template <Slider* (*Find)(int), int Last>
void slider_screen_key(int key) {
  select(key, Last);
  if (back_pressed(key, kMenuBikeSetup)) return;
  if (Slider* slider = Find(m().selected))
    if (slider_key(slider, m().selected, key)) setup_changed();
}

// The physical value a suspension or gearing slider gives on the local bike.
std::string suspension_note(int item) {
  const Bike* bike = local_bike();
  if (!bike) return "";
  const BikeModel& model = bike->model;
  double t = suspension_slider(item)->value * 0.01;
  auto at = [t](float low, float high) { return low + t * (high - low); };
  char text[64] = "";
  switch (item) {
    case 3: std::snprintf(text, sizeof text, "%.3f kg/mm", at(model.fork_spring_low, model.fork_spring_high) * 0.0007440819724087572); break;
    case 4: std::snprintf(text, sizeof text, "%.2f mm", at(model.fork_preload_low, model.fork_preload_high) * 304.8); break;
    case 5: std::snprintf(text, sizeof text, "%.2f mm", at(model.fork_oil_low, model.fork_oil_high) * 304.8); break;
    case 8: std::snprintf(text, sizeof text, "%.2f kg/mm", at(model.shock_spring_low, model.shock_spring_high) * 0.0014881639448175144); break;
    case 9: std::snprintf(text, sizeof text, "%.2f mm", at(model.shock_preload_low, model.shock_preload_high) * 304.8); break;
    case 10: std::snprintf(text, sizeof text, "%.2f teeth", model.countershaft_teeth + suspension_slider(item)->value); break;
    case 11: std::snprintf(text, sizeof text, "%.2f teeth", model.rear_teeth + suspension_slider(item)->value); break;
  }
  return text;
}

void suspension_draw() {
  title_and_back("Suspension and Gearing", "Back to Bike Setup Menu");
  float x = column_x();
  for (int item = 1; item <= 16; ++item) {
    std::string note = suspension_note(item);
    // The sliders are 8 units narrower so the note, drawn 0.5 units right of each box, has room.
    item_slider(item, *suspension_slider(item), x, row_y(item), kItemWidth - 8,
                note.empty() ? nullptr : note.c_str());
  }
}

void stability_draw() {
  title_and_back("Advanced Stability Setup", "Back to Bike Setup Menu");
  for (int item = 1; item <= 12; ++item)
    item_slider(item, *stability_slider(item), column_x(), row_y(item), kItemWidth);
}

// ---- Customize Controls ---------------------------------------------------

void controls_key(int key) {
  // Items 1..kBindings edit bindings[item − 1]. Enter starts capture; a pointer press does so only
  // when it hits the item's rectangle.
  select(key, kBindings);
  int item = m().selected;
  if (back_pressed(key, kMenuMain) || item < 1) return;
  if (key == menu_keys().enter || key == menu_keys().keypad_enter ||
      (key == menu_keys().pointer && button_activated(item, key)))
    capture_start(&s().bindings[item - 1]);
}

void controls_draw() {
  title_and_back("Customize Controls", "Back to Main Menu");
  constexpr float kPitch = 1.3f;
  for (int i = 0; i < kBindings; ++i) {
    const Binding& b = s().bindings[i];
    char value[1100];
    // The precision limits keep each name inside the 1100-byte buffer. An axis shows its direction
    // from the sign of `high`.
    if (m().capture == &b) std::snprintf(value, sizeof value, "<<PRESS A KEY>>");
    else if (b.key_name) std::snprintf(value, sizeof value, "%.1023s", b.key_name);
    else if (b.axis_name) std::snprintf(value, sizeof value, "%.1000s %s", b.axis_name, b.high >= 0 ? "(Positive)" : "(Negative)");
    else std::snprintf(value, sizeof value, "None");
    item_pair(i + 1, b.label, value, column_x(), kTop + (i + 1) * kPitch, kItemWidth);
  }
}

// ---- Graphics/Sound Setup -------------------------------------------------

constexpr int kPresetColumns[] = {3, 2, 1, 0};  // items 2..5: High Detail .. Compatibility
constexpr const char* kPresetButtons[] = {"Use High Detail Settings", "Use Normal Settings",
                                          "Use High FPS Settings", "Use Compatibility Settings"};

// Index 1 is a window at xres × yres. An index above 1 that has a listed size goes full screen at
// that size. Index 0, or an unlisted index, goes full screen with a size of 0 × 0.
void mode_switch() {
  Settings& st = s();
  if (st.video_mode.index == 1) {
    window_set_mode(ui_host().window, st.xres, st.yres, false);
    return;
  }
  int i = st.video_mode.index;
  bool listed = i > 1 && i < static_cast<int>(st.video_mode_sizes.size());
  window_set_mode(ui_host().window, listed ? st.video_mode_sizes[i][0] : 0,
                  listed ? st.video_mode_sizes[i][1] : 0, true);
}

// Items: 0 Back, 1 Advanced, 2–5 presets, 6 mode, 7 switch now, 8–9 choices, 10–13 sliders.
void graphics_key(int key) {
  select(key, 13);
  int item = m().selected;
  Settings& st = s();
  if (back_pressed(key, kMenuMain)) return;
  switch (item) {
    case 1:
      if (button_activated(item, key)) menu_open(kMenuAdvancedGraphics);
      break;
    case 2: case 3: case 4: case 5:
      if (button_activated(item, key)) graphics_preset_apply(kPresetColumns[item - 2]);
      break;
    case 6: choice_key(&st.video_mode, item, key); break;
    case 7:
      if (button_activated(item, key)) mode_switch();
      break;
    case 8: choice_key(&st.hide_rider, item, key); break;
    case 9: choice_key(&st.rigid_camera, item, key); break;
    case 10: slider_key(&st.fov, item, key); break;
    case 11: slider_key(&st.first_person_height, item, key); break;
    case 12: slider_key(&st.first_person_angle, item, key); break;
    case 13: slider_key(&st.volume, item, key); break;
  }
}

void graphics_draw() {
  Settings& st = s();
  title_and_back("Graphics/Sound Setup", "Back to Main Menu");
  float x = column_x();
  item_button(1, "Advanced Graphics Setup", x, row_y(1), kItemWidth);
  constexpr float kPresetWidth = 22;
  for (int i = 0; i < 4; ++i) item_button(2 + i, kPresetButtons[i], x, row_y(2 + i), kPresetWidth);
  // A negative value means the settings match no preset, shown as "Custom".
  int current = graphics_preset_current();
  std::string name = "Current Settings: ";
  name += current >= 0 ? kGraphicsPresetNames[current] : "Custom";
  text_at(name.c_str(), x + kPresetWidth + 1, row_y(3) + kItemPitch / 2, 1, kTitleText);
  item_choice(6, st.video_mode, x, row_y(6), kItemWidth);
  item_button(7, "Switch To Selected Mode Now", x, row_y(7), kItemWidth);
  item_choice(8, st.hide_rider, x, row_y(8), kItemWidth);
  item_choice(9, st.rigid_camera, x, row_y(9), kItemWidth);
  Slider* sliders[] = {&st.fov, &st.first_person_height, &st.first_person_angle, &st.volume};
  for (int i = 0; i < 4; ++i) item_slider(10 + i, *sliders[i], x, row_y(10 + i), kItemWidth);
  float y = row_y(14) + 0.5f;
  text_at("Some settings will not take effect until next restart", x, y, 1, kRed);
  const GlCaps& caps = gl_caps();
  constexpr float kSmall = 0.7f;
  text_at("Driver info:", x, y + 1.5f, kSmall, kTitleText);
  text_at(caps.vendor.c_str(), x, y + 1.5f + kSmall, kSmall, kTitleText);
  text_at(caps.renderer.c_str(), x, y + 1.5f + 2 * kSmall, kSmall, kTitleText);
  text_at(caps.version.c_str(), x, y + 1.5f + 3 * kSmall, kSmall, kTitleText);
}

// ---- Advanced Graphics Setup ----------------------------------------------

void advanced_graphics_key(int key) {
  select(key, 10);
  int item = m().selected;
  Settings& st = s();
  if (back_pressed(key, kMenuGraphics)) return;
  // Both tables are indexed by item 0 to 10, and each item from 1 to 10 is in exactly one of them.
  // Item 0 is in neither, so only Back acts on it.
  Slider* sliders[] = {nullptr, &st.ground_detail, &st.ground_texture_detail, nullptr, nullptr,
                       nullptr, nullptr, &st.model_detail, &st.model_texture_detail,
                       &st.roost_density, nullptr};
  Choice* choices[] = {nullptr, nullptr, nullptr, &st.ground_texture_dim, &st.ground_mipmaps,
                       &st.render_texture, &st.use_shader, nullptr, nullptr, nullptr,
                       &st.lens_flare};
  if (sliders[item]) {
    // A moved "Roost Density" rules the roost from the next step on, over any
    // --roostfrequency.
    if (slider_key(sliders[item], item, key) && sliders[item] == &st.roost_density)
      start_options().render.roost_frequency = static_cast<int>(st.roost_density.value);
  } else if (choices[item]) {
    choice_key(choices[item], item, key);
  }
}

void advanced_graphics_draw() {
  Settings& st = s();
  title_and_back("Advanced Graphics Setup", "Back to Graphics/Sound Menu");
  float x = column_x(), w = kItemWidth - 8;
  item_slider(1, st.ground_detail, x, row_y(1), kItemWidth);
  item_slider(2, st.ground_texture_detail, x, row_y(2), kItemWidth);
  item_choice(3, st.ground_texture_dim, x, row_y(3), kItemWidth);
  item_choice(4, st.ground_mipmaps, x, row_y(4), kItemWidth);
  item_choice(5, st.render_texture, x, row_y(5), w);
  item_choice(6, st.use_shader, x, row_y(6), w);
  item_slider(7, st.model_detail, x, row_y(7), kItemWidth);
  item_slider(8, st.model_texture_detail, x, row_y(8), kItemWidth);
  item_slider(9, st.roost_density, x, row_y(9), kItemWidth);
  item_choice(10, st.lens_flare, x, row_y(10), kItemWidth);
  const GlCaps& probed = gl_caps_probed();
  // Render-texture index 2 needs framebuffer objects, so it is marked unavailable when the probe
  // found none; the shader choice needs both shader stages.
  bool direct_missing = st.render_texture.index == 2 && !probed.has_fbo;
  text_at(direct_missing ? "Not Available" : "Available", x + w + 0.75f, row_y(5), 1, kTitleText);
  bool shaders = probed.fragment_shader && probed.vertex_shader;
  text_at(shaders ? "Available" : "Not Available", x + w + 0.75f, row_y(6), 1, kTitleText);
}

// ---- Multiplayer ----------------------------------------------------------

// The Server field's history: newest first; the cursor is -1 while editing.
void server_history_push() {
  // Empty text, or text equal to the newest entry, is not recorded. Otherwise every entry moves
  // one place older, dropping the oldest, and the field becomes entry 0. The cursor returns to
  // editing.
  Settings& st = s();
  const std::string& field = st.server_name.text;
  if (field.empty() || field == st.server_name_hist[0].text) return;
  for (int i = kServerHistory - 1; i > 0; --i) text_set(&st.server_name_hist[i], st.server_name_hist[i - 1].text.c_str());
  text_set(&st.server_name_hist[0], field.c_str());
  m().server_history_cursor = -1;
}

void server_history_key(int key) {
  Settings& st = s();
  TextField& field = st.server_name;
  int& cursor = m().server_history_cursor;
  // Page Up goes one entry older. When editing a field that equals the newest entry it skips
  // straight to entry 1, and it stops at an empty entry. Example: history "a", "b", "" with field
  // "a" shows "b". Page Down goes newer, and from entry 0 back to editing with the text kept. The
  // cursor is clamped because the new text may be shorter, and the key is then passed on to the
  // field.
  if (key == menu_keys().page_up) {
    int next = std::min(cursor + 1, kServerHistory - 1);
    if (cursor == -1 && next == 0 && st.server_name_hist[0].text == field.text) next = std::min(1, kServerHistory - 1);
    if (st.server_name_hist[next].text.empty()) {
      // Nothing further back: the key goes on to the field alone.
    } else {
      cursor = next;
      field.text = st.server_name_hist[cursor].text;
    }
  } else if (key == menu_keys().page_down) {
    if (cursor == 0) {
      cursor = -1;
    } else if (cursor > 0) {
      --cursor;
      field.text = st.server_name_hist[cursor].text;
    }
  }
  field.cursor = std::min(field.cursor, static_cast<int>(field.text.size()));
  text_key(&field, key);
}

void multiplayer_key(int key) {
  select(key, 3);
  int item = m().selected;
  if (back_pressed(key, kMenuMain)) return;
  if (item == 1 && button_activated(item, key)) {
    // Connect and Disconnect share item 1, chosen by an open socket or an online state. Connecting
    // records the server name in the history first and closes the menu.
    if (client().socket >= 0 || network_online()) {
      network_disconnect(true);
    } else {
      server_history_push();
      network_connect(s().server_name.text);
      menu_close();
    }
  } else if (item == 2 && button_activated(item, key)) {
    network_request_restart();
    menu_close();
  } else if (item == 3) {
    server_history_key(key);
  }
}

void multiplayer_draw() {
  title_and_back("Multiplayer", "Back to Main Menu");
  float x = column_x();
  const ClientRecord& c = client();
  item_button(1, c.socket >= 0 ? "Disconnect" : "Connect", x, row_y(1), kItemWidth);
  item_button(2, "Request Restart", x, row_y(2), kItemWidth);
  item_text(3, s().server_name, x, row_y(3), kItemWidth);
  // The player table appears only once joined. Only remote and own slots get rows, the own slot
  // shows own_lag, and rows stop two lines above the area's bottom.
  if (c.socket < 0 || c.protocol_state != kJoined) return;
  constexpr float kSmall = 0.7f;
  const float columns[] = {0, 4, 9, 13, 26};
  const char* headings[] = {"Slot", "Ping", "No.", "Bike", "Name"};
  float y = row_y(4) + 0.5f;
  for (int k = 0; k < 5; ++k) text_at(headings[k], x + columns[k], y, kSmall, kTitleText);
  int row = 0;
  for (int slot = 0; slot < kWireSlots && y < kLayoutLines - 2; ++slot) {
    const NetSlot& n = c.slots[slot];
    if (n.kind != kSlotKindRemote && n.kind != kSlotKindOwn) continue;
    y += kSmall;
    if (row++ % 2 == 1) fill_box(x, y, kItemWidth, kSmall, kOddBox);
    int lag = slot == c.own_slot ? c.own_lag : n.lag;
    std::string cells[] = {std::to_string(slot), std::to_string(lag_ms(lag)), n.info.number, n.info.bike,
                           n.info.name};
    for (int k = 0; k < 5; ++k) text_at(cells[k].c_str(), x + columns[k], y, kSmall, kItemText);
  }
}

// Screens are found by number through screen_def. Numbers with no entry here, such as 14, 15 and
// 17, give nullptr.
constexpr ScreenDef kScreens[] = {
    {kMenuMain, main_menu_key, main_menu_draw},
    {kMenuNewRace, new_race_key, new_race_draw},
    {kMenuChooser, chooser_key, chooser_draw},
    {kMenuPlayback, playback_key, playback_draw},
    {kMenuSeries, series_key, series_draw},
    {kMenuSeriesResults, series_results_key, series_results_draw},
    {kMenuTimeTrial, time_trial_key, time_trial_draw},
    {kMenuBikeSetup, bike_setup_key, bike_setup_draw},
    {kMenuSuspension, slider_screen_key<suspension_slider, 16>, suspension_draw},
    {kMenuStability, slider_screen_key<stability_slider, 12>, stability_draw},
    {kMenuControls, controls_key, controls_draw},
    {kMenuGraphics, graphics_key, graphics_draw},
    {kMenuAdvancedGraphics, advanced_graphics_key, advanced_graphics_draw},
    {kMenuMultiplayer, multiplayer_key, multiplayer_draw},
    {kMenuConsole, console_key, console_draw},
    {kMenuQuit, quit_key, quit_draw},
};

}  // namespace

const ScreenDef* screen_def(int number) {
  for (const ScreenDef& screen : kScreens)
    if (screen.number == number) return &screen;
  return nullptr;
}

// The menu is closed, any open connection is dropped and the network state is reset before
// race_setup, whose result is returned.
bool ride_start(const int* slot_types, bool play_demo, bool record_demo, int time_limit, int laps,
                int skill) {
  menu_close();
  if (client().socket >= 0) network_disconnect(false);
  network_reset();
  return race_setup(slot_types, play_demo, record_demo, time_limit, laps, skill);
}

// The change is flagged for other riders in every case, but it is applied to a bike only when the
// followed slot is ridden locally.
void setup_changed() {
  m().rider_info_changed = true;
  if (Bike* bike = local_bike()) race_bike_setup_apply(bike);
}
