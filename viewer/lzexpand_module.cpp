// "lzexpand.dlx": the short-name package's support module. Its one entry
// writes a stored record out to a file.
#include <cstring>
#include <string>

#include "copy_range.h"
#include "modules.h"

extern "C" int ExpandRecord(const char* file, uint64_t offset, uint64_t size, const char* dest,
                            int force, char* error, uint32_t errorSize) {
  std::string why;
  if (viewer::CopyRange(file, offset, size, dest, force != 0, &why)) return 0;
  if (error && errorSize) {
    std::strncpy(error, why.c_str(), errorSize - 1);
    error[errorSize - 1] = '\0';
  }
  return 1;
}

// The entry has the type the stub calls it through.
[[maybe_unused]] static const ExpandRecordFn kEntryType = &ExpandRecord;
