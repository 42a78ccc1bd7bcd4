// The PE headers a signed stub carries, read only as far as the security
// directory entry and the certificate table it names. Anything that is not
// a PE image, or a PE image without that entry, keeps its records to the
// end of the file.
#include "pe_extent.h"

#include <cstring>

#include "bytes.h"

namespace viewer {

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kPeOffsetAt = 0x3C;       // u32 in the DOS header
constexpr uint32_t kCoffHeaderSize = 24;     // "PE\0\0" and the file header
constexpr uint32_t kOptionalSizeAt = 20;     // u16, from the signature
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kSecurityEntry = 4;       // the data directory's fifth entry
constexpr uint32_t kDirectoryEntrySize = 8;  // u32 offset (a file offset here), u32 size
constexpr uint32_t kCertHeaderSize = 8;      // u32 length, u16 revision, u16 type
constexpr uint32_t kAlign = 8;

std::string At(uint64_t offset) { return " at offset " + std::to_string(offset); }

bool Damaged(const std::string& why, std::string* error) {
  *error = "damaged package: " + why;
  return false;
}

// Reads n bytes at offset; false when they are not all there.
using ReadFn = bool (*)(const void* source, uint64_t at, void* buf, uint32_t n);

struct Source {
  ReadFn read;
  const void* context;
  uint64_t size;
  bool Read(uint64_t at, void* buf, uint32_t n) const {
    return at <= size && n <= size - at && read(context, at, buf, n);
  }
};

// The security directory entry, when the file is a PE image that has one.
bool FindSecurityEntry(const Source& s, uint32_t* offset, uint32_t* size) {
  uint8_t dos[kDosHeaderSize];
  if (!s.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t pe = plat::Load32(dos + kPeOffsetAt);
  uint8_t head[kCoffHeaderSize + 2];
  if (!s.Read(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
  const uint16_t optionalSize = plat::Load16(head + kOptionalSizeAt);
  const uint16_t magic = plat::Load16(head + kCoffHeaderSize);
  // Where the count of directory entries and the entries sit in the optional header.
  uint32_t countAt = 0;
  if (magic == kMagicPe32) countAt = 92;
  else if (magic == kMagicPe32Plus) countAt = 108;
  else return false;
  const uint32_t entryAt = countAt + 4 + kSecurityEntry * kDirectoryEntrySize;
  if (optionalSize < entryAt + kDirectoryEntrySize) return false;
  uint8_t count[4], entry[kDirectoryEntrySize];
  const uint64_t optional = pe + kCoffHeaderSize;
  if (!s.Read(optional + countAt, count, sizeof count) ||
      plat::Load32(count) <= kSecurityEntry ||
      !s.Read(optional + entryAt, entry, sizeof entry))
    return false;
  *offset = plat::Load32(entry);
  *size = plat::Load32(entry + 4);
  return *offset != 0 || *size != 0;
}

// Walks the table's entries: each a whole header and body inside the table,
// the next one 8-aligned, a signature's body one DER sequence followed only
// by zero padding.
bool CheckTable(const Source& s, uint64_t start, uint64_t end, std::string* error) {
  uint64_t at = start;
  while (at < end) {
    uint8_t h[kCertHeaderSize];
    if (end - at < kCertHeaderSize || !s.Read(at, h, sizeof h))
      return Damaged("truncated certificate entry" + At(at), error);
    const uint32_t length = plat::Load32(h);
    const uint16_t revision = plat::Load16(h + 4), type = plat::Load16(h + 6);
    if (length < kCertHeaderSize || length > end - at)
      return Damaged("certificate entry of " + std::to_string(length) +
                         " bytes runs past the certificate table" + At(at), error);
    if ((revision != 0x0100 && revision != 0x0200) || type == 0 || type > 4)
      return Damaged("unknown certificate entry" + At(at), error);
    const uint32_t body = length - kCertHeaderSize;
    if (type == 2) {  // a signature: one DER SEQUENCE with a definite length
      uint8_t der[6] = {};
      uint32_t want = body < sizeof der ? body : static_cast<uint32_t>(sizeof der);
      if (!s.Read(at + kCertHeaderSize, der, want) || want < 2 || der[0] != 0x30)
        return Damaged("certificate entry holds no signature" + At(at), error);
      uint64_t total = 0;
      if (der[1] < 0x80) {
        total = 2u + der[1];
      } else {
        uint32_t bytes = der[1] & 0x7Fu;
        if (bytes == 0 || bytes > 4 || want < 2 + bytes)
          return Damaged("certificate entry holds no signature" + At(at), error);
        uint64_t n = 0;
        for (uint32_t i = 0; i < bytes; ++i) n = (n << 8) | der[2 + i];
        total = 2 + bytes + n;
      }
      if (total > body)
        return Damaged("signature runs past its certificate entry" + At(at), error);
      for (uint64_t p = at + kCertHeaderSize + total; p < at + length; ++p) {
        uint8_t c = 0;
        if (!s.Read(p, &c, 1) || c != 0)
          return Damaged("signature padding is not zero" + At(p), error);
      }
    }
    uint64_t next = at + (length + kAlign - 1) / kAlign * kAlign;
    at = next > end ? end : next;
  }
  return true;
}

bool Extent(const Source& s, ImageExtent* out, std::string* error) {
  *out = ImageExtent();
  out->recordsEnd = s.size;
  uint32_t offset = 0, size = 0;
  if (!FindSecurityEntry(s, &offset, &size)) return true;
  if (offset == 0 || size < kCertHeaderSize || offset % kAlign != 0)
    return Damaged("the signature's directory entry names no certificate table (" +
                       std::to_string(size) + " bytes at offset " + std::to_string(offset) + ")",
                   error);
  const uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > s.size)
    return Damaged("the certificate table (" + std::to_string(size) + " bytes" + At(offset) +
                       ") runs past the end of the file",
                   error);
  if (end < s.size)
    return Damaged(std::to_string(s.size - end) + " bytes follow the certificate table" +
                       At(end),
                   error);
  if (!CheckTable(s, offset, end, error)) return false;
  out->isSigned = true;
  out->certificateOffset = offset;
  out->certificateSize = size;
  out->recordsEnd = offset;
  // The signer pads the file to 8 bytes with zeros before the table.
  uint8_t tail[kAlign - 1] = {};
  uint32_t n = offset < sizeof tail ? offset : static_cast<uint32_t>(sizeof tail);
  if (n && s.Read(offset - n, tail, n))
    while (out->zeroTail < n && tail[n - 1 - out->zeroTail] == 0) ++out->zeroTail;
  return true;
}

bool ReadHandle(const void* context, uint64_t at, void* buf, uint32_t n) {
  plat::FileHandle h = *static_cast<const plat::FileHandle*>(context);
  uint32_t got = 0;
  return plat::Seek(h, static_cast<int64_t>(at), plat::kSeekBegin, nullptr) &&
         plat::ReadBytes(h, buf, n, &got) && got == n;
}

bool ReadMemory(const void* context, uint64_t at, void* buf, uint32_t n) {
  std::memcpy(buf, static_cast<const uint8_t*>(context) + at, n);
  return true;
}

}  // namespace

bool ReadImageExtent(plat::FileHandle h, uint64_t fileSize, ImageExtent* out, std::string* error) {
  if (!Extent(Source{ReadHandle, &h, fileSize}, out, error)) return false;
  if (plat::Seek(h, 0, plat::kSeekBegin, nullptr)) return true;
  *error = std::string("cannot read the package: ") + plat::ErrorText();
  return false;
}

bool ImageExtentOf(const uint8_t* data, uint64_t size, ImageExtent* out, std::string* error) {
  return Extent(Source{ReadMemory, data, size}, out, error);
}

}  // namespace viewer
