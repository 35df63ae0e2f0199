#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame/files.h"
#include "frame/folders.h"
#include "platform/log.h"

#include <unistd.h>

namespace fs = std::filesystem;

ScratchFolders::ScratchFolders() {
  std::string pattern = (fs::temp_directory_path() / "tallrut-test-XXXXXX").string();
  root = std::string(mkdtemp(pattern.data())) + "/";
  home = root + "home/Tallrut/";
  data = root + "data/";
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", (root + "home").c_str(), 1);
  setenv("TR_HOME", (root + "data").c_str(), 1);
  folders_reset();
  files_reset();
}

ScratchFolders::~ScratchFolders() {
  std::error_code ignored;
  fs::remove_all(root, ignored);
  folders_reset();
  files_reset();
}

void write_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string& path) { return fs::exists(path); }

LogCapture::LogCapture() {
  std::string pattern = (fs::temp_directory_path() / "tallrut-log-XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  path = pattern;
  setenv("QELT_LOGFILE", path.c_str(), 1);
  log_reset();
}

LogCapture::~LogCapture() {
  log_reset();
  unsetenv("QELT_LOGFILE");
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::string LogCapture::text() const { return read_file(path); }
