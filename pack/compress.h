// The compression unit: which data is worth deflating (a byte histogram
// decides), and deflate itself, for a whole entry or for one piece of an
// entry cut into pieces that join into one stream (each piece ends
// byte-aligned with an empty stored block, as a sync flush ends). A piece
// or an entry that deflate would not shrink is stored, so nothing ever
// grows past its stored size plus the format's few bytes of block headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pack {

constexpr size_t kWindow = 32 * 1024;  // deflate's window: the dictionary a piece gets
constexpr size_t kSampleSize = 16 * 1024;  // what one sample of a large file holds
constexpr size_t kSampleCount = 16;    // samples spread across a large file

// Bits of information per byte of data's byte histogram (0..8).
double HistogramBits(const unsigned char* data, size_t size);
// True when data looks random (photos, archives): no deflate is tried on it.
// Fewer than 1024 bytes never look random (deflating them is cheap).
bool LooksRandom(const unsigned char* data, size_t size);

// The CRC-32 of the ZIP format, continued from crc (0 to start).
uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t size);
// The CRC-32 of a then b, from their CRCs and b's length.
uint32_t Crc32Combine(uint32_t a, uint32_t b, uint64_t lengthOfB);

// The size of size bytes as stored blocks of a deflate stream.
size_t StoredBlocksSize(size_t size);

// True when whole entries at level are deflated by libdeflate: where the
// build has it, for levels 1..6, where it is clearly faster than zlib for
// the same size (about 1.4x at level 5); at 7..9 it is not, and zlib does it.
bool WholeUsesLibdeflate(int level);
// True when pieces at level take the kWindow bytes before them as their
// dictionary (zlib); libdeflate starts each piece afresh, which costs next
// to nothing in size on 1 MiB pieces.
bool PiecesTakeWindow(int level);

// Turns complete raw deflate streams into pieces of one stream: one
// inflater and its check buffer, reused; one per worker, not shared.
class Joiner {
 public:
  Joiner() = default;
  ~Joiner();
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;

  // Makes stream (*size bytes, a complete stream of data, its last block
  // final) one that a further piece may follow: the last block's final bit
  // cleared, then an empty stored block to the byte, as a sync flush ends.
  // stream has room for *size + 5 bytes; *size grows by 4 or 5. false, the
  // stream untouched, when it is not one complete stream of dataSize bytes
  // (its codes are read, not checked against data: one whose codes cannot
  // be made out is joined only when it inflates to exactly data).
  bool Join(unsigned char* stream, size_t* size, const unsigned char* data, size_t dataSize);

 private:
  bool Ready(size_t dataSize);
  // The layout found by inflating; true only when the stream is data.
  bool Inflated(const unsigned char* stream, size_t size, const unsigned char* data, size_t dataSize,
                uint64_t* header, int* unused);
  void* zs_ = nullptr;  // the z_stream, kept out of this header
  unsigned char* check_ = nullptr;
  size_t checkSize_ = 0;
};

// One compressor at one level (1..9); one per worker, not shared.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Sets up the compressors; false when memory runs out.
  bool Init(int level);
  // Deflates a whole entry (a complete raw deflate stream) into out, which
  // has room for size bytes. *made is its length; false when it would not
  // be shorter than size (store it) or memory ran out.
  bool Whole(const unsigned char* data, size_t size, unsigned char* out, size_t* made);
  // One piece of a stream: dict holds the dictSize (<= kWindow) bytes before
  // data in the entry (used where PiecesTakeWindow). Writes the piece (deflated and sync-flushed, or as
  // stored blocks when that is not longer; the final block when last) into
  // out, which has room for StoredBlocksSize(size) bytes; *made its length.
  // false only when the compressor failed.
  bool Piece(const unsigned char* dict, size_t dictSize, const unsigned char* data, size_t size,
             bool last, unsigned char* out, size_t* made);

 private:
  struct State;
  State* state_ = nullptr;
  int level_ = 0;
};

}  // namespace pack
