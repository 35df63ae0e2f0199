// The message ring. Every message goes to the log as well, so a player who missed
// it on screen finds it in "lastlog.txt". The ring keeps 1000 lines; the HUD shows
// the newest few until they expire.

#include "core/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"

namespace {

struct MessageState {
  char lines[kMessageLines][kMessageLength + 1];  // ring of texts without line feeds
  int newest = -1;                                // index of the newest line
  int stored = 0;                                 // lines stored, up to kMessageLines
  int visible = 0;                                // lines the HUD shows
  double expiry = 0;                              // seconds: when the next line expires
  long posted = 0;                                // lines ever posted
};

MessageState messages;

double seconds_now() {
  ClockTime now = clock_now();
  return now.seconds + now.microseconds * 1e-6;
}

}  // namespace

void post_message(const char* text) {
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n')
    log("%s", text);
  else
    log("%s\n", text);
  messages.newest = (messages.newest + 1) % kMessageLines;
  char* line = messages.lines[messages.newest];
  std::snprintf(line, kMessageLength + 1, "%s", text);
  line[std::strcspn(line, "\n")] = 0;
  if (messages.stored < kMessageLines) ++messages.stored;
  ++messages.posted;
  if (messages.visible < kVisibleMessages) ++messages.visible;
  messages.expiry = seconds_now() + 2;
}

void post_messagef(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  post_message(text);
}

const char* message_line(int i) {
  if (i < 0 || i >= messages.stored) return "";
  return messages.lines[(messages.newest - i + kMessageLines) % kMessageLines];
}

int messages_visible() { return messages.visible; }

void messages_update(double now_seconds) {
  if (messages.visible > 0 && now_seconds >= messages.expiry) {
    --messages.visible;
    messages.expiry = now_seconds + 5;
  }
}

void messages_reset() { messages = MessageState{}; }

long messages_posted() { return messages.posted; }
