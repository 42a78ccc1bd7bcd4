#include "report.h"

#include <cstdio>

#include "platform.h"

namespace mailpack {

void Report(const std::string& text) {
  std::fprintf(stderr, "mailpack: %s\n", text.c_str());
  std::fflush(stderr);
}

void Warn(const std::string& text) { Report("warning: " + text); }

std::string Reason(int code) {
  if (code == 0) return "failed for a reason the system did not tell";
  const char* text = plat::ErrorText(code);
  return text && *text ? text : "error " + std::to_string(code);
}

std::string LastReason() { return Reason(plat::LastError()); }

std::string FormatSize(uint64_t bytes) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  constexpr size_t kCount = sizeof kUnits / sizeof kUnits[0];
  if (bytes < 1000) return std::to_string(bytes) + " B";
  // Tenths of each unit, rounded half up in whole numbers (no floating
  // point, so every build prints the same); the first unit that keeps the
  // number below 1000.0 wins.
  uint64_t unit = 1000;
  for (size_t k = 0;; ++k, unit *= 1000) {
    uint64_t step = unit / 10;
    uint64_t tenths = bytes / step + (bytes % step >= step / 2 ? 1 : 0);
    if (tenths < 10000 || k + 1 == kCount)
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[k];
  }
}

std::string Printable(const std::string& name) {
  std::string out;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace mailpack

namespace mailpack {

std::string BoxLine(const char* text, const char* caption, int code) {
  std::string t = text ? text : "", c = caption ? caption : "";
  // The caption the library gives a source file it cannot open.
  if (c == "Could not open file") {
    std::string name = t.empty() ? std::string("(an empty file name)") : Printable(t);
    return name + ": " + (code != 0 ? Reason(code) : std::string("cannot be opened"));
  }
  return c + ": " + Printable(t);
}

}  // namespace mailpack
