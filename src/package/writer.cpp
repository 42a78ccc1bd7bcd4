// The package writer: marker, command-line record, stored names, AppendFile.
#include <cstring>

#include "frame/frame.h"
#include "package/package.h"

const char PackageMarker[16] = " Marovex Viewer";

namespace {

const char kCouldNotOpen[] = "Could not open file";
const uint64_t kMaxRecordSize = 0xFFFFFFFFull;  // the size field is a u32

// Opens the source, or shows the box naming it.
plat::FileHandle OpenSource(const char* full) {
  plat::FileHandle h = plat::OpenRead(full);
  if (h == plat::kInvalidFile) plat::ShowMessage(full, kCouldNotOpen);
  return h;
}

// Writes the record header: size, kind, name length, name.
int WriteRecordHeader(plat::FileHandle out, const char* full, uint32_t size, int absolute,
                      uint32_t kind) {
  char name[kPathSize];
  if (!WriteU32(out, size)) return 0;
  StoredName(full, absolute, name);
  uint16_t len = static_cast<uint16_t>(std::strlen(name));
  return WriteU32(out, kind) && WriteU16(out, len) && WriteAll(out, name, len);
}

// Copies exactly size bytes from src to out through buf, dispatching pending
// messages before every full block. 0 when a read comes up short, a write
// fails, or the source holds more than size bytes.
int CopyContent(plat::FileHandle src, plat::FileHandle out, uint8_t* buf, uint32_t size) {
  uint32_t remaining = size;
  while (remaining > 0) {
    uint32_t block = remaining >= kCopyBlock ? kCopyBlock : remaining;
    if (block == kCopyBlock) plat::PumpMessages();
    uint32_t copied = 0;
    if (!plat::CopyBytes(src, out, buf, block, &copied) || copied != block) return 0;
    remaining -= block;
  }
  uint32_t extra = 0;  // the source grew during the copy?
  return plat::ReadBytes(src, buf, 1, &extra) && extra == 0;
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
  char marker[16];
  std::memcpy(marker, PackageMarker, sizeof marker);
  marker[0] = marker[8] = marker[15] = static_cast<char>(0xFF);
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

int AppendFile(plat::FileHandle out, const char* src, int absolute, uint32_t kind) {
  // 1. The full source path.
  char full[kPathSize];
  int fits = absolute ? CopyPath(full, src) : JoinPath(full, SrcDir, src);
  if (!fits) {
    plat::ShowMessage(full, kCouldNotOpen);
    return 0;
  }

  // 2.-4. The source, the copy buffer and the size.
  plat::FileHandle in = OpenSource(full);
  if (in == plat::kInvalidFile) return 0;
  uint8_t* buf = static_cast<uint8_t*>(plat::Alloc(kCopyBlock));
  if (!buf) {
    plat::CloseFile(in);
    return 0;
  }
  uint64_t size = 0;
  uint64_t pos = 0;
  int ok = 1;
  if (!plat::FileSize(in, &size) || size > kMaxRecordSize) {
    plat::ShowMessage(full, kCouldNotOpen);  // 4 GiB or more does not fit the size field
    ok = 0;
  }

  // 5. The record header, unless this is the stub image.
  if (ok) ok = plat::Seek(out, 0, plat::kSeekCurrent, &pos);
  uint32_t size32 = static_cast<uint32_t>(size);
  if (ok && pos != 0) ok = WriteRecordHeader(out, full, size32, absolute, kind);

  // 6.-8. The content, then the marker behind the stub image.
  if (ok) ok = CopyContent(in, out, buf, size32);
  plat::Free(buf);
  if (ok && pos == 0) ok = WritePackageMarker(out);

  plat::CloseFile(in);
  return ok;
}
