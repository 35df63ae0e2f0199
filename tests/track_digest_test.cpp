// RIPEMD-160: the published test vectors, split feeding, padding boundaries
// and the hexadecimal comparison used against stored digests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "track/digest.h"

namespace {

// Formats the 20-byte digest as 40 lowercase hex digits, two per byte.
std::string hex_of(const uint8_t bytes[20]) {
  std::string hex;
  char pair[3];
  for (int i = 0; i < 20; ++i) {
    snprintf(pair, sizeof pair, "%02x", bytes[i]);
    hex += pair;
  }
  return hex;
}

// The digest of the text fed in pieces of at most `piece` bytes.
std::string digest_hex(const std::string& text, size_t piece) {
  DigestContext context;
  digest_init(&context);
  // The last piece is the remainder: 57 bytes in pieces of 55 are fed as 55 and 2; an empty text
  // makes no update at all.
  for (size_t at = 0; at < text.size(); at += piece) {
    digest_update(&context, text.data() + at, std::min(piece, text.size() - at));
  }
  digest_final(&context);
  return hex_of(context.result);
}

// A piece one longer than the text means a single update of the whole text, and none for "".
std::string digest_hex(const std::string& text) { return digest_hex(text, text.size() + 1); }

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct Vector {
  std::string input;
  const char* hex;
};

TEST(TrackDigest, PublishedVectors) {
  const Vector vectors[] = {
      {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {repeated("1234567890", 8), "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {std::string(1000000, 'a'), "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  for (const Vector& vector : vectors) {
    // The trace is cut to 80 characters so the million-byte vector does not flood the report.
    SCOPED_TRACE(vector.input.substr(0, 80));
    EXPECT_EQ(digest_hex(vector.input), vector.hex);
  }
}

TEST(TrackDigest, SplitFeedingMatchesOneShot) {
  DigestContext context;
  digest_init(&context);
  digest_update(&context, "ab", 2);
  digest_update(&context, "c", 1);
  digest_final(&context);
  EXPECT_EQ(hex_of(context.result), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");

  // Lengths around where the bit count stops fitting into the last block and
  // where a block fills exactly, fed in pieces that straddle the boundaries.
  const size_t lengths[] = {55, 56, 57, 63, 64, 65, 119, 120, 128};
  const size_t pieces[] = {1, 7, 55, 63, 64};
  for (size_t length : lengths) {
    std::string text;
    // Letters from 'A' to 'A' + 52, varying with position, so a piece boundary in the wrong place
    // changes the digest.
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('A' + i * 7 % 53);
    // The one-shot digest is the reference each piece size must reproduce.
    std::string whole = digest_hex(text);
    for (size_t piece : pieces) {
      SCOPED_TRACE("length " + std::to_string(length) + " piece " + std::to_string(piece));
      EXPECT_EQ(digest_hex(text, piece), whole);
    }
  }
}

TEST(TrackDigest, ByteCountCarriesIntoHighHalf) {
  DigestContext context;
  digest_init(&context);
  // One more byte overflows the low half: 0xFFFFFFFF plus 1 leaves count_low 0 and carries 1 into
  // count_high.
  context.count_low = 0xFFFFFFFF;
  digest_update(&context, "z", 1);
  EXPECT_EQ(context.count_low, 0u);
  EXPECT_EQ(context.count_high, 1u);
}

TEST(TrackDigest, MatchesHex) {
  DigestContext context;
  digest_init(&context);
  digest_update(&context, "abc", 3);
  digest_final(&context);
  struct Case {
    const char* text;
    bool matches;
  };
  // Upper and lower case match, text after the first 40 digits is ignored, and a changed digit, 39
  // digits, a non-hex letter or an empty text do not match.
  const Case cases[] = {
      {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", true},
      {"8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", true},
      {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc trailing text", true},
      {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", false},
      {"9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", false},
      {"8eb208f7e05d987a9b044a8e98c6b087f15a0bf", false},
      {"8eb208f7e05d987a9b044a8e98c6b087f15a0bgc", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(digest_matches_hex(c.text, context.result), c.matches);
  }
}

}  // namespace
