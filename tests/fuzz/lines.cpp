// Racing line files.
#include "fuzz_support.h"
#include "race/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Unloading before and after keeps each input from seeing lines a previous one left.
  lines_unload();
  fuzz_put("t/lines", data, size);
  if (lines_read("@t/lines")) lines_prune();
  lines_unload();
  return 0;
}
