// The input layer: every key, pointer button, window close and controller button
// as a key event in one time-ordered queue, and named axes (the pointer, the
// controllers' sticks) that can be read at any time. Keys and axes have text
// names, so bindings can be stored in the configuration and shown in menus.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

union SDL_Event;

constexpr int kKeyScanBase = 4096;       // + PC set-1 scan code (extended keys + 256)
constexpr int kKeyMouseLeft = 8192;
constexpr int kKeyMouseMiddle = 8193;
constexpr int kKeyMouseRight = 8194;
constexpr int kKeyClose = 57005;
constexpr int kEventQueueSize = 256;

struct KeyEvent {
  int code = 0;
  bool pressed = false;
  ClockTime time{0, 0};  // the layer's clock
};

// Adds an event in time order (after every event with an equal or earlier time);
// false when kEventQueueSize events are waiting and the event is dropped.
bool event_push(const KeyEvent& event);

// The oldest event, after the window's messages and the active devices have been
// looked at; false when there is none.
bool event_pop(KeyEvent* event);

// As event_pop, but only an event whose time is earlier than `time`.
bool event_pop_before(ClockTime time, KeyEvent* event);

// Events waiting now.
int events_waiting();

// The key code of a name (after the aliases), or 0 when none matches.
int key_by_name(const char* name);

// The name of a key code, or nullptr. Composed names are interned for the run.
const char* key_name(int code);

// Adds an alias; a second alias for the same name is ignored (logged).
void alias_add(const char* name, const char* target);

// Opens a named axis ("Device.axis[i]", "Device axis i", or an alias): a handle
// above 0, or 0 when there is no such axis.
int axis_open(const char* name);

// The axis value: -32767..32767 for an absolute axis; for a relative one the
// movement since the last read. 0 for a closed or unknown handle.
int axis_read(int handle);

void axis_close(int handle);

// "Device axis i" for every absolute axis of every device, in the order found.
const std::vector<std::string>& axis_names();

// Finds the game controllers (option "dinput"), makes the "cursor" device and the
// aliases. The window calls it when it opens.
void input_open();

// Logs "Closing input devices" and destroys every device. The window calls it.
void input_close();

// Turns one SDL event into key events or device changes (the window's pump).
// `time` is the event's time on the layer's clock.
void input_handle_event(const SDL_Event& event, ClockTime time);

// The key code (kKeyScanBase + set-1 code) of an SDL scancode, or 0 for none.
int key_code_of_scancode(int sdl_scancode);

// Forgets devices, aliases, open axes and waiting events (tests).
void input_reset();
