// The joiner's reader of deflate block layouts: an input is the length it
// stands for (4 bytes, little-endian, at most 1 MiB) then a raw deflate
// stream. Where the codes alone are read as one complete stream of that
// length, inflate must find the same last block and end; and the reverse.
#include <zlib.h>

#include <string>
#include <vector>

#include "blocks.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kMaxLength = 1u << 20;

// Inflate's view: where the last block begins and the unused end bits;
// false unless it is one stream of exactly expect bytes with nothing after.
bool Inflated(const uint8_t* stream, size_t size, uint32_t expect, uint64_t* header, int* unused) {
  z_stream zs{};
  std::vector<unsigned char> out(expect + 1);
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) fuzz::Broken("inflateInit2 failed");
  zs.next_in = const_cast<uint8_t*>(stream);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  *header = 0;
  *unused = -1;
  while (*unused < 0 && inflate(&zs, Z_BLOCK) == Z_OK) {
    if (!(zs.data_type & 128)) continue;
    if (zs.data_type & 64)
      *unused = zs.data_type & 7;
    else
      *header = (size - zs.avail_in) * 8 - static_cast<unsigned>(zs.data_type & 7);
  }
  const bool ok = *unused >= 0 && zs.avail_in == 0 && zs.total_out == expect;
  inflateEnd(&zs);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size - 4 > UINT32_MAX) return 0;
  const uint32_t expect = (static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24) %
                          (kMaxLength + 1);
  const uint8_t* stream = data + 4;
  const size_t n = size - 4;
  uint64_t header = 0, zheader = 0;
  int unused = -1, zunused = -1;
  const bool read = pack::FindLastBlock(stream, n, expect, &header, &unused);
  const bool inflated = Inflated(stream, n, expect, &zheader, &zunused);
  if (read != inflated)
    fuzz::Broken(read ? "the codes were read as a stream that inflate refuses"
                      : "inflate takes a stream whose codes were refused");
  if (read && (header != zheader || unused != zunused))
    fuzz::Broken("the codes and inflate disagree on the layout",
                 std::to_string(header) + "/" + std::to_string(unused) + " against " + std::to_string(zheader) +
                     "/" + std::to_string(zunused));
  return 0;
}
