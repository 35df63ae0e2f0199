// The server keeps one record per client, found by the sender's address, and
// one race at a time. A client walks accepted -> set up (it has sent its rider
// info and been told the race) -> joined (READY answered with TIME); its answers
// during set-up are stateless replies to its periodic acks, so a lost datagram
// only costs one repeat. Times are wall seconds; the race clock is server ticks,
// 128 a second from the announcement of the race. States relay in batches: a
// batch goes out (with the server_tick after the receive burst) when every
// active racer has reported for the current 4-tick cycle, or kServerRelayWait
// after its first entry, whichever comes first. A
// racer that already reported within the last three quarters of a cycle is not
// waited for: it rides out of phase with the rest and has its own batches.
// Clients leave only through sweep(), at the end of each public call, so loops
// over the list never see it shrink.

#include "race_server.h"

#include "track/gates.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kLagLimit = (1 << 26) - 1;    // the 26 bits an entry has for it
constexpr double kActiveRacer = 0.5;        // seconds since its last STATE for a racer to hold a batch back
constexpr double kCycleDue = 0.75 * 4 / kServerTicksPerSecond;  // seconds after a STATE before the next is due

void logf(RaceServer* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logf(RaceServer* s, const char* format, ...) {
  if (!s->log) return;
  char line[1200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Names and chat come from the peers: a line feed would forge a log line and
  // an escape sequence would reach the operator's terminal.
  std::string text;
  for (const char* p = line; *p; ++p) {
    unsigned char ch = static_cast<unsigned char>(*p);
    if (ch < 0x20 || ch == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
      text += escaped;
    } else {
      text += *p;
    }
  }
  s->log(text);
}

void emit(RaceServer* s, const uint8_t* data, size_t length, const UdpAddress& to) {
  if (!s->send || to.port == 0) return;  // nothing can answer from port 0
  s->send(data, static_cast<int>(length), to);
  ++s->datagrams_out;
}

void emit(RaceServer* s, const WireWriter& w, const UdpAddress& to) {
  if (w.ok) emit(s, w.data, w.length, to);
}

bool live(const ServerClient& c) { return !c.remove; }

ServerClient* client_by_address(RaceServer* s, const UdpAddress& a) {
  for (ServerClient& c : s->clients)
    if (live(c) && c.address == a) return &c;
  return nullptr;
}

ServerClient* client_at(RaceServer* s, int slot) {
  for (ServerClient& c : s->clients)
    if (live(c) && c.slot == slot) return &c;
  return nullptr;
}

std::string address_text(const ServerClient& c) { return udp_address_text(c.address); }

const char* name_of(const ServerClient& c) { return c.name.empty() ? "(no name)" : c.name.c_str(); }

// A racer of the current race: told it, given a start gate.
bool racing(const RaceServer& s, const ServerClient& c) {
  return live(c) && c.phase != ClientPhase::kAccepted && c.race_id == s.race.id &&
         c.start_position >= 0 && c.start_position != kServerNoPosition;
}

bool joined_current(const RaceServer& s, const ServerClient& c) {
  return live(c) && c.phase == ClientPhase::kJoined && c.race_id == s.race.id;
}

void send_text(RaceServer* s, const UdpAddress& to, uint8_t type, const std::string& text) {
  WireWriter w;
  w.u8(type);
  w.text(text.substr(0, kMaxDatagram - 2));
  w.u8(0);
  emit(s, w, to);
}

void kick(RaceServer* s, ServerClient* c, const char* reason) {
  send_text(s, c->address, kKick, reason);
  logf(s, "Kicked %s (%s, slot %d): %s", name_of(*c), address_text(*c).c_str(), c->slot, reason);
  c->remove = true;
}

void send_reliable_front(RaceServer* s, ServerClient* c, double now) {
  if (c->out.empty()) return;
  emit(s, c->out.front().data(), c->out.front().size(), c->address);
  c->out_sent = now;
}

// Queues a reliable message; a client that lets its queue fill up is kicked.
void queue_reliable(RaceServer* s, ServerClient* c, uint8_t subtype, const uint8_t* payload,
                    size_t n, double now) {
  if (c->remove) return;
  if (static_cast<int>(c->out.size()) >= kServerOutQueueLimit) {
    kick(s, c, "Too many unacknowledged messages");
    return;
  }
  WireWriter w;
  w.u8(kReliable);
  w.u32(c->next_out);
  w.u8(subtype);
  w.bytes(payload, n);
  if (!w.ok) return;
  ++c->next_out;
  c->out.emplace_back(w.data, w.data + w.length);
  if (c->out.size() == 1) send_reliable_front(s, c, now);
}

void queue_text(RaceServer* s, ServerClient* c, uint8_t subtype, const std::string& text, double now) {
  std::string t = text.substr(0, kReliableBlock);
  std::vector<uint8_t> payload(t.begin(), t.end());
  payload.push_back(0);
  queue_reliable(s, c, subtype, payload.data(), payload.size(), now);
}

// A text line to every client that has sent its rider info.
void broadcast_text(RaceServer* s, const std::string& text, double now) {
  for (ServerClient& c : s->clients)
    if (live(c) && c.phase != ClientPhase::kAccepted) queue_text(s, &c, kReliableText, text, now);
}

// Remembers a race id sent to the client: any of the latest it may still quote.
void note_told(ServerClient* c, uint32_t id) {
  if (c->told_ids[0] == id) return;
  std::copy_backward(c->told_ids, c->told_ids + kServerRaceIdsKept - 1, c->told_ids + kServerRaceIdsKept);
  c->told_ids[0] = id;
}

bool was_told(const ServerClient& c, uint32_t id) {
  return id != 0 && std::find(c.told_ids, c.told_ids + kServerRaceIdsKept, id) != c.told_ids + kServerRaceIdsKept;
}

// RACE_INFO of the current race, under the id the client expects (a client
// restarting to a race that was announced again takes only the id it was told).
void send_race_info(RaceServer* s, ServerClient* c, double now, uint32_t id = 0) {
  const ServerRace& r = s->race;
  WireWriter w;
  w.u8(kRaceInfo);
  w.u32(id ? id : r.id);
  w.u32(r.time_limit);
  w.i32(s->settings.laps);
  w.u32(r.start_tick);
  w.bytes(s->track.digest, sizeof s->track.digest);
  w.text(s->track.name);
  w.u8(0);
  if (!s->race.announced) {
    s->race.announced = true;
    s->race.announce_time = now;
  }
  note_told(c, id ? id : r.id);
  emit(s, w, c->address);
}

void send_time(RaceServer* s, const ServerClient& c, double now) {
  WireWriter w;
  w.u8(kTime);
  w.u32(c.race_id);
  w.u32(server_race_tick(*s, now));
  w.u32(c.echo_tick);
  emit(s, w, c.address);
}

// Tells the client about the current race, forgetting its part in any earlier one.
void set_up_for_race(RaceServer* s, ServerClient* c, double now) {
  if (c->race_id != s->race.id) c->earlier_race_id = c->race_id;
  c->race_id = s->race.id;
  c->phase = ClientPhase::kSetup;
  c->start_position = -1;
  c->new_race_sent = -1;
  c->told_above = -1;
  c->has_record = false;
  c->in_batch = false;
  c->progress = 0;
  c->last_crossing_tick = 0;
  c->finished = false;
  send_race_info(s, c, now);
}

void remove_from_batch(RaceServer* s, ServerClient* c) {
  if (!c->in_batch) return;
  s->batch.erase(std::remove(s->batch.begin(), s->batch.end(), c->slot), s->batch.end());
  c->in_batch = false;
}

void sweep(RaceServer* s) {
  for (ServerClient& c : s->clients)
    if (c.remove) remove_from_batch(s, &c);
  std::erase_if(s->clients, [](const ServerClient& c) { return c.remove; });
}

// ---- Relay ----

// Sends the batch to every racer but the one each entry came from.
void flush_batch(RaceServer* s, double now) {
  if (s->batch.empty()) return;
  uint32_t tick = server_race_tick(*s, now);
  std::vector<const ServerClient*> senders;
  for (int slot : s->batch)
    if (const ServerClient* c = client_at(s, slot)) senders.push_back(c);
  for (ServerClient& to : s->clients) {
    if (!racing(*s, to) || to.phase != ClientPhase::kJoined) continue;
    WireWriter w;
    int count = 0;
    auto send_datagram = [&] {
      wire_put32(w.data + 13, count);
      emit(s, w, to.address);
    };
    for (const ServerClient* from : senders) {
      if (from == &to) continue;
      if (count == 0) {
        w = WireWriter();
        w.u8(kState);
        w.u32(s->race.id);
        w.u32(tick);
        w.u32(to.echo_tick);
        w.i32(0);
      }
      w.u32(static_cast<uint32_t>(from->slot) | from->lag << 6);
      w.u32(from->record_tick);
      w.bytes(from->record, kRecordSize);
      if (++count == kServerEntriesPerDatagram) {
        send_datagram();
        count = 0;
      }
    }
    if (count > 0) send_datagram();
  }
  for (int slot : s->batch)
    if (ServerClient* c = client_at(s, slot)) c->in_batch = false;
  s->batch.clear();
  s->batch_complete = false;
}

// True while an active racer's state for this cycle is still to come.
bool batch_awaits(const RaceServer& s, double now) {
  for (const ServerClient& c : s.clients) {
    double since = now - c.last_state;
    if (racing(s, c) && c.has_record && !c.in_batch && since > kCycleDue && since < kActiveRacer) return true;
  }
  return false;
}

void on_state(RaceServer* s, ServerClient* c, WireReader* in, uint32_t race_id, double now) {
  uint32_t seen = in->u32();
  uint32_t client_tick = in->u32();
  uint8_t record[kRecordSize];
  in->bytes(record, sizeof record);
  if (!in->ok || c->phase != ClientPhase::kJoined || race_id != c->race_id) return;
  uint32_t tick = server_race_tick(*s, now);
  int64_t lag = static_cast<int32_t>(tick - seen);
  c->lag = static_cast<uint32_t>(std::clamp<int64_t>(lag, 0, kLagLimit));
  c->echo_tick = client_tick;
  c->last_state = now;
  if (c->has_record && !sequence_before(c->record_tick, client_tick)) return;
  c->has_record = true;
  c->record_tick = client_tick;
  std::memcpy(c->record, record, sizeof record);
  if (!racing(*s, *c)) return;
  if (!c->in_batch) {
    if (s->batch.empty()) s->batch_since = now;
    s->batch.push_back(c->slot);
    c->in_batch = true;
  }
  // Sent by server_tick, after the caller's burst of received datagrams: a server
  // that falls behind then sends a few large batches, not one per state.
  s->batch_complete = !batch_awaits(*s, now);
}

// ---- Race progress and the race cycle ----

int leader_progress(const RaceServer& s) {
  int best = 0;
  for (const ServerClient& c : s.clients)
    if (racing(s, c)) best = std::max(best, c.progress);
  return best;
}

std::string race_time_text(uint32_t ticks) {
  char text[32];
  unsigned hundredths = static_cast<unsigned>(static_cast<uint64_t>(ticks) * 100 / kServerTicksPerSecond);
  std::snprintf(text, sizeof text, "%u:%02u.%02u", hundredths / 6000, hundredths / 100 % 60,
                hundredths % 100);
  return text;
}

// The game's finish rule, at a lap's completion. Until a race by time has run
// its time the final lap is not known (0) and nobody finishes.
void check_finish(RaceServer* s, ServerClient* c) {
  const LapLayout& layout = s->track.laps;
  int final_lap = s->race.final_lap;
  int p = c->progress;
  if (c->finished || final_lap <= 0 || !lap_completed_at(layout, p)) return;
  if (!finish_reached(layout, p, std::max(leader_progress(*s), p), final_lap)) return;
  c->finished = true;
  logf(s, "%s finished: %d laps %s", name_of(*c), laps_of(layout, p),
       race_time_text(c->last_crossing_tick - s->race.start_tick).c_str());
}

// A crossing to every other joined client of the race: appended to the last
// queued crossings message when that one is not in flight yet, so a rider's
// crossings cost the others one message per round trip, not one each.
void relay_crossing(RaceServer* s, const ServerClient& from, int32_t index, uint32_t tick, double now) {
  uint8_t entry[12];
  wire_put32(entry, from.slot);
  wire_put32(entry + 4, index);
  wire_put32(entry + 8, static_cast<int32_t>(tick));
  constexpr size_t kHead = 6 + 8;  // reliable header, race id and count
  for (ServerClient& to : s->clients) {
    if (&to == &from || !joined_current(*s, to)) continue;
    if (to.out.size() > 1) {
      std::vector<uint8_t>& last = to.out.back();
      if (last.size() >= kHead && last[5] == kReliableCrossings &&
          static_cast<uint32_t>(wire_get32(last.data() + 6)) == s->race.id) {
        int32_t n = wire_get32(last.data() + 10);
        if (n < kServerCrossingsPerMessage) {
          wire_put32(last.data() + 10, n + 1);
          last.insert(last.end(), entry, entry + sizeof entry);
          continue;
        }
      }
    }
    uint8_t payload[8 + sizeof entry];
    wire_put32(payload, static_cast<int32_t>(s->race.id));
    wire_put32(payload + 4, 1);
    std::memcpy(payload + 8, entry, sizeof entry);
    queue_reliable(s, &to, kReliableCrossings, payload, sizeof payload, now);
  }
}

// A crossing is believed when it lies within the rider's lap in progress (no
// finish line skipped), within the course entries a client counts, and at
// least kServerEntryTicks per entry after the rider's previous one.
bool crossing_plausible(const RaceServer& s, const ServerClient& c, int32_t index, uint32_t tick, double now) {
  const ServerRace& r = s.race;
  const LapLayout& layout = s.track.laps;
  if (index < c.progress || index >= kMaxCourseEntries) return false;
  if (index > lap_end_entry(layout, laps_of(layout, c.progress) + 1)) return false;
  uint32_t previous = c.progress > 0 ? c.last_crossing_tick : r.start_tick;
  int64_t least = static_cast<int64_t>(index + 1 - c.progress) * kServerEntryTicks;
  if (sequence_before(tick, previous) || static_cast<int64_t>(tick - previous) < least) return false;
  return !sequence_before(server_race_tick(s, now) + kServerTicksPerSecond, tick);
}

void on_crossing(RaceServer* s, ServerClient* c, WireReader* in, double now) {
  uint32_t race_id = in->u32();
  int32_t index = in->i32();
  uint32_t tick = in->u32();
  const ServerRace& r = s->race;
  if (!in->ok || race_id != r.id || !racing(*s, *c) || r.phase != RacePhase::kRunning || c->finished)
    return;
  if (!crossing_plausible(*s, *c, index, tick, now)) return;
  c->progress = index + 1;
  c->last_crossing_tick = tick;
  relay_crossing(s, *c, index, tick, now);
  check_finish(s, c);
}

void start_new_race(RaceServer* s, double now) {
  ServerRace& r = s->race;
  uint32_t next = r.id + 1 == 0 ? 1 : r.id + 1;
  r = ServerRace();
  r.id = next;
  r.announce_time = now;
  r.start_tick = 1 + static_cast<uint32_t>(s->settings.start_delay_s * kServerTicksPerSecond);
  if (s->settings.minutes > 0) {
    r.time_limit = static_cast<uint32_t>(s->settings.minutes) * 60 * kServerTicksPerSecond;
  } else {
    r.final_lap = s->settings.laps;
  }
  s->batch.clear();
  s->batch_complete = false;
  for (ServerClient& c : s->clients) c.in_batch = false;
}

void end_race(RaceServer* s, const char* why, double now) {
  ServerRace& r = s->race;
  r.phase = RacePhase::kOver;
  r.over_time = now;
  logf(s, "Race %u over: %s", r.id, why);
  std::vector<const ServerClient*> order;
  for (const ServerClient& c : s->clients)
    if (racing(*s, c)) order.push_back(&c);
  if (order.empty()) return;
  std::stable_sort(order.begin(), order.end(), [](const ServerClient* a, const ServerClient* b) {
    if (a->progress != b->progress) return a->progress > b->progress;
    return sequence_before(a->last_crossing_tick, b->last_crossing_tick);
  });
  std::vector<std::string> lines{"Results:"};
  for (size_t i = 0; i < order.size(); ++i) {
    const ServerClient& c = *order[i];
    int laps = laps_of(s->track.laps, c.progress);
    std::string time = c.progress > 0 ? race_time_text(c.last_crossing_tick - r.start_tick) : "-";
    char line[600];
    std::snprintf(line, sizeof line, "%zu. %s  %d lap%s  %s%s", i + 1, name_of(c), laps,
                  laps == 1 ? "" : "s", time.c_str(), c.finished ? "" : "  (not finished)");
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    logf(s, "%s", line.c_str());
    for (ServerClient& c : s->clients)
      if (joined_current(*s, c)) queue_text(s, &c, kReliableText, line, now);
  }
}

void race_step(RaceServer* s, double now) {
  ServerRace& r = s->race;
  if (!r.announced) r.announce_time = now;
  uint32_t tick = server_race_tick(*s, now);
  // The gate waits for the first rider to be told the race.
  if (r.phase == RacePhase::kWaiting && r.announced && !sequence_before(tick, r.start_tick)) {
    r.phase = RacePhase::kRunning;
    logf(s, "Race %u started with %d rider%s", r.id, r.racers, r.racers == 1 ? "" : "s");
  }
  if (r.phase == RacePhase::kOver) {
    double pause = r.racers > 0 ? kServerResultsPause : 0;
    // The results and the last crossings reach everyone before the next race
    // begins, unless someone stops acknowledging.
    bool drained = std::none_of(s->clients.begin(), s->clients.end(),
                                [](const ServerClient& c) { return live(c) && !c.out.empty(); });
    if (now - r.over_time >= pause && (drained || now - r.over_time >= kServerDrainLimit)) {
      start_new_race(s, now);
      logf(s, "Race %u announced", s->race.id);
    }
    return;
  }
  if (r.phase != RacePhase::kRunning) return;
  int present = 0, unfinished = 0, finished = 0, told = 0, leader_laps = 0;
  for (const ServerClient& c : s->clients) {
    told += live(c) && c.phase != ClientPhase::kAccepted && c.race_id == r.id;
    if (!racing(*s, c)) continue;
    ++present;
    finished += c.finished;
    // As in the game: a rider whose states stopped coming does not hold up the end.
    unfinished += !c.finished && now - c.last_state < kServerSilentRacer;
    leader_laps = std::max(leader_laps, laps_of(s->track.laps, c.progress));
  }
  uint32_t riding = tick - r.start_tick;
  if (r.time_limit > 0 && r.final_lap == 0 && riding >= r.time_limit)
    r.final_lap = final_lap_after_time(leader_laps, s->settings.laps);
  uint64_t longest = (static_cast<uint64_t>(s->settings.minutes) * 60 +
                      static_cast<uint64_t>(std::max(s->settings.laps, 1)) * 600) * kServerTicksPerSecond;
  if (present == 0 && r.racers == 0 && told == 0) {
    // Nobody saw this race's clock: begin again, so the next rider gets a full countdown.
    start_new_race(s, now);
  } else if (present == 0) {
    end_race(s, r.racers > 0 ? "every rider left" : "no riders", now);
  } else if (unfinished == 0 && finished == present) {
    end_race(s, "every rider finished", now);
  } else if (unfinished == 0 && finished > 0) {
    end_race(s, "every rider still riding is silent", now);
  } else if (riding >= longest) {
    end_race(s, "time is up", now);
  }
}

// ---- Packets ----

void send_accept(RaceServer* s, const ServerClient& c) {
  WireWriter w;
  w.u8(kAccept);
  w.i32(c.slot);
  w.u32(c.connection_id);
  w.i32(kProtocolVersion);
  emit(s, w, c.address);
}

// Refusals come in floods: the first of a kind in 10 s is logged, the rest counted
// and told with the next one logged after that.
void log_refusal(RaceServer* s, const std::string& kind, const std::string& line, double now) {
  if (s->refusals.size() > 256) s->refusals.clear();
  auto [it, fresh] = s->refusals.try_emplace(kind, now, 0);
  auto& [since, repeats] = it->second;
  if (!fresh && now - since < 10.0) {
    ++repeats;
    return;
  }
  if (repeats > 0) logf(s, "%s (and %d more like it before)", line.c_str(), repeats);
  else logf(s, "%s", line.c_str());
  since = now;
  repeats = 0;
}

// Without a free slot, a client that has sat on its ACCEPT for a while without
// sending its rider info gives way: half-open connections cannot keep riders out.
int free_slot(RaceServer* s, double now) {
  for (int slot = 0; slot < s->settings.max_riders; ++slot)
    if (!client_at(s, slot)) return slot;
  ServerClient* oldest = nullptr;
  for (ServerClient& c : s->clients)
    if (live(c) && c.phase == ClientPhase::kAccepted && now - c.accepted_at >= kServerHalfOpenHold &&
        (!oldest || c.accepted_at < oldest->accepted_at))
      oldest = &c;
  if (!oldest) return -1;
  logf(s, "Dropped %s (slot %d): no rider info, and a newcomer waits", address_text(*oldest).c_str(), oldest->slot);
  oldest->remove = true;
  return oldest->slot;
}

// A CONNECT carries no connection id, so from a known address it only gets the
// same ACCEPT again (twice a second at most), which goes to that address anyway; the
// client leaves its race only when a CLIENT_INFO with its id follows.
void on_connect(RaceServer* s, ServerClient* c, WireReader* in, const UdpAddress& from, double now) {
  in->i32();
  in->i32();
  int32_t version = in->i32();
  if (!in->ok) return;
  if (c) {
    if (version != kClientVersion || (c->connect_answered >= 0 && now - c->connect_answered < 0.5)) return;
    c->connect_answered = now;
    c->connect_again = c->phase != ClientPhase::kAccepted;
    send_accept(s, *c);
    return;
  }
  if (version != kClientVersion) {
    send_text(s, from, kKick, "Client version does not match server version");
    log_refusal(s, "version " + std::to_string(version),
                "Refused " + udp_address_text(from) + ": client version " + std::to_string(version), now);
    return;
  }
  int slot = free_slot(s, now);
  if (slot < 0) {
    uint8_t full = kFull;
    emit(s, &full, 1, from);
    return;
  }
  ServerClient fresh;
  fresh.address = from;
  fresh.slot = slot;
  do fresh.connection_id = static_cast<uint32_t>(s->random());
  while (fresh.connection_id == 0);
  fresh.last_heard = now;
  fresh.accepted_at = now;
  fresh.connect_answered = now;
  s->clients.push_back(fresh);
  logf(s, "Connect from %s: slot %d", udp_address_text(from).c_str(), slot);
  send_accept(s, s->clients.back());
}

void send_settings(RaceServer* s, ServerClient* c, double now) {
  const ServerSettings& o = s->settings;
  char text[64];
  if (o.no_arcade) queue_text(s, c, kReliableSetting, "no_arcade", now);
  if (o.have_off_course_bias) {
    std::snprintf(text, sizeof text, "off_course_bias %f", o.off_course_bias);
    queue_text(s, c, kReliableSetting, text, now);
  }
  if (o.have_off_course_scale) {
    std::snprintf(text, sizeof text, "off_course_scale %f", o.off_course_scale);
    queue_text(s, c, kReliableSetting, text, now);
  }
}

void set_rider_info(ServerClient* c, const std::string& text) {
  c->rider_info = text;
  c->name = rider_info_parse(text).name;
}

// Someone set up for the current race has START, or has walked its rider list
// past `slot`.
bool lined_up_past(const RaceServer& s, int slot) {
  for (const ServerClient& o : s.clients)
    if (live(o) && o.phase != ClientPhase::kAccepted && o.race_id == s.race.id && o.slot != slot &&
        (o.start_position >= 0 || o.told_above > slot))
      return true;
  return false;
}

void on_client_info(RaceServer* s, ServerClient* c, WireReader* in, double now) {
  uint32_t check = in->u32();
  uint8_t reserved[28];
  in->bytes(reserved, sizeof reserved);
  if (!in->ok) return;
  std::string text = in->text_to_end();
  if (!s->settings.password.empty()) {
    // Guesses from one host wait a second after a wrong one, doubling up to a minute.
    auto wait = s->password_wait.find(c->address.host);
    if (wait != s->password_wait.end() && now < wait->second.first) return;  // it asks again later
    if (check != password_check_word(s->settings.password, c->connection_id)) {
      double next = wait == s->password_wait.end() ? kServerPasswordWait : std::min(wait->second.second * 2, 60.0);
      if (s->password_wait.size() > 4096) s->password_wait.clear();
      s->password_wait[c->address.host] = {now + next, next};
      send_text(s, c->address, kKick, "Wrong password");
      log_refusal(s, "password " + udp_address_text(UdpAddress{c->address.host, 0}),
                  "Kicked " + std::string(name_of(*c)) + " (" + address_text(*c) + ", slot " +
                      std::to_string(c->slot) + "): Wrong password", now);
      c->remove = true;
      return;
    }
  }
  // A joined client that connected again and now sends its rider info restarted:
  // it leaves its race and sets up anew.
  if (c->phase != ClientPhase::kAccepted && c->connect_again) {
    c->phase = ClientPhase::kAccepted;
    c->start_position = -1;
    c->accepted_at = now;
    remove_from_batch(s, c);
  }
  c->connect_again = false;
  set_rider_info(c, text);
  if (c->phase == ClientPhase::kAccepted) {
    logf(s, "%s (%s) is in slot %d", name_of(*c), address_text(*c).c_str(), c->slot);
    // Riders already lined up for this race, or past the newcomer's slot in its
    // rider list, would never hear of him: while the gate is up, the race is
    // announced again with everyone in it.
    if (s->race.phase == RacePhase::kWaiting && lined_up_past(*s, c->slot)) {
      start_new_race(s, now);
      logf(s, "Race %u announced again for %s", s->race.id, name_of(*c));
    }
    set_up_for_race(s, c, now);
    if (!c->settings_sent) send_settings(s, c, now);
    c->settings_sent = true;
  } else if (c->phase == ClientPhase::kSetup) {
    // Repeats while RACE_INFO is on its way; a late copy must not undo its start position.
    if (c->race_id == s->race.id) send_race_info(s, c, now);
    else set_up_for_race(s, c, now);
  }
}

// Race ids a set-up client may still quote: the current one's and the one before.
bool known_race(const ServerClient& c, uint32_t race_id) {
  return race_id != 0 && (race_id == c.race_id || race_id == c.earlier_race_id || was_told(c, race_id));
}

void send_start(RaceServer* s, ServerClient* c, uint32_t race_id) {
  ServerRace& r = s->race;
  int position = kServerNoPosition;
  if (race_id == r.id) {
    if (c->start_position < 0) {
      // Positions past the track's start gates line up in rows behind them.
      bool gate_up = r.phase == RacePhase::kWaiting;
      c->start_position = gate_up ? r.next_position++ : kServerNoPosition;
      r.racers += gate_up;
    }
    position = c->start_position;
  }
  WireWriter w;
  w.u8(kStart);
  w.u32(race_id);
  w.i32(position);
  w.text(c->rider_info.substr(0, kMaxDatagram - 9));
  emit(s, w, c->address);
}

// After the rider with slot `above` (or from the lowest when none), the next other
// set-up rider's info, or START when there is none.
void send_next_rider(RaceServer* s, ServerClient* c, uint32_t race_id, int above) {
  // A rider still setting up for a race since announced again learns nobody
  // more: START (warm-up) at once, so NEW_RACE can bring it to the current one.
  if (race_id != s->race.id) {
    send_start(s, c, race_id);
    return;
  }
  const ServerClient* next = nullptr;
  for (const ServerClient& o : s->clients) {
    if (!live(o) || &o == c || o.phase == ClientPhase::kAccepted || o.slot <= above) continue;
    if (!next || o.slot < next->slot) next = &o;
  }
  if (!next) {
    send_start(s, c, race_id);
    return;
  }
  if (race_id == s->race.id) c->told_above = std::max(c->told_above, next->slot);
  WireWriter w;
  w.u8(kRiderInfo);
  w.u32(race_id);
  w.i32(next->slot);
  w.text(next->rider_info.substr(0, kMaxDatagram - 9));
  emit(s, w, c->address);
}

void on_ready(RaceServer* s, ServerClient* c, uint32_t race_id, double now) {
  if (c->phase == ClientPhase::kSetup && (race_id != s->race.id || c->start_position >= 0)) {
    c->phase = ClientPhase::kJoined;
    c->race_id = race_id;
    c->last_state = now;
    c->clock_sent = now;  // TIME has just set its clock
    logf(s, "%s joined race %u at %s", name_of(*c), race_id,
         c->start_position == kServerNoPosition || race_id != s->race.id
             ? "warm-up" : ("start position " + std::to_string(c->start_position)).c_str());
  }
  if (c->phase == ClientPhase::kJoined && c->race_id == race_id) send_time(s, *c, now);
}

// Allowed when nobody else is still racing: the requester rides alone, or the
// others have finished, or the race is already over (then it skips the pause).
void on_restart_request(RaceServer* s, ServerClient* c, double now) {
  ServerRace& r = s->race;
  if (!joined_current(*s, *c)) return;
  if (r.phase == RacePhase::kOver) {
    r.over_time = now - kServerResultsPause;
    return;
  }
  for (const ServerClient& o : s->clients) {
    if (&o != c && racing(*s, o) && !o.finished) {
      queue_text(s, c, kReliableText, "A restart needs every other rider to have finished", now);
      return;
    }
  }
  logf(s, "Race %u ended early at the request of %s", r.id, name_of(*c));
  end_race(s, "restart requested", now);
  r.over_time = now - kServerResultsPause;
}

void on_restart_ack(RaceServer* s, ServerClient* c, uint32_t race_id, double now) {
  if (race_id != s->race.id && was_told(*c, race_id) && c->race_id != race_id) {
    // Told of a race that has since been announced again: it rides that id in
    // warm-up and is then sent NEW_RACE with the current one.
    set_up_for_race(s, c, now);
    c->race_id = race_id;
    send_race_info(s, c, now, race_id);
    return;
  }
  if (race_id != s->race.id && race_id != c->race_id) return;
  if (c->phase == ClientPhase::kJoined && c->race_id != s->race.id) set_up_for_race(s, c, now);
  // Repeats while RACE_INFO is on its way, for the current race or for the one
  // since announced again that it is being set up for.
  else if (c->phase == ClientPhase::kSetup && c->race_id == race_id) send_race_info(s, c, now, race_id);
}

bool within_rate(int* count, double* window, int limit, double now) {
  if (now - *window >= 1.0 || now < *window) {
    *window = now;
    *count = 0;
  }
  return ++*count <= limit;
}

void handle_reliable(RaceServer* s, ServerClient* c, const std::vector<uint8_t>& message, double now) {
  if (message.empty()) return;
  WireReader in(message.data(), message.size(), 1);
  switch (message[0]) {
    case kReliableRiderInfo: {
      std::string text = in.text_to_end();
      if (text.size() < kRiderInfoRoom) set_rider_info(c, text);
      break;
    }
    case kReliableText: {
      // One rider's flood would fill every other rider's queue and get them kicked.
      if (!within_rate(&c->chat_count, &c->chat_window, kServerChatRate, now)) break;
      std::string text = in.text_to_end().substr(0, kChatRoom);
      std::string line = std::string(name_of(*c)) + ": " + text;
      logf(s, "Chat %s", line.c_str());
      broadcast_text(s, line, now);
      break;
    }
    case kReliableCrossings: on_crossing(s, c, &in, now); break;
    default: break;
  }
}

void on_reliable(RaceServer* s, ServerClient* c, WireReader* in, double now) {
  uint32_t seq = in->u32();
  if (!in->ok || in->remaining() < 1) return;
  uint32_t ahead = seq - c->next_in;
  if (!sequence_before(seq, c->next_in) && ahead > kServerHeldLimit) return;  // not acked: sent again later
  uint8_t ack[5];
  ack[0] = kReliableAck;
  wire_put32(ack + 1, static_cast<int32_t>(seq));
  emit(s, ack, sizeof ack, c->address);
  if (sequence_before(seq, c->next_in)) return;
  c->held.emplace(seq, std::vector<uint8_t>(in->data + in->at, in->data + in->length));
  for (auto it = c->held.find(c->next_in); it != c->held.end() && !c->remove; it = c->held.find(c->next_in)) {
    std::vector<uint8_t> message = std::move(it->second);
    c->held.erase(it);
    ++c->next_in;
    handle_reliable(s, c, message, now);
  }
}

void on_reliable_ack(RaceServer* s, ServerClient* c, WireReader* in, double now) {
  uint32_t seq = in->u32();
  if (!in->ok || c->out.empty() || static_cast<uint32_t>(wire_get32(c->out.front().data() + 1)) != seq)
    return;
  c->out.pop_front();
  send_reliable_front(s, c, now);
}

void on_disconnect(RaceServer* s, ServerClient* c) {
  uint8_t bye = kDisconnected;
  emit(s, &bye, 1, c->address);
  logf(s, "%s (%s, slot %d) left", name_of(*c), address_text(*c).c_str(), c->slot);
  c->remove = true;
}

// Datagrams from unknown addresses are answered (CONNECT, DISCONNECT) within a
// budget per address and one for all of them, with a share kept for CONNECT;
// the rest are dropped without counting against anyone.
bool stranger_allowed(RaceServer* s, uint8_t type, const UdpAddress& from, double now) {
  if (now - s->stranger_window >= 1.0 || now < s->stranger_window) {
    s->stranger_window = now;
    s->stranger_count = s->connect_count = 0;
    s->source_counts.clear();
  }
  uint64_t key = static_cast<uint64_t>(from.host) << 16 | from.port;
  auto it = s->source_counts.find(key);
  if (it == s->source_counts.end()) {
    if (static_cast<int>(s->source_counts.size()) >= kServerSourcesTracked) return false;
    it = s->source_counts.emplace(key, 0).first;
  }
  if (++it->second > kServerSourceRate) return false;
  if (type == kConnect) return ++s->connect_count <= kServerConnectRate;
  if (s->stranger_count >= kServerStrangerRate - kServerConnectRate) return false;
  ++s->stranger_count;
  return true;
}

void dispatch(RaceServer* s, const uint8_t* data, int length, const UdpAddress& from, double now) {
  ServerClient* c = client_by_address(s, from);
  WireReader in(data, static_cast<size_t>(length), 1);
  uint8_t type = data[0];
  if (type == kConnect) {
    // From a known address it is answered at most once a second and costs the client nothing.
    if (!c && (length < 13 || !stranger_allowed(s, type, from, now))) return;
    on_connect(s, c, &in, from, now);
    return;
  }
  int32_t slot = in.i32();
  uint32_t connection_id = in.u32();
  if (!in.ok) return;
  if (!c) {
    if (type == kDisconnect && stranger_allowed(s, type, from, now)) {
      uint8_t bye = kDisconnected;
      emit(s, &bye, 1, from);
    }
    return;
  }
  // Only the holder of the connection id acts on a client or spends its budget.
  if (slot != c->slot || connection_id != c->connection_id) return;
  if (!within_rate(&c->rate_count, &c->rate_window, kServerRateLimit, now)) return;
  c->last_heard = now;
  switch (type) {
    case kClientInfo: on_client_info(s, c, &in, now); return;
    case kDisconnect: on_disconnect(s, c); return;
    case kReliable: on_reliable(s, c, &in, now); return;
    case kReliableAck: on_reliable_ack(s, c, &in, now); return;
    default: break;
  }
  uint32_t race_id = in.u32();
  if (!in.ok) return;
  switch (type) {
    case kRaceInfoAck:
      if (c->phase == ClientPhase::kSetup && known_race(*c, race_id)) send_next_rider(s, c, race_id, -1);
      break;
    case kRiderInfoAck: {
      int32_t highest = in.i32();
      if (in.ok && c->phase == ClientPhase::kSetup && known_race(*c, race_id) && highest >= 0 &&
          highest <= kNoSlot)
        send_next_rider(s, c, race_id, highest == kNoSlot ? -1 : highest);
      break;
    }
    case kReady:
      if (known_race(*c, race_id)) on_ready(s, c, race_id, now);
      break;
    case kState: on_state(s, c, &in, race_id, now); break;
    case kRestartRequest:
      if (race_id == 1) on_restart_request(s, c, now);
      break;
    case kRestartAck: on_restart_ack(s, c, race_id, now); break;
    default: break;
  }
}

// An empty STATE keeps a client's clock and lag fresh. It goes out just after a
// tick boundary, so the tick it carries is nearly exact when it arrives: a
// client's clock follows the largest tick it has seen, and one that only saw
// ticks late in their span would send its states up to a tick late, holding
// back the relay of everyone else's. Mid-cycle ticks (2 mod 4), spread by slot,
// keep them out of the relay's bursts.
bool clock_due(const RaceServer& s, const ServerClient& c, double now) {
  uint32_t tick = server_race_tick(s, now);
  bool on_tick = tick != s.last_work_tick && tick % kServerClockTicks == 2 + 4u * (c.slot % 8);
  return on_tick || now - c.clock_sent >= kServerClockLate;
}

// The 128 Hz pass, run at each tick boundary: resends, clock keeping, NEW_RACE,
// timeouts and the race cycle.
void work(RaceServer* s, double now) {
  for (ServerClient& c : s->clients) {
    if (!live(c)) continue;
    if (now - c.last_heard > kServerSilentTimeout) {
      logf(s, "%s (%s, slot %d) timed out", name_of(c), address_text(c).c_str(), c.slot);
      c.remove = true;
      continue;
    }
    if (c.phase == ClientPhase::kAccepted && now - c.accepted_at > kServerInfoDeadline) {
      logf(s, "Dropped %s (slot %d): no rider info within %.0f s", address_text(c).c_str(), c.slot,
           kServerInfoDeadline);
      c.remove = true;
      continue;
    }
    if (!c.out.empty() && now - c.out_sent >= kServerReliableResend) send_reliable_front(s, &c, now);
    if (c.phase != ClientPhase::kJoined) continue;
    if (c.race_id != s->race.id) {
      if (c.new_race_sent < 0 || now - c.new_race_sent >= kServerNewRaceResend) {
        uint8_t message[5] = {kNewRace};
        wire_put32(message + 1, static_cast<int32_t>(s->race.id));
        emit(s, message, sizeof message, c.address);
        c.new_race_sent = now;
        c.new_race_id = s->race.id;
        note_told(&c, s->race.id);
      }
    } else if (clock_due(*s, c, now)) {
      WireWriter w;
      w.u8(kState);
      w.u32(c.race_id);
      w.u32(server_race_tick(*s, now));
      w.u32(c.echo_tick);
      w.i32(0);
      emit(s, w, c.address);
      c.clock_sent = now;
    }
  }
  sweep(s);
  race_step(s, now);
  s->last_work_tick = server_race_tick(*s, now);
}

}  // namespace

double server_next_event(const RaceServer& s, double now) {
  double since = std::max(0.0, now - s.race.announce_time);
  double next = s.race.announce_time + (std::floor(since * kServerTicksPerSecond) + 1) / kServerTicksPerSecond;
  if (!s.race.announced) next = s.last_work + 1.0 / kServerTicksPerSecond;
  if (s.batch_complete) next = now;
  if (!s.batch.empty()) next = std::min(next, s.batch_since + kServerRelayWait);
  return next;
}

uint32_t server_race_tick(const RaceServer& s, double now) {
  double since = std::max(0.0, now - s.race.announce_time);
  return 1 + static_cast<uint32_t>(since * kServerTicksPerSecond);
}


const ServerClient* server_client_at(const RaceServer& server, int slot) {
  return client_at(const_cast<RaceServer*>(&server), slot);
}

void server_start(RaceServer* s, const ServerSettings& settings, const ServerTrack& track,
                  ServerSend send, ServerLog log, double now) {
  *s = RaceServer();
  s->settings = settings;
  s->settings.max_riders = std::clamp(settings.max_riders, 1, kServerMaxRiders);
  s->track = track;
  s->send = std::move(send);
  s->log = std::move(log);
  s->random.seed(settings.seed);
  s->race.id = 0;
  start_new_race(s, now);
  s->stranger_window = now;
  if (settings.minutes > 0)
    logf(s, "Race %u announced on %s: %d minutes, then the lap in progress and %d more", s->race.id,
         track.name.c_str(), settings.minutes, settings.laps);
  else
    logf(s, "Race %u announced on %s: %d lap%s", s->race.id, track.name.c_str(), settings.laps,
         settings.laps == 1 ? "" : "s");
}

void server_receive(RaceServer* s, const uint8_t* data, int length, const UdpAddress& from, double now) {
  ++s->datagrams_in;
  if (!data || length < 1 || length > kMaxDatagram || from.port == 0) return;
  dispatch(s, data, length, from, now);
  sweep(s);
}

void server_tick(RaceServer* s, double now) {
  if (!s->batch.empty() && (s->batch_complete || now - s->batch_since >= kServerRelayWait)) {
    ++(s->batch_complete ? s->batches_complete : s->batches_waited);
    flush_batch(s, now);
  }
  // Before the first rider the race clock stands still; the wall clock paces the pass.
  if (server_race_tick(*s, now) != s->last_work_tick || now - s->last_work >= 1.0 / kServerTicksPerSecond ||
      now < s->last_work) {
    s->last_work = now;
    work(s, now);
  }
  sweep(s);
}
