// The online client: the connection to a race server, its protocol states, the
// reliable channel, the clocks, and the received riders and their state histories
// that race control reads. Everything runs on the main thread inside the game tick.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "net/wire.h"
#include "platform/udp.h"
#include "race/state_record.h"

constexpr int kHistoryLength = 128;  // state records kept per slot
constexpr int kSlotKindRemote = 5;   // announced by RIDER_INFO
constexpr int kSlotKindOwn = 1;      // our own slot, set by START

// Protocol states: each names the packet it sends.
enum ProtocolState {
  kContacting = 0, kIdentifying = 3, kRaceAnnounced = 5, kReceivingRiders = 7, kRaceSetUp = 9,
  kJoined = 11, kRestarting = 14, kDisconnecting = 15,
};

struct StateHistory {
  uint8_t records[kHistoryLength][kRecordSize] = {};
  uint32_t ticks[kHistoryLength] = {};
  int newest = -1;  // index of the newest record, -1 when empty
  int count = 0;
};

struct NetSlot {
  int kind = 0;
  RiderInfo info;
  uint32_t last_record_tick = 0;
  int lag = 0;  // ticks
  StateHistory history;
};

// A reliable message in a queue: the whole datagram, and for an outgoing one the
// time it goes out again.
struct ReliableBlock {
  std::vector<uint8_t> bytes;
  uint32_t sequence = 0;
  double resend_time = 0;
};

struct ClientRecord {
  std::optional<std::string> connect_target;  // set while online
  int socket = -1;
  UdpAddress server;
  int protocol_state = kContacting;
  double last_send_time = 0;
  int own_slot = kNoSlot;
  uint32_t connection_id = 0;
  uint32_t race_id = 0;
  int highest_acknowledged = kNoSlot;
  uint32_t latest_server_tick = 0;
  uint32_t estimated_server_tick = 0;
  uint32_t outgoing_sequence = 0, expected_sequence = 0;
  std::deque<ReliableBlock> outgoing;
  std::deque<ReliableBlock> held;  // ordered by sequence number
  std::string track_name;
  int time_limit = 0, laps = 0;
  uint32_t start_tick = 0;
  int start_position = kNoSlot;
  uint8_t track_digest[20] = {};
  std::vector<NetSlot> slots = std::vector<NetSlot>(kWireSlots);  // on the heap: 800 KB of histories
  int own_lag = 0;
  int last_reported_crossings = 0;
  bool rider_info_changed = false;
  bool no_arcade = false;
  double off_course_bias = 10, off_course_scale = 1.5;
  bool race_over_seen = false;  // NEW_RACE arrived after a finished race (the runner stops)
  // Simulated trouble on the way in: fake lag (ms) and loss (%).
  struct Delayed {
    std::vector<uint8_t> bytes;
    double arrival;
  };
  std::deque<Delayed> delayed;
};

// What the client needs from the rest of the program, set once by the game or
// the runner (tests set their own).
struct ClientHooks {
  // Race set-up from the received slots; false when it failed.
  bool (*race_setup)() = nullptr;
  // The local rider's info text; without it, the bike setup's choices.
  std::string (*rider_info)() = nullptr;
  // True while a menu that edits the rider info is open.
  bool (*rider_menu_open)() = nullptr;
};

const ClientRecord& client();
ClientRecord& client_mutable();  // tests and the runner
void client_set_hooks(const ClientHooks& hooks);

// Online: a connect target is set.
bool network_online();

// Starts connecting at the next network tick.
void network_connect(const std::string& target);

// Leaves the server: gracefully (DISCONNECT until answered) or at once.
void network_disconnect(bool graceful);

// Closes the socket and clears the connection record.
void network_reset();

// The Request Restart item.
void network_request_restart();

// Once per game tick, before race control.
void network_tick(double now);

// A chat line for the server (the console).
void network_chat(const std::string& text);

// The receiving side, for one datagram (also used by tests and the fuzz target).
void client_dispatch(const uint8_t* data, size_t length);

// The timed sending: reliable resend, the 1 s packets, state 11's work.
void periodic_send(double now);

// Appends a reliable message (subtype and payload) to the outgoing queue.
void queue_reliable(uint8_t subtype, const uint8_t* payload, size_t length);

// The slot's record at a tick, blended from its history; false when the history
// has nothing at or before it.
bool client_state_at(int slot, uint32_t tick, uint8_t out[kRecordSize]);

// The newest record of a slot and its tick; false when none.
bool client_newest_state(int slot, uint8_t out[kRecordSize], uint32_t* tick);

// A remote rider whose newest state is a second or more old.
bool client_rider_stale(int slot, int tick);

// The online clock adjustment of a frame advance: `behind` seconds behind the
// server, before or after the gate drop.
double online_advance_scale(double behind, bool before_gate);

// A frame advance of `advance` seconds, scaled so the race clock closes on a
// server clock `behind` seconds ahead, but never gaining more than `behind`:
// after a long stall a scaled advance would overshoot the server's clock.
double online_catch_up(double advance, double behind, bool before_gate);

// That advance now, from the newest server tick; unscaled until the server's
// clock is known.
double online_clock_advance(double advance);

// Lag and clock offset in milliseconds for the HUD and the menu.
int lag_ms(int ticks);
int clock_offset_ms();
