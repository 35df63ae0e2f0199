// The ".saf" archive index: the input is an archive in the home folder; every
// member it lists is opened and read a little.
#include <vector>

#include "core/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_put("fuzz.saf", data, size);
  const std::vector<std::string>& names = file_list();
  char buffer[4096];
  int opened = 0;
  for (const std::string& name : names) {
    if (name == "fuzz.saf" || name == "log" || ++opened > 8) continue;
    if (Stream* in = stream_open(("@" + name).c_str(), "rb")) {
      stream_read(in, buffer, sizeof buffer);
      stream_close(in);
    }
  }
  return 0;
}
