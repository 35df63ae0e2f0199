// Control scripts. Numbers are read with strtol/strtof so that a tick beyond a
// long, a value beyond a float, "nan" and "inf" are caught here rather than
// reaching the bike.
#include "race/input_script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/files.h"

namespace {

constexpr int kLineSize = 512;
constexpr float kMaxSum = 1e6f;  // far beyond any binding's sum; every channel clamps well below

const char* skip_blanks(const char* p) { return p + std::strspn(p, " \t"); }

bool line_parse(const char* p, ScriptLine* s) {
  char* end;
  errno = 0;
  s->tick = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || s->tick < 0) return false;
  for (float& sum : s->sums) {
    p = end;
    if (*p != ' ' && *p != '\t') return false;
    errno = 0;
    sum = std::strtof(p, &end);
    if (end == p || errno == ERANGE || !std::isfinite(sum) || std::fabs(sum) > kMaxSum) return false;
  }
  p = skip_blanks(end);
  return *p == 0 || *p == '\n' || *p == '\r';
}

}  // namespace

bool input_script_read(const char* path, std::vector<ScriptLine>* script, std::string* error) {
  Stream* in = stream_open(path, "rb");
  if (!in) {
    *error = std::string("can't open '") + path + "'";
    return false;
  }
  auto fail = [&](int line_number, const char* why) {
    *error = std::string(path) + ":" + std::to_string(line_number) + ": " + why;
    stream_close(in);
    return false;
  };
  std::string line;
  for (int line_number = 1;; ++line_number) {
    line.clear();
    int c;
    while ((c = stream_getc(in)) >= 0 && c != '\n') {
      if (c == 0) return fail(line_number, "a zero byte");
      if (line.size() == kLineSize) return fail(line_number, "line too long");
      line += static_cast<char>(c);
    }
    if (c < 0 && line.empty()) break;
    const char* p = skip_blanks(line.c_str());
    if (*p != '#' && *p != '\r' && *p != 0) {
      ScriptLine s;
      if (!line_parse(p, &s)) return fail(line_number, "expected TICK and nine channel values");
      script->push_back(s);
    }
    if (c < 0) break;
  }
  stream_close(in);
  return true;
}
