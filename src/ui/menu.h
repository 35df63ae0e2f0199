// The menus: one numbered screen open at a time over the running game, each a
// fixed list of items (buttons, choices, sliders, text fields, bindings) that
// the keyboard and the pointer select and change.
#pragma once

#include <array>
#include <string>
#include <vector>

struct Choice;
struct Slider;
struct TextField;
struct Binding;

enum MenuScreen {
  kMenuNone = -1,
  kMenuMain = 0,
  kMenuNewRace = 1,
  kMenuChooser = 2,
  kMenuPlayback = 3,
  kMenuSeries = 4,
  kMenuSeriesResults = 5,
  kMenuTimeTrial = 6,
  kMenuBikeSetup = 7,
  kMenuSuspension = 8,
  kMenuStability = 9,
  kMenuControls = 10,
  kMenuGraphics = 11,
  kMenuAdvancedGraphics = 12,
  kMenuMultiplayer = 13,
  kMenuConsole = 16,
  kMenuQuit = 18,
};

constexpr int kMenuDrag = 16;         // the pointer moved with its button held
constexpr int kChooserEntries = 20;   // entries on a page of a list
constexpr int kCharBackspace = 8;
constexpr int kCharDelete = 127;
constexpr int kCharSpace = 32;

// The fixed menu keys, resolved by name once the input layer exists.
struct MenuKeys {
  int up = 0, down = 0, left = 0, right = 0, enter = 0, keypad_enter = 0, esc = 0, pointer = 0,
      page_up = 0, page_down = 0, pause = 0, pointer_right = 0;
};

// A screen rectangle in pixels, top-left origin.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Strictly inside: the edges belong to no item.
bool rect_contains(const PixelRect& rect, int x, int y);

// Where an item was last drawn: its rectangle and, for a slider, its bar.
struct ItemPlace {
  PixelRect rect;
  int bar_left = 0, bar_right = 0;
};

// The list chooser: browsing the values of one choice a page at a time.
struct Chooser {
  std::string title;
  Choice* choice = nullptr;
  int page = 0;
  int return_menu = kMenuMain;
};

struct MenuState {
  int current = kMenuNone;
  int selected = 0;
  bool guard = false;               // the screen changed during this frame's keys
  Chooser chooser;
  std::vector<ItemPlace> places;    // of the current screen, by item, from the last drawing
  int pointer_x = -1, pointer_y = -1;
  int playback_page = 0;
  int series_page = 0;
  Binding* capture = nullptr;       // the binding waiting for a key or an axis
  std::vector<int> capture_axes;    // axis handles opened for it
  std::vector<std::string> capture_axis_names;
  bool rider_info_changed = false;  // something other riders see changed
  int server_history_cursor = -1;   // Multiplayer: the history entry shown, -1 editing
};

MenuState& menu();

// Resolves the fixed menu keys by name (after the window opens).
void menu_keys_resolve();
const MenuKeys& menu_keys();

// Closed menus, page 0 everywhere, no capture (start-up, tests).
void menu_reset();

// Opens a screen with item 0 selected; a switch while keys are handled sets the guard.
void menu_open(int screen);
void menu_close();
bool menu_is_open();

// Clears the menu-switch guard (start of every frame's event handling).
void menu_frame_start();

// A key press for the open menu (main loop): up and down move the selection,
// the rest goes to the selected item.
void menu_key(int key);

// The pointer in pixels, for clicks, drags and hovering.
void menu_pointer_set(int x, int y);

// Hovering: the first item whose rectangle holds the pointer becomes selected.
void menu_hover(int x, int y);

// Draws the open menu over the frame (window size in pixels).
void menu_draw(int width, int height);

// The selection after "up" or "down", clamped to 0..last; other keys keep it.
int selection_move(int selected, int key, int last);

// The selection after "up" or "down" on a paged list whose items `first_entry`..
// `first_entry + kChooserEntries - 1` hold `filled` values, skipping the empty
// rows (and the buttons named by skip_before / skip_after, -1 for none).
int list_selection_move(int selected, int key, int last, int first_entry, int filled,
                        int skip_before, int skip_after);

// Widget rules. `item` names the item whose rectangle a click must hit.
bool button_activated(int item, int key);
bool choice_key(Choice* choice, int item, int key);
bool slider_key(Slider* slider, int item, int key);
bool text_key(TextField* field, int key);

// Switches to the list chooser for the choice, returning to `return_menu`.
void open_chooser(const char* title, Choice* choice, int return_menu);

// The last page of a list of `count` entries shown 20 a page.
int last_page(int count);

// Binding capture (the controls screen starts it, the main loop finishes it).
void capture_start(Binding* binding);
// A key pressed while capturing: "esc" cancels, a nameable key is bound.
void capture_key(int key);
// Reads the candidate axes; the first past half its range is bound.
void capture_poll();
void capture_end();
