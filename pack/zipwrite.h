// The ZIP writer: entries appended in order through one buffer into a new
// file, then the central directory. Zip64 records appear only where a size,
// an offset or the entry count needs them. It compresses nothing itself:
// the pipeline hands it each entry's bytes as they are to be stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "zipread.h"

namespace pack {

// What an entry keeps of its file's attributes: the read-only flag (every
// build), and where the file system has them the permission bits (07777;
// 0: none), which make it an entry made on Unix.
struct EntryMode {
  bool readOnly = false;
  uint32_t unixMode = 0;
};

// A whole entry (a file in memory, or a folder) as a worker prepares it,
// away from the writer: PrepareWhole lays out its local header, which the
// data follows, and its central record for an offset below 4 GiB, which the
// writer completes (PutPrepared, AddPreparedCentral).
struct WholeEntry {
  const std::string* name = nullptr;
  int64_t modTime = 0;
  bool folder = false;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t usize = 0;
  size_t csize = 0;
  EntryMode mode;
};
// The local header's size for an entry of that name and time.
size_t LocalHeaderSize(const std::string& name, int64_t modTime);
// Writes e's local header (LocalHeaderSize bytes) at header and appends its
// central record to *central. kOk, or kErrTooLarge when a name or a size
// does not fit a whole entry.
uint32_t PrepareWhole(const WholeEntry& e, unsigned char* header, std::string* central);

class ZipWriter {
 public:
  // Writes into out, a new empty file the caller owns and closes.
  explicit ZipWriter(plat::FileHandle out) : out_(out) {}
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Allocates the output buffer; kOk or kErrMemory.
  uint32_t Init();
  // Adds a folder entry; name ends in '/'. A PackError.
  uint32_t AddFolder(const std::string& name, int64_t modTime);
  // Adds an entry whose stored form is in memory: csize bytes of data in
  // method's form (stored or deflated), of usize bytes with crc. A PackError.
  uint32_t AddWhole(const std::string& name, int64_t modTime, uint16_t method, uint32_t crc,
                    uint64_t usize, const unsigned char* data, size_t csize,
                    const EntryMode& mode = EntryMode());
  // Starts an entry whose stored form follows in pieces (PutStream) of at
  // most csizeBound bytes in all; EndStream completes it with its CRC.
  uint32_t BeginStream(const std::string& name, int64_t modTime, uint16_t method, uint64_t usize,
                       uint64_t csizeBound, const EntryMode& mode = EntryMode());
  uint32_t PutStream(const unsigned char* data, size_t size);
  uint32_t EndStream(uint32_t crc);
  // Appends size bytes of prepared local records (headers and data) as they are.
  uint32_t PutPrepared(const unsigned char* local, size_t size);
  // Adds the central record PrepareWhole made for the entry whose local
  // header went in at localOffset.
  uint32_t AddPreparedCentral(const unsigned char* record, size_t size, uint64_t localOffset);
  // Copies entry i of old as it is stored, without recompressing. A PackError.
  uint32_t AddCopy(ZipReader& old, size_t i);
  // Writes the central directory and the end records, then flushes. A PackError.
  uint32_t Finish(const std::string& comment);

  // The archive's bytes so far (the offset of the next entry).
  uint64_t Position() const { return pos_; }

 private:
  bool Put(const void* data, size_t size);
  bool Flush();
  bool Patch(uint64_t at, const std::string& bytes);
  void AddCentral(const ZipEntry& c);

  plat::FileHandle out_;
  unsigned char* buf_ = nullptr;  // output buffer
  size_t used_ = 0;
  uint64_t pos_ = 0;
  std::string central_;  // the central directory's records so far
  uint64_t count_ = 0;   // entries so far
  // The entry being streamed.
  ZipEntry open_;
  bool openZip64_ = false, streaming_ = false;
  uint64_t openBound_ = 0, dataStart_ = 0;
};

}  // namespace pack
