#include "progress.h"

#include <cstdio>
#include <cstring>

#include "terminal.h"

namespace mailpack {

namespace {

// At most about ten drawings a second.
constexpr std::chrono::milliseconds kRedrawEvery(100);

void FormatSize(uint64_t bytes, char* out, size_t size) {
  const double kib = 1024.0, mib = kib * 1024.0, gib = mib * 1024.0;
  double b = static_cast<double>(bytes);
  if (b >= gib)
    std::snprintf(out, size, "%.1f GiB", b / gib);
  else if (b >= mib)
    std::snprintf(out, size, "%.1f MiB", b / mib);
  else if (b >= kib)
    std::snprintf(out, size, "%.1f KiB", b / kib);
  else
    std::snprintf(out, size, "%llu B", static_cast<unsigned long long>(bytes));
}

}  // namespace

void FormatProgress(uint64_t done, uint64_t total, int columns, char* out, size_t size) {
  char doneText[32], totalText[32];
  FormatSize(done, doneText, sizeof doneText);
  if (total == 0) {
    std::snprintf(out, size, "%s written", doneText);
  } else {
    FormatSize(total, totalText, sizeof totalText);
    // The archive step writes some bytes twice, so done may pass total.
    uint64_t shown = done < total ? done : total;
    int percent = static_cast<int>(shown * 100 / total);
    char tail[96];
    std::snprintf(tail, sizeof tail, " %3d%%  %s of %s", percent, doneText, totalText);
    int room = columns - 1 - static_cast<int>(std::strlen(tail)) - 2;
    int bar = room > 40 ? 40 : room;
    if (bar < 10) {
      std::snprintf(out, size, "%s", tail + 1);
    } else {
      char cells[48];
      int full = static_cast<int>(shown * static_cast<uint64_t>(bar) / total);
      for (int i = 0; i < bar; ++i) cells[i] = i < full ? '#' : '-';
      cells[bar] = '\0';
      std::snprintf(out, size, "[%s]%s", cells, tail);
    }
  }
  // Never wider than the terminal, so that '\r' returns to the same line.
  if (columns > 1 && std::strlen(out) > static_cast<size_t>(columns - 1)) out[columns - 1] = '\0';
}

Progress::Progress(uint64_t total, bool enabled)
    : total_(total), start_(plat::BytesWritten()), enabled_(enabled) {
  last_ = std::chrono::steady_clock::now() - kRedrawEvery;
  if (enabled_) oldHook_ = plat::SetPumpHook(&Progress::OnPump, this);
  oldHandler_ = plat::SetMessageHandler(&Progress::OnMessage, this);
}

Progress::~Progress() {
  ClearLine();
  // The platform does not hand back the old contexts; the hooks mailpack
  // replaces are the defaults, which take none.
  plat::SetMessageHandler(oldHandler_, nullptr);
  if (enabled_) plat::SetPumpHook(oldHook_, nullptr);
}

void Progress::ClearLine() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", width_, "");
  std::fflush(stderr);
  drawn_ = false;
}

void Progress::Draw() {
  auto now = std::chrono::steady_clock::now();
  if (now - last_ < kRedrawEvery) return;
  last_ = now;
  char line[256];
  int columns = StderrColumns();
  if (columns > static_cast<int>(sizeof line)) columns = static_cast<int>(sizeof line);
  FormatProgress(plat::BytesWritten() - start_, total_, columns, line, sizeof line);
  int len = static_cast<int>(std::strlen(line));
  // Pad over a longer earlier drawing.
  std::fprintf(stderr, "\r%s%*s", line, width_ > len ? width_ - len : 0, "");
  std::fflush(stderr);
  if (len > width_) width_ = len;
  drawn_ = true;
}

void Progress::OnPump(void* context) { static_cast<Progress*>(context)->Draw(); }

int Progress::OnMessage(const char* text, const char* caption, void* context) {
  static_cast<Progress*>(context)->ClearLine();
  std::fprintf(stderr, "mailpack: %s: %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  return 1;
}

}  // namespace mailpack
