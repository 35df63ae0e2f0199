// Engine, clutch, gearbox, brakes and the rider's control inputs.
#pragma once

struct Bike;

// Input setters clamp to the input's range; throttle, dab, back up and lean read 0
// while the bike is crashed.
void set_throttle(Bike* bike, float value);
void set_clutch(Bike* bike, float value);
void set_front_brake(Bike* bike, float value);
void set_rear_brake(Bike* bike, float value);
void set_steer(Bike* bike, float value);
void set_dab(Bike* bike, float value);
void set_back_up(Bike* bike, float value);
void set_lean(Bike* bike, float value);
// Shifts one gear up (+1) or down (-1); a held direction shifts once.
void shift(Bike* bike, int direction);

// The current control inputs and gear index (0 = first gear).
float get_throttle(const Bike* bike);
float get_clutch(const Bike* bike);
float get_front_brake(const Bike* bike);
float get_rear_brake(const Bike* bike);
float get_steer(const Bike* bike);
float get_dab(const Bike* bike);
float get_back_up(const Bike* bike);
float get_lean(const Bike* bike);
int get_gear(const Bike* bike);

void set_sprockets(Bike* bike, int countershaft_adjustment, int rear_adjustment);
void set_front_brake_torque(Bike* bike, float value);
void set_rear_brake_torque(Bike* bike, float value);
void set_auto_clutch_rpm(Bike* bike, float value);
void set_auto_shift(Bike* bike, int on);
void set_front_antilock(Bike* bike, int on);
void set_rear_antilock(Bike* bike, int on);
// 0 none, 1 stop wheelies only (bit 1), 2 stop stoppies only, 3 both.
void set_stop_wheelies(Bike* bike, int bits);

// Crankshaft torque now, ft lbf.
float engine_torque(const Bike* bike);
// The overall ratio: crankshaft turns per rear wheel turn.
float overall_ratio(const Bike* bike);
// Clutch engagement 0..1 at an engine rpm, with the automatic clutch's rpm and the lever
// (1 = lever out).
float clutch_engagement(float rpm, float auto_clutch_rpm, float clutch);
// The torque limits the brake motors get now, ft lbf, after antilock and the stoppie stop.
float front_brake_limit(const Bike* bike);
float rear_brake_limit(const Bike* bike);

// One step of engine, clutch, gearbox and brakes; `tick` paces the automatic shifting.
void drivetrain_update(Bike* bike, int tick);
