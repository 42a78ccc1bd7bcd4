// Names fit for a terminal: the one escape every program of the tree puts a
// name (or a line holding one) through before it prints it, so that a name
// from a stranger's package or a sender's disk can never drive the terminal,
// reorder the line or cut it. Header only; no system calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

namespace printable_detail {

// Code points that move or hide text without being control characters:
// the bidirectional marks, embeddings, overrides and isolates, and the
// line and paragraph separators.
inline bool IsFormatControl(uint32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

// The length of the valid UTF-8 sequence at s[i] and its code point; 0 when
// the bytes there are not one (stray continuation, overlong form, surrogate,
// beyond U+10FFFF, cut short).
inline size_t Utf8At(const std::string& s, size_t i, uint32_t* cp) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t v, min;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, v = b & 0x1Fu, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, v = b & 0x0Fu, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, v = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3Fu);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

}  // namespace printable_detail

// text as one line that shows every byte and drives nothing: \n, \t and \r
// as written; other C0 controls, DEL and every byte that is not part of valid
// UTF-8 as \xNN; C1 controls and the bidirectional and line-separator
// controls (U+202E...) as \uNNNN. Everything else, '\' included, is kept.
inline std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char hex[12];
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      if (b == '\n') out += "\\n";
      else if (b == '\t') out += "\\t";
      else if (b == '\r') out += "\\r";
      else {
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += hex;
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = printable_detail::Utf8At(text, i, &cp);
    if (n == 0) {
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
      ++i;
    } else if (cp < 0xA0 || printable_detail::IsFormatControl(cp)) {
      std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(cp));
      out += hex;
      i += n;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace plat
