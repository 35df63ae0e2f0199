// Applying a bike setup. The setup records hold what the menus show (degrees,
// mph, 0..100 positions); the bike stores physical values, so each is converted
// on the way through the bike's own setters, which clamp.

#include "bike/setup.h"

#include "bike/bike.h"
#include "bike/drivetrain.h"
#include "bike/rider.h"
#include "bike/suspension.h"
#include "core/config.h"

namespace {
// Degrees to radians (pi / 180), used only for the roll limit: a menu value of 45 becomes about
// 0.785 rad.
constexpr float kRadiansPerDegree = 0.017453292519943295f;

float value(const Slider& slider) { return static_cast<float>(slider.value); }
}  // namespace

void bike_setup_apply(Bike* bike, const BikeSetup& s) {
  set_roll_damping(bike, value(s.roll_damping));
  set_leveling(bike, value(s.leveling));
  // Converted to radians before the setter, which clamps the result to 0..pi.
  set_roll_limit_angle(bike, value(s.roll_limit_angle) * kRadiansPerDegree);
  set_roll_limit_factor(bike, value(s.roll_limit_factor));
  set_steering_damping(bike, value(s.steering_damping));
  set_steering_strength(bike, value(s.steering_strength));
  set_max_steering_force(bike, value(s.max_steering_force));
  set_direct_steering(bike, value(s.direct_steering));
  set_slow_damping_speed(bike, value(s.slow_damping_speed));
  set_slow_damping_factor(bike, value(s.slow_damping_factor));
  set_landing_damping_falloff(bike, value(s.land_damping_falloff));
  set_landing_damping_factor(bike, value(s.land_damping_factor));
  // Any nonzero arcade index sets the arcade flag; 0 clears it.
  set_arcade(bike, s.arcade.index);

  set_front_antilock(bike, s.front_brake.index);
  set_rear_antilock(bike, s.rear_brake.index);
  // "No", "Yes" (wheelies and stoppies), "Front Only" (stoppies).
  static const int kStopBits[] = {0, 3, 2};
  // Maps the menu index to wheelie/stoppie bits: "Front Only" (index 2) gives 2. An index of 3 or
  // more falls back to entry 0, "No".
  set_stop_wheelies(bike, kStopBits[s.stop_wheelies.index < 3 ? s.stop_wheelies.index : 0]);
  set_auto_shift(bike, s.auto_shift.index);
  set_auto_dab(bike, s.auto_dab.index);
  set_auto_clutch_rpm(bike, value(s.auto_clutch_rpms));
  set_front_brake_torque(bike, value(s.brake_torque));
  set_rear_brake_torque(bike, value(s.rear_brake_torque));
  set_max_dab_speed(bike, value(s.max_dab_speed));
  // The sprocket adjustments are truncated toward zero to whole teeth.
  set_sprockets(bike, static_cast<int>(s.front_sprocket_adjustment.value),
                static_cast<int>(s.rear_sprocket_adjustment.value));

  // Damping menus go through exp2(menu * 0.02 - 1): 0 gives 0.5, 50 gives 1 and 100 gives 2 times
  // the model base. Spring, preload and oil menus scale by 0.01, so 50 lands midway in the model's
  // range.
  set_fork_setup(bike, damping_multiplier_from_menu(value(s.fork_compression_adjustment)),
                 damping_multiplier_from_menu(value(s.fork_rebound_adjustment)),
                 range_fraction_from_menu(value(s.fork_spring_rate_adjustment)),
                 range_fraction_from_menu(value(s.fork_preload_adjustment)),
                 range_fraction_from_menu(value(s.fork_oil_level_adjustment)));
  // Uses the same conversions as the fork, without an oil level.
  set_shock_setup(bike, damping_multiplier_from_menu(value(s.shock_compression_adjustment)),
                  damping_multiplier_from_menu(value(s.shock_rebound_adjustment)),
                  range_fraction_from_menu(value(s.shock_spring_rate_adjustment)),
                  range_fraction_from_menu(value(s.shock_preload_adjustment)));
  // The rider spring and damping values and the mass distribution pass through unconverted.
  set_rider_springs(bike, value(s.rider_yspring), value(s.rider_ydamping), value(s.rider_zspring),
                    value(s.rider_zdamping));
  bike_set_rider_mass_distribution(bike, value(s.rider_mass_distribution));
}
