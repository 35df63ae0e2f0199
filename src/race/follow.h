// Line following: how a robot on its line turns its chain of points into steering,
// lean and speed every step, slowing for bikes ahead, for the grip of the ground
// and for jumps.
#pragma once

struct Bike;

// The direction of travel: z against the frame's velocity ((0, 0, 1) at a stand),
// x horizontal to the right of the travel, y straight up.
struct HeadingFrame {
  float x[3], y[3], z[3];
};

// The heading frame of a velocity (ft/s).
HeadingFrame heading_frame(const float velocity[3]);

// A bike's footprint on the ground plane: (x, z) corners of a 4 ft wide strip from
// 4 ft behind the position to one second of travel (4 + speed ft) ahead of it.
struct Footprint {
  float corners[4][2];
};

Footprint footprint(const float position[3], const HeadingFrame& heading, float speed);

// True when the two footprints overlap (touching counts).
bool footprints_meet(const Footprint& a, const Footprint& b);

// The target speed (ft/s) that keeps the bike off `other`, a nearby bike ahead: v is
// the frame speed, p the target so far, rc the radius of the present turn (positive
// to the right). Clears the bike's line ring when it has to slow for the other.
float avoid_speed(Bike* bike, float rc, const HeadingFrame& heading, float v, float p, const Bike* other);

// The target speed (ft/s) after slowing for the nearest bike ahead whose footprint
// meets this bike's (avoid_speed); the target itself when there is none.
float traffic_speed(Bike* bike, float target);

// The radius (ft, positive to the right) of the circle from the frame position,
// tangent to the travel, that reaches the target when the present turn of radius rc
// is corrected by twice its miss; a target behind gives 10 ft toward its side.
float turn_radius_to(const float frame[3], float rc, const HeadingFrame& heading, const float target[3]);

// The countersteer (steer input, rad/s based) that rolls the bike from lean phi at
// roll rate wz toward the target lean z with a gain and a roll-rate limit u; the limit
// doubles when the bike is to come back toward upright.
float countersteer(float z, float phi, float wz, float gain, float u);

// One step of following the chain: steering, dab, throttle, brakes and clutch; hands
// the bike to recovery (lost = 3) when its look-ahead point has stood for 3 s.
void robot_follow(Bike* bike);
