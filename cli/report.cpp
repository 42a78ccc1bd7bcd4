#include "report.h"

#include <cctype>
#include <cstdio>

#include "host_os.h"
#include "platform.h"

namespace mailpack {

void Report(const std::string& text) {
  // Win32: through the console's wide call, or as UTF-8 (text is in the code page).
  plat::WriteText(2, ("mailpack: " + text + "\n").c_str(), false);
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

std::string ShownPath(const std::string& path) {
  // The layer's paths and mailpack's lines are in the code page (POSIX: as
  // they are), and the escape reads UTF-8: a name like "Grüße" is shown, not
  // escaped byte by byte.
  const std::string native = NativePath(path);
  std::string utf8(native.size() * 3 + 1, '\0');
  uint32_t n = plat::CodePageToUtf8(native.c_str(), &utf8[0], static_cast<uint32_t>(utf8.size()));
  if (n == 0 || n >= utf8.size()) return Printable(native);
  utf8.resize(n);
  const std::string shown = Printable(utf8);
  std::string back(shown.size() + 1, '\0');
  n = plat::Utf8ToCodePage(shown.c_str(), &back[0], static_cast<uint32_t>(back.size()));
  if (n == 0 || n >= back.size()) return Printable(native);
  back.resize(n);
  return back;
}

}  // namespace mailpack

namespace mailpack {

namespace {

// The library's path buffers hold this many characters.
constexpr size_t kLongestPath = 259;

}  // namespace

bool IsScratchName(const std::string& path) {
  std::string base = path.substr(path.find_last_of("/\\") + 1);
  if (base.size() < 8 || base.compare(0, 3, "ZIP") != 0) return false;
  for (size_t i = 3; i < 8; ++i)
    if (base[i] < '0' || base[i] > '9') return false;
  return base.size() == 8 || base[8] == '.';
}

std::string LongForm(const std::string& path) {
  if (path.find('~') == std::string::npos) return path;
  std::string out;
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at), alias;
    if (part.find('~') != std::string::npos && !out.empty()) {
      // The entry of the folder so far whose short form is this part.
      plat::FindData d;
      plat::FindHandle h = plat::FindFirst((out + "*.*").c_str(), &d);
      for (bool more = h != nullptr; more; more = plat::FindNext(h, &d)) {
        std::string name = d.name;
        if (name == "." || name == "..") continue;
        char buf[1024];
        uint32_t n = plat::ShortPath((out + name).c_str(), buf, sizeof buf);
        if (n == 0 || n >= sizeof buf) continue;
        std::string shortForm(buf, n);
        shortForm = shortForm.substr(shortForm.find_last_of("/\\") + 1);
        bool same = shortForm.size() == part.size();
        for (size_t i = 0; same && i < part.size(); ++i)
          same = std::toupper(static_cast<unsigned char>(shortForm[i])) ==
                 std::toupper(static_cast<unsigned char>(part[i]));
        if (same) {
          alias = name;
          break;
        }
      }
      if (h) plat::FindEnd(h);
    }
    out += alias.empty() ? part : alias;
    if (end < path.size()) out += path[end];
    at = end + 1;
  }
  return out;
}

std::string BoxLine(const char* text, const char* caption, int code) {
  std::string t = text ? text : "", c = caption ? caption : "";
  // The library cuts a path to its 259-character buffers: what it could not
  // open is the cut path, for want of room.
  if ((c == "Could not open file" || c == "Can not open file") && t.size() >= kLongestPath - 1)
    return (c == "Could not open file" ? "" : c + ": ") + ShownPath(t) +
           "...: File name too long (at most 259 characters fit)";
  // The caption the library gives a source file it cannot open.
  if (c == "Could not open file") {
    if (IsScratchName(t)) return "";
    // The short build walks by short names: the user knows the long ones.
    std::string name = t.empty() ? std::string("(an empty file name)") : ShownPath(LongForm(t));
    if (code != 0) return name + ": " + Reason(code);
    // No system error: the file is too large for a record, or it ended
    // before the size measured when it was opened.
    plat::FindData d;
    plat::FindHandle h = t.empty() ? nullptr : plat::FindFirst(t.c_str(), &d);
    if (!h) return name + ": cannot be opened";
    plat::FindEnd(h);
    if (d.size > 0xFFFFFFFFull) return name + ": too large for the package format (4 GiB at most)";
    return name + ": it changed while it was read (it came up short)";
  }
  return c + ": " + ShownPath(LongForm(t));
}

}  // namespace mailpack
