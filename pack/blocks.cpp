// Decodes a deflate stream's codes and skips what they stand for. The
// bits come least significant first; a Huffman code is looked up by its
// first kFast bits, a longer one (rare) is decoded one bit at a time.
#include "blocks.h"

#include <cstring>

namespace pack {

namespace {

constexpr unsigned kFast = 10;
constexpr unsigned kMaxBits = 15;

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                    33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The stream's bits; past its end it reads zeros, which Pos tells.
struct Bits {
  const unsigned char* p;
  size_t n;
  size_t at = 0;  // the next byte to load
  uint64_t buf = 0;
  unsigned count = 0;  // bits in buf

  // At least 56 bits in buf.
  void Fill() {
    if (at + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      w = __builtin_bswap64(w);
#endif
      buf |= w << count;
      at += (63 - count) >> 3;
      count |= 56;
      return;
    }
    while (count < 56) {
      if (at < n) buf |= static_cast<uint64_t>(p[at]) << count;
      ++at;
      count += 8;
    }
  }
  // k <= 32 bits, which buf holds.
  uint32_t Take(unsigned k) {
    uint32_t v = static_cast<uint32_t>(buf & ((uint64_t(1) << k) - 1));
    buf >>= k;
    count -= k;
    return v;
  }
  uint64_t Pos() const { return static_cast<uint64_t>(at) * 8 - count; }
};

struct Huffman {
  uint16_t fast[1 << kFast];  // symbol << 4 | length; 0: longer, or no code
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[288];  // by length, then by value
};

// Which codes may leave code space unused: the fixed ones do; of a
// dynamic block's, only a code for one symbol (of one bit) may, and the
// code of the code lengths never does, as inflate has it.
enum class Kind { kFixed, kSymbols, kLengths };

// The canonical code of lengths[0..n); false when it is over-subscribed
// or incomplete where kind does not allow it.
bool Build(Huffman* h, const uint8_t* lengths, unsigned n, Kind kind) {
  std::memset(h->count, 0, sizeof h->count);
  for (unsigned s = 0; s < n; ++s) ++h->count[lengths[s]];
  h->count[0] = 0;
  int left = 1;
  unsigned longest = 0;
  uint16_t offset[kMaxBits + 2] = {};
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left = 2 * left - h->count[len];
    if (left < 0) return false;
    if (h->count[len]) longest = len;
    offset[len + 1] = static_cast<uint16_t>(offset[len] + h->count[len]);
  }
  // No symbol at all is a code that matches nothing.
  if (longest > 0 && left > 0 && kind != Kind::kFixed && (kind == Kind::kLengths || longest != 1))
    return false;
  for (unsigned s = 0; s < n; ++s)
    if (lengths[s]) h->symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  std::memset(h->fast, 0, sizeof h->fast);
  unsigned code = 0, index = 0;
  for (unsigned len = 1; len <= kFast; ++len, code <<= 1) {
    for (unsigned i = 0; i < h->count[len]; ++i, ++code) {
      unsigned reversed = 0;
      for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
      const uint16_t entry = static_cast<uint16_t>(h->symbol[index++] << 4 | len);
      for (unsigned e = reversed; e < (1u << kFast); e += 1u << len) h->fast[e] = entry;
    }
  }
  return true;
}

// A code longer than kFast bits, one bit at a time from bits; *used is
// its length. -1 when no code matches.
__attribute__((noinline)) int DecodeLong(uint64_t bits, const Huffman& h, unsigned* used) {
  int code = 0, first = 0, index = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len, bits >>= 1) {
    code |= static_cast<int>(bits & 1);
    const int count = h.count[len];
    if (code - first < count) {
      *used = len;
      return h.symbol[index + code - first];
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

// The next symbol (the caller filled b); -1 when no code matches.
inline int Decode(Bits& b, const Huffman& h) {
  const uint16_t e = h.fast[b.buf & ((1u << kFast) - 1)];
  if (e) {
    b.Take(e & 15);
    return e >> 4;
  }
  unsigned used = 0;
  const int sym = DecodeLong(b.buf, h, &used);
  if (sym >= 0) b.Take(used);
  return sym;
}

// A dynamic block's two codes.
bool ReadCodes(Bits& b, Huffman* lit, Huffman* dist) {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  b.Fill();
  const unsigned nlit = b.Take(5) + 257, ndist = b.Take(5) + 1, ncode = b.Take(4) + 4;
  if (nlit > 286 || ndist > 30) return false;
  uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (i == 12) b.Fill();
    lengths[kOrder[i]] = static_cast<uint8_t>(b.Take(3));
  }
  Huffman code;
  if (!Build(&code, lengths, 19, Kind::kLengths)) return false;
  std::memset(lengths, 0, 19);
  for (unsigned i = 0; i < nlit + ndist;) {
    b.Fill();
    const int sym = Decode(b, code);
    if (sym < 0) return false;
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + b.Take(2);
    } else if (sym == 17) {
      repeat = 3 + b.Take(3);
    } else {
      repeat = 11 + b.Take(7);
    }
    if (i + repeat > nlit + ndist) return false;
    while (repeat--) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;  // a block needs its end
  return Build(lit, lengths, nlit, Kind::kSymbols) && Build(dist, lengths + nlit, ndist, Kind::kSymbols);
}

void FixedCodes(Huffman* lit, Huffman* dist) {
  uint8_t lengths[288];
  std::memset(lengths, 8, 144);
  std::memset(lengths + 144, 9, 112);
  std::memset(lengths + 256, 7, 24);
  std::memset(lengths + 280, 8, 8);
  Build(lit, lengths, 288, Kind::kFixed);
  std::memset(lengths, 5, 30);
  Build(dist, lengths, 30, Kind::kFixed);
}

}  // namespace

bool FindLastBlock(const unsigned char* stream, size_t size, uint64_t expect, uint64_t* header, int* unused) {
  Bits b{stream, size};
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  uint64_t out = 0;
  Huffman lit, dist;
  bool fixedReady = false;
  for (;;) {
    b.Fill();
    const uint64_t start = b.Pos();
    if (start >= bits) return false;
    const bool last = b.Take(1) != 0;
    const unsigned type = b.Take(2);
    if (type == 0) {
      b.Take(b.count & 7);  // to the byte
      b.Fill();
      const uint32_t len = b.Take(16), nlen = b.Take(16);
      if ((len ^ 0xFFFF) != nlen) return false;
      const uint64_t next = b.Pos() / 8 + len;
      if (next > size) return false;
      b.at = static_cast<size_t>(next);
      b.buf = 0;
      b.count = 0;
      out += len;
      if (out > expect) return false;
    } else if (type == 1 || type == 2) {
      if (type == 2) {
        if (!ReadCodes(b, &lit, &dist)) return false;
        fixedReady = false;
      } else if (!fixedReady) {
        FixedCodes(&lit, &dist);
        fixedReady = true;
      }
      for (;;) {
        b.Fill();
        int sym = Decode(b, lit);
        if (sym < 256) {
          if (sym < 0 || ++out > expect) return false;
          continue;
        }
        if (sym == 256) break;
        sym -= 257;
        if (sym >= 29) return false;
        const uint32_t len = kLengthBase[sym] + b.Take(kLengthExtra[sym]);
        const int d = Decode(b, dist);
        if (d < 0 || d >= 30) return false;
        const uint32_t distance = kDistanceBase[d] + b.Take(kDistanceExtra[d]);
        if (distance > out) return false;
        out += len;
        if (out > expect) return false;
      }
    } else {
      return false;
    }
    if (last) {
      const uint64_t end = b.Pos();
      if (end > bits || bits - end > 7 || out != expect) return false;
      *header = start;
      *unused = static_cast<int>(bits - end);
      return true;
    }
  }
}

}  // namespace pack
