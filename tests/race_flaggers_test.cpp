// The flag marshals: their pictures from the race clock and the leader's laps,
// and a real race on the strip track whose marshals follow the start, the laps
// and fallen riders.
#include "race/flaggers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "assets/texture.h"
#include "bike/bike.h"
#include "core/files.h"
#include "race/race.h"
#include "strip_race.h"
#include "test_support.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

std::string ppm(int r, int g, int b) { return ppm_picture(4, 4, r, g, b); }

TEST(Flaggers, PicturesFromTheClockAndTheLaps) {
  const double s = 14;  // the gate drops at 14 s; the starter walks off in 2 s
  const struct {
    double t;
    int picture;
    float walk;
  } start[] = {{0, 1, 0},      {14.09, 1, 0}, {14.1, 2, 0}, {14.39, 2, 0}, {14.4, 3, 0},
               {14.99, 3, 0},  {15, 4, 0},    {16, 4, 0.5f}, {16.99, 4, 0.995f},
               {17, 5, 1},     {100, 5, 1}};
  for (const auto& c : start) {
    EXPECT_EQ(start_flagger_picture(c.t, s, 2), c.picture) << "t " << c.t;
    EXPECT_NEAR(start_flagger_walk(c.t, s, 2), c.walk, 1e-4f) << "t " << c.t;
  }
  EXPECT_EQ(start_flagger_walk(14.5, s, 0), 0) << "no walking time: there at once after a second";
  EXPECT_EQ(start_flagger_walk(15, s, 0), 1);

  const struct {
    int laps, half, final_lap, picture;
  } lap[] = {
      {0, 2, 3, 1}, {1, 2, 3, 1}, {2, 2, 3, 3},  // three laps: straight to the last-lap flag
      {3, 2, 3, 4}, {7, 2, 3, 4},
      {2, 3, 5, 1}, {3, 3, 5, 2}, {4, 3, 5, 3}, {5, 3, 5, 4},
      {0, 1000000, 1000000, 1},  // a race by time before its length is known
  };
  for (const auto& c : lap)
    EXPECT_EQ(lap_flagger_picture(c.laps, c.half, c.final_lap), c.picture)
        << c.laps << " of " << c.final_lap << " laps";
}

struct FlaggerRaceTest : StripRaceTest {
  int picture(const std::string& name) { return texture_load(("@fl/" + name + ".ppm").c_str()); }
  const Billboard& shown(int billboard) { return track().billboards[billboard]; }
  // Moves the race clock; the race keeps its marshals up to date.
  void at(double seconds) { race_set_tick(static_cast<int>(std::lround(seconds * 128))); }
};

TEST_F(FlaggerRaceTest, MarshalsFollowTheRace) {
  for (const char* name : {"start1", "start2", "start3", "start4", "start5", "lap1", "lap2", "lap3",
                           "lap4", "idle", "yellow"})
    write_file(folders.home + "fl/" + name + ".ppm", ppm(200, 200, 200));
  write_file(folders.home + "strip/flaggers",
             "[ 500 0 880 ] [ 490 1 880 ] 6 0.5 2\n"
             "@fl/start1.ppm @fl/start2.ppm @fl/start3.ppm @fl/start4.ppm @fl/start5.ppm\n"
             "[ 520 0 860 ] 6 0.5\n"
             "@fl/lap1.ppm @fl/lap2.ppm @fl/lap3.ppm @fl/lap4.ppm\n"
             "[ 530 0 700 ] 6 0.5 2 3 -1 -1 @fl/idle.ppm @fl/yellow.ppm\n"
             "[ 530 0 600 ] 6 0.5 5 -1 -1 -1 @fl/idle.ppm @fl/yellow.ppm\n");
  files_reset();
  ASSERT_TRUE(select_track("strip"));
  race_request_track_reload();
  for (int slot : {0, 1, 2}) types[slot] = kSlotRobot;
  ASSERT_TRUE(race_setup(types, false, false, 0, 3, 0));
  const Flaggers& f = track().flaggers;
  ASSERT_GE(f.start.billboard, 0);
  ASSERT_EQ(f.course.size(), 2u);
  const double s = std::floor(race().start_tick / 128.0);
  ASSERT_NE(picture("start1"), 0);
  ASSERT_NE(picture("idle"), picture("yellow"));

  // The starter: the board, the green flag, then off toward P2 and idle there.
  const struct {
    double t;
    const char* picture;
    float x, y;
  } start[] = {{s - 5, "start1", 500, 10}, {s + 0.2, "start2", 500, 10}, {s + 0.5, "start3", 500, 10},
               {s + 2, "start4", 495, 10.5f}, {s + 3.5, "start5", 490, 11}};
  for (const auto& c : start) {
    at(c.t);
    const Billboard& b = shown(f.start.billboard);
    EXPECT_EQ(b.texture, picture(c.picture)) << "at start + " << c.t - s;
    EXPECT_NEAR(b.x, c.x, 1e-3f) << "at start + " << c.t - s;
    EXPECT_NEAR(b.z, 880, 1e-3f);
    EXPECT_NEAR(b.y, c.y, 1e-3f) << "ground 10 ft plus the walk's rise";
  }

  // The lap flagger reads the leader's laps (3 laps: half lap 2, final 3).
  const struct {
    int progress;
    const char* picture;
  } laps[] = {{0, "lap1"}, {8, "lap1"}, {16, "lap3"}, {24, "lap4"}};
  for (const auto& c : laps) {
    bike(2)->timing.gate_progress = c.progress;
    standings_update();
    at(s + 30);
    EXPECT_EQ(shown(f.lap.billboard).texture, picture(c.picture)) << "leader at entry " << c.progress;
  }

  // A fallen rider marks the gate he must pass next; marshals at that gate warn.
  const struct {
    int progress, crash_timer;
    int marked;  // gate, or -1 for none
    bool first_warns, second_warns;
  } down[] = {
      {3, 300, 3, true, false},
      {13, 300, 5, false, true},  // entry 13 is item 5 of the later laps
      {13, 0, -1, false, false},  // back on the bike
  };
  for (const auto& c : down) {
    bike(1)->timing.gate_progress = c.progress;
    bike(1)->crash_timer = c.crash_timer;
    at(s + 40);
    for (int g = 0; g < static_cast<int>(gates().gates.size()); ++g)
      EXPECT_EQ(gates().gates[g].rider_down != 0, g == c.marked) << "gate " << g << ", entry " << c.progress;
    EXPECT_EQ(shown(f.course[0].billboard).texture, picture(c.first_warns ? "yellow" : "idle"));
    EXPECT_EQ(shown(f.course[1].billboard).texture, picture(c.second_warns ? "yellow" : "idle"));
  }
}

}  // namespace
