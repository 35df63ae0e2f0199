// Replays inputs through a fuzz target without libFuzzer, so the normal build
// runs each seed corpus and every saved crash input. Arguments are files or
// folders; "--max N" keeps the first N files (in name order) of each folder.
// "--mutate N" then runs N mutants of the replayed inputs (bytes changed,
// inserted, removed, inputs spliced), from a fixed seed so a failing round can be
// run again: the round about to run is printed first when TALLRUT_MUTATE_TRACE is set.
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

static std::vector<std::vector<uint8_t>> replayed;

static void replay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  replayed.push_back(std::move(bytes));
}

// A small generator of our own, so the mutants are the same on every machine.
static uint32_t next_random(uint64_t* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<uint32_t>(*state >> 33);
}

static void mutate(size_t rounds) {
  if (replayed.empty()) return;
  uint64_t state = 1;
  bool trace = std::getenv("TALLRUT_MUTATE_TRACE") != nullptr;
  for (size_t round = 0; round < rounds; ++round) {
    std::vector<uint8_t> input = replayed[next_random(&state) % replayed.size()];
    int edits = 1 + next_random(&state) % 8;
    for (int e = 0; e < edits; ++e) {
      size_t at = input.empty() ? 0 : next_random(&state) % input.size();
      switch (next_random(&state) % 5) {
        case 0: if (!input.empty()) input[at] ^= static_cast<uint8_t>(1u << (next_random(&state) % 8)); break;
        case 1: if (!input.empty()) input[at] = static_cast<uint8_t>(next_random(&state)); break;
        case 2: input.insert(input.begin() + at, static_cast<uint8_t>(next_random(&state))); break;
        case 3: if (!input.empty()) input.erase(input.begin() + at, input.begin() + std::min(input.size(), at + 1 + next_random(&state) % 16)); break;
        default: {
          const std::vector<uint8_t>& other = replayed[next_random(&state) % replayed.size()];
          if (other.empty()) break;
          size_t from = next_random(&state) % other.size();
          size_t n = std::min<size_t>(other.size() - from, 1 + next_random(&state) % 64);
          input.insert(input.begin() + at, other.begin() + from, other.begin() + from + n);
        }
      }
    }
    if (trace) std::fprintf(stderr, "round %zu\n", round);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("ran %zu mutants\n", rounds);
}

int main(int argc, char** argv) {
  size_t max = SIZE_MAX, count = 0, mutants = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--max" && i + 1 < argc) {
      max = std::strtoul(argv[++i], nullptr, 10);
      continue;
    }
    if (arg == "--mutate" && i + 1 < argc) {
      mutants = std::strtoul(argv[++i], nullptr, 10);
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
  mutate(mutants);
  return 0;
}
