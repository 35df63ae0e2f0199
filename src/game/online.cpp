// The online glue. The client keeps the connection and the received riders;
// the race keeps the bikes. Here the one is told about the other: our bike's
// state and passes go into the client's outbox, and the client's inbox (race
// set-up, states, passes, the clock, the server's settings) is applied to the
// race in the order it arrived, exactly as if it had been applied on arrival.
#include "game/online.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "core/messages.h"
#include "net/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/state_record.h"
#include "render/hud.h"
#include "track/track.h"
#include "ui/menu.h"

namespace {

struct OnlineGlue {
  bool own_robot = false;  // the runner's robot rides our slot
};

OnlineGlue glue;

constexpr int kDemoDelay = 127;  // steps the online demo runs behind

bool rider_menu_open() { return menu().current == kMenuBikeSetup || menu().current == kMenuChooser; }

Bike* own_bike() {
  int own = client().own_slot;
  return own >= 0 && own < kGateSlots ? gate_slot(own).bike : nullptr;
}

// What the server must hear of our ride, from the race as it stands.
void outbox_fill() {
  ClientOutbox& out = client_outbox();
  const RaceState& r = race();
  out.race_tick = r.tick;
  out.results_final = r.results_final;
  out.rider_menu_open = rider_menu_open();
  const Bike* bike = own_bike();
  out.own_bike = bike != nullptr;
  if (!bike) return;
  record_encode(bike, out.own_record);
  const BikeTiming& t = bike->timing;
  out.own_progress = t.gate_progress;
  int last = t.gate_progress - 1;
  out.own_last_pass_tick = last >= 0 && last < static_cast<int>(t.gate_times.size()) ? t.gate_times[last] : r.tick;
}

RemoteRider remote_rider(const RiderInfo& info) {
  return {info.bike, info.gear, info.bike_graphics, info.wheel_graphics, info.helmet, info.number, info.name};
}

// START: the race as the server announced it, and the track checked against his.
void race_start() {
  menu_close();
  const ClientRecord& c = client();
  OnlineSetup setup;
  setup.track = c.track_name;
  setup.time_limit = c.time_limit;
  setup.laps = c.laps;
  setup.start_tick = static_cast<int>(c.start_tick);
  setup.own_slot = c.own_slot;
  setup.start_position = c.start_position;
  setup.own_robot = glue.own_robot;
  for (int slot = 0; slot < kWireSlots && slot < kGateSlots; ++slot) {
    const NetSlot& s = c.slots[slot];
    setup.kinds[slot] = s.kind == kSlotKindRemote ? kOnlineRemote : s.kind == kSlotKindOwn ? kOnlineOwn : kOnlineNone;
    setup.riders[slot] = remote_rider(s.info);
  }
  char text[256];
  if (!race_setup_online(setup)) {
    std::snprintf(text, sizeof text, "Can't find track '%.150s'\n", c.track_name.c_str());
    network_leave(text);
    return;
  }
  for (int slot = 0; slot < kWireSlots && slot < kGateSlots; ++slot) {
    const StateHistory& h = c.slots[slot].history;
    if (h.newest >= 0) race_remote_heard(slot, static_cast<int>(h.ticks[h.newest]));
  }
  if (std::memcmp(c.track_digest, track().hash, sizeof c.track_digest) != 0) {
    std::snprintf(text, sizeof text, "Client track modified - does not match server's track (%.100s)\n",
                  c.track_name.c_str());
    network_leave(text);
  }
}

// A received state poses the rider's bike at once while we ride at the gate.
void state_take(const ClientEvent& e) {
  GateSlot& s = gate_slot(e.slot);
  if (!s.bike || s.mode != kModeRemote) return;
  race_remote_heard(e.slot, e.tick);
  if (client().start_position != kNoSlot) record_apply(s.bike, e.record, e.steps);
}

}  // namespace

void online_set_own_robot(bool robot) { glue.own_robot = robot; }

void online_rules_follow() {
  if (race_arcade_forbidden() != client().no_arcade) race_set_arcade_forbidden(client().no_arcade);
}

void online_inbox_apply() {
  // A rule that came with this lot holds for a race it sets up.
  online_rules_follow();
  for (const ClientEvent& e : client_inbox_take()) {
    switch (e.kind) {
      case ClientEventKind::kRaceStart: race_start(); break;
      case ClientEventKind::kJoined:
        post_message(race_length_text(client().time_limit, client().laps).c_str());
        break;
      case ClientEventKind::kRaceClock: race_set_tick(e.tick); break;
      case ClientEventKind::kState: state_take(e); break;
      case ClientEventKind::kCrossing: race_remote_crossing(e.slot, e.index, e.tick); break;
      case ClientEventKind::kCrossingsEnd: standings_update(); break;
    }
  }
}

void online_exchange(double now) {
  outbox_fill();
  network_receive(now);
  online_inbox_apply();
  outbox_fill();
  network_send(now);
}

void online_remote_states_apply() {
  const RaceState& r = race();
  bool warmup = client().start_position == kNoSlot;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    GateSlot& s = gate_slot(slot);
    if (!s.bike || s.mode != kModeRemote) continue;
    uint8_t record[kRecordSize];
    if (warmup) {
      if (r.tick >= kDemoDelay && client_state_at(slot, static_cast<uint32_t>(r.tick - kDemoDelay), record))
        record_apply(s.bike, record, 1);
      continue;
    }
    uint32_t newest;
    if (!client_newest_state(slot, record, &newest)) continue;
    // The bike was posed at it on arrival; prediction moves on from there.
    int ahead = r.tick - static_cast<int>(newest);
    if (ahead > 0) bike_extrapolate(s.bike, ahead);
  }
}

// Online the demo runs 127 steps behind, from the network histories (ours
// included), so every rider is where his own machine had him. A rider heard
// from no more than a second ago is written without position and engine speed.
void online_record_tick() {
  const RaceState& r = race();
  if (!demo_recording() || r.tick < kDemoDelay) return;
  const ClientRecord& c = client();
  uint32_t then = static_cast<uint32_t>(r.tick - kDemoDelay);
  std::vector<std::array<uint8_t, kRecordSize>> records;
  for (int slot = 0; slot < kGateSlots; ++slot) {
    const GateSlot& s = gate_slot(slot);
    // Without a gate of our own, our bike is not part of the race or its demo.
    if (!s.bike || (slot == c.own_slot && c.start_position == kNoSlot)) continue;
    std::array<uint8_t, kRecordSize> record{};
    if (!client_state_at(slot, then, record.data())) record_encode(s.bike, record.data());
    if (slot != c.own_slot && race_remote_stale(slot, r.tick)) {
      std::fill(record.begin(), record.begin() + 9, 0);
      record[37] = record[38] = 0;
    }
    records.push_back(record);
  }
  demo_record_write(reinterpret_cast<const uint8_t(*)[kRecordSize]>(records.data()), static_cast<int>(records.size()));
}

bool online_without_gate() {
  return network_online() && race_online() && client().start_position == kNoSlot;
}

double online_clock_advance(double advance) {
  const ClientRecord& c = client();
  if (!c.connect_target || c.latest_server_tick == 0) return advance;
  const RaceState& r = race();
  double behind = (static_cast<double>(c.latest_server_tick) - r.tick - 1) * kStep;
  return online_catch_up(advance, behind, r.tick < r.start_tick);
}
