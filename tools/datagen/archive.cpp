// The ".saf" archive writer: a text directory of "size name" lines ended by "-",
// then the members' bytes back to back in directory order. Members are sorted by
// name so the archive, and with it the game's built-in digest, only changes when
// the data does.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "datagen.h"

namespace fs = std::filesystem;

bool datagen_write(const std::string& staging, const std::string& name, const std::string& bytes) {
  fs::path path = fs::path(staging) / name;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "datagen: can't write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

bool archive_pack(const std::string& staging, const std::string& archive_path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(staging))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), staging).string());
  std::sort(names.begin(), names.end());

  std::string directory, data;
  for (const std::string& name : names) {
    std::ifstream in(fs::path(staging) / name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    directory += std::to_string(bytes.size()) + " " + name + "\n";
    data += bytes;
  }
  directory += "-\n";

  std::error_code error;
  fs::create_directories(fs::path(archive_path).parent_path(), error);
  std::string temporary = archive_path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << directory << data;
    if (!out) {
      std::fprintf(stderr, "datagen: can't write '%s'\n", temporary.c_str());
      return false;
    }
  }
  fs::rename(temporary, archive_path, error);
  return !error;
}
