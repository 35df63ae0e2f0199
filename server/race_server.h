// The race server's protocol engine: clients keyed by address, the handshake,
// the state relay, reliable messages both ways and the race cycle. It owns no
// socket and reads no clock: datagrams come in through server_receive, time
// through `now` (seconds, any monotonic origin), and everything it sends or logs
// goes out through the callbacks, so tests and fuzzers drive it directly.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/record_format.h"
#include "net/wire.h"
#include "platform/udp.h"
#include "track/laps.h"

constexpr int kServerMaxRiders = 63;          // a STATE entry carries the slot in 6 bits
constexpr int kServerTicksPerSecond = 128;
constexpr int kServerEntriesPerDatagram = 21; // 17 + 21 * 47 = 1004 bytes
constexpr int kServerOutQueueLimit = 256;     // reliable messages waiting for one client
constexpr int kServerHeldLimit = 64;          // how far ahead of the next expected one a reliable may be
constexpr int kServerRateLimit = 200;         // datagrams per second from one client
constexpr int kServerStrangerRate = 400;      // answered datagrams per second to all unknown addresses
constexpr int kServerConnectRate = 200;       // of which kept for CONNECTs
constexpr int kServerSourceRate = 8;          // answered datagrams per second to one unknown address
constexpr int kServerSourcesTracked = 1024;   // unknown addresses counted per second; past that, refused
constexpr double kServerInfoDeadline = 5.0;   // seconds from ACCEPT to CLIENT_INFO
constexpr double kServerHalfOpenHold = 1.0;   // seconds after which a client short of CLIENT_INFO gives way to a newcomer
constexpr int kServerEntryTicks = 16;         // least ticks per course entry a rider advances
constexpr double kServerSilentRacer = 1.0;    // seconds without a STATE before a racer stops holding up the end
constexpr int kServerCrossingsPerMessage = 32;
constexpr double kServerPasswordWait = 1.0;   // seconds an address waits after a wrong password, doubling
constexpr int kServerRaceIdsKept = 4;         // race ids told to one client that it may still quote
constexpr int kServerChatRate = 4;            // chat lines per second from one client; more are dropped
constexpr double kServerSilentTimeout = 10.0; // seconds without a datagram before a client is dropped
constexpr double kServerReliableResend = 0.5; // seconds
constexpr double kServerNewRaceResend = 1.0;  // seconds
constexpr double kServerResultsPause = 5.0;   // seconds from the results to NEW_RACE
constexpr double kServerDrainLimit = 30.0;    // longest wait for the riders to take every message
constexpr double kServerRelayWait = 0.001;    // seconds a relayed state may wait for the rest of its cycle
constexpr int kServerClockTicks = 32;         // ticks between the empty STATEs that keep a client's clock
constexpr double kServerClockLate = 0.5;      // seconds after which one goes out off its tick
constexpr int kServerNoPosition = kNoSlot;    // start position of a warm-up rider

struct ServerSettings {
  int port = kDefaultPort;
  std::string track;
  int laps = 3;            // with minutes > 0: laps ridden after the time is up
  int minutes = 0;         // 0: the race is by laps
  std::string password;    // empty: none
  int max_riders = kServerMaxRiders;
  double start_delay_s = 10;
  bool no_arcade = false;
  bool have_off_course_bias = false, have_off_course_scale = false;
  double off_course_bias = 0, off_course_scale = 0;
  uint64_t seed = 1;       // connection ids
};

// What the engine needs of the loaded track.
struct ServerTrack {
  std::string name;
  uint8_t digest[20] = {};
  LapLayout laps;              // the course's entries of the first lap and of every later lap
};

enum class ClientPhase { kAccepted, kSetup, kJoined };

struct ServerClient {
  UdpAddress address;
  uint32_t connection_id = 0;
  int slot = 0;
  ClientPhase phase = ClientPhase::kAccepted;
  double last_heard = 0;
  double accepted_at = 0;
  bool connect_again = false;  // a CONNECT came since it joined: a CLIENT_INFO now is a restart
  double connect_answered = -1;
  double rate_window = 0;  // start of the current one-second window
  int rate_count = 0;
  double chat_window = 0;
  int chat_count = 0;
  std::string rider_info;  // as the client sent it; empty before CLIENT_INFO
  std::string name;
  // The race this client was told about (RACE_INFO) and its place in it.
  uint32_t race_id = 0;
  int start_position = -1;  // -1: START not sent yet
  uint32_t earlier_race_id = 0;  // the one before, whose acks may still be on their way
  double new_race_sent = -1;  // last NEW_RACE to it, -1 none
  uint32_t new_race_id = 0;   // the race id that NEW_RACE named
  uint32_t told_ids[kServerRaceIdsKept] = {};  // the latest race ids sent to it, newest first
  int told_above = -1;        // the highest slot whose RIDER_INFO it was sent in this race
  // Bike state and clock.
  bool has_record = false;
  uint8_t record[kRecordSize] = {};
  uint32_t record_tick = 0;
  uint32_t lag = 0;         // ticks
  uint32_t echo_tick = 0;   // its tick from its latest STATE
  double last_state = -1;   // when its latest STATE came
  double clock_sent = -1;   // the last empty STATE to it
  bool in_batch = false;
  // Race progress: crossings count = highest crossing index + 1.
  int progress = 0;
  uint32_t last_crossing_tick = 0;
  bool finished = false;
  bool settings_sent = false;
  bool remove = false;      // kicked, timed out or gone: swept after the current call
  // Reliable messages from the client.
  uint32_t next_in = 0;
  std::map<uint32_t, std::vector<uint8_t>> held;  // arrived early: sequence, subtype and payload
  // Reliable messages to the client: whole datagrams; the front is in flight.
  std::deque<std::vector<uint8_t>> out;
  uint32_t next_out = 0;
  double out_sent = -1;
};

enum class RacePhase { kWaiting, kRunning, kOver };

struct ServerRace {
  uint32_t id = 1;
  double announce_time = 0;  // wall time of server tick 1
  bool announced = false;    // a RACE_INFO of it went out, so its clock is fixed
  RacePhase phase = RacePhase::kWaiting;
  uint32_t start_tick = 1;
  uint32_t time_limit = 0;   // ticks, 0 by laps
  int final_lap = 0;         // lap whose completion finishes; 0 not known yet (time races)
  int next_position = 0;
  int racers = 0;            // riders who got a start position
  double over_time = 0;
};

using ServerSend = std::function<void(const uint8_t* data, int length, const UdpAddress& to)>;
using ServerLog = std::function<void(const std::string& line)>;

struct RaceServer {
  ServerSettings settings;
  ServerTrack track;
  ServerSend send;
  ServerLog log;
  std::vector<ServerClient> clients;  // at most settings.max_riders
  ServerRace race;
  std::mt19937_64 random;
  double last_work = -1;     // last 128 Hz pass
  uint32_t last_work_tick = 0;
  double stranger_window = 0;
  int stranger_count = 0;
  int connect_count = 0;
  std::map<uint64_t, int> source_counts;  // unknown addresses answered this second
  std::map<uint32_t, std::pair<double, double>> password_wait;  // host: refused until, next wait
  std::map<std::string, std::pair<double, int>> refusals;  // log line: first in its second, repeats
  // Slots whose newest state waits to be relayed, and since when.
  std::vector<int> batch;
  double batch_since = 0;
  bool batch_complete = false;  // every state of the cycle is in: the next server_tick sends it
  uint64_t datagrams_in = 0, datagrams_out = 0;
  uint64_t batches_complete = 0, batches_waited = 0;  // relay batches sent whole, and on the timer
};

// Sets the server up and announces race 1 (its clock starts with the first rider).
void server_start(RaceServer* server, const ServerSettings& settings, const ServerTrack& track,
                  ServerSend send, ServerLog log, double now);

// Handles one received datagram; anything malformed or unexpected is dropped.
// A relay batch it completes goes out with the next server_tick, so a caller
// with several datagrams waiting hands them all in first.
void server_receive(RaceServer* server, const uint8_t* data, int length, const UdpAddress& from,
                    double now);

// Relay flushes, resends, timeouts and the race cycle. Call after each burst of
// received datagrams and at least every millisecond or two.
void server_tick(RaceServer* server, double now);

// The wall time of the next thing to do: a tick boundary or a waiting batch.
double server_next_event(const RaceServer& server, double now);

// The race clock: 1 at the announcement, 128 a second.
uint32_t server_race_tick(const RaceServer& server, double now);

// The client at a slot, nullptr when the slot is free.
const ServerClient* server_client_at(const RaceServer& server, int slot);

// The reason a server could not be set up from a command line; empty when the
// settings were read. A "--help" leaves `help` true.
std::string server_parse_options(int argc, const char* const* argv, ServerSettings* settings,
                                 bool* help);
