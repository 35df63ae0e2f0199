// The online client: the connection to a race server, its protocol states, the
// reliable channel, the clocks, and the received riders and their state
// histories. It never touches the race: before each exchange the game fills its
// outbox with what the server must hear, and what arrives waits in its inbox for
// the game to apply. Everything runs on the main thread inside the game tick.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/record_format.h"
#include "net/wire.h"
#include "platform/udp.h"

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

// What the game tells the client before each exchange.
struct ClientOutbox {
  int race_tick = 0;                      // the race clock
  bool results_final = false;             // the race's results are written
  bool own_bike = false;                  // our slot holds a bike; the three below are its
  uint8_t own_record[kRecordSize] = {};   // state now
  int own_progress = 0;                   // course entries passed
  int own_last_pass_tick = 0;             // tick of the last of them (the race tick if unknown)
  std::string rider_info;                 // our rider info text; empty: the bike setup's choices
  bool rider_menu_open = false;           // a menu that edits our rider is open
};

// What arrived, for the game to apply to the race in order.
enum class ClientEventKind {
  kRaceStart,     // START: set the race up from the announced riders
  kJoined,        // the race set up here is joined
  kRaceClock,     // the server's clock is known: the race clock jumps to `tick`
  kState,         // a remote rider's state for `tick`, `steps` after his previous one (0: first)
  kCrossing,      // a remote rider passed course entry `index` at `tick`
  kCrossingsEnd,  // a batch of crossings is complete: the standings follow
};
struct ClientEvent {
  ClientEventKind kind;
  int slot = 0;
  int tick = 0;
  int index = 0;  // kCrossing: the course entry
  int steps = 0;  // kState
  uint8_t record[kRecordSize] = {};  // kState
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
  bool no_arcade = false;  // the server forbids arcade physics; the game follows it
  double off_course_bias = 10, off_course_scale = 1.5;
  bool race_over_seen = false;  // NEW_RACE arrived after a finished race (the runner stops)
  ClientOutbox outbox;
  std::vector<ClientEvent> inbox;
  // Simulated trouble on the way in: fake lag (ms) and loss (%).
  struct Delayed {
    std::vector<uint8_t> bytes;
    double arrival;
  };
  std::deque<Delayed> delayed;
};

const ClientRecord& client();
ClientRecord& client_mutable();  // tests and the runner

// What the server must hear, filled by the game before each exchange.
ClientOutbox& client_outbox();

// What arrived since the last call, oldest first; the inbox starts again empty.
std::vector<ClientEvent> client_inbox_take();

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

// Once per game tick, before race control: network_receive reads every waiting
// datagram into the inbox, network_send sends what is due. network_tick does both.
void network_receive(double now);
void network_send(double now);
void network_tick(double now);

// Leaves the race with a message: the set-up failed or the track differs.
void network_leave(const char* message);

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

// Lag and clock offset in milliseconds for the HUD and the menu (the offset of
// the estimated server clock from the race clock).
int lag_ms(int ticks);
int clock_offset_ms(int race_tick);
