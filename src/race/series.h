// Points series: championships of several events on given tracks against a fixed
// field of robot riders, defined by ".series" files in the data, with the player's
// finishing places kept in a standings file per series in the home folder.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr int kSeriesSlots = 160;           // gate slots; also the length of every points table
constexpr int kSeriesFilePoints = 40;       // points values a ".series" file gives per table
constexpr int kSeriesHumanSlot = 1;         // slot type "Human"
constexpr int kSeriesRobotSlotBase = 1000;  // the robot rider numbered N has slot type this + N

// One event (race) of a series.
struct SeriesEvent {
  const char* name = "";  // pooled
  int track = 0;          // index in the sorted track list
  int minutes = 0;        // time limit; 0 = by laps only
  int laps = 0;
  // By finishing place (0 = winner); ranks the competitors within a round.
  std::array<int, kSeriesSlots> race_points{};
  // Series points by round position; a first value other than 0 makes this a round's last race.
  std::array<int, kSeriesSlots> round_points{};
  // Per competitor 0..n: the place counted from 0, or n for no place.
  std::array<int, kSeriesSlots> positions{};
  // Per competitor 0..n, counted from 0; set only in held events that end a round.
  std::array<int, kSeriesSlots> round_positions{};
};

// One loaded ".series" file. Competitor k < n is the robot riders[k]; competitor n is the player.
struct Series {
  const char* title = "";      // pooled
  std::string standings_name;  // "@" + file name + "_standings"
  std::vector<SeriesEvent> events;  // in file order
  int results_count = 0;       // events with results; the next event has this index
  int skill = 0;               // robot skill: 0 "Novice", 1 "Amateur", 2 "Expert"
  std::vector<int> riders;     // rider numbers of the robot competitors (n of them, n < 160)
};

// What race set-up needs to run a series event.
struct SeriesRace {
  int track = 0;             // index in the sorted track list
  std::string track_folder;
  std::array<int, kSeriesSlots> slot_types{};  // 0 "Empty", 1 "Human", 1000 + rider number
  int time_limit = 0;        // steps; 0 = by laps only
  int laps = 0;
  int skill = 0;             // 0..2
  int start_tick = 0;        // the tick at which the gates drop
};

// One entry of a race's standings, from the first place down.
struct SeriesStanding {
  std::string number;        // the rider number text of the slot's bike
  bool player = false;       // the slot is simulated here and ridden by the player (mode 0)
  bool finished = false;
  int penalty = 0;           // steps the skipped-checkpoint rule adds to the rider's time; 0 = none
};

// A run of events that share one column of the results table; the last event of a
// closed round hands out the round's series points.
struct SeriesRound {
  int first_event = 0;
  int event_count = 0;
  bool closed = false;       // its last event ends a round (first round-points value not 0)
};

// Loads every ".series" file of the file list (in name order) with its standings,
// replacing the series list. Malformed files are left out silently.
void series_load_all();

// The loaded series in file-name order.
const std::vector<Series>& series_list();

// The series at the index, or nullptr when there is none.
const Series* series_at(int index);

// Prepares the series' next event as a race and selects its track in the "Track"
// setting; std::nullopt when every event has results or the index or track is bad.
std::optional<SeriesRace> series_start_next(int series);

// Makes the series the entered one and remembers its results count ("Enter Next Event").
void series_enter(int series);

// The entered series, or -1 for none.
int series_entered();

// The series the results screen shows (-1 for none), and choosing it.
int series_chosen();
void series_choose(int series);

// Records a race into the entered series (when its results count is still the one it
// was entered with) and writes its standings file; the entered series is forgotten
// either way. `final_results` says whether the standings are the race's final ones.
void series_record(std::span<const SeriesStanding> standings, bool final_results);

// Writes the series' standings file to the home folder; false when it cannot be written.
bool series_save(int series);

// "Reset Points": the series' results count becomes 0; the file is rewritten at the
// next recording.
void series_reset(int series);

// The series points of a competitor (0..n) over every round with positions; 0 for a bad index.
int series_points(const Series& series, int competitor);

// The series points a competitor earned in the round that ends with the event, or
// std::nullopt when that event has no round positions (not a round's last race, or not yet held).
std::optional<int> series_round_points(const Series& series, int event, int competitor);

// The rounds of the series in event order; events after the last round-ending event
// form a round that is not closed.
std::vector<SeriesRound> series_rounds(const Series& series);

// Forgets every series and the entered and chosen series (tests).
void series_state_reset();
