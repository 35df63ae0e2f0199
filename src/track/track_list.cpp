// The track list. A track is a folder of the file layer's name space that holds
// "terrain.hf" (plain or gzipped); the menus show it by the first line of its
// "desc", sorted without regard to letter case.
#include "track/track_list.h"

#include <cctype>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "platform/log.h"

namespace {

// The first line of a track's "desc", or the folder name when it cannot be opened.
std::string track_description(const std::string& track) {
  std::string name = "@" + track + "/desc";
  Stream* in = stream_open(name.c_str(), "rb");
  if (!in) return track;
  std::string description;
  // Cut at the limit: a damaged or hostile file may hold one endless line.
  for (int c = stream_getc(in);
       c != -1 && c != '\r' && c != '\n' && c != 0 && description.size() < kMaxDescription;
       c = stream_getc(in))
    description += static_cast<char>(c);
  stream_close(in);
  return description;
}

int compare_ignoring_case(const std::string& a, const std::string& b) {
  for (size_t i = 0;; ++i) {
    int ca = i < a.size() ? std::tolower(static_cast<unsigned char>(a[i])) : 0;
    int cb = i < b.size() ? std::tolower(static_cast<unsigned char>(b[i])) : 0;
    if (ca != cb || ca == 0) return ca - cb;
  }
}

}  // namespace

bool track_list_build() {
  std::vector<std::string> folders, descriptions;
  for (const std::string& name : file_list()) {
    if (!name.ends_with("/terrain.hf") && !name.ends_with("/terrain.hf.gz")) continue;
    std::string track = name.substr(0, name.rfind('/'));
    // A track present both plain and gzipped sorts as two neighbouring names.
    if (!folders.empty() && folders.back() == track) continue;
    folders.push_back(track);
    descriptions.push_back(track_description(track));
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    for (size_t j = i + 1; j < folders.size(); ++j) {
      if (compare_ignoring_case(descriptions[j], descriptions[i]) < 0) {
        std::swap(descriptions[i], descriptions[j]);
        std::swap(folders[i], folders[j]);
      }
    }
  }
  if (start_options().debug_level > 0)
    for (size_t i = 0; i < folders.size(); ++i)
      log("%s -> %s\n", folders[i].c_str(), descriptions[i].c_str());
  Settings& s = settings();
  s.track_folders = folders;
  s.track.texts = descriptions;
  s.track.index = 0;
  return !folders.empty();
}
