// The folder list: at most two folders, built once from the environment. The
// first entry is the home folder, where everything the program writes goes: the
// per-user data folder ($XDG_DATA_HOME, else $HOME/.local/share) plus "Tallrut/".
// The other entry is the data folder: $TR_HOME when it is set, else the folder
// that holds the executable. Every entry is normalised to forward slashes, with
// no runs of slashes and one slash at the end, so callers can append names.
#include "core/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

constexpr int kMaxFolders = 2;
// The executable's path must be shorter than this, as with the Windows module path.
constexpr size_t kMaxModulePath = 260;

struct FolderState {
  bool built = false;                           // the list reflects the environment
  std::array<std::string, kMaxFolders> entries; // normalised paths ending in "/"
  int count = 0;                                // entries in use
};

FolderState folders;

std::string folder_normalise(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 1);
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

// An empty variable counts as unset, as the XDG base directory rules say.
const char* folder_env(const char* name) {
  const char* value = getenv(name);
  return value && value[0] ? value : nullptr;
}

bool folder_home_lookup(std::string* out) {
  if (const char* xdg = folder_env("XDG_DATA_HOME")) {
    *out = std::string(xdg) + "/Tallrut/";
    return true;
  }
  if (const char* home = folder_env("HOME")) {
    *out = std::string(home) + "/.local/share/Tallrut/";
    return true;
  }
  return false;
}

bool folder_executable_lookup(std::string* out) {
  std::array<char, kMaxModulePath> path;
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return false;
  std::string module(path.data(), static_cast<size_t>(length));
  size_t slash = module.find_last_of('/');
  if (slash == std::string::npos) return false;
  *out = module.substr(0, slash) + "/";
  return true;
}

void folder_add(const std::string& path) {
  folders.entries[folders.count++] = folder_normalise(path);
}

void folders_build() {
  if (folders.built) return;
  folders.built = true;
  folders.count = 0;
  std::string path;
  if (folder_home_lookup(&path)) folder_add(path);
  if (const char* data = getenv("TR_HOME")) {
    folder_add(std::string(data) + "/");
  } else if (folder_executable_lookup(&path)) {
    folder_add(path);
  }
}

}  // namespace

const char* folder(int index) {
  folders_build();
  if (index < 0 || index >= folders.count) return nullptr;
  return folders.entries[index].c_str();
}

int folder_count() {
  folders_build();
  return folders.count;
}

const char* home_folder() { return folder(0); }

void folders_reset() { folders = FolderState{}; }

void folders_create_along(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
  }
}
