// "unpack.dll": the long-name package's support module. Its entries unpack
// the package's ZIP payload into a folder.
#include <string>

#include "copy_range.h"
#include "modules.h"
#include "unzip.h"

extern "C" int UnpackArchiveEx(const char* file, uint64_t offset, uint64_t size, const char* dest,
                               int force, const ExtractCalls* calls, ExtractTotals* totals,
                               char* error, uint32_t errorSize) {
  std::string why;
  try {
    if (viewer::UnpackZip(file, offset, size, dest, force != 0, calls, totals, &why)) return 0;
  } catch (...) {  // nothing may cross the C entry
    why = "out of memory";
  }
  return viewer::ReturnError(why, error, errorSize);
}

extern "C" int UnpackArchive(const char* file, uint64_t offset, uint64_t size, const char* dest,
                             int force, char* error, uint32_t errorSize) {
  return UnpackArchiveEx(file, offset, size, dest, force, nullptr, nullptr, error, errorSize);
}

// The entries have the types the stub calls them through.
[[maybe_unused]] static const UnpackArchiveFn kEntryType = &UnpackArchiveEx;
[[maybe_unused]] static const UnpackArchivePlainFn kPlainEntryType = &UnpackArchive;
