// Every picture format and ".seq" animations: the first byte chooses the file's
// name ending; the reader picks the decoder from the data, as in the game.
#include "core/files.h"
#include "fuzz_support.h"
#include "assets/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {"fuzz.png", "fuzz.ppm", "fuzz.pgm", "fuzz.seq"};
  const char* name = kNames[data[0] % 4];
  fuzz_put(name, data + 1, size - 1);
  std::string at = std::string("@") + name;
  if (Stream* in = stream_open(at.c_str(), "rb")) {
    Picture picture;
    Sequence sequence;
    picture_read(in, at.c_str(), &picture, &sequence);
    stream_close(in);
  }
  Picture picture;
  if (picture_load(at.c_str(), &picture)) {
    picture_drop_levels(&picture, 1);
    picture_to_power_of_two(&picture);
    if (picture.channels == 3) picture_add_alpha(&picture);
  }
  fuzz_remove(name);
  return 0;
}
