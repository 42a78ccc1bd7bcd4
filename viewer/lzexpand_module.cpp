// "lzexpand.dlx": the short-name package's support module. Its entries
// write a stored record out to a file below the target folder. Built like
// unpack.dll: without exceptions, on the loader's services
// (module_services.cpp), so a failed allocation ends the process there.
#include <string>

#include "copy_range.h"
#include "module_services.h"
#include "modules.h"

extern "C" int ExpandRecordIn(const char* file, uint64_t offset, uint64_t size, const char* dest,
                              const char* rel, int force, char* error, uint32_t errorSize) {
  if (!viewer::ServicesReady(error, errorSize)) return 1;
  std::string why;
  if (viewer::ExpandInto(file, offset, size, dest, rel, force != 0, &why)) return 0;
  return viewer::ReturnError(why, error, errorSize);
}

extern "C" int ExpandRecord(const char* file, uint64_t offset, uint64_t size, const char* dest,
                            int force, char* error, uint32_t errorSize) {
  std::string path = dest ? dest : "";
  size_t slash = path.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return ExpandRecordIn(file, offset, size, folder.c_str(), name.c_str(), force, error, errorSize);
}

// The entries have the types the stub calls them through.
[[maybe_unused]] static const ExpandRecordFn kEntryType = &ExpandRecordIn;
[[maybe_unused]] static const ExpandRecordPlainFn kPlainEntryType = &ExpandRecord;
