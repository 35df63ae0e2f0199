// The bike catalogue: the built-in models with their geometry, masses,
// suspension ranges, gearing, engine curves and art names.
#pragma once

#include <string>

constexpr int kCatalogueSize = 33;
constexpr int kGearSlots = 6;
constexpr int kTorquePoints = 50;  // at 0, 500, .. 24500 rpm

// One catalogue entry. Units: feet, slugs, seconds, radians, ft lbf. Positions are
// design positions in the bike's coordinates (y up, facing -z, x to the rider's right).
struct BikeModel {
  std::string name;
  std::string bike_class;  // "450f", "250", "250f", "125" or "50"
  float front_wheel_position[3];
  float front_ring_radius, front_tyre_radius, front_ring_mass, front_hub_radius, front_hub_mass;
  float rear_wheel_position[3];
  float rear_ring_radius, rear_tyre_radius, rear_ring_mass, rear_hub_radius, rear_hub_mass;
  float frame_position[3];
  float frame_mass;
  float frame_box[3];
  float steering_position[3];
  float swingarm_position[3];
  float swingarm_pivot[3];
  float fork_lower_position[3];
  float fork_width;
  float fork_length;
  float fork_mass;
  float fork_spring_low, fork_spring_high;
  float fork_preload_low, fork_preload_high;
  float fork_oil_low, fork_oil_high;
  float fork_compression_base, fork_rebound_base;
  float fork_travel;
  float swingarm_arm_mass;
  float shock_spring_low, shock_spring_high;
  float shock_preload_low, shock_preload_high;
  float shock_compression_base, shock_rebound_base;
  float swingarm_travel;
  float leverage_start, leverage_end;
  float primary_ratio;
  float countershaft_teeth, rear_teeth;
  float gear_ratios[kGearSlots];  // a slot <= 0: no such gear
  float engine_inertia;
  float clutch_spring, clutch_damping;
  float torque_closed[kTorquePoints];
  float torque_open[kTorquePoints];
  float downshift_rpm, upshift_rpm;
  float rider_position[3];
  float rider_mass;
  // Art names, each with the data-folder prefix "@".
  std::string frame_model, frame_shape, bike_texture, fork_upper_model, fork_upper_shape,
      fork_lower_model, fork_lower_shape, swingarm_model, swingarm_shape, front_wheel_model,
      front_wheel_shape, rear_wheel_model, rear_wheel_shape, wheels_texture, rider_head_model,
      rider_head_texture, rider_body_model, rider_body_fp_model, rider_shape, rider_body_texture,
      side_plates_model, front_plate_model, rider_plate_model;
  // Rider points: in the rider's, the steering's or the frame's coordinates.
  float rider_point[3];
  float shoulders[2][3];  // on `rider`, left then right
  float hips[2][3];       // on `rider`
  float grips[2][3];      // on `steering`
  float pegs[2][3];       // on `frame`
  float upper_arm, forearm, thigh, shin;
};

// The i-th catalogue entry (0 .. kCatalogueSize - 1), in catalogue order.
const BikeModel& catalogue_entry(int index);

// The entry named exactly; otherwise the fallback ("125" or "250f" pattern, else
// the first entry) with the message "bike info for '%.20s' not found using '%.20s' instead".
const BikeModel& bike_model_find(const char* name);
