// Setting records: the items the menus show, the values the program reads and
// the contents of the configuration file, all at once.
#pragma once

#include <string>
#include <vector>

// One of a list of texts; the file stores the current text.
struct Choice {
  const char* label = "";
  std::vector<std::string> texts;
  int index = 0;
};

// A number with a step and a range; the file stores it with "%f".
struct Slider {
  const char* label = "";
  double value = 0;
  double step = 1;
  double minimum = 0;
  double maximum = 1;
};

// A text of bounded length.
struct TextField {
  const char* label = "";
  int max_length = 0;
  std::string text;
  int cursor = 0;       // where typed characters go (the menus' editing)
  bool insert = true;   // false: typing overwrites
};

// A control bound to a key or to an axis. Names are pooled strings; the key code
// and axis handle are resolved when the window opens.
struct Binding {
  const char* label = "";
  const char* key_name = nullptr;   // pooled, or nullptr
  int key_code = 0;
  const char* axis_name = nullptr;  // pooled, or nullptr
  int axis = 0;
  float low = 0;                    // raw axis range mapped onto 0..1
  float high = 1;
};

// The current choice's text ("" for an empty list).
const char* choice_text(const Choice& choice);

// Selects the entry whose text equals the text exactly; false (unchanged) when none does.
bool choice_set_by_text(Choice* choice, const char* text);

// Reads a number with "%f" and stores it clamped to the range; false (unchanged)
// when no number can be read.
bool slider_set_by_text(Slider* slider, const char* text);

// Stores at most max_length characters of the text.
void text_set(TextField* field, const char* text);

// Parses "(low,high)axis name", or a key name with or without a leading "(k)".
void binding_set_by_text(Binding* binding, const char* text);
