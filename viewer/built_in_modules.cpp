// The support modules' bodies run in this process (tests, fuzzers): alone
// in their file, so that a stub, which never calls them, takes neither the
// ZIP extraction nor inflate along.
#include "copy_range.h"
#include "extract.h"
#include "unzip.h"

namespace viewer {

Modules BuiltInModules() {
  Modules m;
  m.unpack = [](const char* file, uint64_t offset, uint64_t size, const char* dest, int force,
                const ExtractCalls* calls, ExtractTotals* totals, char* error, uint32_t errorSize) {
    std::string why;
    if (UnpackZip(file, offset, size, dest, force != 0, calls, totals, &why)) return 0;
    return ReturnError(why, error, errorSize);
  };
  m.expand = [](const char* file, uint64_t offset, uint64_t size, const char* dest, const char* rel,
                int force, char* error, uint32_t errorSize) {
    std::string why;
    if (ExpandInto(file, offset, size, dest, rel, force != 0, &why)) return 0;
    return ReturnError(why, error, errorSize);
  };
  return m;
}

}  // namespace viewer
