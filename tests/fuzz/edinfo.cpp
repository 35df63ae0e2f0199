// The track editor's "edinfo" file: the gradients read from it are then valued,
// copied and edited as the editor's tools would, and each must keep one segment
// kind per profile point.
#include <cstdlib>

#include "editor/gradient.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_put("fuzzedit/edinfo", data, size);
  gradients_reset();
  edinfo_read("@fuzzedit");
  const float probes[][2] = {{0, 0}, {25, 3}, {-40, 12}, {1e4f, -1e4f}};
  for (const auto& p : probes) {
    gradient_value(p[0], p[1], false);
    gradient_value(p[0], p[1], true);
  }
  gradient_copy();
  gradient_edit_press(5, -2, 1);
  gradient_edit_step(8, -3, 0.25f);
  for (const Gradient& g : gradient_state().gradients)
    if (g.points.size() != g.kinds.size()) std::abort();
  return 0;
}
