// Track loading time: loads each generated track headless from the game folder,
// as tallrut-sim does, several times, and reports the time of one load.
//
//   build/track_load [TRACK ...]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/model.h"
#include "assets/texture.h"
#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "track/track.h"
#include "track/track_list.h"

int main(int argc, char** argv) {
  setenv("TR_HOME", TALLRUT_GAME_DIR, 0);
  settings_reset();
  if (!track_list_build()) {
    std::fputs("no tracks\n", stderr);
    return 1;
  }
  std::vector<std::string> names(argv + 1, argv + argc);
  if (names.empty()) names = settings().track_folders;
  constexpr int kRuns = 5;
  for (const std::string& name : names) {
    double first = 0, total = 0;
    for (int run = 0; run < kRuns; ++run) {
      // A cold cache each time: the first load of a race reads every picture too.
      textures_reset();
      models_reset();
      auto start = std::chrono::steady_clock::now();
      track_set_name(name.c_str());
      if (!track_load()) {
        std::fprintf(stderr, "%s: load failed\n", name.c_str());
        return 1;
      }
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      track_unload();
      if (run == 0) first = ms;
      total += ms;
    }
    std::printf("%-12s load %.1f ms (first %.1f ms, mean of %d cold loads)\n", name.c_str(),
                total / kRuns, first, kRuns);
  }
  return 0;
}
