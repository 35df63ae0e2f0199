// The log is one text file chosen by the first message. Its name comes from the
// environment variable QELT_LOGFILE, or, when that is unset, from a first message
// of the form "QELT_LOGFILE=<name>" (start-up uses it to put the log in the home
// folder). A leading ">>" appends to the file, a leading ">" or a plain name
// replaces it. Without a name, or when the file cannot be opened, nothing is ever
// written. Every line carries the clock time and is written with one write and a
// flush, so that several threads can log without a lock and a crash loses nothing.

#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kInstruction = "QELT_LOGFILE=";

struct LogState {
  FILE* file = nullptr;                // the open log, nullptr while logging is off
  bool set_up = false;                 // the first message has chosen the file
  std::string last_error = "Unknown";  // the text of the latest log_error
};

LogState log_state;

std::string text_format(const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (length < 0) {
    va_end(again);
    return text;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else {
    text.resize(static_cast<size_t>(length));
    vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

void log_write(std::string_view message) {
  if (!log_state.file) return;
  std::string line = log_stamp(clock_now());
  line += message;
  fwrite(line.data(), 1, line.size(), log_state.file);
  fflush(log_state.file);
}

void log_open(const std::string& setting) {
  const char* mode = "w";
  std::string name = setting;
  if (setting.starts_with(">>")) {
    mode = "a";
    name = setting.substr(2);
  } else if (setting.starts_with(">")) {
    name = setting.substr(1);
  }
  if (name.empty()) return;
  log_state.file = fopen(name.c_str(), mode);
  if (!log_state.file) return;
  log_write("Logfile \"" + name + "\" opened\n");
  log_write("QELT 0.31\n");
}

}  // namespace

void log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = text_format(format, args);
  va_end(args);
  if (!log_state.set_up) {
    log_state.set_up = true;
    bool instruction = text.starts_with(kInstruction);
    const char* variable = getenv("QELT_LOGFILE");
    if (variable) {
      log_open(variable);
    } else if (instruction) {
      log_open(text.substr(kInstruction.size()));
    }
    if (instruction) return;
  }
  log_write(text);
}

void log_error(const char* text) {
  log("Error: %s\n", text);
  log_state.last_error = text;
}

const char* last_error() { return log_state.last_error.c_str(); }

std::string log_stamp(ClockTime time) {
  char stamp[64];
  snprintf(stamp, sizeof stamp, "[%ld:%02ld:%02ld.%02ld] ", time.seconds / 3600,
           time.seconds / 60 % 60, time.seconds % 60, time.microseconds / 10000);
  return stamp;
}

void log_reset() {
  if (log_state.file) fclose(log_state.file);
  log_state = LogState{};
}
