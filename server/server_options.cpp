// The server's command line. Every option takes a value ("--laps 3" or
// "--laps=3"); numbers are checked against their ranges here, so the engine can
// trust its settings.

#include <cmath>
#include <cstdlib>
#include <string>

#include "race_server.h"

namespace {

// Accepts only when strtod used up the whole text and the result is finite and within [low, high].
// "3x" stops at 'x' and fails, while "2.5" passes and callers storing an int truncate it to 2.
bool number(const std::string& text, double low, double high, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == 0 && std::isfinite(*value) && *value >= low && *value <= high;
}

}  // namespace

std::string server_parse_options(int argc, const char* const* argv, ServerSettings* o, bool* help) {
  *help = false;
  // Remembers an explicit --laps, so a race by minutes can tell the default of 3 from a chosen
  // count.
  bool laps_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return "";
    }
    // With "=", the value is everything after the first one and arg keeps only the name, so
    // "--track=a=b" names the track "a=b".
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.resize(equals);
    } else if (arg == "--no-arcade") {
      o->no_arcade = true;
      continue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return arg + " needs a value";
    }
    double n = 0;
    // A failed range check falls through to the error. When the value was a separate argument, i
    // was already advanced, so the error quotes the option name itself.
    if (arg == "--port" && number(value, 1, 65535, &n)) o->port = static_cast<int>(n);
    else if (arg == "--track" && !value.empty()) o->track = value;
    else if (arg == "--laps" && number(value, 0, 1000, &n)) o->laps = static_cast<int>(n), laps_given = true;
    else if (arg == "--minutes" && number(value, 0, 1440, &n)) o->minutes = static_cast<int>(n);
    else if (arg == "--password" && !value.empty()) o->password = value;
    else if (arg == "--max-riders" && number(value, 1, kServerMaxRiders, &n)) o->max_riders = static_cast<int>(n);
    else if (arg == "--start-delay" && number(value, 0, 3600, &n)) o->start_delay_s = n;
    else if (arg == "--off-course-bias" && number(value, -1e6, 1e6, &n))
      o->off_course_bias = n, o->have_off_course_bias = true;
    else if (arg == "--off-course-scale" && number(value, -1e6, 1e6, &n))
      o->off_course_scale = n, o->have_off_course_scale = true;
    else return "bad option or value '" + std::string(argv[i - (equals == std::string::npos)]) + "'";
  }
  if (o->track.empty()) return "--track is required";
  // A race by time has no laps after the time unless asked for.
  if (o->minutes > 0 && !laps_given) o->laps = 0;
  // This is checked after the minutes rule. "--minutes 5" alone gives laps 0 and passes, while
  // "--laps 0" without minutes fails here.
  if (o->minutes == 0 && o->laps == 0) return "a race needs --laps or --minutes";
  return "";
}
