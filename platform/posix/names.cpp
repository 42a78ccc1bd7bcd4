// Names: the short form, the full form and the current directory.
//
// Divisions
//   1. short form      - ShortPath
//   2. full form, cwd  - FullPath, GetCwd, SetCwd

#include <errno.h>
#include <limits.h>

#include <string>
#include <vector>

#include "common/grow.h"
#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

using common::Fail;
using common::FailErrno;

}  // namespace

// ---------------------------------------------------------------- 1. short form

uint32_t ShortPath(const char* path, char* buf, uint32_t size) {
  if (!path || !*path) return Fail(0u, ENOENT);
  return common::Guarded<uint32_t>(0, [&] {
    std::string out;
    // A component that does not exist makes ShortForm fail, so the result is 0 with an error kept,
    // never a partly shortened path.
    if (!posix::ShortForm(path, &out)) return FailErrno(0u);
    return posix::CopyOut(out, buf, size);
  });
}

// ---------------------------------------------------------------- 2. full form, cwd

namespace {

bool CurrentDir(std::string* cwd) {
  std::vector<char> buf(PATH_MAX);
  // The last try has 2 MiB; a failure keeps getcwd's errno.
  common::Fill r = common::GrowUntilFilled(&buf, 2u << 20, [](std::vector<char>& b) {
    if (Sys().currentFolder(b.data(), b.size())) return common::Fill::kDone;
    // Only ERANGE asks for a larger buffer; any other error ends the attempts at once, and *cwd is
    // then left as it was.
    return errno == ERANGE ? common::Fill::kTooSmall : common::Fill::kFailed;
  });
  if (r != common::Fill::kDone) return false;
  *cwd = buf.data();
  return true;
}

}  // namespace

uint32_t FullPath(const char* path, char* buf, uint32_t size) {
  if (!path) return Fail(0u, EINVAL);
  return common::Guarded<uint32_t>(0, [&] {
    std::string joined = posix::Native(path);
    if (joined.empty() || joined[0] != '/') {
      std::string cwd;
      if (!CurrentDir(&cwd)) return FailErrno(0u);
      // An empty path stands for the current directory itself. With the current directory "/", "a"
      // joins to "//a"; the doubled separator does no harm, since Components yields no empty ones.
      joined = joined.empty() ? cwd : cwd + "/" + joined;
    }
    std::vector<std::string> kept;
    for (std::string& comp : posix::Components(joined)) {
      if (comp == ".") continue;
      if (comp == "..") {
        // Worked on the text alone, without asking the system, so the path need not exist and a
        // link before ".." is not followed. At the root there is nothing to drop: "/../a" gives
        // "/a".
        if (!kept.empty()) kept.pop_back();
        continue;
      }
      kept.push_back(std::move(comp));
    }
    std::string out;
    for (const std::string& comp : kept) out += "/" + comp;
    // The root has no components left and still needs its "/". Otherwise a trailing separator is
    // kept: "b\" in "/w" gives "/w/b/", while "b\.." gives "/w".
    if (out.empty() || (*path && IsSeparator(joined.back()))) out += "/";
    return posix::CopyOut(out, buf, size);
  });
}

uint32_t GetCwd(char* buf, uint32_t size) {
  return common::Guarded<uint32_t>(0, [&] {
    std::string cwd;
    if (!CurrentDir(&cwd)) return FailErrno(0u);
    return posix::CopyOut(cwd, buf, size);
  });
}

bool SetCwd(const char* path) {
  if (!path || !*path) {
    common::KeepError(ENOENT);
    return false;
  }
  return common::Guarded(false, [&] {
    if (Sys().changeFolder(posix::Resolve(path, false).c_str())) return true;
    common::KeepErrno();
    return false;
  });
}

}  // namespace plat
