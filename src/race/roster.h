// The 80 built-in robot riders, numbered 20 to 99.
#pragma once

constexpr int kRosterSize = 80;

struct RosterRider {
  char number[4];
  int personality;           // 1, 2 or 3
  const char* bike;          // model name; short 250 names map to their 2008 models
  const char* rider_texture; // "" for the model's default, likewise below
  const char* head_texture;
  char bike_texture[32];
  const char* wheel_texture;
};

// The i-th rider (0 .. 79: numbers 20 .. 99).
const RosterRider& roster_rider(int index);
