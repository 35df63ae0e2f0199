// The online client fed datagrams as if from a server. Byte 0 picks where the
// client starts: contacting, or already joined to a race on the test track
// "strip" with riders in slots 1 and 2 (so state records, crossings and reliable
// messages reach a real race, each datagram's inbox applied as the game applies
// it). Then records: two bytes of length (little-endian, & 2047) and that many
// bytes, handed to the client as one datagram. After every datagram the client's
// bounds must hold.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "game/online.h"
#include "net/client.h"
#include "net/wire.h"
#include "race/race.h"
#include "test_support.h"
#include "track/track.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void feed(const WireWriter& w) {
  client_dispatch(w.data, w.length);
  online_inbox_apply();
}

// Through the handshake with well-formed packets to a joined race.
void join() {
  WireWriter accept;
  accept.u8(kAccept);
  accept.i32(0);
  accept.i32(77);
  accept.i32(kProtocolVersion);
  feed(accept);
  WireWriter info;
  info.u8(kRaceInfo);
  info.i32(9);
  info.i32(0);
  info.i32(1);
  info.i32(300);
  info.bytes(track().hash, 20);
  info.text("strip");
  info.u8(0);
  feed(info);
  for (int slot : {1, 2}) {
    WireWriter rider;
    rider.u8(kRiderInfo);
    rider.i32(9);
    rider.i32(slot);
    rider.text("crf250(2008)\n1\nOther");
    feed(rider);
  }
  WireWriter start;
  start.u8(kStart);
  start.i32(9);
  start.i32(0);
  start.text("crf450(2011)\n7\nFuzz");
  feed(start);
  WireWriter time;
  time.u8(kTime);
  time.i32(9);
  time.i32(1000);
  time.i32(0);
  feed(time);
}

void check_bounds() {
  const ClientRecord& c = client();
  check(c.own_slot >= 0 && c.own_slot <= kNoSlot);
  check(c.start_position >= 0 && c.start_position <= kNoSlot);
  check(c.highest_acknowledged >= 0 && c.highest_acknowledged <= kNoSlot);
  check(c.held.size() <= 1024);
  check(c.slots.size() == static_cast<size_t>(kWireSlots));
  for (const ReliableBlock& b : c.held) check(b.bytes.size() <= static_cast<size_t>(kMaxDatagram));
  for (const NetSlot& s : c.slots) check(s.history.count >= 0 && s.history.count <= kHistoryLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    fuzz_use_game_data();
    use_strip_track(fuzz_folders().home);
    int types[kGateSlots] = {};
    race_setup(types, false, false, 0, 1, 0);  // loads the strip, so its digest is known
    ready = true;
  }
  if (size < 1) return 0;
  network_reset();
  ClientRecord& c = client_mutable();
  c.connect_target = "fuzz";
  if (data[0] & 1) join();
  check_bounds();
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = (data[at] | data[at + 1] << 8) & 2047;
    at += 2;
    length = std::min(length, size - at);
    client_dispatch(data + at, length);
    online_inbox_apply();
    at += length;
    check_bounds();
  }
  network_reset();
  return 0;
}
