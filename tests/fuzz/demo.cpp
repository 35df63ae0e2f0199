// Demos: the header, then a few ticks of playback into a passive bike.
#include "core/files.h"
#include "fuzz_support.h"
#include "race/demo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bike* bike = fuzz_bike();
  fuzz_put("fuzz.trdemo", data, size);
  if (Stream* in = stream_open("@fuzz.trdemo", "rb")) {
    DemoHeader header;
    demo_header_read(in, &header);
    stream_close(in);
  }
  if (demo_play_open("@fuzz.trdemo")) {
    for (int t = 0; t < 20; ++t) demo_play_tick({&bike, 1});
    demo_play_from(5, {&bike, 1});
    demo_play_close();
  }
  demo_reset();
  return 0;
}
