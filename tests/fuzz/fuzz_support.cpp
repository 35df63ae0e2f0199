/*
 * Sets up a shared fuzz environment once per process. fuzz_folders makes the scratch folders on
 * first use and points the log at a file inside them. fuzz_put and fuzz_remove change files below
 * the scratch home and reset the file index after each change. fuzz_use_game_data and fuzz_bike do
 * their setup once, through function-local statics; the bike is made only after the game data, a
 * world and a flat terrain exist.
 */
#include "fuzz_support.h"

#include <cstdlib>
#include <filesystem>

#include "bike/bike.h"
#include "bike/setup.h"
#include "core/config.h"
#include "core/files.h"
#include "platform/log.h"
#include "track/terrain.h"
#include "test_support.h"

namespace fs = std::filesystem;

ScratchFolders& fuzz_folders() {
  static ScratchFolders* folders = [] {
    auto* made = new ScratchFolders;
    // setenv comes before log_reset, so the log is reset with the scratch path already in the
    // environment.
    setenv("QELT_LOGFILE", (made->root + "log").c_str(), 1);
    log_reset();
    fs::create_directories(made->home);
    // Removed at exit; a crash leaves it for inspection.
    static struct Cleanup {
      ScratchFolders* f;
      ~Cleanup() { delete f; }
    } cleanup{made};
    return made;
  }();
  return *folders;
}

void fuzz_put(const std::string& relative, const uint8_t* data, size_t size) {
  write_file(fuzz_folders().home + relative, std::string(reinterpret_cast<const char*>(data), size));
  files_reset();
}

void fuzz_remove(const std::string& relative) {
  std::error_code ignored;
  fs::remove(fuzz_folders().home + relative, ignored);
  files_reset();
}

void fuzz_use_game_data() {
  static bool done = [] {
    fuzz_folders();
    use_generated_data();
    return true;
  }();
  (void)done;
}

Bike* fuzz_bike() {
  static Bike* bike = [] {
    fuzz_use_game_data();
    world_create();
    // The fixture's height function returns 10 everywhere, so the ground is flat.
    write_fixture_track(fuzz_folders().home + "flat/", 5, 16.0f, [](float, float) { return 10.0f; });
    files_reset();
    terrain_load(&terrain(), "@flat", kMethodCopy);
    Bike* made = bike_create("crf450(2011)", 0, "7", "", "", "", "");
    bike_setup_apply(made, settings().setup);
    bike_place(made, 100, 100, 0);
    bike_disable(made);
    return made;
  }();
  return bike;
}
