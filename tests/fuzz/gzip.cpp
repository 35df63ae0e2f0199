// Gzip members: the first byte chooses between a plain ".gz" file read as a
// stream and a track's "desc.gz", whose first line names the track in the list.
#include "core/files.h"
#include "track/track_list.h"
#include "fuzz_support.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    static bool track = [] {
      write_fixture_track(fuzz_folders().home + "g/", 2, 16.0f, [](float, float) { return 0.0f; });
      return true;
    }();
    (void)track;
    fuzz_put("g/desc.gz", data + 1, size - 1);
    track_list_build();
    return 0;
  }
  fuzz_put("fuzz.gz", data + 1, size - 1);
  if (Stream* in = stream_open("@fuzz", "rb")) {
    // A bounded read: a member may legitimately inflate far beyond what a test can wait for.
    char buffer[16384];
    for (int k = 0; k < 64 && stream_read(in, buffer, sizeof buffer) > 0; ++k) {
    }
    stream_close(in);
  }
  if (Stream* in = stream_open("@fuzz", "rb")) {
    char line[256];
    for (int k = 0; k < 64 && stream_gets(in, line, sizeof line); ++k) {
    }
    stream_close(in);
  }
  return 0;
}
