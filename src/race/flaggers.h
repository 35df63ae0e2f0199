// The flag marshals: billboards of the track whose pictures follow the race
// clock (the starter, who walks off after the start), the leader's laps (the
// lap flagger) and fallen riders (course marshals wave a warning for the stretch
// that ends at one of their gates).
#pragma once

// The start flagger's picture (1..5) at game time t (s) for a race starting at
// `start` (whole s) with a walk of `period` s: 1 before start + 0.1 s, 2 before
// + 0.4 s, 3 before + 1 s, 4 while walking off, 5 once there.
int start_flagger_picture(double t, double start, float period);

// How far the start flagger has walked from P1 toward P2 at game time t: 0 until
// a second after the start, then in `period` seconds up to 1.
float start_flagger_walk(double t, double start, float period);

// The lap flagger's picture (1..4) for the leader's completed laps: 4 (chequered)
// once the final lap is done, 3 (white) on the last lap, 2 (green) at the half
// lap, 1 otherwise. The last-lap test comes first.
int lap_flagger_picture(int laps, int half_lap, int final_lap);

// Moves the start flagger, picks every marshal's picture from the race state and
// marks the gates that have a fallen rider before them (only on tracks with
// timing gates). A changed picture restarts its animation at the current tick.
// The race runs it after every step and set-up, and when its clock is moved.
void flaggers_update();
