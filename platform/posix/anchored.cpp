// Anchored folders: writing below a folder one component at a time, relative
// to an open descriptor, never following a link (openat with O_NOFOLLOW and
// O_DIRECTORY per component, through the fault table).
//
// Divisions
//   1. names   - one component, checked
//   2. folders - OpenFolder, OpenSubFolder, CloseFolder
//   3. entries - CreateFileIn, AttributesIn, RenameIn, RemoveIn, RemoveFolderIn,
//                MoveIn, SetModTimeIn
//   4. listing - ListFolderIn

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. names

// One component: not empty, no separator of either kind, not "." or "..".
bool IsComponent(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

using common::Fail;
using common::FailErrno;

intptr_t OpenFolderAt(FolderHandle parent, const char* name) {
  return Sys().openIn(parent, name, false);
}

}  // namespace

// ---------------------------------------------------------------- 2. folders

FolderHandle OpenFolder(const char* path) {
  if (!path || !*path) return Fail(kInvalidFolder, EINVAL);
  return common::Guarded(kInvalidFolder, [&] {
    // Relative to the current folder: the chosen folder itself may be a link.
    std::string native = posix::Resolve(path, false);
    struct stat st;
    if (!posix::Status(native, true, &st)) return FailErrno(kInvalidFolder);
    if (!S_ISDIR(st.st_mode)) return Fail(kInvalidFolder, ENOTDIR);
    intptr_t fd = Sys().openIn(AT_FDCWD, native.c_str(), false);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // A link named last: followed, as the caller chose it; the folder it
      // names is then held, whatever the link does later.
      char real[4096];
      if (!Sys().realPath(native.c_str(), real, sizeof real)) return FailErrno(kInvalidFolder);
      fd = Sys().openIn(AT_FDCWD, real, false);
    }
    return fd < 0 ? FailErrno(kInvalidFolder) : static_cast<FolderHandle>(fd);
  });
}

FolderHandle OpenSubFolder(FolderHandle parent, const char* name, bool create) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kInvalidFolder, EINVAL);
  intptr_t fd = OpenFolderAt(parent, name);
  if (fd < 0 && errno == ENOENT && create) {
    // Made by someone else meanwhile is fine: the open below checks what is there.
    if (!Sys().makeFolderIn(parent, name) && errno != EEXIST) return FailErrno(kInvalidFolder);
    fd = OpenFolderAt(parent, name);
  }
  // A link or a file there is never entered (ELOOP or ENOTDIR).
  return fd < 0 ? FailErrno(kInvalidFolder) : static_cast<FolderHandle>(fd);
}

void CloseFolder(FolderHandle h) {
  if (h != kInvalidFolder) Sys().close(h);
}

// ---------------------------------------------------------------- 3. entries

namespace {

// The bits a listing gives an entry called name with status st.
uint32_t BitsOf(const char* name, const struct stat& st, bool isLink) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode))
    attr |= kAttrDirectory;
  else if (!S_ISREG(st.st_mode))
    attr |= kAttrDevice;
  if (name[0] == '.') attr |= kAttrHidden;  // "." and ".." are no component
  if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  if (isLink) attr |= kAttrReparsePoint;
  return attr ? attr : static_cast<uint32_t>(kAttrNormal);
}

}  // namespace

FileHandle CreateFileIn(FolderHandle parent, const char* name, bool replace) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kInvalidFile, EINVAL);
  // O_EXCL never follows a link, dangling or not. Replacing removes what is
  // there (a file or a link, never a folder) and makes a new file; a few
  // rounds, in case another process puts something back in between.
  for (int round = 0; round < 4; ++round) {
    intptr_t fd = Sys().openIn(parent, name, true);
    if (fd >= 0) return static_cast<FileHandle>(fd);
    if (errno != EEXIST || !replace) return FailErrno(kInvalidFile);
    struct stat st;
    if (Sys().statusIn(parent, name, false, &st) && S_ISDIR(st.st_mode))
      return Fail(kInvalidFile, EISDIR);
    if (!Sys().removeIn(parent, name) && errno != ENOENT) return FailErrno(kInvalidFile);
  }
  return Fail(kInvalidFile, EEXIST);
}

uint32_t AttributesIn(FolderHandle parent, const char* name) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kNoAttributes, EINVAL);
  return common::Guarded(kNoAttributes, [&] {
    struct stat st;
    if (!Sys().statusIn(parent, name, false, &st)) return FailErrno(kNoAttributes);
    if (!S_ISLNK(st.st_mode)) return BitsOf(name, st, false);
    // A link: its own bit, and what it points at when that is there.
    struct stat target;
    if (!Sys().statusIn(parent, name, true, &target)) return static_cast<uint32_t>(kAttrReparsePoint);
    return BitsOf(name, target, true);
  });
}

FileHandle OpenReadIn(FolderHandle parent, const char* name) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kInvalidFile, EINVAL);
  intptr_t fd = Sys().openReadIn(parent, name);
  if (fd < 0) return FailErrno(kInvalidFile);
  // A folder opens for reading too: refused as a file open refuses it.
  struct stat st;
  const bool known = Sys().fileStatus(static_cast<FileHandle>(fd), &st);
  if (!known || S_ISDIR(st.st_mode)) {
    const int why = known ? EISDIR : errno;
    Sys().close(static_cast<FileHandle>(fd));
    return Fail(kInvalidFile, why);
  }
  return static_cast<FileHandle>(fd);
}

bool RenameIn(FolderHandle folder, const char* from, const char* to) {
  if (folder == kInvalidFolder || !IsComponent(from) || !IsComponent(to)) return Fail(false, EINVAL);
  // A rename names entries, never what a link names; over a folder it fails.
  if (!Sys().renameIn(folder, from, to)) return FailErrno(false);
  return true;
}

bool RemoveIn(FolderHandle folder, const char* name) {
  if (folder == kInvalidFolder || !IsComponent(name)) return Fail(false, EINVAL);
  if (!Sys().removeIn(folder, name)) return FailErrno(false);
  return true;
}

bool RemoveFolderIn(FolderHandle folder, const char* name) {
  if (folder == kInvalidFolder || !IsComponent(name)) return Fail(false, EINVAL);
  // A link is refused (ENOTDIR): what it names is never touched.
  if (!Sys().removeFolderIn(folder, name)) return FailErrno(false);
  return true;
}

bool MoveIn(FolderHandle from, const char* name, FolderHandle to) {
  if (from == kInvalidFolder || to == kInvalidFolder || !IsComponent(name)) return Fail(false, EINVAL);
  // Never over anything: refused by the rename itself, so nothing that
  // appears at the name meanwhile is replaced.
  if (!Sys().moveIn(from, name, to)) return FailErrno(false);
  return true;
}

bool SetModTimeIn(FolderHandle parent, const char* name, int64_t unixSeconds) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(false, EINVAL);
  if (!Sys().setModTimeIn(parent, name, unixSeconds)) return FailErrno(false);
  return true;
}

// ---------------------------------------------------------------- 4. listing

namespace {

struct HeldNames {
  intptr_t folder;
  std::vector<posix::ListedName> names;  // byte order
};

}  // namespace

NameListing ListNamesIn(FolderHandle folder, uint32_t* count, uint32_t* unnamable) {
  if (folder == kInvalidFolder || !count) return Fail(nullptr, EINVAL);
  return common::Guarded<NameListing>(nullptr, [&]() -> NameListing {
    struct Listed {
      void* dir;
      ~Listed() {
        if (dir) Sys().closeFolder(dir);
      }
    } listed{Sys().listIn(folder)};
    if (!listed.dir) return FailErrno(nullptr);
    std::unique_ptr<HeldNames> l(new HeldNames{folder, {}});
    const int why = posix::ReadNames(listed.dir, &l->names) ? 0 : errno;
    Sys().closeFolder(listed.dir);
    listed.dir = nullptr;
    if (why != 0) return Fail(nullptr, why);
    // '\' is a separator here: such a name cannot be named (as FindFirst).
    std::vector<posix::ListedName>& names = l->names;
    const auto named = std::remove_if(names.begin(), names.end(), [](const posix::ListedName& n) {
      return n.name.find('\\') != std::string::npos;
    });
    const uint32_t leftOut = static_cast<uint32_t>(names.end() - named);
    names.erase(named, names.end());
    if (names.size() > UINT32_MAX) return Fail(nullptr, EOVERFLOW);
    *count = static_cast<uint32_t>(l->names.size());
    if (unnamable) *unnamable = leftOut;
    return l.release();
  });
}

bool SettleNameAt(NameListing listing, uint32_t index, FindData* out) {
  const HeldNames* l = static_cast<const HeldNames*>(listing);
  if (!l || !out || index >= l->names.size()) return Fail(false, EINVAL);
  const std::string& name = l->names[index].name;
  if (name.size() >= sizeof out->name) return Fail(false, ENAMETOOLONG);  // as FindFirst: no FindData holds it
  struct stat st;  // zero for a link to nothing
  const uint32_t attributes = posix::AttributesIn(l->folder, name, l->names[index].type, &st);
  if (attributes == kNoAttributes) return FailErrno(false);  // gone meanwhile
  posix::FillFindData(name, attributes, st, out);
  return true;
}

void EndNameListing(NameListing listing) { delete static_cast<HeldNames*>(listing); }

bool ListFolderIn(FolderHandle folder, void (*each)(const FindData& entry, void* context),
                  void* context) {
  if (folder == kInvalidFolder || !each) return Fail(false, EINVAL);
  return common::Guarded(false, [&] {
    uint32_t count = 0;
    std::unique_ptr<void, void (*)(void*)> listing(ListNamesIn(folder, &count, nullptr), EndNameListing);
    if (!listing) return false;
    FindData data;
    const int saved = LastError();  // an entry gone since is no failure of the listing
    for (uint32_t i = 0; i < count; ++i)
      if (SettleNameAt(listing.get(), i, &data)) each(data, context);
    SetLastError(saved);
    return true;
  });
}

}  // namespace plat
