// The package reader: a forward scan for the marker, then the records, each
// checked against the file's size.
#include "package.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "package_format.h"
#include "platform.h"

namespace viewer {

namespace {

using namespace package_format;

// Closes the handle on each return path of ReadPackage, and does nothing when the open failed.
struct File {
  plat::FileHandle h = plat::kInvalidFile;
  ~File() {
    if (h != plat::kInvalidFile) plat::CloseFile(h);
  }
};

// A short read counts as failure, so after true the caller may use all n bytes of buf.
bool ReadAt(plat::FileHandle h, uint64_t at, void* buf, uint32_t n) {
  uint32_t got = 0;
  return plat::Seek(h, static_cast<int64_t>(at), plat::kSeekBegin, nullptr) &&
         plat::ReadBytes(h, buf, n, &got) && got == n;
}

uint32_t U32(const uint8_t* b) { return plat::Load32(b); }
uint16_t U16(const uint8_t* b) { return plat::Load16(b); }

std::string At(uint64_t offset) { return " at offset " + std::to_string(offset); }

// Offset of the first marker, or false.
bool FindMarker(plat::FileHandle h, uint64_t size, uint64_t* found) {
  const std::string marker = MarkerBytes();
  const uint32_t kChunk = 1 << 20;
  // The extra room holds the tail carried over from the previous chunk, at most one byte less than
  // a marker.
  std::vector<char> buf(kChunk + marker.size());
  uint64_t base = 0;  // file offset of buf[0]
  size_t kept = 0;    // bytes carried over from the previous chunk
  // Reads run on from the handle's current position, so it must stand at offset 0 on entry, as
  // base assumes.
  while (base + kept < size) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kChunk, size - base - kept));
    uint32_t got = 0;
    if (!plat::ReadBytes(h, buf.data() + kept, want, &got) || got == 0) return false;
    size_t have = kept + got;
    std::string_view view(buf.data(), have);
    size_t pos = view.find(marker);
    if (pos != std::string_view::npos) {
      *found = base + pos;
      return true;
    }
    // A marker can straddle two reads, so its length less one, 15 bytes, is carried over. After a
    // first full chunk of 1048576 bytes base becomes 1048561, and the next read lands at buf + 15,
    // which is file offset 1048576.
    kept = std::min(have, marker.size() - 1);
    // The two ranges overlap when the read was short, hence memmove.
    std::memmove(buf.data(), buf.data() + have - kept, kept);
    base += have - kept;
  }
  return false;
}

}  // namespace

std::string MarkerBytes() {
  std::string m(kMarkerSize, '\0');
  BuildMarker(&m[0]);
  return m;
}

bool ReadPackage(const std::string& file, Package* out, std::string* error) {
  *out = Package();
  out->path = file;
  File f;
  f.h = plat::OpenRead(file.c_str());
  if (f.h == plat::kInvalidFile || !plat::FileSize(f.h, &out->fileSize)) {
    *error = "cannot read " + file + ": " + plat::ErrorText();
    return false;
  }
  // Must come before the scan: it sets where the records end and puts the handle back at offset 0
  // for FindMarker.
  if (!ReadImageExtent(f.h, out->fileSize, &out->image, error)) return false;
  // From here on size is the end of the records, not of the file, so a certificate table is never
  // parsed as records.
  const uint64_t size = out->image.recordsEnd;
  if (!FindMarker(f.h, size, &out->markerOffset)) {
    *error = "no package found in " + file;
    return false;
  }

  uint64_t at = out->markerOffset + kMarkerSize;
  uint8_t b[kFileHeaderSize];
  if (at + kCmdLengthSize > size || !ReadAt(f.h, at, b, kCmdLengthSize)) {
    *error = "damaged package: command-line record missing" + At(at);
    return false;
  }
  uint16_t cmdLen = U16(b);
  if (cmdLen > kMaxCmdLine || at + kCmdLengthSize + cmdLen > size) {
    *error = "damaged package: command line runs past the end" + At(at);
    return false;
  }
  out->cmdLine.resize(cmdLen);
  if (cmdLen && !ReadAt(f.h, at + kCmdLengthSize, &out->cmdLine[0], cmdLen)) {
    *error = "cannot read the command line" + At(at);
    return false;
  }
  at += kCmdLengthSize + cmdLen;

  // The file ending inside a record is told apart from damage: it is what
  // a mail that cut the package leaves.
  auto cut = [&]() {
    out->incomplete = true;
    return true;
  };
  // Without the padding test the signer's zeros, up to 7 bytes, would be taken for one more
  // record.
  while (at < size && !out->image.IsPadding(at)) {
    Record r;
    r.headerOffset = at;
    if (size - at < kFolderHeaderSize) return cut();
    if (!ReadAt(f.h, at, b, kFolderHeaderSize)) {
      *error = "cannot read a record" + At(at);
      return false;
    }
    uint32_t first = U32(b);
    uint16_t next = U16(b + kFolderNameLengthAt);
    uint16_t nameLen;
    uint64_t nameAt;
    // A zero first field alone does not make a folder: the next field must also reach
    // kMinFolderName, else the same offset is read again as a file header.
    if (first == 0 && next >= kMinFolderName) {
      r.directory = true;
      nameLen = next;
      nameAt = at + kFolderHeaderSize;
    } else {
      if (size - at < kFileHeaderSize) return cut();
      if (!ReadAt(f.h, at, b, kFileHeaderSize)) {
        *error = "cannot read a record" + At(at);
        return false;
      }
      r.size = U32(b + kFileSizeAt);
      r.kind = U32(b + kFileKindAt);
      nameLen = U16(b + kFileNameLengthAt);
      nameAt = at + kFileHeaderSize;
      if (r.kind > kMaxKind) {
        *error = "damaged package: unknown record kind " + std::to_string(r.kind) + At(at);
        return false;
      }
    }
    if (nameLen == 0) {
      *error = "damaged package: record with an empty name" + At(at);
      return false;
    }
    if (nameLen > kMaxNameLength) {
      *error = "damaged package: record name of " + std::to_string(nameLen) + " bytes" + At(at);
      return false;
    }
    // The record is not added yet, so a cut in its header or name leaves only whole records in the
    // list.
    if (nameAt + nameLen > size) return cut();
    r.name.resize(nameLen);
    if (!ReadAt(f.h, nameAt, &r.name[0], nameLen)) {
      *error = "cannot read a record name" + At(at);
      return false;
    }
    r.contentOffset = nameAt + nameLen;
    r.arrived = std::min(r.size, size - r.contentOffset);
    // This may pass size when the content is cut. With content at 5000, a declared size of 1000
    // and records ending at 5400, arrived is 400 and at becomes 6000, the expectedSize of a
    // payload.
    at = r.contentOffset + r.size;
    // Taken before the move below empties r.
    const bool whole = r.Whole();
    out->records.push_back(std::move(r));
    if (!whole) {
      // Only a payload record is the last by the format: where it would end
      // is the whole package's size. Behind any other, more was to come.
      if (out->records.back().kind == 1) out->expectedSize = at;
      return cut();
    }
  }
  return true;
}

}  // namespace viewer
