/*
 * Implements the shared test helpers: scratch folders and a scratch log file chosen through
 * environment variables, whole-file reading and writing, a writer for the on-disk track format, an
 * in-memory ground record, and a temporary file size limit. The helpers that change the data or
 * home lookup set the variables first and then reset the folder list and the file index, so the
 * next lookup is built from the new values. The destructors delete their scratch files and reset
 * the same state again.
 */
#include "test_support.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "platform/log.h"
#include "track/terrain.h"
#include "track/track_list.h"

#include <unistd.h>

namespace fs = std::filesystem;

ScratchFolders::ScratchFolders() {
  // mkdtemp fills in the trailing XXXXXX of the pattern in place, so the string's own buffer is
  // passed.
  std::string pattern = (fs::temp_directory_path() / "tallrut-test-XXXXXX").string();
  root = std::string(mkdtemp(pattern.data())) + "/";
  home = root + "home/Tallrut/";
  data = root + "data/";
  // Only the data folder is created here; the home folders come into being when write_file writes
  // below them.
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", (root + "home").c_str(), 1);
  setenv("TR_HOME", (root + "data").c_str(), 1);
  // The resets must follow the setenv calls, or the folder list and file index would still
  // describe the previous folders.
  folders_reset();
  files_reset();
}

ScratchFolders::~ScratchFolders() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when the folder is already gone.
  fs::remove_all(root, ignored);
  folders_reset();
  files_reset();
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // Opening truncates any existing file; failures to open or write are not reported.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A path that did not open gives an empty string here.
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) { return fs::exists(path); }

LogCapture::LogCapture() {
  std::string pattern = (fs::temp_directory_path() / "tallrut-log-XXXXXX").string();
  // mkstemp creates the file so the name is taken; only the name is needed, so the descriptor is
  // closed at once.
  int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  path = pattern;
  setenv("QELT_LOGFILE", path.c_str(), 1);
  // The log is reset after the variable is set so it is opened again at the scratch path.
  log_reset();
}

LogCapture::~LogCapture() {
  log_reset();
  unsetenv("QELT_LOGFILE");
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string LogCapture::text() const { return read_file(path); }

void write_fixture_track(const std::string& dir, int size_log2, float spacing,
                         float (*height)(float x, float z), const std::string& surface) {
  // Vertices and tiles a side: size_log2 8 gives v = 513 and u = 256, each tile spanning two
  // vertex spacings.
  int v = (2 << size_log2) + 1, u = 1 << size_log2;
  std::vector<float> heights;
  float low = 1e30f, high = -1e30f;
  for (int j = 0; j < v; ++j)
    for (int i = 0; i < v; ++i) {
      heights.push_back(height(i * spacing, j * spacing));
      low = std::min(low, heights.back());
      high = std::max(high, heights.back());
    }
  // Flat ground makes high equal low; widening by 1 keeps the division below finite, so strip's
  // height 10 gives low 10, high 11 and every sample 0.
  if (high <= low) high = low + 1;
  char header[128];
  snprintf(header, sizeof header, "%d %f %f %f\n:", size_log2, spacing, low, high);
  std::string hf = header;
  for (float h : heights) {
    // Each height maps onto 0..65535 across low..high and is stored low byte first: low gives 00
    // 00, high gives ff ff.
    unsigned q = static_cast<unsigned>(std::lround((h - low) / (high - low) * 65535.0));
    hf += static_cast<char>(q & 0xff);
    hf += static_cast<char>(q >> 8);
  }
  write_file(dir + "terrain.hf", hf);
  // One surface, closed by "addtile"; the tile map of zero bytes gives every tile that surface.
  write_file(dir + "tileinfo", surface + "addtile\n");
  write_file(dir + "tilemap", std::string(static_cast<size_t>(u) * u, '\0'));
  write_file(dir + "shading.ppm", "P6\n" + std::to_string(v) + " " + std::to_string(v) + "\n255\n" +
                                      std::string(static_cast<size_t>(v) * v * 3, '\x80'));
}

// Only TR_HOME changes, so a home folder set by ScratchFolders stays in front of the generated
// data.
void use_generated_data() {
  setenv("TR_HOME", TALLRUT_GAME_DIR, 1);
  folders_reset();
  files_reset();
  settings_reset();
}

std::string data_text(const std::string& name) {
  Stream* in = stream_open(name.c_str(), "rb");
  if (!in) return "";
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = stream_read(in, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  stream_close(in);
  return text;
}

bool select_track(const std::string& folder) {
  // Building the list fills settings().track_folders; the chosen index is the first exact match.
  if (!track_list_build()) return false;
  Settings& s = settings();
  for (size_t i = 0; i < s.track_folders.size(); ++i) {
    if (s.track_folders[i] == folder) {
      s.track.index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

namespace {
float strip_height(float, float) { return 10; }
}  // namespace

bool use_strip_track(const std::string& home) {
  // Size 8 at 2 ft gives 513 vertices and 1024 ft a side, so the gates at x 510 and z from 900
  // down to 520 lie inside.
  write_fixture_track(home + "strip/", 8, 2.0f, strip_height);
  std::string text = "startinggate:\n[ 500 0 900 ] 0\n[ 510 0 900 ] 0\n[ 520 0 900 ] 0\ncheckpoints:\n";
  for (int g = 0; g < 8; ++g) text += "20 [ 510 0 " + std::to_string(800 - 40 * g) + " ] [ 0 0 -1 ]\n";
  text += "firstlap:\n0 1 2 3 4 5 6 7\nnormallap:\n0 1 2 3 4 5 6 7\n";
  write_file(home + "strip/timing_gates", text);
  // The new files are indexed again before select_track lists the tracks.
  files_reset();
  return select_track("strip");
}

std::unique_ptr<Terrain> grid_terrain(int n, float spacing,
                                      const std::function<float(int, int)>& height) {
  auto t = std::make_unique<Terrain>();
  t->size_log2 = n;
  t->tiles_per_side = 1 << n;
  t->vertices_per_side = 2 * t->tiles_per_side + 1;
  t->spacing = spacing;
  t->tile_size = 2 * spacing;
  // Same sizes as write_fixture_track: n 2 with spacing 1 gives 4 tiles, 9 vertices and a world 8
  // wide; heights run row by row with j outer.
  t->world_size = (t->vertices_per_side - 1) * spacing;
  int v = t->vertices_per_side;
  for (int j = 0; j < v; ++j)
    for (int i = 0; i < v; ++i) t->heights.push_back(height(i, j));
  t->min_height = *std::min_element(t->heights.begin(), t->heights.end());
  t->max_height = *std::max_element(t->heights.begin(), t->heights.end());
  t->tile_map.assign(static_cast<size_t>(t->tiles_per_side) * t->tiles_per_side, 0);
  return t;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  // SIGXFSZ is ignored first, so a write past the limit fails with EFBIG instead of ending the
  // process.
  old_signal_ = signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  old_current_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  // Only the soft limit changes; it cannot be raised past the hard limit, and on failure the
  // process aborts rather than run without the limit.
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::perror("setrlimit");
    std::abort();
  }
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = old_current_;
  setrlimit(RLIMIT_FSIZE, &limit);
  // The signal comes back only after the old limit, so its default action cannot be set off by
  // this limit.
  signal(SIGXFSZ, old_signal_);
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  // directory_iterator throws when the folder does not exist; the entries exclude "." and "..".
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ppm_picture(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::string pixels;
  // Pixels are written row by row after the "P6\nW H\n255\n" header.
  for (int i = 0; i < width * height; ++i) pixels += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels;
}
