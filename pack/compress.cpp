// The compression unit: the histogram policy, stored blocks, and deflate
// through libdeflate where the build has it, at the levels where it is
// faster for the same size (whole entries and pieces), else through zlib;
// and the joiner that makes a complete stream one piece of a longer one.
#include "compress.h"

#include "blocks.h"

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#ifdef PACK_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace pack {

namespace {

// Random-looking data carries this many bits per byte or more; deflate
// gains at most a few per cent on it, so trying costs more than it saves.
constexpr double kRandomBits = 7.8;
constexpr size_t kSmallest = 1024;       // below this the histogram says little
constexpr size_t kStoredBlock = 65535;   // the most one stored block holds

// Stored blocks of data at out, byte-aligned (the piece before ended in a
// sync flush, or nothing came before); the last one final when last.
size_t PutStoredBlocks(const unsigned char* data, size_t size, bool last, unsigned char* out) {
  size_t made = 0;
  do {
    size_t n = size < kStoredBlock ? size : kStoredBlock;
    bool final = last && n == size;
    out[made++] = final ? 1 : 0;  // BFINAL, BTYPE 00, then padding to the byte
    out[made++] = static_cast<unsigned char>(n);
    out[made++] = static_cast<unsigned char>(n >> 8);
    out[made++] = static_cast<unsigned char>(~n);
    out[made++] = static_cast<unsigned char>(~n >> 8);
    if (n) std::memcpy(out + made, data, n);
    made += n;
    data += n;
    size -= n;
  } while (size > 0);
  return made;
}

}  // namespace

struct Deflater::State {
  z_stream zs{};
  bool zsReady = false;
#ifdef PACK_LIBDEFLATE
  libdeflate_compressor* whole = nullptr;
  Joiner joiner;
#endif
};

double HistogramBits(const unsigned char* data, size_t size) {
  if (size == 0) return 0;
  // Four tables, so that runs of one byte value do not wait on one counter.
  uint32_t count[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    ++count[0][data[i]];
    ++count[1][data[i + 1]];
    ++count[2][data[i + 2]];
    ++count[3][data[i + 3]];
  }
  for (; i < size; ++i) ++count[0][data[i]];
  double bits = 0, total = static_cast<double>(size);
  for (int v = 0; v < 256; ++v) {
    uint32_t n = count[0][v] + count[1][v] + count[2][v] + count[3][v];
    if (n) bits += n * std::log2(total / n);
  }
  return bits / total;
}

bool LooksRandom(const unsigned char* data, size_t size) {
  return size >= kSmallest && HistogramBits(data, size) >= kRandomBits;
}

uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size) {
#ifdef PACK_LIBDEFLATE
  return libdeflate_crc32(crc, data, size);
#else
  while (size > 0) {
    uInt n = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = static_cast<uint32_t>(crc32(crc, data, n));
    data += n;
    size -= n;
  }
  return crc;
#endif
}

uint32_t Crc32Combine(uint32_t a, uint32_t b, uint64_t lengthOfB) {
  return static_cast<uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(lengthOfB)));
}

size_t StoredBlocksSize(size_t size) {
  size_t blocks = size == 0 ? 1 : (size + kStoredBlock - 1) / kStoredBlock;
  return size + 5 * blocks;
}

bool WholeUsesLibdeflate(int level) {
#ifdef PACK_LIBDEFLATE
  return level >= 1 && level <= 6;
#else
  (void)level;
  return false;
#endif
}

bool PiecesTakeWindow(int level) { return !WholeUsesLibdeflate(level); }

Joiner::~Joiner() {
  if (zs_) {
    inflateEnd(static_cast<z_stream*>(zs_));
    delete static_cast<z_stream*>(zs_);
  }
  delete[] check_;
}

bool Joiner::Ready(size_t dataSize) {
  if (!zs_) {
    z_stream* zs = new (std::nothrow) z_stream{};
    if (!zs) return false;
    if (inflateInit2(zs, -MAX_WBITS) != Z_OK) {
      delete zs;
      return false;
    }
    zs_ = zs;
  }
  if (!check_ || checkSize_ < dataSize) {
    delete[] check_;
    checkSize_ = 0;
    check_ = new (std::nothrow) unsigned char[dataSize ? dataSize : 1];
    if (!check_) return false;
    checkSize_ = dataSize;
  }
  return inflateReset(static_cast<z_stream*>(zs_)) == Z_OK;
}

bool Joiner::Inflated(const unsigned char* stream, size_t size, const unsigned char* data, size_t dataSize,
                      uint64_t* header, int* unused) {
  if (size > UINT32_MAX || dataSize > UINT32_MAX || !Ready(dataSize)) return false;
  // An inflate pass that stops at each block's end (Z_BLOCK) tells where
  // the last block begins and how many bits of the last byte are unused.
  z_stream& zs = *static_cast<z_stream*>(zs_);
  zs.next_in = const_cast<unsigned char*>(stream);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = check_;
  zs.avail_out = static_cast<uInt>(dataSize);
  *header = 0;  // the bit where the block being inflated begins
  *unused = -1;
  while (*unused < 0) {
    int rc = inflate(&zs, Z_BLOCK);
    if (rc != Z_OK) return false;  // no progress, or not a stream
    if (!(zs.data_type & 128)) continue;
    const uint64_t at = (size - zs.avail_in) * 8 - static_cast<unsigned>(zs.data_type & 7);
    if (zs.data_type & 64)
      *unused = zs.data_type & 7;  // the final block ended
    else
      *header = at;
  }
  return zs.avail_in == 0 && zs.avail_out == 0 && (dataSize == 0 || std::memcmp(check_, data, dataSize) == 0);
}

bool Joiner::Join(unsigned char* stream, size_t* size, const unsigned char* data, size_t dataSize) {
  if (*size == 0) return false;
  // The codes alone tell the layout; a stream they do not make out is
  // inflated, and joined only when it is the data.
  uint64_t header = 0;
  int unused = 0;
  if (!FindLastBlock(stream, *size, dataSize, &header, &unused) &&
      !Inflated(stream, *size, data, dataSize, &header, &unused))
    return false;
  const unsigned char finalBit = static_cast<unsigned char>(1u << (header & 7));
  unsigned char& last = stream[*size - 1];
  if (!(stream[header >> 3] & finalBit) || (unused && (last >> (8 - unused)) != 0)) return false;
  stream[header >> 3] = static_cast<unsigned char>(stream[header >> 3] & ~finalBit);
  // The empty stored block: three zero bits (in the unused ones where they
  // fit), zeros to the byte, then its length 0 and that length's complement.
  size_t n = *size;
  if (unused < 3) stream[n++] = 0;
  stream[n++] = 0;
  stream[n++] = 0;
  stream[n++] = 0xFF;
  stream[n++] = 0xFF;
  *size = n;
  return true;
}

Deflater::~Deflater() {
  if (!state_) return;
  if (state_->zsReady) deflateEnd(&state_->zs);
#ifdef PACK_LIBDEFLATE
  if (state_->whole) libdeflate_free_compressor(state_->whole);
#endif
  delete state_;
}

bool Deflater::Init(int level) {
  state_ = new (std::nothrow) State;
  if (!state_) return false;
  level_ = level;
  state_->zsReady =
      deflateInit2(&state_->zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!state_->zsReady) return false;
#ifdef PACK_LIBDEFLATE
  if (WholeUsesLibdeflate(level)) {
    state_->whole = libdeflate_alloc_compressor(level);
    if (!state_->whole) return false;
  }
#endif
  return true;
}

bool Deflater::Whole(const unsigned char* data, size_t size, unsigned char* out, size_t* made) {
  if (!state_ || size == 0) return false;
#ifdef PACK_LIBDEFLATE
  if (state_->whole) {
    *made = libdeflate_deflate_compress(state_->whole, data, size, out, size);
    return *made > 0 && *made < size;
  }
#endif
  z_stream& zs = state_->zs;
  if (deflateReset(&zs) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(size);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return false;
  *made = size - zs.avail_out;
  return *made < size;
}

bool Deflater::Piece(const unsigned char* dict, size_t dictSize, const unsigned char* data,
                     size_t size, bool last, unsigned char* out, size_t* made) {
  if (!state_) return false;
  const size_t room = StoredBlocksSize(size);
  if (!LooksRandom(data, size)) {
#ifdef PACK_LIBDEFLATE
    if (state_->whole) {
      // A complete stream of its own, made joinable when more follows;
      // the room left for the joiner's 5 bytes keeps it within room.
      size_t n = libdeflate_deflate_compress(state_->whole, data, size, out, room - 5);
      if (n > 0 && (last || state_->joiner.Join(out, &n, data, size))) {
        *made = n;
        return true;
      }
      *made = PutStoredBlocks(data, size, last, out);
      return true;
    }
#endif
    z_stream& zs = state_->zs;
    if (deflateReset(&zs) != Z_OK) return false;
    if (dictSize && deflateSetDictionary(&zs, dict, static_cast<uInt>(dictSize)) != Z_OK)
      return false;
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(room);
    int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc == Z_STREAM_ERROR) return false;
    // Complete only when it ended (last) or the flush left room behind.
    bool complete = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0);
    if (complete && zs.avail_out > 0) {
      *made = room - zs.avail_out;
      return true;
    }
  }
  *made = PutStoredBlocks(data, size, last, out);
  return true;
}

}  // namespace pack
