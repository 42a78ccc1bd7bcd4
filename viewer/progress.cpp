#include "progress.h"

#include <cstdio>

#include "platform.h"
#include "target.h"
#include "terminal.h"

namespace viewer {

Progress::Progress(const std::string& program)
    : calls_{&Progress::Notice, &Progress::Update, this, &Progress::Writing},
      program_(program),
      terminal_(StderrIsTerminal()) {}

void Progress::Writing(const char* path, int done, void* context) {
  Progress* self = static_cast<Progress*>(context);
  plat::UnregisterTemporary(self->slot_);
  self->slot_ = done ? -1 : plat::RegisterTemporary(path);
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  drawn_ = false;
  shown_ = -1;
}

void Progress::Notice(const char* line, void* context) {
  Progress* self = static_cast<Progress*>(context);
  self->Clear();
  std::fprintf(stderr, "%s: %s\n", self->program_.c_str(), line);
}

void Progress::Update(uint64_t done, uint64_t total, void* context) {
  Progress* self = static_cast<Progress*>(context);
  if (!self->terminal_ || total < kProgressFrom) return;
  int percent = static_cast<int>(done >= total ? 100 : done / (total / 100 + 1));
  if (percent == self->shown_) return;
  self->shown_ = percent;
  self->drawn_ = true;
  std::fprintf(stderr, "\rextracting %3d%%  %s of %s   ", percent, HumanSize(done).c_str(),
               HumanSize(total).c_str());
  std::fflush(stderr);
}

}  // namespace viewer
