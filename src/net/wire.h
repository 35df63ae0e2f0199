// The multiplayer wire format: packet numbers, the bounded little-endian reader
// and writer every datagram goes through, the rider info text and the password
// check word. Shared by the game's client and the race server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kDefaultPort = 19800;
constexpr int kMaxDatagram = 1023;     // bytes a received datagram may hold
constexpr int kProtocolVersion = 5;    // the server's, sent in ACCEPT
constexpr int kClientVersion = 11;     // the client's, sent in CONNECT
constexpr int kNoSlot = 160;           // "none" for slots, highest acknowledged and start position
constexpr int kWireSlots = 160;        // slots a client keeps
constexpr int kStateEntrySize = 47;    // slot and lag, record tick, 39-byte state record
constexpr int kReliableBlock = 484;    // bytes of datagram a queued reliable message may hold
constexpr int kRiderInfoRoom = 465;    // rider info text in a reliable update, exclusive
constexpr int kChatRoom = 466;         // chat text in a reliable message, inclusive

// Packet types: byte 0 of every datagram. Client and server use some numbers for
// different packets (11 is STATE both ways, 4 RACE_INFO from the server only).
enum PacketType : uint8_t {
  kConnect = 0, kFull = 1, kAccept = 2, kClientInfo = 3, kRaceInfo = 4, kRaceInfoAck = 5,
  kRiderInfo = 6, kRiderInfoAck = 7, kStart = 8, kReady = 9, kTime = 10, kState = 11,
  kUnnamed13 = 13, kRestartRequest = 13, kNewRace = 14, kRestartAck = 14, kDisconnect = 15,
  kDisconnected = 15, kKick = 16, kReliable = 17, kReliableAck = 18,
};

// Subtypes of reliable messages.
enum ReliableSubtype : uint8_t {
  kReliableRiderInfo = 3, kReliableText = 19, kReliableCrossings = 21, kReliableSetting = 24,
};

// Reads fields from a received datagram; every read checks the length first and
// a failed read leaves `ok` false (and yields 0), so a parser checks once at the end.
struct WireReader {
  const uint8_t* data;
  size_t length;
  size_t at = 0;
  bool ok = true;

  WireReader(const uint8_t* bytes, size_t n, size_t start = 0) : data(bytes), length(n), at(start) {}
  uint8_t u8();
  int32_t i32();
  uint32_t u32() { return static_cast<uint32_t>(i32()); }
  // Copies n bytes out; false (and nothing copied) when fewer remain.
  bool bytes(void* out, size_t n);
  // The rest of the datagram as text, up to its first zero byte or the end.
  std::string text_to_end();
  size_t remaining() const { return at <= length ? length - at : 0; }
};

// Builds a datagram of at most kMaxDatagram bytes; a write that would not fit
// is dropped and leaves `ok` false.
struct WireWriter {
  uint8_t data[kMaxDatagram + 1];
  size_t length = 0;
  bool ok = true;

  void u8(uint8_t v);
  void i32(int32_t v);
  void u32(uint32_t v) { i32(static_cast<int32_t>(v)); }
  void bytes(const void* src, size_t n);
  void text(const std::string& s) { bytes(s.data(), s.size()); }
};

// Little-endian 32-bit values at a known-good place.
int32_t wire_get32(const uint8_t* p);
void wire_put32(uint8_t* p, int32_t v);

// A rider as the rider info text carries it.
struct RiderInfo {
  std::string bike, gear, bike_graphics, wheel_graphics, helmet;
  std::string number, name;
};

// "bike|gear|bikegfx|wheelgfx|helmet\nnumber\nname", or "bike\nnumber\nname" when
// that would not fit in `room` bytes (the text must stay shorter than room).
std::string rider_info_format(const RiderInfo& info, size_t room);

// Line 1 split at "|" into up to five fields, the number from the first three
// characters of line 2, the name from line 3; missing fields stay empty.
RiderInfo rider_info_parse(const std::string& text);

// The password check word: RIPEMD-160 of the password and the connection id's
// four little-endian bytes; digest bytes 3, 2, 1, 0 go out as bytes 0..3 of the word.
uint32_t password_check_word(const std::string& password, uint32_t connection_id);

// Sequence numbers compare with wrap-around: true when a comes before b.
inline bool sequence_before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
