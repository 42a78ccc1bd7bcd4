// The build's own temporary files: fresh names beside the output, registered
// for the host's interrupt handler, removed or moved into place by the build.
#include "frame/temporaries.h"

#include <cstring>

namespace {

struct Temporary {
  int live;
  int slot;                   // the platform's registration, or -1
  char path[kPathSize];       // as the build names it
  char absolute[kPathSize];   // as it is deleted, whatever is current then
};

// The temporaries of the build that runs (builds never overlap).
Temporary Temporaries[kMaxTemporaries];

Temporary* Find(const char* path) {
  for (Temporary& t : Temporaries)
    if (t.live && std::strcmp(t.path, path) == 0) return &t;
  return nullptr;
}

// A free entry of the table, or null when all are live.
Temporary* FreeEntry() {
  for (Temporary& t : Temporaries)
    if (!t.live) return &t;
  return nullptr;
}

int Track(const char* path) {
  Temporary* t = FreeEntry();
  if (!t || !CopyPath(t->path, path)) return 0;
  if (!AbsolutePath(path, t->absolute)) CopyPath(t->absolute, path);
  t->slot = plat::RegisterTemporary(t->absolute);
  t->live = 1;
  return 1;
}

void Forget(Temporary* t) {
  plat::UnregisterTemporary(t->slot);
  t->live = 0;
}

// Deletes t's file when it is there, then forgets it.
void Discard(Temporary* t) {
  if (plat::PathAttributes(t->absolute) != plat::kNoAttributes) RemoveFile(t->absolute);
  Forget(t);
}

}  // namespace

SavedError SaveError() { return SavedError{plat::LastError()}; }

void RestoreError(SavedError saved) { plat::SetLastError(saved.code); }

int CreateTemporaryBeside(const char* destPath, const char* ext, char* path,
                          plat::FileHandle* out) {
  for (uint32_t k = 0; TempPathCandidate(destPath, ext, k, path); ++k) {
    SavedError saved = SaveError();
    if (plat::PathAttributes(path) != plat::kNoAttributes) continue;  // taken
    RestoreError(saved);
    // Created and registered in one step, under its full path, so that an
    // interrupt in between can neither leave it behind nor miss it.
    Temporary* t = FreeEntry();
    if (!t) break;  // it could not be removed when the build gives up
    if (!AbsolutePath(path, t->absolute)) CopyPath(t->absolute, path);
    *out = plat::CreateNewTemporary(t->absolute, &t->slot);
    if (*out != plat::kInvalidFile) {
      CopyPath(t->path, path);  // fits: path is at most kPathSize already
      t->live = 1;
      // Never a source of the build that makes it.
      saved = SaveError();
      plat::ExcludeFileFromSources(*out);
      RestoreError(saved);
      return 1;
    }
    // Someone took the name meanwhile: try the next; else it cannot be made here.
    saved = SaveError();
    if (plat::PathAttributes(path) == plat::kNoAttributes) {
      RestoreError(saved);
      break;
    }
  }
  *out = plat::kInvalidFile;
  path[0] = '\0';
  return 0;
}

int TrackTemporary(const char* path) { return Track(path); }

void ForgetTemporary(const char* path) {
  Temporary* t = Find(path);
  if (t) Forget(t);
}

void DiscardTemporary(const char* path) {
  SavedError saved = SaveError();
  Temporary* t = Find(path);
  if (t) Discard(t);
  RestoreError(saved);
}

void DiscardAllTemporaries() {
  SavedError saved = SaveError();
  for (Temporary& t : Temporaries)
    if (t.live) Discard(&t);
  RestoreError(saved);
}
