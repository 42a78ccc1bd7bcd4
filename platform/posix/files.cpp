// Files: open, read, write, size, position, close; delete, rename; folders
// made and removed; attributes and times.
//
// Divisions
//   1. opening    - OpenRead, CreateAlways, CreateNew, OpenReadWrite
//   2. data       - copying between files (the data calls are shared: common/)
//   3. names      - DeletePath, MovePath, FinalTarget, MayReplace, CreateFolder,
//                   RemoveFolder
//   4. attributes - PathAttributes, PathModTime, SetPathModTime

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

using common::Fail;
using common::FailErrno;

// ok; or false, with the system's reason for the call that just failed kept.
bool KeepErrnoUnless(bool ok) { return ok || FailErrno(); }

FileHandle OpenAs(const char* path, OpenKind kind, bool forCreate) {
  if (!path || !*path) {
    common::KeepError(ENOENT);
    return kInvalidFile;
  }
  return common::Guarded(kInvalidFile, [&] {
    std::string native = posix::Resolve(path, forCreate);
    posix::LastOpened() = posix::OpenedStatus{};
    FileHandle h = Sys().open(native.c_str(), kind);
    if (h == kInvalidFile) {
      common::KeepErrno();
      return h;
    }
    posix::OpenedStatus seen = posix::LastOpened();
    if (seen.handle == h) posix::KeepIdentity(h, seen.id);
    return h;
  });
}

// The last component of a native path ("" for the root).
std::string LastComponent(const std::string& native) {
  size_t end = native.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t start = native.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return native.substr(start, end + 1 - start);
}

}  // namespace

// ---------------------------------------------------------------- 1. opening

FileHandle OpenRead(const char* path) { return OpenAs(path, kOpenRead, false); }

FileHandle OpenReadSized(const char* path, uint64_t* size) {
  if (!size) return Fail(kInvalidFile, EINVAL);
  FileHandle h = OpenAs(path, kOpenRead, false);
  if (h == kInvalidFile) return h;
  // The open's own status call told it, unless a test's table opened it.
  const posix::OpenedStatus& seen = posix::LastOpened();
  if (seen.handle == h) {
    *size = seen.size;
    return h;
  }
  if (FileSize(h, size)) return h;
  int why = LastError();
  CloseFile(h);
  return Fail(kInvalidFile, why);
}

FileHandle CreateAlways(const char* path) { return OpenAs(path, kOpenCreateAlways, true); }

FileHandle CreateNew(const char* path) { return OpenAs(path, kOpenCreateNew, true); }

FileHandle OpenReadWrite(const char* path) { return OpenAs(path, kOpenReadWrite, false); }

// ---------------------------------------------------------------- 2. data

backend::Copy backend::CopyBetweenFiles(FileHandle in, FileHandle out, uint32_t size,
                                         uint32_t* copied) {
  uint32_t done = 0;
  while (done < size) {
    int64_t n = Sys().copyRange(in, out, size - done);
    if (n < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                               errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
      return kNotHere;  // not between these files: the caller copies through its buffer
    if (n <= 0) {
      *copied = done;
      return n == 0 ? kCopied : kFailed;  // an early end reports what went across
    }
    done += static_cast<uint32_t>(n);
  }
  *copied = done;
  return kCopied;
}

// ---------------------------------------------------------------- 3. names

bool DeletePath(const char* path) {
  if (!path || !*path) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    return KeepErrnoUnless(Sys().remove(posix::Resolve(path, false).c_str()));
  });
}

bool MovePath(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    std::string nativeFrom = posix::Resolve(from, false);
    std::string nativeTo = posix::Resolve(to, true);
    return KeepErrnoUnless(Sys().rename(nativeFrom.c_str(), nativeTo.c_str()));
  });
}

uint32_t FinalTarget(const char* path, char* buf, uint32_t size) {
  if (!path || !*path || !buf) {
    Fail(ENOENT);
    return 0;
  }
  return common::Guarded<uint32_t>(0, [&]() -> uint32_t {
    std::string at = posix::Resolve(path, true);
    for (int hops = 0; hops < 40; ++hops) {  // the system's own limit on a chain
      struct stat st;
      if (!posix::Status(at, false, &st) || !S_ISLNK(st.st_mode))
        return common::CopyOut(at, buf, size);  // nothing there, or no link: this is the end
      char target[4096];
      int64_t n = Sys().readLink(at.c_str(), target, sizeof target);
      if (n < 0) {
        FailErrno();
        return 0;
      }
      if (n == 0 || static_cast<size_t>(n) >= sizeof target) {
        Fail(ENAMETOOLONG);
        return 0;
      }
      std::string next(target, static_cast<size_t>(n));
      size_t slash = at.rfind('/');
      if (next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
      at = next;
    }
    Fail(ELOOP);
    return 0u;
  });
}

bool MayReplace(const char* path) {
  if (!path || !*path) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    std::string native = posix::Resolve(path, true);
    struct stat st;
    if (!posix::Status(native, true, &st)) return errno == ENOENT || FailErrno();
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (!S_ISREG(st.st_mode)) return Fail(EOPNOTSUPP);  // never opened: it could block or act
    FileHandle h = Sys().open(native.c_str(), kOpenReadWrite);
    if (h == kInvalidFile) return FailErrno();
    Sys().close(h);
    return true;
  });
}

bool CreateFolder(const char* path) {
  if (!path || !*path) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    return KeepErrnoUnless(Sys().makeFolder(posix::Resolve(path, true).c_str(), false));
  });
}

bool RemoveFolder(const char* path) {
  if (!path || !*path) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    return KeepErrnoUnless(Sys().removeFolder(posix::Resolve(path, false).c_str()));
  });
}

// ---------------------------------------------------------------- 4. attributes

namespace posix {

uint32_t AttributesOf(const std::string& name, const struct stat& st, bool isLink) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode))
    attr |= kAttrDirectory;
  else if (!S_ISREG(st.st_mode))
    attr |= kAttrDevice;  // a FIFO, a socket or a device
  if (name.size() > 1 && name[0] == '.' && name != "..") attr |= kAttrHidden;
  if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  // A link to a plain file keeps kAttrNormal beside kAttrReparsePoint, so it
  // never looks like a link to nothing (kAttrReparsePoint alone).
  if (!attr) attr = kAttrNormal;
  if (isLink) attr |= kAttrReparsePoint;
  return attr;
}

namespace {

// The attributes of name from status(follow, st), one call or two for a link.
template <typename StatusOf>
uint32_t AttributesBy(const std::string& name, unsigned char type, struct stat* st,
                      StatusOf status) {
  // A listing that says "link" saves the call that would find it out.
  if (type != DT_LNK) {
    if (!status(false, st)) return kNoAttributes;
    if (!S_ISLNK(st->st_mode)) return AttributesOf(name, *st, false);
  }
  if (!status(true, st)) {
    std::memset(st, 0, sizeof *st);
    return kAttrReparsePoint;  // a link to nothing
  }
  return AttributesOf(name, *st, true);
}

}  // namespace

uint32_t AttributesAt(const std::string& nativePath, const std::string& name, unsigned char type,
                      struct stat* st) {
  return AttributesBy(name, type, st,
                      [&](bool follow, struct stat* at) { return Status(nativePath, follow, at); });
}

uint32_t AttributesIn(intptr_t folder, const std::string& name, unsigned char type,
                      struct stat* st) {
  return AttributesBy(name, type, st, [&](bool follow, struct stat* at) {
    return Sys().statusIn(folder, name.c_str(), follow, at);
  });
}

void FillFindData(const std::string& name, uint32_t attributes, const struct stat& st, FindData* out) {
  std::memset(out, 0, sizeof *out);
  out->attributes = attributes;
  out->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  out->modTime = static_cast<int64_t>(st.st_mtime);
  out->mode = static_cast<uint32_t>(st.st_mode) & 07777u;
  std::memcpy(out->name, name.c_str(), name.size() + 1);
}

}  // namespace posix

uint32_t PathAttributes(const char* path) {
  if (!path || !*path) {
    common::KeepError(ENOENT);
    return kNoAttributes;
  }
  return common::Guarded(kNoAttributes, [&] {
    std::string native = posix::Resolve(path, false);
    struct stat st;
    uint32_t attr = posix::AttributesAt(native, LastComponent(native), DT_UNKNOWN, &st);
    if (attr == kNoAttributes) common::KeepErrno();
    return attr;
  });
}

bool PathModTime(const char* path, int64_t* unixSeconds) {
  if (!path || !*path || !unixSeconds) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    struct stat st;
    if (!posix::Status(posix::Resolve(path, false), true, &st)) return FailErrno();
    *unixSeconds = static_cast<int64_t>(st.st_mtime);
    return true;
  });
}

bool SetPathModTime(const char* path, int64_t unixSeconds) {
  if (!path || !*path) return Fail(ENOENT);
  return common::Guarded(false, [&] {
    return KeepErrnoUnless(Sys().setModTime(posix::Resolve(path, false).c_str(), unixSeconds));
  });
}

}  // namespace plat
