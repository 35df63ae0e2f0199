// The constants every layer shares: the simulation's step rate and pi. Lengths
// are feet, masses slugs, forces pounds-force, angles radians.
#pragma once

constexpr int kStepsPerSecond = 128;             // physics steps a second
constexpr double kStep = 1.0 / kStepsPerSecond;  // seconds per step
constexpr float kStepF = static_cast<float>(kStep);  // the same, for float arithmetic
constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = static_cast<float>(kPi);  // the same, for float arithmetic
