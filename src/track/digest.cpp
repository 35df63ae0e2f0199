// RIPEMD-160 as published by Dobbertin, Bosselaers and Preneel. Input goes
// through a 64-byte block buffer one byte at a time; each full block is read as
// sixteen little-endian words and compressed by two parallel lines of five
// rounds, whose results are folded crosswise into the five chaining words. The
// byte count is kept as two 32-bit halves so that inputs past 4 GiB still pad
// right. The word orders are built from the paper's permutations rho and pi
// rather than typed out, and the shift amounts come from its per-word table.

#include "track/digest.h"

#include <array>
#include <cstring>

#include "core/files.h"

namespace {

constexpr int kBlockBytes = 64;
constexpr int kLengthOffset = 56;  // where the bit count starts in the last block

// rho, the word permutation applied once more in each round.
constexpr std::array<uint8_t, 16> kRho = {7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8};

// Rotation amount by round and by the index of the word being added.
constexpr uint8_t kShift[5][16] = {
    {11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8},
    {12, 13, 11, 15, 6, 9, 9, 7, 12, 15, 11, 13, 7, 8, 7, 7},
    {13, 15, 14, 11, 7, 7, 6, 8, 13, 14, 13, 12, 5, 5, 6, 9},
    {14, 11, 12, 14, 8, 6, 5, 5, 15, 12, 15, 14, 9, 9, 8, 6},
    {15, 12, 13, 13, 9, 5, 8, 6, 14, 11, 12, 11, 8, 6, 5, 5},
};

// Round constants: the integer parts of 2^30 times square roots (left) and
// cube roots (right) of 2, 3, 5, 7.
constexpr uint32_t kLeftConstant[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC,
                                       0xA953FD4E};
constexpr uint32_t kRightConstant[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9,
                                        0x00000000};

struct WordOrder {
  uint8_t left[80];   // word index of each step on the left line: rho^round(i)
  uint8_t right[80];  // and on the right line: rho^round(pi(i)), pi(i) = 9i + 5 mod 16
};

constexpr WordOrder word_order_build() {
  WordOrder order{};
  for (int i = 0; i < 16; ++i) {
    uint8_t left = static_cast<uint8_t>(i);
    uint8_t right = static_cast<uint8_t>((9 * i + 5) % 16);
    for (int round = 0; round < 5; ++round) {
      order.left[round * 16 + i] = left;
      order.right[round * 16 + i] = right;
      left = kRho[left];
      right = kRho[right];
    }
  }
  return order;
}

constexpr WordOrder kOrder = word_order_build();

uint32_t rotate_left(uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); }

// The round's Boolean function; the right line uses them in reverse order.
uint32_t round_function(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

void digest_compress(uint32_t words[5], const uint8_t block[kBlockBytes]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t al = words[0], bl = words[1], cl = words[2], dl = words[3], el = words[4];
  uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
  for (int step = 0; step < 80; ++step) {
    int round = step / 16;
    int word = kOrder.left[step];
    uint32_t t = rotate_left(al + round_function(round, bl, cl, dl) + x[word] +
                                 kLeftConstant[round],
                             kShift[round][word]) +
                 el;
    al = el;
    el = dl;
    dl = rotate_left(cl, 10);
    cl = bl;
    bl = t;

    word = kOrder.right[step];
    t = rotate_left(ar + round_function(4 - round, br, cr, dr) + x[word] + kRightConstant[round],
                    kShift[round][word]) +
        er;
    ar = er;
    er = dr;
    dr = rotate_left(cr, 10);
    cr = br;
    br = t;
  }
  uint32_t t = words[1] + cl + dr;
  words[1] = words[2] + dl + er;
  words[2] = words[3] + el + ar;
  words[3] = words[4] + al + br;
  words[4] = words[0] + bl + cr;
  words[0] = t;
}

void digest_put_byte(DigestContext* context, uint8_t byte) {
  context->block[context->fill++] = byte;
  if (context->fill == kBlockBytes) {
    digest_compress(context->words, context->block);
    context->fill = 0;
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void digest_init(DigestContext* context) {
  *context = DigestContext{};
  context->words[0] = 0x67452301;
  context->words[1] = 0xEFCDAB89;
  context->words[2] = 0x98BADCFE;
  context->words[3] = 0x10325476;
  context->words[4] = 0xC3D2E1F0;
}

void digest_update(DigestContext* context, const void* bytes, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    if (++context->count_low == 0) ++context->count_high;
    digest_put_byte(context, in[i]);
  }
}

void digest_final(DigestContext* context) {
  uint32_t bits_low = context->count_low << 3;
  uint32_t bits_high = context->count_high << 3 | context->count_low >> 29;
  digest_put_byte(context, 0x80);
  while (context->fill != kLengthOffset) digest_put_byte(context, 0);
  for (int i = 0; i < 4; ++i) digest_put_byte(context, static_cast<uint8_t>(bits_low >> (8 * i)));
  for (int i = 0; i < 4; ++i) digest_put_byte(context, static_cast<uint8_t>(bits_high >> (8 * i)));
  for (int i = 0; i < 20; ++i) {
    context->result[i] = static_cast<uint8_t>(context->words[i / 4] >> (8 * (i % 4)));
  }
}

bool digest_matches_hex(const char* text, const uint8_t digest[20]) {
  for (int i = 0; i < 20; ++i) {
    int high = hex_value(text[2 * i]);
    if (high < 0) return false;
    int low = hex_value(text[2 * i + 1]);
    if (low < 0 || (high << 4 | low) != digest[i]) return false;
  }
  return true;
}

bool digest_update_file(DigestContext* context, const char* name) {
  Stream* in = stream_open(name, "rb");
  if (!in) return false;
  unsigned char block[1024];
  for (size_t n; (n = stream_read(in, block, sizeof block)) > 0;) digest_update(context, block, n);
  stream_close(in);
  return true;
}

const std::array<uint8_t, 32>& build_signature() {
  static std::array<uint8_t, 32> signature = [] {
    constexpr const char* kVersion = "Tallrut 0.1";
    std::array<uint8_t, 32> bytes{};
    DigestContext context;
    digest_init(&context);
    digest_update(&context, kVersion, std::strlen(kVersion));
    digest_final(&context);
    std::memcpy(bytes.data(), context.result, 20);
    digest_init(&context);
    digest_update(&context, bytes.data(), 20);
    digest_final(&context);
    std::memcpy(bytes.data() + 20, context.result, 12);
    return bytes;
  }();
  return signature;
}
