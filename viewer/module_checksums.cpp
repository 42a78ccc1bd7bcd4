// unpack.dll's own bodies of the two checksums inflate and pack's reader
// call: zlib's CRC-32 keeps 9 kB of tables in the image (and its Adler-32,
// which a raw inflate never reaches, comes along with inflate). Here the
// CRC-32's tables are made once, in memory, by the first entry called.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "module_services.h"

namespace {

// Slicing by sixteen bytes: table[t][b] is the CRC of byte b followed by t
// zero bytes (16 kB, made in memory).
constexpr int kSlices = 16;
uint32_t g_table[kSlices][256];

uint32_t Word(const unsigned char* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t Crc32(uint32_t crc, const unsigned char* p, size_t n) {
  uint32_t c = ~crc;
  for (; n >= kSlices; p += kSlices, n -= kSlices) {
    const uint32_t a = c ^ Word(p), b = Word(p + 4), d = Word(p + 8), e = Word(p + 12);
    c = g_table[15][a & 0xFF] ^ g_table[14][(a >> 8) & 0xFF] ^ g_table[13][(a >> 16) & 0xFF] ^ g_table[12][a >> 24] ^
        g_table[11][b & 0xFF] ^ g_table[10][(b >> 8) & 0xFF] ^ g_table[9][(b >> 16) & 0xFF] ^ g_table[8][b >> 24] ^
        g_table[7][d & 0xFF] ^ g_table[6][(d >> 8) & 0xFF] ^ g_table[5][(d >> 16) & 0xFF] ^ g_table[4][d >> 24] ^
        g_table[3][e & 0xFF] ^ g_table[2][(e >> 8) & 0xFF] ^ g_table[1][(e >> 16) & 0xFF] ^ g_table[0][e >> 24];
  }
  for (; n > 0; ++p, --n) c = g_table[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

namespace viewer {

void MakeChecksumTables() {
  if (g_table[0][1]) return;
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    g_table[0][b] = c;
  }
  for (int t = 1; t < kSlices; ++t)
    for (uint32_t b = 0; b < 256; ++b) g_table[t][b] = (g_table[t - 1][b] >> 8) ^ g_table[0][g_table[t - 1][b] & 0xFF];
}

}  // namespace viewer

extern "C" {

uLong ZEXPORT crc32(uLong crc, const Bytef* buf, uInt len) {
  if (!buf) return 0;
  return Crc32(static_cast<uint32_t>(crc), buf, len);
}

uLong ZEXPORT adler32(uLong adler, const Bytef* buf, uInt len) {
  constexpr uint32_t kBase = 65521;
  if (!buf) return 1;
  uint32_t a = static_cast<uint32_t>(adler & 0xFFFF), b = static_cast<uint32_t>((adler >> 16) & 0xFFFF);
  while (len > 0) {
    // 5552 bytes at most between reductions: b stays below 2^32.
    uInt n = len < 5552 ? len : 5552;
    len -= n;
    for (; n > 0; --n) {
      a += *buf++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return uLong{b} << 16 | a;
}

}  // extern "C"
