// Little-endian loads and stores, and ASCII case folding: written once here
// for the platform layer, the archive library and the viewer. Header only;
// no system calls. Loads and stores go byte by byte, so alignment and the
// host's own byte order never matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// ---------------------------------------------------------------- little-endian

inline uint16_t Load16(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t Load32(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t Load64(const void* p) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<uint64_t>(Load32(b)) | (static_cast<uint64_t>(Load32(b + 4)) << 32);
}

inline void Store16(void* p, uint16_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

inline void Store32(void* p, uint32_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void Store64(void* p, uint64_t v) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appending forms, for building records in a byte string.
inline void Append16(std::string* out, uint16_t v) {
  char b[2];
  Store16(b, v);
  out->append(b, 2);
}

inline void Append32(std::string* out, uint32_t v) {
  char b[4];
  Store32(b, v);
  out->append(b, 4);
}

inline void Append64(std::string* out, uint64_t v) {
  char b[8];
  Store64(b, v);
  out->append(b, 8);
}

// ---------------------------------------------------------------- ASCII case

// Only 'a'-'z' and 'A'-'Z' change: bytes of other characters (code-page or
// UTF-8 ones included) are left as they are, whatever the locale.
inline char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiUpper(std::string s) {
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

inline std::string AsciiLower(std::string s) {
  for (char& c : s) c = AsciiLower(c);
  return s;
}

// <0, 0 or >0 as a compares to b with ASCII letters folded (to upper case,
// as the platform's own comparisons of names do); bytes compare unsigned.
inline int AsciiCompareNoCase(const char* a, size_t aSize, const char* b, size_t bSize) {
  size_t n = aSize < bSize ? aSize : bSize;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(AsciiUpper(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return aSize == bSize ? 0 : (aSize < bSize ? -1 : 1);
}

inline int AsciiCompareNoCase(const std::string& a, const std::string& b) {
  return AsciiCompareNoCase(a.data(), a.size(), b.data(), b.size());
}

inline bool AsciiEqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && AsciiCompareNoCase(a, b) == 0;
}

}  // namespace plat
