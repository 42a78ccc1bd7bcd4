// "unpack.dll": the long-name package's support module. Its one entry
// unpacks the package's ZIP payload into a folder.
#include <cstring>
#include <string>
#include <vector>

#include "extract.h"
#include "modules.h"
#include "names.h"
#include "platform.h"
#include "zipread.h"

namespace {

bool Unpack(const char* file, uint64_t offset, uint64_t size, const std::string& dest, bool force,
            std::string* error) {
  pack::ZipReader zip;
  if (!zip.Open(file, offset, size, error)) return false;

  // Every name first: nothing is written for an archive with one bad name.
  const std::vector<pack::ZipEntry>& entries = zip.Entries();
  std::vector<std::string> paths(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (!viewer::SafeRelativePath(entries[i].name, &paths[i], error)) return false;

  for (size_t i = 0; i < entries.size(); ++i) {
    const pack::ZipEntry& e = entries[i];
    if (e.folder) {
      if (!viewer::MakeFolders(dest, paths[i], error)) return false;
      continue;
    }
    size_t slash = paths[i].rfind('/');
    if (slash != std::string::npos && !viewer::MakeFolders(dest, paths[i].substr(0, slash), error))
      return false;
    std::string target = dest + "/" + paths[i];
    plat::FileHandle out =
        force ? plat::CreateAlways(target.c_str()) : plat::CreateNew(target.c_str());
    if (out == plat::kInvalidFile) {
      *error = plat::PathAttributes(target.c_str()) != plat::kNoAttributes
                   ? "refusing to overwrite " + target + " (use --force)"
                   : "cannot create " + target;
      return false;
    }
    bool ok = zip.ExtractToFile(i, out, error);
    ok = plat::CloseFile(out) && ok;
    if (!ok) {
      plat::DeletePath(target.c_str());  // no half-written file is left
      return false;
    }
    if (e.modTime) plat::SetPathModTime(target.c_str(), e.modTime);
  }
  return true;
}

}  // namespace

extern "C" int UnpackArchive(const char* file, uint64_t offset, uint64_t size, const char* dest,
                             int force, char* error, uint32_t errorSize) {
  std::string why;
  if (Unpack(file, offset, size, dest, force != 0, &why)) return 0;
  if (error && errorSize) {
    std::strncpy(error, why.c_str(), errorSize - 1);
    error[errorSize - 1] = '\0';
  }
  return 1;
}

// The entry has the type the stub calls it through.
[[maybe_unused]] static const UnpackArchiveFn kEntryType = &UnpackArchive;
