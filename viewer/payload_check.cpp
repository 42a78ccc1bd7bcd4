/*
 * Opens the given range as a ZIP archive, checks the entry names up to the first refusal, and only
 * then runs TestAll.
 */
#include "payload_check.h"

#include "names.h"
#include "zipread.h"

namespace viewer {

bool CheckPayload(const std::string& file, uint64_t offset, uint64_t size, std::string* error) {
  pack::ZipReader zip;
  if (!zip.Open(file.c_str(), offset, size, error)) return false;
  for (const pack::ZipEntry& e : zip.Entries()) {
    std::string path;
    if (!SafeRelativePath(e.name, &path, error)) return false;
  }
  return zip.TestAll(error);
}

}  // namespace viewer
