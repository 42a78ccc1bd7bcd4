// What both builds do about their own output: it is never taken as a
// source, and a listed source is never replaced by the package.
#include "builds/build.h"
#include "frame/frame.h"
#include "frame/temporaries.h"
#include "platform.h"

namespace {

// Sets the last error to the platform's own "the file exists" reason, which
// a create-new of the existing file dest gives. Should dest have gone
// meanwhile, the file just made is ours and goes again.
void KeepExistsError(const char* dest) {
  plat::FileHandle h = plat::CreateNew(dest);
  if (h == plat::kInvalidFile) return;
  plat::CloseFile(h);
  plat::DeletePath(dest);
  plat::SetLastError(0);
}

}  // namespace

void ExcludeOutput(const char* dest) {
  SavedError saved = SaveError();
  if (dest[0] != '\0' && plat::PathAttributes(dest) != plat::kNoAttributes)
    plat::ExcludeFromSources(dest);
  RestoreError(saved);
}

int OutputIsListed(const PackageConfig* config, const char* dest) {
  if (config->treeMode || dest[0] == '\0') return 0;
  SavedError saved = SaveError();
  plat::FileId out;
  if (!plat::PathIdentity(dest, &out)) {
    RestoreError(saved);
    return 0;  // nothing there yet: no source can be it
  }
  for (int i = 1; i <= config->listCount; ++i) {
    char path[kPathSize];
    plat::FileId id;
    // An entry that does not fit or cannot be reached is the build's to report.
    if (ReadListEntry(config, i, path) && plat::PathIdentity(path, &id) && id == out) {
      KeepExistsError(dest);
      return 1;
    }
  }
  RestoreError(saved);
  return 0;
}
