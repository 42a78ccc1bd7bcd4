// unpack.dll's own bodies of the two checksums inflate and pack's reader
// call: zlib's CRC-32 keeps 9 kB of tables in the image (and its Adler-32,
// which a raw inflate never reaches, comes along with inflate). Here the
// CRC-32 tables are made once, in memory, when the services are attached.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "module_services.h"

namespace {

// Slicing by eight bytes: table[t][b] is the CRC of byte b followed by t zero bytes.
uint32_t g_table[8][256];

uint32_t Crc32(uint32_t crc, const unsigned char* p, size_t n) {
  uint32_t c = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t lo = c ^ (p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    const uint32_t hi = p[4] | uint32_t{p[5]} << 8 | uint32_t{p[6]} << 16 | uint32_t{p[7]} << 24;
    c = g_table[7][lo & 0xFF] ^ g_table[6][(lo >> 8) & 0xFF] ^ g_table[5][(lo >> 16) & 0xFF] ^ g_table[4][lo >> 24] ^
        g_table[3][hi & 0xFF] ^ g_table[2][(hi >> 8) & 0xFF] ^ g_table[1][(hi >> 16) & 0xFF] ^ g_table[0][hi >> 24];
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
  for (int t = 1; t < 8; ++t)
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
