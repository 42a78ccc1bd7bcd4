// The ZIP writer: entries streamed through fixed buffers into a new file,
// then the central directory. Zip64 records appear only where a size, an
// offset or the entry count needs them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"
#include "zipread.h"

namespace pack {

class ZipWriter {
 public:
  // Writes into out, a new empty file the caller owns and closes.
  explicit ZipWriter(plat::FileHandle out) : out_(out) {}
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Allocates the buffers and the compressors; kOk or kErrMemory.
  uint32_t Init();
  // Adds a folder entry; name ends in '/'. A PackError.
  uint32_t AddFolder(const std::string& name, int64_t modTime);
  // Adds the file at source as name, deflated at level 1..9 (data that will
  // not shrink is stored) or stored at level 0. A PackError.
  uint32_t AddFile(const std::string& name, const char* source, int64_t modTime, int level);
  // Copies entry i of old as it is stored, without recompressing. A PackError.
  uint32_t AddCopy(ZipReader& old, size_t i);
  // Writes the central directory and the end records, then flushes. A PackError.
  uint32_t Finish(const std::string& comment);

  // What the central directory keeps of each entry.
  struct Central {
    std::string name, extra, comment;  // extra: without the Zip64 field
    uint16_t madeBy = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0, internal = 0;
    uint32_t external = 0, crc = 0;
    uint64_t csize = 0, usize = 0, offset = 0;
  };

 private:
  // Output through one buffer; pos_ is the logical end, high_ the furthest
  // byte ever written (an entry rewritten stored leaves old bytes behind it).
  bool Put(const void* data, size_t size);
  bool Flush();
  bool Patch(uint64_t at, const std::string& bytes);
  bool Rewind(uint64_t to);

  bool Incompressible(const unsigned char* data, size_t size);
  bool SetLevel(int level, uint64_t* made);  // made += the bytes the change flushed
  uint32_t DeflateStream(plat::FileHandle src, size_t first, int level, uint64_t* usize,
                         uint64_t* csize, uint32_t* crc);
  uint32_t StoreStream(plat::FileHandle src, size_t first, uint64_t* usize, uint32_t* crc);

  plat::FileHandle out_;
  unsigned char* buf_ = nullptr;  // output buffer
  size_t used_ = 0;
  uint64_t pos_ = 0, high_ = 0;
  unsigned char* in_ = nullptr;   // source chunks
  unsigned char* zout_ = nullptr; // deflate output
  size_t zoutSize_ = 0;
  unsigned char* probeOut_ = nullptr;
  size_t probeOutSize_ = 0;
  z_stream zs_{};
  z_stream probe_{};
  bool zsReady_ = false, probeReady_ = false;
  int level_ = -1;  // zs_'s current level
  std::vector<Central> central_;
};

}  // namespace pack
