// The ZIP writer.
//
// Divisions
//   1. records  - local headers, central records, the end records
//   2. output   - the buffered archive file, patches and rewinds
//   3. entries  - folders, files (store or deflate, chosen per block), copies
//   4. the end  - central directory, Zip64 end records, end record

#include "zipwrite.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack.h"
#include "zipformat.h"

namespace pack {

using namespace zipfmt;

namespace {

constexpr size_t kInSize = 1024 * 1024;   // one source chunk
constexpr size_t kOutSize = 1024 * 1024;  // the archive's output buffer
constexpr size_t kSample = 64 * 1024;     // what decides whether a file is worth deflating
// Output at least this share (per cent) of the input counts as no gain.
constexpr uint64_t kNoGainPercent = 97;
// Stored chunks between two probes at the real level.
constexpr int kRawRun = 8;

// The extended timestamp field (modification time only); empty when the
// time does not fit its 32 bits.
std::string TimeExtra(int64_t modTime) {
  std::string x;
  if (modTime < INT32_MIN || modTime > INT32_MAX) return x;
  Append16(&x, kExtraTime);
  Append16(&x, 5);
  x.push_back(1);
  Append32(&x, static_cast<uint32_t>(static_cast<int32_t>(modTime)));
  return x;
}

// A local header for c; zip64 puts both sizes in a Zip64 field.
std::string LocalHeader(const ZipWriter::Central& c, bool zip64, const std::string& extra) {
  bool later = (c.flags & kFlagDescriptor) != 0;  // the values follow the data
  std::string h;
  Append32(&h, kLocalSig);
  Append16(&h, zip64 ? std::max(c.needed, kVersionZip64) : c.needed);
  Append16(&h, c.flags);
  Append16(&h, c.method);
  Append16(&h, c.time);
  Append16(&h, c.date);
  Append32(&h, later ? 0 : c.crc);
  Append32(&h, zip64 ? kMax32 : later ? 0 : static_cast<uint32_t>(c.csize));
  Append32(&h, zip64 ? kMax32 : later ? 0 : static_cast<uint32_t>(c.usize));
  Append16(&h, static_cast<uint16_t>(c.name.size()));
  Append16(&h, static_cast<uint16_t>(extra.size() + (zip64 ? 20 : 0)));
  h += c.name;
  if (zip64) {
    Append16(&h, kExtraZip64);
    Append16(&h, 16);
    Append64(&h, later ? 0 : c.usize);
    Append64(&h, later ? 0 : c.csize);
  }
  h += extra;
  return h;
}

// The central record for c, with a Zip64 field for the values that need it.
std::string CentralRecord(const ZipWriter::Central& c) {
  std::string z;
  if (c.usize >= kMax32) Append64(&z, c.usize);
  if (c.csize >= kMax32) Append64(&z, c.csize);
  if (c.offset >= kMax32) Append64(&z, c.offset);
  std::string extra;
  if (!z.empty()) {
    Append16(&extra, kExtraZip64);
    Append16(&extra, static_cast<uint16_t>(z.size()));
    extra += z;
  }
  extra += c.extra;
  std::string r;
  Append32(&r, kCentralSig);
  Append16(&r, c.madeBy);
  Append16(&r, z.empty() ? c.needed : std::max(c.needed, kVersionZip64));
  Append16(&r, c.flags);
  Append16(&r, c.method);
  Append16(&r, c.time);
  Append16(&r, c.date);
  Append32(&r, c.crc);
  Append32(&r, static_cast<uint32_t>(std::min<uint64_t>(c.csize, kMax32)));
  Append32(&r, static_cast<uint32_t>(std::min<uint64_t>(c.usize, kMax32)));
  Append16(&r, static_cast<uint16_t>(c.name.size()));
  Append16(&r, static_cast<uint16_t>(extra.size()));
  Append16(&r, static_cast<uint16_t>(c.comment.size()));
  Append16(&r, 0);  // disk
  Append16(&r, c.internal);
  Append32(&r, c.external);
  Append32(&r, static_cast<uint32_t>(std::min<uint64_t>(c.offset, kMax32)));
  r += c.name;
  r += extra;
  r += c.comment;
  return r;
}

// Fills buf from src as far as it goes; *got < size only at the end of the file.
bool ReadFull(plat::FileHandle src, unsigned char* buf, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    uint32_t n = 0;
    if (!plat::ReadBytes(src, buf + *got, static_cast<uint32_t>(size - *got), &n)) return false;
    if (n == 0) break;
    *got += n;
  }
  return true;
}

struct FileCloser {
  plat::FileHandle h;
  ~FileCloser() {
    if (h != plat::kInvalidFile) plat::CloseFile(h);
  }
};

ZipWriter::Central NewEntry(const std::string& name, int64_t modTime) {
  ZipWriter::Central c;
  c.name = name;
  c.madeBy = kMadeBy;
  c.needed = kVersionPlain;
  c.flags = IsNonAsciiUtf8(name) ? kFlagUtf8 : 0;
  uint32_t dos = DosDateTime(modTime);
  c.date = static_cast<uint16_t>(dos >> 16);
  c.time = static_cast<uint16_t>(dos);
  c.extra = TimeExtra(modTime);
  return c;
}

}  // namespace

ZipWriter::~ZipWriter() {
  if (zsReady_) deflateEnd(&zs_);
  if (probeReady_) deflateEnd(&probe_);
  plat::Free(buf_);
  plat::Free(in_);
  plat::Free(zout_);
  plat::Free(probeOut_);
}

uint32_t ZipWriter::Init() {
  zsReady_ = deflateInit2(&zs_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  probeReady_ = deflateInit2(&probe_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  if (!zsReady_ || !probeReady_) return kErrMemory;
  level_ = 6;
  zoutSize_ = deflateBound(&zs_, kInSize);
  probeOutSize_ = deflateBound(&probe_, kSample);
  buf_ = static_cast<unsigned char*>(plat::Alloc(kOutSize));
  in_ = static_cast<unsigned char*>(plat::Alloc(kInSize));
  zout_ = static_cast<unsigned char*>(plat::Alloc(zoutSize_));
  probeOut_ = static_cast<unsigned char*>(plat::Alloc(probeOutSize_));
  return buf_ && in_ && zout_ && probeOut_ ? kOk : kErrMemory;
}

// ---------------------------------------------------------------- 2. output

bool ZipWriter::Flush() {
  if (used_ == 0) return true;
  uint32_t put = 0;
  bool ok = plat::WriteBytes(out_, buf_, static_cast<uint32_t>(used_), &put) && put == used_;
  used_ = 0;
  return ok;
}

bool ZipWriter::Put(const void* data, size_t size) {
  if (used_ + size > kOutSize) {
    if (!Flush()) return false;
  }
  if (size >= kOutSize) {
    uint32_t put = 0;
    if (!plat::WriteBytes(out_, data, static_cast<uint32_t>(size), &put) || put != size) return false;
  } else {
    std::memcpy(buf_ + used_, data, size);
    used_ += size;
  }
  pos_ += size;
  high_ = std::max(high_, pos_);
  return true;
}

bool ZipWriter::Patch(uint64_t at, const std::string& bytes) {
  uint32_t put = 0;
  return Flush() && plat::Seek(out_, static_cast<int64_t>(at), plat::kSeekBegin, nullptr) &&
         plat::WriteBytes(out_, bytes.data(), static_cast<uint32_t>(bytes.size()), &put) &&
         put == bytes.size() && plat::Seek(out_, static_cast<int64_t>(pos_), plat::kSeekBegin, nullptr);
}

bool ZipWriter::Rewind(uint64_t to) {
  if (!Flush() || !plat::Seek(out_, static_cast<int64_t>(to), plat::kSeekBegin, nullptr)) return false;
  pos_ = to;
  return true;
}

// ---------------------------------------------------------------- 3. entries

uint32_t ZipWriter::AddFolder(const std::string& name, int64_t modTime) {
  if (name.size() > kMax16) return kErrTooLarge;
  Central c = NewEntry(name, modTime);
  c.external = kDosDirectory;
  c.offset = pos_;
  std::string h = LocalHeader(c, false, c.extra);
  if (!Put(h.data(), h.size())) return kErrWrite;
  central_.push_back(std::move(c));
  return kOk;
}

// Photos and archives look random: a byte histogram of the sample says so
// cheaply, and a fast deflate of the sample confirms it.
bool ZipWriter::Incompressible(const unsigned char* data, size_t size) {
  uint32_t count[256] = {0};
  for (size_t i = 0; i < size; ++i) ++count[data[i]];
  double bits = 0;
  for (uint32_t n : count)
    if (n) bits += n * std::log2(static_cast<double>(size) / n);
  if (bits < 7.0 * size) return false;
  if (deflateReset(&probe_) != Z_OK) return false;
  probe_.next_in = const_cast<unsigned char*>(data);
  probe_.avail_in = static_cast<uInt>(size);
  probe_.next_out = probeOut_;
  probe_.avail_out = static_cast<uInt>(probeOutSize_);
  if (deflate(&probe_, Z_FINISH) != Z_STREAM_END) return true;
  return (probeOutSize_ - probe_.avail_out) * 100 >= size * kNoGainPercent;
}

bool ZipWriter::SetLevel(int level, uint64_t* made) {
  if (level == level_) return true;
  // A level change flushes a block; make room for it.
  for (int tries = 0; tries < 8; ++tries) {
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    zs_.next_out = zout_;
    zs_.avail_out = static_cast<uInt>(zoutSize_);
    int rc = deflateParams(&zs_, level, Z_DEFAULT_STRATEGY);
    size_t n = zoutSize_ - zs_.avail_out;
    if (!Put(zout_, n)) return false;
    if (made) *made += n;
    if (rc == Z_OK) {
      level_ = level;
      return true;
    }
    if (rc != Z_BUF_ERROR) return false;
  }
  return false;
}

// Stores src: in_ holds its first chunk of first bytes.
uint32_t ZipWriter::StoreStream(plat::FileHandle src, size_t first, uint64_t* usize, uint32_t* crc) {
  uLong sum = crc32(0L, Z_NULL, 0);
  uint64_t total = 0;
  for (size_t n = first; n > 0;) {
    sum = crc32(sum, in_, static_cast<uInt>(n));
    if (!Put(in_, n)) return kErrWrite;
    total += n;
    if (!ReadFull(src, in_, kInSize, &n)) return kErrRead;
  }
  *usize = total;
  *crc = static_cast<uint32_t>(sum);
  return kOk;
}

// Deflates src: in_ holds its first chunk. Chunks that do not shrink switch
// the stream to level 0 (stored blocks, about a copy); after a run of those
// one chunk probes the real level again.
uint32_t ZipWriter::DeflateStream(plat::FileHandle src, size_t first, int level, uint64_t* usize,
                                  uint64_t* csize, uint32_t* crc) {
  uint64_t in = 0, out = 0;
  if (deflateReset(&zs_) != Z_OK) return kErrMemory;
  if (!SetLevel(level, &out)) return kErrWrite;
  uLong sum = crc32(0L, Z_NULL, 0);
  int raw = 0;
  size_t n = first;
  for (;;) {
    int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    sum = crc32(sum, in_, static_cast<uInt>(n));
    zs_.next_in = in_;
    zs_.avail_in = static_cast<uInt>(n);
    uint64_t before = out;
    int rc;
    do {
      zs_.next_out = zout_;
      zs_.avail_out = static_cast<uInt>(zoutSize_);
      rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return kErrMemory;
      size_t made = zoutSize_ - zs_.avail_out;
      if (!Put(zout_, made)) return kErrWrite;
      out += made;
    } while (zs_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    in += n;
    if (flush == Z_FINISH) break;
    if (level_ != 0 && (out - before) * 100 >= n * kNoGainPercent) {
      if (!SetLevel(0, &out)) return kErrWrite;
      raw = 0;
    } else if (level_ == 0 && ++raw >= kRawRun) {
      if (!SetLevel(level, &out)) return kErrWrite;
    }
    if (!ReadFull(src, in_, kInSize, &n)) return kErrRead;
  }
  *usize = in;
  *csize = out;
  *crc = static_cast<uint32_t>(sum);
  return kOk;
}

uint32_t ZipWriter::AddFile(const std::string& name, const char* source, int64_t modTime, int level) {
  if (name.size() > kMax16) return kErrTooLarge;
  FileCloser src{plat::OpenRead(source)};
  if (src.h == plat::kInvalidFile) return kErrRead;
  uint64_t known = 0;
  size_t first = 0;
  if (!plat::FileSize(src.h, &known) || !ReadFull(src.h, in_, kInSize, &first)) return kErrRead;

  Central c = NewEntry(name, modTime);
  c.external = kDosArchive;
  c.offset = pos_;
  bool deflating = level > 0 && first > 0 && !Incompressible(in_, std::min(first, kSample));

  if (first < kInSize) {
    // The whole file is in memory: no header to patch afterwards.
    c.usize = first;
    c.crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), in_, static_cast<uInt>(first)));
    const unsigned char* data = in_;
    c.csize = first;
    if (deflating) {
      uint64_t none = 0;  // a fresh stream changes level without output
      if (deflateReset(&zs_) != Z_OK || !SetLevel(level, &none) || none) return kErrMemory;
      zs_.next_in = in_;
      zs_.avail_in = static_cast<uInt>(first);
      zs_.next_out = zout_;
      zs_.avail_out = static_cast<uInt>(zoutSize_);
      if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return kErrMemory;
      size_t made = zoutSize_ - zs_.avail_out;
      if (made < first) {
        c.method = kMethodDeflate;
        c.csize = made;
        data = zout_;
      }
    }
    std::string h = LocalHeader(c, false, c.extra);
    if (!Put(h.data(), h.size()) || !Put(data, static_cast<size_t>(c.csize))) return kErrWrite;
    central_.push_back(std::move(c));
    return kOk;
  }

  // Streaming: a header with room for every value, patched after the data.
  bool zip64 = known >= kMax32;
  c.method = deflating ? kMethodDeflate : kMethodStore;
  std::string h = LocalHeader(c, zip64, c.extra);
  if (!Put(h.data(), h.size())) return kErrWrite;
  uint64_t dataStart = pos_;
  uint32_t rc = deflating ? DeflateStream(src.h, first, level, &c.usize, &c.csize, &c.crc)
                          : StoreStream(src.h, first, &c.usize, &c.crc);
  if (rc != kOk) return rc;
  if (!deflating) c.csize = c.usize;
  if (deflating && c.csize > c.usize) {
    // Never larger than stored: write it again, stored, over the deflated bytes.
    uint32_t crc = c.crc;
    uint64_t usize = c.usize;
    if (!Rewind(dataStart)) return kErrWrite;
    if (!plat::Seek(src.h, 0, plat::kSeekBegin, nullptr) || !ReadFull(src.h, in_, kInSize, &first))
      return kErrRead;
    rc = StoreStream(src.h, first, &c.usize, &c.crc);
    if (rc != kOk) return rc;
    if (c.usize != usize || c.crc != crc) return kErrRead;  // the file changed under us
    c.method = kMethodStore;
    c.csize = c.usize;
  }
  if (!zip64 && (c.usize >= kMax32 || c.csize >= kMax32)) return kErrTooLarge;  // it grew
  if (!Patch(c.offset, LocalHeader(c, zip64, c.extra))) return kErrWrite;
  central_.push_back(std::move(c));
  return kOk;
}

uint32_t ZipWriter::AddCopy(ZipReader& old, size_t i) {
  const ZipEntry& e = old.Entries()[i];
  uint64_t start = 0;
  std::string localExtra, why;
  if (!old.LocalData(i, &start, &localExtra, &why)) return kErrNotZip;
  Central c;
  c.name = e.name;
  c.extra = e.extra;
  c.comment = e.comment;
  c.madeBy = e.versionMadeBy;
  c.needed = e.versionNeeded;
  c.flags = e.flags;
  // The values go into the header now; only an encrypted entry's check
  // byte depends on the descriptor flag, so such an entry keeps it.
  if (!(c.flags & kFlagEncrypted)) c.flags &= static_cast<uint16_t>(~kFlagDescriptor);
  c.method = e.method;
  c.time = e.dosTime;
  c.date = e.dosDate;
  c.internal = e.internalAttr;
  c.external = e.externalAttr;
  c.crc = e.crc;
  c.csize = e.compressedSize;
  c.usize = e.size;
  c.offset = pos_;
  bool zip64 = c.usize >= kMax32 || c.csize >= kMax32;
  if (localExtra.size() + (zip64 ? 20 : 0) > kMax16 || c.extra.size() + 28 > kMax16) return kErrTooLarge;
  std::string h = LocalHeader(c, zip64, localExtra);
  if (!Put(h.data(), h.size())) return kErrWrite;

  struct Target {
    ZipWriter* w;
    bool failed;
  } target{this, false};
  auto sink = [](const void* data, size_t size, void* context) {
    Target* t = static_cast<Target*>(context);
    if (!t->w->Put(data, size)) t->failed = true;
    return !t->failed;
  };
  if (!old.CopyRaw(i, sink, &target, &why)) return target.failed ? kErrWrite : kErrRead;
  if (c.flags & kFlagDescriptor) {
    std::string d;
    Append32(&d, kDescriptorSig);
    Append32(&d, c.crc);
    if (zip64) {
      Append64(&d, c.csize);
      Append64(&d, c.usize);
    } else {
      Append32(&d, static_cast<uint32_t>(c.csize));
      Append32(&d, static_cast<uint32_t>(c.usize));
    }
    if (!Put(d.data(), d.size())) return kErrWrite;
  }
  central_.push_back(std::move(c));
  return kOk;
}

// ---------------------------------------------------------------- 4. the end

uint32_t ZipWriter::Finish(const std::string& comment) {
  if (comment.size() > kMaxComment) return kErrTooLarge;
  uint64_t count = central_.size();
  uint64_t cdSize = 0;
  for (const Central& c : central_) cdSize += CentralRecord(c).size();
  // The end must reach past any bytes an entry rewritten stored left behind.
  uint64_t tail = cdSize + kEndSize + comment.size();
  if (pos_ + tail < high_) {
    std::string zeros(static_cast<size_t>(high_ - pos_ - tail), '\0');
    if (!Put(zeros.data(), zeros.size())) return kErrWrite;
  }
  uint64_t cdStart = pos_;
  for (const Central& c : central_) {
    std::string r = CentralRecord(c);
    if (!Put(r.data(), r.size())) return kErrWrite;
  }
  std::string e;
  if (count >= kMax16 || cdStart >= kMax32 || cdSize >= kMax32) {
    uint64_t end64 = pos_;
    Append32(&e, kEnd64Sig);
    Append64(&e, kEnd64Size - 12);
    Append16(&e, kVersionZip64);
    Append16(&e, kVersionZip64);
    Append32(&e, 0);
    Append32(&e, 0);
    Append64(&e, count);
    Append64(&e, count);
    Append64(&e, cdSize);
    Append64(&e, cdStart);
    Append32(&e, kLocator64Sig);
    Append32(&e, 0);
    Append64(&e, end64);
    Append32(&e, 1);
  }
  Append32(&e, kEndSig);
  Append16(&e, 0);
  Append16(&e, 0);
  Append16(&e, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  Append16(&e, static_cast<uint16_t>(std::min<uint64_t>(count, kMax16)));
  Append32(&e, static_cast<uint32_t>(std::min<uint64_t>(cdSize, kMax32)));
  Append32(&e, static_cast<uint32_t>(std::min<uint64_t>(cdStart, kMax32)));
  Append16(&e, static_cast<uint16_t>(comment.size()));
  e += comment;
  if (!Put(e.data(), e.size()) || !Flush()) return kErrWrite;
  return kOk;
}

}  // namespace pack
