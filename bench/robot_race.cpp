// Cost of a race of robots: 10, 20 and 40 robots ride a 3-lap race on the shipped
// lines, with the physics world's islands solved on one thread and then on two.
// For each field it reports the real-time factor of the whole race and up to a
// minute after the gate drop (the crowded part), how many finished, how long the
// race lasted, and whether the two thread counts gave the same race. The solver
// columns are the real-time factors that the world step alone allows, for the
// whole race and its first minute: the ceiling for the race, whatever the rest of
// a step costs.
//
//   build/robot_race [TRACK] [SKILL 0..2] [THREADS...]

#include <ode/ode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/random.h"
#include "core/units.h"
#include "race/race.h"
#include "track/track.h"
#include "track/track_list.h"

namespace {

using Clock = std::chrono::steady_clock;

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
  std::vector<int> thread_counts;
  for (int k = 3; k < argc; ++k) thread_counts.push_back(std::max(1, std::atoi(argv[k])));
  if (thread_counts.empty()) thread_counts = {1, 2};
  std::printf("%-7s %7s %12s %14s %10s %14s %10s %10s %9s %9s\n", "robots", "threads", "realtime",
              "drop + 60 s", "solver", "solver 60 s", "race s", "wall s", "finished", "same");
  for (int count : {10, 20, 40}) {
    std::vector<double> first_outcome;
    for (size_t t = 0; t < thread_counts.size(); ++t) {
      world_set_threads(thread_counts[t]);
      random_seed(1);
      int types[kGateSlots] = {};
      for (int slot = 0; slot < count; ++slot) types[slot] = kSlotRobot;
      if (!race_setup(types, false, false, 0, 3, skill)) {
        std::fputs("track did not load\n", stderr);
        return 1;
      }
      const int crowded_end = race().start_tick + 60 * kStepsPerSecond;
      double crowded_wall = 0, crowded_solver = 0;
      auto start = Clock::now();
      double solver_start = world_step_seconds();
      while (!race().over && race().tick < kLongestRace) {
        race_step();
        if (race().tick == crowded_end) {
          crowded_wall = seconds_since(start);
          crowded_solver = world_step_seconds() - solver_start;
        }
      }
      double wall = seconds_since(start);
      double solver = world_step_seconds() - solver_start;
      int finished = 0;
      for (const Standing& standing : race().standings) finished += gate_slot(standing.slot).bike->timing.finished;
      double simulated = race().tick / static_cast<double>(kStepsPerSecond);
      double crowded = crowded_end / static_cast<double>(kStepsPerSecond);
      // The race's outcome, to compare between thread counts: its length and
      // where every frame ended up.
      std::vector<double> outcome = {static_cast<double>(race().tick)};
      for (const Standing& standing : race().standings) {
        const dReal* p = dBodyGetPosition(gate_slot(standing.slot).bike->bodies[kFrame]);
        outcome.insert(outcome.end(), {static_cast<double>(standing.slot), p[0], p[1], p[2]});
      }
      if (t == 0) first_outcome = outcome;
      std::printf("%-7d %7d %11.2fx %13.2fx %9.2fx %13.2fx %10.1f %10.1f %6d/%-2d %9s\n", count,
                  thread_counts[t], simulated / wall, crowded_wall > 0 ? crowded / crowded_wall : 0.0,
                  simulated / solver, crowded_solver > 0 ? crowded / crowded_solver : 0.0, simulated, wall,
                  finished, count, t == 0 ? "-" : outcome == first_outcome ? "yes" : "NO");
      std::fflush(stdout);
      race_free();
      // A fresh load forgets which lines robots picked when, so the next thread
      // count starts the race from the same state.
      track_unload();
    }
  }
  std::filesystem::remove_all(pattern);
  return 0;
}
