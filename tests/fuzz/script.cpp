// Control scripts for the headless runner's scripted riders: whatever the reader
// accepts is applied to a bike, whose inputs must then hold finite values.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "fuzz_support.h"
#include "race/controls.h"
#include "race/input_script.h"
#include "test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bike* bike = fuzz_bike();
  fuzz_put("script", data, size);
  std::vector<ScriptLine> script;
  std::string error;
  if (!input_script_read((fuzz_folders().home + "script").c_str(), &script, &error)) return 0;
  ControlState state;
  for (const ScriptLine& line : script) {
    controls_apply(bike, line.sums, false, true, &state);
    for (float input : bike->inputs)
      if (!std::isfinite(input)) std::abort();
  }
  return 0;
}
