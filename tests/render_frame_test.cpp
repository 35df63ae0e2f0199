// Which bikes a frame draws: recorded riders fade out near the followed bike and
// are gone once their records run out.
#include <gtest/gtest.h>

#include "bike/bike.h"
#include "core/config.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/frame.h"
#include "strip_race.h"

namespace {

struct BikesInView : StripRaceTest {
  // Two robots ride `seconds` past the gate drop into a recording, which then
  // plays back with no one else on the gate.
  void record_and_play(int seconds) {
    types[0] = types[1] = kSlotRobot;
    race_set_demo_names("", "@demos/pair.trdemo");
    ASSERT_TRUE(race_setup(types, false, true, 0, 3, 0));
    while (race().tick < race().start_tick + seconds * 128) race_step();
    int empty[kGateSlots] = {};
    race_set_demo_names("@demos/pair.trdemo", "");
    ASSERT_TRUE(race_setup(empty, true, false, 0, 3, 0));
    ASSERT_TRUE(slot_is_playback(0) && slot_is_playback(1));
    race_set_demo_names("", "");
  }
};

float distance(int a, int b) {
  const dReal* p = dBodyGetPosition(gate_slot(a).bike->bodies[kFrame]);
  const dReal* q = dBodyGetPosition(gate_slot(b).bike->bodies[kFrame]);
  return static_cast<float>(std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                      (p[2] - q[2]) * (p[2] - q[2])));
}

TEST_F(BikesInView, RecordedRidersFadeNearTheFollowedBike) {
  record_and_play(1);
  ASSERT_EQ(race().followed, 0);
  float d = distance(0, 1);  // side by side at the gate
  const struct {
    double fade;
    float alpha;  // of the other rider; 0 = not drawn
  } cases[] = {{0, 1}, {d, 1}, {d * 1.5, (d - 0.75f * d) / (0.75f * d)}, {d * 2.5, 0}};
  for (const auto& c : cases) {
    settings().ghost_fade_distance.value = c.fade;
    std::vector<BikeInView> bikes = bikes_in_view();
    ASSERT_GE(bikes.size(), 1u) << c.fade;
    EXPECT_EQ(bikes[0].slot, 0);
    EXPECT_EQ(bikes[0].alpha, 1);  // the followed rider himself
    if (c.alpha == 0) {
      EXPECT_EQ(bikes.size(), 1u) << c.fade;
    } else {
      ASSERT_EQ(bikes.size(), 2u) << c.fade;
      EXPECT_NEAR(bikes[1].alpha, c.alpha, 1e-4) << c.fade;
    }
  }
}

TEST_F(BikesInView, RidersWhoseRecordsRanOutAreNotDrawn) {
  record_and_play(2);
  settings().ghost_fade_distance.value = 0;
  EXPECT_EQ(bikes_in_view().size(), 2u);
  while (demo_state_valid(0)) race_step();
  EXPECT_TRUE(bikes_in_view().empty());
  // The bikes are still in their slots; only the picture leaves them out.
  EXPECT_NE(gate_slot(0).bike, nullptr);
}

}  // namespace
