// The ZIP reader.
//
// Divisions
//   1. file access   - opening and closing; bounded, positioned reads inside
//                      the archive's range (zipentries.cpp)
//   2. the directory - end record, Zip64 records, central records
//   3. entries       - local headers, raw copies, extraction, tests (zipentries.cpp)
//   4. names         - EntryPath, HoldableName: the one name check of every reader

#include "zipread.h"

#include <algorithm>

#include "bytes.h"
#include "zipformat.h"
#include "zipread_parts.h"

namespace pack {

using namespace zipfmt;
using namespace zipparts;

namespace {

// The value of an extended timestamp field, when extra has one with a modification time.
bool ExtraModTime(const std::string& extra, int64_t* out) {
  // Stays false when no field qualifies, and *out is then untouched, so the caller can fall back
  // on the DOS time.
  bool found = false;
  ForEachExtraField(extra, [&](uint16_t id, const unsigned char* data, size_t len) {
    // The first data byte is a set of flags whose bit 0 announces the modification time in the
    // four bytes after it, hence at least 5 bytes. Returning true moves on to the next field, so a
    // timestamp field without that time does not end the search.
    if (id != kExtraTime || len < 5 || !(data[0] & 1)) return true;
    *out = static_cast<int32_t>(Get32(data + 1));
    // The value is signed 32-bit: bytes FF FF FF FF become -1, one second before 1970, instead of
    // a date in 2106.
    found = true;
    return false;
  });
  return found;
}

// The fields the local header and the central record share, in the same
// order: from "version needed" to the uncompressed size.
void TakeHeaderFields(const unsigned char* p, ZipEntry* e) {
  // p points at "version needed", which is 4 bytes into a local header and 6 into a central
  // record; callers pass h + 4 and c + 6. The caller must have 22 readable bytes there.
  e->versionNeeded = Get16(p);
  e->flags = Get16(p + 2);
  e->method = Get16(p + 4);
  e->dosTime = Get16(p + 6);
  e->dosDate = Get16(p + 8);
  e->crc = Get32(p + 10);
  e->compressedSize = Get32(p + 14);
  e->size = Get32(p + 18);
}

// What an entry takes from its name, flags and extra field, once its sizes are known.
void FinishEntry(const std::string& extra, ZipEntry* e) {
  // Both callers read the Zip64 values before this, since the field is dropped here. Name, flags
  // and DOS date and time must already be set too.
  e->extra = WithoutExtra(extra, kExtraZip64);
  if (!ExtraModTime(e->extra, &e->modTime)) e->modTime = UnixFromDos(e->dosDate, e->dosTime);
  e->folder = !e->name.empty() && (e->name.back() == '/' || e->name.back() == '\\');
  e->utf8 = (e->flags & kFlagUtf8) != 0;
}

}  // namespace

// ---------------------------------------------------------------- 1. file access

ZipReader::~ZipReader() { Close(); }

void ZipReader::Close() {
  if (file_ != plat::kInvalidFile) plat::CloseFile(file_);
  // Resetting the handle makes a second Close, or the destructor after one, do nothing.
  file_ = plat::kInvalidFile;
}

// ---------------------------------------------------------------- 2. the directory

bool ZipReader::OpenRange(const char* path, uint64_t offset, uint64_t length, bool clip,
                          std::string* error) {
  // Everything from an earlier archive goes first, so a reader can be opened again, and Recover
  // can start afresh after a failed Open.
  Close();
  entries_.clear();
  limits_.clear();
  comment_.clear();
  endMissing_ = recovered_ = false;
  cutName_.clear();
  file_ = plat::OpenRead(path);
  if (file_ == plat::kInvalidFile) return Fail(error, std::string("cannot open ") + path);
  uint64_t fileSize = 0;
  if (!plat::FileSize(file_, &fileSize)) return Fail(error, "cannot read the archive's size");
  // This test has to come first: the subtractions below would wrap if offset were past the end of
  // the file.
  if (offset > fileSize) return Fail(error, "the archive's range starts past the end of the file");
  if (length == kToEnd) length = fileSize - offset;
  if (length > fileSize - offset) {
    // Set before the clip test, so that a failing Open still leaves the mark that lets
    // OpenOrRecover try Recover. With clip the range shrinks to what the file has: offset 100 and
    // length 1000 in a 600-byte file gives 500.
    endMissing_ = true;
    if (!clip) return Fail(error, "the archive's range runs past the end of the file");
    length = fileSize - offset;
  }
  base_ = offset;
  length_ = length;
  return true;
}

// What the end record (and the Zip64 end, when there is one) says of the directory.
struct ZipReader::EndRecord {
  // Counts, size and offset are 64 bits wide although the end record stores 16 and 32, because
  // ReadEnd64 overwrites them with the Zip64 values.
  uint64_t pos = 0;  // of the end record
  uint16_t disk = 0, cdDisk = 0;
  uint64_t diskCount = 0, count = 0;
  uint64_t cdSize = 0, cdOffset = 0;
  uint64_t cdLimit = 0;  // the directory ends before this
};

bool ZipReader::Open(const char* path, uint64_t offset, uint64_t length, std::string* error) {
  if (!OpenRange(path, offset, length, false, error)) return false;
  EndRecord end;
  // The order matters: FindEnd gives the position from which ReadEnd64 looks back, and
  // CheckDirectory must judge the final values, after any Zip64 record has replaced them.
  if (!FindEnd(&end, error) || !ReadEnd64(&end, error) || !CheckDirectory(end, error)) return false;
  // Must be set before CheckLayout, which takes it as the limit of the last entry.
  cdOffset_ = end.cdOffset;
  return ReadCentral(end.cdOffset, end.cdSize, end.count, error) && CheckLayout(error);
}

bool ZipReader::FindEnd(EndRecord* end, std::string* error) {
  if (length_ < kEndSize) {
    endMissing_ = true;
    return Fail(error, "not a ZIP archive: too short");
  }
  // The end record sits in the last 22 + 65535 bytes; prefer one whose
  // comment runs exactly to the end.
  size_t tailSize = static_cast<size_t>(std::min<uint64_t>(length_, kEndSize + kMaxComment));
  std::vector<unsigned char> tail(tailSize);
  uint64_t tailStart = length_ - tailSize;
  if (!ReadAt(tailStart, tail.data(), tailSize)) return Fail(error, "cannot read the archive");
  size_t found = SIZE_MAX;
  // The first pass accepts only a comment that ends exactly at the range's end; the second also
  // allows bytes after the comment. Both go backwards, so the last match wins.
  for (int pass = 0; pass < 2 && found == SIZE_MAX; ++pass) {
    // Starts at the last position where a whole record fits and includes 0. With a tail of exactly
    // 22 bytes, i begins at 1 and the body runs once, with i = 0.
    for (size_t i = tailSize - kEndSize + 1; i-- > 0;) {
      if (Get32(&tail[i]) != kEndSig) continue;
      size_t commentLen = Get16(&tail[i + 20]);
      size_t stop = i + kEndSize + commentLen;
      if (pass == 0 ? stop == tailSize : stop <= tailSize) {
        found = i;
        break;
      }
    }
  }
  if (found == SIZE_MAX) {
    endMissing_ = true;
    return Fail(error, "not a ZIP archive: no end of central directory");
  }
  const unsigned char* e = &tail[found];
  // The match is an index into the tail; from here on positions count from the archive's start.
  // The accepted match ended within the tail, so the comment can be copied from it below.
  end->pos = tailStart + found;
  end->disk = Get16(e + 4);
  end->cdDisk = Get16(e + 6);
  end->diskCount = Get16(e + 8);
  end->count = Get16(e + 10);
  end->cdSize = Get32(e + 12);
  end->cdOffset = Get32(e + 16);
  end->cdLimit = end->pos;
  comment_.assign(reinterpret_cast<const char*>(e + kEndSize), Get16(e + 20));
  return true;
}

bool ZipReader::ReadEnd64(EndRecord* end, std::string* error) {
  const uint64_t endPos = end->pos;
  // One full field makes the locator mandatory. A locator that is present is followed even when no
  // field is full.
  bool wants64 = end->count == kMax16 || end->diskCount == kMax16 || end->cdSize == kMax32 ||
                 end->cdOffset == kMax32;
  // The locator sits directly before the end record. The size test guards the subtraction, which
  // would wrap for an end record within the first 20 bytes.
  bool hasLocator = endPos >= kLocator64Size &&
                    [&] {
                      unsigned char sig[4];
                      return ReadAt(endPos - kLocator64Size, sig, 4) && Get32(sig) == kLocator64Sig;
                    }();
  if (wants64 && !hasLocator) return Fail(error, "damaged archive: Zip64 locator missing");
  if (!hasLocator) return true;
  unsigned char loc[kLocator64Size];
  if (!ReadAt(endPos - kLocator64Size, loc, sizeof loc))
    return Fail(error, "damaged archive: Zip64 locator unreadable");
  uint64_t end64 = Get64(loc + 8);
  if (Get32(loc + 4) != 0 || Get32(loc + 16) > 1) return Fail(error, "multi-part archives are not supported");
  // The 56-byte record must end at or before the locator. Written as subtractions, because end64 +
  // 56 could overflow with a declared offset near the 64-bit maximum.
  if (end64 > endPos - kLocator64Size || endPos - kLocator64Size - end64 < kEnd64Size)
    return Fail(error, "damaged archive: Zip64 end record out of range");
  unsigned char r[kEnd64Size];
  if (!ReadAt(end64, r, sizeof r) || Get32(r) != kEnd64Sig)
    return Fail(error, "damaged archive: Zip64 end record missing");
  // Only zero or not zero matters to CheckDirectory. Narrowing the 32-bit number directly would
  // turn disk 0x10000 into 0.
  end->disk = static_cast<uint16_t>(Get32(r + 16) ? 1 : 0);
  end->cdDisk = static_cast<uint16_t>(Get32(r + 20) ? 1 : 0);
  end->diskCount = Get64(r + 24);
  end->count = Get64(r + 32);
  end->cdSize = Get64(r + 40);
  end->cdOffset = Get64(r + 48);
  // The directory now has to end before the Zip64 end record, not merely before the end record.
  end->cdLimit = end64;
  return true;
}

bool ZipReader::CheckDirectory(const EndRecord& end, std::string* error) {
  if (end.disk != 0 || end.cdDisk != 0 || end.diskCount != end.count)
    return Fail(error, "multi-part archives are not supported");
  // Once this holds, cdOffset + cdSize cannot overflow, which ReadCentral relies on.
  if (end.cdOffset > end.cdLimit || end.cdSize > end.cdLimit - end.cdOffset)
    return Fail(error, "damaged archive: central directory out of range");
  // Each record takes at least 46 bytes, so a 100-byte directory can hold two at most. This ties
  // the count to bytes that lie inside the range before ReadCentral loops over it.
  if (end.count > end.cdSize / kCentralSize)
    return Fail(error, "damaged archive: more entries declared than the directory holds");
  return true;
}

bool ZipReader::OpenOrRecover(const char* path, uint64_t offset, uint64_t length, std::string* error) {
  if (Open(path, offset, length, error)) return true;
  // Recovery is tried only when the end is missing. Any other failure, such as a bad central
  // record or overlapping entries, stands with Open's message.
  return endMissing_ && Recover(path, offset, length, error);
}

bool ZipReader::Recover(const char* path, uint64_t offset, uint64_t length, std::string* error) {
  if (!OpenRange(path, offset, length, true, error)) return false;
  // After OpenRange, which clears the flag.
  recovered_ = true;
  uint64_t pos = 0;
  std::vector<char> var;
  // pos never passes length_, because each step adds only sizes already checked against what is
  // left; the subtraction therefore cannot wrap.
  while (length_ - pos >= 4) {
    unsigned char h[kLocalSize];
    if (!ReadAt(pos, h, 4)) return Fail(error, "cannot read the archive");
    if (Get32(h) != kLocalSig) {
      if (pos == 0) return Fail(error, "not a ZIP archive: no local header at its start");
      break;  // the directory, or damage: what came before stands
    }
    if (length_ - pos < kLocalSize) break;  // cut inside the header
    if (!ReadAt(pos, h, kLocalSize)) return Fail(error, "cannot read the archive");
    size_t nameLen = Get16(h + 26), extraLen = Get16(h + 28);
    uint64_t dataStart = pos + kLocalSize + nameLen + extraLen;
    // The name or extra field is cut, so the entry has no complete name to report and CutName()
    // stays empty.
    if (dataStart > length_) break;
    // At most 131070 bytes, as both lengths are 16-bit.
    var.resize(nameLen + extraLen);
    if (!var.empty() && !ReadAt(pos + kLocalSize, var.data(), var.size()))
      return Fail(error, "cannot read the archive");
    ZipEntry e;
    TakeHeaderFields(h + 4, &e);
    e.localOffset = pos;
    e.name.assign(var.data(), nameLen);
    std::string extra(var.data() + nameLen, extraLen);
    const unsigned char* z = nullptr;
    size_t zLen = 0;
    // In a local header the Zip64 field carries both sizes, uncompressed first, so 16 bytes are
    // required and both are replaced even if only one was full.
    if ((e.size == kMax32 || e.compressedSize == kMax32) && FindZip64(extra, &z, &zLen) && zLen >= 16) {
      e.size = Get64(z);
      e.compressedSize = Get64(z + 8);
    }
    // Sizes that follow the data are known only to the lost directory.
    if ((e.flags & kFlagDescriptor) || e.compressedSize > length_ - dataStart) {
      // An entry with the descriptor flag ends the scan even when its data may be whole, because
      // its end cannot be found from the header.
      cutName_ = e.name;
      break;
    }
    FinishEntry(extra, &e);
    entries_.push_back(std::move(e));
    // Read through entries_.back(), since e has been moved from.
    pos = dataStart + entries_.back().compressedSize;
  }
  // What follows the last whole entry plays the directory's part: the
  // entries' bytes end there.
  cdOffset_ = pos;
  return CheckLayout(error);
}

bool ZipReader::CheckLayout(std::string* error) {
  // Each entry's local header, name and data must end before the next
  // entry's header starts (or the directory): no two entries share bytes.
  std::vector<size_t> order(entries_.size());
  // Sorts indices rather than entries, so Entries() keeps the order of the directory and limits_
  // lines up with it.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return entries_[a].localOffset < entries_[b].localOffset; });
  // Starts every limit at the directory; the loop lowers all but that of the last entry in offset
  // order, which has no next header.
  limits_.assign(entries_.size(), cdOffset_);
  for (size_t k = 0; k + 1 < order.size(); ++k) {
    const ZipEntry& e = entries_[order[k]];
    const ZipEntry& next = entries_[order[k + 1]];
    // Two entries with the same offset get room 0 and are refused. Otherwise a header at 0 with a
    // 5-byte name and 10 bytes of data needs 45: a next header at 45 passes, one at 44 fails as 10
    // > 44 - 30 - 5. The local extra field is not counted here.
    uint64_t room = next.localOffset - e.localOffset;
    if (room < kLocalSize + e.name.size() || e.compressedSize > room - kLocalSize - e.name.size())
      return Fail(error, "damaged archive: entries '" + e.name + "' and '" + next.name +
                             "' overlap");
    limits_[order[k]] = next.localOffset;
  }
  return true;
}

bool ZipReader::ReadCentral(uint64_t cdOffset, uint64_t cdSize, uint64_t count, std::string* error) {
  // The directory is read through a window; its records are bounded by cdSize.
  std::vector<unsigned char> window;
  uint64_t winStart = 0;
  // Gives a pointer to size bytes at pos, refilling the window from pos when they are not all in
  // it. The pointer holds only until the next call, since a refill overwrites the buffer and may
  // move it.
  auto view = [&](uint64_t pos, size_t size, const unsigned char** out) {
    if (pos < winStart || pos + size > winStart + window.size()) {
      // A refill takes a whole chunk, or less near the directory's end; want < size means the
      // request itself runs past that end.
      size_t want = static_cast<size_t>(std::min<uint64_t>(cdOffset + cdSize - pos, std::max(size, kChunk)));
      if (want < size) return false;
      window.resize(want);
      winStart = pos;
      if (!ReadAt(pos, window.data(), want)) return false;
    }
    *out = window.data() + (pos - winStart);
    return true;
  };

  uint64_t pos = cdOffset, end = cdOffset + cdSize;
  for (uint64_t n = 0; n < count; ++n) {
    const unsigned char* c = nullptr;
    if (end - pos < kCentralSize || !view(pos, kCentralSize, &c) || Get32(c) != kCentralSig)
      return Fail(error, "damaged archive: central record " + std::to_string(n) + " is bad");
    size_t nameLen = Get16(c + 28), extraLen = Get16(c + 30), commentLen = Get16(c + 32);
    size_t varLen = nameLen + extraLen + commentLen;
    ZipEntry e;
    e.versionMadeBy = Get16(c + 4);
    TakeHeaderFields(c + 6, &e);
    // The fixed fields are all taken before the second view call, which may invalidate c. Held in
    // 32 bits because the Zip64 value that can replace it is that wide.
    uint32_t diskStart = Get16(c + 34);
    e.internalAttr = Get16(c + 36);
    e.externalAttr = Get32(c + 38);
    e.localOffset = Get32(c + 42);
    const unsigned char* v = nullptr;
    // pos + 46 is known to lie within the directory from the test above, so the subtraction cannot
    // wrap.
    if (end - pos - kCentralSize < varLen || !view(pos + kCentralSize, varLen, &v))
      return Fail(error, "damaged archive: central record " + std::to_string(n) + " runs past the directory");
    e.name.assign(reinterpret_cast<const char*>(v), nameLen);
    std::string extra(reinterpret_cast<const char*>(v + nameLen), extraLen);
    e.comment.assign(reinterpret_cast<const char*>(v + nameLen + extraLen), commentLen);
    pos += kCentralSize + varLen;

    // Zip64 values come in this order, each only when its field is full.
    const unsigned char* z = nullptr;
    size_t zLen = 0, zAt = 0;
    bool has64 = FindZip64(extra, &z, &zLen);
    // Takes the next 8 bytes and advances only on success. With size and localOffset full but
    // compressedSize not, size comes from byte 0 of the field and localOffset from byte 8.
    auto take64 = [&](uint64_t* field) {
      if (!has64 || zAt + 8 > zLen) return false;
      *field = Get64(z + zAt);
      zAt += 8;
      return true;
    };
    bool ok = true;
    // ok stays false after the first value that is missing, and the later ones are then not taken.
    if (e.size == kMax32) ok = ok && take64(&e.size);
    if (e.compressedSize == kMax32) ok = ok && take64(&e.compressedSize);
    if (e.localOffset == kMax32) ok = ok && take64(&e.localOffset);
    if (diskStart == kMax16) {
      if (!has64 || zAt + 4 > zLen) ok = false;
      else diskStart = Get32(z + zAt);
    }
    if (!ok) return Fail(error, Named(e, "Zip64 field missing or short"));
    if (diskStart != 0) return Fail(error, Named(e, "multi-part archives are not supported"));
    // Judged only now, with the Zip64 values in place. With the directory at 100 and a header at
    // 20, 80 bytes remain, so the compressed size may be at most 50.
    if (e.localOffset > cdOffset || cdOffset - e.localOffset < kLocalSize ||
        e.compressedSize > cdOffset - e.localOffset - kLocalSize)
      return Fail(error, Named(e, "data out of range"));
    FinishEntry(extra, &e);
    entries_.push_back(std::move(e));
  }
  return true;
}

// ---------------------------------------------------------------- 4. names

namespace {

// The build says which file system the reader's host has.
constexpr bool kHostWindows = PACK_HOST_WINDOWS != 0;

// c must be unsigned: as a negative char, bytes of a UTF-8 sequence would count as control
// characters. The first test also keeps 0 away from strchr, which would match the string's
// terminator.
bool Unholdable(unsigned char c, NameRules rules) {
  if (c < 0x20 || c == 0x7F) return true;
  return rules == NameRules::kWindows && std::strchr("<>:\"|?*", c) != nullptr;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9, alone or before an extension, which
// Windows takes as devices whatever the folder.
bool IsDeviceName(const std::string& part) {
  // Cut at the first dot, then stripped of trailing spaces: "con .tar.gz" gives "CON" and is a
  // device, while "COM10" has five characters and is not.
  std::string base = plat::AsciiUpper(part.substr(0, part.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

}  // namespace

NameRules HostNameRules() { return kHostWindows ? NameRules::kWindows : NameRules::kPosix; }

bool EntryPath(const std::string& name, NameRules rules, std::string* path, bool* renamed,
               std::string* why) {
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (name.empty()) return refuse("empty name");
  if (name[0] == '/' || name[0] == '\\') return refuse("absolute path");
  // A drive ("C:x", "C:\\x") only means one on Windows; elsewhere "a:b.txt"
  // is an ordinary name.
  if (rules == NameRules::kWindows && name.size() >= 2 && name[1] == ':' &&
      plat::AsciiUpper(name[0]) >= 'A' && plat::AsciiUpper(name[0]) <= 'Z')
    return refuse("drive letter");
  std::string out;
  out.reserve(name.size());
  bool changed = false;
  size_t start = 0;
  // Runs one step past the last character, so the end of the name closes the last component as a
  // separator would.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const char* part = name.data() + start;
    const size_t length = i - start;
    start = i + 1;
    if (length == 0) {
      // "a/" ends here with "a" accepted; "a//b" reaches the refusal below, because its empty
      // component is not at the end.
      if (i == name.size() && !out.empty()) break;  // a folder's trailing separator
      return refuse("empty path component");
    }
    size_t k = 0;
    while (k < length && (part[k] == '.' || part[k] == ' ')) ++k;
    // Refuses a component made only of dots and spaces, so "..." and ". ." go as well as "..",
    // while "..a" passes.
    if (k == length) return refuse("'.' or '..' component");
    if (rules == NameRules::kWindows && IsDeviceName(std::string(part, length))) return refuse("device name");
    // Joins with '/' whichever separator was stored: "a\b/c" becomes "a/b/c".
    if (!out.empty()) out += '/';
    for (k = 0; k < length; ++k) {
      char c = part[k];
      if (Unholdable(static_cast<unsigned char>(c), rules)) {
        c = '_';
        changed = true;
      }
      out += c;
    }
  }
  // Written only on success; after a refusal *path and *renamed keep what they held.
  if (path) *path = out;
  if (renamed) *renamed = changed;
  return true;
}

std::string HoldableName(const std::string& name, NameRules rules) {
  std::string path;
  bool renamed = false;
  if (!EntryPath(name, rules, &path, &renamed, nullptr) || !renamed) return name;
  // Works on the stored name instead of path, which has lost the trailing separator and any '\'.
  // Under kWindows "a\b?/" becomes "a\b_/", still recognisable as a folder.
  std::string out = name;
  for (char& c : out)
    if (c != '/' && c != '\\' && Unholdable(static_cast<unsigned char>(c), rules)) c = '_';
  return out;
}

bool IsSafeEntryName(const std::string& name) {
  return EntryPath(name, HostNameRules(), nullptr, nullptr, nullptr);
}

}  // namespace pack
