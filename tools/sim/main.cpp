// tallrut-sim: the headless runner. It uses the game's own code with the same
// home and data folders, without a window.
//
//   tallrut-sim --track NAME --trackinfo     load the track, write its track info file

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/config.h"
#include "frame/files.h"
#include "frame/folders.h"
#include "frame/startup.h"
#include "platform/log.h"
#include "track/track.h"

namespace {

constexpr const char* kUsage =
    "usage: tallrut-sim --track NAME --trackinfo\n";

struct SimOptions {
  std::string track = "rabbithill";
  bool trackinfo = false;
};

// Reads "--name value" and "--name=value"; false (with a message) on anything else.
bool parse(int argc, char** argv, SimOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_value = true;
    }
    if (arg == "--trackinfo" && !has_value) {
      options->trackinfo = true;
    } else if (arg == "--track") {
      if (!has_value) {
        if (i + 1 >= argc) {
          std::fprintf(stderr, "tallrut-sim: --track needs a track name\n");
          return false;
        }
        value = argv[++i];
      }
      options->track = value;
    } else {
      std::fprintf(stderr, "tallrut-sim: unknown option '%s'\n%s", argv[i], kUsage);
      return false;
    }
  }
  if (!options->trackinfo) {
    std::fputs(kUsage, stderr);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  if (!parse(argc, argv, &options)) return 2;

  if (const char* home = home_folder()) {
    folders_create_along(home);
    log("QELT_LOGFILE=%slastlog-sim.txt", home);
  }
  settings_reset();
  graphics_lists_build();
  config_read();
  if (!track_list_build()) {
    std::fputs("No tracks found\n", stderr);
    return 1;
  }
  bool listed = false;
  for (const std::string& folder : settings().track_folders) listed |= folder == options.track;
  if (!listed) {
    std::fprintf(stderr, "tallrut-sim: no track '%s'\n", options.track.c_str());
    return 1;
  }
  track_set_name(options.track.c_str());
  if (!track_load()) {
    std::fprintf(stderr, "tallrut-sim: track '%s' did not load (see the log)\n",
                 options.track.c_str());
    return 1;
  }
  trackinfo_save();
  std::printf("%s%s.trackinfo\n", home_folder() ? home_folder() : "", options.track.c_str());
  track_unload();
  return 0;
}
