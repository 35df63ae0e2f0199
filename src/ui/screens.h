// The menu screens: each a key function and a draw function.
#pragma once

struct ScreenDef {
  int number;
  void (*key)(int key);
  void (*draw)();
};

// The screen of a number, or nullptr.
const ScreenDef* screen_def(int number);

// Screens of the framework itself (menu.cpp).
void main_menu_key(int key);
void main_menu_draw();
void chooser_key(int key);
void chooser_draw();
void quit_key(int key);
void quit_draw();

// Starts a ride from the menus: closes the menu, then sets the race up.
bool ride_start(const int* slot_types, bool play_demo, bool record_demo, int time_limit, int laps,
                int skill);

// The local bike takes the current bike setup at once (the setup screens).
void setup_changed();
