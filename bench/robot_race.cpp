// Cost of a race of robots: 10, 20 and 40 robots ride a 3-lap race on the shipped
// lines, one core. For each field it reports the real-time factor of the whole
// race and up to a minute after the gate drop (the crowded part), how many finished and
// how long the race lasted.
//
//   build/robot_race [TRACK] [SKILL 0..2]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bike/bike.h"
#include "frame/config.h"
#include "frame/folders.h"
#include "frame/files.h"
#include "frame/random.h"
#include "frame/startup.h"
#include "race/race.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStepsPerSecond = 128;
constexpr int kLongestRace = 1800 * kStepsPerSecond;  // a race that never ends stops here

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Results and line files go to a scratch home folder, not the player's.
  std::string pattern = (std::filesystem::temp_directory_path() / "tallrut-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  setenv("TR_HOME", TALLRUT_GAME_DIR, 0);
  folders_reset();
  files_reset();
  settings_reset();
  if (!track_list_build()) {
    std::fputs("No tracks found\n", stderr);
    return 1;
  }
  const std::string track = argc > 1 ? argv[1] : "rabbithill";
  const int skill = argc > 2 ? std::atoi(argv[2]) : 2;
  Settings& s = settings();
  s.track.index = -1;
  for (size_t i = 0; i < s.track_folders.size(); ++i)
    if (s.track_folders[i] == track) s.track.index = static_cast<int>(i);
  if (s.track.index < 0) {
    std::fprintf(stderr, "no track '%s'\n", track.c_str());
    return 1;
  }

  std::printf("%s, skill %d, 3 laps\n", track.c_str(), skill);
  std::printf("%-7s %12s %14s %10s %10s %9s\n", "robots", "realtime", "drop + 60 s", "race s", "wall s",
              "finished");
  for (int count : {10, 20, 40}) {
    random_seed(1);
    int types[kGateSlots] = {};
    for (int slot = 0; slot < count; ++slot) types[slot] = kSlotRobot;
    if (!race_setup(types, false, false, 0, 3, skill)) {
      std::fputs("track did not load\n", stderr);
      return 1;
    }
    const int crowded_end = race().start_tick + 60 * kStepsPerSecond;
    double crowded_wall = 0;
    auto start = Clock::now();
    while (!race().over && race().tick < kLongestRace) {
      race_step();
      if (race().tick == crowded_end) crowded_wall = seconds_since(start);
    }
    double wall = seconds_since(start);
    int finished = 0;
    for (const Standing& standing : race().standings) finished += gate_slot(standing.slot).bike->timing.finished;
    double simulated = race().tick / static_cast<double>(kStepsPerSecond);
    double crowded = crowded_end / static_cast<double>(kStepsPerSecond);
    std::printf("%-7d %11.2fx %13.2fx %10.1f %10.1f %6d/%d\n", count, simulated / wall,
                crowded_wall > 0 ? crowded / crowded_wall : 0.0, simulated, wall, finished, count);
    race_free();
  }
  std::filesystem::remove_all(pattern);
  return 0;
}
