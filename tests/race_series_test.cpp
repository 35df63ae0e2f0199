/*
 * Tests loading and recording of ".series" files. Each case writes series text into a scratch data
 * folder and loads it with series_load_all. It then enters an event, records standings and checks
 * the stored positions, the "_standings" file in the home folder, the gate slot types of the next
 * race and the round points. The recording path always goes series_enter, then series_start_next
 * (inside ride), then series_record. Series state is reset before each load and at teardown, so a
 * file load never stacks on an earlier one.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "race/series.h"
#include "track/track_list.h"
#include "test_support.h"

namespace {

// One event as it is written into a series text: name, track, minutes and laps on one line, then
// the race points line and the round points line.
struct EventPlan {
  std::string name;   // written as it stands, so quotes are the caller's
  std::string track;
  int minutes, laps;
  std::vector<int> race_points;   // the first values; the file is padded to 40 with zeros
  std::vector<int> round_points;
};

// An event whose round points are all zero does not close a round. With these, a run of such
// events and the next event with kRoundPoints form one round, as the two-race and open-round tests
// show.
const std::vector<int> kRacePoints = {10, 6, 4, 3};
const std::vector<int> kRoundPoints = {25, 20, 16, 13};
const std::vector<int> kNoRound = {};

// Writes `count` values followed by a newline, each value followed by a space, with the tail
// padded with zeros: first {10, 6} with count 4 gives "10 6 0 0 \n". A count below
// kSeriesFilePoints makes the loader refuse the file.
std::string points_line(const std::vector<int>& first, int count = kSeriesFilePoints) {
  std::string line;
  for (int i = 0; i < count; ++i)
    line += std::to_string(i < static_cast<int>(first.size()) ? first[i] : 0) + " ";
  return line + "\n";
}

// A ".series" text: the head (title, rider count with skill, rider numbers) as
// given, then the events.
std::string series_text(const std::string& head, const std::vector<EventPlan>& events) {
  // The head must already end in a newline, because the event count is appended directly after it.
  std::string text = head + std::to_string(events.size()) + "\n";
  for (const EventPlan& e : events) {
    text += e.name + " " + e.track + " " + std::to_string(e.minutes) + " " +
            std::to_string(e.laps) + "\n";
    text += points_line(e.race_points) + points_line(e.round_points);
  }
  return text;
}

// Quoted title, three robots at "Amateur" (skill 1), then rider numbers 23, 31 and 42, which
// become competitors 0, 1 and 2. The player is always the competitor after the listed riders.
const std::string kCupHead = "\"Sand Cup\"\n3 Amateur\n23 31 42\n";

// Each event carries round points, so each race is a round of its own, all run on "Hill" for 5
// minutes and 3 laps.
std::vector<EventPlan> one_race_rounds(int count) {
  std::vector<EventPlan> events;
  for (int i = 0; i < count; ++i)
    events.push_back({"Race" + std::to_string(i + 1), "Hill", 5, 3, kRacePoints, kRoundPoints});
  return events;
}

// A robot standing is identified by its rider number, is finished and has no penalty. The player's
// standing uses number "7", and tests vary whether it finished and its penalty.
SeriesStanding robot(const char* number) { return {number, false, true, 0}; }
SeriesStanding player(bool finished = true, int penalty = 0) {
  return {"7", true, finished, penalty};
}

// Competitors of the 3-robot cup.
constexpr int k23 = 0, k31 = 1, k42 = 2, kPlayer = 3;

// Two tracks are known to every series: text "Dune Run" in folder "dunes" at index 0, and "Hill"
// in "hill" at index 1. Event tracks are matched against these texts.
class SeriesTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_reset();
    settings().track.texts = {"Dune Run", "Hill"};
    settings().track_folders = {"dunes", "hill"};
    series_state_reset();
  }
  void TearDown() override {
    series_state_reset();
    // One test raises the debug level to get load logs, so it is put back here for the tests that
    // follow.
    start_options().debug_level = 0;
  }
  void write_series(const std::string& name, const std::string& text) {
    write_file(folders.data + name, text);
  }
  // Runs before every load so that repeated loads in a loop leave only the files currently on disk
  // in series_list.
  void load() {
    files_reset();
    series_state_reset();
    series_load_all();
  }
  // Enters series 0, sets up its next event and records the standings as final.
  void ride(const std::vector<SeriesStanding>& standings) {
    series_enter(0);
    ASSERT_TRUE(series_start_next(0));
    series_record(standings, true);
  }
  const Series& cup() { return series_list().at(0); }
  // Copies riders.size() + 1 entries, the robots in listed order and then the player. For kCupHead
  // that gives four 0-based places.
  std::vector<int> positions(int event) {
    const SeriesEvent& e = cup().events.at(event);
    return std::vector<int>(e.positions.begin(), e.positions.begin() + cup().riders.size() + 1);
  }

  ScratchFolders folders;
};

// "a.series" sorts before "b.series" and comes first. "notes.txt" is ignored, though its text
// would parse as a title. Quoted title and track are stored without quotes, and the standings name
// is the file name prefixed with "@" and suffixed with "_series_standings" minus the duplicate
// part, as asserted.
TEST_F(SeriesTest, LoadsEveryFileInNameOrder) {
  write_series("b.series",
               series_text(kCupHead, {{"\"Heat One\"", "\"Dune Run\"", 5, 3, kRacePoints, kNoRound},
                                      {"Final", "Hill", 0, 4, {1, 2}, kRoundPoints}}));
  write_series("a.series", series_text("Weekend\n0 Novice\n", one_race_rounds(1)));
  write_series("notes.txt", "\"Not a series\"\n");
  load();

  ASSERT_EQ(series_list().size(), 2u);
  EXPECT_STREQ(series_list()[0].title, "Weekend");
  EXPECT_TRUE(series_list()[0].riders.empty());
  const Series& cup = series_list()[1];
  EXPECT_STREQ(cup.title, "Sand Cup");
  EXPECT_EQ(cup.standings_name, "@b.series_standings");
  EXPECT_EQ(cup.skill, 1);
  EXPECT_EQ(cup.riders, (std::vector<int>{23, 31, 42}));
  EXPECT_EQ(cup.results_count, 0);
  ASSERT_EQ(cup.events.size(), 2u);
  EXPECT_STREQ(cup.events[0].name, "Heat One");
  EXPECT_EQ(cup.events[0].track, 0);
  EXPECT_EQ(cup.events[0].minutes, 5);
  EXPECT_EQ(cup.events[0].laps, 3);
  EXPECT_EQ(cup.events[0].round_points[0], 0);
  EXPECT_STREQ(cup.events[1].name, "Final");
  EXPECT_EQ(cup.events[1].track, 1);
  EXPECT_EQ(cup.events[1].race_points[1], 2);
  EXPECT_EQ(cup.events[1].round_points[0], 25);
  EXPECT_EQ(cup.events[1].round_points[3], 13);
  // Past the 40 values of the file every table is zero.
  for (int i = kSeriesFilePoints; i < kSeriesSlots; ++i) {
    EXPECT_EQ(cup.events[1].race_points[i], 0);
    EXPECT_EQ(cup.events[1].round_points[i], 0);
  }
}

// Only the exact words "Novice" and "Amateur" give 0 and 1. Any other word, including a lowercase
// "novice", gives 2.
TEST_F(SeriesTest, SkillWordsMatchExactlyAndDefaultToExpert) {
  const std::pair<const char*, int> cases[] = {
      {"Novice", 0}, {"Amateur", 1}, {"Expert", 2}, {"Pro", 2}, {"novice", 2}};
  for (const auto& [word, skill] : cases) {
    write_series("s.series",
                 series_text("S\n1 " + std::string(word) + "\n23\n", one_race_rounds(1)));
    load();
    ASSERT_EQ(series_list().size(), 1u) << word;
    EXPECT_EQ(cup().skill, skill) << word;
  }
}

// A malformed file is dropped while its neighbours still load. "z_good.series" sorts after
// "bad.series", so it is always last, and a loading bad file sits at index 0.
TEST_F(SeriesTest, MalformedFilesAreLeftOutAndTheRestLoad) {
  std::string riders_159, riders_160;
  for (int i = 0; i < 159; ++i) riders_159 += std::to_string(i) + " ";
  riders_160 = riders_159 + "159 ";
  const std::string points = points_line(kRacePoints) + points_line(kRoundPoints);
  const std::string good_event = "R Hill 5 3\n" + points;
  // The cup with one event whose track, minutes and laps are these.
  auto cup_with = [&](const std::string& fields) {
    // Builds the cup with one event whose track, minutes and laps fields are replaced, so each
    // case breaks only that field.
    return kCupHead + "1\nR " + fields + "\n" + points;
  };
  struct Case {
    const char* label;
    std::string text;
    bool loads;
  };
  // Limits shown: 159 riders load and 160 do not. 300000 minutes is refused because 300000 × 60 ×
  // 128 steps exceeds the 32-bit int range of about 2.1e9. The junk case keeps all 9 bytes, the
  // embedded NUL included, via the length constructor.
  const Case cases[] = {
      {"empty file", "", false},
      {"title quote never closed", "\"Sand Cup\n3 Amateur\n23 31 42\n1\n" + good_event, false},
      {"empty quoted title", "\"\"\n1 Amateur\n23\n1\n" + good_event, true},
      {"rider number missing", "S\n3 Amateur\n23 31\n1\n" + good_event, false},
      {"negative rider number", "S\n1 Amateur\n-5\n1\n" + good_event, false},
      {"negative rider count", "S\n-1 Amateur\n1\n" + good_event, false},
      {"skill word missing", "S\n0\n", false},
      {"159 riders", "S\n159 Expert\n" + riders_159 + "\n1\n" + good_event, true},
      {"160 riders", "S\n160 Expert\n" + riders_160 + "\n1\n" + good_event, false},
      {"unknown track", cup_with("\"Mud Bath\" 5 3"), false},
      {"track matched by case only", cup_with("hill 5 3"), false},
      {"39 round points",
       kCupHead + "1\nR Hill 5 3\n" + points_line(kRacePoints) + points_line(kRoundPoints, 39),
       false},
      {"fewer events than counted", kCupHead + "2\n" + good_event, false},
      {"huge event count", kCupHead + "2000000000\n" + good_event, false},
      {"negative event count", kCupHead + "-1\n", false},
      {"zero events", kCupHead + "0\n", true},
      {"minutes not a number", cup_with("Hill x 3"), false},
      {"negative minutes", cup_with("Hill -5 3"), false},
      {"negative laps", cup_with("Hill 5 -3"), false},
      {"minutes past the step counter", cup_with("Hill 300000 3"), false},
      {"binary junk", std::string("\0\xff\"\x01 7 \"", 9), false},
  };
  write_series("z_good.series", series_text("Good\n0 Novice\n", one_race_rounds(1)));
  for (const Case& c : cases) {
    write_series("bad.series", c.text);
    load();
    ASSERT_EQ(series_list().size(), c.loads ? 2u : 1u) << c.label;
    EXPECT_STREQ(series_list().back().title, "Good") << c.label;
    if (c.loads) {
      EXPECT_EQ(series_list()[0].standings_name, "@bad.series_standings") << c.label;
    }
  }
}

// Without a debug level nothing mentioning "series" is logged. At level 1 the series line and each
// event line read so far are logged, names unquoted, up to the event with the unknown track.
// Events after the failure are never read.
TEST_F(SeriesTest, DebugLevelLogsTheLinesReadBeforeAFileIsDropped) {
  write_series("bad.series",
               series_text(kCupHead, {{"\"Heat One\"", "Hill", 5, 3, kRacePoints, kNoRound},
                                      {"Final", "\"Mud Bath\"", 5, 3, kRacePoints, kRoundPoints},
                                      {"Never", "Hill", 5, 3, kRacePoints, kRoundPoints}}));
  {
    LogCapture quiet;
    load();
    EXPECT_EQ(quiet.text().find("series"), std::string::npos);
  }
  LogCapture captured;
  start_options().debug_level = 1;
  load();
  EXPECT_TRUE(series_list().empty());
  std::string log = captured.text();
  EXPECT_NE(log.find("series bad.series (Sand Cup)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  event Hill (Heat One)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  event Mud Bath (Final)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Never"), std::string::npos) << log;
}

// The standings file holds, for each event, one 1-based place per competitor, read across line
// breaks. Only complete groups count, so a trailing partial group is ignored. "no file" must stay
// the first case, because later cases leave their file behind.
TEST_F(SeriesTest, StandingsFileGivesPlacesUntilItEndsEarly) {
  write_series("cup.series", series_text(kCupHead, one_race_rounds(4)));
  struct Case {
    const char* label;
    std::string standings;
    int results;
    std::vector<int> last;  // positions of the last event read
  };
  // Out-of-range places are clamped to 1..4: "9 0 -3 4" becomes 0-based {3, 0, 0, 3}. A non-number
  // stops the reading, so only the groups before it count. Groups beyond the event count are
  // ignored.
  const Case cases[] = {
      {"no file", "", 0, {}},
      {"two lines and a partial one", "2 1 3 4 \n4 3 1 2 \n3 1", 2, {3, 2, 0, 1}},
      {"line breaks do not matter", "2 1\n3 4 4 3 1 2", 2, {3, 2, 0, 1}},
      {"places out of range are clamped", "9 0 -3 4 \n", 1, {3, 0, 0, 3}},
      {"junk stops the reading", "2 1 3 4 \nx 1 2 3 4\n", 1, {1, 0, 2, 3}},
      {"more lines than events", "1 2 3 4\n1 2 3 4\n1 2 3 4\n1 2 3 4\n4 3 2 1\n", 4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    if (c.results > 0) write_file(folders.home + "cup.series_standings", c.standings);
    load();
    ASSERT_EQ(cup().results_count, c.results) << c.label;
    if (c.results > 0) {
      EXPECT_EQ(positions(c.results - 1), c.last) << c.label;
    }
  }
}

// For the first event the robots take slots 0..2 in listed order as 1000 + rider number, and the
// player, with type 1, takes the next slot. Starting also switches the selected track to the
// event's track.
TEST_F(SeriesTest, FirstEventLinesUpRobotsThenThePlayer) {
  write_series("cup.series",
               series_text(kCupHead, {{"Opener", "Hill", 5, 3, kRacePoints, kRoundPoints}}));
  load();
  settings().track.index = 0;
  std::optional<SeriesRace> race = series_start_next(0);
  ASSERT_TRUE(race);
  std::array<int, kSeriesSlots> expected{};
  expected[0] = 1023;
  expected[1] = 1031;
  expected[2] = 1042;
  expected[3] = 1;
  EXPECT_EQ(race->slot_types, expected);
  EXPECT_EQ(race->track, 1);
  EXPECT_EQ(race->track_folder, "hill");
  EXPECT_EQ(settings().track.index, 1);
  // The time limit is minutes × 60 × 128 steps: 5 minutes gives 38400.
  EXPECT_EQ(race->time_limit, 5 * 60 * 128);
  EXPECT_EQ(race->laps, 3);
  EXPECT_EQ(race->skill, 1);
  EXPECT_GE(race->start_tick, 13 * 128);
  EXPECT_LE(race->start_tick, 15 * 128);

  // Starting an event does not hold it: only a recording moves the series on.
  EXPECT_TRUE(series_start_next(0));
  series_enter(0);
  series_record(std::vector<SeriesStanding>{player()}, true);
  EXPECT_FALSE(series_start_next(0));
  EXPECT_FALSE(series_start_next(1));
  EXPECT_FALSE(series_start_next(-1));
}

// From the second event on, gates are filled at slots 6, 8, 10 and 12, with the last place picking
// first. Competitors absent from the standings pick before every placed one: robots in competitor
// order, then the player.
TEST_F(SeriesTest, NextEventGatesGoFromTheLastPlaceToTheWinner) {
  write_series("cup.series", series_text(kCupHead, one_race_rounds(2)));
  struct Case {
    const char* label;
    std::vector<SeriesStanding> standings;
    std::map<int, int> slots;  // slot -> slot type
  };
  const Case cases[] = {
      {"player won, so he picks last",
       {player(), robot("42"), robot("31"), robot("23")},
       {{6, 1023}, {8, 1031}, {10, 1042}, {12, 1}}},
      {"a robot that did not finish picks first",
       {robot("31"), player(), robot("23")},
       {{6, 1042}, {8, 1023}, {10, 1}, {12, 1031}}},
      {"competitors without place pick in competitor order, the player after the robots",
       {robot("31")},
       {{6, 1023}, {8, 1042}, {10, 1}, {12, 1031}}},
  };
  for (const Case& c : cases) {
    load();
    ride(c.standings);
    std::optional<SeriesRace> race = series_start_next(0);
    ASSERT_TRUE(race) << c.label;
    std::map<int, int> slots;
    for (int i = 0; i < kSeriesSlots; ++i)
      if (race->slot_types[i] != 0) slots[i] = race->slot_types[i];
    EXPECT_EQ(slots, c.slots) << c.label;
    // Each case must start with no recorded event, so the standings file written by ride is
    // deleted before the next load.
    std::remove((folders.home + "cup.series_standings").c_str());
  }
}

// Robots numbered 20 onward are recorded in number order behind the winning player, so the highest
// number is last and picks first. Picks then fill slot 10, 9, 11, 8 and so on, spreading out from
// the middle.
TEST_F(SeriesTest, BigFieldsPickFromTheMiddleOutward) {
  for (int robots : {15, 45}) {
    std::string head = "Big\n" + std::to_string(robots) + " Expert\n";
    for (int k = 0; k < robots; ++k) head += std::to_string(20 + k) + " ";
    write_series("big.series", series_text(head + "\n", one_race_rounds(2)));
    std::remove((folders.home + "big.series_standings").c_str());
    load();
    // The player wins; the robots follow in rider-number order.
    std::vector<SeriesStanding> standings = {player()};
    std::vector<std::string> numbers;
    for (int k = 0; k < robots; ++k) numbers.push_back(std::to_string(20 + k));
    for (const std::string& number : numbers) standings.push_back({number, false, true, 0});
    ride(standings);
    std::optional<SeriesRace> race = series_start_next(0);
    ASSERT_TRUE(race) << robots;
    int last = 1000 + 20 + robots - 1;
    EXPECT_EQ(race->slot_types[10], last) << robots;
    EXPECT_EQ(race->slot_types[9], last - 1) << robots;
    EXPECT_EQ(race->slot_types[11], last - 2) << robots;
    EXPECT_EQ(race->slot_types[8], last - 3) << robots;
    std::set<int> types;
    int player_slot = -1;
    for (int i = 0; i < kSeriesSlots; ++i) {
      if (race->slot_types[i] == 0) continue;
      types.insert(race->slot_types[i]);
      if (race->slot_types[i] == 1) player_slot = i;
    }
    // Every competitor gets a slot of its own, robots + 1 distinct types. With 45 robots, the 41st
    // pick takes slot 40 and the player's 46th pick takes slot 45.
    EXPECT_EQ(types.size(), static_cast<size_t>(robots + 1)) << robots;
    // The 16th pick is slot 2; past the 40 listed gates the picks go on at slot 40.
    EXPECT_EQ(player_slot, robots == 15 ? 2 : robots) << robots;
  }
}

// Standings are recorded as 23, player, 31, 42. Final results place the player as listed. Before
// the end, the player keeps its place only when finished and unpenalised; otherwise it drops to
// the last place and 31 and 42 move up.
TEST_F(SeriesTest, PlayerPlaceDependsOnFinalResultsFinishAndPenalty) {
  write_series("cup.series", series_text(kCupHead, one_race_rounds(2)));
  struct Case {
    const char* label;
    bool final_results, finished;
    int penalty;
    std::vector<int> positions;  // competitors 23, 31, 42, player
  };
  const Case cases[] = {
      {"final results", true, true, 0, {0, 2, 3, 1}},
      {"final results place an unfinished player too", true, false, 0, {0, 2, 3, 1}},
      {"final results place a penalised player too", true, true, 640, {0, 2, 3, 1}},
      {"clean finish before the end", false, true, 0, {0, 2, 3, 1}},
      {"not finished when a new race is set up", false, false, 0, {0, 1, 2, 3}},
      {"finished with a skipped-checkpoint penalty", false, true, 640, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    std::remove((folders.home + "cup.series_standings").c_str());
    load();
    series_enter(0);
    series_record(std::vector<SeriesStanding>{robot("23"), player(c.finished, c.penalty),
                                              robot("31"), robot("42")},
                  c.final_results);
    EXPECT_EQ(cup().results_count, 1) << c.label;
    EXPECT_EQ(positions(0), c.positions) << c.label;
  }
}

// Competitors 0 and 1 both carry number 23. Only competitor 0 takes the 23 standing, so standings
// 42, 23, player give {1, 3, 0, 2}, with the second 23 left at the last place.
TEST_F(SeriesTest, ARiderNumberListedTwicePlacesOnlyItsFirstCompetitor) {
  write_series("twice.series", series_text("Twice\n3 Expert\n23 23 42\n", one_race_rounds(2)));
  load();
  series_enter(0);
  series_record(std::vector<SeriesStanding>{robot("42"), robot("23"), player()}, true);
  EXPECT_EQ(positions(0), (std::vector<int>{1, 3, 0, 2}));
}

// A record counts only after series_enter and clears the entry, so a second record for the same
// race (final false) adds nothing. A reset between entering and recording makes the entry stale,
// and the ride is dropped.
TEST_F(SeriesTest, OnlyTheEnteredEventIsRecordedAndOnlyOnce) {
  write_series("cup.series", series_text(kCupHead, one_race_rounds(2)));
  std::string standings_path = folders.home + "cup.series_standings";
  const std::vector<SeriesStanding> standings = {player(), robot("23"), robot("31"), robot("42")};
  load();

  series_record(standings, true);  // practice: nothing entered
  EXPECT_EQ(cup().results_count, 0);
  EXPECT_FALSE(file_exists(standings_path));

  series_enter(0);
  EXPECT_EQ(series_entered(), 0);
  series_record(standings, true);  // the race end
  series_record(standings, false);  // the next set-up over the same race
  EXPECT_EQ(cup().results_count, 1);
  EXPECT_EQ(series_entered(), -1);

  // "Reset Points" after entering: the count no longer matches, so the ride is dropped.
  series_enter(0);
  series_reset(0);
  series_record(standings, true);
  EXPECT_EQ(cup().results_count, 0);
  EXPECT_EQ(series_entered(), -1);

  // Entered with every event held: nothing to record.
  ride(standings);
  ride(standings);
  series_enter(0);
  series_record(standings, true);
  EXPECT_EQ(cup().results_count, 2);

  series_enter(5);
  EXPECT_EQ(series_entered(), -1);
}

// Standings 31, player, 23, 42 are written per competitor 23, 31, 42 and player as 1-based places
// "3 1 4 2". In the second ride 31 and the player are unplaced and both get place 4.
TEST_F(SeriesTest, StandingsFileIsWrittenAndReadBack) {
  write_series("cup.series", series_text(kCupHead, one_race_rounds(3)));
  std::string path = folders.home + "cup.series_standings";
  load();
  ride({robot("31"), player(), robot("23"), robot("42")});
  EXPECT_EQ(read_file(path), "3 1 4 2 \n");
  ride({robot("42"), robot("23")});
  EXPECT_EQ(read_file(path), "3 1 4 2 \n2 4 1 4 \n");

  load();
  EXPECT_EQ(cup().results_count, 2);
  EXPECT_EQ(positions(0), (std::vector<int>{2, 0, 3, 1}));
  EXPECT_EQ(positions(1), (std::vector<int>{1, 3, 0, 3}));
  // Each event is its own round. 23 was third, then second, which earns round points 16 and then
  // 20.
  EXPECT_EQ(series_points(cup(), k23), 16 + 20);

  // After "Reset Points" the next recording rewrites the file from the first event.
  series_reset(0);
  EXPECT_EQ(read_file(path), "3 1 4 2 \n2 4 1 4 \n");
  ride({player(), robot("42"), robot("31"), robot("23")});
  EXPECT_EQ(read_file(path), "4 3 2 1 \n");
}

// Race points {10, 6, 6, 6}: 42 wins with 10, and 31, 23 and the player tie on 6. The race place
// orders them, giving round positions 2, 1, 0 and 3 for 23, 31, 42 and the player.
TEST_F(SeriesTest, EqualRoundTotalsGoByTheLastRacePlaceThenByCompetitor) {
  // Places 2 to 4 all score 6, so only the place decides among them.
  std::vector<EventPlan> events = one_race_rounds(2);
  for (EventPlan& e : events) e.race_points = {10, 6, 6, 6};
  write_series("cup.series", series_text(kCupHead, events));
  load();
  ride({robot("42"), robot("31"), robot("23"), player()});
  const int first[] = {2, 1, 0, 3};  // round positions of 23, 31, 42, player
  for (int c = 0; c <= kPlayer; ++c) {
    EXPECT_EQ(cup().events[0].round_positions[c], first[c]) << c;
    EXPECT_EQ(series_round_points(cup(), 0, c), kRoundPoints[first[c]]) << c;
  }
  // Only the player placed; the robots share place n and their totals.
  ride({player()});
  const int second[] = {1, 2, 3, 0};
  for (int c = 0; c <= kPlayer; ++c) EXPECT_EQ(cup().events[1].round_positions[c], second[c]) << c;
  EXPECT_EQ(series_points(cup(), k42), 25 + 13);
  EXPECT_EQ(series_points(cup(), kPlayer), 13 + 25);
  EXPECT_EQ(series_points(cup(), kSeriesSlots), 0);
}

// M1 and M3 carry no round points, so the rounds are M1+M2 and M3+M4. Round points are given only
// after the closing race, from the race points summed over the round.
TEST_F(SeriesTest, TwoRaceRoundsScoreAfterTheSecondRace) {
  write_series("cup.series",
               series_text(kCupHead, {{"M1", "Hill", 5, 2, kRacePoints, kNoRound},
                                      {"M2", "Hill", 5, 2, kRacePoints, kRoundPoints},
                                      {"M3", "\"Dune Run\"", 5, 2, kRacePoints, kNoRound},
                                      {"M4", "\"Dune Run\"", 5, 2, kRacePoints, kRoundPoints}}));
  load();
  const std::vector<SeriesRound> rounds = series_rounds(cup());
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[1].first_event, 2);
  EXPECT_EQ(rounds[1].event_count, 2);
  EXPECT_TRUE(rounds[1].closed);

  ride({robot("23"), robot("31"), robot("42"), player()});
  for (int c = 0; c <= kPlayer; ++c) {
    EXPECT_FALSE(series_round_points(cup(), 0, c)) << c;
    EXPECT_EQ(series_points(cup(), c), 0) << c;
  }
  // Totals: 23 and 31 both 16, 42 and the player both 7; the second race breaks the ties.
  ride({robot("31"), robot("23"), player(), robot("42")});
  // Totals after M2: 23 has 10 + 6 and 31 has 6 + 10, so M2 places 31 ahead. 42 has 4 + 3 and the
  // player 3 + 4, so M2 places the player ahead.
  EXPECT_EQ(series_points(cup(), k31), 25);
  EXPECT_EQ(series_points(cup(), k23), 20);
  EXPECT_EQ(series_points(cup(), kPlayer), 16);
  EXPECT_EQ(series_points(cup(), k42), 13);

  // The first race of round two hands out nothing yet. Round two starts from zero:
  // the player beats 31 in it though 31 was nine race points ahead after round one.
  ride({robot("42"), player(), robot("23"), robot("31")});
  EXPECT_FALSE(series_round_points(cup(), 2, k42));
  EXPECT_EQ(series_points(cup(), k42), 13);
  ride({robot("42"), robot("31"), player(), robot("23")});
  EXPECT_EQ(series_round_points(cup(), 3, k42), 25);
  EXPECT_EQ(series_points(cup(), k42), 13 + 25);
  EXPECT_EQ(series_points(cup(), kPlayer), 16 + 20);  // 6 + 4 beats 31's 3 + 6
}

// Event A closes round 0 alone. B and C have no closing event after them, so round 1 spans both
// and stays open.
TEST_F(SeriesTest, RoundsWithoutAClosingEventStayOpen) {
  write_series("cup.series",
               series_text(kCupHead, {{"A", "Hill", 5, 2, kRacePoints, kRoundPoints},
                                      {"B", "Hill", 5, 2, kRacePoints, kNoRound},
                                      {"C", "Hill", 5, 2, kRacePoints, kNoRound}}));
  load();
  const std::vector<SeriesRound> rounds = series_rounds(cup());
  ASSERT_EQ(rounds.size(), 2u);
  EXPECT_EQ(rounds[0].event_count, 1);
  EXPECT_TRUE(rounds[0].closed);
  EXPECT_EQ(rounds[1].first_event, 1);
  EXPECT_EQ(rounds[1].event_count, 2);
  EXPECT_FALSE(rounds[1].closed);
}

// The series files of the generated data name tracks of the generated track list.
TEST(GeneratedSeries, ParseCompletely) {
  // The generated data's track list must be built before loading, so that event tracks resolve to
  // indices in settings().track_folders.
  ScratchFolders folders;
  use_generated_data();
  ASSERT_TRUE(track_list_build());
  series_state_reset();
  series_load_all();
  struct Expected {
    const char* title;
    int riders, skill, events, rounds;
  };
  const Expected expected[] = {{"Club Cup", 8, 1, 3, 3}, {"Pro Tour", 18, 2, 6, 3}};
  ASSERT_EQ(series_list().size(), std::size(expected));
  const std::set<std::string> folders_named = {"rabbithill", "sandpit", "stadium"};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Series& s = series_list()[i];
    const Expected& e = expected[i];
    EXPECT_STREQ(s.title, e.title);
    EXPECT_EQ(static_cast<int>(s.riders.size()), e.riders) << e.title;
    EXPECT_EQ(s.skill, e.skill) << e.title;
    EXPECT_EQ(s.results_count, 0) << e.title;
    ASSERT_EQ(static_cast<int>(s.events.size()), e.events) << e.title;
    std::vector<SeriesRound> rounds = series_rounds(s);
    EXPECT_EQ(static_cast<int>(rounds.size()), e.rounds) << e.title;
    for (const SeriesRound& round : rounds) EXPECT_TRUE(round.closed) << e.title;
    for (const SeriesEvent& event : s.events) {
      EXPECT_GT(event.race_points[0], 0) << event.name;
      EXPECT_GT(event.laps, 0) << event.name;
      EXPECT_EQ(folders_named.count(settings().track_folders.at(event.track)), 1u) << event.name;
    }
    std::optional<SeriesRace> race = series_start_next(static_cast<int>(i));
    ASSERT_TRUE(race) << e.title;
    // Robots fill slots 0..riders-1 for the first event, so the player is at index riders.
    EXPECT_EQ(race->slot_types[e.riders], 1) << e.title;
  }
  series_state_reset();
}

}  // namespace
