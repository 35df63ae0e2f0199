// Suspension, steering and the stability aids.
#pragma once

struct Bike;

void suspension_update(Bike* bike);
void steering_update(Bike* bike);
// The steering damper: runs after the drivetrain, also while crashed.
void steering_damper(Bike* bike);

// The steering angle at which the front wheel rolls along its own velocity.
float rolling_angle(const Bike* bike);
// The arcade servo value for a target steering angle.
float steer_servo(const Bike* bike, float target_angle);
// Adds a torque about the steering axis between the front wheel and the frame;
// positive turns the bars to the rider's left.
void apply_steering_torque(Bike* bike, float tau);

// The fork's force, lbf (positive extends), at slider position (0 extended, -travel
// bottomed, ft) and rate (ft/s), from the bike's fork setup and travel.
float fork_force(const Bike* bike, float position, float rate);
// The shock's torque on the swingarm pivot, ft lbf (positive extends), at the pivot
// angle (0 extended, -travel angle bottomed) and rate (rad/s).
float shock_torque(const Bike* bike, float angle, float rate);

// The arcade roll motor's target roll rate, rad/s, at a roll angle and steering input.
float arcade_roll_rate(float roll, float steer, float roll_damping);
// The servo value (-2/3 .. 2/3) that moves a steering angle with a rate toward a target.
float steer_servo_value(float target_angle, float angle, float rate);
// How far the lean controller may lean the bike, radians, at a frame speed (ft/s).
float lean_span(float speed, float max_dab_speed, float roll_limit_angle);
// The stability torque after a bump: weakened, or reversed while the bump is fresh.
float bump_adjusted(float stability_torque, float bump_timer);

// What the normal-mode steering reads from the bodies in one step.
struct SteeringSense {
  bool front_rolling = false;  // front wheel on the ground and turning faster than pi/4 rad/s
  float steering_angle = 0;    // steering head angle, radians, positive to the left
  float roll_rate = 0;         // frame angular velocity about its own z, positive rolling left
  float roll = 0;              // roll_angle of the frame
  float speed = 0;             // frame speed, ft/s
};
// The steering torque of the normal mode for what the bodies show, ft lbf, clamped to
// the max steering force; arms or decays `landing_damping` as one step does.
float steering_torque(Bike* bike, const SteeringSense& sense);

void set_roll_damping(Bike* bike, float value);
void set_leveling(Bike* bike, float value);
void set_roll_limit_angle(Bike* bike, float radians);
void set_roll_limit_factor(Bike* bike, float value);
void set_steering_damping(Bike* bike, float value);
void set_steering_strength(Bike* bike, float value);
void set_max_steering_force(Bike* bike, float value);
void set_direct_steering(Bike* bike, float value);
void set_slow_damping_speed(Bike* bike, float value);
void set_slow_damping_factor(Bike* bike, float value);
void set_landing_damping_falloff(Bike* bike, float value);
void set_landing_damping_factor(Bike* bike, float value);
void set_arcade(Bike* bike, int on);
// Damping multipliers 0..2 of the model's bases; spring, preload, oil 0..1 of its ranges.
void set_fork_setup(Bike* bike, float compression, float rebound, float spring, float preload,
                    float oil_level);
void set_shock_setup(Bike* bike, float compression, float rebound, float spring, float preload);

// Menu conversions: a damping menu value 0..100 to its multiplier 0.5..2, and a
// spring, preload or oil menu value 0..100 to its place 0..1 in the model range.
float damping_multiplier_from_menu(float menu);
float range_fraction_from_menu(float menu);

// The stored setup values.
float get_roll_damping(const Bike* bike);
float get_leveling(const Bike* bike);
float get_roll_limit_angle(const Bike* bike);
float get_roll_limit_factor(const Bike* bike);
float get_steering_damping(const Bike* bike);
float get_steering_strength(const Bike* bike);
float get_max_steering_force(const Bike* bike);
float get_direct_steering(const Bike* bike);
float get_slow_damping_speed(const Bike* bike);
float get_slow_damping_factor(const Bike* bike);
float get_landing_damping_falloff(const Bike* bike);
float get_landing_damping_factor(const Bike* bike);
int get_arcade(const Bike* bike);
