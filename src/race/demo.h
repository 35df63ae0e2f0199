// Demos: a recorded ride, a text header naming the track and the riders followed
// by one state record per recorded rider per step; recording, playback, rewind
// and skip.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/record_format.h"

struct Bike;
struct Stream;

constexpr const char* kDefaultDemo = "@demos/default.trdemo";  // recordings, home folder
constexpr int kDemoVersion = 5;              // the version written
constexpr int kDefaultStartTick = 1792;      // 14 s: start tick of headers without one
constexpr int kDemoLineLimit = 1023;         // bytes of a header line with its line feed
constexpr int kDemoNumberLength = 3;         // characters of a rider number that are used

// One recorded rider's texts; read headers hold pooled strings, never null.
struct DemoRider {
  const char* bike_model = "";
  const char* rider_graphics = "";
  const char* bike_graphics = "";
  const char* wheel_graphics = "";
  const char* helmet_graphics = "";
  const char* number = "";
};

// A demo's header as read.
struct DemoHeader {
  int version = kDemoVersion;       // 4 or 5
  int time_limit = 0;               // steps; 0 = none
  int laps = 0;
  int start_tick = kDefaultStartTick;
  std::string track;                // track folder name
  std::vector<DemoRider> riders;    // in slot order
  long records_start = 0;           // byte position of the first record
};

// Reads a header from a stream at its start; false when it is not valid (wrong
// magic, version not 4 or 5, fewer than three numbers, a bad rider count, a line
// without a line feed or longer than kDemoLineLimit, a track that is not a plain
// data name). Reports nothing.
bool demo_header_read(Stream* in, DemoHeader* header);

// Writes a version 5 header; false when a write failed.
bool demo_header_write(Stream* out, const char* track, int time_limit, int laps, int start_tick,
                       std::span<const DemoRider> riders);

// Bytes of one record of a demo version: 39 for 5, 26 for 4.
int demo_record_size(int version);

// A time-trial demo of a track: "@" + track folder + "/" + file.
std::string demo_track_file(const char* track, const char* file);

// ---- recording ----

// Opens `name` for writing (closing any recording first) and writes the header
// for these riders; false when the file cannot be opened (no recording is made).
bool demo_record_start(const char* name, const char* track, int time_limit, int laps, int start_tick,
                       std::span<const DemoRider> riders);

// Appends one record per recorded rider (`record_encode` of each bike, in header
// order) and flushes. A missing or null bike writes a zeroed record, so every
// tick keeps the header's rider count.
void demo_record_tick(std::span<Bike* const> bikes);

// Appends ready-made records (the network history's) for one tick and flushes;
// `count` is capped and padded to the header's rider count.
void demo_record_write(const uint8_t (*records)[kRecordSize], int count);

// Closes the recording; with a final name pending, "@demos/default.trdemo" is
// renamed to "@demos/" + name and the name is forgotten.
void demo_record_close();

// The final name the recording takes when closed ("" = keep the default name).
void demo_record_set_name(const char* name);

// True while a recording is open.
bool demo_recording();

// ---- playback ----

// Opens a demo and reads its header; false (and closed) when it does not open or
// the header is not valid, which is posted with the file's name. Closes any
// playback first.
bool demo_play_open(const char* name);

// The header of the demo playing, or nullptr.
const DemoHeader* demo_play_header();

// Reads one record per demo rider of one tick. The playback bikes (slot mode 1,
// slot order) take the first records in turn: a record read in full is applied
// and the bike's slot state becomes valid, otherwise it becomes not valid. The
// records of riders without a bike are read and dropped. Version 4 records are
// read but not applied (their slots are not valid).
void demo_play_tick(std::span<Bike* const> bikes);

// True when the last record of this slot was read in full and applied.
bool demo_state_valid(int slot);

// Closes the playback; every slot becomes not valid.
void demo_play_close();

// True while a demo plays.
bool demo_playing();

// ---- rewind and skip ----

// Two ticks before the one a seek by `seconds` from `tick` lands on:
// tick + seconds x 128 - 2 (the step count truncated), at least 0.
int demo_seek_target(int tick, float seconds);

// Byte position of the records of tick `target`.
long demo_seek_position(long records_start, int target, int riders, int record_size);

// Stands the playback bikes at the records of `tick`: moves to the records of
// tick - 1 and reads two ticks, so the bikes get both the position and the
// velocity of the move into it (tick 0 reads one). False, with nothing read,
// when no demo plays or the stream cannot move there (a compressed demo, or the
// records end before it).
bool demo_play_from(int tick, std::span<Bike* const> bikes);

// Closes recording and playback without renaming and forgets everything (tests).
void demo_reset();

// ---- the demos in the data ----

constexpr int kDemoPageSize = 20;

// A demo found in the data: its file name and the name the playback menu shows.
struct DemoEntry {
  std::string file;
  std::string name;
};

// Fills the demo list (every "demos/*.trdemo" of the file layer) and its first page.
void demo_list_build();

// The demos found by demo_list_build, and the first page of their names.
const std::vector<DemoEntry>& demo_list();
const std::array<std::string, kDemoPageSize>& demo_page();

// Forgets the list (tests).
void demo_list_reset();
