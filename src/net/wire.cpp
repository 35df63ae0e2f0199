// Every datagram is read through WireReader, which checks the length before each
// field, and built through WireWriter, which never writes past one datagram.

#include "net/wire.h"

#include <cstring>

#include "track/digest.h"

// Reads and writes the fields of one multiplayer datagram and builds the text and numbers that
// travel in it. WireReader advances `at` through a received buffer and WireWriter appends to its
// own array; both turn a field that does not fit into a sticky `ok = false`, so callers check once
// after all fields. rider_info_format and rider_info_parse are the two ends of the rider info
// text, and password_check_word hashes a password with a connection id.
int32_t wire_get32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void wire_put32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

uint8_t WireReader::u8() {
  // On failure `at` stays put, unlike i32 and bytes, which jump to the end.
  if (at + 1 > length) {
    ok = false;
    return 0;
  }
  return data[at++];
}

int32_t WireReader::i32() {
  if (at + 4 > length) {
    ok = false;
    // Moving to the end makes every later read fail too and makes remaining() 0.
    at = length;
    return 0;
  }
  int32_t v = wire_get32(data + at);
  at += 4;
  return v;
}

bool WireReader::bytes(void* out, size_t n) {
  // Testing `at > length` first keeps `length - at` from wrapping, and comparing n with what
  // remains avoids overflowing `at + n`.
  if (at > length || n > length - at) {
    ok = false;
    at = length;
    return false;
  }
  std::memcpy(out, data + at, n);
  at += n;
  return true;
}

std::string WireReader::text_to_end() {
  if (at >= length) return "";
  const uint8_t* start = data + at;
  // Bytes after the first zero are consumed but not returned.
  const void* zero = std::memchr(start, 0, length - at);
  size_t n = zero ? static_cast<const uint8_t*>(zero) - start : length - at;
  at = length;
  return std::string(reinterpret_cast<const char*>(start), n);
}

void WireWriter::u8(uint8_t v) { bytes(&v, 1); }

void WireWriter::i32(int32_t v) {
  uint8_t b[4];
  wire_put32(b, v);
  bytes(b, 4);
}

void WireWriter::bytes(const void* src, size_t n) {
  // Once a write fails, all later ones are dropped, so no field lands after a gap. With length
  // 1020, i32 needs 4 > 3 bytes and fails.
  if (!ok || n > kMaxDatagram - length) {
    ok = false;
    return;
  }
  std::memcpy(data + length, src, n);
  length += n;
}

std::string rider_info_format(const RiderInfo& r, size_t room) {
  std::string full = r.bike + "|" + r.gear + "|" + r.bike_graphics + "|" + r.wheel_graphics + "|" +
                     r.helmet + "\n" + r.number + "\n" + r.name;
  // Room is exclusive: with room 465 the text may hold at most 464 bytes.
  if (full.size() < room) return full;
  std::string brief = r.bike + "\n" + r.number + "\n" + r.name;
  if (brief.size() < room) return brief;
  // With room 0 this gives an empty string.
  return brief.substr(0, room > 0 ? room - 1 : 0);
}

RiderInfo rider_info_parse(const std::string& text) {
  RiderInfo r;
  size_t line1_end = text.find('\n');
  std::string line1 = text.substr(0, line1_end);
  std::string* fields[5] = {&r.bike, &r.gear, &r.bike_graphics, &r.wheel_graphics, &r.helmet};
  size_t from = 0;
  for (int f = 0; f < 5; ++f) {
    size_t bar = line1.find('|', from);
    *fields[f] = line1.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (line1_end == std::string::npos) return r;
  size_t line2_end = text.find('\n', line1_end + 1);
  std::string line2 = text.substr(line1_end + 1, line2_end == std::string::npos ? std::string::npos
                                                                                 : line2_end - line1_end - 1);
  r.number = line2.substr(0, 3);
  if (line2_end == std::string::npos) return r;
  size_t line3_end = text.find('\n', line2_end + 1);
  r.name = text.substr(line2_end + 1,
                       line3_end == std::string::npos ? std::string::npos : line3_end - line2_end - 1);
  return r;
}

uint32_t password_check_word(const std::string& password, uint32_t connection_id) {
  DigestContext digest;
  digest_init(&digest);
  digest_update(&digest, password.data(), password.size());
  uint8_t id[4];
  wire_put32(id, static_cast<int32_t>(connection_id));
  digest_update(&digest, id, 4);
  digest_final(&digest);
  const uint8_t* d = digest.result;
  // Read little-endian, this makes d[0] the most significant byte of the result.
  uint8_t word[4] = {d[3], d[2], d[1], d[0]};
  return static_cast<uint32_t>(wire_get32(word));
}
