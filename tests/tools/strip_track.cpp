// Writes the test track "strip" (flat ground, eight gates in a straight line
// and three start gates) into a home folder, for the scripts that race on it.
// Usage: strip_track HOME_FOLDER
#include <cstdio>
#include <string>

#include "test_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: strip_track HOME_FOLDER\n", stderr);
    return 2;
  }
  std::string home = argv[1];
  if (home.back() != '/') home += '/';
  use_strip_track(home);
  return file_exists(home + "strip/timing_gates") ? 0 : 1;
}
