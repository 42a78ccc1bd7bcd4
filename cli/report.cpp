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
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double v = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  // 999.95 would print as "1000.0"; move to the next unit instead.
  while (v >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    v /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  return text;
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
