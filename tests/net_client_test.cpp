// The online client against datagrams built here: the handshake, the rider and
// state packets, the reliable channel and its held queue, settings, and what the
// client sends back (read from a real loopback socket standing in for a server).
// Each datagram's inbox is applied to the race as the game applies it.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/config.h"
#include "core/messages.h"
#include "bike/suspension.h"
#include "game/online.h"
#include "game/step.h"
#include "net/client.h"
#include "net/wire.h"
#include "platform/input.h"
#include "platform/udp.h"
#include "race/race.h"
#include "race/state_record.h"
#include "strip_race.h"
#include "track/terrain.h"
#include "track/track.h"
#include "ui/menu.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Little builders for datagrams.
struct Packet {
  WireWriter w;
  Packet& u8(uint8_t v) { return w.u8(v), *this; }
  Packet& i32(int32_t v) { return w.i32(v), *this; }
  Packet& text(const std::string& s) { return w.text(s), *this; }
  Packet& zero() { return w.u8(0), *this; }
  Packet& bytes(const void* p, size_t n) { return w.bytes(p, n), *this; }
  Bytes done() const { return Bytes(w.data, w.data + w.length); }
};

void feed(const Bytes& b) {
  client_dispatch(b.data(), b.size());
  online_inbox_apply();
}

std::string newest_message() { return message_line(0); }

struct NetClientTest : StripRaceTest {
  int server = -1;
  uint8_t digest[20] = {};

  void SetUp() override {
    StripRaceTest::SetUp();
    // The strip's digest, as a server with the same track would send it.
    ASSERT_TRUE(race_setup(types, false, false, 0, 1, 0));
    std::memcpy(digest, track().hash, sizeof digest);
    network_reset();
    messages_reset();
    server = udp_open_bound(0);
    ASSERT_GE(server, 0);
    ClientRecord& c = client_mutable();
    c.connect_target = "127.0.0.1";
    c.socket = udp_open();
    c.server.host = htonl(INADDR_LOOPBACK);
    c.server.port = static_cast<uint16_t>(udp_local_port(server));
    client_outbox().rider_info = "crf450(2011)||||\n7\nTester";
  }
  void TearDown() override {
    client_outbox() = ClientOutbox{};
    menu_close();
    network_reset();
    udp_close(server);
    StripRaceTest::TearDown();
  }

  // Everything the client has sent since the last call.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    uint8_t buffer[2048];
    UdpAddress from;
    for (int n; (n = udp_receive(server, buffer, sizeof buffer, &from)) >= 0;) out.emplace_back(buffer, buffer + n);
    return out;
  }

  void accept(int slot) { feed(Packet().u8(kAccept).i32(slot).i32(0x1234).i32(kProtocolVersion).done()); }
  void race_info(uint32_t id, const std::string& track_name = "strip") {
    feed(Packet().u8(kRaceInfo).i32(static_cast<int32_t>(id)).i32(0).i32(2).i32(500)
             .bytes(digest, 20).text(track_name).zero().done());
  }
  void rider_info(uint32_t id, int slot, const std::string& text) {
    feed(Packet().u8(kRiderInfo).i32(static_cast<int32_t>(id)).i32(slot).text(text).done());
  }
  void start(uint32_t id, int position) {
    feed(Packet().u8(kStart).i32(static_cast<int32_t>(id)).i32(position).text("crf450(2011)\n7\nTester").done());
  }
  // Through the handshake to a set-up race: our slot 0, remote riders in `others`.
  void join(const std::vector<int>& others, int position = 0) {
    accept(0);
    race_info(9);
    for (int slot : others) rider_info(9, slot, "crf250(2008)\n" + std::to_string(slot) + "\nOther");
    start(9, position);
    feed(Packet().u8(kTime).i32(9).i32(1000).i32(0).done());
  }
  Bytes setting(uint32_t seq, const std::string& text) {
    return Packet().u8(kReliable).i32(static_cast<int32_t>(seq)).u8(kReliableSetting).text(text).zero().done();
  }
  Bytes state_packet(int count, const std::vector<std::pair<int, uint32_t>>& records, size_t length = 0) {
    Packet p;
    p.u8(kState).i32(9).i32(1200).i32(0).i32(count);
    for (auto [slot, tick] : records) {
      uint8_t record[kRecordSize];
      record_encode(gate_slot(0).bike, record);
      p.i32(slot | (3 << 6)).i32(static_cast<int32_t>(tick)).bytes(record, sizeof record);
    }
    Bytes b = p.done();
    if (length) b.resize(length);
    return b;
  }
};

TEST_F(NetClientTest, HandshakeReachesJoinedAndSetsUpTheRaceFromTheSlots) {
  ClientRecord& c = client_mutable();
  accept(3);
  EXPECT_EQ(c.protocol_state, kIdentifying);
  EXPECT_EQ(c.own_slot, 3);
  // An ACCEPT arriving in state 3 changes nothing.
  feed(Packet().u8(kAccept).i32(5).i32(1).i32(kProtocolVersion).done());
  EXPECT_EQ(c.own_slot, 3);
  race_info(9);
  EXPECT_EQ(c.protocol_state, kRaceAnnounced);
  rider_info(9, 4, "crf250(2008)|||||\n12\nFour");
  rider_info(9, 2, "crf250(2008)\n22\nTwo");
  rider_info(9, 7, "yz250f(2008)\n77\nSeven");
  EXPECT_EQ(c.highest_acknowledged, 7);
  EXPECT_EQ(c.slots[4].kind, kSlotKindRemote);
  EXPECT_EQ(c.slots[2].kind, 0);
  EXPECT_EQ(c.slots[7].info.name, "Seven");
  start(9, 1);
  EXPECT_EQ(c.protocol_state, kRaceSetUp);
  EXPECT_TRUE(race_online());
  EXPECT_FALSE(online_without_gate());
  EXPECT_EQ(gate_slot(3).mode, kModeLocal);
  EXPECT_EQ(gate_slot(4).mode, kModeRemote);
  EXPECT_EQ(gate_slot(7).number, "77");
  EXPECT_EQ(gate_slot(2).bike, nullptr);
  EXPECT_EQ(race().start_tick, 500);
  EXPECT_EQ(terrain().erosion_locked, 1);  // every rider's ground stays the track's
  feed(Packet().u8(kTime).i32(9).i32(2000).i32(0).done());
  EXPECT_EQ(c.protocol_state, kJoined);
  EXPECT_EQ(race().tick, 2000);
  // Our lag from an echoed tick: 4 ticks behind is 31 ms.
  feed(Packet().u8(kTime).i32(9).i32(2001).i32(1996).done());
  EXPECT_EQ(c.own_lag, 4);
  EXPECT_EQ(lag_ms(c.own_lag), 31);
  EXPECT_EQ(newest_message(), "2 laps");
}

TEST_F(NetClientTest, EachStateSendsItsPacketOncePerSecond) {
  ClientRecord& c = client_mutable();
  periodic_send(10.0);
  periodic_send(10.5);  // within the second: nothing
  std::vector<Bytes> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 13u);
  EXPECT_EQ(out[0][0], kConnect);
  EXPECT_EQ(wire_get32(&out[0][9]), kClientVersion);
  // A full server leaves us contacting, saying so each time.
  feed(Packet().u8(kFull).done());
  EXPECT_EQ(newest_message(), "Server is full");
  EXPECT_EQ(c.protocol_state, kContacting);
  accept(0);
  periodic_send(10.6);  // a change of state sends at once
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], kClientInfo);
  EXPECT_EQ(wire_get32(&out[0][5]), 0x1234);
  std::string text(out[0].begin() + 41, out[0].end());
  EXPECT_EQ(text, "crf450(2011)||||\n7\nTester");
  race_info(9);
  rider_info(9, 4, "a\n1\nb");
  periodic_send(11.0);
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 17u);
  EXPECT_EQ(out[0][0], kRiderInfoAck);
  EXPECT_EQ(wire_get32(&out[0][9]), 9);
  EXPECT_EQ(wire_get32(&out[0][13]), 4);
}

TEST_F(NetClientTest, PacketsThatMustBeIgnored) {
  ClientRecord& c = client_mutable();
  // Before ACCEPT our slot is 160: race packets are not looked at.
  race_info(9);
  EXPECT_EQ(c.protocol_state, kContacting);
  // ACCEPT naming a slot we cannot keep.
  feed(Packet().u8(kAccept).i32(160).i32(1).i32(kProtocolVersion).done());
  EXPECT_EQ(c.own_slot, kNoSlot);
  // Types above 18 and negative ones, and an empty datagram.
  feed(Packet().u8(19).i32(0).done());
  feed(Packet().u8(0xff).done());
  feed(Bytes{});
  accept(0);
  c.race_id = 5;
  race_info(7);  // not ours (5) and ours is not 0
  EXPECT_EQ(c.protocol_state, kIdentifying);
  race_info(5, "no-such-track");
  EXPECT_EQ(c.protocol_state, kDisconnecting);
  EXPECT_EQ(newest_message(), "Can't find track 'no-such-track'");
  // A truncated RACE_INFO (no digest) is ignored.
  c.protocol_state = kIdentifying;
  feed(Packet().u8(kRaceInfo).i32(5).i32(0).i32(3).done());
  EXPECT_EQ(c.protocol_state, kIdentifying);
  // Rider info for a slot out of range.
  race_info(5);
  rider_info(5, 200, "x\n1\ny");
  EXPECT_EQ(c.highest_acknowledged, kNoSlot);
}

TEST_F(NetClientTest, VersionMismatchKickAndDisconnected) {
  ClientRecord& c = client_mutable();
  feed(Packet().u8(kAccept).i32(0).i32(1).i32(4).done());
  EXPECT_EQ(c.protocol_state, kDisconnecting);
  EXPECT_EQ(newest_message(), "Server version does not match client version");
  c.protocol_state = kJoined;
  feed(Packet().u8(kKick).text("Wrong password").done());  // no terminator
  EXPECT_EQ(newest_message(), "Wrong password");
  EXPECT_EQ(c.protocol_state, kDisconnecting);
  feed(Packet().u8(kDisconnected).done());
  EXPECT_EQ(newest_message(), "Disconnected");
  EXPECT_FALSE(network_online());
  EXPECT_EQ(client().socket, -1);
}

TEST_F(NetClientTest, ATrackThatDiffersFromTheServersDisconnects) {
  digest[0] ^= 1;
  accept(0);
  race_info(9);
  start(9, 0);
  EXPECT_EQ(client().protocol_state, kDisconnecting);
  EXPECT_EQ(newest_message(), "Client track modified - does not match server's track (strip)");
}

TEST_F(NetClientTest, StateRecordsMoveRemoteBikesAndAShortPacketStopsTheRest) {
  join({1, 2});
  ClientRecord& c = client_mutable();
  // n = 2 but only 70 bytes: the first record (17..63) is taken.
  feed(state_packet(2, {{1, 1100}, {2, 1100}}, 70));
  EXPECT_EQ(newest_message(), "State packet too small");
  EXPECT_EQ(c.slots[1].last_record_tick, 1100u);
  EXPECT_EQ(c.slots[1].lag, 3);
  EXPECT_EQ(c.slots[2].last_record_tick, 0u);
  // Records for our own slot, an empty slot, or older than the last are not taken.
  feed(state_packet(3, {{0, 1150}, {5, 1150}, {1, 1050}}));
  EXPECT_EQ(c.slots[0].last_record_tick, 0u);
  EXPECT_EQ(c.slots[5].history.count, 0);
  EXPECT_EQ(c.slots[1].last_record_tick, 1100u);
  // A record moves the bike to the pose it carries (our bike's, here).
  feed(state_packet(1, {{2, 1120}}));
  const dReal* own = dBodyGetPosition(gate_slot(0).bike->bodies[kFrame]);
  const dReal* other = dBodyGetPosition(gate_slot(2).bike->bodies[kFrame]);
  EXPECT_NEAR(other[0], own[0], 0.1);
  EXPECT_NEAR(other[2], own[2], 0.1);
  EXPECT_EQ(c.latest_server_tick, 1200u);
}

TEST_F(NetClientTest, InWarmupStatesAreRecordedButDoNotMoveBikes) {
  EXPECT_FALSE(online_without_gate());  // online, but the race here is not the server's
  join({1}, kNoSlot);
  EXPECT_TRUE(online_without_gate());
  const dReal* p = dBodyGetPosition(gate_slot(1).bike->bodies[kFrame]);
  double before[3] = {p[0], p[1], p[2]};
  feed(state_packet(1, {{1, 1100}}));
  EXPECT_EQ(client().slots[1].history.count, 1);
  p = dBodyGetPosition(gate_slot(1).bike->bodies[kFrame]);
  EXPECT_DOUBLE_EQ(p[0], before[0]);
  EXPECT_DOUBLE_EQ(p[2], before[2]);
}

TEST_F(NetClientTest, ReliableMessagesAreHandledInOrderOnceAndAllAcknowledged) {
  join({});
  sent();
  auto text = [](uint32_t seq, const std::string& s) {
    return Packet().u8(kReliable).i32(static_cast<int32_t>(seq)).u8(kReliableText).text(s).zero().done();
  };
  long before = messages_posted();
  feed(text(0, "zero"));
  feed(text(2, "two"));
  feed(text(2, "two"));
  feed(text(1, "one"));
  EXPECT_EQ(messages_posted() - before, 3);
  EXPECT_EQ(std::string(message_line(2)), "zero");
  EXPECT_EQ(std::string(message_line(1)), "one");
  EXPECT_EQ(std::string(message_line(0)), "two");
  EXPECT_EQ(client().expected_sequence, 3u);
  std::vector<Bytes> acks = sent();
  ASSERT_EQ(acks.size(), 4u);
  const uint32_t order[] = {0, 2, 2, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(acks[i][0], kReliableAck);
    EXPECT_EQ(static_cast<uint32_t>(wire_get32(&acks[i][9])), order[i]);
  }
  // A message far ahead is neither held nor acknowledged; the held queue stays bounded.
  feed(text(100000, "far"));
  for (uint32_t s = 5; s < 3000; ++s) feed(text(s, "early"));
  EXPECT_LE(client().held.size(), 1024u);
  EXPECT_EQ(client().expected_sequence, 3u);
}

TEST_F(NetClientTest, OurReliableMessagesGoOneAtATimeUntilAcknowledged) {
  join({});
  sent();
  network_chat("hello");
  network_chat("again");
  periodic_send(20.0);
  periodic_send(20.2);  // not yet time to resend
  periodic_send(20.6);
  std::vector<Bytes> out = sent();
  std::vector<Bytes> reliable;
  for (Bytes& b : out)
    if (b[0] == kReliable) reliable.push_back(b);
  ASSERT_EQ(reliable.size(), 2u);
  EXPECT_EQ(reliable[0], reliable[1]);
  EXPECT_EQ(wire_get32(&reliable[0][9]), 0);
  EXPECT_EQ(reliable[0][13], kReliableText);
  EXPECT_EQ(std::string(reliable[0].begin() + 14, reliable[0].end()), "hello");
  feed(Packet().u8(kReliableAck).i32(1).done());  // not the head: nothing
  EXPECT_EQ(client().outgoing.size(), 2u);
  feed(Packet().u8(kReliableAck).i32(0).done());
  EXPECT_EQ(client().outgoing.size(), 1u);
  periodic_send(20.7);
  for (Bytes& b : sent())
    if (b[0] == kReliable) {
      EXPECT_EQ(std::string(b.begin() + 14, b.end()), "again");
    }
}

TEST_F(NetClientTest, ServerSettingsAndCrossingsOfOtherRiders) {
  join({1});
  ClientRecord& c = client_mutable();
  feed(setting(0, "no_arcade "));
  EXPECT_FALSE(c.no_arcade);
  feed(setting(1, "off_course_bias 4.5"));
  feed(setting(2, "off_course_scale 2x"));
  EXPECT_DOUBLE_EQ(c.off_course_bias, 4.5);
  EXPECT_DOUBLE_EQ(c.off_course_scale, 1.5);
  feed(setting(3, "no_arcade"));
  EXPECT_TRUE(c.no_arcade);
  // Crossings: one for slot 1, one for our own slot and one for slot 200 (skipped).
  feed(Packet().u8(kReliable).i32(4).u8(kReliableCrossings).i32(9).i32(3)
           .i32(1).i32(0).i32(1300).i32(0).i32(0).i32(1400).i32(200).i32(0).i32(1).done());
  EXPECT_EQ(gate_slot(1).bike->timing.gate_progress, 1);
  EXPECT_EQ(gate_slot(1).bike->timing.gate_times[0], 1300);
  EXPECT_EQ(gate_slot(0).bike->timing.gate_progress, 0);
  // Another race's crossings are not ours.
  feed(Packet().u8(kReliable).i32(5).u8(kReliableCrossings).i32(8).i32(1).i32(1).i32(1).i32(1350).done());
  EXPECT_EQ(gate_slot(1).bike->timing.gate_progress, 1);
}

// The server's no-arcade setting holds for every bike we race while it is in
// force: the one riding, the next race's, and one a Bike Setup change sets up
// again. The player's own choice stays in his setup and comes back on the bike
// when the connection goes.
TEST_F(NetClientTest, NoArcadeHoldsForEveryRacedBikeWhileInForce) {
  BikeSetup& setup = settings().setup;
  setup.arcade.index = 1;
  join({1});
  ASSERT_EQ(get_arcade(bike(0)), 1);
  feed(setting(0, "no_arcade"));
  EXPECT_EQ(newest_message(), "Arcade physics disabled");
  EXPECT_EQ(get_arcade(bike(0)), 0);

  feed(Packet().u8(kNewRace).i32(10).done());
  race_info(10);
  start(10, 0);
  ASSERT_EQ(client().race_id, 10u);
  EXPECT_EQ(get_arcade(bike(0)), 0);

  input_open();
  menu_keys_resolve();
  menu_open(kMenuBikeSetup);
  menu_frame_start();
  menu().selected = 18;  // "Stop Wheelies": the whole setup is applied again
  int stop_wheelies = setup.stop_wheelies.index;
  menu_key(menu_keys().right);
  EXPECT_NE(setup.stop_wheelies.index, stop_wheelies);
  EXPECT_EQ(get_arcade(bike(0)), 0);
  menu().selected = 15;  // "Arcade Physics" stands while forced off
  menu_key(menu_keys().right);
  EXPECT_EQ(setup.arcade.index, 1);
  menu_close();
  input_close();

  network_disconnect(false);
  game_step(StepInput{});
  EXPECT_EQ(get_arcade(bike(0)), 1);
  EXPECT_EQ(setup.arcade.index, 1);
  setup.stop_wheelies.index = stop_wheelies;
}

TEST_F(NetClientTest, RestartNewRaceAndDisconnect) {
  join({});
  ClientRecord& c = client_mutable();
  c.protocol_state = kRaceSetUp;
  network_request_restart();  // only when joined
  EXPECT_TRUE(sent().empty());
  c.protocol_state = kJoined;
  network_request_restart();
  std::vector<Bytes> out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], kRestartRequest);
  EXPECT_EQ(wire_get32(&out[0][9]), 1);
  feed(Packet().u8(kNewRace).i32(8).done());  // not greater: ignored
  EXPECT_EQ(c.protocol_state, kJoined);
  feed(Packet().u8(kNewRace).i32(10).done());
  EXPECT_EQ(c.protocol_state, kRestarting);
  EXPECT_EQ(c.race_id, 10u);
  race_info(10);
  EXPECT_EQ(c.protocol_state, kRaceAnnounced);
  network_disconnect(true);
  EXPECT_EQ(c.protocol_state, kDisconnecting);
  periodic_send(40.0);
  out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 9u);
  EXPECT_EQ(out[0][0], kDisconnect);
}

TEST_F(NetClientTest, ARiderInfoChangeWaitsForTheRiderMenusToClose) {
  join({});
  menu_open(kMenuBikeSetup);
  client_mutable().rider_info_changed = true;
  online_exchange(30.0);
  EXPECT_TRUE(client().outgoing.empty());
  menu_close();
  online_exchange(30.1);
  ASSERT_EQ(client().outgoing.size(), 1u);
  EXPECT_EQ(client().outgoing.front().bytes[13], kReliableRiderInfo);
  EXPECT_FALSE(client().rider_info_changed);
}

TEST_F(NetClientTest, MovingOffBeforeTheGateDropsIsAFalseStart) {
  // The gate drops at tick 500; the server's clock is at 400.
  accept(0);
  race_info(9);
  start(9, 0);
  feed(Packet().u8(kTime).i32(9).i32(400).i32(0).done());
  Bike* bike = gate_slot(0).bike;
  bike_translate(bike, 0, 0, -2.9f);
  race_step();
  EXPECT_EQ(race().false_start, 0);
  bike_translate(bike, 0, 0, -0.2f);
  race_step();
  EXPECT_EQ(newest_message(), "15 second false start penalty");
  EXPECT_EQ(race().false_start, 500 + 15 * 128 - 401 - 1);  // set at tick 401, one step counted
  EXPECT_EQ(bike->inputs[kFrontBrake], 1.0f);
  EXPECT_EQ(bike->inputs[kThrottle], 0.0f);
}

TEST(NetClientText, ClockAdjustment) {  // A quarter second behind: 1.75 before the gate drop, 1.125 after.
  EXPECT_DOUBLE_EQ(online_advance_scale(0.25, true), 1.75);
  EXPECT_DOUBLE_EQ(online_advance_scale(0.25, false), 1.125);
  EXPECT_DOUBLE_EQ(online_advance_scale(-1.5, false), 0.5);
  EXPECT_DOUBLE_EQ(online_advance_scale(-0.5, true), 0.75);
  // A frame that stalled two seconds gains no more than the half second it was
  // behind, so the rider's clock does not run ahead of the server's.
  EXPECT_DOUBLE_EQ(online_catch_up(2, 0.5, true), 2.5);
  EXPECT_DOUBLE_EQ(online_catch_up(0.01, 0.25, true), 0.0175);
  EXPECT_DOUBLE_EQ(online_catch_up(2, -0.5, true), 1.5);
}

TEST(NetClientText, AHostWhosePortIsNotANumberIsLookedUpWhole) {
  UdpAddress a;
  ASSERT_TRUE(udp_resolve("127.0.0.1", kDefaultPort, &a));
  EXPECT_EQ(a.port, kDefaultPort);
  ASSERT_TRUE(udp_resolve("127.0.0.1:19900", kDefaultPort, &a));
  EXPECT_EQ(a.port, 19900);
  EXPECT_FALSE(udp_resolve("127.0.0.1:abc", kDefaultPort, &a));
}

}  // namespace
