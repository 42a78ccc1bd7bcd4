// The ZIP reader: lists an archive, tests it, extracts one entry at a time.
// The archive may occupy a byte range of a bigger file (a package carries
// its ZIP payload inside); every offset it holds counts from the range's
// start. Damaged or hostile archives are refused with a message: every
// size and offset is checked against the range before it is used, and no
// allocation follows a size the archive declares without a bound.
// Consumers link zlib and one flavour of the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace pack {

struct ZipEntry {
  std::string name;             // as stored ('/' separators, '/' at the end of a folder)
  uint64_t size = 0;            // uncompressed
  uint64_t compressedSize = 0;
  uint64_t localOffset = 0;     // of the local header, from the archive's start
  uint32_t crc = 0;
  uint16_t method = 0;          // 0 stored, 8 deflated; others are listed but not extracted
  uint16_t flags = 0;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint16_t internalAttr = 0;
  uint32_t externalAttr = 0;
  int64_t modTime = 0;          // seconds since 1970 UTC: the extended timestamp, else the DOS time
  bool folder = false;          // the name ends in '/' (or '\')
  bool utf8 = false;            // the name is flagged UTF-8
  std::string extra;            // central extra fields, the Zip64 one removed
  std::string comment;
};

// Receives extracted bytes; false stops the extraction (it then fails).
using ZipSink = bool (*)(const void* data, size_t size, void* context);

// Length that means "the range runs to the end of the file".
constexpr uint64_t kToEnd = UINT64_MAX;

// The buffers and inflater one extraction uses, kept for the next: one per
// thread that extracts.
class ZipScratch {
 public:
  ZipScratch();
  ~ZipScratch();
  ZipScratch(const ZipScratch&) = delete;
  ZipScratch& operator=(const ZipScratch&) = delete;

 private:
  friend class ZipReader;
  struct Parts;
  Parts* parts_;
};

class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Opens the archive at [offset, offset + length) of path and reads its
  // central directory; false with the reason in *error. Entries whose bytes
  // overlap another's or lie outside the archive are refused as damage.
  bool Open(const char* path, uint64_t offset, uint64_t length, std::string* error);
  // For an archive whose central directory is missing (the file was cut
  // off; a range that runs past the end of the file is cut to it): lists,
  // from the local headers read in order from the range's start, every
  // entry whose header and data lie whole inside the range. The
  // scan ends at the first entry that does not (its name is CutName() when
  // its header arrived), at the directory, or at bytes that are no header.
  // The reader is then as after Open. false when the range does not start
  // with a local header.
  bool Recover(const char* path, uint64_t offset, uint64_t length, std::string* error);
  // Open, and when the archive has no end record or its range runs past the
  // end of the file (its end is missing), Recover; Recovered() tells which
  // one read it.
  bool OpenOrRecover(const char* path, uint64_t offset, uint64_t length, std::string* error);
  bool Recovered() const { return recovered_; }
  // After Recover: the entry whose header arrived but not all of its data.
  const std::string& CutName() const { return cutName_; }
  // Closes the file; the entries stay listed.
  void Close();

  const std::vector<ZipEntry>& Entries() const { return entries_; }
  // The archive's comment.
  const std::string& Comment() const { return comment_; }

  // Checks entry i's local header against its central record; *dataStart
  // (from the archive's start) is where its compressed bytes begin and
  // *localExtra (may be null) its local extra fields without the Zip64 one.
  bool LocalData(size_t i, uint64_t* dataStart, std::string* localExtra, std::string* error) const;
  // Sends entry i's compressed bytes, as stored, to sink.
  bool CopyRaw(size_t i, ZipSink sink, void* context, std::string* error);
  // Sends entry i's bytes to sink, checking the method, the size and the CRC.
  // Several threads may extract at once, each with its own scratch; every
  // read is positioned.
  bool Extract(size_t i, ZipSink sink, void* context, std::string* error) const;
  bool Extract(size_t i, ZipSink sink, void* context, std::string* error, ZipScratch* scratch) const;
  // Extract into an open file handle.
  bool ExtractToFile(size_t i, plat::FileHandle out, std::string* error);
  // Extracts every entry to nowhere; false at the first that fails, naming it.
  bool TestAll(std::string* error);

 private:
  struct EndRecord;
  bool OpenRange(const char* path, uint64_t offset, uint64_t length, bool clip, std::string* error);
  bool ReadAt(uint64_t pos, void* buf, size_t size) const;
  // LocalData reading the header into buf (size bytes) together with the
  // data that follows it, as far as both fit: *have bytes were read, the
  // data begins at buf + *skip.
  bool LocalStart(size_t i, unsigned char* buf, size_t size, size_t* have, size_t* skip,
                  uint64_t* dataStart, std::string* localExtra, std::string* error) const;
  // Open's steps: the end record, the Zip64 end when the archive has one,
  // the directory's range and count; each false with *error set.
  bool FindEnd(EndRecord* end, std::string* error);
  bool ReadEnd64(EndRecord* end, std::string* error);
  bool CheckDirectory(const EndRecord& end, std::string* error);
  bool ReadCentral(uint64_t cdOffset, uint64_t cdSize, uint64_t count, std::string* error);
  bool CheckLayout(std::string* error);
  static bool Fail(std::string* error, const std::string& why);

  plat::FileHandle file_ = plat::kInvalidFile;
  uint64_t base_ = 0;    // the range's start in the file
  uint64_t length_ = 0;  // the range's length
  uint64_t cdOffset_ = 0;
  std::vector<ZipEntry> entries_;
  std::vector<uint64_t> limits_;  // where entry i's bytes must end: the next header or the directory
  std::string comment_;
  bool endMissing_ = false;  // Open found no end record
  bool recovered_ = false;
  std::string cutName_;
};

// ---------------------------------------------------------------- names
// One check decides, for every reader of packages, what an entry name may
// become on the disk where it is extracted.

// The naming rules of the file system a name is extracted to.
enum class NameRules { kPosix, kWindows };
// The rules of the platform this reader is built for.
NameRules HostNameRules();

// The relative path (with '/' separators, no trailing one) that the stored
// name (separators '/' or '\', a trailing one for a folder) is extracted to
// under rules. false, with the reason in *why (may be null), when the name is
// unsafe there: empty, absolute, an empty, '.' or '..' component (trailing
// dots and spaces count for nothing, as Windows drops them), or, under
// kWindows, a drive ("C:x") or a device name (CON, NUL, COM1...). A character the file
// system cannot hold (a control character; under kWindows also < > : " | ? *)
// is replaced by '_' in *path; *renamed (may be null) tells whether one was.
bool EntryPath(const std::string& name, NameRules rules, std::string* path, bool* renamed,
               std::string* why);
// The name as it is extracted under rules (stored form, each unholdable
// character replaced by '_'); name itself when nothing changes or it is unsafe.
std::string HoldableName(const std::string& name, NameRules rules);
// True when EntryPath accepts name under the host's rules.
bool IsSafeEntryName(const std::string& name);

}  // namespace pack
