// The fault table and the small services around it.
//
// Divisions
//   1. default system calls  - the real calls behind the table
//   2. the table             - the backend's default table
//   3. characters, strings   - IsLeadByte, Native

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/grow.h"
#include "platform.h"
#include "posix/internal.h"

// Puts the real Linux and C library calls behind the function table through which the rest of the
// layer reaches the system. Thin wrappers adapt each call to the table's signature, kDefaultSys
// gathers them, and DefaultTable hands that table out. File handles are plain descriptors in a
// wider integer type, and failures mostly come back as false, null or a negative value with errno
// holding the reason, so cleanup here takes care not to disturb it. Reads, writes, locks and the
// wait for a child start again after an interrupting signal. SysOpen also leaves the status of the
// file it opened in posix::LastOpened.
extern char** environ;

namespace plat {

// ---------------------------------------------------------------- 1. default system calls

namespace {

// The block comes zeroed. A size of 0 is raised to 1, because calloc may answer null for nothing,
// which a caller could not tell from running out of memory.
void* SysAlloc(size_t size) { return std::calloc(size ? size : 1, 1); }

void SysRelease(void* block) { std::free(block); }

FileHandle SysOpen(const char* nativePath, int kind) {
  // Never blocks on a FIFO, and never takes a terminal as the controlling one.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (kind) {
    case kOpenRead: flags |= O_RDONLY; break;
    case kOpenCreateAlways: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case kOpenCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case kOpenReadWrite: flags |= O_RDWR; break;
    default: errno = EINVAL; return kInvalidFile;
  }
  int fd;
  do {
    // The process's umask narrows 0666, and the mode matters only when the call creates the file.
    fd = ::open(nativePath, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFile;
  // Regular files only: a folder opens for reading here, but not on the other
  // platform; a FIFO, a socket or a device would hang or never end.
  struct stat st;
  // Holds the errno value of the first check that fails; 0 means the descriptor is accepted.
  int why = 0;
  if (::fstat(fd, &st) != 0)
    why = errno;
  else if (S_ISDIR(st.st_mode))
    why = EISDIR;
  else if (!S_ISREG(st.st_mode))
    why = EOPNOTSUPP;
  else if (::fcntl(fd, F_SETFL, 0) != 0)  // blocking again; only the status flags change
    why = errno;
  if (why != 0) {
    ::close(fd);
    // Set after the close, which may change errno itself.
    errno = why;
    return kInvalidFile;
  }
  // The status is at hand: FileIdentity of this handle needs no second one.
  posix::LastOpened() = posix::OpenedStatus{
      fd, FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
      static_cast<uint64_t>(st.st_size)};
  return fd;
}

// May give fewer bytes than asked; 0 is the end of the file and -1 an error. A read fails with
// EINTR only when it has transferred nothing, so the retry loses no data.
int64_t SysRead(FileHandle h, void* buf, uint32_t size) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(h), buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Leaves the handle's own position alone, so it can be mixed with SysRead on the same handle.
int64_t SysReadAt(FileHandle h, void* buf, uint32_t size, uint64_t pos) {
  ssize_t n;
  do {
    n = ::pread(static_cast<int>(h), buf, size, static_cast<off_t>(pos));
  } while (n < 0 && errno == EINTR);
  return n;
}

// A short count is passed on as it is; the caller has to write the rest.
int64_t SysWrite(FileHandle h, const void* buf, uint32_t size) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(h), buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool SysSize(FileHandle h, uint64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(h), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// A move of 0 from kSeekCurrent just reports the position. pos may be null when the caller does
// not need it, and is written only on success.
bool SysSeek(FileHandle h, int64_t move, int from, uint64_t* pos) {
  // A value of from outside the range lands on SEEK_END here, but the next line rejects it before
  // anything moves.
  int whence = from == kSeekBegin ? SEEK_SET : from == kSeekCurrent ? SEEK_CUR : SEEK_END;
  if (from < kSeekBegin || from > kSeekEnd) return false;
  off_t at = ::lseek(static_cast<int>(h), static_cast<off_t>(move), whence);
  if (at < 0) return false;
  if (pos) *pos = static_cast<uint64_t>(at);
  return true;
}

// Not retried on EINTR: Linux has released the descriptor either way.
bool SysClose(FileHandle h) { return ::close(static_cast<int>(h)) == 0; }

bool SysRemove(const char* nativePath) { return ::unlink(nativePath) == 0; }

bool SysRename(const char* from, const char* to) { return ::rename(from, to) == 0; }

void* SysOpenFolder(const char* nativePath) { return ::opendir(nativePath); }

// Counts the blocks open to ordinary users, not those reserved for root, in units of f_frsize:
// 1000 blocks of 4096 bytes give 4096000. Both factors are widened first so that the product
// cannot overflow a 32-bit type.
bool SysFreeSpace(const char* nativePath, uint64_t* bytes) {
  struct statvfs vfs;
  if (::statvfs(nativePath, &vfs) != 0) return false;
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return true;
}

// st must point to a struct stat; the table passes it untyped. Without follow, a symbolic link is
// described itself and not its target.
bool SysStatus(const char* nativePath, bool follow, void* st) {
  return ::fstatat(AT_FDCWD, nativePath, static_cast<struct stat*>(st),
                   follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

void* SysReadFolder(void* folder) {
  // readdir answers null both at the end and on an error. With errno cleared first, null with
  // errno still 0 means the end.
  errno = 0;
  return ::readdir(static_cast<DIR*>(folder));
}

void SysCloseFolder(void* folder) { ::closedir(static_cast<DIR*>(folder)); }

bool SysMakeFolder(const char* nativePath, bool ownerOnly) {
  return ::mkdir(nativePath, ownerOnly ? 0700 : 0777) == 0;
}

bool SysRemoveFolder(const char* nativePath) { return ::rmdir(nativePath) == 0; }

// The template must end in XXXXXX and is rewritten in place with the name made, which is why
// MakeTempFolder copies it out afterwards.
bool SysMakeTempFolder(char* nativeTemplate) { return ::mkdtemp(nativeTemplate) != nullptr; }

bool SysCurrentFolder(char* buf, size_t size) { return ::getcwd(buf, size) != nullptr; }

bool SysChangeFolder(const char* nativePath) { return ::chdir(nativePath) == 0; }

bool SysSetModTime(const char* nativePath, int64_t unixSeconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // The access time stays as it is; only the modification time is set, to a whole second.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, nativePath, times, 0) == 0;
}

// readlink adds no terminator and cuts silently. A result equal to size may therefore be a cut
// path, and ProgramPath refuses it.
int64_t SysReadLink(const char* nativePath, char* buf, size_t size) {
  return ::readlink(nativePath, buf, size);
}

bool SysRealPath(const char* nativePath, char* buf, size_t size) {
  // realpath allocates its own result here, since with a caller's buffer it would assume room for
  // PATH_MAX bytes whatever size says.
  char* real = ::realpath(nativePath, nullptr);
  if (!real) return false;
  size_t len = std::strlen(real);
  // The terminator needs a byte too: a path of 10 characters fits from size 11 on.
  bool fits = len < size;
  if (fits) std::memcpy(buf, real, len + 1);
  std::free(real);
  if (!fits) errno = ENAMETOOLONG;
  return fits;
}

// The null offsets make both handles' own positions advance, so repeated calls go on where the
// last one stopped. It may copy less than asked; 0 means the input is at its end.
int64_t SysCopyRange(FileHandle in, FileHandle out, uint32_t size) {
  ssize_t n;
  do {
    n = ::copy_file_range(static_cast<int>(in), nullptr, static_cast<int>(out), nullptr, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

intptr_t SysOpenWatches() { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

int SysWatchFolder(intptr_t watches, const char* nativePath, uint32_t events) {
  return ::inotify_add_watch(static_cast<int>(watches), nativePath, events);
}

// The watches are opened non-blocking, so with no event waiting this returns -1 with errno EAGAIN
// instead of blocking.
int64_t SysReadWatches(intptr_t watches, void* buf, uint32_t size) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(watches), buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Finds the program through PATH, runs it with one argument and waits for it to end. A negative
// result means it could not be started or waited for; otherwise the result tells how it ended.
int SysSpawn(const char* program, const char* argument) {
  // argv wants writable strings, so both are copied; the copies outlive the spawn call.
  std::string prog = program, arg = argument;
  char* argv[] = {&prog[0], &arg[0], nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // The child reads an empty input instead of the caller's; its output streams are inherited.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawnp returns its error instead of setting errno.
    errno = rc;
    return -1;
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) return -1;
  // An exit code passes through unchanged; death by a signal gives 128 plus its number, as shells
  // report it, so signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool SysFileStatus(FileHandle h, void* st) {
  return ::fstat(static_cast<int>(h), static_cast<struct stat*>(st)) == 0;
}

// Waits until the lock is granted. flock ties it to the open file and not to the process, so a
// second open of the same file in this process competes for it as well.
bool SysLock(FileHandle h, bool take) {
  int r;
  do {
    r = ::flock(static_cast<int>(h), take ? LOCK_EX : LOCK_UN);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// When another holder has the lock this fails at once with errno EWOULDBLOCK.
bool SysTryLock(FileHandle h) {
  int r;
  do {
    r = ::flock(static_cast<int>(h), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Unlike the mode given at creation, this one is not narrowed by the umask.
bool SysSetMode(FileHandle h, uint32_t mode) {
  return ::fchmod(static_cast<int>(h), static_cast<mode_t>(mode)) == 0;
}

// Either creates a file that must not exist yet, for writing, or opens an existing folder as an
// anchor for further calls. O_NOFOLLOW refuses a symbolic link as the last component in both
// cases.
intptr_t SysOpenIn(intptr_t folder, const char* name, bool asNewFile) {
  int flags = asNewFile ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                        : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd;
  do {
    fd = ::openat(static_cast<int>(folder), name, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Unlike SysOpen, this neither checks for a regular file nor restores blocking mode.
intptr_t SysOpenReadIn(intptr_t folder, const char* name) {
  // Non-blocking: a pipe put there meanwhile never holds the open.
  int fd;
  do {
    fd = ::openat(static_cast<int>(folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void* SysListIn(intptr_t folder) {
  // The folder stream takes over the descriptor it is given and closes it in SysCloseFolder.
  // Giving it a duplicate keeps the caller's folder open.
  int fd = ::fcntl(static_cast<int>(folder), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int why = errno;
    ::close(fd);
    errno = why;
    return nullptr;
  }
  ::rewinddir(dir);  // the duplicate shares its position with the folder's own
  return dir;
}

bool SysMakeFolderIn(intptr_t folder, const char* name) {
  return ::mkdirat(static_cast<int>(folder), name, 0777) == 0;
}

bool SysStatusIn(intptr_t folder, const char* name, bool follow, void* st) {
  return ::fstatat(static_cast<int>(folder), name, static_cast<struct stat*>(st),
                   follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool SysRemoveIn(intptr_t folder, const char* name) {
  return ::unlinkat(static_cast<int>(folder), name, 0) == 0;
}

bool SysRenameIn(intptr_t folder, const char* from, const char* to) {
  return ::renameat(static_cast<int>(folder), from, static_cast<int>(folder), to) == 0;
}

bool SysRemoveFolderIn(intptr_t folder, const char* name) {
  return ::unlinkat(static_cast<int>(folder), name, AT_REMOVEDIR) == 0;
}

// Moves name between two folders, keeping the name, and fails with EEXIST rather than replace what
// is already there.
bool SysMoveIn(intptr_t from, const char* name, intptr_t to) {
  // The call itself, not the C library's wrapper: that came late, and the
  // stubs run on older systems too.
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, static_cast<int>(from), name, static_cast<int>(to), name, kNoReplace) == 0)
    return true;
  // Only these two errors mean that the flag or the call is not supported; any other, EEXIST
  // included, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse in one step: a look, then the rename.
  struct stat st;
  // The link itself is looked at, so even a dangling one counts as a name already taken.
  if (::fstatat(static_cast<int>(to), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(static_cast<int>(from), name, static_cast<int>(to), name) == 0;
}

// Like SysSetModTime, but stamps a symbolic link itself instead of its target.
bool SysSetModTimeIn(intptr_t folder, const char* name, int64_t unixSeconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  return ::utimensat(static_cast<int>(folder), name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SysUserHome(char* buf, size_t size) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no hint; 4096 is then the first size to try.
  std::string scratch(hint > 0 ? static_cast<size_t>(hint) : 4096, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  common::Fill r = common::GrowUntilFilled(&scratch, 1u << 20, [&](std::string& s) {
    // The strings of entry point into scratch, so the home path must be copied out before scratch
    // goes away. Errors come back as the result, not in errno.
    int rc = ::getpwuid_r(::getuid(), &entry, &s[0], s.size(), &found);
    if (rc == 0) return common::Fill::kDone;
    errno = rc;
    return rc == ERANGE ? common::Fill::kTooSmall : common::Fill::kFailed;
  });
  if (r != common::Fill::kDone) return false;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
  if (!found || !found->pw_dir) {
    errno = ENOENT;  // no entry for this user
    return false;
  }
  size_t n = std::strlen(found->pw_dir);
  if (n >= size) {
    errno = ERANGE;
    return false;
  }
  std::memcpy(buf, found->pw_dir, n + 1);
  return true;
}

// The number of processors the calling thread may run on, or -1, on which UsableProcessors falls
// back to the count of those online. EINVAL means the kernel's mask is larger than the one
// offered, so the size doubles from 1024 up to 1048576 processors.
int64_t SysAffinity() {
  // The mask grows with the machine: ask again with more room while it is too small.
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<size_t>(n));
    if (!set) return -1;
    size_t size = CPU_ALLOC_SIZE(static_cast<size_t>(n));
    CPU_ZERO_S(size, set);
    int rc = ::sched_getaffinity(0, size, set);
    int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (errno != EINVAL) return -1;
  }
  return -1;
}

// Filled by position, so the order must match the fields of SysTable. Swapping two entries of the
// same signature, such as SysRemove and SysRemoveFolder, would still compile and call the wrong
// one.
const SysTable kDefaultSys = {SysAlloc, SysRelease, SysOpen,   SysRead,   SysWrite,     SysSize,
                              SysSeek,  SysClose,   SysRemove, SysRename, SysOpenFolder,
                              SysFreeSpace,
                              // the POSIX body's own
                              SysStatus, SysReadFolder, SysCloseFolder, SysMakeFolder,
                              SysRemoveFolder, SysMakeTempFolder, SysCurrentFolder,
                              SysChangeFolder, SysSetModTime, SysReadLink, SysRealPath,
                              SysCopyRange, SysOpenWatches, SysWatchFolder, SysReadWatches,
                              SysSpawn,
                              // files and anchored folders
                              SysFileStatus, SysLock, SysSetMode, SysOpenIn, SysMakeFolderIn,
                              SysStatusIn, SysRemoveIn, SysSetModTimeIn,
                              // the user
                              SysUserHome, SysTryLock,
                              // both bodies
                              SysAffinity,
                              SysListIn,     SysReadAt,     SysOpenReadIn,
                              SysRenameIn, SysRemoveFolderIn, SysMoveIn};

}  // namespace

// ---------------------------------------------------------------- 2. the table

const SysTable& backend::DefaultTable() { return kDefaultSys; }

// ---------------------------------------------------------------- 3. characters, strings

bool IsLeadByte(unsigned char) { return false; }

namespace posix {

// Null gives an empty string, and a\b becomes a/b. Going byte by byte is sound for UTF-8, where no
// byte of a longer character equals a backslash.
std::string Native(const char* path) {
  std::string s = path ? path : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace posix
}  // namespace plat
