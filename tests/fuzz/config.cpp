// The configuration and bike setups: an even first byte makes the input the
// "config" file, an odd one a setup read by the console's "readsetup"; either
// way the setup is then applied to a bike, as the game does.
#include "bike/setup.h"
#include "core/config.h"
#include "fuzz_support.h"
#include "ui/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Bike* bike = fuzz_bike();
  settings_reset();
  if (data[0] & 1) {
    fuzz_put("setups/fuzz", data + 1, size - 1);
    console_execute("/readsetup fuzz");
  } else {
    fuzz_put("config", data + 1, size - 1);
    config_read();
  }
  bike_setup_apply(bike, settings().setup);
  return 0;
}
