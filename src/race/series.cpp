// Points series. Every ".series" file of the data is read once at start-up into a
// Series: a title, a skill, the robot competitors by rider number and the events
// with their tracks, limits and points tables. Competitors are numbered 0..n, the
// robots in file order and the player last. An event's result is a place per
// competitor counted from 0, with n meaning "no place"; the standings file in the
// home folder keeps them 1-based, one line per held event. Race points rank the
// competitors within a round (one or more events, the last of which has a non-zero
// first round-points value); the round position then earns that event's round
// points, and a competitor's series total is the sum of those. Gate slots of the
// next event are handed out by the previous event's places, the last place picking
// first. The race itself is not touched here: starting an event returns what race
// set-up needs, and recording takes the race's standings as a plain list.

#include "race/series.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/units.h"
#include "platform/log.h"
#include "platform/pool.h"

namespace {

constexpr int kTextLength = 1023;           // longest title, name or word read from a file
constexpr int kStepsPerMinute = 60 * kStepsPerSecond;
constexpr int kMaxMinutes = INT_MAX / kStepsPerMinute;  // so the time limit in steps fits an int
// Every event gets the same gate drop, 14 s after set-up: the middle of the 13..15 s
// a free race draws, with nothing left to chance between series rides.
constexpr int kSeriesStartTick = 14 * kStepsPerSecond;
constexpr int kSmallFieldRiders = 15;       // below this many robots the gates go 6, 8, ..., 34
constexpr const char* kSkillWords[] = {"Novice", "Amateur", "Expert"};
constexpr int kUnknownSkill = 2;

struct SeriesState {
  std::vector<Series> list;  // file-name order, for the whole run
  int entered = -1;          // the series "Enter Next Event" chose, or -1
  int entered_results = 0;   // its results count at that moment
  int chosen = -1;           // the series the results screen shows
};

SeriesState state;

Series* series_mutable(int index) {
  if (index < 0 || index >= static_cast<int>(state.list.size())) return nullptr;
  return &state.list[index];
}

int competitor_count(const Series& series) { return static_cast<int>(series.riders.size()) + 1; }

bool read_int(Stream* in, int* value) { return stream_scanf(in, "%d", value) == 1; }

// A text between double quotes (leading whitespace skipped, at most 1023 characters
// kept), or else one word. False when neither is there or a quote is never closed.
bool read_text(Stream* in, std::string* text) {
  int c;
  do c = stream_getc(in);
  while (c >= 0 && std::isspace(c));
  if (c < 0) return false;
  if (c != '"') {
    stream_ungetc(in, c);
    char word[kTextLength + 1];
    if (stream_scanf(in, "%1023s", word) != 1) return false;
    *text = word;
    return true;
  }
  text->clear();
  while ((c = stream_getc(in)) != '"') {
    if (c < 0) return false;
    if (static_cast<int>(text->size()) < kTextLength) text->push_back(static_cast<char>(c));
  }
  return true;
}

// Fills the first 40 entries of a points table; the rest stay 0.
bool read_points(Stream* in, std::array<int, kSeriesSlots>* points) {
  points->fill(0);
  for (int i = 0; i < kSeriesFilePoints; ++i)
    if (!read_int(in, &(*points)[i])) return false;
  return true;
}

int skill_index(const char* word) {
  for (int i = 0; i < static_cast<int>(std::size(kSkillWords)); ++i)
    if (std::strcmp(word, kSkillWords[i]) == 0) return i;
  return kUnknownSkill;
}

int track_index(const std::string& description) {
  const std::vector<std::string>& texts = settings().track.texts;
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == description) return static_cast<int>(i);
  return -1;
}

bool series_parse(Stream* in, const std::string& file, Series* series) {
  bool verbose = start_options().debug_level > 0;
  std::string text;
  if (!read_text(in, &text)) return false;
  series->title = pool_string(text.c_str());
  if (verbose) log("series %s (%s)\n", file.c_str(), series->title);

  int riders = 0;
  char skill[kTextLength + 1];
  if (stream_scanf(in, "%d %1023s", &riders, skill) != 2) return false;
  if (riders < 0 || riders + 1 > kSeriesSlots) return false;
  series->skill = skill_index(skill);
  series->riders.assign(riders, 0);
  for (int& number : series->riders)
    // A negative number would make a slot type below 1000, which means something else.
    if (!read_int(in, &number) || number < 0) return false;

  int events = 0;
  if (!read_int(in, &events) || events < 0) return false;
  // Grown one event at a time, so a huge count in a short file costs nothing.
  for (int i = 0; i < events; ++i) {
    SeriesEvent event;
    std::string name, description;
    if (!read_text(in, &name) || !read_text(in, &description)) return false;
    event.name = pool_string(name.c_str());
    if (verbose) log("  event %s (%s)\n", description.c_str(), event.name);
    event.track = track_index(description);
    if (event.track < 0) return false;
    if (stream_scanf(in, "%d %d", &event.minutes, &event.laps) != 2) return false;
    if (event.minutes < 0 || event.minutes > kMaxMinutes || event.laps < 0) return false;
    if (!read_points(in, &event.race_points) || !read_points(in, &event.round_points))
      return false;
    series->events.push_back(event);
  }
  return true;
}

// Reads the held events' places, stopping at the first incomplete line. Places
// outside 1..n+1 are clamped, so every stored position indexes the points tables.
void standings_read(Series* series) {
  series->results_count = 0;
  Stream* in = stream_open(series->standings_name.c_str(), "rb");
  if (!in) return;
  int n = competitor_count(*series) - 1;
  for (SeriesEvent& event : series->events) {
    std::array<int, kSeriesSlots> places{};
    for (int c = 0; c <= n; ++c) {
      int value = 0;
      if (!read_int(in, &value)) {
        stream_close(in);
        return;
      }
      places[c] = std::clamp(value, 1, n + 1) - 1;
    }
    event.positions = places;
    ++series->results_count;
  }
  stream_close(in);
}

// Gives round positions to every held event that ends a round. Totals are 64-bit
// because the file's points are any int.
void rounds_compute(Series* series) {
  int n = competitor_count(*series) - 1;
  std::array<int64_t, kSeriesSlots> totals{};
  for (int e = 0; e < series->results_count; ++e) {
    SeriesEvent& event = series->events[e];
    for (int c = 0; c <= n; ++c) totals[c] += event.race_points[event.positions[c]];
    if (event.round_points[0] == 0) continue;
    std::array<bool, kSeriesSlots> placed{};
    for (int position = 0; position <= n; ++position) {
      int best = -1;
      for (int c = 0; c <= n; ++c) {
        if (placed[c]) continue;
        // Strict comparisons leave the lower index ahead on a full tie.
        if (best < 0 || totals[c] > totals[best] ||
            (totals[c] == totals[best] && event.positions[c] < event.positions[best]))
          best = c;
      }
      placed[best] = true;
      event.round_positions[best] = position;
    }
    totals.fill(0);
  }
}

// The gate slot of the i-th pick. A small field takes every other gate from slot 6;
// a big one fills from the middle outward, 10, 9, 11, 8, ... 0, 20, then 21 on.
int pick_slot(int pick, int riders) {
  if (riders < kSmallFieldRiders) return 6 + 2 * pick;
  if (pick == 0) return 10;
  if (pick <= 20) return pick % 2 ? 10 - (pick + 1) / 2 : 10 + pick / 2;
  return pick;
}

}  // namespace

void series_load_all() {
  state.list.clear();
  for (const std::string& name : file_list()) {
    if (!name.ends_with(".series")) continue;
    Stream* in = stream_open(("@" + name).c_str(), "rb");
    if (!in) continue;
    Series series;
    bool loaded = series_parse(in, name, &series);
    stream_close(in);
    if (!loaded) continue;
    series.standings_name = "@" + name + "_standings";
    standings_read(&series);
    rounds_compute(&series);
    state.list.push_back(std::move(series));
  }
}

const std::vector<Series>& series_list() { return state.list; }

const Series* series_at(int index) { return series_mutable(index); }

std::optional<SeriesRace> series_start_next(int index) {
  const Series* series = series_mutable(index);
  if (!series || series->results_count >= static_cast<int>(series->events.size()))
    return std::nullopt;
  const SeriesEvent& event = series->events[series->results_count];
  Settings& s = settings();
  if (event.track >= static_cast<int>(s.track_folders.size())) return std::nullopt;

  SeriesRace race;
  int n = competitor_count(*series) - 1;
  if (series->results_count == 0) {
    for (int k = 0; k < n; ++k)
      race.slot_types[k] = kSeriesRobotSlotBase + series->riders[k];
    race.slot_types[n] = kSeriesHumanSlot;
  } else {
    const std::array<int, kSeriesSlots>& previous =
        series->events[series->results_count - 1].positions;
    int pick = 0;
    for (int place = n; place >= 0; --place) {
      for (int k = 0; k <= n; ++k) {
        if (std::min(previous[k], n) != place) continue;
        int type = k < n ? kSeriesRobotSlotBase + series->riders[k] : kSeriesHumanSlot;
        race.slot_types[pick_slot(pick++, n)] = type;
      }
    }
  }
  s.track.index = event.track;
  race.track = event.track;
  race.track_folder = s.track_folders[event.track];
  race.time_limit = event.minutes * kStepsPerMinute;
  race.laps = event.laps;
  race.skill = series->skill;
  race.start_tick = kSeriesStartTick;
  return race;
}

void series_enter(int index) {
  const Series* series = series_mutable(index);
  state.entered = series ? index : -1;
  state.entered_results = series ? series->results_count : 0;
}

int series_entered() { return state.entered; }

int series_chosen() { return state.chosen; }

void series_choose(int index) { state.chosen = index; }

void series_record(std::span<const SeriesStanding> standings, bool final_results) {
  Series* series = series_mutable(state.entered);
  int index = state.entered;
  state.entered = -1;
  if (!series || series->results_count != state.entered_results ||
      series->results_count >= static_cast<int>(series->events.size()))
    return;
  SeriesEvent& event = series->events[series->results_count];
  int n = competitor_count(*series) - 1;
  event.positions.fill(n);
  // Capped at n: a standings list with repeated numbers must not run off the points tables.
  int place = 0;
  auto take_place = [&](int competitor) {
    event.positions[competitor] = std::min(place++, n);
  };
  for (const SeriesStanding& entry : standings) {
    // Mid-race only a clean finish counts for the player; final results place him wherever he is.
    if (entry.player && (final_results || (entry.finished && entry.penalty == 0))) take_place(n);
    for (int k = 0; k < n; ++k) {
      if (entry.number == std::to_string(series->riders[k])) {
        take_place(k);
        break;
      }
    }
  }
  ++series->results_count;
  rounds_compute(series);
  series_save(index);
}

bool series_save(int index) {
  const Series* series = series_mutable(index);
  if (!series) return false;
  Stream* out = stream_open(series->standings_name.c_str(), "wb");
  if (!out) return false;
  int n = competitor_count(*series) - 1;
  for (int e = 0; e < series->results_count; ++e) {
    const SeriesEvent& event = series->events[e];
    for (int c = 0; c <= n; ++c) stream_printf(out, "%d ", event.positions[c] + 1);
    stream_putc(out, '\n');
  }
  return stream_close(out);
}

void series_reset(int index) {
  if (Series* series = series_mutable(index)) series->results_count = 0;
}

int series_points(const Series& series, int competitor) {
  if (competitor < 0 || competitor >= competitor_count(series)) return 0;
  int64_t total = 0;
  for (int e = 0; e < series.results_count; ++e)
    if (std::optional<int> points = series_round_points(series, e, competitor)) total += *points;
  return static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}

std::optional<int> series_round_points(const Series& series, int event, int competitor) {
  if (event < 0 || event >= series.results_count || competitor < 0 ||
      competitor >= competitor_count(series))
    return std::nullopt;
  const SeriesEvent& e = series.events[event];
  if (e.round_points[0] == 0) return std::nullopt;
  return e.round_points[e.round_positions[competitor]];
}

std::vector<SeriesRound> series_rounds(const Series& series) {
  std::vector<SeriesRound> rounds;
  SeriesRound round;
  for (int e = 0; e < static_cast<int>(series.events.size()); ++e) {
    ++round.event_count;
    if (series.events[e].round_points[0] != 0) {
      round.closed = true;
      rounds.push_back(round);
      round = SeriesRound{e + 1, 0, false};
    }
  }
  if (round.event_count > 0) rounds.push_back(round);
  return rounds;
}

void series_state_reset() { state = SeriesState{}; }
