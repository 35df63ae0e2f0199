// The input layer: the time-ordered event queue, key names and their lookup,
// aliases, SDL events turned into key events, axes, and game controllers (SDL's
// virtual joysticks stand in for plugged-in ones). No window is needed.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/options.h"
#include "test_support.h"

namespace {

// Each test starts and ends with QELT_OPTIONS unset and both the options and the input layer
// reset, so an option, event or device left by one test cannot reach the next.
class PlatformInput : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is cleared before options_reset because the reset is what reads it: tests that
    // want an option call setenv and then options_reset again.
    unsetenv("QELT_OPTIONS");
    options_reset();
    input_reset();
  }
  void TearDown() override {
    input_reset();
    unsetenv("QELT_OPTIONS");
    options_reset();
  }
};

// at(0, 500000) is half a second after at(0); microseconds default to 0.
ClockTime at(long seconds, long microseconds = 0) { return ClockTime{seconds, microseconds}; }

// Formats an event so a failed comparison prints every event; code 4126 pressed at at(42, 125000)
// becomes "4126 down @42.125000". Microseconds are not padded, so compare only strings built by
// this function.
std::string describe(const KeyEvent& event) {
  return std::to_string(event.code) + (event.pressed ? " down @" : " up @") +
         std::to_string(event.time.seconds) + "." + std::to_string(event.time.microseconds);
}

std::string describe(int code, bool pressed, ClockTime time) {
  return describe(KeyEvent{code, pressed, time});
}

// The log's text without the time stamps that begin its lines.
std::string logged(const LogCapture& capture) {
  // Each pass cuts one line with its newline and drops a leading "[...] " stamp, so "[1.5] Killing
  // cursor\n" becomes "Killing cursor\n". A last line without a newline ends at the text's end,
  // and lines not starting with "[" are kept whole.
  std::string text = capture.text();
  std::string plain;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    size_t stamp_end = line.find("] ");
    if (line.starts_with("[") && stamp_end != std::string::npos) line.erase(0, stamp_end + 2);
    plain += line;
    start = end;
  }
  return plain;
}

// Every waiting event, oldest first.
std::vector<std::string> drain() {
  // Pops until event_pop reports an empty queue, so events_waiting() is 0 afterwards; tests also
  // call it just to clear events they do not check.
  std::vector<std::string> events;
  KeyEvent event;
  while (event_pop(&event)) events.push_back(describe(event));
  return events;
}

// Zero-initialised so unset fields read 0; the scancode is cast from int so tests can pass values
// SDL never produces, such as 600.
SDL_Event key_event(Uint32 type, int scancode, bool repeat = false) {
  SDL_Event event{};
  event.type = type;
  event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.key.repeat = repeat;
  event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
  return event;
}

// strncpy pads a shorter text with zeros; a text that fills the buffer would have no terminator,
// which is why the unterminated case is built by hand.
SDL_Event text_event(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  strncpy(event.text.text, text, sizeof event.text.text);
  return event;
}

SDL_Event button_event(Uint32 type, Uint8 button) {
  SDL_Event event{};
  event.type = type;
  event.button.button = button;
  event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  return event;
}

SDL_Event window_event(Uint8 what) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = what;
  return event;
}

SDL_Event plain_event(Uint32 type) {
  SDL_Event event{};
  event.type = type;
  return event;
}

TEST_F(PlatformInput, QueueKeepsTimeOrderAndArrivalOrderOnTies) {
  struct Push {
    int code;
    ClockTime time;
  };
  // Two ties: codes 2 and 4 share at(0, 500000), and 1 and 3 share at(1). Popping by time, then by
  // arrival, gives 8, 2, 4, 5, 6, 1, 3, 7.
  const Push pushes[] = {
      {1, at(1)}, {2, at(0, 500000)}, {3, at(1)}, {4, at(0, 500000)},
      {5, at(0, 700000)}, {6, at(0, 999999)}, {7, at(2)}, {8, at(0)},
  };
  for (const Push& push : pushes) EXPECT_TRUE(event_push(KeyEvent{push.code, true, push.time}));
  EXPECT_EQ(events_waiting(), 8);
  std::vector<int> order;
  KeyEvent event;
  while (event_pop(&event)) order.push_back(event.code);
  EXPECT_EQ(order, (std::vector<int>{8, 2, 4, 5, 6, 1, 3, 7}));
  EXPECT_EQ(events_waiting(), 0);
}

TEST_F(PlatformInput, PopBeforeTakesOnlyEarlierEvents) {
  event_push(KeyEvent{10, true, at(1)});
  event_push(KeyEvent{20, true, at(2)});
  KeyEvent event;
  ASSERT_TRUE(event_pop_before(at(2), &event));
  EXPECT_EQ(event.code, 10);
  EXPECT_FALSE(event_pop_before(at(2), &event));  // equal time is not earlier
  ASSERT_TRUE(event_pop_before(at(2, 1), &event));
  EXPECT_EQ(event.code, 20);
  EXPECT_FALSE(event_pop_before(at(100), &event));
}

// The queue is filled with codes 100 upward at rising times; the extra push is refused, and code
// 100 is still the oldest kept.
TEST_F(PlatformInput, FullQueueDropsTheNewEvent) {
  for (int i = 0; i < kEventQueueSize; ++i) {
    ASSERT_TRUE(event_push(KeyEvent{100 + i, true, at(10 + i)}));
  }
  // Lost even though it is older than everything waiting.
  EXPECT_FALSE(event_push(KeyEvent{1, true, at(0)}));
  EXPECT_EQ(events_waiting(), kEventQueueSize);
  KeyEvent event;
  ASSERT_TRUE(event_pop(&event));
  EXPECT_EQ(event.code, 100);
}

TEST_F(PlatformInput, ThreeHundredKeysInOneFrameKeepTheFirst256InOrder) {
  // Taken out of the ring part-way, so the kept events wrap around its end.
  event_push(KeyEvent{4096 + 1, true, at(0)});
  event_push(KeyEvent{4096 + 1, false, at(0)});
  drain();
  const SDL_Scancode keys[] = {SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D};
  // Even i presses, odd i releases, and i / 2 % 3 picks the key: i = 0 and 1 are A, 2 and 3 are S,
  // 4 and 5 are D, 6 is A again. Each event is at(5, i).
  for (int i = 0; i < 300; ++i) {
    bool down = i % 2 == 0;
    input_handle_event(key_event(down ? SDL_KEYDOWN : SDL_KEYUP, keys[i / 2 % 3]), at(5, i));
  }
  // Only kEventQueueSize of the 300 fit; the later ones are dropped, not the earlier ones.
  EXPECT_EQ(events_waiting(), kEventQueueSize);
  std::vector<std::string> expected;
  for (int i = 0; i < kEventQueueSize; ++i) {
    expected.push_back(describe(key_code_of_scancode(keys[i / 2 % 3]), i % 2 == 0, at(5, i)));
  }
  EXPECT_EQ(drain(), expected);
}

TEST_F(PlatformInput, SdlEventsBecomeKeyEventsAtTheGivenTime) {
  struct Case {
    const char* what;
    SDL_Event event;
    std::vector<std::pair<int, bool>> events;
  };
  // Every byte is 'x' except the last, which starts a two-byte sequence with no room to finish.
  SDL_Event unterminated = text_event("");
  memset(unterminated.text.text, 'x', sizeof unterminated.text.text);
  unterminated.text.text[sizeof unterminated.text.text - 1] = '\xc3';  // a cut-off lead byte
  // Key events give 4096 plus a scan code; pressing Enter, keypad Enter, Backspace, Tab, Esc or
  // Delete also types its control character, releasing does not. Text gives one event per
  // character up to 0xff, so "\xc3\xa9" gives 0xe9, the euro sign nothing, and bad, cut-off or
  // overlong bytes are skipped. Left, middle and right buttons give 8192 to 8194; quit and window
  // close both give 57005.
  const Case cases[] = {
      {"key down", key_event(SDL_KEYDOWN, SDL_SCANCODE_A), {{4096 + 30, true}}},
      {"key up", key_event(SDL_KEYUP, SDL_SCANCODE_A), {{4096 + 30, false}}},
      {"held key repeats", key_event(SDL_KEYDOWN, SDL_SCANCODE_LEFT, true), {{4096 + 331, true}}},
      {"enter types 13", key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN),
       {{4096 + 28, true}, {13, true}}},
      {"keypad enter types 13", key_event(SDL_KEYDOWN, SDL_SCANCODE_KP_ENTER),
       {{4096 + 284, true}, {13, true}}},
      {"backspace types 8", key_event(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE),
       {{4096 + 14, true}, {8, true}}},
      {"tab types 9", key_event(SDL_KEYDOWN, SDL_SCANCODE_TAB), {{4096 + 15, true}, {9, true}}},
      {"esc types 27", key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE), {{4096 + 1, true}, {27, true}}},
      {"delete types 127", key_event(SDL_KEYDOWN, SDL_SCANCODE_DELETE),
       {{4096 + 339, true}, {127, true}}},
      {"enter released types nothing", key_event(SDL_KEYUP, SDL_SCANCODE_RETURN),
       {{4096 + 28, false}}},
      {"unknown scancode", key_event(SDL_KEYDOWN, SDL_SCANCODE_UNKNOWN), {}},
      {"scancode out of range", key_event(SDL_KEYDOWN, 600), {}},
      {"typed a", text_event("a"), {{'a', true}}},
      {"typed e acute", text_event("\xc3\xa9"), {{0xe9, true}}},
      {"typed euro sign", text_event("\xe2\x82\xac"), {}},
      {"malformed bytes skipped", text_event("a\xff\x80 b"),
       {{'a', true}, {' ', true}, {'b', true}}},
      {"cut-off sequence", text_event("\xc3"), {}},
      {"overlong encoding", text_event("\xc1\x81"), {}},
      {"left button", button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), {{8192, true}}},
      {"middle button", button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE), {{8193, true}}},
      {"right button up", button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT), {{8194, false}}},
      {"side button", button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1), {}},
      {"quit", plain_event(SDL_QUIT), {{57005, true}}},
      {"window close", window_event(SDL_WINDOWEVENT_CLOSE), {{57005, true}}},
      {"window moved", window_event(SDL_WINDOWEVENT_MOVED), {}},
      {"mouse motion", plain_event(SDL_MOUSEMOTION), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same time, so each expected event must carry exactly the time given to
    // input_handle_event.
    ClockTime time = at(42, 125000);
    input_handle_event(c.event, time);
    std::vector<std::string> expected;
    for (const auto& [code, pressed] : c.events) expected.push_back(describe(code, pressed, time));
    EXPECT_EQ(drain(), expected);
  }
  // A text with no terminator is read to the end of its buffer and no further.
  input_handle_event(unterminated, at(1));
  // Each of the sizeof - 1 'x' bytes types one event and the cut-off lead byte none.
  EXPECT_EQ(events_waiting(), static_cast<int>(sizeof unterminated.text.text) - 1);
}

TEST_F(PlatformInput, ScancodesMapToPcKeyCodes) {
  struct Case {
    SDL_Scancode scancode;
    int code;
    const char* name;
  };
  // Keys with a table name get it; others are named by their scan code in hex, so Left Alt at 4096
  // + 56 is "0x38". The non-US hash key shares scan code 43, and so its name, with backslash.
  const Case cases[] = {
      {SDL_SCANCODE_RETURN, 4096 + 28, "Enter"},
      {SDL_SCANCODE_KP_ENTER, 4096 + 284, "Keypad Enter"},
      {SDL_SCANCODE_RCTRL, 4096 + 285, "Right Ctrl"},
      {SDL_SCANCODE_LCTRL, 4096 + 29, "Left Ctrl"},
      {SDL_SCANCODE_UP, 4096 + 328, "Up"},
      {SDL_SCANCODE_DOWN, 4096 + 336, "Down"},
      {SDL_SCANCODE_LEFT, 4096 + 331, "Left"},
      {SDL_SCANCODE_RIGHT, 4096 + 333, "Right"},
      {SDL_SCANCODE_INSERT, 4096 + 338, "Insert"},
      {SDL_SCANCODE_DELETE, 4096 + 339, "Delete"},
      {SDL_SCANCODE_HOME, 4096 + 327, "Home"},
      {SDL_SCANCODE_END, 4096 + 335, "End"},
      {SDL_SCANCODE_PAGEUP, 4096 + 329, "Page Up"},
      {SDL_SCANCODE_PAGEDOWN, 4096 + 337, "Page Down"},
      {SDL_SCANCODE_KP_DIVIDE, 4096 + 309, "Keypad /"},
      {SDL_SCANCODE_KP_MULTIPLY, 4096 + 55, "Keypad *"},
      {SDL_SCANCODE_KP_PERIOD, 4096 + 83, "Keypad ."},
      {SDL_SCANCODE_NUMLOCKCLEAR, 4096 + 325, "Num Lock"},
      {SDL_SCANCODE_PAUSE, 4096 + 69, "Pause"},
      {SDL_SCANCODE_LALT, 4096 + 56, "0x38"},
      {SDL_SCANCODE_RALT, 4096 + 312, "0x138"},
      {SDL_SCANCODE_LGUI, 4096 + 347, "0x15b"},
      {SDL_SCANCODE_RGUI, 4096 + 348, "0x15c"},
      {SDL_SCANCODE_APPLICATION, 4096 + 349, "0x15d"},
      {SDL_SCANCODE_PRINTSCREEN, 4096 + 311, "0x137"},
      {SDL_SCANCODE_SCROLLLOCK, 4096 + 70, "0x46"},
      {SDL_SCANCODE_NONUSBACKSLASH, 4096 + 86, "0x56"},
      {SDL_SCANCODE_NONUSHASH, 4096 + 43, "\\"},
      {SDL_SCANCODE_F11, 4096 + 87, "F11"},
      {SDL_SCANCODE_F12, 4096 + 88, "F12"},
      {SDL_SCANCODE_SPACE, 4096 + 57, "Space"},
      {SDL_SCANCODE_A, 4096 + 30, "A"},
      {SDL_SCANCODE_N, 4096 + 49, "N"},
      {SDL_SCANCODE_M, 4096 + 50, "M"},
      {SDL_SCANCODE_0, 4096 + 11, "0"},
      {SDL_SCANCODE_GRAVE, 4096 + 41, "`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    EXPECT_EQ(key_code_of_scancode(c.scancode), c.code);
    const char* name = key_name(c.code);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
  }
  // Scancode 0 and anything outside SDL's range map to 0, which is no key code.
  for (int outside : {0, -1, static_cast<int>(SDL_NUM_SCANCODES), 100000}) {
    EXPECT_EQ(key_code_of_scancode(outside), 0) << outside;
  }
}

// Builds a 105-key keyboard from SDL's contiguous scancode ranges plus two single keys; each must
// map strictly between 4096 and 4096 + 512, and the set's size shows no two share a code.
TEST_F(PlatformInput, EveryKeyOfA105KeyKeyboardHasItsOwnCode) {
  std::vector<int> scancodes;
  for (int s = SDL_SCANCODE_A; s <= SDL_SCANCODE_Z; ++s) scancodes.push_back(s);
  for (int s = SDL_SCANCODE_1; s <= SDL_SCANCODE_BACKSLASH; ++s) scancodes.push_back(s);
  for (int s = SDL_SCANCODE_SEMICOLON; s <= SDL_SCANCODE_KP_PERIOD; ++s) scancodes.push_back(s);
  for (int s = SDL_SCANCODE_LCTRL; s <= SDL_SCANCODE_RGUI; ++s) scancodes.push_back(s);
  scancodes.push_back(SDL_SCANCODE_NONUSBACKSLASH);
  scancodes.push_back(SDL_SCANCODE_APPLICATION);
  ASSERT_EQ(scancodes.size(), 105u);
  std::set<int> codes;
  for (int scancode : scancodes) {
    int code = key_code_of_scancode(scancode);
    EXPECT_GT(code, 4096) << SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    EXPECT_LT(code, 4096 + 512);
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), scancodes.size());
}

TEST_F(PlatformInput, EveryTableNameFindsItsKeyAndRoundTrips) {
  struct Entry {
    const char* name;
    int scan;
  };
  // " " and "Space" both find 57, and key_name may return a different name than the one looked up,
  // so the round trip goes through key_by_name(key_name(code)).
  const Entry table[] = {
      {"Esc", 1}, {"0", 11}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5}, {"5", 6}, {"6", 7},
      {"7", 8}, {"8", 9}, {"9", 10}, {"A", 30}, {"B", 48}, {"C", 46}, {"D", 32}, {"E", 18},
      {"F", 33}, {"G", 34}, {"H", 35}, {"I", 23}, {"J", 36}, {"K", 37}, {"L", 38}, {"M", 50},
      {"N", 49}, {"O", 24}, {"P", 25}, {"Q", 16}, {"R", 19}, {"S", 31}, {"T", 20}, {"U", 22},
      {"V", 47}, {"W", 17}, {"X", 45}, {"Y", 21}, {"Z", 44}, {"-", 12}, {"=", 13}, {"[", 26},
      {"]", 27}, {";", 39}, {"'", 40}, {"`", 41}, {"\\", 43}, {",", 51}, {".", 52}, {"/", 53},
      {"Backspace", 14}, {"Tab", 15}, {"Enter", 28}, {"Left Ctrl", 29}, {"Left Shift", 42},
      {"Right Shift", 54}, {"Space", 57}, {" ", 57}, {"Caps Lock", 58}, {"Right Ctrl", 285},
      {"Insert", 338}, {"Delete", 339}, {"Home", 327}, {"End", 335}, {"Page Up", 329},
      {"Page Down", 337}, {"Up", 328}, {"Down", 336}, {"Left", 331}, {"Right", 333},
      {"F1", 59}, {"F2", 60}, {"F3", 61}, {"F4", 62}, {"F5", 63}, {"F6", 64}, {"F7", 65},
      {"F8", 66}, {"F9", 67}, {"F10", 68}, {"F11", 87}, {"F12", 88}, {"Pause", 69},
      {"Num Lock", 325}, {"Keypad /", 309}, {"Keypad *", 55}, {"Keypad -", 74},
      {"Keypad 7", 71}, {"Keypad 8", 72}, {"Keypad 9", 73}, {"Keypad +", 78}, {"Keypad 4", 75},
      {"Keypad 5", 76}, {"Keypad 6", 77}, {"Keypad 1", 79}, {"Keypad 2", 80}, {"Keypad 3", 81},
      {"Keypad Enter", 284}, {"Keypad 0", 82}, {"Keypad .", 83},
  };
  ASSERT_EQ(std::size(table), 98u);
  for (const Entry& entry : table) {
    SCOPED_TRACE(std::string("\"") + entry.name + "\"");
    int code = key_by_name(entry.name);
    EXPECT_EQ(code, 4096 + entry.scan);
    const char* name = key_name(code);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(key_by_name(name), code);
  }
  // Every scan code has a name that finds it again, with or without a table entry.
  for (int scan = 0; scan < 512; ++scan) {
    const char* name = key_name(4096 + scan);
    ASSERT_NE(name, nullptr) << scan;
    EXPECT_EQ(key_by_name(name), 4096 + scan) << name;
  }
}

TEST_F(PlatformInput, KeyLookupByName) {
  // Opened because names such as "cursor-left" come from aliases that input_open sets up.
  input_open();
  struct Case {
    std::string name;
    int code;  // 0: not found
  };
  // Matching ignores case and treats space, tab and underscore alike, so "_" is Space. Hex needs a
  // lowercase "0x" and a value below 0x200. Device button names need a known device and an
  // in-range index, and over-long names are refused, not cut.
  const Case cases[] = {
      {"keypad enter", 4096 + 284},
      {"KEYPAD\tENTER", 4096 + 284},
      {"page_up", 4096 + 329},
      {"page down", 4096 + 337},
      {"esc", 4096 + 1},
      {"pause", 4096 + 69},
      {"m", 4096 + 50},
      {"n", 4096 + 49},
      {"_", 4096 + 57},
      {"Close", 57005},
      {"mouse middle", 8193},
      {"cursor-left", 8192},
      {"cursor-middle", 8193},
      {"cursor-right", 8194},
      {"0x1c", 4096 + 28},
      {"0x1C", 4096 + 28},
      {"0x01ff", 4096 + 511},
      {"0x0", 4096},
      {"0x200", 0},
      {"0xfffffffffffffffff1", 0},
      {"0x", 0},
      {"0x1g", 0},
      {"0X1c", 0},
      {"", 0},
      {"Pagee Up", 0},
      {"Page Up ", 0},
      {"cursor-x", 0},
      {"cursor button 0", 0},
      {"cursor.key[0]", 0},
      {"mouse-left", 0},
      {"joystick-a-1", 0},
      {"Joystick1.key[0]", 0},
      {"Nobody button 2", 0},
      {std::string(5000, 'k') + " button 1", 0},
      {std::string(5000, 'k') + ".key[1]", 0},
      {".key[1]", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_by_name(c.name.c_str()), c.code) << "\"" << c.name.substr(0, 40) << "\"";
  }
  EXPECT_EQ(key_by_name(nullptr), 0);
}

TEST_F(PlatformInput, KeyNames) {
  struct Case {
    int code;
    const char* name;  // nullptr: no name
  };
  // No name: past the 512 scan codes, typed characters like 'a', 0 and below, 4095, past the mouse
  // buttons at 8195, and a device id no open device has.
  const Case cases[] = {
      {4096 + 500, "0x1f4"}, {4096 + 0, "0x0"},       {4096 + 57, "Space"},
      {4096 + 284, "Keypad Enter"}, {57005, "Close"}, {8192, "Mouse Left"},
      {8193, "Mouse Middle"}, {8194, "Mouse Right"},  {4096 + 512, nullptr},
      {'a', nullptr},        {0, nullptr},            {-1, nullptr},
      {4095, nullptr},       {8195, nullptr},         {(999 << 16) + 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* name = key_name(c.code);
    if (!c.name) {
      EXPECT_EQ(name, nullptr) << c.code;
    } else {
      ASSERT_NE(name, nullptr) << c.code;
      EXPECT_STREQ(name, c.name);
    }
  }
  // Composed names are kept, so the same text comes back as the same pointer.
  EXPECT_EQ(key_name(4096 + 500), key_name(4096 + 500));
}

TEST_F(PlatformInput, AliasesAndTheSecondAliasOfAName) {
  LogCapture capture;
  input_open();
  EXPECT_EQ(key_by_name("cursor-left"), 8192);
  // A second alias for an existing name is logged and ignored; "cursor-left" keeps finding 8192.
  alias_add("cursor-left", "Mouse Right");
  EXPECT_EQ(key_by_name("cursor-left"), 8192);
  alias_add("brake", "0x2f");
  EXPECT_EQ(key_by_name("brake"), 4096 + 0x2f);
  // An alias stands for a name; it is not loosened like key names are.
  EXPECT_EQ(key_by_name("Cursor-Left"), 0);
  EXPECT_NE(logged(capture).find("Second alias for 'cursor-left' ('Mouse Right') ignored\n"),
            std::string::npos)
      << logged(capture);
  // Closing forgets the aliases with the devices; opening again makes them anew.
  input_close();
  // input_close drops the aliases along with the devices.
  EXPECT_EQ(key_by_name("brake"), 0);
  input_open();
  EXPECT_EQ(key_by_name("cursor-right"), 8194);
  // Reopening logs no second alias for the built-in ones, which shows closing cleared them.
  EXPECT_EQ(logged(capture).find("Second alias for 'mouse-x'"), std::string::npos);
}

TEST_F(PlatformInput, CursorAxesOpenReadAndClose) {
  LogCapture capture;
  input_open();
  EXPECT_EQ(axis_names(), std::vector<std::string>{});  // only controllers' axes are listed
  int x = axis_open("cursor-x");
  int y = axis_open("cursor axis 1");
  ASSERT_GT(x, 0);
  ASSERT_GT(y, 0);
  EXPECT_NE(x, y);
  // Without a video system there is no pointer to read.
  EXPECT_EQ(axis_read(x), 0);
  EXPECT_EQ(axis_read(y), 0);
  // Refused: axis 2 (the cursor has two), negative or missing indexes, unknown devices, "mouse-x"
  // and "joystick-a-x" with no such device open under these options, a capitalised device name,
  // over-long names and the empty string.
  const std::string refused[] = {
      "cursor.axis[2]", "cursor axis -1", "cursor axis", "nobody axis 0", "mouse-x",
      "joystick-a-x", "Cursor axis 0", std::string(3000, 'c') + ".axis[0]",
      std::string(3000, 'c') + " axis 0", "",
  };
  for (const std::string& name : refused) {
    EXPECT_EQ(axis_open(name.c_str()), 0) << name.substr(0, 30);
  }
  EXPECT_EQ(axis_open(nullptr), 0);
  // Closing a handle twice, or reading and closing handles never given out, reads 0 and does
  // nothing else.
  axis_close(x);
  EXPECT_EQ(axis_read(x), 0);
  axis_close(x);
  for (int bad : {0, -1, 1000}) {
    EXPECT_EQ(axis_read(bad), 0);
    axis_close(bad);
  }
  EXPECT_GT(axis_open("cursor.axis[0]"), 0);
  // Closing the layer logs each device's kill and leaves earlier axis handles reading 0.
  input_close();
  std::string log = logged(capture);
  EXPECT_NE(log.find("Closing input devices\nKilling cursor\n"), std::string::npos) << log;
  EXPECT_EQ(axis_read(y), 0);  // handles die with the devices
}

TEST_F(PlatformInput, ControllersCanBeSwitchedOff) {
  LogCapture capture;
  // setenv followed by options_reset turns the controller roll call off; the cursor aliases and
  // axes still work.
  setenv("QELT_OPTIONS", "[dinput:off]", 1);
  options_reset();
  input_open();
  std::string log = logged(capture);
  EXPECT_NE(log.find("DirectInput disabled\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("roll call"), std::string::npos) << log;
  EXPECT_EQ(key_by_name("cursor-left"), 8192);
  EXPECT_GT(axis_open("cursor-y"), 0);
}

// With every device asked for, the system mouse is a relative device.
TEST_F(PlatformInput, RelativeMouseSumsMovementUntilRead) {
  LogCapture capture;
  // With this option off, the roll call also takes the system mouse, whose first axis is relative.
  setenv("QELT_OPTIONS", "[dinputsticksonly:off]", 1);
  options_reset();
  input_open();
  std::string log = logged(capture);
  EXPECT_NE(log.find("DirectInput roll call...\nMouse (Mouse)\n3 axes, 5 keys\n"
                     "axis 0 is relative\n"),
            std::string::npos)
      << log;
  int x = axis_open("mouse-x");
  int y = axis_open("Mouse axis 1");
  int wheel = axis_open("Mouse.axis[2]");
  ASSERT_GT(x, 0);
  ASSERT_GT(y, 0);
  ASSERT_GT(wheel, 0);
  EXPECT_EQ(axis_names(), std::vector<std::string>{});  // relative axes are not offered
  SDL_Event motion = plain_event(SDL_MOUSEMOTION);
  motion.motion.xrel = 5;
  motion.motion.yrel = -3;
  input_handle_event(motion, at(1));
  input_handle_event(motion, at(1));
  SDL_Event scroll = plain_event(SDL_MOUSEWHEEL);
  scroll.wheel.y = -1;
  input_handle_event(scroll, at(1));
  // A relative axis returns what built up since the last read, then starts again from 0: x is 5 +
  // 5 = 10, y is -3 + -3 = -6, and one wheel step reads -120.
  EXPECT_EQ(axis_read(x), 10);
  EXPECT_EQ(axis_read(x), 0);  // nothing moved since the last read
  EXPECT_EQ(axis_read(y), -6);
  EXPECT_EQ(axis_read(wheel), -120);
  EXPECT_EQ(axis_read(wheel), 0);

  // "Mouse": even characters sum to 295, odd ones to 226, (295 + 256 x 226) mod 32768.
  const int mouse_id = 25383;
  // With the Mouse device open, "mouse-right" finds its button 1 rather than 8194; its five
  // buttons are 0 to 4, so button 5 is refused.
  EXPECT_EQ(key_by_name("mouse-right"), (mouse_id << 16) + 1);
  EXPECT_STREQ(key_name((mouse_id << 16) + 1), "Mouse button 1");
  EXPECT_EQ(key_by_name("Mouse button 5"), 0);
  input_handle_event(button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), at(3));
  input_handle_event(button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT), at(4));
  const int right = (mouse_id << 16) + 1;
  // One button change gives two events at the same time: the fixed mouse code first, then the
  // device's own code.
  EXPECT_EQ(drain(), (std::vector<std::string>{
                         describe(8194, true, at(3)), describe(right, true, at(3)),
                         describe(8194, false, at(4)), describe(right, false, at(4))}));
}

// A virtual joystick made through SDL, standing in for a plugged-in controller.
struct VirtualPad {
  // If SDL refuses the attach, instance stays -1 and joystick null, which the tests check before
  // going on.
  VirtualPad(const char* name, int axes, int buttons) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return;
    // The instance id is kept because SDL's joystick events carry it in their which field, while
    // device indexes shift.
    instance = SDL_JoystickGetDeviceInstanceID(index);
    joystick = SDL_JoystickOpen(index);
  }
  // unplug finds nothing on a second call, so a pad the test already unplugged is fine here.
  ~VirtualPad() {
    unplug();
    if (joystick) SDL_JoystickClose(joystick);
  }
  void unplug() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == instance) SDL_JoystickDetachVirtual(i);
    }
  }
  SDL_JoystickID instance = -1;
  SDL_Joystick* joystick = nullptr;
};

// Hands SDL's waiting events to the input layer, as the window's pump does.
void pump(ClockTime time) {
  // Updating first turns changes made with SDL_JoystickSetVirtualAxis or Button into events before
  // polling.
  SDL_JoystickUpdate();
  SDL_Event event;
  while (SDL_PollEvent(&event)) input_handle_event(event, time);
}

// The joystick subsystem starts after the base set-up and stops after the base tear-down, so the
// input layer closes while SDL's joysticks still exist.
class PlatformInputControllers : public PlatformInput {
 protected:
  void SetUp() override {
    PlatformInput::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }
  void TearDown() override {
    PlatformInput::TearDown();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
};

TEST_F(PlatformInputControllers, RollCallNamesAndNumbersDevices) {
  struct Case {
    const char* instance_name;
    const char* device_name;
    int id;
  };
  // Ids worked out by hand: s1 the 16-bit sum of characters 0, 2, 4, ..., s2 the
  // 8-bit sum of characters 1, 3, ..., id = (s1 + 256 x s2) mod 32768, taking the
  // next number when that is 0 or taken.
  const Case cases[] = {
      {"Joystick 1", "Joystick1", 14283},
      {"Joystick 1", "Joystick1#2", 23293},
      {"ab.cd", "abcd", 18116},
      {"cbad", "cbad", 18117},  // same sums as "abcd"
      {"d?d@8", "d?d@8", 1},    // the sums come to 32768
  };
  // Device names drop spaces and dots, so "Joystick 1" becomes "Joystick1" and a second one
  // "Joystick1#2". "cbad" shares its sums with "abcd" and takes the next id; sums that come to 0
  // mod 32768 move on to 1.
  std::vector<std::unique_ptr<VirtualPad>> pads;
  for (const Case& c : cases) {
    pads.push_back(std::make_unique<VirtualPad>(c.instance_name, 2, 3));
    ASSERT_NE(pads.back()->joystick, nullptr) << SDL_GetError();
  }
  // A device with no axes and no buttons is logged and ignored, so none of its names are found.
  VirtualPad dunsel("Empty Box", 0, 0);
  LogCapture capture;
  input_open();
  std::string log = logged(capture);
  EXPECT_NE(log.find("Joystick 1 (Joystick 1)\n2 axes, 3 keys\naxis 0 is absolute\n"
                     "axis 1 is absolute\nAdding axis \"Joystick1 axis 0\"\n"
                     "Adding axis \"Joystick1 axis 1\"\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Empty Box (Empty Box)\n0 axes, 0 keys\nIgnoring Dunsel device\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("End of DirectInput roll call\n"), std::string::npos) << log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_name);
    // A device button's code is its id shifted left 16 plus the index; "button N" and ".key[N]"
    // name the same button, and with three buttons, "button 3" is refused.
    std::string button = std::string(c.device_name) + " button 2";
    EXPECT_EQ(key_by_name(button.c_str()), (c.id << 16) + 2);
    EXPECT_EQ(key_by_name((std::string(c.device_name) + ".key[1]").c_str()), (c.id << 16) + 1);
    EXPECT_EQ(key_by_name((std::string(c.device_name) + " button 3").c_str()), 0);
    EXPECT_STREQ(key_name((c.id << 16) + 2), button.c_str());
    EXPECT_GT(axis_open((std::string(c.device_name) + " axis 1").c_str()), 0);
    EXPECT_EQ(axis_open((std::string(c.device_name) + " axis 2").c_str()), 0);
    EXPECT_NE(std::find(axis_names().begin(), axis_names().end(),
                        std::string(c.device_name) + " axis 0"),
              axis_names().end());
  }
  // "joystick-a-N" stands for button N - 1 of "Joystick1".
  EXPECT_EQ(key_by_name("joystick-a-2"), (14283 << 16) + 1);
  EXPECT_EQ(key_by_name("joystick-b-1"), 0);  // "Joystick2" is not among them
  EXPECT_EQ(key_by_name("Empty Box button 0"), 0);
  input_close();
  log = logged(capture);
  EXPECT_NE(log.find("Closing input devices\n"), std::string::npos);
  EXPECT_NE(log.find("Killing Joystick1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Killing Joystick1#2\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Killing cursor\n"), std::string::npos) << log;
}

TEST_F(PlatformInputControllers, SticksAndButtonsThroughSdlEvents) {
  VirtualPad pad("Joystick 1", 2, 4);
  VirtualPad other("Other Pad", 1, 2);
  ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
  ASSERT_NE(other.joystick, nullptr) << SDL_GetError();
  input_open();
  // The first pump and drain clear events posted as the pads opened.
  pump(at(1));
  drain();
  int x = axis_open("joystick-a-x");
  int y = axis_open("joystick-a-y");
  ASSERT_GT(x, 0);
  ASSERT_GT(y, 0);

  SDL_JoystickSetVirtualAxis(pad.joystick, 0, -32768);
  SDL_JoystickSetVirtualAxis(pad.joystick, 1, 12345);
  pump(at(2));
  // An absolute axis gives the stick's position; -32768 reads as -32767, so both sides have the
  // same range, and reading again gives the same value.
  EXPECT_EQ(axis_read(x), -32767);
  EXPECT_EQ(axis_read(y), 12345);
  EXPECT_EQ(axis_read(y), 12345);  // a position, not a movement

  // No button of "OtherPad" was looked up, so its buttons stay quiet.
  SDL_JoystickSetVirtualButton(other.joystick, 0, SDL_PRESSED);
  // No events, as no button of either pad had been looked up; the pad's button 3 stays held all
  // the same.
  SDL_JoystickSetVirtualButton(pad.joystick, 3, SDL_PRESSED);
  pump(at(3));
  EXPECT_EQ(drain(), std::vector<std::string>{});

  const int id = 14283;
  // Looking up one button switches on events for all the pad's buttons: button 1, never looked up,
  // reports at at(5) too.
  ASSERT_EQ(key_by_name("joystick-a-1"), id << 16);
  SDL_JoystickSetVirtualButton(pad.joystick, 0, SDL_PRESSED);
  pump(at(4));
  SDL_JoystickSetVirtualButton(pad.joystick, 0, SDL_RELEASED);
  SDL_JoystickSetVirtualButton(pad.joystick, 1, SDL_PRESSED);
  pump(at(5));
  EXPECT_EQ(drain(), (std::vector<std::string>{describe(id << 16, true, at(4)),
                                               describe(id << 16, false, at(5)),
                                               describe((id << 16) + 1, true, at(5))}));

  // Unplugged mid-ride: held buttons let go, the sticks read 0 and the name stays.
  LogCapture capture;
  // Unplugging releases every held button in button order at the pump's time, including button 3
  // held before events were on; axes then read 0, and names keep their codes.
  pad.unplug();
  pump(at(6));
  EXPECT_EQ(drain(), (std::vector<std::string>{describe((id << 16) + 1, false, at(6)),
                                               describe((id << 16) + 3, false, at(6))}));
  EXPECT_NE(logged(capture).find("Joystick1 unplugged\n"), std::string::npos) << logged(capture);
  EXPECT_EQ(axis_read(x), 0);
  EXPECT_EQ(axis_read(y), 0);
  EXPECT_EQ(key_by_name("Joystick1 button 2"), (id << 16) + 2);
  EXPECT_STREQ(key_name((id << 16) + 2), "Joystick1 button 2");
  SDL_Event stale = plain_event(SDL_JOYBUTTONDOWN);
  stale.jbutton.which = pad.instance;
  stale.jbutton.button = 2;
  // A late button event for the unplugged instance is ignored.
  input_handle_event(stale, at(7));
  EXPECT_EQ(drain(), std::vector<std::string>{});

  // Controllers plugged in after the roll call are not added; that is told once.
  VirtualPad late("Late Pad", 2, 2);
  VirtualPad later("Later Pad", 2, 2);
  pump(at(8));
  EXPECT_EQ(key_by_name("LatePad button 0"), 0);
  EXPECT_EQ(key_by_name("LaterPad button 0"), 0);
  std::string log = logged(capture);
  const std::string told =
      "A game controller was plugged in; it is found when the game starts again\n";
  ASSERT_NE(log.find(told), std::string::npos) << log;
  EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos) << log;
  axis_close(x);
  axis_close(y);
  input_close();
}

// Hand-made SDL events about controllers the layer does not have, or with
// indexes beyond the device, change nothing and never crash.
TEST_F(PlatformInputControllers, StrayControllerEventsAreHarmless) {
  VirtualPad pad("Pad", 1, 1);
  ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
  input_open();
  // Both spellings give the same code; the lookup also switches on the pad's button events, so an
  // accepted stray button event would show up in the drain.
  ASSERT_EQ(key_by_name("Pad button 0"), key_by_name("Pad.key[0]"));
  int axis = axis_open("Pad axis 0");
  ASSERT_GT(axis, 0);
  pump(at(1));
  drain();
  const Uint32 types[] = {SDL_JOYAXISMOTION, SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP,
                          SDL_JOYDEVICEREMOVED, SDL_JOYDEVICEADDED, SDL_JOYHATMOTION};
  for (Uint32 type : types) {
    for (SDL_JoystickID which : {pad.instance + 1000, -1}) {
      SDL_Event event = plain_event(type);
      event.jaxis.which = which;
      event.jaxis.axis = 200;
      event.jaxis.value = 999;
      input_handle_event(event, at(2));
    }
    // For the axis type, the event beyond the device is an axis motion; every other type sends a
    // button press, with index 7 on the real pad.
    SDL_Event beyond = plain_event(type == SDL_JOYAXISMOTION ? type : Uint32{SDL_JOYBUTTONDOWN});
    beyond.jaxis.which = pad.instance;
    beyond.jaxis.axis = 7;  // shares its place with jbutton.button
    beyond.jaxis.value = 999;
    input_handle_event(beyond, at(2));
  }
  // Nothing was queued and the axis still reads 0, so no stray value such as 999 reached the pad.
  EXPECT_EQ(drain(), std::vector<std::string>{});
  EXPECT_EQ(axis_read(axis), 0);
  input_close();
}

}  // namespace
