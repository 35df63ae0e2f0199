// Setting records and the operations that set them from file texts. A bad text
// leaves a setting as it was: the configuration file is edited by hand, and one
// mistyped line must not cost the player the rest of his settings.

#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "platform/pool.h"

const char* choice_text(const Choice& choice) {
  if (choice.index < 0 || choice.index >= static_cast<int>(choice.texts.size())) return "";
  return choice.texts[choice.index].c_str();
}

bool choice_set_by_text(Choice* choice, const char* text) {
  for (size_t i = 0; i < choice->texts.size(); ++i) {
    if (choice->texts[i] == text) {
      choice->index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

bool slider_set_by_text(Slider* slider, const char* text) {
  float value;
  // NaN would pass the clamp (it compares false), and infinity is no setting.
  if (text_scanf(text, "%f", &value) != 1 || !std::isfinite(value)) return false;
  slider->value = std::clamp(static_cast<double>(value), slider->minimum, slider->maximum);
  return true;
}

void text_set(TextField* field, const char* text) {
  field->text.assign(text, strnlen(text, static_cast<size_t>(field->max_length)));
}

void binding_set_by_text(Binding* binding, const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f')
    ++text;
  binding->key_name = nullptr;
  binding->key_code = 0;
  binding->axis_name = nullptr;
  binding->axis = 0;
  binding->low = 0;
  binding->high = 1;
  const char* close = std::strchr(text, ')');
  float low, high;
  if (text[0] == '(' && close && text_scanf(text, "(%f,%f)", &low, &high) == 2 &&
      std::isfinite(low) && std::isfinite(high)) {
    binding->low = low;
    binding->high = high;
    binding->axis_name = pool_string(close + 1);
    return;
  }
  if (std::strncmp(text, "(k)", 3) == 0) text += 3;
  // An empty name unbinds, so the binding is left out when the file is written.
  if (*text != 0) binding->key_name = pool_string(text);
}
