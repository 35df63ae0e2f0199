// The race server's engine fed datagrams from four addresses, interleaved with
// the passing of time. Random bytes would never guess a connection id, so a
// datagram may ask for its head to be filled in with what the server gave its
// address (slot, connection id, race id, password check word); the rest stays the
// fuzzer's. After every step the engine's bounds must hold.
//
// Input: byte 0 picks the settings; then records, each led by an op byte:
//   op bit 0 clear: time passes, ((op >> 1) & 63) + 1 steps of 1 ms, or of 100 ms
//                   with bit 7 set (a stalled server's jump);
//   op bit 0 set:   a datagram from address (op >> 1) & 3; two bytes of length
//                   (little-endian, & 2047) and that many bytes follow; bit 3 fills
//                   bytes 1..8 (slot, connection id), bit 4 bytes 9..12 with the
//                   race id, bit 5 bytes 9..12 with the password check word.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "net/wire.h"
#include "race_server.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_bounds(const RaceServer& s) {
  check(static_cast<int>(s.clients.size()) <= s.settings.max_riders);
  check(s.batch.size() <= s.clients.size());
  for (const ServerClient& c : s.clients) {
    check(c.slot >= 0 && c.slot < s.settings.max_riders);
    check(c.out.size() <= static_cast<size_t>(kServerOutQueueLimit));
    check(c.held.size() <= static_cast<size_t>(kServerHeldLimit) + 1);
    check(c.connection_id != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ServerSettings settings;
  settings.track = "fuzz";
  if (data[0] & 1) settings.password = "pw";
  if (data[0] & 2) settings.minutes = 1, settings.laps = 0;
  else settings.laps = 1;
  settings.start_delay_s = (data[0] >> 2) & 3;
  settings.max_riders = ((data[0] >> 4) & 3) + 1;
  settings.no_arcade = data[0] & 64;
  settings.have_off_course_bias = data[0] & 128;
  ServerTrack track;
  track.name = "fuzz";
  track.laps = {3, 2};

  RaceServer server;
  double now = 50;
  auto send = [](const uint8_t* bytes, int length, const UdpAddress&) {
    check(bytes && length >= 1 && length <= kMaxDatagram);
  };
  server_start(&server, settings, track, send, nullptr, now);
  const UdpAddress addresses[4] = {{0x0100007f, 5000}, {0x0100007f, 5001}, {0x0200007f, 5000}, {0x0300000a, 9}};

  size_t at = 1;
  std::vector<uint8_t> datagram;
  while (at < size) {
    uint8_t op = data[at++];
    if (!(op & 1)) {
      int steps = ((op >> 1) & 63) + 1;
      double step = op & 128 ? 0.1 : 0.001;
      for (int k = 0; k < steps; ++k) {
        now += step;
        server_tick(&server, now);
        check_bounds(server);
      }
      continue;
    }
    if (at + 2 > size) break;
    size_t length = (data[at] | data[at + 1] << 8) & 2047;
    at += 2;
    if (length > size - at) length = size - at;
    datagram.assign(data + at, data + at + length);
    at += length;
    const UdpAddress& from = addresses[(op >> 1) & 3];
    const ServerClient* known = nullptr;
    for (const ServerClient& c : server.clients)
      if (c.address == from) known = &c;
    if (known && datagram.size() >= 13) {
      if (op & 8) {
        wire_put32(datagram.data() + 1, known->slot);
        wire_put32(datagram.data() + 5, static_cast<int32_t>(known->connection_id));
      }
      if (op & 16) wire_put32(datagram.data() + 9, static_cast<int32_t>(server.race.id));
      if (op & 32)
        wire_put32(datagram.data() + 9,
                   static_cast<int32_t>(password_check_word(settings.password, known->connection_id)));
    }
    server_receive(&server, datagram.data(), static_cast<int>(datagram.size()), from, now);
    check_bounds(server);
  }
  return 0;
}
