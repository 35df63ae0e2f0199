// Platform options live in the environment variable QELT_OPTIONS as a run of
// "[name:value]" pairs, read once on the first lookup and kept for the run; they
// are separate from the game's configuration. A value the layer cannot read is
// logged and the caller's default used, so a typo never stops the program.

#include "platform/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"

namespace {

constexpr int kMaxNameLength = 60;

struct OptionsState {
  std::string text;   // the value of QELT_OPTIONS, "" when unset
  bool read = false;  // text holds the environment's value
};

OptionsState options;

// The value text after "[name:", or nullptr when the option is absent.
const char* option_value(const char* name) {
  if (!options.read) {
    const char* variable = getenv("QELT_OPTIONS");
    options.text = variable ? variable : "";
    options.read = true;
  }
  char key[kMaxNameLength + 3];
  snprintf(key, sizeof key, "[%.*s:", kMaxNameLength, name);
  size_t at = options.text.find(key);
  if (at == std::string::npos) return nullptr;
  return options.text.c_str() + at + strlen(key);
}

bool text_begins(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

bool option_bool(const char* name, bool default_value) {
  const char* value = option_value(name);
  if (!value) return default_value;
  if (text_begins(value, "yes]") || text_begins(value, "on]")) return true;
  if (text_begins(value, "no]") || text_begins(value, "off]")) return false;
  log("unrecognized setting for %s\n", name);
  return default_value;
}

int option_int(const char* name, int default_value) {
  const char* value = option_value(name);
  if (!value) return default_value;
  char* end = nullptr;
  long number = strtol(value, &end, 10);
  if (end == value) {
    log("unrecognized setting for %s\n", name);
    return default_value;
  }
  return static_cast<int>(number);
}

void options_reset() { options = OptionsState{}; }
