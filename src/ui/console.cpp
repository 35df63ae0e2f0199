// The console. Commands are matched by their first characters in table order;
// a word marked exact matches only when nothing follows it. Every reply is a
// posted message, so it reaches the log and the screen alike.
#include "ui/console.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/config.h"
#include "core/files.h"
#include "core/messages.h"
#include "net/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "render/frame.h"
#include "sound/engine.h"
#include "track/digest.h"
#include "track/track.h"
#include "ui/host.h"
#include "ui/menu.h"
#include "ui/menu_draw.h"

namespace {

// Chat is refused while the clock is no more than 2 seconds past the last accepted chat line; for
// example, after a line at 10.0 s, another at 12.0 s is refused and one at 12.1 s passes.
constexpr double kChatInterval = 2;
// Names of 1017 characters or more are refused, so the longest name plus the 7-character ".trdemo"
// suffix comes to 1023 characters.
constexpr int kDemoNameLimit = 1017;
constexpr int kShownLines = 50;
// The window height is split into 53 line heights: a half-line margin, 50 message rows, and the
// input field at 51 line heights from the top.
constexpr int kConsoleLines = 53;
constexpr const char* kDemoSuffix = ".trdemo";

// All console state lives here, so console_reset can replace it in one assignment. history[0]
// holds the unfinished line while older entries are browsed, count is how many entries are in use,
// and position is the entry shown in the field.
struct ConsoleState {
  TextField field{"> ", kConsoleCapacity, "", 0, true};
  std::array<std::string, kConsoleHistory> history;
  int count = 0;
  int position = 0;
  int scroll_back = 0;
  double last_chat = 0;
  bool chatted = false;
  PipeSetting pipe;
};

ConsoleState console;

using Command = bool (*)(const char* args);

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// The argument with leading and trailing blanks removed.
std::string trimmed(const char* args) {
  std::string text = skip_blanks(args);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.pop_back();
  return text;
}

// This is null when the followed gate slot has no bike. Commands that need a bike then return
// false, so the line stays in the field.
Bike* followed_bike() { return gate_slot(race().followed).bike; }

bool savetrackinfo(const char*) {
  trackinfo_save();
  return true;
}

bool renderstats(const char*) {
  start_options().draw_render_stats = 1;
  // Resetting the maxima makes the statistics start afresh from this command.
  render_stats_reset_maxima();
  return true;
}

bool togglespy(const char*) {
  int& spy = settings().spy;
  spy = !spy;
  post_message(spy ? "Spy mode ON" : "Spy mode OFF");
  return true;
}

bool bbopt(const char* args) {
  int& window = settings().billboard_optimize_lookahead;
  // If no number follows, the window keeps its old value, and the reply still reports it.
  text_scanf(args, "%d", &window);
  post_messagef("Billboard optimization window is now %d", window);
  return true;
}

bool pipe(const char* args) {
  Bike* bike = followed_bike();
  if (!bike) return false;
  PipeSetting p;
  // Only the "250f" and "450f" classes get the four-stroke defaults. Any values the arguments
  // leave out keep these defaults, in the scanned order: length, spread, gain, first tap, last
  // tap.
  bool four_stroke = bike->model.bike_class == "250f" || bike->model.bike_class == "450f";
  p.length = four_stroke ? 5.0f : 1.75f;
  p.spread = four_stroke ? 0.9182072f : 0.3f;
  p.gain = four_stroke ? -0.85f : -0.75f;
  p.first_tap = 0;
  p.last_tap = 15;
  text_scanf(args, "%f %f %f %d %d", &p.length, &p.spread, &p.gain, &p.first_tap, &p.last_tap);
  p.set = true;
  // The setting is kept with the slot it was applied to, so console_pipe can report which bike it
  // belongs to.
  p.slot = race().followed;
  console.pipe = p;
  engine_sound_pipe(&engine_sound(p.slot), p.length, p.spread, p.gain, p.first_tap, p.last_tap);
  post_message("Pipe updated");
  return true;
}

bool namedemo(const char* args) {
  // A refusal still returns true: the command was handled, so the line leaves the field.
  if (race().time_trial || !demo_recording()) {
    post_message("Not currently recording a demo");
    return true;
  }
  const char* word = skip_blanks(args);
  // Only the first word is kept; anything after a blank or tab is ignored.
  std::string name(word, std::strcspn(word, " \t"));
  if (name.size() >= kDemoNameLimit) {
    post_message("Name too long");
    return true;
  }
  size_t n = std::strlen(kDemoSuffix);
  // The suffix is added unless the name already ends with it: "run" becomes "run.trdemo", while
  // "run.trdemo" is left as it is.
  if (name.size() < n || name.compare(name.size() - n, n, kDemoSuffix) != 0) name += kDemoSuffix;
  demo_record_set_name(name.c_str());
  post_message("Demo name updated");
  return true;
}

bool camangle(const char* args) {
  if (!followed_bike()) return false;
  float yaw, pitch;
  // Both angles must scan and be finite; they are given in degrees.
  if (text_scanf(args, "%f %f", &yaw, &pitch) != 2 || !std::isfinite(yaw) || !std::isfinite(pitch)) {
    post_message("Usage: camangle <yaw> <pitch>");
    return true;
  }
  // This is pi/180, so 90 degrees becomes about 1.5708 radians. The main loop carries out the
  // request after the key.
  constexpr double kRadians = 0.017453292519943295;
  UiRequests& asked = ui_requests();
  asked.camera_aim = true;
  asked.camera_yaw = static_cast<float>(yaw * kRadians);
  asked.camera_pitch = static_cast<float>(pitch * kRadians);
  post_message("Camera aimed");
  return true;
}

bool fov(const char* args) {
  float degrees;
  Slider& fov = settings().fov;
  // NaN is rejected, but infinities pass and are clamped to the slider's minimum or maximum.
  if (text_scanf(args, "%f", &degrees) == 1 && !std::isnan(degrees)) {
    fov.value = std::clamp(static_cast<double>(degrees), fov.minimum, fov.maximum);
    post_message("fov set");
  } else {
    post_message("Usage: fov <degrees>");
  }
  return true;
}

bool fpshist(const char*) {
  char line[256] = "";
  const int* counts = ui_host().frame_histogram;
  // Bucket k is labelled 128 >> k (128, 64, .., 1), giving a line like "128=3 64=10 ..". snprintf
  // stops at the 256-byte buffer, so an overlong line is cut.
  for (int k = 0; k < kHistogramBuckets; ++k) {
    size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, "%d=%d ", 128 >> k, counts[k]);
  }
  // The histogram is cleared after it is printed, so the next "fpshist" counts only the frames
  // since this one.
  ui_requests().histogram_clear = true;
  post_message(line);
  return true;
}

bool forcereload(const char*) {
  race_request_track_reload();
  post_message("Track will be reloaded on next restart");
  return true;
}

// "@setups/" and as much of the name as fits in 1024 bytes.
std::string setup_file(const char* args) {
  char name[1024];
  // snprintf cuts the path to 1023 characters, so an overlong name opens a shortened file name.
  std::snprintf(name, sizeof name, "@setups/%s", trimmed(args).c_str());
  return name;
}

bool readsetup(const char* args) {
  std::string file = setup_file(args);
  Stream* in = stream_open(file.c_str(), "rb");
  // The flag is set even when the file cannot be opened.
  menu().rider_info_changed = true;
  if (!in) {
    post_message("Error reading setup");
    return true;
  }
  char line[1024];
  BikeSetup& setup = settings().setup;
  // Each "key=value" line is split at its first '='; lines without one are skipped. Trailing CR
  // and LF are removed from the value only, so "gear=3\r\n" applies key "gear" with value "3".
  while (stream_gets(in, line, sizeof line)) {
    char* equals = std::strchr(line, '=');
    if (!equals) continue;
    *equals = 0;
    char* value = equals + 1;
    size_t n = std::strlen(value);
    while (n > 0 && (value[n - 1] == '\r' || value[n - 1] == '\n')) value[--n] = 0;
    setup_apply_line(&setup, line, value);
  }
  stream_close(in);
  post_message("Setup updated");
  return true;
}

bool writesetup(const char* args) {
  std::string file = setup_file(args);
  Stream* out = stream_open(file.c_str(), "wb");
  if (out) setup_write(settings().setup, out);
  // The result of closing is checked too, so a write that fails at close is reported like a failed
  // open.
  if (!out || !stream_close(out)) {
    post_messagef("Can't write '%s'", file.c_str());
    return true;
  }
  post_message("Setup written");
  return true;
}

void hex_append(std::string* text, const uint8_t* bytes, int n) {
  // Two lowercase hex digits per byte, plus a terminator.
  char digits[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    *text += digits;
  }
}

bool randdump(const char*) {
  std::string line = "CURRENT = ";
  hex_append(&line, build_signature().data(), static_cast<int>(build_signature().size()));
  post_message(line.c_str());
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const GateSlot& g = gate_slot(slot);
    if (!g.bike) continue;
    char head[32];
    // The slot is padded to three digits, and only the first three characters of the number are
    // shown, right-aligned: slot 7 with number "12" gives "007  12 = ".
    std::snprintf(head, sizeof head, "%03d %3.3s = ", slot, g.number.c_str());
    line = head;
    hex_append(&line, g.bike->build_prints, sizeof g.bike->build_prints);
    post_message(line.c_str());
  }
  return true;
}

struct CommandWord {
  const char* word;
  bool exact;
  Command run;
};

// Matching is by prefix in table order, and the first match wins. A command not marked exact gets
// the rest of the line as its arguments, so "/fov 90" calls fov with " 90". An exact command fails
// when anything follows it, so "/togglespy now" matches nothing.
constexpr CommandWord kCommands[] = {
    {"savetrackinfo", true, savetrackinfo}, {"renderstats", true, renderstats},
    {"togglespy", true, togglespy},         {"bbopt", false, bbopt},
    {"pipe", false, pipe},                  {"namedemo", false, namedemo},
    {"camangle", false, camangle},          {"fov", false, fov},
    {"fpshist", false, fpshist},            {"forcereload", true, forcereload},
    {"readsetup", false, readsetup},        {"writesetup", false, writesetup},
    {"randdump", true, randdump},
};

// The text has already lost its slash. With no match the result is false, and the line stays in
// the field.
bool command_run(const char* text) {
  for (const CommandWord& c : kCommands) {
    size_t n = std::strlen(c.word);
    if (std::strncmp(text, c.word, n) != 0) continue;
    if (c.exact && text[n] != 0) continue;
    return c.run(text + n);
  }
  return false;
}

bool chat(const char* line) {
  double now = ui_host().real_clock;
  // The first chat always passes because chatted starts false. A refused line returns false, so it
  // stays in the field to be sent later.
  if (console.chatted && now <= console.last_chat + kChatInterval) {
    post_message("No one likes a spammer");
    return false;
  }
  // The time is recorded even when the line cannot be sent for lack of a connection.
  console.last_chat = now;
  console.chatted = true;
  if (network_online() && client().own_slot != kNoSlot) {
    network_chat(line);
    return true;
  }
  post_message("Not connected to server");
  return true;
}

void history_show(int position) {
  // The field is saved into the entry being left, so edits to a shown line, or the unfinished line
  // in entry 0, survive browsing.
  console.history[console.position] = console.field.text;
  console.position = position;
  console.field.text = console.history[position];
  console.field.cursor = static_cast<int>(console.field.text.size());
}

}  // namespace

bool console_execute(const char* line) {
  // A command may start with either a slash or a backslash.
  if (line[0] == '/' || line[0] == '\\') return command_run(line + 1);
  return chat(line);
}

void console_key(int key) {
  const MenuKeys& k = menu_keys();
  // A key code of 0 means unbound and never matches.
  auto is = [key](int code) { return code != 0 && key == code; };
  if (is(k.enter) || is(k.keypad_enter)) {
    std::string line = console.field.text;
    // A line that was not handled leaves the field and the history untouched.
    if (!console_execute(line.c_str())) return;
    console.history[0] = line;
    // Entry 0 counts once a line was entered, so the first line lands in entry 1
    // where "up" finds it.
    console.count = std::min(std::max(console.count, 1) + 1, kConsoleHistory);
    // Entries shift one place older, and whatever sits at count is dropped. For example, the first
    // line entered sets count to 2 and lands in entry 1; once count reaches 100, the oldest entry
    // falls off.
    for (int e = console.count - 1; e >= 1; --e) console.history[e] = console.history[e - 1];
    console.history[0].clear();
    console.field.text.clear();
    console.field.cursor = 0;
    console.position = 0;
  } else if (is(k.up)) {
    // "Up" moves to older entries, stopping at count - 1. With an empty history, min gives -1 and
    // max brings it back to 0.
    history_show(std::max(std::min(console.position + 1, console.count - 1), 0));
  } else if (is(k.down)) {
    history_show(std::max(console.position - 1, 0));
  } else if (is(k.page_up)) {
    console.scroll_back = std::min(console.scroll_back + 1, kConsoleScrollMax);
  } else if (is(k.page_down)) {
    console.scroll_back = std::max(console.scroll_back - 1, 0);
  } else {
    text_key(&console.field, key);
  }
}

void console_draw() {
  fill_window(MenuColour{0, 0, 0, 0.75f});
  // 53 lines of the window's height, whatever the menu layout's area.
  float lines = kLayoutLines;
  float line = lines / kConsoleLines;
  float top = 0.5f * line;
  for (int i = 0; i < kShownLines; ++i) {
    // Row i shows the message of age scroll_back + 49 - i, so with no scroll-back the bottom row
    // shows the newest message. While scrolled back, that bottom row shows a caret marker instead.
    int age = console.scroll_back + kShownLines - 1 - i;
    const char* text = message_line(age);
    if (i == kShownLines - 1 && console.scroll_back > 0) text = "^    ^    ^    ^    ^";
    text_at(text, 0.5f, top + i * line, line, kGrey);
  }
  float y = top + (kShownLines + 0.5f) * line;
  // Item 0 is made the selected item so the field is drawn as selected.
  menu().selected = 0;
  item_text(0, console.field, 0.5f, y, layout_width() - 1, true);
}

const std::string& console_field() { return console.field.text; }
int console_history_count() { return console.count; }
const std::string& console_history(int entry) { return console.history[entry]; }
int console_scroll_back() { return console.scroll_back; }
const PipeSetting& console_pipe() { return console.pipe; }

void console_reset() { console = ConsoleState{}; }
