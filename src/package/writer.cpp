// The package writer: marker, command-line record, stored names, AppendFile.
#include <cstring>

#include "frame/frame.h"
#include "frame/temporaries.h"
#include "package/package.h"
#include "walk_rules.h"

const char PackageMarker[package_format::kMarkerSize] = PACKAGE_MARKER_TEXT;

namespace {

const char kCouldNotOpen[] = "Could not open file";
using package_format::kMaxRecordSize;

// Closes a source after a failure, keeping the failure's reason.
void CloseKeepingError(plat::FileHandle in) {
  SavedError saved = SaveError();
  plat::CloseFile(in);
  RestoreError(saved);
}

// Puts value's n low bytes at p, little-endian.
void PutLittleEndian(uint8_t* p, uint32_t value, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes the record header: size, kind, name length, name, in one write
// (a tree of small files is mostly headers).
int WriteRecordHeader(plat::FileHandle out, const char* name, uint32_t size, uint32_t kind) {
  using namespace package_format;
  uint8_t header[kFileHeaderSize + kPathSize];
  size_t len = std::strlen(name);
  if (len >= kPathSize) len = kPathSize - 1;
  PutLittleEndian(header + kFileSizeAt, size, 4);
  PutLittleEndian(header + kFileKindAt, kind, 4);
  PutLittleEndian(header + kFileNameLengthAt, static_cast<uint32_t>(len), 2);
  std::memcpy(header + kFileHeaderSize, name, len);
  return WriteAll(out, header, static_cast<uint32_t>(kFileHeaderSize + len));
}

enum CopyOutcome { kCopyDone, kCopyShort, kCopyFailed };

// Copies exactly size bytes from src to out through buf, dispatching pending
// messages before every full block. Bytes the source gained since its size
// was taken are not read: the record stays as long as its size field says.
CopyOutcome CopyContent(plat::FileHandle src, plat::FileHandle out, uint8_t* buf, uint32_t size) {
  uint32_t remaining = size;
  while (remaining > 0) {
    uint32_t block = remaining >= kCopyBlock ? kCopyBlock : remaining;
    if (block == kCopyBlock) plat::PumpMessages();
    uint32_t copied = 0;
    if (!plat::CopyBytes(src, out, buf, block, &copied)) return kCopyFailed;
    if (copied != block) return kCopyShort;
    remaining -= block;
  }
  return kCopyDone;
}

// 1 when the open source is one of skip.
int IsSkippedSource(plat::FileHandle in, const SkipFiles* skip) {
  if (!skip) return 0;
  plat::FileId id;
  return plat::FileIdentity(in, &id) && IsSkipped(skip, &id);
}

// A source that cannot be opened may be one of skip all the same (a file
// open without sharing, where the platform enforces it).
int IsSkippedPath(const char* full, const SkipFiles* skip) {
  if (!skip) return 0;
  SavedError saved = SaveError();
  plat::FileId id;
  int skipped = plat::PathIdentity(full, &id) && IsSkipped(skip, &id);
  RestoreError(saved);
  return skipped;
}

}  // namespace

int WriteAll(plat::FileHandle out, const void* bytes, uint32_t n) {
  uint32_t put = 0;
  return plat::WriteBytes(out, bytes, n, &put) && put == n;
}

int WriteU32(plat::FileHandle out, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return WriteAll(out, b, 4);
}

int WriteU16(plat::FileHandle out, uint16_t value) {
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return WriteAll(out, b, 2);
}

int WritePackageMarker(plat::FileHandle out) {
  using namespace package_format;
  char marker[kMarkerSize];
  std::memcpy(marker, PackageMarker, sizeof marker);
  for (uint32_t i = 0; i < sizeof kMarkerFlagAt / sizeof kMarkerFlagAt[0]; ++i)
    marker[kMarkerFlagAt[i]] = static_cast<char>(kMarkerFlag);
  return WriteAll(out, marker, sizeof marker);
}

int WriteCommandLine(plat::FileHandle out, const char* cmdLine) {
  size_t len = std::strlen(cmdLine);
  if (len >= kPathSize) len = kPathSize - 1;
  return WriteU16(out, static_cast<uint16_t>(len)) &&
         WriteAll(out, cmdLine, static_cast<uint32_t>(len));
}

void StoredName(const char* path, int absolute, char* name) {
  if (absolute) {
    char base[kComponentMax + 1];
    char ext[kComponentMax + 1];
    SplitPath(path, nullptr, nullptr, base, ext);
    JoinPath(name, base, ext);  // cut to 259 characters if it must be
    return;
  }
  // Without a short form the path itself is used; the name still starts
  // right after the SrcDir prefix.
  char shortForm[kPathSize];
  uint32_t n = plat::ShortPath(path, shortForm, kPathSize);
  const char* form = (n > 0 && n < kPathSize) ? shortForm : path;
  size_t prefix = std::strlen(SrcDir);
  size_t len = std::strlen(form);
  CopyPath(name, prefix <= len ? form + prefix : "");
}

int IsSkipped(const SkipFiles* skip, const plat::FileId* id) {
  if (!skip) return 0;
  return walk_rules::IsOwnFile(*id, skip->ids, static_cast<size_t>(skip->count)) ? 1 : 0;
}

int AppendFile(plat::FileHandle out, const char* src, int absolute, uint32_t kind) {
  // 1. The full source path and the name its record carries.
  char full[kPathSize];
  int fits = absolute ? CopyPath(full, src) : JoinPath(full, SrcDir, src);
  if (!fits) {
    plat::ShowMessage(full, kCouldNotOpen);
    return 0;
  }
  char name[kPathSize];
  StoredName(full, absolute, name);
  return AppendNamedFile(out, full, name, kind, nullptr);
}

int AppendNamedFile(plat::FileHandle out, const char* full, const char* name, uint32_t kind,
                    const SkipFiles* skip) {
  // 2. and 4. The source and its size.
  uint64_t size = 0;
  plat::FileHandle in = plat::OpenReadSized(full, &size);
  if (in == plat::kInvalidFile) {
    if (IsSkippedPath(full, skip)) return 1;
    plat::ShowMessage(full, kCouldNotOpen);
    return 0;
  }
  return AppendOpenedFile(out, in, size, full, name, kind, skip, nullptr);
}

int AppendOpenedFile(plat::FileHandle out, plat::FileHandle in, uint64_t size, const char* full,
                     const char* name, uint32_t kind, const SkipFiles* skip, uint8_t* copyBuffer) {
  // 3. The copy buffer.
  if (IsSkippedSource(in, skip)) {
    plat::CloseFile(in);
    return 1;
  }
  uint8_t* buf = copyBuffer ? copyBuffer : static_cast<uint8_t*>(plat::Alloc(kCopyBlock));
  if (!buf) {
    CloseKeepingError(in);
    return 0;
  }
  uint64_t pos = 0;
  int ok = 1;
  if (size > kMaxRecordSize) {
    plat::SetLastError(0);  // 4 GiB or more does not fit the size field
    plat::ShowMessage(full, kCouldNotOpen);
    ok = 0;
  }

  // 5. The record header, unless this is the stub image.
  if (ok) ok = plat::Seek(out, 0, plat::kSeekCurrent, &pos);
  uint32_t size32 = static_cast<uint32_t>(size);
  if (ok && pos != 0) ok = WriteRecordHeader(out, name, size32, kind);

  // 6.-8. The content, then the marker behind the stub image.
  if (ok) {
    CopyOutcome copy = CopyContent(in, out, buf, size32);
    if (copy == kCopyShort) {
      plat::SetLastError(0);  // the source ended early: no system error to tell
      plat::ShowMessage(full, kCouldNotOpen);
    }
    ok = copy == kCopyDone;
  }
  if (buf != copyBuffer) plat::Free(buf);
  if (ok && pos == 0) ok = WritePackageMarker(out);

  if (!ok) {
    CloseKeepingError(in);
    return 0;
  }
  plat::CloseFile(in);  // a source only read: its close loses nothing
  return 1;
}
