/*
 * Turns an extraction's callbacks into lines on stderr and registrations of temporary files. The
 * static callbacks get the Progress object back through the context pointer stored in calls_, so
 * it must stay alive and in place while an extraction uses them.
 */
#include "progress.h"

#include <cstdio>

#include "platform.h"
#include "printable.h"
#include "target.h"

namespace viewer {

Progress::Progress(const std::string& program, bool quiet)
    : calls_{&Progress::Notice, &Progress::Update, this, &Progress::OnWriting},
      program_(program),
      terminal_(plat::StderrIsTerminal()),
      quiet_(quiet) {}

// An entry goes from about to be made (done 3) to made (0), and leaves the set when whole (1) or
// given up (other values).
void NoteWriting(WritingSet* set, const char* path, int done, int* kept) {
  *kept = -1;
  // The registration may wait for an interrupt's end: never with the lock held.
  if (done == 3) {
    const int slot = plat::RegisterTemporaryBeingMade(path);
    Held held(&set->lock);
    set->files.push_back(Writing{path, slot, false});
    return;
  }
  Writing w{"", -1, false};
  {
    Held held(&set->lock);
    std::vector<Writing>& files = set->files;
    size_t i = files.size();
    // Searches from the newest entry back. Without a match i wraps to the largest size_t, so the
    // tests against files.size() below mean not found.
    while (i-- > 0 && files[i].path != path) {
    }
    if (done == 0) {
      if (i < files.size() && !files[i].made) {
        files[i].made = true;
        w = files[i];
      } else {
        files.push_back(Writing{path, plat::RegisterTemporary(path), true});
        return;
      }
    } else {
      if (i >= files.size()) return;
      w = files[i];
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Works on the copy w, since the lock is released by now and the vector may have changed.
  if (done == 0 || !w.made)
    plat::TemporaryMade(w.slot, done == 0);
  else if (done == 1)
    *kept = w.slot;
  else
    plat::UnregisterTemporary(w.slot);
}

void Progress::OnWriting(const char* path, int done, void* context) {
  Progress* self = static_cast<Progress*>(context);
  int kept = -1;
  NoteWriting(&self->writing_, path, done, &kept);
  plat::UnregisterTemporary(kept);
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%60s\r", "");
  std::fflush(stderr);
  drawn_ = false;
  // Makes the next Show draw again even at an unchanged percentage.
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
  // Dividing total first avoids overflowing done * 100, and the + 1 keeps 100 for the end:
  // 16777216 of 33554432 gives 16777216 / 335545 = 49.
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
