// Physics cost of riding bikes: steps per second and the real-time factor for
// 1, 10, 40 and 160 bikes riding on the default track, one core, with the time
// split into contact search, the world step and the rest (bike updates).
//
//   build/bike_step [TRACK]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bike/bike.h"
#include "bike/contact.h"
#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "core/config.h"
#include "track/terrain.h"
#include "track/track.h"
#include "track/track_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TR_HOME", TALLRUT_GAME_DIR, 0);
  settings_reset();
  track_list_build();
  track_set_name(argc > 1 ? argv[1] : "rabbithill");
  if (!track_load()) {
    std::fputs("track did not load\n", stderr);
    return 1;
  }
  world_create();
  const Terrain& ground = terrain();
  float centre = ground.world_size / 2;

  std::printf("%-6s %10s %10s %9s %9s %9s\n", "bikes", "steps/s", "realtime", "contact", "world",
              "update");
  for (int count : {1, 10, 40, 160}) {
    std::vector<Bike*> bikes;
    for (int i = 0; i < count; ++i) {
      Bike* bike = bike_create("crf450(2011)", i, "1", "", "", "", "");
      set_auto_shift(bike, 1);
      set_auto_dab(bike, 1);
      // Rows of 8 across, 14 ft apart and 25 ft behind each other, around the
      // middle of the track: a field riding in company without piling up.
      float x = centre + 14.0f * (i % 8 - 3.5f), z = centre + 25.0f * (i / 8) - 250;
      bike_place(bike, x, z, 0);
      bikes.push_back(bike);
    }
    int steps = count >= 160 ? 256 : count >= 40 ? 640 : 1280;
    double contact = 0, step = 0, update = 0;
    auto total_start = Clock::now();
    for (int tick = 1; tick <= steps; ++tick) {
      for (int i = 0; i < count; ++i) {
        set_clutch(bikes[i], 1);
        set_throttle(bikes[i], 0.5f);
        set_steer(bikes[i], 0.1f * std::sin(tick * 0.01f + i));
      }
      auto t0 = Clock::now();
      for (Bike* bike : bikes) {
        bike_ground_contacts(bike);
        bike_object_contacts(bike);
      }
      for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j) bike_bike_contacts(bikes[i], bikes[j], false, tick);
      auto t1 = Clock::now();
      world_step();
      auto t2 = Clock::now();
      for (Bike* bike : bikes) bike_update(bike, tick, 0);
      auto t3 = Clock::now();
      contact += std::chrono::duration<double>(t1 - t0).count();
      step += std::chrono::duration<double>(t2 - t1).count();
      update += std::chrono::duration<double>(t3 - t2).count();
    }
    double wall = seconds_since(total_start);
    double rate = steps / wall;
    std::printf("%-6d %10.0f %9.2fx %8.1f%% %8.1f%% %8.1f%%\n", count, rate, rate / 128,
                100 * contact / wall, 100 * step / wall, 100 * update / wall);
    for (Bike* bike : bikes) bike_destroy(bike);
  }
  track_unload();
  return 0;
}
