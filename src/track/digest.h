// RIPEMD-160, used for the game data check, track identity and the network client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct DigestContext {
  uint32_t words[5];    // chaining words
  uint32_t count_low;   // bytes fed so far, low half
  uint32_t count_high;  // high half, raised when the low half wraps
  uint8_t block[64];    // bytes waiting for a whole block
  int fill;             // bytes in block
  uint8_t result[20];   // valid after digest_final
};

// Starts a digest: the published chaining words, nothing fed yet.
void digest_init(DigestContext* context);
// Feeds bytes; each 64-byte block is compressed as soon as it is full.
void digest_update(DigestContext* context, const void* bytes, size_t length);
// Pads, processes the last block(s) and leaves the 20-byte result in the context.
void digest_final(DigestContext* context);

// True when the first 40 characters of the text, read as 20 hex byte pairs
// (either case), equal the digest.
bool digest_matches_hex(const char* text, const uint8_t digest[20]);

// A fixed 32-byte fingerprint of this program build, carried one bit per state
// record in demos and in the multiplayer state packets.
const std::array<uint8_t, 32>& build_signature();

// Feeds a whole file (any name the file layer opens) to the digest; false when
// it cannot be opened, which feeds nothing.
bool digest_update_file(DigestContext* context, const char* name);
