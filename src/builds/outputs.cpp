// What both builds do about their own output: a tree never takes it as a source.
#include "builds/build.h"
#include "frame/frame.h"
#include "frame/temporaries.h"
#include "platform.h"

void ExcludeOutput(const char* dest) {
  SavedError saved = SaveError();
  if (dest[0] != '\0' && plat::PathAttributes(dest) != plat::kNoAttributes)
    plat::ExcludeFromSources(dest);
  RestoreError(saved);
}
