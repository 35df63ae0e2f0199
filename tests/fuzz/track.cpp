// The height field and every track file: the first byte chooses which file of a
// small loadable track the rest of the input replaces; the track is then loaded
// and listed (the list reads "desc"). The file is put back afterwards.
#include <map>
#include <string>

#include "track/track_list.h"
#include "fuzz_support.h"
#include "test_support.h"
#include "track/track.h"

namespace {

const char* const kFiles[] = {"terrain.hf", "tileinfo",  "tilemap",     "texturelist",
                              "shading.ppm", "shadingx2.ppm", "shadows.pgm", "decals",
                              "billboards", "statues",   "flaggers",     "timing_gates",
                              "lighting",   "desc"};
constexpr int kFileCount = sizeof kFiles / sizeof kFiles[0];

// The track as written, so each input starts from the same files.
const std::map<std::string, std::string>& base() {
  static std::map<std::string, std::string> files = [] {
    std::string dir = fuzz_folders().home + "strip/";
    write_fixture_track(dir, 5, 16.0f, [](float, float) { return 10.0f; });
    std::string gates = "startinggate:\n[ 500 0 900 ] 0\n[ 510 0 900 ] 0\ncheckpoints:\n";
    for (int g = 0; g < 4; ++g) gates += "20 [ 510 0 " + std::to_string(800 - 80 * g) + " ] [ 0 0 -1 ]\n";
    gates += "firstlap:\n0 1 2 3\nnormallap:\n0 1 2 3\n";
    write_file(dir + "timing_gates", gates);
    std::map<std::string, std::string> kept;
    for (const char* file : kFiles)
      if (file_exists(dir + file)) kept[file] = read_file(dir + file);
    return kept;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_use_game_data();  // statues and billboards name shipped shapes and pictures
  const std::map<std::string, std::string>& files = base();
  std::string file = kFiles[data[0] % kFileCount];
  fuzz_put("strip/" + file, data + 1, size - 1);
  track_unload();
  track_set_name("strip");
  track_load();
  track_unload();
  track_list_build();
  auto kept = files.find(file);
  if (kept == files.end()) {
    fuzz_remove("strip/" + file);
  } else {
    const std::string& bytes = kept->second;
    fuzz_put("strip/" + file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return 0;
}
