// Demo recording and playback.
//
// A demo file is a text header followed by binary records:
//
//   TR05 <riders> <time limit in steps> <laps> <start tick>
//   <track folder>
//   <bike model>|<rider>|<bike>|<wheel>|<helmet graphics>    (per rider, slot order)
//   <number>
//   records: for every tick from set-up on, one per rider in header order
//
// Every header line ends with a line feed; records begin at the first byte after
// the header, so the records of tick t start at records_start + t x riders x
// record size. Recording appends and flushes one tick's records after every step;
// playback reads one tick's records per step into the passive bikes. Standing the
// bikes at a tick (a rewind) moves the stream to the tick before and reads two
// ticks, so the bikes get both a position and the velocity of the move into it.
//
// The module owns at most one recording and one playback stream; the caller
// (race control, the network client) decides which bikes take part, passing them
// in slot order.
#include "race/demo.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "core/cmdline.h"
#include "core/files.h"
#include "core/messages.h"
#include "platform/log.h"
#include "platform/pool.h"
#include "race/state_record.h"

namespace {

constexpr int kVersionOld = 4;
constexpr const char* kDemoFolder = "@demos/";

struct DemoState {
  Stream* recording = nullptr;                // the open recording, or none
  std::string recording_name;                 // the data name it is written under
  int recorded_riders = 0;                    // records per tick written
  std::string final_name;                     // given by "namedemo"; empty = none
  Stream* playback = nullptr;                 // the open playback, or none
  DemoHeader header;                          // of the playback
  std::array<bool, kMaxSlots> state_valid{};  // per slot: the last record was read in full
};

DemoState demo;

struct DemoList {
  std::vector<DemoEntry> demos;                 // every demo in the data
  std::array<std::string, kDemoPageSize> page;  // the playback menu's first page
};

DemoList found;

// One header line without its line feed; false at the end of the data before a
// line feed, or when the line with its line feed is longer than the limit.
bool line_read(Stream* in, std::string* line, long* consumed) {
  line->clear();
  for (;;) {
    int c = stream_getc(in);
    if (c < 0) return false;
    ++*consumed;
    if (c == '\n') return true;
    if (static_cast<int>(line->size()) + 1 >= kDemoLineLimit) return false;
    line->push_back(static_cast<char>(c));
  }
}

const char* pooled(const std::string& text) {
  const char* copy = pool_string(text.c_str());
  return copy ? copy : "";
}

// "a|b|c|d|e": the five graphics fields; missing trailing fields are empty.
void rider_fields_split(const std::string& line, DemoRider* rider) {
  const char** fields[5] = {&rider->bike_model, &rider->rider_graphics, &rider->bike_graphics,
                            &rider->wheel_graphics, &rider->helmet_graphics};
  size_t from = 0;
  for (int k = 0; k < 5; ++k) {
    if (from > line.size()) {
      *fields[k] = pooled("");
      continue;
    }
    size_t bar = k < 4 ? line.find('|', from) : std::string::npos;
    size_t end = bar == std::string::npos ? line.size() : bar;
    *fields[k] = pooled(line.substr(from, end - from));
    from = bar == std::string::npos ? line.size() + 1 : bar + 1;
  }
}

void states_forget() { demo.state_valid.fill(false); }

void state_set(const Bike* bike, bool valid) {
  if (bike->slot >= 0 && bike->slot < kMaxSlots) demo.state_valid[bike->slot] = valid;
}

}  // namespace

bool demo_header_read(Stream* in, DemoHeader* header) {
  DemoHeader h;
  std::string line;
  long consumed = 0;
  if (!line_read(in, &line, &consumed)) return false;
  int riders = 0;
  int numbers = text_scanf(line.c_str(), "TR%d %d %d %d %d", &h.version, &riders, &h.time_limit,
                            &h.laps, &h.start_tick);
  if (numbers < 3 || (h.version != kVersionOld && h.version != kDemoVersion)) return false;
  if (numbers < 4) h.laps = 0;
  if (numbers < 5) h.start_tick = kDefaultStartTick;
  // More riders than slots could never be played and only a broken file claims them.
  if (riders < 0 || riders > kMaxSlots) return false;

  if (!line_read(in, &line, &consumed)) return false;
  // The track name becomes a path: it must stay inside the data.
  if (!file_name_plain(line)) return false;
  h.track = line;
  for (int k = 0; k < riders; ++k) {
    DemoRider rider;
    if (!line_read(in, &line, &consumed)) return false;
    rider_fields_split(line, &rider);
    if (!line_read(in, &line, &consumed)) return false;
    rider.number = pooled(line.substr(0, kDemoNumberLength));
    h.riders.push_back(rider);
  }
  h.records_start = consumed;
  *header = std::move(h);
  return true;
}

bool demo_header_write(Stream* out, const char* track, int time_limit, int laps, int start_tick,
                       std::span<const DemoRider> riders) {
  bool ok = stream_printf(out, "TR%02d %d %d %d %d\n", kDemoVersion, static_cast<int>(riders.size()),
                          time_limit, laps, start_tick) > 0;
  ok &= stream_printf(out, "%s\n", track) > 0;
  for (const DemoRider& r : riders)
    ok &= stream_printf(out, "%s|%s|%s|%s|%s\n%s\n", r.bike_model, r.rider_graphics, r.bike_graphics,
                        r.wheel_graphics, r.helmet_graphics, r.number) > 0;
  return ok;
}

int demo_record_size(int version) { return version == kVersionOld ? kRecordSizeV4 : kRecordSize; }

std::string demo_track_file(const char* track, const char* file) {
  return std::string("@") + track + "/" + file;
}

// ---- recording ----

bool demo_record_start(const char* name, const char* track, int time_limit, int laps, int start_tick,
                       std::span<const DemoRider> riders) {
  demo_record_close();
  Stream* out = stream_open(name, "wb");
  if (!out) {
    post_messagef("Can't write the demo '%s'", name);
    return false;
  }
  demo.recording_name = name;
  demo_header_write(out, track, time_limit, laps, start_tick, riders);
  stream_flush(out);
  demo.recording = out;
  demo.recorded_riders = static_cast<int>(riders.size());
  return true;
}

void demo_record_tick(std::span<Bike* const> bikes) {
  if (!demo.recording) return;
  std::vector<std::array<uint8_t, kRecordSize>> records(demo.recorded_riders);
  for (int k = 0; k < demo.recorded_riders; ++k) {
    records[k].fill(0);
    if (k < static_cast<int>(bikes.size()) && bikes[k]) record_encode(bikes[k], records[k].data());
  }
  stream_write(demo.recording, records.data(), records.size() * kRecordSize);
  stream_flush(demo.recording);
}

void demo_record_write(const uint8_t (*records)[kRecordSize], int count) {
  if (!demo.recording) return;
  static constexpr uint8_t kEmpty[kRecordSize] = {};
  for (int k = 0; k < demo.recorded_riders; ++k)
    stream_write(demo.recording, k < count ? records[k] : kEmpty, kRecordSize);
  stream_flush(demo.recording);
}

void demo_record_close() {
  if (!demo.recording) return;
  bool written = stream_close(demo.recording);
  demo.recording = nullptr;
  if (!written) {
    post_messagef("Can't write the demo '%s'", demo.recording_name.c_str());
    demo.final_name.clear();
    return;
  }
  if (!demo.final_name.empty()) {
    std::string renamed = kDemoFolder + demo.final_name;
    if (!file_rename(demo.recording_name.c_str(), renamed.c_str()))
      post_messagef("Can't write the demo '%s'", renamed.c_str());
    demo.final_name.clear();
  }
}

void demo_record_set_name(const char* name) { demo.final_name = name ? name : ""; }

bool demo_recording() { return demo.recording != nullptr; }

// ---- playback ----

bool demo_play_open(const char* name) {
  demo_play_close();
  Stream* in = stream_open(name, "rb");
  if (!in) return false;
  DemoHeader header;
  if (!demo_header_read(in, &header)) {
    post_messagef("'%.900s' is not a demo (bad header)", name);
    stream_close(in);
    return false;
  }
  demo.playback = in;
  demo.header = std::move(header);
  return true;
}

const DemoHeader* demo_play_header() { return demo.playback ? &demo.header : nullptr; }

void demo_play_tick(std::span<Bike* const> bikes) {
  if (!demo.playback) return;
  const int riders = static_cast<int>(demo.header.riders.size());
  const int size = demo_record_size(demo.header.version);
  uint8_t record[kRecordSize];
  int rider = 0;
  for (Bike* bike : bikes) {
    if (!bike) continue;
    if (rider >= riders) {
      state_set(bike, false);
      continue;
    }
    ++rider;
    bool whole = stream_read(demo.playback, record, size) == static_cast<size_t>(size);
    bool applies = whole && size == kRecordSize;
    if (applies) {
      // A bike without a valid state has no previous pose to take a velocity from.
      bool moving = bike->slot >= 0 && bike->slot < kMaxSlots && demo.state_valid[bike->slot];
      record_apply(bike, record, moving ? 1 : 0);
    }
    state_set(bike, applies);
  }
  for (; rider < riders; ++rider) stream_read(demo.playback, record, size);
}

bool demo_state_valid(int slot) { return slot >= 0 && slot < kMaxSlots && demo.state_valid[slot]; }

void demo_play_close() {
  if (demo.playback) stream_close(demo.playback);
  demo.playback = nullptr;
  demo.header = DemoHeader{};
  states_forget();
}

bool demo_playing() { return demo.playback != nullptr; }

// ---- rewind and skip ----

int demo_seek_target(int tick, float seconds) {
  long long steps = static_cast<long long>(static_cast<double>(seconds) / kStep);
  long long target = static_cast<long long>(tick) + steps - 2;
  return static_cast<int>(std::clamp<long long>(target, 0, 0x7fffffff - 2));
}

long demo_seek_position(long records_start, int target, int riders, int record_size) {
  return records_start + static_cast<long>(target) * riders * record_size;
}

bool demo_play_from(int tick, std::span<Bike* const> bikes) {
  if (!demo.playback) return false;
  int first = std::max(tick - 1, 0);
  if (!stream_seek(demo.playback, demo_seek_position(demo.header.records_start, first,
                                                     static_cast<int>(demo.header.riders.size()),
                                                     demo_record_size(demo.header.version))))
    return false;
  states_forget();
  for (int t = first; t <= tick; ++t) demo_play_tick(bikes);
  return true;
}

void demo_reset() {
  if (demo.recording) stream_close(demo.recording);
  if (demo.playback) stream_close(demo.playback);
  demo = DemoState{};
}

void demo_list_build() {
  found.demos.clear();
  for (const std::string& name : file_list()) {
    if (name.compare(0, 6, "demos/") != 0 || !name.ends_with(".trdemo")) continue;
    std::string rest = name.substr(name.rfind('/') + 1);
    size_t dot = rest.rfind('.');
    found.demos.push_back({name, dot == std::string::npos ? rest : rest.substr(0, dot)});
    if (start_options().debug_level > 0)
      log("%s -> %s\n", name.c_str(), found.demos.back().name.c_str());
  }
  for (int i = 0; i < kDemoPageSize; ++i)
    found.page[i] = i < static_cast<int>(found.demos.size()) ? found.demos[i].name : "";
}

const std::vector<DemoEntry>& demo_list() { return found.demos; }
const std::array<std::string, kDemoPageSize>& demo_page() { return found.page; }

void demo_list_reset() { found = DemoList{}; }
