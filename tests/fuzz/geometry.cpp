// Models and collision shapes: an even first byte makes the input a model
// (".qm"), an odd one a shape (".shp"). Both caches are emptied around each
// input so every input is read afresh.
#include "assets/shape.h"
#include "fuzz_support.h"
#include "assets/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  models_reset();
  shapes_reset();
  if (data[0] & 1) {
    fuzz_put("fuzz.shp", data + 1, size - 1);
    shape_load("@fuzz.shp");
  } else {
    fuzz_put("fuzz.qm", data + 1, size - 1);
    model_load("@fuzz.qm");
  }
  models_reset();
  shapes_reset();
  return 0;
}
