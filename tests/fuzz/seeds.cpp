// Writes the fuzz targets' seed corpora from the generated game data: each target
// gets files of its kind taken from the archive through the file layer (so ".gz"
// members arrive inflated), capped in size and number, with the first byte a
// target's reader choice where it has one. Usage: fuzz_seed_writer GAME_DIR OUT_DIR
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/files.h"
#include "core/folders.h"
#include "core/record_format.h"
#include "race/demo.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSeedBytes = 65536;  // headers matter; whole height fields only slow the run
constexpr int kMaxSeeds = 24;            // per target and kind, to keep the replay short

fs::path out_dir;
std::map<std::string, int> counts;

std::string data_bytes(const std::string& name) {
  std::string bytes;
  Stream* in = stream_open(("@" + name).c_str(), "rb");
  if (!in) return bytes;
  char buffer[16384];
  size_t got;
  while (bytes.size() < kMaxSeedBytes && (got = stream_read(in, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, got);
  stream_close(in);
  if (bytes.size() > kMaxSeedBytes) bytes.resize(kMaxSeedBytes);
  return bytes;
}

void seed(const std::string& target, const std::string& kind, const std::string& bytes) {
  if (++counts[target + "/" + kind] > kMaxSeeds) return;
  fs::create_directories(out_dir / target);
  std::string name = kind + "-" + std::to_string(counts[target + "/" + kind]);
  std::ofstream(out_dir / target / name, std::ios::binary) << bytes;
}

std::string gzip(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string selector(int choice) { return std::string(1, static_cast<char>(choice)); }

// The text written by the game's own writers for the readers no shipped file feeds.
std::string written(const char* name) {
  std::string path = std::string(home_folder()) + name;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seed_writer GAME_DIR OUT_DIR\n");
    return 2;
  }
  out_dir = argv[2];
  fs::remove_all(out_dir);
  fs::path home = out_dir / "home";
  fs::create_directories(home);
  setenv("TR_HOME", argv[1], 1);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  folders_reset();
  files_reset();

  const char* const kTrackFiles[] = {"terrain.hf", "tileinfo",  "tilemap",     "texturelist",
                                     "shading.ppm", "shadingx2.ppm", "shadows.pgm", "decals",
                                     "billboards", "statues",   "flaggers",     "timing_gates",
                                     "lighting",   "desc"};
  std::vector<std::string> archive_members;
  for (const std::string& name : file_list()) {
    std::string bytes = data_bytes(name);
    if (bytes.empty()) continue;
    std::string plain = name.ends_with(".gz") ? name.substr(0, name.size() - 3) : name;
    std::string base = plain.substr(plain.rfind('/') + 1);
    if (plain.ends_with(".png")) seed("picture", "png", selector(0) + bytes);
    if (plain.ends_with(".ppm")) seed("picture", "ppm", selector(1) + bytes);
    if (plain.ends_with(".pgm")) seed("picture", "pgm", selector(2) + bytes);
    if (plain.ends_with(".seq")) seed("picture", "seq", selector(3) + bytes);
    if (plain.ends_with(".qm")) seed("geometry", "qm", selector(0) + bytes);
    if (plain.ends_with(".shp")) seed("geometry", "shp", selector(1) + bytes);
    if (plain.ends_with(".series")) {
      seed("series", "series", selector(0) + bytes);
      seed("formatted", "series", selector(4) + bytes);
    }
    if (base.rfind("lines_", 0) == 0) seed("lines", "lines", bytes);
    for (int k = 0; k < static_cast<int>(std::size(kTrackFiles)); ++k)
      if (base == kTrackFiles[k] && plain.find('/') != std::string::npos)
        seed("track", base, selector(k) + bytes);
    if (base == "timing_gates" || base == "statues") seed("formatted", base, selector(3) + bytes);
    if (base == "tileinfo") seed("formatted", base, selector(2) + bytes);
    if (base == "desc") seed("gzip", "desc", selector(1) + gzip(bytes));
    if (plain.ends_with(".soundtable")) seed("gzip", "file", selector(0) + gzip(bytes));
    if (bytes.size() < 2048 && archive_members.size() < 6) {
      char head[64];
      std::snprintf(head, sizeof head, "%zu %s\n", bytes.size(), name.c_str());
      archive_members.push_back(head + bytes);
    }
  }
  // An animation of two shipped pictures, as the flaggers' ".seq" files are made.
  for (const std::string& name : file_list()) {
    if (!name.ends_with(".png")) continue;
    seed("picture", "seq",
         selector(3) + "ANIM1\n3 2 4 1\n0 1 0\nPNG @" + name + "\nPNG @" + name + "\n");
    break;
  }
  // Small archives of a few real members each.
  for (size_t n = 1; n <= archive_members.size(); ++n) {
    std::string index, body;
    for (size_t k = 0; k < n; ++k) {
      const std::string& m = archive_members[k];
      size_t cut = m.find('\n') + 1;
      index += m.substr(0, cut);
      body += m.substr(cut);
    }
    seed("archive", "saf", index + "-\n" + body);
  }

  // Configuration and setups as the game writes them.
  settings_reset();
  config_write();
  seed("config", "config", selector(0) + written("config"));
  Stream* setup = stream_open("@setups/default", "wb");
  if (setup) {
    setup_write(settings().setup, setup);
    stream_close(setup);
    seed("config", "setup", selector(1) + written("setups/default"));
  }
  // Standings: places for a few held events of the shipped club cup.
  seed("series", "standings", selector(1) + "1 2 3 4 5 6 7 8 9 10 11 12\n12 11 10 9 8 7 6 5 4 3 2 1\n");
  // A demo as the recorder writes it: the header and a second of still records.
  DemoRider riders[2];
  riders[0].bike_model = "crf450(2011)";
  riders[1].bike_model = "yz125(2009)";
  riders[1].number = "12";
  Stream* demo = stream_open("@demo.trdemo", "wb");
  if (demo) {
    demo_header_write(demo, "sandpit", 0, 1, 0, riders);
    std::string records(static_cast<size_t>(kRecordSize) * 2 * 128, '\0');
    stream_write(demo, records.data(), records.size());
    stream_close(demo);
    seed("demo", "trdemo", written("demo.trdemo"));
  }
  // Control scripts as the runner's tests write them.
  seed("script", "script",
       "# lever in until the gate drops, then throttle\n0    0 0 0 0 0 1 0 0 0\n"
       "1900 0 1 0 0 0 0 0 0 0\n4000 0.3 0.6 0 0 0 0 0 0 0\n");
  seed("script", "script", "0\t-1 0.5 0 1 1 0 1 0 -1\r\n128 1 1 1 1 -1 1 0 1 1\r\n");
  fs::remove_all(home);
  int total = 0;
  for (const auto& [kind, count] : counts) total += std::min(count, kMaxSeeds);
  std::printf("fuzz_seed_writer: %d seeds in %s\n", total, out_dir.c_str());
  return 0;
}
