// Replays inputs through a fuzz target without libFuzzer, so the normal build
// runs each seed corpus and every saved crash input. Arguments are files or
// folders; "--max N" keeps the first N files (in name order) of each folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;

static void replay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

int main(int argc, char** argv) {
  size_t max = SIZE_MAX, count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--max" && i + 1 < argc) {
      max = std::strtoul(argv[++i], nullptr, 10);
      continue;
    }
    if (!fs::is_directory(arg)) {
      if (fs::exists(arg)) replay(arg), ++count;
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(arg))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (files.size() > max) files.resize(max);
    for (const fs::path& file : files) replay(file), ++count;
  }
  std::printf("replayed %zu inputs\n", count);
  return 0;
}
