// Own files: the identities of the files a build must never take as its own
// sources (its output, its temporaries, the archive it updates). One table
// for the process, behind a lock (on Windows the one of the body that holds
// the process's share, common/share.h); both backends give the identities.

#include <algorithm>
#include <mutex>
#include <vector>

#include "common/backend.h"
#include "common/share.h"
#include "platform.h"

namespace plat {

namespace {

std::mutex g_lock;
std::vector<FileId> g_excluded;  // a build registers a handful

bool Add(const FileId& id) {
  if (const common::Share* share = common::Remote()) return share->excludeId(id);
  return common::ExcludeLocal(id);
}

}  // namespace

bool common::ExcludeLocal(const FileId& id) {
  return common::Guarded(false, [&] {
    std::lock_guard<std::mutex> hold(g_lock);
    if (std::find(g_excluded.begin(), g_excluded.end(), id) == g_excluded.end())
      g_excluded.push_back(id);
    return true;
  });
}

bool ExcludeFromSources(const char* path) {
  FileId id;
  return PathIdentity(path, &id) && Add(id);  // PathIdentity keeps its reason
}

bool ExcludeFileFromSources(FileHandle h) {
  FileId id;
  return FileIdentity(h, &id) && Add(id);
}

void ClearExcludedSources() {
  if (const common::Share* share = common::Remote()) return share->clearExcluded();
  common::Guarded(false, [] {
    std::lock_guard<std::mutex> hold(g_lock);
    g_excluded.clear();
    return true;
  });
}

bool IsExcludedSource(const FileId& id) {
  if (const common::Share* share = common::Remote()) return share->isExcluded(id);
  return common::Guarded(false, [&] {
    std::lock_guard<std::mutex> hold(g_lock);
    return std::find(g_excluded.begin(), g_excluded.end(), id) != g_excluded.end();
  });
}

}  // namespace plat
