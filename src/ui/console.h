// The console: a command line over the message log, with a history of the
// lines entered. Lines starting with a slash are commands; others are chat.
#pragma once

#include <string>

constexpr int kConsoleCapacity = 119;
constexpr int kConsoleHistory = 100;
constexpr int kConsoleScrollMax = 950;

// The exhaust pipe values the "pipe" command last set for the followed bike.
struct PipeSetting {
  bool set = false;
  int slot = -1;
  float length = 0, spread = 0, gain = 0;
  int first_tap = 0, last_tap = 0;
};

// A key press while the console is open.
void console_key(int key);

// Runs one line: false when it was not handled (it then stays in the field).
bool console_execute(const char* line);

void console_draw();

// The text being edited, the history and the scroll-back (tests, drawing).
const std::string& console_field();
int console_history_count();
const std::string& console_history(int entry);
int console_scroll_back();

const PipeSetting& console_pipe();

// A fresh console with no history and no chat sent (start-up, tests).
void console_reset();
