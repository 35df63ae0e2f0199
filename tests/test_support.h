// Shared fixtures for the test suites: a scratch home and data folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct Terrain;

// Makes a fresh scratch folder with "home" (XDG_DATA_HOME, so the home folder is
// home/Tallrut/) and "data" (TR_HOME) below it, and resets the folder list and
// the file index so they are built from it. Removes the folder when destroyed.
struct ScratchFolders {
  ScratchFolders();
  ~ScratchFolders();
  std::string root;  // the scratch folder, ending in "/"
  std::string home;  // the home folder, root + "home/Tallrut/"
  std::string data;  // the data folder, root + "data/"
};

// Writes bytes to a path, creating missing parent folders.
void write_file(const std::string& path, const std::string& bytes);

// The whole content of a path, or "" when it cannot be read.
std::string read_file(const std::string& path);

// The whole text of a data file (a name the file layer resolves), "" when it does
// not open.
std::string data_text(const std::string& name);

// True when the path exists.
bool file_exists(const std::string& path);

// Sends the log to a scratch file for the life of the object, so a test can read
// what was reported.
struct LogCapture {
  LogCapture();
  ~LogCapture();
  std::string text() const;  // everything logged so far
  std::string path;
};

// Writes a loadable track folder: heights from a function of (x, z) in feet as
// inline samples, one surface ("friction" and "roll_resist" lines may be given),
// a tile map of that surface and plain shading.
void write_fixture_track(const std::string& dir, int size_log2, float spacing,
                         float (*height)(float x, float z), const std::string& surface =
                             "friction 1.0 10\nroll_resist 5 15 1\n");

// Makes the generated game folder the data folder (behind the scratch home
// folder) and resets the folder list, the file index and the settings.
void use_generated_data();

// Lists the tracks and makes the one in `folder` the chosen track; false when it is
// not listed.
bool select_track(const std::string& folder);

// Writes the track "strip" into the home folder and chooses it: flat ground 10 ft
// high, eight timing gates 40 ft apart at x = 510 from z = 800 toward -z, and three
// start gates at x = 500, 510 and 520, z = 900, the riders facing -z.
bool use_strip_track(const std::string& home);

// A ground record of 2^n tiles a side with heights from a function of the vertex
// (i, j), its height range and a tile map of tile 0; nothing else is filled.
std::unique_ptr<Terrain> grid_terrain(int n, float spacing,
                                      const std::function<float(int, int)>& height);

// A binary PPM picture of one colour.
std::string ppm_picture(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// Limits the size of any file this process writes, as a full disk would, for the
// object's lifetime; writes past the limit fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long old_current_;
  void (*old_signal_)(int);
};

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder);
