#include "progress.h"

#include <cstdio>

#include "platform.h"
#include "printable.h"
#include "target.h"

namespace viewer {

Progress::Progress(const std::string& program, bool quiet)
    : calls_{&Progress::Notice, &Progress::Update, this, &Progress::Writing},
      program_(program),
      terminal_(plat::StderrIsTerminal()),
      quiet_(quiet) {}

void Progress::Writing(const char* path, int done, void* context) {
  Progress* self = static_cast<Progress*>(context);
  if (!done) {
    self->writing_.emplace_back(path, plat::RegisterTemporary(path));
    return;
  }
  for (size_t i = self->writing_.size(); i-- > 0;) {
    if (self->writing_[i].first != path) continue;
    plat::UnregisterTemporary(self->writing_[i].second);
    self->writing_.erase(self->writing_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  drawn_ = false;
  shown_ = -1;
  plat::SetErrorLineOpen(false);
}

void Progress::Say(const std::string& line) {
  if (quiet_) return;
  Clear();
  std::fprintf(stderr, "%s: %s\n", plat::Printable(program_).c_str(), plat::Printable(line).c_str());
}

void Progress::Show(uint64_t done, uint64_t total) {
  if (quiet_ || !terminal_ || total < kProgressFrom) return;
  int percent = static_cast<int>(done >= total ? 100 : done / (total / 100 + 1));
  if (percent == shown_) return;
  shown_ = percent;
  drawn_ = true;
  std::fprintf(stderr, "\rextracting %3d%%  %s of %s   ", percent, HumanSize(done).c_str(),
               HumanSize(total).c_str());
  std::fflush(stderr);
  plat::SetErrorLineOpen(true);
}

void Progress::Notice(const char* line, void* context) {
  static_cast<Progress*>(context)->Say(line);
}

void Progress::Update(uint64_t done, uint64_t total, void* context) {
  static_cast<Progress*>(context)->Show(done, total);
}

}  // namespace viewer
