// The ZIP reader's positioned reads and its entries: local headers, raw
// copies, extraction and tests. Apart from the directory (zipread.cpp), so
// that a program that extracts the entries of a directory read elsewhere
// takes no directory reader along.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "bytes.h"
#include "zipformat.h"
#include "zipread.h"
#include "zipread_parts.h"

namespace pack {

using namespace zipfmt;
using namespace zipparts;

namespace {

// Turns an entry of the directory into bytes for a sink. LocalStart checks the local header
// against the directory's record and finds where the data begins; CopyRaw then passes the
// compressed bytes on unchanged, while Extract copies or inflates them and checks size and CRC.
// All of them read through ReadAt. The sink gets each block before the CRC is known, so an Extract
// that fails may already have delivered output.
bool DiscardSink(const void*, size_t, void*) { return true; }

bool FileSink(const void* data, size_t size, void* context) {
  plat::FileHandle h = *static_cast<plat::FileHandle*>(context);
  uint32_t put = 0;
  return plat::WriteBytes(h, data, static_cast<uint32_t>(size), &put) && put == size;
}

}  // namespace

// ---------------------------------------------------------------- 1. file access (reads)

bool ZipReader::Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Reads exactly size bytes or fails, looping over short reads; pos counts from base_. The range
// test subtracts from length_ because pos + size could wrap: with length_ 100 and pos 90, size 10
// passes and 11 fails.
bool ZipReader::ReadAt(uint64_t pos, void* buf, size_t size) const {
  if (file_ == plat::kInvalidFile || pos > length_ || size > length_ - pos) return false;
  unsigned char* out = static_cast<unsigned char*>(buf);
  while (size > 0) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, kChunk));
    uint32_t got = 0;
    if (!plat::ReadBytesAt(file_, base_ + pos, out, want, &got) || got == 0) return false;
    out += got;
    pos += got;
    size -= got;
  }
  return true;
}

// ---------------------------------------------------------------- 3. entries

bool ZipReader::LocalStart(size_t i, unsigned char* buf, size_t size, size_t* have, size_t* skip,
                           uint64_t* dataStart, std::string* localExtra, std::string* error) const {
  if (i >= entries_.size()) return Fail(error, "no such entry");
  const ZipEntry& e = entries_[i];
  uint64_t limit = i < limits_.size() ? limits_[i] : cdOffset_;
  // One read for the header and as much of the data as fits: the entry's
  // bytes end at its limit, the header is read whole even past it.
  uint64_t want = std::max<uint64_t>(limit > e.localOffset ? limit - e.localOffset : 0, kLocalSize);
  // ReadAt refuses a range that crosses length_ instead of returning less, so the request is cut
  // here. An offset at or past length_ is left for ReadAt to refuse.
  if (e.localOffset < length_) want = std::min<uint64_t>(want, length_ - e.localOffset);
  want = std::min<uint64_t>(want, size);
  const unsigned char* h = buf;
  if (want < kLocalSize || !ReadAt(e.localOffset, buf, static_cast<size_t>(want)) || Get32(h) != kLocalSig)
    return Fail(error, Named(e, "local header missing"));
  size_t nameLen = Get16(h + 26), extraLen = Get16(h + 28);
  uint64_t start = e.localOffset + kLocalSize + nameLen + extraLen;
  // The first test keeps the subtraction from wrapping. An entry at 1000 with a 5-byte name and 20
  // extra bytes has start 1055; a limit of 1155 then leaves room for 100 compressed bytes, and 101
  // fail.
  if (start > limit || e.compressedSize > limit - start)
    return Fail(error, Named(e, limit == cdOffset_ ? "data runs into the central directory"
                                                   : "data runs into the next entry"));
  std::string var;
  if (kLocalSize + nameLen + extraLen <= want) {
    var.assign(reinterpret_cast<const char*>(buf) + kLocalSize, nameLen + extraLen);
  } else {
    // The read stopped inside the name or extra field, as it does for LocalData, whose buffer
    // holds the fixed header only. Both fields are read again whole.
    var.assign(nameLen + extraLen, '\0');
    if (!ReadAt(e.localOffset + kLocalSize, &var[0], var.size()))
      return Fail(error, Named(e, "local header unreadable"));
  }
  if (var.compare(0, nameLen, e.name) != 0 || nameLen != e.name.size())
    return Fail(error, Named(e, "local name differs from the directory"));
  if (Get16(h + 8) != e.method) return Fail(error, Named(e, "local method differs from the directory"));
  std::string extra = var.substr(nameLen);
  // With the descriptor flag set, the CRC and sizes follow the data and the header's own fields
  // need not hold them, so they are compared only when it is clear.
  if (!(Get16(h + 6) & kFlagDescriptor)) {
    uint64_t csize = Get32(h + 18), usize = Get32(h + 22);
    const unsigned char* z = nullptr;
    size_t zLen = 0;
    if ((csize == kMax32 || usize == kMax32) && FindZip64(extra, &z, &zLen) && zLen >= 16) {
      // The ZIP64 field puts the uncompressed size first, the reverse of the header's order.
      usize = Get64(z);
      csize = Get64(z + 8);
    }
    if (Get32(h + 14) != e.crc || (csize != kMax32 && csize != e.compressedSize) ||
        (usize != kMax32 && usize != e.size))
      return Fail(error, Named(e, "local header differs from the directory"));
  }
  *dataStart = start;
  *have = static_cast<size_t>(want);
  *skip = static_cast<size_t>(std::min<uint64_t>(start - e.localOffset, want));
  if (localExtra) *localExtra = WithoutExtra(extra, kExtraZip64);
  return true;
}

bool ZipReader::LocalData(size_t i, uint64_t* dataStart, std::string* localExtra, std::string* error) const {
  unsigned char h[kLocalSize];
  size_t have = 0, skip = 0;
  return LocalStart(i, h, sizeof h, &have, &skip, dataStart, localExtra, error);
}

// Neither inflates nor checks the CRC, and does not look at whether the method is supported, so
// entries that Extract refuses can still be copied.
bool ZipReader::CopyRaw(size_t i, ZipSink sink, void* context, std::string* error) {
  uint64_t at = 0;
  if (!LocalData(i, &at, nullptr, error)) return false;
  const ZipEntry& e = entries_[i];
  Block buf(kChunk);
  if (!buf.data) return Fail(error, "out of memory");
  for (uint64_t left = e.compressedSize; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
    if (!ReadAt(at, buf.data, n)) return Fail(error, Named(e, "truncated data"));
    if (!sink(buf.data, n, context)) return Fail(error, Named(e, "cannot write its data"));
    at += n;
    left -= n;
  }
  return true;
}

struct ZipScratch::Parts {
  Block in{kChunk}, out{kChunk};
  z_stream zs;
  // Guards inflateEnd, since zs is uninitialized until Extract first sets it up.
  bool inflater = false;  // zs is set up
  ~Parts() {
    if (inflater) inflateEnd(&zs);
  }
};

// A failed allocation leaves parts_ null, which Extract reports as out of memory.
ZipScratch::ZipScratch() : parts_(new (std::nothrow) Parts) {}
ZipScratch::~ZipScratch() { delete parts_; }

bool ZipReader::Extract(size_t i, ZipSink sink, void* context, std::string* error) const {
  ZipScratch scratch;
  return Extract(i, sink, context, error, &scratch);
}

// Overwrites the scratch's buffers and inflater, so one scratch must not serve two calls at the
// same time.
bool ZipReader::Extract(size_t i, ZipSink sink, void* context, std::string* error, ZipScratch* scratch) const {
  if (i >= entries_.size()) return Fail(error, "no such entry");
  const ZipEntry& e = entries_[i];
  if (e.flags & kFlagEncrypted) return Fail(error, Named(e, "encrypted entries are not supported"));
  if (e.method != kMethodStore && e.method != kMethodDeflate)
    return Fail(error, Named(e, "unsupported method " + std::to_string(e.method)));
  // The stored branch below never compares a produced count with e.size; this test stands in for
  // it.
  if (e.method == kMethodStore && e.compressedSize != e.size)
    return Fail(error, Named(e, "stored sizes differ"));
  ZipScratch::Parts* parts = scratch->parts_;
  if (!parts || !parts->in.data || !parts->out.data) return Fail(error, "out of memory");
  unsigned char* in = parts->in.data;
  unsigned char* out = parts->out.data;
  uint64_t at = 0;
  size_t have = 0, skip = 0;
  if (!LocalStart(i, in, kChunk, &have, &skip, &at, nullptr, error)) return false;
  // The header's read brought the first of the data along.
  size_t first = static_cast<size_t>(std::min<uint64_t>(have - skip, e.compressedSize));
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t left = e.compressedSize - first, produced = 0;
  at += first;

  if (e.method == kMethodStore) {
    const unsigned char* data = in + skip;
    // The first round uses what came with the header, later ones refill in. An empty entry skips
    // the loop and keeps the initial CRC.
    for (size_t n = first; n > 0 || left > 0;) {
      if (n == 0) {
        n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        if (!ReadAt(at, in, n)) return Fail(error, Named(e, "truncated data"));
        data = in;
        at += n;
        left -= n;
      }
      crc = crc32(crc, data, static_cast<uInt>(n));
      if (!sink(data, n, context)) return Fail(error, Named(e, "cannot write its data"));
      n = 0;
    }
  } else {
    // A fresh inflater for each entry: the few zlib calls the reader makes
    // are all a stub without inflate stands in for.
    z_stream& zs = parts->zs;
    if (parts->inflater) inflateEnd(&zs);
    parts->inflater = false;
    std::memset(&zs, 0, sizeof zs);
    // Negative window bits select raw deflate, which ZIP uses without a zlib header. The flag is
    // set only after success, so a failed setup is never passed to inflateEnd.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Fail(error, "out of memory");
    parts->inflater = true;
    zs.next_in = in + skip;
    zs.avail_in = static_cast<uInt>(first);
    bool done = false;
    while (!done) {
      if (zs.avail_in == 0 && left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        if (!ReadAt(at, in, n)) return Fail(error, Named(e, "truncated data"));
        at += n;
        left -= n;
        zs.next_in = in;
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = out;
      zs.avail_out = static_cast<uInt>(kChunk);
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) done = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(error, Named(e, "corrupt deflate data"));
      size_t n = kChunk - zs.avail_out;
      // Checked before the sink, so it never gets more than e.size bytes, and produced never
      // passes e.size, so the subtraction cannot wrap. With size 10 and 8 produced, a block of 3
      // fails undelivered.
      if (n > e.size - produced) return Fail(error, Named(e, "data longer than its declared size"));
      // No output and no progress would repeat forever, so it ends the loop. Z_BUF_ERROR with some
      // output is let through.
      if (rc == Z_BUF_ERROR && n == 0)
        return Fail(error, Named(e, left == 0 && zs.avail_in == 0 ? "deflate data truncated"
                                                                   : "corrupt deflate data"));
      produced += n;
      crc = crc32(crc, out, static_cast<uInt>(n));
      if (n && !sink(out, n, context)) return Fail(error, Named(e, "cannot write its data"));
    }
    if (produced != e.size) return Fail(error, Named(e, "data shorter than its declared size"));
  }
  if (static_cast<uint32_t>(crc) != e.crc) return Fail(error, Named(e, "CRC mismatch"));
  return true;
}

bool ZipReader::ExtractToFile(size_t i, plat::FileHandle out, std::string* error) {
  return Extract(i, FileSink, &out, error);
}

// Stops at the first entry that fails, leaving its reason in error. The shared scratch saves
// allocating the buffers again for each entry.
bool ZipReader::TestAll(std::string* error) {
  ZipScratch scratch;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (!Extract(i, DiscardSink, nullptr, error, &scratch)) return false;
  return true;
}

}  // namespace pack
