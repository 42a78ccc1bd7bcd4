// The ZIP writer.
//
// Divisions
//   1. records  - local headers, central records, the end records
//   2. output   - the buffered archive file and header patches
//   3. entries  - folders, entries in memory, streamed entries, copies
//   4. the end  - central directory, Zip64 end records, end record

#include "zipwrite.h"

#include <algorithm>
#include <cstring>

#include "pack.h"
#include "zipformat.h"

namespace pack {

using namespace zipfmt;

namespace {

constexpr size_t kOutSize = 1024 * 1024;  // the archive's output buffer
constexpr size_t kDirectSize = 256 * 1024;  // written past the buffer from here on
constexpr size_t kCentralOffsetAt = 42;  // of the local header's offset in a central record

// ---------------------------------------------------------------- 1. records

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
std::string LocalHeader(const ZipEntry& c, bool zip64, const std::string& extra) {
  bool later = (c.flags & kFlagDescriptor) != 0;  // the values follow the data
  std::string h;
  Append32(&h, kLocalSig);
  Append16(&h, zip64 ? std::max(c.versionNeeded, kVersionZip64) : c.versionNeeded);
  Append16(&h, c.flags);
  Append16(&h, c.method);
  Append16(&h, c.dosTime);
  Append16(&h, c.dosDate);
  Append32(&h, later ? 0 : c.crc);
  Append32(&h, zip64 ? kMax32 : later ? 0 : static_cast<uint32_t>(c.compressedSize));
  Append32(&h, zip64 ? kMax32 : later ? 0 : static_cast<uint32_t>(c.size));
  Append16(&h, static_cast<uint16_t>(c.name.size()));
  Append16(&h, static_cast<uint16_t>(extra.size() + (zip64 ? 20 : 0)));
  h += c.name;
  if (zip64) {
    Append16(&h, kExtraZip64);
    Append16(&h, 16);
    Append64(&h, later ? 0 : c.size);
    Append64(&h, later ? 0 : c.compressedSize);
  }
  h += extra;
  return h;
}

// The central record for c, with a Zip64 field for the values that need it.
std::string CentralRecord(const ZipEntry& c) {
  std::string z;
  if (c.size >= kMax32) Append64(&z, c.size);
  if (c.compressedSize >= kMax32) Append64(&z, c.compressedSize);
  if (c.localOffset >= kMax32) Append64(&z, c.localOffset);
  std::string extra;
  if (!z.empty()) {
    Append16(&extra, kExtraZip64);
    Append16(&extra, static_cast<uint16_t>(z.size()));
    extra += z;
  }
  extra += c.extra;
  std::string r;
  Append32(&r, kCentralSig);
  Append16(&r, c.versionMadeBy);
  Append16(&r, z.empty() ? c.versionNeeded : std::max(c.versionNeeded, kVersionZip64));
  Append16(&r, c.flags);
  Append16(&r, c.method);
  Append16(&r, c.dosTime);
  Append16(&r, c.dosDate);
  Append32(&r, c.crc);
  Append32(&r, static_cast<uint32_t>(std::min<uint64_t>(c.compressedSize, kMax32)));
  Append32(&r, static_cast<uint32_t>(std::min<uint64_t>(c.size, kMax32)));
  Append16(&r, static_cast<uint16_t>(c.name.size()));
  Append16(&r, static_cast<uint16_t>(extra.size()));
  Append16(&r, static_cast<uint16_t>(c.comment.size()));
  Append16(&r, 0);  // disk
  Append16(&r, c.internalAttr);
  Append32(&r, c.externalAttr);
  Append32(&r, static_cast<uint32_t>(std::min<uint64_t>(c.localOffset, kMax32)));
  r += c.name;
  r += extra;
  r += c.comment;
  return r;
}

// A new entry's record: the UTF-8 flag whenever the name is UTF-8 (a name
// of other bytes goes in as it is, unflagged), DOS and extended times.
ZipEntry NewEntry(const std::string& name, int64_t modTime, uint64_t offset) {
  ZipEntry c;
  c.name = name;
  c.versionMadeBy = kMadeBy;
  c.versionNeeded = kVersionPlain;
  c.flags = IsUtf8(name) ? kFlagUtf8 : 0;
  uint32_t dos = DosDateTime(modTime);
  c.dosDate = static_cast<uint16_t>(dos >> 16);
  c.dosTime = static_cast<uint16_t>(dos);
  c.modTime = modTime;
  c.extra = TimeExtra(modTime);
  c.localOffset = offset;
  return c;
}

// A file entry's made-by host and external attributes: the DOS ones (the
// read-only flag among them), and with permission bits the Unix mode of a
// regular file in the high half, as made on Unix.
void SetFileAttributes(ZipEntry* c, const EntryMode& mode) {
  c->externalAttr = kDosArchive | (mode.readOnly ? kDosReadOnly : 0u);
  if (mode.unixMode == 0) return;
  c->versionMadeBy = static_cast<uint16_t>((kHostUnix << 8) | (kMadeBy & 0xFF));
  c->externalAttr |= (kUnixRegular | (mode.unixMode & 0777u)) << 16;  // never set-id or sticky
}

}  // namespace

size_t LocalHeaderSize(const std::string& name, int64_t modTime) {
  return kLocalSize + name.size() + (modTime < INT32_MIN || modTime > INT32_MAX ? 0 : 9);
}

uint32_t PrepareWhole(const WholeEntry& e, unsigned char* header, std::string* central) {
  const std::string& name = *e.name;
  if (name.size() > kMax16) return kErrTooLarge;
  if (e.usize >= kMax32 || e.csize >= kMax32) return kErrTooLarge;  // whole entries are small
  ZipEntry c = NewEntry(name, e.modTime, 0);
  if (e.folder) {
    c.externalAttr = kDosDirectory;
    c.folder = true;
  } else {
    SetFileAttributes(&c, e.mode);
    c.method = e.method;
    c.crc = e.crc;
    c.size = e.usize;
    c.compressedSize = e.csize;
  }
  std::string h = LocalHeader(c, false, c.extra);
  std::memcpy(header, h.data(), h.size());
  *central += CentralRecord(c);
  return kOk;
}

ZipWriter::~ZipWriter() { plat::Free(buf_); }

uint32_t ZipWriter::Init() {
  buf_ = static_cast<unsigned char*>(plat::Alloc(kOutSize));
  return buf_ ? kOk : kErrMemory;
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
  // A large block goes out as it is: no copy through the buffer.
  if (size >= kDirectSize) {
    if (!Flush()) return false;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size;) {
      uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - done, 1u << 30)), put = 0;
      if (!plat::WriteBytes(out_, p + done, want, &put) || put != want) return false;
      done += want;
    }
  } else if (size > 0) {
    std::memcpy(buf_ + used_, data, size);
    used_ += size;
  }
  pos_ += size;
  return true;
}

bool ZipWriter::Patch(uint64_t at, const std::string& bytes) {
  uint32_t put = 0;
  return Flush() && plat::Seek(out_, static_cast<int64_t>(at), plat::kSeekBegin, nullptr) &&
         plat::WriteBytes(out_, bytes.data(), static_cast<uint32_t>(bytes.size()), &put) &&
         put == bytes.size() && plat::Seek(out_, static_cast<int64_t>(pos_), plat::kSeekBegin, nullptr);
}

// ---------------------------------------------------------------- 3. entries

uint32_t ZipWriter::AddFolder(const std::string& name, int64_t modTime) {
  if (name.size() > kMax16) return kErrTooLarge;
  ZipEntry c = NewEntry(name, modTime, pos_);
  c.externalAttr = kDosDirectory;
  c.folder = true;
  std::string h = LocalHeader(c, false, c.extra);
  if (!Put(h.data(), h.size())) return kErrWrite;
  AddCentral(c);
  return kOk;
}

uint32_t ZipWriter::AddWhole(const std::string& name, int64_t modTime, uint16_t method, uint32_t crc,
                             uint64_t usize, const unsigned char* data, size_t csize,
                             const EntryMode& mode) {
  if (name.size() > kMax16) return kErrTooLarge;
  if (usize >= kMax32 || csize >= kMax32) return kErrTooLarge;  // whole entries are small
  ZipEntry c = NewEntry(name, modTime, pos_);
  SetFileAttributes(&c, mode);
  c.method = method;
  c.crc = crc;
  c.size = usize;
  c.compressedSize = csize;
  std::string h = LocalHeader(c, false, c.extra);
  if (!Put(h.data(), h.size()) || !Put(data, csize)) return kErrWrite;
  AddCentral(c);
  return kOk;
}

// A header with room for every value, patched once the data is written.
uint32_t ZipWriter::BeginStream(const std::string& name, int64_t modTime, uint16_t method,
                                uint64_t usize, uint64_t csizeBound, const EntryMode& mode) {
  if (name.size() > kMax16) return kErrTooLarge;
  open_ = NewEntry(name, modTime, pos_);
  SetFileAttributes(&open_, mode);
  open_.method = method;
  open_.size = usize;
  openZip64_ = usize >= kMax32 || csizeBound >= kMax32;
  openBound_ = csizeBound;
  std::string h = LocalHeader(open_, openZip64_, open_.extra);
  if (!Put(h.data(), h.size())) return kErrWrite;
  dataStart_ = pos_;
  streaming_ = true;
  return kOk;
}

uint32_t ZipWriter::PutStream(const unsigned char* data, size_t size) {
  if (!streaming_) return kErrRequest;
  if (pos_ - dataStart_ + size > openBound_) return kErrTooLarge;
  return Put(data, size) ? kOk : kErrWrite;
}

uint32_t ZipWriter::EndStream(uint32_t crc) {
  if (!streaming_) return kErrRequest;
  streaming_ = false;
  open_.crc = crc;
  open_.compressedSize = pos_ - dataStart_;
  if (!Patch(open_.localOffset, LocalHeader(open_, openZip64_, open_.extra))) return kErrWrite;
  AddCentral(open_);
  open_ = ZipEntry();
  return kOk;
}

uint32_t ZipWriter::PutPrepared(const unsigned char* local, size_t size) {
  if (streaming_) return kErrRequest;
  return Put(local, size) ? kOk : kErrWrite;
}

uint32_t ZipWriter::AddPreparedCentral(const unsigned char* record, size_t size, uint64_t localOffset) {
  if (size < kCentralSize) return kErrRequest;
  ++count_;
  if (localOffset < kMax32) {
    const size_t at = central_.size();
    central_.append(reinterpret_cast<const char*>(record), size);
    Put32(reinterpret_cast<unsigned char*>(&central_[at + kCentralOffsetAt]), static_cast<uint32_t>(localOffset));
    return kOk;
  }
  // The offset needs a Zip64 field (the sizes of a whole entry never do),
  // in front of the record's own extra fields, as CentralRecord puts it.
  const size_t nameSize = Get16(record + 28), extraSize = Get16(record + 30);
  if (extraSize + 12 > kMax16) return kErrTooLarge;
  std::string r(reinterpret_cast<const char*>(record), kCentralSize);
  unsigned char* fixed = reinterpret_cast<unsigned char*>(&r[0]);
  Put16(fixed + 6, std::max(Get16(fixed + 6), kVersionZip64));
  Put16(fixed + 30, static_cast<uint16_t>(extraSize + 12));
  Put32(fixed + kCentralOffsetAt, kMax32);
  r.append(reinterpret_cast<const char*>(record) + kCentralSize, nameSize);
  Append16(&r, kExtraZip64);
  Append16(&r, 8);
  Append64(&r, localOffset);
  r.append(reinterpret_cast<const char*>(record) + kCentralSize + nameSize, size - kCentralSize - nameSize);
  central_ += r;
  return kOk;
}

void ZipWriter::AddCentral(const ZipEntry& c) {
  central_ += CentralRecord(c);
  ++count_;
}

uint32_t ZipWriter::AddCopy(ZipReader& old, size_t i) {
  const ZipEntry& e = old.Entries()[i];
  uint64_t start = 0;
  std::string localExtra, why;
  if (!old.LocalData(i, &start, &localExtra, &why)) return kErrNotZip;
  ZipEntry c = e;
  // The values go into the header now; only an encrypted entry's check
  // byte depends on the descriptor flag, so such an entry keeps it.
  if (!(c.flags & kFlagEncrypted)) c.flags &= static_cast<uint16_t>(~kFlagDescriptor);
  c.localOffset = pos_;
  bool zip64 = c.size >= kMax32 || c.compressedSize >= kMax32;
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
      Append64(&d, c.compressedSize);
      Append64(&d, c.size);
    } else {
      Append32(&d, static_cast<uint32_t>(c.compressedSize));
      Append32(&d, static_cast<uint32_t>(c.size));
    }
    if (!Put(d.data(), d.size())) return kErrWrite;
  }
  AddCentral(c);
  return kOk;
}

// ---------------------------------------------------------------- 4. the end

uint32_t ZipWriter::Finish(const std::string& comment) {
  if (comment.size() > kMaxComment) return kErrTooLarge;
  if (streaming_) return kErrRequest;
  uint64_t count = count_;
  uint64_t cdStart = pos_;
  if (!Put(central_.data(), central_.size())) return kErrWrite;
  uint64_t cdSize = pos_ - cdStart;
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
