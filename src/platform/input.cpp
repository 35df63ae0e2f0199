// Everything the user does becomes a key event in one queue kept in time order,
// and positions that matter between events (the pointer, controller sticks) are
// axes that can be read at any time.
//
// Key codes: 1..255 typed characters (presses only), 4096 + the PC set-1 make
// code of a physical key (extended keys + 256), 8192..8194 pointer buttons, 57005
// the window's close button, and (device id << 16) + button for controllers.
// SDL reports keys as USB-style scancodes; one table turns them into set-1 codes
// so the codes and their names stay those of a PC keyboard. Times are on the
// layer's clock (seconds and microseconds); the window's pump converts SDL's
// stamps before handing events here.
//
// Devices are the SDL joysticks found when the window opens (the "roll call"),
// the "cursor" (absolute pointer position in client pixels) and, only when every
// device is asked for, a relative "Mouse". A device is named after its instance
// name and numbered from that name, so a binding stored as "Pad button 3" finds
// the same controller next time. Controllers unplugged later keep their place and
// name, read 0 and send nothing more; controllers plugged in later are not added.
//
// One recursive mutex guards the queue and the device values, since the window's
// messages may arrive on another thread than the one reading them.

#include "platform/input.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "platform/options.h"
#include "platform/pool.h"
#include "platform/window.h"

namespace {

constexpr int kScanCodes = 512;
constexpr int kMaxAxes = 100;
constexpr int kMaxButtons = 500;
constexpr int kNamedButtons = 256;  // a key code has room for buttons 0..255
constexpr int kAxisLimit = 32767;
constexpr int kDeviceIds = 32768;
constexpr int kWheelNotch = 120;    // one wheel click, in the units mice report
constexpr int kMaxNotches = 10000;  // per event; keeps the product in range
constexpr int kMouseAxes = 3;       // x, y, wheel
constexpr int kMouseButtons = 5;    // left, right, middle, back, forward
constexpr int kRelativeLimit = 1 << 30;

struct KeyNameEntry {
  const char* name;
  int scan;  // set-1 make code, extended keys + 256
};

// The names of the keys, for bindings and menus. Where a code has several names
// the first one is the one shown.
constexpr KeyNameEntry kKeyNames[] = {
    {"Esc", 1},          {"0", 11},           {"1", 2},             {"2", 3},
    {"3", 4},            {"4", 5},            {"5", 6},             {"6", 7},
    {"7", 8},            {"8", 9},            {"9", 10},            {"A", 30},
    {"B", 48},           {"C", 46},           {"D", 32},            {"E", 18},
    {"F", 33},           {"G", 34},           {"H", 35},            {"I", 23},
    {"J", 36},           {"K", 37},           {"L", 38},            {"M", 50},
    {"N", 49},           {"O", 24},           {"P", 25},            {"Q", 16},
    {"R", 19},           {"S", 31},           {"T", 20},            {"U", 22},
    {"V", 47},           {"W", 17},           {"X", 45},            {"Y", 21},
    {"Z", 44},           {"-", 12},           {"=", 13},            {"[", 26},
    {"]", 27},           {";", 39},           {"'", 40},            {"`", 41},
    {"\\", 43},          {",", 51},           {".", 52},            {"/", 53},
    {"Backspace", 14},   {"Tab", 15},         {"Enter", 28},        {"Left Ctrl", 29},
    {"Left Shift", 42},  {"Right Shift", 54}, {"Space", 57},        {" ", 57},
    {"Caps Lock", 58},   {"Right Ctrl", 285}, {"Insert", 338},      {"Delete", 339},
    {"Home", 327},       {"End", 335},        {"Page Up", 329},     {"Page Down", 337},
    {"Up", 328},         {"Down", 336},       {"Left", 331},        {"Right", 333},
    {"F1", 59},          {"F2", 60},          {"F3", 61},           {"F4", 62},
    {"F5", 63},          {"F6", 64},          {"F7", 65},           {"F8", 66},
    {"F9", 67},          {"F10", 68},         {"F11", 87},          {"F12", 88},
    {"Pause", 69},       {"Num Lock", 325},   {"Keypad /", 309},    {"Keypad *", 55},
    {"Keypad -", 74},    {"Keypad 7", 71},    {"Keypad 8", 72},     {"Keypad 9", 73},
    {"Keypad +", 78},    {"Keypad 4", 75},    {"Keypad 5", 76},     {"Keypad 6", 77},
    {"Keypad 1", 79},    {"Keypad 2", 80},    {"Keypad 3", 81},     {"Keypad Enter", 284},
    {"Keypad 0", 82},    {"Keypad .", 83},
};

// SDL has its own English names for keys, but we do not use them: a binding
// captured on a machine with a display must read the same as one written without
// one, and SDL's names do not follow the keyboard layout anyway. The table above
// is the only source of key names.

struct ScancodeEntry {
  SDL_Scancode scancode;
  int scan;  // set-1 make code, extended keys + 256
};

// Every key of a 105-key PC keyboard, plus the common extra keys that have a
// set-1 code. Pause reports 69 and Num Lock the extended 69, as a PC keyboard's
// messages do.
constexpr ScancodeEntry kScancodes[] = {
    {SDL_SCANCODE_ESCAPE, 1},         {SDL_SCANCODE_1, 2},
    {SDL_SCANCODE_2, 3},              {SDL_SCANCODE_3, 4},
    {SDL_SCANCODE_4, 5},              {SDL_SCANCODE_5, 6},
    {SDL_SCANCODE_6, 7},              {SDL_SCANCODE_7, 8},
    {SDL_SCANCODE_8, 9},              {SDL_SCANCODE_9, 10},
    {SDL_SCANCODE_0, 11},             {SDL_SCANCODE_MINUS, 12},
    {SDL_SCANCODE_EQUALS, 13},        {SDL_SCANCODE_BACKSPACE, 14},
    {SDL_SCANCODE_TAB, 15},           {SDL_SCANCODE_Q, 16},
    {SDL_SCANCODE_W, 17},             {SDL_SCANCODE_E, 18},
    {SDL_SCANCODE_R, 19},             {SDL_SCANCODE_T, 20},
    {SDL_SCANCODE_Y, 21},             {SDL_SCANCODE_U, 22},
    {SDL_SCANCODE_I, 23},             {SDL_SCANCODE_O, 24},
    {SDL_SCANCODE_P, 25},             {SDL_SCANCODE_LEFTBRACKET, 26},
    {SDL_SCANCODE_RIGHTBRACKET, 27},  {SDL_SCANCODE_RETURN, 28},
    {SDL_SCANCODE_LCTRL, 29},         {SDL_SCANCODE_A, 30},
    {SDL_SCANCODE_S, 31},             {SDL_SCANCODE_D, 32},
    {SDL_SCANCODE_F, 33},             {SDL_SCANCODE_G, 34},
    {SDL_SCANCODE_H, 35},             {SDL_SCANCODE_J, 36},
    {SDL_SCANCODE_K, 37},             {SDL_SCANCODE_L, 38},
    {SDL_SCANCODE_SEMICOLON, 39},     {SDL_SCANCODE_APOSTROPHE, 40},
    {SDL_SCANCODE_GRAVE, 41},         {SDL_SCANCODE_LSHIFT, 42},
    {SDL_SCANCODE_BACKSLASH, 43},     {SDL_SCANCODE_NONUSHASH, 43},
    {SDL_SCANCODE_Z, 44},             {SDL_SCANCODE_X, 45},
    {SDL_SCANCODE_C, 46},             {SDL_SCANCODE_V, 47},
    {SDL_SCANCODE_B, 48},             {SDL_SCANCODE_N, 49},
    {SDL_SCANCODE_M, 50},             {SDL_SCANCODE_COMMA, 51},
    {SDL_SCANCODE_PERIOD, 52},        {SDL_SCANCODE_SLASH, 53},
    {SDL_SCANCODE_RSHIFT, 54},        {SDL_SCANCODE_KP_MULTIPLY, 55},
    {SDL_SCANCODE_LALT, 56},          {SDL_SCANCODE_SPACE, 57},
    {SDL_SCANCODE_CAPSLOCK, 58},      {SDL_SCANCODE_F1, 59},
    {SDL_SCANCODE_F2, 60},            {SDL_SCANCODE_F3, 61},
    {SDL_SCANCODE_F4, 62},            {SDL_SCANCODE_F5, 63},
    {SDL_SCANCODE_F6, 64},            {SDL_SCANCODE_F7, 65},
    {SDL_SCANCODE_F8, 66},            {SDL_SCANCODE_F9, 67},
    {SDL_SCANCODE_F10, 68},           {SDL_SCANCODE_PAUSE, 69},
    {SDL_SCANCODE_SCROLLLOCK, 70},    {SDL_SCANCODE_KP_7, 71},
    {SDL_SCANCODE_KP_8, 72},          {SDL_SCANCODE_KP_9, 73},
    {SDL_SCANCODE_KP_MINUS, 74},      {SDL_SCANCODE_KP_4, 75},
    {SDL_SCANCODE_KP_5, 76},          {SDL_SCANCODE_KP_6, 77},
    {SDL_SCANCODE_KP_PLUS, 78},       {SDL_SCANCODE_KP_1, 79},
    {SDL_SCANCODE_KP_2, 80},          {SDL_SCANCODE_KP_3, 81},
    {SDL_SCANCODE_KP_0, 82},          {SDL_SCANCODE_KP_PERIOD, 83},
    {SDL_SCANCODE_SYSREQ, 84},        {SDL_SCANCODE_NONUSBACKSLASH, 86},
    {SDL_SCANCODE_F11, 87},           {SDL_SCANCODE_F12, 88},
    {SDL_SCANCODE_KP_EQUALS, 89},     {SDL_SCANCODE_F13, 100},
    {SDL_SCANCODE_F14, 101},          {SDL_SCANCODE_F15, 102},
    {SDL_SCANCODE_F16, 103},          {SDL_SCANCODE_F17, 104},
    {SDL_SCANCODE_F18, 105},          {SDL_SCANCODE_F19, 106},
    {SDL_SCANCODE_F20, 107},          {SDL_SCANCODE_F21, 108},
    {SDL_SCANCODE_F22, 109},          {SDL_SCANCODE_F23, 110},
    {SDL_SCANCODE_INTERNATIONAL2, 112}, {SDL_SCANCODE_INTERNATIONAL1, 115},
    {SDL_SCANCODE_F24, 118},          {SDL_SCANCODE_INTERNATIONAL4, 121},
    {SDL_SCANCODE_INTERNATIONAL5, 123}, {SDL_SCANCODE_INTERNATIONAL3, 125},
    {SDL_SCANCODE_KP_COMMA, 126},
    {SDL_SCANCODE_AUDIOPREV, 256 + 16}, {SDL_SCANCODE_AUDIONEXT, 256 + 25},
    {SDL_SCANCODE_KP_ENTER, 256 + 28},  {SDL_SCANCODE_RCTRL, 256 + 29},
    {SDL_SCANCODE_MUTE, 256 + 32},      {SDL_SCANCODE_AUDIOMUTE, 256 + 32},
    {SDL_SCANCODE_CALCULATOR, 256 + 33}, {SDL_SCANCODE_AUDIOPLAY, 256 + 34},
    {SDL_SCANCODE_AUDIOSTOP, 256 + 36}, {SDL_SCANCODE_VOLUMEDOWN, 256 + 46},
    {SDL_SCANCODE_VOLUMEUP, 256 + 48},  {SDL_SCANCODE_AC_HOME, 256 + 50},
    {SDL_SCANCODE_KP_DIVIDE, 256 + 53}, {SDL_SCANCODE_PRINTSCREEN, 256 + 55},
    {SDL_SCANCODE_RALT, 256 + 56},      {SDL_SCANCODE_NUMLOCKCLEAR, 256 + 69},
    {SDL_SCANCODE_HOME, 256 + 71},      {SDL_SCANCODE_UP, 256 + 72},
    {SDL_SCANCODE_PAGEUP, 256 + 73},    {SDL_SCANCODE_LEFT, 256 + 75},
    {SDL_SCANCODE_RIGHT, 256 + 77},     {SDL_SCANCODE_END, 256 + 79},
    {SDL_SCANCODE_DOWN, 256 + 80},      {SDL_SCANCODE_PAGEDOWN, 256 + 81},
    {SDL_SCANCODE_INSERT, 256 + 82},    {SDL_SCANCODE_DELETE, 256 + 83},
    {SDL_SCANCODE_LGUI, 256 + 91},      {SDL_SCANCODE_RGUI, 256 + 92},
    {SDL_SCANCODE_APPLICATION, 256 + 93}, {SDL_SCANCODE_POWER, 256 + 94},
    {SDL_SCANCODE_SLEEP, 256 + 95},     {SDL_SCANCODE_AC_SEARCH, 256 + 101},
    {SDL_SCANCODE_AC_BOOKMARKS, 256 + 102}, {SDL_SCANCODE_AC_REFRESH, 256 + 103},
    {SDL_SCANCODE_AC_STOP, 256 + 104},  {SDL_SCANCODE_AC_FORWARD, 256 + 105},
    {SDL_SCANCODE_AC_BACK, 256 + 106},  {SDL_SCANCODE_COMPUTER, 256 + 107},
    {SDL_SCANCODE_MAIL, 256 + 108},     {SDL_SCANCODE_MEDIASELECT, 256 + 109},
};

constexpr std::array<int16_t, SDL_NUM_SCANCODES> kScanOfScancode = [] {
  std::array<int16_t, SDL_NUM_SCANCODES> scans{};
  for (const ScancodeEntry& entry : kScancodes) {
    scans[entry.scancode] = static_cast<int16_t>(entry.scan);
  }
  return scans;
}();

struct SpecialKey {
  const char* name;
  int code;
};

constexpr SpecialKey kSpecialKeys[] = {
    {"Close", kKeyClose},
    {"Mouse Left", kKeyMouseLeft},
    {"Mouse Middle", kKeyMouseMiddle},
    {"Mouse Right", kKeyMouseRight},
};

// The control characters a Windows keyboard types for these keys; SDL's text
// events leave them out.
struct TypedControl {
  SDL_Scancode scancode;
  int character;
};

constexpr TypedControl kTypedControls[] = {
    {SDL_SCANCODE_RETURN, 13}, {SDL_SCANCODE_KP_ENTER, 13}, {SDL_SCANCODE_BACKSPACE, 8},
    {SDL_SCANCODE_TAB, 9},     {SDL_SCANCODE_ESCAPE, 27},   {SDL_SCANCODE_DELETE, 127},
};

struct AliasEntry {
  const char* name;
  const char* target;
};

constexpr AliasEntry kStandardAliases[] = {
    {"mouse-x", "Mouse.axis[0]"},          {"mouse-y", "Mouse.axis[1]"},
    {"mouse-left", "Mouse.key[0]"},        {"mouse-right", "Mouse.key[1]"},
    {"mouse-middle", "Mouse.key[2]"},      {"joystick-a-x", "Joystick1.axis[0]"},
    {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
    {"joystick-a-2", "Joystick1.key[1]"},  {"joystick-b-x", "Joystick2.axis[0]"},
    {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
    {"joystick-b-2", "Joystick2.key[1]"},  {"cursor-x", "cursor.axis[0]"},
    {"cursor-y", "cursor.axis[1]"},        {"cursor-left", "Mouse Left"},
    {"cursor-middle", "Mouse Middle"},     {"cursor-right", "Mouse Right"},
};

enum class DeviceKind { controller, cursor, mouse };

struct InputDevice {
  std::string name;                        // unique; no blanks or "."
  int id = 0;                              // 1..32767, unique among the devices
  DeviceKind kind = DeviceKind::controller;
  int axis_count = 0;                      // at most kMaxAxes
  int button_count = 0;                    // at most kMaxButtons
  bool relative = false;                   // axes report movement, summed until read
  int open_axes = 0;                       // open axis handles on this device
  bool active = false;                     // button changes become key events
  bool attached = true;                    // false once a controller is unplugged
  SDL_JoystickID instance = -1;            // the SDL joystick (controllers)
  std::vector<int> axis_values;            // last position, or movement since the read
  std::vector<unsigned char> button_states;
  int time_adjustment = 0;                 // ms taken off the device's stamps
};

struct AxisHandle {
  int device = -1;  // index into devices
  int axis = 0;
  bool open = false;
};

struct Alias {
  const char* name;    // pooled
  const char* target;  // pooled
};

struct InputState {
  Mutex* mutex = nullptr;                         // the queue and device values; kept by reset
  std::array<KeyEvent, kEventQueueSize> queue{};  // ring in time order from head
  int head = 0;
  int count = 0;
  std::vector<InputDevice> devices;
  std::vector<AxisHandle> handles;                // handle h is handles[h - 1]
  std::vector<Alias> aliases;
  std::vector<std::string> axis_names;
  std::vector<SDL_JoystickID> visited;            // joysticks the roll call looked at
  bool open = false;                              // input_open ran
  bool joystick_started = false;                  // we started SDL's joystick subsystem
  bool late_device_told = false;                  // a late controller was logged
};

InputState input;

Mutex* input_mutex() {
  if (!input.mutex) input.mutex = mutex_create();
  return input.mutex;
}

// Holds the input mutex for a scope.
struct InputLock {
  Mutex* mutex;
  InputLock() : mutex(input_mutex()) {
    if (mutex) mutex_lock(mutex);
  }
  ~InputLock() {
    if (mutex) mutex_unlock(mutex);
  }
  InputLock(const InputLock&) = delete;
  InputLock& operator=(const InputLock&) = delete;
};

int64_t time_microseconds(ClockTime time) {
  return static_cast<int64_t>(time.seconds) * 1000000 + time.microseconds;
}

ClockTime time_of_microseconds(int64_t us) {
  return ClockTime{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
}

bool time_later(ClockTime a, ClockTime b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.microseconds > b.microseconds;
}

// Letters without case; blank, any white-space and "_" count as one character.
char loose_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (c == '_' || std::isspace(u)) return ' ';
  return static_cast<char>(std::tolower(u));
}

bool names_match(const char* a, const char* b, bool loose) {
  if (!loose) return strcmp(a, b) == 0;
  for (; *a && *b; ++a, ++b) {
    if (loose_char(*a) != loose_char(*b)) return false;
  }
  return *a == *b;
}

const char* alias_resolve(const char* name) {
  for (const Alias& alias : input.aliases) {
    if (strcmp(alias.name, name) == 0) return alias.target;
  }
  return name;
}

InputDevice* device_by_name(const char* name) {
  for (InputDevice& device : input.devices) {
    if (device.name == name) return &device;
  }
  return nullptr;
}

InputDevice* device_by_id(int id) {
  for (InputDevice& device : input.devices) {
    if (device.id == id) return &device;
  }
  return nullptr;
}

InputDevice* device_by_instance(SDL_JoystickID instance) {
  for (InputDevice& device : input.devices) {
    if (device.kind == DeviceKind::controller && device.instance == instance) return &device;
  }
  return nullptr;
}

// The instance name without blanks and "."; "#2", "#3", ... when it is taken.
std::string device_name_make(const char* instance_name) {
  std::string base;
  for (const char* c = instance_name; *c; ++c) {
    if (*c != ' ' && *c != '.') base += *c;
  }
  // A device needs a name to be bound; SDL may report none.
  if (base.empty()) base = "Joystick";
  std::string name = base;
  for (int n = 2; device_by_name(name.c_str()); ++n) name = base + "#" + std::to_string(n);
  return name;
}

// A number made from the name, so that bindings to a controller's buttons keep
// their codes from run to run; the next free one when it is 0 or taken.
int device_id_make(const std::string& name) {
  uint16_t even_sum = 0;
  uint8_t odd_sum = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (i % 2 == 0) {
      even_sum = static_cast<uint16_t>(even_sum + c);
    } else {
      odd_sum = static_cast<uint8_t>(odd_sum + c);
    }
  }
  int id = (even_sum + 256 * odd_sum) % kDeviceIds;
  while (id == 0 || device_by_id(id)) id = (id + 1) % kDeviceIds;
  return id;
}

InputDevice& device_add(const char* instance_name, DeviceKind kind, int axes, int buttons,
                        bool relative) {
  InputDevice device;
  device.name = device_name_make(instance_name);
  device.id = device_id_make(device.name);
  device.kind = kind;
  device.axis_count = axes;
  device.button_count = buttons;
  device.relative = relative;
  device.axis_values.assign(static_cast<size_t>(axes), 0);
  device.button_states.assign(static_cast<size_t>(buttons), 0);
  input.devices.push_back(std::move(device));
  return input.devices.back();
}

std::string axis_name_of(const InputDevice& device, int axis) {
  char text[256];
  snprintf(text, sizeof text, "%.200s axis %d", device.name.c_str(), axis);
  return text;
}

// The raw stamp less the device's adjustment, never later than the clock; a
// stamp ahead of the clock raises the adjustment so later ones line up.
ClockTime device_event_time(InputDevice& device, ClockTime stamp) {
  int64_t raw = time_microseconds(stamp);
  int64_t now = time_microseconds(clock_now());
  int64_t adjusted = raw - static_cast<int64_t>(device.time_adjustment) * 1000;
  if (adjusted > now) {
    device.time_adjustment = static_cast<int>((raw - now) / 1000);
    adjusted = now;
  }
  return time_of_microseconds(adjusted);
}

void device_button_set(InputDevice& device, int button, bool pressed, ClockTime time) {
  if (button < 0 || button >= device.button_count) return;
  unsigned char state = pressed ? 1 : 0;
  if (device.button_states[button] == state) return;
  device.button_states[button] = state;
  if (!device.active || button >= kNamedButtons) return;
  event_push(KeyEvent{(device.id << 16) + button, pressed, device_event_time(device, time)});
}

void device_axis_add(InputDevice& device, int axis, int movement) {
  if (axis < 0 || axis >= device.axis_count) return;
  int64_t sum = static_cast<int64_t>(device.axis_values[axis]) + movement;
  device.axis_values[axis] =
      static_cast<int>(std::clamp<int64_t>(sum, -kRelativeLimit, kRelativeLimit));
}

// Closes the SDL joystick of a controller, found by instance so that a joystick
// SDL already let go of is never touched.
void controller_release(InputDevice& device) {
  if (device.kind != DeviceKind::controller || !SDL_WasInit(SDL_INIT_JOYSTICK)) return;
  if (SDL_Joystick* joystick = SDL_JoystickFromInstanceID(device.instance)) {
    SDL_JoystickClose(joystick);
  }
  device.instance = -1;
}

void controller_unplugged(InputDevice& device, ClockTime time) {
  if (!device.attached) return;
  log("%s unplugged\n", device.name.c_str());
  // Let go of held buttons, so a bound control does not stay on for the rest of
  // the ride.
  for (int b = 0; b < device.button_count; ++b) device_button_set(device, b, false, time);
  device.attached = false;
  std::fill(device.axis_values.begin(), device.axis_values.end(), 0);
  controller_release(device);
}

void controller_visit(int index) {
  const char* instance_name = SDL_JoystickNameForIndex(index);
  if (!instance_name) instance_name = "";
  input.visited.push_back(SDL_JoystickGetDeviceInstanceID(index));
  log("%s (%s)\n", instance_name, instance_name);
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) {
    log("Can't create \"%s\"\n", instance_name);
    return;
  }
  int axes = SDL_JoystickNumAxes(joystick);
  int buttons = SDL_JoystickNumButtons(joystick);
  if (axes < 0 || buttons < 0) {
    log("Can't get device caps\n");
    SDL_JoystickClose(joystick);
    return;
  }
  log("%d axes, %d keys\n", axes, buttons);
  if (axes == 0 && buttons == 0) {
    log("Ignoring Dunsel device\n");
    SDL_JoystickClose(joystick);
    return;
  }
  InputDevice& device = device_add(instance_name, DeviceKind::controller, std::min(axes, kMaxAxes),
                                   std::min(buttons, kMaxButtons), false);
  device.instance = SDL_JoystickInstanceID(joystick);
  if (axes > kMaxAxes) {
    log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n",
        axis_name_of(device, kMaxAxes).c_str());
  }
  if (buttons > kMaxButtons) {
    char first_ignored[1100];
    snprintf(first_ignored, sizeof first_ignored, "%.1000s button %d", device.name.c_str(),
             kMaxButtons);
    log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n",
        first_ignored);
  }
  for (int a = 0; a < device.axis_count; ++a) log("axis %d is %s\n", a, "absolute");
  for (int a = 0; a < device.axis_count; ++a) {
    std::string name = axis_name_of(device, a);
    log("Adding axis \"%s\"\n", name.c_str());
    input.axis_names.push_back(name);
    device.axis_values[a] = std::max<int>(SDL_JoystickGetAxis(joystick, a), -kAxisLimit);
  }
  for (int b = 0; b < device.button_count; ++b) {
    device.button_states[b] = SDL_JoystickGetButton(joystick, b) ? 1 : 0;
  }
}

// The system pointer as a relative device, as a full device list has it.
void mouse_add() {
  log("%s (%s)\n", "Mouse", "Mouse");
  log("%d axes, %d keys\n", kMouseAxes, kMouseButtons);
  InputDevice& device = device_add("Mouse", DeviceKind::mouse, kMouseAxes, kMouseButtons, true);
  for (int a = 0; a < device.axis_count; ++a) log("axis %d is %s\n", a, "relative");
}

void roll_call() {
  if (!option_bool("dinput", true)) {
    log("DirectInput disabled\n");
    return;
  }
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
      log("Can't open direct input library\n");
      return;
    }
    input.joystick_started = true;
  }
  bool sticks_only = option_bool("dinputsticksonly", true);
  log("DirectInput roll call...\n");
  if (!sticks_only) mouse_add();
  int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) controller_visit(i);
  log("End of DirectInput roll call\n");
}

void devices_forget() {
  for (InputDevice& device : input.devices) controller_release(device);
  input.devices.clear();
  input.handles.clear();
  input.axis_names.clear();
  input.aliases.clear();
  input.visited.clear();
  if (input.joystick_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  input.joystick_started = false;
  input.open = false;
}

int mouse_button_index(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

int pointer_key(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return kKeyMouseLeft;
    case SDL_BUTTON_MIDDLE: return kKeyMouseMiddle;
    case SDL_BUTTON_RIGHT: return kKeyMouseRight;
    default: return 0;
  }
}

InputDevice* mouse_device() {
  for (InputDevice& device : input.devices) {
    if (device.kind == DeviceKind::mouse) return &device;
  }
  return nullptr;
}

void keyboard_event(const SDL_KeyboardEvent& key, bool pressed, ClockTime time) {
  int scancode = key.keysym.scancode;
  int code = key_code_of_scancode(scancode);
  if (code) event_push(KeyEvent{code, pressed, time});
  if (!pressed) return;
  for (const TypedControl& control : kTypedControls) {
    if (control.scancode == scancode) event_push(KeyEvent{control.character, true, time});
  }
}

// The bytes that follow a UTF-8 lead byte, or -1 when it cannot lead.
int utf8_extra_bytes(unsigned char lead) {
  if (lead < 0x80) return 0;
  if ((lead & 0xe0) == 0xc0) return 1;
  if ((lead & 0xf0) == 0xe0) return 2;
  if ((lead & 0xf8) == 0xf0) return 3;
  return -1;
}

// Every code point 1..255 of the UTF-8 text is a typed character; others, and
// malformed bytes, are skipped.
void text_event(const SDL_TextInputEvent& text, ClockTime time) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.text);
  size_t length = strnlen(text.text, sizeof text.text);
  size_t i = 0;
  while (i < length) {
    unsigned char lead = bytes[i];
    int extra = utf8_extra_bytes(lead);
    if (extra < 0 || i + extra >= length) {
      ++i;
      continue;
    }
    uint32_t point = extra == 0 ? lead : lead & (0x3f >> extra);
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char next = bytes[i + k];
      if ((next & 0xc0) != 0x80) {
        valid = false;
        break;
      }
      point = (point << 6) | (next & 0x3f);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (!valid || point < kSmallest[extra]) {
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (point >= 1 && point <= 255) event_push(KeyEvent{static_cast<int>(point), true, time});
  }
}

int key_lookup(const char* name, bool loose) {
  for (const SpecialKey& special : kSpecialKeys) {
    if (names_match(name, special.name, loose)) return special.code;
  }
  for (const KeyNameEntry& entry : kKeyNames) {
    if (names_match(name, entry.name, loose)) return kKeyScanBase + entry.scan;
  }
  return 0;
}

// "0x" and a hexadecimal scan code of at most 511.
int key_by_hex(const char* name) {
  if (strncmp(name, "0x", 2) != 0 || !name[2]) return 0;
  int value = 0;
  for (const char* c = name + 2; *c; ++c) {
    if (!std::isxdigit(static_cast<unsigned char>(*c))) return 0;
    int digit = std::isdigit(static_cast<unsigned char>(*c))
                    ? *c - '0'
                    : std::tolower(static_cast<unsigned char>(*c)) - 'a' + 10;
    value = value * 16 + digit;
    if (value >= kScanCodes) return 0;
  }
  return kKeyScanBase + value;
}

int key_of_device_button(const char* name) {
  char device_name[64];
  int index = -1;
  if (sscanf(name, "%63[^.].key[%d]", device_name, &index) != 2 &&
      sscanf(name, "%63s button %d", device_name, &index) != 2) {
    return 0;
  }
  InputDevice* device = device_by_name(device_name);
  if (!device || index < 0 || index >= kNamedButtons || index >= device->button_count) return 0;
  device->active = true;
  return (device->id << 16) + index;
}

// Takes the oldest waiting event, when `before` is given only one earlier than it.
bool queue_take(const ClockTime* before, KeyEvent* event) {
  InputLock lock;
  if (input.count == 0) return false;
  const KeyEvent& oldest = input.queue[input.head];
  if (before && !time_later(*before, oldest.time)) return false;
  if (event) *event = oldest;
  input.head = (input.head + 1) % kEventQueueSize;
  --input.count;
  return true;
}

// SDL hands controller changes over as events through the window's pump, so
// there is no separate device poll: pumping the window is what brings them in.
bool event_take(const ClockTime* before, KeyEvent* event) {
  window_pump();
  return queue_take(before, event);
}

}  // namespace

bool event_push(const KeyEvent& event) {
  InputLock lock;
  if (input.count == kEventQueueSize) return false;
  int slot = input.count;
  while (slot > 0) {
    const KeyEvent& earlier = input.queue[(input.head + slot - 1) % kEventQueueSize];
    if (!time_later(earlier.time, event.time)) break;
    input.queue[(input.head + slot) % kEventQueueSize] = earlier;
    --slot;
  }
  input.queue[(input.head + slot) % kEventQueueSize] = event;
  ++input.count;
  return true;
}

bool event_pop(KeyEvent* event) { return event_take(nullptr, event); }

bool event_pop_before(ClockTime time, KeyEvent* event) { return event_take(&time, event); }

int events_waiting() {
  InputLock lock;
  return input.count;
}

int key_by_name(const char* name) {
  if (!name) return 0;
  InputLock lock;
  name = alias_resolve(name);
  if (int code = key_lookup(name, false)) return code;
  if (int code = key_lookup(name, true)) return code;
  if (int code = key_by_hex(name)) return code;
  return key_of_device_button(name);
}

const char* key_name(int code) {
  for (const SpecialKey& special : kSpecialKeys) {
    if (special.code == code) return special.name;
  }
  if (code >= kKeyScanBase && code < kKeyScanBase + kScanCodes) {
    int scan = code - kKeyScanBase;
    for (const KeyNameEntry& entry : kKeyNames) {
      if (entry.scan == scan) return entry.name;
    }
    char text[16];
    snprintf(text, sizeof text, "0x%x", scan);
    return pool_string(text);
  }
  if (code < (1 << 16)) return nullptr;
  InputLock lock;
  InputDevice* device = device_by_id(code >> 16);
  int button = code & 0xffff;
  if (!device || button >= kNamedButtons || button >= device->button_count) return nullptr;
  char text[1100];
  snprintf(text, sizeof text, "%.1000s button %d", device->name.c_str(), button);
  return pool_string(text);
}

void alias_add(const char* name, const char* target) {
  if (!name || !target) return;
  InputLock lock;
  for (const Alias& alias : input.aliases) {
    if (strcmp(alias.name, name) == 0) {
      log("Second alias for '%s' ('%s') ignored\n", name, target);
      return;
    }
  }
  const char* pooled_name = pool_string(name);
  const char* pooled_target = pool_string(target);
  if (!pooled_name || !pooled_target) {
    log("Can't alias %s to %s -- out of memory\n", name, target);
    return;
  }
  input.aliases.push_back(Alias{pooled_name, pooled_target});
}

int axis_open(const char* name) {
  if (!name) return 0;
  InputLock lock;
  name = alias_resolve(name);
  char device_name[64];
  int axis = -1;
  if (sscanf(name, "%63[^.].axis[%d]", device_name, &axis) != 2 &&
      sscanf(name, "%63s axis %d", device_name, &axis) != 2) {
    return 0;
  }
  InputDevice* device = device_by_name(device_name);
  if (!device || axis < 0 || axis >= device->axis_count) return 0;
  // Opening acquires the device; SDL's devices need nothing for that, so only
  // the count is kept.
  ++device->open_axes;
  AxisHandle handle{static_cast<int>(device - input.devices.data()), axis, true};
  for (size_t h = 0; h < input.handles.size(); ++h) {
    if (!input.handles[h].open) {
      input.handles[h] = handle;
      return static_cast<int>(h) + 1;
    }
  }
  input.handles.push_back(handle);
  return static_cast<int>(input.handles.size());
}

int axis_read(int handle) {
  InputLock lock;
  if (handle < 1 || handle > static_cast<int>(input.handles.size())) return 0;
  const AxisHandle& open = input.handles[handle - 1];
  if (!open.open) return 0;
  InputDevice& device = input.devices[open.device];
  if (device.kind == DeviceKind::cursor) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return std::clamp(open.axis == 0 ? x : y, -kAxisLimit, kAxisLimit);
  }
  if (!device.attached) return 0;
  int value = device.axis_values[open.axis];
  if (device.relative) device.axis_values[open.axis] = 0;
  return value;
}

void axis_close(int handle) {
  InputLock lock;
  if (handle < 1 || handle > static_cast<int>(input.handles.size())) return;
  AxisHandle& open = input.handles[handle - 1];
  if (!open.open) return;
  open.open = false;
  --input.devices[open.device].open_axes;
}

const std::vector<std::string>& axis_names() { return input.axis_names; }

void input_open() {
  InputLock lock;
  if (input.open) return;
  input.open = true;
  roll_call();
  device_add("cursor", DeviceKind::cursor, 2, 0, false);
  for (const AliasEntry& alias : kStandardAliases) alias_add(alias.name, alias.target);
}

void input_close() {
  InputLock lock;
  log("Closing input devices\n");
  for (InputDevice& device : input.devices) {
    // Open axes would release the device first; SDL's devices need nothing for it.
    log("Killing %s\n", device.name.c_str());
    if (device.time_adjustment > 0) log("Timestamp adjustment was %d\n", device.time_adjustment);
  }
  devices_forget();
}

void input_handle_event(const SDL_Event& event, ClockTime time) {
  InputLock lock;
  switch (event.type) {
    case SDL_QUIT:
      event_push(KeyEvent{kKeyClose, true, time});
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) event_push(KeyEvent{kKeyClose, true, time});
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      keyboard_event(event.key, event.type == SDL_KEYDOWN, time);
      break;
    case SDL_TEXTINPUT:
      text_event(event.text, time);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
      if (int code = pointer_key(event.button.button)) event_push(KeyEvent{code, pressed, time});
      if (InputDevice* mouse = mouse_device()) {
        device_button_set(*mouse, mouse_button_index(event.button.button), pressed, time);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      if (InputDevice* mouse = mouse_device()) {
        device_axis_add(*mouse, 0, event.motion.xrel);
        device_axis_add(*mouse, 1, event.motion.yrel);
      }
      break;
    case SDL_MOUSEWHEEL:
      if (InputDevice* mouse = mouse_device()) {
        int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y
                                                                      : event.wheel.y;
        device_axis_add(*mouse, 2, std::clamp(notches, -kMaxNotches, kMaxNotches) * kWheelNotch);
      }
      break;
    case SDL_JOYAXISMOTION: {
      InputDevice* device = device_by_instance(event.jaxis.which);
      if (device && device->attached && event.jaxis.axis < device->axis_count) {
        device->axis_values[event.jaxis.axis] = std::max<int>(event.jaxis.value, -kAxisLimit);
      }
      break;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      InputDevice* device = device_by_instance(event.jbutton.which);
      if (device && device->attached) {
        device_button_set(*device, event.jbutton.button, event.type == SDL_JOYBUTTONDOWN, time);
      }
      break;
    }
    case SDL_JOYDEVICEREMOVED:
      if (InputDevice* device = device_by_instance(event.jdevice.which)) {
        controller_unplugged(*device, time);
      }
      break;
    case SDL_JOYDEVICEADDED: {
      // SDL also announces the controllers that were there at the roll call.
      SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(event.jdevice.which);
      bool visited = std::find(input.visited.begin(), input.visited.end(), instance) !=
                     input.visited.end();
      if (input.open && !visited && !input.late_device_told) {
        log("A game controller was plugged in; it is found when the game starts again\n");
        input.late_device_told = true;
      }
      break;
    }
    default:
      break;
  }
}

int key_code_of_scancode(int sdl_scancode) {
  if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
  int scan = kScanOfScancode[sdl_scancode];
  return scan ? kKeyScanBase + scan : 0;
}

void input_reset() {
  InputLock lock;
  devices_forget();
  input.head = 0;
  input.count = 0;
  input.late_device_told = false;
}
