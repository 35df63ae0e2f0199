// The race server's engine driven with datagrams built here as a client would
// send them; everything it sends is captured and read back through the wire reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "net/wire.h"
#include "race_server.h"
#include "track/gates.h"

namespace {

struct Sent {
  std::vector<uint8_t> bytes;
  UdpAddress to;
  double time = 0;
  uint8_t type() const { return bytes.empty() ? 255 : bytes[0]; }
  int32_t at(size_t offset) const { return offset + 4 <= bytes.size() ? wire_get32(bytes.data() + offset) : -1; }
  std::string text_from(size_t offset) const {
    WireReader in(bytes.data(), bytes.size(), offset);
    return in.text_to_end();
  }
};

ServerTrack test_track() {
  ServerTrack t;
  t.name = "strip";
  for (int i = 0; i < 20; ++i) t.digest[i] = static_cast<uint8_t>(0xa0 + i);
  t.laps = {3, 2};
  return t;
}

ServerSettings test_settings() {
  ServerSettings s;
  s.track = "strip";
  s.laps = 2;
  s.start_delay_s = 10;
  return s;
}

UdpAddress address_of(int n) { return UdpAddress{0x0100007fu, static_cast<uint16_t>(40000 + n)}; }

struct Fixture {
  RaceServer server;
  std::vector<Sent> sent;
  std::vector<std::string> lines;
  double now = 1000;

  explicit Fixture(ServerSettings settings = test_settings(), ServerTrack track = test_track()) {
    server_start(&server, settings, track,
                 [this](const uint8_t* d, int n, const UdpAddress& to) { sent.push_back({{d, d + n}, to, now}); },
                 [this](const std::string& line) { lines.push_back(line); }, now);
  }
  // A datagram and the engine's timers, as the program's loop runs them.
  void deliver(const UdpAddress& from, const std::vector<uint8_t>& bytes) {
    server_receive(&server, bytes.data(), static_cast<int>(bytes.size()), from, now);
    server_tick(&server, now);
  }
  // Moves the clock in millisecond steps, as the program's loop would.
  void advance(double seconds) {
    for (double end = now + seconds; now < end;) {
      now += 0.001;
      server_tick(&server, now);
    }
  }
  std::vector<Sent> to(const UdpAddress& a, int type = -1) {
    std::vector<Sent> out;
    for (const Sent& s : sent)
      if (s.to == a && (type < 0 || s.type() == type)) out.push_back(s);
    return out;
  }
  // STATEs to the address that carry entries (not the clock keeping empty ones).
  std::vector<Sent> relayed(const UdpAddress& a) {
    std::vector<Sent> out = to(a, kState);
    std::erase_if(out, [](const Sent& s) { return s.at(13) <= 0; });
    return out;
  }
  bool logged(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

std::vector<uint8_t> words(std::initializer_list<int32_t> values) {
  WireWriter w;
  for (int32_t v : values) w.i32(v);
  return {w.data, w.data + w.length};
}

std::vector<uint8_t> ints(uint8_t type, std::initializer_list<int32_t> values) {
  std::vector<uint8_t> b = words(values);
  b.insert(b.begin(), type);
  return b;
}

std::vector<uint8_t> record_of(uint8_t fill) { return std::vector<uint8_t>(39, fill); }

// One simulated client: its address and what the server gave it.
struct Client {
  UdpAddress address;
  int slot = -1;
  uint32_t connection = 0;
  uint32_t race = 0;
  std::string info;
  std::vector<int> riders_seen;  // RIDER_INFO slots in arrival order
  std::vector<std::string> rider_texts;
  int start_position = -1;

  std::vector<uint8_t> head(uint8_t type, std::initializer_list<int32_t> rest = {}) const {
    std::vector<uint8_t> b = ints(type, {slot, static_cast<int32_t>(connection)});
    std::vector<uint8_t> tail = words(rest);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
  std::vector<uint8_t> client_info(uint32_t check) const {
    std::vector<uint8_t> b = head(kClientInfo, {static_cast<int32_t>(check)});
    b.resize(41, 0);
    b.insert(b.end(), info.begin(), info.end());
    return b;
  }
  std::vector<uint8_t> reliable(uint32_t seq, uint8_t subtype, const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> b = head(kReliable, {static_cast<int32_t>(seq)});
    b.push_back(subtype);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }
  std::vector<uint8_t> state(uint32_t seen, uint32_t tick, const std::vector<uint8_t>& record) const {
    std::vector<uint8_t> b = head(kState, {static_cast<int32_t>(race), static_cast<int32_t>(seen),
                                           static_cast<int32_t>(tick)});
    b.insert(b.end(), record.begin(), record.end());
    return b;
  }
};

// Moves the clock with every client saying something each half second (an
// acknowledgement of nothing), so that none of them times out.
void advance_with(Fixture* f, const std::vector<Client>& clients, double seconds) {
  for (double left = seconds; left > 0; left -= 0.5) {
    for (const Client& c : clients) f->deliver(c.address, c.head(kReliableAck, {-1}));
    f->advance(std::min(left, 0.5));
  }
}

Client make_client(int n, const std::string& name) {
  Client c;
  c.address = address_of(n);
  c.info = "bike" + std::to_string(n) + "\n" + std::to_string(10 + n) + "\n" + name;
  return c;
}

// CONNECT and ACCEPT; false when the server answered anything else.
bool connect(Fixture* f, Client* c) {
  f->sent.clear();
  f->deliver(c->address, ints(kConnect, {0, 0, kClientVersion}));
  if (f->sent.size() != 1 || f->sent[0].type() != kAccept) return false;
  c->slot = f->sent[0].at(1);
  c->connection = static_cast<uint32_t>(f->sent[0].at(5));
  return f->sent[0].at(9) == kProtocolVersion;
}

// CLIENT_INFO; true when RACE_INFO came back.
bool identify(Fixture* f, Client* c, uint32_t check = 0) {
  f->sent.clear();
  f->deliver(c->address, c->client_info(check));
  if (f->sent.size() != 1 || f->sent[0].type() != kRaceInfo) return false;
  c->race = static_cast<uint32_t>(f->sent[0].at(1));
  return true;
}

// The rest of the handshake as the client walks it after RACE_INFO: each answer is
// acknowledged until START, then READY; true when TIME came back.
bool walk(Fixture* f, Client* c) {
  c->riders_seen.clear();
  c->rider_texts.clear();
  std::vector<uint8_t> ack = c->head(kRaceInfoAck, {static_cast<int32_t>(c->race)});
  for (int guard = 0; guard < 70; ++guard) {
    f->sent.clear();
    f->deliver(c->address, ack);
    if (f->sent.size() != 1) return false;
    const Sent& reply = f->sent[0];
    if (reply.type() == kStart) {
      c->start_position = reply.at(5);
      if (reply.text_from(9) != c->info) return false;
      f->sent.clear();
      f->deliver(c->address, c->head(kReady, {static_cast<int32_t>(c->race)}));
      return f->sent.size() == 1 && f->sent[0].type() == kTime && f->sent[0].at(1) == static_cast<int32_t>(c->race);
    }
    if (reply.type() != kRiderInfo) return false;
    c->riders_seen.push_back(reply.at(5));
    c->rider_texts.push_back(reply.text_from(9));
    ack = c->head(kRiderInfoAck, {static_cast<int32_t>(c->race), reply.at(5)});
  }
  return false;
}

bool set_up(Fixture* f, Client* c, uint32_t check = 0) { return identify(f, c, check) && walk(f, c); }

bool join(Fixture* f, Client* c) { return connect(f, c) && set_up(f, c); }

// Riders arriving together: all identify before any is lined up, so all ride
// the same race.
std::vector<Client> join_many(Fixture* f, int count) {
  std::vector<Client> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(make_client(i, "Rider" + std::to_string(i)));
    EXPECT_TRUE(connect(f, &clients.back()) && identify(f, &clients.back())) << "client " << i;
  }
  for (Client& c : clients) EXPECT_TRUE(walk(f, &c)) << c.info;
  return clients;
}

// Acknowledges every reliable message sent to the client so far; returns them.
std::vector<Sent> take_reliables(Fixture* f, const Client& c) {
  std::vector<Sent> got;
  for (int guard = 0; guard < 300; ++guard) {
    std::vector<Sent> pending = f->to(c.address, kReliable);
    auto fresh = std::find_if(pending.begin(), pending.end(), [&](const Sent& s) {
      return std::none_of(got.begin(), got.end(), [&](const Sent& g) { return g.at(1) == s.at(1); });
    });
    if (fresh == pending.end()) break;
    got.push_back(*fresh);
    f->deliver(c.address, c.head(kReliableAck, {fresh->at(1)}));
  }
  return got;
}

std::vector<std::string> texts_of(const std::vector<Sent>& reliables) {
  std::vector<std::string> out;
  for (const Sent& s : reliables)
    if (s.bytes.size() > 5 && s.bytes[5] == kReliableText) out.push_back(s.text_from(6));
  return out;
}

TEST(Server, HandshakeExchangesRidersInSlotOrderAndGivesStartPositions) {
  Fixture f;
  Client a = make_client(1, "Alice"), b = make_client(2, "Bob"), c = make_client(3, "Carl");
  ASSERT_TRUE(connect(&f, &a));
  EXPECT_EQ(a.slot, 0);
  EXPECT_NE(a.connection, 0u);
  // A repeated CONNECT gets the same answer (half a second on, as the client repeats).
  f.advance(0.5);
  f.deliver(a.address, ints(kConnect, {0, 0, kClientVersion}));
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1].bytes, f.sent[0].bytes);

  f.sent.clear();
  f.deliver(a.address, a.client_info(0));
  ASSERT_EQ(f.sent.size(), 1u);
  const Sent& info = f.sent[0];
  EXPECT_EQ(info.type(), kRaceInfo);
  EXPECT_EQ(info.at(1), 1);               // race id
  EXPECT_EQ(info.at(5), 0);               // by laps
  EXPECT_EQ(info.at(9), 2);               // laps
  EXPECT_EQ(info.at(13), 1 + 10 * 128);   // the gate drops after the start delay
  ServerTrack track = test_track();
  EXPECT_EQ(std::vector<uint8_t>(info.bytes.begin() + 17, info.bytes.begin() + 37),
            std::vector<uint8_t>(track.digest, track.digest + 20));
  EXPECT_EQ(info.text_from(37), "strip");
  EXPECT_EQ(info.bytes.back(), 0);
  a.race = 1;
  ASSERT_TRUE(connect(&f, &b) && identify(&f, &b));
  ASSERT_TRUE(connect(&f, &c) && identify(&f, &c));
  ASSERT_TRUE(walk(&f, &a));
  ASSERT_TRUE(walk(&f, &b));
  ASSERT_TRUE(walk(&f, &c));

  EXPECT_EQ(a.riders_seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(b.riders_seen, (std::vector<int>{0, 2}));
  EXPECT_EQ(c.riders_seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(a.start_position, 0);
  EXPECT_EQ(b.start_position, 1);
  EXPECT_EQ(c.start_position, 2);
  EXPECT_EQ(c.rider_texts, (std::vector<std::string>{a.info, b.info}));

  // A rider who comes while the gate is still up has the race announced again,
  // so everyone lines up with him: the others are sent NEW_RACE.
  Client d = make_client(4, "Dan");
  ASSERT_TRUE(connect(&f, &d) && identify(&f, &d));
  EXPECT_EQ(d.race, 2u);
  EXPECT_TRUE(f.logged("Race 2 announced again for Dan"));
  f.sent.clear();
  f.advance(0.01);
  ASSERT_FALSE(f.to(a.address, kNewRace).empty());
  EXPECT_EQ(f.to(a.address, kNewRace)[0].at(1), 2);

  // Announced once more before Alice answers: her answer for race 2 sets her up
  // for it in warm-up, and when that RACE_INFO is lost her repeated answer gets
  // it again (it used to get nothing, and she waited for ever).
  ASSERT_TRUE(walk(&f, &d));
  Client e = make_client(5, "Eve");
  ASSERT_TRUE(connect(&f, &e));
  f.sent.clear();
  f.deliver(e.address, e.client_info(0));
  ASSERT_FALSE(f.to(e.address, kRaceInfo).empty());
  EXPECT_EQ(f.to(e.address, kRaceInfo)[0].at(1), 3);
  // Her answer comes only after she was told race 3 as well (the first was lost):
  // any race id she was sent is still answered.
  f.sent.clear();
  f.advance(1.1);
  ASSERT_FALSE(f.to(a.address, kNewRace).empty());
  EXPECT_EQ(f.to(a.address, kNewRace).back().at(1), 3);
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.sent.clear();
    f.deliver(a.address, a.head(kRestartAck, {2}));
    std::vector<Sent> infos = f.to(a.address, kRaceInfo);
    ASSERT_FALSE(infos.empty()) << attempt;
    EXPECT_EQ(infos.back().at(1), 2) << attempt;
  }

  // A rider who arrives after the gate has dropped warms up until the next race.
  ServerSettings quick = test_settings();
  quick.start_delay_s = 1;
  Fixture g(quick);
  Client early = make_client(1, "Early"), late = make_client(2, "Late");
  ASSERT_TRUE(join(&g, &early));
  g.advance(1.5);
  ASSERT_TRUE(join(&g, &late));
  EXPECT_EQ(early.start_position, 0);
  EXPECT_EQ(late.start_position, kNoSlot);
}

TEST(Server, RefusesWhenFullAndFreesTheSlotOfALeaver) {
  ServerSettings settings = test_settings();
  settings.max_riders = 2;
  Fixture f(settings);
  std::vector<Client> clients = join_many(&f, 2);
  Client late = make_client(9, "Late");
  f.sent.clear();
  f.deliver(late.address, ints(kConnect, {0, 0, kClientVersion}));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].bytes, std::vector<uint8_t>{kFull});

  f.sent.clear();
  f.deliver(clients[0].address, clients[0].head(kDisconnect));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].bytes, std::vector<uint8_t>{kDisconnected});
  EXPECT_EQ(server_client_at(f.server, 0), nullptr);
  ASSERT_TRUE(connect(&f, &late));
  EXPECT_EQ(late.slot, 0);
}

TEST(Server, PasswordAndVersionChecks) {
  ServerSettings settings = test_settings();
  settings.password = "sesame";
  Fixture f(settings);
  struct Case {
    const char* what;
    bool right_word;
    uint8_t reply;
  };
  const Case cases[] = {{"right check word", true, kRaceInfo}, {"wrong check word", false, kKick}};
  int n = 0;
  for (const Case& k : cases) {
    Client c = make_client(n++, k.what);
    ASSERT_TRUE(connect(&f, &c)) << k.what;
    uint32_t word = password_check_word("sesame", c.connection) ^ (k.right_word ? 0 : 1);
    f.sent.clear();
    f.deliver(c.address, c.client_info(word));
    ASSERT_EQ(f.sent.size(), 1u) << k.what;
    EXPECT_EQ(f.sent[0].type(), k.reply) << k.what;
    if (k.reply == kKick) {
      EXPECT_EQ(f.sent[0].text_from(1), "Wrong password");
      EXPECT_EQ(server_client_at(f.server, c.slot), nullptr);
    }
  }
  Client old = make_client(7, "Old");
  f.sent.clear();
  f.deliver(old.address, ints(kConnect, {0, 0, kClientVersion - 1}));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].type(), kKick);
  EXPECT_EQ(f.sent[0].text_from(1), "Client version does not match server version");
  EXPECT_EQ(f.server.clients.size(), 1u);

  // Guessing: after a wrong password the host's next check waits 1 s, then 2 s,
  // doubling; its CLIENT_INFO meanwhile goes unanswered (a client repeats it).
  struct Guess {
    double after;  // seconds since the last wrong one
    bool checked;
  };
  const Guess guesses[] = {{0.5, false}, {0.6, true}, {1.5, false}, {0.6, true}, {3.0, false}, {1.1, true}};
  for (const Guess& g : guesses) {
    f.advance(g.after);
    Client c = make_client(n++, "Guesser");
    ASSERT_TRUE(connect(&f, &c));
    f.sent.clear();
    f.deliver(c.address, c.client_info(password_check_word("sesame", c.connection) ^ 1));
    EXPECT_EQ(f.sent.size(), g.checked ? 1u : 0u) << n;
    if (!g.checked) f.deliver(c.address, c.head(kDisconnect));
  }
  // Refusals are logged once in 10 s and then counted.
  auto count = [&](const char* part) {
    return std::count_if(f.lines.begin(), f.lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  for (int i = 0; i < 30; ++i) f.deliver(address_of(100 + i), ints(kConnect, {0, 0, kClientVersion + 1}));
  EXPECT_EQ(count("client version 12"), 1);
  f.advance(10);
  f.deliver(address_of(200), ints(kConnect, {0, 0, kClientVersion + 1}));
  EXPECT_EQ(count("client version 12"), 2);
  EXPECT_TRUE(f.logged("(and 29 more like it before)"));
}

TEST(Server, RelaysStatesOnceEveryActiveRacerHasReported) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 3);
  f.advance(1.0);  // past the keep-alives' first round
  uint32_t tick = server_race_tick(f.server, f.now);

  // Alone with a record, Alice's first state goes out at once.
  f.sent.clear();
  f.deliver(c[0].address, c[0].state(tick - 5, tick, record_of(0xa1)));
  ASSERT_EQ(f.relayed(c[1].address).size(), 1u);
  Sent first = f.relayed(c[1].address)[0];
  EXPECT_EQ(first.at(1), 1);
  EXPECT_EQ(first.at(13), 1);
  EXPECT_EQ(first.at(17), 0 | 5 << 6);  // slot 0, lag 5 ticks
  EXPECT_EQ(first.at(21), static_cast<int32_t>(tick));
  EXPECT_EQ(std::vector<uint8_t>(first.bytes.begin() + 25, first.bytes.end()), record_of(0xa1));
  EXPECT_TRUE(f.relayed(c[0].address).empty());

  // A cycle later Bob and Carl report: Alice's next state is due, so the batch waits for her.
  f.advance(4.0 / 128);
  f.sent.clear();
  f.deliver(c[1].address, c[1].state(tick, tick + 4, record_of(0xb1)));
  f.deliver(c[2].address, c[2].state(tick, tick + 4, record_of(0xc1)));
  EXPECT_TRUE(f.sent.empty());
  f.deliver(c[0].address, c[0].state(tick, tick + 4, record_of(0xa2)));
  for (int i = 0; i < 3; ++i) {
    std::vector<Sent> got = f.relayed(c[i].address);
    ASSERT_EQ(got.size(), 1u) << i;
    EXPECT_EQ(got[0].at(9), static_cast<int32_t>(tick + 4)) << "echo of its own tick";
    ASSERT_EQ(got[0].at(13), 2) << i;
    ASSERT_EQ(got[0].bytes.size(), 17u + 2 * 47);
    for (int e = 0; e < 2; ++e) EXPECT_NE(got[0].at(17 + e * 47) & 63, c[i].slot);
  }

  // Half a cycle on, the others have reported already: a rider out of phase
  // has its own batch at once.
  f.advance(2.0 / 128);
  f.sent.clear();
  f.deliver(c[1].address, c[1].state(tick, tick + 6, record_of(0xb2)));
  EXPECT_EQ(f.relayed(c[0].address).size(), 1u);

  // A cycle on, a report whose companions are due waits at most a couple of milliseconds.
  f.advance(4.0 / 128);
  f.sent.clear();
  f.deliver(c[1].address, c[1].state(tick, tick + 10, record_of(0xb3)));
  EXPECT_TRUE(f.relayed(c[0].address).empty());
  f.advance(0.003);
  EXPECT_EQ(f.relayed(c[0].address).size(), 1u);
  EXPECT_EQ(f.relayed(c[2].address).size(), 1u);
}

TEST(Server, KeepsClocksWithEmptyStatesSentOnTickBoundaries) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 9);
  f.sent.clear();
  advance_with(&f, c, 2.0);
  for (const Client& k : c) {
    std::vector<Sent> empty = f.to(k.address, kState);
    EXPECT_EQ(empty.size(), 8u) << "four a second, slot " << k.slot;
    for (const Sent& s : empty) {
      EXPECT_EQ(s.at(13), 0);
      double ticks = (s.time - f.server.race.announce_time) * kServerTicksPerSecond;
      EXPECT_LT(ticks - (s.at(5) - 1), 0.15) << "sent just after its tick began";
      EXPECT_EQ(s.at(5) % 4, 2) << "between the relay's bursts";
    }
  }
}

TEST(Server, SplitsRelayedStatesAtTwentyOneEntries) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 30);
  uint32_t tick = server_race_tick(f.server, f.now);
  // The second cycle, once every rider is known to be riding, goes out as one batch.
  for (uint32_t t : {tick, tick + 4}) {
    f.sent.clear();
    for (const Client& k : c) f.deliver(k.address, k.state(tick, t, record_of(static_cast<uint8_t>(k.slot))));
    f.advance(4.0 / 128);
  }
  std::vector<Sent> got = f.relayed(c[0].address);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at(13), 21);
  EXPECT_EQ(got[0].bytes.size(), 17u + 21 * 47);
  EXPECT_EQ(got[1].at(13), 8);
  EXPECT_EQ(got[1].bytes.size(), 17u + 8 * 47);
}

TEST(Server, HandlesReliablesInOrderAndRelaysChat) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 2);
  auto chat = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
  f.sent.clear();
  const std::pair<uint32_t, const char*> arrivals[] = {{0, "a"}, {2, "c"}, {2, "c"}, {1, "b"}};
  for (auto [seq, text] : arrivals) f.deliver(c[0].address, c[0].reliable(seq, kReliableText, chat(text)));
  std::vector<int32_t> acks;
  for (const Sent& s : f.to(c[0].address, kReliableAck)) acks.push_back(s.at(1));
  EXPECT_EQ(acks, (std::vector<int32_t>{0, 2, 2, 1}));
  for (const Client& k : c)
    EXPECT_EQ(texts_of(take_reliables(&f, k)),
              (std::vector<std::string>{"Rider0: a", "Rider0: b", "Rider0: c"}));
  EXPECT_TRUE(f.logged("Rider0: b"));

  // Too far ahead: neither acknowledged nor held.
  f.sent.clear();
  f.deliver(c[0].address, c[0].reliable(3 + kServerHeldLimit + 1, kReliableText, chat("far")));
  f.deliver(c[0].address, c[0].reliable(3, kReliableText, chat("d")));
  std::vector<Sent> acked = f.to(c[0].address, kReliableAck);
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(acked[0].at(1), 3);
  EXPECT_EQ(f.server.clients[0].held.size(), 0u);

  // A fifth line within a second is dropped; a rider info update changes the
  // name chat lines carry.
  f.deliver(c[0].address, c[0].reliable(4, kReliableRiderInfo, chat("bike\n07\nAnna")));
  f.deliver(c[0].address, c[0].reliable(5, kReliableText, chat("flood")));
  f.advance(1.0);
  f.deliver(c[0].address, c[0].reliable(6, kReliableText, chat("hi")));
  EXPECT_EQ(texts_of(take_reliables(&f, c[1])), (std::vector<std::string>{"Rider0: d", "Anna: hi"}));
}

TEST(Server, CrossingsFinishTheRaceThenResultsAndANewRace) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 2);
  advance_with(&f, c, 10.5);  // the gate drops
  uint32_t start = 1 + 10 * 128;
  // Two laps of a 3 + 2 entry course: entries 0..4, Alice ahead. Once she is
  // through index 4, Bob finishes where his current lap ends (index 2), as in the game.
  for (int rider = 0; rider < 2; ++rider) {
    for (int index = 0; index <= 4; ++index) {
      int32_t tick = static_cast<int32_t>(start + 20 * (index + 1) + rider * 5);
      f.deliver(c[rider].address, c[rider].reliable(index, kReliableCrossings, words({1, index, tick})));
    }
  }
  std::vector<Sent> to_bob = take_reliables(&f, c[1]);
  std::vector<Sent> crossings;
  for (const Sent& s : to_bob)
    if (s.bytes[5] == kReliableCrossings) crossings.push_back(s);
  // The first goes out at once; the rest, come while it was in flight, as one message.
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_EQ(crossings[0].bytes.size(), 26u);
  EXPECT_EQ(crossings[0].at(10), 1);
  EXPECT_EQ(crossings[1].bytes.size(), 14u + 4 * 12);
  EXPECT_EQ(crossings[1].at(6), 1);   // race id
  EXPECT_EQ(crossings[1].at(10), 4);  // four crossings
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(crossings[1].at(14 + 12 * k), 0);  // Alice's slot
    EXPECT_EQ(crossings[1].at(18 + 12 * k), k + 1);
    EXPECT_EQ(crossings[1].at(22 + 12 * k), static_cast<int32_t>(start + 20 * (k + 2)));
  }

  advance_with(&f, c, 0.05);
  std::vector<std::string> results = texts_of(take_reliables(&f, c[0]));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], "Results:");
  EXPECT_EQ(results[1], "1. Rider0  2 laps  0:00.78");
  EXPECT_EQ(results[2], "2. Rider1  1 lap  0:00.50");

  // The next race waits until every rider has taken the results.
  f.sent.clear();
  advance_with(&f, c, kServerResultsPause + 0.1);
  EXPECT_TRUE(f.to(c[1].address, kNewRace).empty());
  for (const Client& k : c) take_reliables(&f, k);
  f.sent.clear();
  advance_with(&f, c, 0.05);
  for (const Client& k : c) {
    std::vector<Sent> news = f.to(k.address, kNewRace);
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].bytes, (std::vector<uint8_t>{kNewRace, 2, 0, 0, 0}));
  }
  advance_with(&f, c, 1.0);
  EXPECT_EQ(f.to(c[0].address, kNewRace).size(), 2u) << "resent each second until acknowledged";
  f.sent.clear();
  f.deliver(c[0].address, c[0].head(kRestartAck, {2}));
  ASSERT_EQ(f.to(c[0].address, kRaceInfo).size(), 1u);
  EXPECT_EQ(f.to(c[0].address, kRaceInfo)[0].at(1), 2);
  EXPECT_EQ(f.to(c[0].address, kRaceInfo)[0].at(13), 1 + 10 * 128);
}

// Crossings are believed only within the rider's lap in progress, within the
// entries a client counts and at least kServerEntryTicks per entry apart; a
// racer whose states stopped does not hold the race open for the finishers.
TEST(Server, RefusesImplausibleCrossingsAndEndsTheRaceWhenOnlySilentRidersAreLeft) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 2);
  advance_with(&f, c, 10.5);
  const int32_t start = 1 + 10 * 128, e = kServerEntryTicks;
  struct Case {
    int32_t index, tick;
    int progress;  // after it
  } cases[] = {
      {4, start + 50 * e, 0},        // past the first lap's end (entry 2)
      {0, start + e - 1, 0},         // too soon after the gate drop
      {1 << 20, start + 50 * e, 0},  // past any course
      {-1, start + 50 * e, 0},
      {1, start + 2 * e, 2},         // entry 0 skipped: a cut
      {2, start + 3 * e - 1, 2},     // too soon after the last
      {2, start + 3 * e, 3},         // the first lap
      {kMaxCourseEntries - 1, start + 3 * e + 100000, 3},
      {4, start + 5 * e, 5},         // the second lap, skipping entry 3
  };
  int seq = 0;
  for (const Case& k : cases) {
    f.deliver(c[0].address, c[0].reliable(seq++, kReliableCrossings, words({1, k.index, k.tick})));
    EXPECT_EQ(server_client_at(f.server, 0)->progress, k.progress) << k.index << " at " << k.tick - start;
  }
  EXPECT_TRUE(f.logged("Rider0 finished: 2 laps 0:00.62"));
  // Rider1 keeps acknowledging but sends no states: the race ends for Rider0.
  for (int i = 0; i < 20; ++i) {
    f.advance(0.1);
    f.deliver(c[0].address, c[0].state(1, static_cast<uint32_t>(2000 + 4 * i), record_of(1)));
    f.deliver(c[1].address, c[1].head(kReady, {static_cast<int32_t>(c[1].race)}));
  }
  EXPECT_TRUE(f.logged("Race 1 over: every rider still riding is silent"));
}

TEST(Server, RestartRequestEndsTheRaceOnlyWhenNobodyElseRides) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 2);
  advance_with(&f, c, 10.5);
  f.deliver(c[0].address, c[0].head(kRestartRequest, {1}));
  EXPECT_EQ(texts_of(take_reliables(&f, c[0])),
            std::vector<std::string>{"A restart needs every other rider to have finished"});
  EXPECT_EQ(f.server.race.phase, RacePhase::kRunning);

  f.deliver(c[1].address, c[1].head(kDisconnect));
  f.sent.clear();
  f.deliver(c[0].address, c[0].head(kRestartRequest, {1}));
  EXPECT_TRUE(f.logged("Race 1 ended early at the request of Rider0"));
  take_reliables(&f, c[0]);
  advance_with(&f, {c[0]}, 0.1);
  ASSERT_EQ(f.to(c[0].address, kNewRace).size(), 1u) << "no pause after a requested end";
  EXPECT_EQ(f.to(c[0].address, kNewRace)[0].at(1), 2);
}

TEST(Server, DropsSilentClientsAndAnswersStrangersLeaving) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 2);
  for (int i = 0; i < 12; ++i) {
    f.advance(1.0);
    f.deliver(c[0].address, c[0].head(kReady, {static_cast<int32_t>(c[0].race)}));
  }
  EXPECT_NE(server_client_at(f.server, 0), nullptr);
  EXPECT_EQ(server_client_at(f.server, 1), nullptr);
  EXPECT_TRUE(f.logged("Rider1 (127.0.0.1:40001, slot 1) timed out"));

  f.sent.clear();
  Client stranger = make_client(50, "Gone");
  stranger.slot = 3;
  stranger.connection = 1234;
  f.deliver(stranger.address, stranger.head(kDisconnect));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].bytes, std::vector<uint8_t>{kDisconnected});
}

TEST(Server, IgnoresBadDatagrams) {
  Fixture f;
  std::vector<Client> c = join_many(&f, 2);
  Client& a = c[0];
  Client wrong_id = a, wrong_slot = a;
  wrong_id.connection ^= 1;
  wrong_slot.slot = 70;
  std::vector<uint8_t> oversized = a.state(1, 1, record_of(1));
  oversized.resize(kMaxDatagram + 1);
  std::vector<uint8_t> short_info = a.client_info(0);
  short_info.resize(40);
  std::vector<uint8_t> short_state = a.state(1, 1, record_of(1));
  short_state.pop_back();
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"truncated CONNECT", ints(kConnect, {0, 0}) },
      {"oversized", oversized},
      {"truncated CLIENT_INFO", short_info},
      {"truncated STATE", short_state},
      {"wrong connection id", wrong_id.head(kReady, {static_cast<int32_t>(a.race)})},
      {"slot out of range", wrong_slot.head(kReady, {static_cast<int32_t>(a.race)})},
      {"wrong race id", a.head(kReady, {static_cast<int32_t>(a.race + 7)})},
      {"rider ack past the slots", a.head(kRiderInfoAck, {static_cast<int32_t>(a.race), 500})},
      {"reliable without a subtype", a.head(kReliable, {0})},
      {"unknown type", a.head(99, {static_cast<int32_t>(a.race)})},
      {"head only", a.head(kReady)},
  };
  for (const auto& [what, bytes] : cases) {
    f.sent.clear();
    server_receive(&f.server, bytes.data(), static_cast<int>(bytes.size()), a.address, f.now);
    EXPECT_TRUE(f.sent.empty()) << what;
    EXPECT_EQ(f.server.clients.size(), 2u) << what;
    EXPECT_FALSE(f.server.clients[0].has_record) << what;
  }
}

// A datagram the system refuses costs only itself: the rest of the batch (the
// relay to everyone else) still goes out; and nothing is answered to port 0.
TEST(Server, AFailedSendSkipsOnlyItsDatagramAndPortZeroGetsNoAnswer) {
  int out = udp_open(), in = udp_open_bound(0);
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  UdpAddress receiver{0x0100007fu, static_cast<uint16_t>(udp_local_port(in))};
  uint8_t bytes[6][1] = {{0}, {1}, {2}, {3}, {4}, {5}};
  UdpDatagram list[6];
  for (int i = 0; i < 6; ++i) list[i] = {bytes[i], 1, i % 2 ? UdpAddress{0x0100007fu, 0} : receiver};
  EXPECT_EQ(udp_send_batch(out, list, 6), 3);
  std::vector<int> got;
  uint8_t buffer[8];
  UdpAddress from;
  for (int tries = 0; tries < 200 && got.size() < 3; ++tries) {
    int n = udp_receive(in, buffer, sizeof buffer, &from);
    if (n == 1) got.push_back(buffer[0]);
    else usleep(1000);
  }
  EXPECT_EQ(got, (std::vector<int>{0, 2, 4}));
  udp_close(out);
  udp_close(in);

  Fixture f;
  UdpAddress port_zero{0x0100007fu, 0};
  for (uint8_t type : {kConnect, kDisconnect}) {
    std::vector<uint8_t> datagram = ints(type, {0, 0, kClientVersion});
    f.deliver(port_zero, datagram);
  }
  EXPECT_TRUE(f.sent.empty());
  EXPECT_TRUE(f.server.clients.empty());
}

TEST(Server, ReadsItsCommandLine) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    int laps, minutes, max_riders;
  };
  const Case cases[] = {
      {{"s", "--track", "hill"}, true, 3, 0, 63},
      {{"s", "--track=hill", "--minutes", "5"}, true, 0, 5, 63},
      {{"s", "--track", "hill", "--minutes", "5", "--laps", "1", "--max-riders", "8"}, true, 1, 5, 8},
      {{"s", "--track", "hill", "--max-riders", "64"}, false, 0, 0, 0},
      {{"s", "--laps", "2"}, false, 0, 0, 0},
      {{"s", "--track", "hill", "--port"}, false, 0, 0, 0},
      {{"s", "--track", "hill", "--speed", "2"}, false, 0, 0, 0},
  };
  for (const Case& k : cases) {
    ServerSettings s;
    bool help = true;
    std::string error = server_parse_options(static_cast<int>(k.args.size()), k.args.data(), &s, &help);
    EXPECT_FALSE(help);
    EXPECT_EQ(error.empty(), k.ok) << error;
    if (!k.ok) continue;
    EXPECT_EQ(s.track, "hill");
    EXPECT_EQ(s.laps, k.laps);
    EXPECT_EQ(s.minutes, k.minutes);
    EXPECT_EQ(s.max_riders, k.max_riders);
  }
}

}  // namespace
