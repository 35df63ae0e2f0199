// The online client. Datagrams are read through WireReader, so a short or
// malformed packet fails its checks and is ignored; slots named by the server
// are checked against our 160 before anything is stored. What the race must
// learn goes into the inbox in arrival order; what the server must hear of our
// ride is read from the outbox the game filled before the exchange.

#include "net/client.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/cmdline.h"
#include "core/config.h"
#include "core/messages.h"
#include "core/random.h"
#include "core/units.h"
#include "platform/log.h"

namespace {

// periodic_send repeats the current protocol state's packet at most once per this many seconds,
// counted from last_send_time.
constexpr double kRepeatSeconds = 1.0;    // handshake packets
// Only the head of the outgoing queue is in flight; it goes out again every half second until its
// acknowledgment pops it.
constexpr double kResendSeconds = 0.5;    // the reliable head
// Bounds both how far ahead of expected_sequence a reliable message may be and how many
// out-of-order messages the held queue keeps.
constexpr size_t kHeldLimit = 1024;       // early reliable messages kept
// queue_reliable drops a new message without notice once this many wait.
constexpr size_t kOutgoingLimit = 4096;   // reliable messages waiting to go
// While fake lag is on, receive_all drops datagrams past this many waiting.
constexpr size_t kDelayedLimit = 1024;    // datagrams held back by a fake lag
// Server ticks are checked against this before being cast to int, so a stored tick always fits the
// race's int clock.
constexpr uint32_t kLatestTick = 1u << 30;  // 97 days of racing: a server clock beyond is refused

// The single connection record; network_reset replaces it whole, keeping only its outbox and
// inbox.
ClientRecord record;
ClientRecord& c = record;

void event_add(const ClientEvent& event) { c.inbox.push_back(event); }

// The server password of --password; empty for none.
const std::string& password() { return start_options().password; }

// udp_error's text is posted only when non-empty, clipped to 100 characters.
void post_send_error() {
  const char* error = udp_error();
  if (*error) post_messagef("sendto error (%.100s)", error);
}

// Sends a datagram; the log message (if any) goes out only when the send worked.
bool send_datagram(const WireWriter& w, const char* message = nullptr) {
  // Nothing is sent before a socket is open or when the writer's ok flag is cleared.
  if (c.socket < 0 || !w.ok) return false;
  if (udp_send(c.socket, w.data, w.length, c.server) < 0) {
    post_send_error();
    return false;
  }
  if (message) post_message(message);
  return true;
}

// Every packet after CONNECT opens with its type, the slot and the connection id that ACCEPT gave.
void head(WireWriter* w, uint8_t type) {
  w->u8(type);
  w->i32(c.own_slot);
  w->u32(c.connection_id);
}

// Zeroing last_send_time lets periodic_send send the new state's packet at its next call instead
// of up to a second later.
void state_set(int state) {
  c.protocol_state = state;
  c.last_send_time = 0;
}

void slots_clear() {
  for (NetSlot& slot : c.slots) slot = NetSlot{};
}

// The local rider's info: the bike setup's choices, or the text the game gave.
std::string own_rider_info(size_t room) {
  // A non-empty outbox text is parsed and formatted again so it fits `room`.
  if (!c.outbox.rider_info.empty()) return rider_info_format(rider_info_parse(c.outbox.rider_info), room);
  const BikeSetup& b = settings().setup;
  RiderInfo info{choice_text(b.bike), choice_text(b.rider_texture), choice_text(b.bike_texture),
                 choice_text(b.wheel_texture), choice_text(b.head_texture), b.number.text, b.name.text};
  return rider_info_format(info, room);
}

// A ring of kHistoryLength records: a repeat of the newest tick is skipped. From newest 127 the
// next record overwrites index 0, and count stops at 128.
void history_append(StateHistory* h, const uint8_t record[kRecordSize], uint32_t tick) {
  if (h->newest >= 0 && h->ticks[h->newest] == tick) return;
  h->newest = (h->newest + 1) % kHistoryLength;
  std::memcpy(h->records[h->newest], record, kRecordSize);
  h->ticks[h->newest] = tick;
  h->count = std::min(h->count + 1, kHistoryLength);
}

// Only the first server tick, while latest_server_tick is 0, moves the race clock. Later ticks
// only move the clocks forward, so a reordered older packet changes nothing.
void time_sync(uint32_t server_tick) {
  if (c.latest_server_tick == 0) {
    // The race clock jumps to the server's; later lags are measured from there.
    ClientEvent clock{ClientEventKind::kRaceClock};
    clock.tick = static_cast<int>(server_tick);
    event_add(clock);
    c.outbox.race_tick = clock.tick;
  }
  if (c.latest_server_tick < server_tick) c.latest_server_tick = c.estimated_server_tick = server_tick;
}

// An echo of 0 carries no lag. With race_tick 1000 and echo 940 the lag is 60 ticks. The clamp
// keeps the int cast in range for any uint32 echo.
void echo_lag(uint32_t echo) {
  if (echo == 0) return;
  constexpr int64_t kLimit = kLatestTick;
  int64_t lag = static_cast<int64_t>(c.outbox.race_tick) - static_cast<int64_t>(echo);
  c.own_lag = static_cast<int>(std::clamp(lag, -kLimit, kLimit));
}

// Called after each TIME or STATE, so the first of them after START joins the race; later calls do
// nothing.
void joined_from_race_set_up() {
  if (c.protocol_state != kRaceSetUp) return;
  event_add({ClientEventKind::kJoined});
  state_set(kJoined);
}

// The ok check comes after the read, so a packet too short for the id never matches.
bool race_id_matches(WireReader* r) { return r->u32() == c.race_id && r->ok; }

// ---- Packets from the server -------------------------------------------

void on_accept(WireReader& r) {
  // All fields are read before the single ok check; only the first ACCEPT while contacting is
  // taken.
  int slot = r.i32();
  uint32_t id = r.u32();
  int version = r.i32();
  if (!r.ok || c.protocol_state != kContacting) return;
  // The slot later indexes `slots`, which holds kWireSlots entries.
  if (slot < 0 || slot >= kWireSlots) return;  // a slot we could not keep
  // A mismatch moves to kDisconnecting, whose packet periodic_send then repeats.
  if (version != kProtocolVersion) {
    post_message("Server version does not match client version\n");
    state_set(kDisconnecting);
    return;
  }
  c.own_slot = slot;
  c.connection_id = id;
  state_set(kIdentifying);
}

// The name must equal one of the track folders exactly.
bool track_installed(const std::string& name) {
  const std::vector<std::string>& folders = settings().track_folders;
  return std::find(folders.begin(), folders.end(), name) != folders.end();
}

// A non-zero race_id must match: on_new_race stores the new id before kRestarting, so a stale
// announcement of the old race is refused.
void on_race_info(WireReader& r) {
  if (c.protocol_state != kIdentifying && c.protocol_state != kRestarting) return;
  uint32_t id = r.u32();
  int time_limit = r.i32(), laps = r.i32();
  uint32_t start_tick = r.u32();
  uint8_t digest[20];
  r.bytes(digest, sizeof digest);
  if (!r.ok || (c.race_id != 0 && id != c.race_id)) return;
  // A clock or race length the race's int ticks cannot hold is not a race.
  if (start_tick > kLatestTick || time_limit < 0 || laps < 0 || laps > 1000000) return;
  std::string name = r.text_to_end();
  c.race_id = id;
  if (!track_installed(name)) {
    post_messagef("Can't find track '%.150s'\n", name.c_str());
    state_set(kDisconnecting);
    return;
  }
  c.time_limit = time_limit;
  c.laps = laps;
  c.start_tick = start_tick;
  std::memcpy(c.track_digest, digest, sizeof digest);
  // Each new race starts from empty slots. A latest_server_tick of 0 makes the next time_sync emit
  // kRaceClock again.
  slots_clear();
  c.latest_server_tick = c.estimated_server_tick = 0;
  c.last_reported_crossings = 0;
  c.start_position = kNoSlot;
  c.highest_acknowledged = kNoSlot;
  c.track_name = name;
  state_set(kRaceAnnounced);
}

// Rider infos are acknowledged by highest slot. With highest_acknowledged 4, slot 3 is dropped,
// while slot 7 is stored and becomes the highest that RIDER_INFO_ACK reports.
void on_rider_info(WireReader& r) {
  if (c.protocol_state != kRaceAnnounced && c.protocol_state != kReceivingRiders) return;
  if (!race_id_matches(&r)) return;
  uint32_t slot = r.u32();
  if (!r.ok || slot >= kWireSlots) return;
  if (c.highest_acknowledged != kNoSlot && static_cast<int>(slot) <= c.highest_acknowledged) return;
  NetSlot& s = c.slots[slot];
  s.info = rider_info_parse(r.text_to_end());
  s.kind = kSlotKindRemote;
  c.highest_acknowledged = static_cast<int>(slot);
  state_set(kReceivingRiders);
}

// own_slot is in range here: client_dispatch needs it set, and on_accept checked it.
void on_start(WireReader& r) {
  if (c.protocol_state != kRaceAnnounced && c.protocol_state != kReceivingRiders) return;
  if (!race_id_matches(&r)) return;
  int position = r.i32();
  if (!r.ok) return;
  // Out-of-range positions become kNoSlot, which send_state and joined_work treat as having no
  // place in the race.
  if (position < 0 || position > kNoSlot) position = kNoSlot;
  NetSlot& own = c.slots[c.own_slot];
  own.kind = kSlotKindOwn;
  own.info = rider_info_parse(r.text_to_end());
  c.start_position = position;
  state_set(kRaceSetUp);
  event_add({ClientEventKind::kRaceStart});
}

void on_time(WireReader& r) {
  if (c.protocol_state != kRaceSetUp && c.protocol_state != kJoined) return;
  if (!race_id_matches(&r)) return;
  uint32_t server_tick = r.u32(), echo = r.u32();
  if (!r.ok || server_tick > kLatestTick) return;
  echo_lag(echo);
  time_sync(server_tick);
  joined_from_race_set_up();
}

// Own and non-remote slots are ignored, and ticks not newer than the last are dropped. With last
// 400 and tick 404, steps is 4. The gap is capped at 65536.
void state_record_take(int slot, int lag, uint32_t tick, const uint8_t* record) {
  if (slot == c.own_slot) return;
  NetSlot& s = c.slots[slot];
  if (s.kind != kSlotKindRemote) return;
  if (tick <= s.last_record_tick || tick > kLatestTick) return;
  ClientEvent state{ClientEventKind::kState, slot, static_cast<int>(tick)};
  state.steps = s.last_record_tick == 0 ? 0 : static_cast<int>(std::min(tick - s.last_record_tick, 1u << 16));
  std::memcpy(state.record, record, kRecordSize);
  event_add(state);
  s.lag = lag;
  s.last_record_tick = tick;
  history_append(&s.history, record, tick);
}

// Each entry is checked against the datagram length before it is read. Entries already taken stay
// when a later one is short.
void on_state(WireReader& r, size_t length) {
  if (c.protocol_state != kRaceSetUp && c.protocol_state != kJoined) return;
  if (!race_id_matches(&r)) return;
  uint32_t server_tick = r.u32(), echo = r.u32();
  int32_t count = r.i32();
  if (!r.ok || server_tick > kLatestTick) return;
  for (int32_t i = 0; i < count; ++i) {
    if (r.at + kStateEntrySize > length) {
      post_message("State packet too small");
      return;
    }
    uint32_t slot_and_lag = r.u32(), tick = r.u32();
    uint8_t record[kRecordSize];
    r.bytes(record, sizeof record);
    // The low 6 bits are the slot and the rest is the lag. For 453 that gives slot 5 and lag 7.
    state_record_take(static_cast<int>(slot_and_lag & 63), static_cast<int>(slot_and_lag >> 6), tick, record);
    echo_lag(echo);
  }
  // The clock is synced even when count is 0 or negative and no entry is read.
  time_sync(server_tick);
  joined_from_race_set_up();
}

// Only a higher race id restarts. last_send_time is left alone, so RESTART_ACK keeps the usual
// one-second spacing.
void on_new_race(WireReader& r) {
  if (c.protocol_state != kRaceSetUp && c.protocol_state != kJoined) return;
  uint32_t id = r.u32();
  if (!r.ok || id <= c.race_id) return;
  if (c.outbox.results_final) c.race_over_seen = true;
  c.race_id = id;
  c.protocol_state = kRestarting;  // the first RESTART_ACK follows within the second
}

// Entries with an unknown, own or out-of-range slot, or a tick outside 0..kLatestTick, are
// skipped. A truncated batch still ends with kCrossingsEnd, but a wrong race id adds nothing.
void crossings_take(WireReader& r) {
  if (!race_id_matches(&r)) return;
  int32_t n = r.i32();
  for (int32_t i = 0; i < n && r.ok; ++i) {
    uint32_t slot = r.u32();
    int32_t index = r.i32(), tick = r.i32();
    if (!r.ok) break;
    if (slot >= kWireSlots || static_cast<int>(slot) == c.own_slot || c.slots[slot].kind == 0) continue;
    if (tick < 0 || static_cast<uint32_t>(tick) > kLatestTick) continue;
    ClientEvent crossing{ClientEventKind::kCrossing, static_cast<int>(slot), tick};
    crossing.index = index;
    event_add(crossing);
  }
  event_add({ClientEventKind::kCrossingsEnd});
}

// A sscanf result of 1 means the number was followed by nothing. "off_course_bias 12" sets 12,
// while "off_course_bias 12x" returns 2 and is ignored.
void setting_take(const std::string& text) {
  double value;
  char tail;
  if (text == "no_arcade") {
    c.no_arcade = true;
    if (settings().setup.arcade.index == 1) post_message("Arcade physics disabled");
  } else if (std::sscanf(text.c_str(), "off_course_bias %lf%c", &value, &tail) == 1) {
    c.off_course_bias = value;
  } else if (std::sscanf(text.c_str(), "off_course_scale %lf%c", &value, &tail) == 1) {
    c.off_course_scale = value;
  }
}

// Offset 5 skips the type byte and the 4-byte sequence, so the subtype comes next.
void reliable_handle(const uint8_t* data, size_t length) {
  WireReader r(data, length, 5);
  uint8_t subtype = r.u8();
  if (!r.ok) return;
  switch (subtype) {
    case kReliableText: post_message(r.text_to_end().c_str()); break;
    case kReliableCrossings: crossings_take(r); break;
    case kReliableSetting: setting_take(r.text_to_end()); break;
    default: break;
  }
}

// Reading the sequence and the subtype byte only checks that the datagram holds both.
void on_reliable(const uint8_t* data, size_t length) {
  WireReader r(data, length, 1);
  uint32_t s = r.u32();
  r.u8();
  if (!r.ok) return;
  const uint32_t e = c.expected_sequence;
  // Something we could not hold is not acknowledged, so the server sends it again.
  if (sequence_before(e, s) && (s - e > kHeldLimit || c.held.size() >= kHeldLimit)) return;
  // Old duplicates are acknowledged again, so a lost acknowledgment does not leave the server
  // resending forever.
  WireWriter ack;
  head(&ack, kReliableAck);
  ack.u32(s);
  send_datagram(ack);
  if (sequence_before(s, e)) return;
  // With expected 10 and 11 and 12 held, arriving 10 is handled, then 11 and 12 are drained, and
  // expected ends at 13.
  if (s == e) {
    ++c.expected_sequence;
    reliable_handle(data, length);
    while (!c.held.empty() && !sequence_before(c.expected_sequence, c.held.front().sequence)) {
      ReliableBlock block = std::move(c.held.front());
      c.held.pop_front();
      if (block.sequence != c.expected_sequence) continue;  // a copy already handled
      ++c.expected_sequence;
      reliable_handle(block.bytes.data(), block.bytes.size());
    }
    return;
  }
  // upper_bound puts a duplicate after its equal, and the drain's sequence check skips it.
  ReliableBlock block{std::vector<uint8_t>(data, data + length), s, 0};
  auto at = std::upper_bound(c.held.begin(), c.held.end(), s, [](uint32_t seq, const ReliableBlock& b) {
    return sequence_before(seq, b.sequence);
  });
  c.held.insert(at, std::move(block));
}

// An acknowledgment counts only for the head, the one message in flight.
void on_reliable_ack(WireReader& r) {
  uint32_t s = r.u32();
  if (r.ok && !c.outgoing.empty() && c.outgoing.front().sequence == s) c.outgoing.pop_front();
}

// ---- Sending ----------------------------------------------------------------

void send_state() {
  const ClientOutbox& out = c.outbox;
  // State goes out only with a start position and a bike. echo_lag later compares the server's
  // echo with the race tick sent here.
  if (c.start_position == kNoSlot || !out.own_bike) return;
  WireWriter w;
  head(&w, kState);
  w.u32(c.race_id);
  w.u32(c.latest_server_tick);
  w.i32(out.race_tick);
  w.bytes(out.own_record, sizeof out.own_record);
  send_datagram(w);
}

void joined_work() {
  const ClientOutbox& out = c.outbox;
  // A change in progress reports the newest crossing. Progress 3 sends index 2 with the last pass
  // tick, and the payload is race id, index and tick, 4 bytes each.
  if (out.own_bike && c.start_position != kNoSlot && out.own_progress != c.last_reported_crossings) {
    c.last_reported_crossings = out.own_progress;
    int index = c.last_reported_crossings - 1;
    int tick = out.own_last_pass_tick;
    uint8_t payload[12];
    wire_put32(payload, static_cast<int32_t>(c.race_id));
    wire_put32(payload + 4, index);
    wire_put32(payload + 8, tick);
    queue_reliable(kReliableCrossings, payload, sizeof payload);
  }
  // Our state goes out on every fourth race tick.
  if (out.race_tick % 4 == 0) send_state();
  // A changed rider info waits until the rider menu closes.
  if (c.rider_info_changed && !out.rider_menu_open) {
    std::string text = own_rider_info(kRiderInfoRoom);
    queue_reliable(kReliableRiderInfo, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    c.rider_info_changed = false;
  }
}

// kJoined sends nothing here; periodic_send gives it joined_work instead.
void send_state_packet() {
  WireWriter w;
  switch (c.protocol_state) {
    // CONNECT precedes ACCEPT, so it has no slot or id head; its first word flags a password.
    case kContacting:
      w.u8(kConnect);
      w.i32(password().empty() ? 0 : 1);
      w.i32(0);
      w.i32(kClientVersion);
      send_datagram(w, "Contacting server\n");
      break;
    case kIdentifying: {
      head(&w, kClientInfo);
      // The word proves the password without sending it: it changes with the
      // connection id the server gave us.
      w.u32(password().empty() ? 0 : password_check_word(password(), c.connection_id));
      // The rider info gets the rest of the datagram: 41 bytes are the 9-byte head, the 4-byte
      // word and the 28 reserved bytes.
      uint8_t reserved[28] = {};
      w.bytes(reserved, sizeof reserved);
      w.text(own_rider_info(kMaxDatagram - 41));
      send_datagram(w, "Sending client info\n");
      break;
    }
    case kRaceAnnounced:
      head(&w, kRaceInfoAck);
      w.u32(c.race_id);
      send_datagram(w, "Sending track acknowledgment\n");
      break;
    case kReceivingRiders: {
      head(&w, kRiderInfoAck);
      w.u32(c.race_id);
      w.i32(c.highest_acknowledged);
      char text[64];
      std::snprintf(text, sizeof text, "Sending bike acknowledgment %d\n", c.highest_acknowledged);
      send_datagram(w, text);
      break;
    }
    case kRaceSetUp:
      head(&w, kReady);
      w.u32(c.race_id);
      send_datagram(w);
      break;
    case kRestarting:
      head(&w, kRestartAck);
      w.u32(c.race_id);
      send_datagram(w, "Sending restart\n");
      break;
    case kDisconnecting:
      head(&w, kDisconnect);
      send_datagram(w, "Disconnecting\n");
      break;
    default: break;
  }
}

// udp_receive is capped at kMaxDatagram; reading stops at its first negative return.
void receive_all(double now) {
  uint8_t buffer[kMaxDatagram + 1];
  const StartOptions& o = start_options();
  bool trouble = o.fake_lag > 0 || o.fake_loss > 0;
  while (c.socket >= 0) {
    UdpAddress from;
    int n = udp_receive(c.socket, buffer, kMaxDatagram, &from);
    if (n < 0) {
      if (*udp_error()) post_message(udp_error());
      break;
    }
    // Everything the client takes (KICK, FULL, NEW_RACE, ...) is the server's
    // to say: a third party that learns the port must not end or park a ride.
    if (!(from == c.server)) continue;
    if (!trouble) {
      client_dispatch(buffer, static_cast<size_t>(n));
      continue;
    }
    // Fake loss drops about fake_loss percent: 10 gives 3270 of 32768 values.
    if (static_cast<int>(random_next() % 32768) < o.fake_loss * 327) continue;
    if (c.delayed.size() < kDelayedLimit) c.delayed.push_back({std::vector<uint8_t>(buffer, buffer + n), now});
  }
  // The socket is checked again because a dispatched DISCONNECTED resets the record and closes it.
  while (c.socket >= 0 && !c.delayed.empty() && c.delayed.front().arrival + o.fake_lag < now) {
    ClientRecord::Delayed d = std::move(c.delayed.front());
    c.delayed.pop_front();
    client_dispatch(d.bytes.data(), d.bytes.size());
  }
}

}  // namespace

const ClientRecord& client() { return c; }
ClientRecord& client_mutable() { return c; }
ClientOutbox& client_outbox() { return c.outbox; }
// std::exchange hands over the events and leaves the inbox empty.
std::vector<ClientEvent> client_inbox_take() { return std::exchange(c.inbox, {}); }

// The socket opens later, in network_receive, so this is true before any contact.
bool network_online() { return c.connect_target.has_value(); }

void network_connect(const std::string& target) {
  // A target given while a socket is open is ignored.
  if (c.socket >= 0) return;
  c.connect_target = target;
}

void network_reset() {
  if (c.socket >= 0) udp_close(c.socket);
  // What the game told the client stays, and what arrived before still waits for
  // the game to apply it.
  ClientOutbox outbox = std::move(c.outbox);
  std::vector<ClientEvent> inbox = std::move(c.inbox);
  c = ClientRecord{};
  c.outbox = std::move(outbox);
  c.inbox = std::move(inbox);
}

// periodic_send then repeats DISCONNECT once a second.
void network_leave(const char* message) {
  post_message(message);
  state_set(kDisconnecting);
}

// A graceful leave past contacting only enters kDisconnecting, and the record is reset when
// DISCONNECTED arrives. While still contacting there is nothing to tell the server. An abrupt
// leave sends one DISCONNECT and resets at once.
void network_disconnect(bool graceful) {
  if (c.socket < 0) {
    network_reset();
    return;
  }
  if (graceful && c.protocol_state != kContacting) {
    state_set(kDisconnecting);
    return;
  }
  if (graceful) {
    post_message("Disconnected\n");
  } else {
    WireWriter w;
    head(&w, kDisconnect);
    send_datagram(w, "Disconnecting\n");
  }
  network_reset();
}

// A restart can only be asked for while joined.
void network_request_restart() {
  if (c.socket < 0 || c.protocol_state != kJoined) return;
  WireWriter w;
  head(&w, kRestartRequest);
  w.i32(1);
  send_datagram(w, "Requesting restart\n");
}

void network_chat(const std::string& text) {
  std::string line = text.substr(0, kChatRoom);
  queue_reliable(kReliableText, reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

// kReliableBlock - 14 leaves room for the 9-byte head, the 4-byte sequence and the subtype byte.
// resend_time 0 sends the block as soon as it heads the queue.
void queue_reliable(uint8_t subtype, const uint8_t* payload, size_t length) {
  if (c.outgoing.size() >= kOutgoingLimit) return;
  ReliableBlock block;
  block.sequence = c.outgoing_sequence++;
  WireWriter w;
  head(&w, kReliable);
  w.u32(block.sequence);
  w.u8(subtype);
  w.bytes(payload, std::min(length, static_cast<size_t>(kReliableBlock - 14)));
  block.bytes.assign(w.data, w.data + w.length);
  c.outgoing.push_back(std::move(block));
}

void client_dispatch(const uint8_t* data, size_t length) {
  // The type is read as a signed byte, so 128 and above are negative and rejected.
  if (length == 0 || length > kMaxDatagram) return;
  int type = static_cast<int8_t>(data[0]);
  if (type < 0 || type > kReliableAck) return;
  bool needs_slot = type == kRaceInfo || type == kRiderInfo || type == kStart || type == kTime ||
                    type == kState || type == kUnnamed13 || type == kNewRace;
  // Race packets are ignored until ACCEPT gave us a slot.
  if (needs_slot && c.own_slot == kNoSlot) return;
  WireReader r(data, length, 1);
  switch (type) {
    case kFull: post_message("Server is full\n"); break;
    case kAccept: on_accept(r); break;
    case kRaceInfo: on_race_info(r); break;
    case kRiderInfo: on_rider_info(r); break;
    case kStart: on_start(r); break;
    case kTime: on_time(r); break;
    case kState: on_state(r, length); break;
    case kNewRace: on_new_race(r); break;
    case kDisconnected:
      post_message("Disconnected\n");
      network_reset();
      break;
    case kKick:
      post_message(r.text_to_end().c_str());
      state_set(kDisconnecting);
      break;
    // The whole datagram is passed on, since on_reliable may hold it for later.
    case kReliable: on_reliable(data, length); break;
    case kReliableAck: on_reliable_ack(r); break;
    default: break;
  }
}

void periodic_send(double now) {
  // resend_time advances even without a socket.
  if (!c.outgoing.empty() && now > c.outgoing.front().resend_time) {
    ReliableBlock& b = c.outgoing.front();
    if (c.socket >= 0 && udp_send(c.socket, b.bytes.data(), b.bytes.size(), c.server) < 0) post_send_error();
    b.resend_time = now + kResendSeconds;
  }
  // Once joined, joined_work runs on every call with no one-second spacing.
  if (c.protocol_state == kJoined) {
    joined_work();
    return;
  }
  if (now < c.last_send_time + kRepeatSeconds) return;
  c.last_send_time = now;
  send_state_packet();
}

void network_receive(double now) {
  if (!c.connect_target) return;
  // The first call after network_connect resolves and opens the socket. Either failure clears the
  // target, which takes the client offline.
  if (c.socket < 0) {
    UdpAddress address;
    if (!udp_resolve(c.connect_target->c_str(), kDefaultPort, &address)) {
      post_message("Can't resolve address\n");
      c.connect_target.reset();
      return;
    }
    int socket = udp_open();
    if (socket < 0) {
      post_message("Can't create socket\n");
      c.connect_target.reset();
      return;
    }
    c.socket = socket;
    c.server = address;
    c.protocol_state = kContacting;
    // CONNECT goes out at once, and last_send_time puts the next repeat a second later.
    c.last_send_time = now;
    send_state_packet();
  }
  // The estimate grows by one per call once the server's clock is known.
  if (c.estimated_server_tick > 0) ++c.estimated_server_tick;
  if (c.start_position != kNoSlot && c.own_slot < kWireSlots && c.outbox.own_bike)
    history_append(&c.slots[c.own_slot].history, c.outbox.own_record, static_cast<uint32_t>(c.outbox.race_tick));
  receive_all(now);
}

void network_send(double now) {
  // Sending needs both an open socket and a connect target.
  if (!c.connect_target || c.socket < 0) return;
  periodic_send(now);
}

void network_tick(double now) {
  network_receive(now);
  network_send(now);
}

bool client_newest_state(int slot, uint8_t out[kRecordSize], uint32_t* tick) {
  if (slot < 0 || slot >= kWireSlots) return false;
  const StateHistory& h = c.slots[slot].history;
  if (h.newest < 0) return false;
  std::memcpy(out, h.records[h.newest], kRecordSize);
  *tick = h.ticks[h.newest];
  return true;
}

// A query at or after the newest tick returns the newest record and is never extrapolated. Between
// ticks 100 and 108, tick 102 blends with f = 2/8 = 0.25. It is false when the history is empty or
// every record is newer.
bool client_state_at(int slot, uint32_t tick, uint8_t out[kRecordSize]) {
  if (slot < 0 || slot >= kWireSlots) return false;
  const StateHistory& h = c.slots[slot].history;
  // Walk back from the newest to the first record at or before the tick.
  for (int k = 0; k < h.count; ++k) {
    int i = (h.newest - k + kHistoryLength) % kHistoryLength;
    if (h.ticks[i] > tick) continue;
    if (k == 0 || h.ticks[i] == tick) {
      std::memcpy(out, h.records[i], kRecordSize);
      return true;
    }
    int next = (i + 1) % kHistoryLength;
    uint32_t span = h.ticks[next] - h.ticks[i];
    // A zero or huge span returns the older record unblended.
    if (span == 0 || span > (1u << 30)) {
      std::memcpy(out, h.records[i], kRecordSize);
      return true;
    }
    float f = static_cast<float>(tick - h.ticks[i]) / static_cast<float>(span);
    record_blend(h.records[i], h.records[next], f, out);
    return true;
  }
  return false;
}

// Own and out-of-range slots are never stale. An empty history or a newest tick 128 or more behind
// `tick` is.
bool client_rider_stale(int slot, int tick) {
  if (slot < 0 || slot >= kWireSlots || slot == c.own_slot) return false;
  const StateHistory& h = c.slots[slot].history;
  return h.newest < 0 || tick - static_cast<int>(h.ticks[h.newest]) >= 128;
}

double online_advance_scale(double behind, bool before_gate) {
  // Before the gate, behind 0.5 gives 2.5 and the scale tops out at 4. After it, behind 0.05 gives
  // 1.05 and it tops out at 1.125.
  if (behind >= 0)
    return before_gate ? 1 + 3 * std::min(behind, 1.0) : 1 + std::min(8 * behind, 1.0) / 8;
  // Ahead of the server the clock slows: behind -0.5 gives 0.75, and -1 or less gives 0.5.
  return 0.5 + 0.5 * std::clamp(behind + 1, 0.0, 1.0);
}

// Before the gate, an advance of 2 with behind 0.5 scales to 2.5. Its extra 3 is cut to 0.5, so
// the result is 2.5.
double online_catch_up(double advance, double behind, bool before_gate) {
  double scale = online_advance_scale(behind, before_gate);
  if (scale <= 1) return advance * scale;
  return advance + std::min(advance * (scale - 1), behind);
}

// Shown in whole milliseconds; a lag beyond a day of ticks is shown as a day.
int lag_ms(int ticks) { return static_cast<int>(std::clamp(ticks * kStep * 1000, -864e5, 864e5)); }

// The estimated server tick minus the race tick, in milliseconds, clamped to a day; it is positive
// when the server is ahead.
int clock_offset_ms(int race_tick) {
  double ms = (static_cast<double>(c.estimated_server_tick) - race_tick) * kStep * 1000;
  return static_cast<int>(std::clamp(ms, -864e5, 864e5));
}
