// The alias cache of the libraries and hosts: the per-folder cache of the
// alias maps aliases.cpp makes, and resolving paths through it.
//
// A folder's map is listed once and kept while nothing changes its names.
// Where the system can watch a folder (inotify), a change of its names is an
// event, and a folder reached from the root through watched folders only is
// used without a single system call; the queue of events is read once per
// resolution. Elsewhere a folder's status is compared with its stamp, as
// before, which costs one status call per folder.
//
// Divisions
//   1. folder cache  - entries, watches, events, listing
//   2. the walk      - one component at a time from the root
//   3. services      - CurrentFolderMap, FindEntry, Resolve, ShortForm

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform.h"
#include "posix/internal.h"

namespace plat {
namespace posix {

// ---------------------------------------------------------------- 1. folder cache

namespace {

// What says whether a folder changed since it was listed, where it is not
// watched.
struct Stamp {
  struct timespec mtime, ctime;
  off_t size;
  nlink_t links;
  bool operator==(const Stamp& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           size == o.size && links == o.links;
  }
};

Stamp StampOf(const struct stat& st) {
  return Stamp{st.st_mtim, st.st_ctim, st.st_size, st.st_nlink};
}

// One listed folder, keyed by its absolute path as walked (real names).
struct Entry {
  std::shared_ptr<const FolderMap> map;
  dev_t dev;
  ino_t ino;
  Stamp stamp;
  int watch;  // -1: not watched, checked against its stamp
};

constexpr size_t kMaxFolders = 4096;
constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::mutex g_cacheLock;
std::map<std::string, Entry> g_cache;
std::unordered_map<int, std::vector<std::string>> g_keysOfWatch;
intptr_t g_watches = -1;      // the set of watches; -1 before the first
bool g_watchesFailed = false;  // the system has none to give: stamps only
bool g_watchRefused = false;   // the last folder could not be watched (a limit)
bool g_forked = false;         // in a child of fork(): the queue is the parent's
// Counts the changes to the cache that drop or replace a folder's map: a
// folder remembered at one count is current while the count stays.
uint64_t g_generation = 0;

void AfterFork() { g_forked = true; }

// The path of name inside the folder at key.
std::string Child(const std::string& key, const std::string& name) {
  return key == "/" ? "/" + name : key + "/" + name;
}

// Forgets key and every folder below it.
void DropTree(const std::string& key) {
  ++g_generation;
  const std::string below = key == "/" ? "/" : key + "/";
  g_cache.erase(key);
  for (auto it = g_cache.lower_bound(below);
       it != g_cache.end() && it->first.compare(0, below.size(), below) == 0;)
    it = g_cache.erase(it);
}

// Forgets everything, watches included.
void DropAll() {
  ++g_generation;
  g_cache.clear();
  g_keysOfWatch.clear();
  if (g_watches >= 0 && !g_forked) Sys().close(g_watches);
  g_watches = -1;
  g_forked = false;
}

// A watch on the names of the folder at key; -1 when there can be none.
int Watch(const std::string& key) {
  if (g_watchesFailed) return -1;
  if (g_forked) DropAll();
  if (g_watches < 0) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, AfterFork); });
    g_watches = Sys().openWatches();
    if (g_watches < 0) {
      g_watchesFailed = true;
      return -1;
    }
  }
  int watch = Sys().watchFolder(g_watches, key.c_str(), kWatchedEvents);
  g_watchRefused = watch < 0;
  if (watch < 0) return -1;
  std::vector<std::string>& keys = g_keysOfWatch[watch];
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  return watch;
}

void Apply(const struct inotify_event& e) {
  if (e.mask & IN_Q_OVERFLOW) {
    ++g_generation;
    g_cache.clear();
    return;
  }
  auto it = g_keysOfWatch.find(e.wd);
  if (it == g_keysOfWatch.end()) return;
  const bool gone = (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
  for (const std::string& key : it->second) {
    if (gone) {
      DropTree(key);
    } else {
      // Its names changed: its aliases may have; a folder of that name below
      // it is not the one that was listed.
      ++g_generation;
      g_cache.erase(key);
      if (e.len > 0) DropTree(Child(key, e.name));
    }
  }
  if (e.mask & IN_IGNORED) g_keysOfWatch.erase(it);
}

// Applies every change the watches saw since the last call.
void ReadEvents() {
  if (g_forked) DropAll();
  if (g_watches < 0) return;
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    int64_t n = Sys().readWatches(g_watches, buf, sizeof buf);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      DropAll();  // the watches cannot be trusted any more
      return;
    }
    for (int64_t at = 0; at + static_cast<int64_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      Apply(*e);
      at += static_cast<int64_t>(sizeof(struct inotify_event) + e->len);
    }
  }
}

// Lists the folder at native path where (the folder whose status is st).
std::shared_ptr<FolderMap> List(const std::string& where, const struct stat& st) {
  std::shared_ptr<FolderMap> map = ListFolderMap(where);
  if (!map) return nullptr;
  // A change within the same clock tick as the listing keeps the stamp;
  // such a map is listed again when it misses a name.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  map->racy = st.st_mtim.tv_sec + 2 > now.tv_sec || st.st_ctim.tv_sec + 2 > now.tv_sec;
  return map;
}

// ---------------------------------------------------------------- 2. the walk

// A path walked one component at a time: from the root for an absolute path,
// and for a relative one from the current folder, itself reached from the
// root, so that its map is trusted only when every folder above it is
// watched. Callers hold g_cacheLock.
class Walk {
 public:
  explicit Walk(const std::string& native) {
    ReadEvents();
    if (!native.empty() && native[0] == '/') {
      key_ = "/";
      return;
    }
    char cwd[4096];
    if (!Sys().currentFolder(cwd, sizeof cwd) || cwd[0] != '/') {
      trusted_ = false;  // no key: each folder on the way is checked on its own
      return;
    }
    key_ = "/";
    for (const std::string& comp : Components(cwd)) EnterLooked(comp);
  }

  // The entry comp of the folder reached so far; false when there is none.
  bool Find(const std::string& comp, Found* found) {
    const FolderMap* map = Map(false);
    if (map && LookUpEntry(*map, comp, found)) return true;
    if (map && map->racy && !watched_) {
      map = Map(true);
      if (map && LookUpEntry(*map, comp, found)) return true;
    }
    if (map) {
      errno = ENOENT;
      return false;
    }
    // An unlistable folder still lets a name through that exists as it is;
    // its alias is unknown.
    struct stat st;
    if (!Status(Here() + comp, false, &st)) return false;
    found->name = comp;
    found->alias.clear();
    found->type = TypeOf(st);
    found->listed = false;
    return true;
  }

  // Goes on into name: "." or "..", or an entry as Find gave it.
  void Enter(const std::string& name, unsigned char type) {
    if (name == ".") return;
    // "..", a link or a folder of unknown kind may lead anywhere: the key no
    // longer names the folder by itself.
    if (name == ".." || type != DT_DIR) trusted_ = false;
    if (!key_.empty()) key_ = Child(key_, name);
    relative_ += name + "/";
    map_.reset();
    loaded_ = false;
  }

  // Goes on into name, looking up its type first.
  void EnterLooked(const std::string& name) {
    Found found;
    bool known = name != "." && name != ".." && Find(name, &found) && found.name == name;
    Enter(name, known ? found.type : static_cast<unsigned char>(DT_UNKNOWN));
  }

  // The map of the folder reached so far, or nullptr (errno says why);
  // relist lists it again whatever the cache knows.
  const FolderMap* Map(bool relist) {
    if (loaded_ && !relist) return map_.get();
    loaded_ = true;
    map_.reset();
    watched_ = false;
    auto it = key_.empty() ? g_cache.end() : g_cache.find(key_);
    if (!relist && it != g_cache.end() && it->second.watch >= 0 && trusted_) {
      watched_ = true;  // kept current by its watch: no call at all
      map_ = it->second.map;
      return map_.get();
    }
    const std::string where = Here();
    struct stat st;
    if (!Status(where, true, &st)) return Untrusted();
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return Untrusted();
    }
    if (!relist && it != g_cache.end() && it->second.dev == st.st_dev &&
        it->second.ino == st.st_ino &&
        (it->second.watch >= 0 || it->second.stamp == StampOf(st))) {
      // A folder listed while watches were refused gets one once they are
      // given again (listed anew, so that the watch covers the map).
      const bool watchNow = it->second.watch < 0 && !key_.empty() && !g_watchRefused &&
                            !g_watchesFailed;
      if (!watchNow) {
        Keep(it->second.map, it->second.watch >= 0);
        return map_.get();
      }
    }
    // The watch comes first, so that no change after the listing is missed.
    int watch = key_.empty() ? -1 : Watch(key_);
    std::shared_ptr<FolderMap> map = List(where, st);
    if (!map) return Untrusted();
    if (!key_.empty()) {
      if (g_cache.size() >= kMaxFolders && g_cache.find(key_) == g_cache.end()) {
        DropAll();
        watch = -1;  // it went with the others
      }
      ++g_generation;
      g_cache[key_] = Entry{map, st.st_dev, st.st_ino, StampOf(st), watch};
    }
    Keep(std::move(map), watch >= 0);
    return map_.get();
  }

  // The map Map gave, shared with the cache.
  std::shared_ptr<const FolderMap> Shared() const { return map_; }
  bool Watched() const { return watched_; }
  // Every folder on the way and the current one are kept current by watches:
  // the walk would end here again while nothing changes.
  bool Current() const { return trusted_ && watched_ && loaded_ && !key_.empty(); }
  const std::string& Key() const { return key_; }

  // Goes straight to the folder at key, whose current map is map (a walk
  // that was Current there, with nothing changed since).
  void JumpTo(const std::string& key, std::shared_ptr<const FolderMap> map) {
    key_ = key;
    relative_.clear();
    trusted_ = true;
    watched_ = true;
    loaded_ = true;
    map_ = std::move(map);
  }

  // The folder reached so far as a path for the system, ending in '/' (""
  // for the current folder when its absolute path is unknown).
  std::string Here() const {
    if (key_.empty()) return relative_;
    return key_ == "/" ? key_ : key_ + "/";
  }

 private:
  void Keep(std::shared_ptr<const FolderMap> map, bool watched) {
    watched_ = watched;
    if (!watched) trusted_ = false;
    map_ = std::move(map);
  }

  const FolderMap* Untrusted() {
    trusted_ = false;
    return nullptr;
  }

  std::string key_;       // absolute path as walked; "" when unknown
  std::string relative_;  // the components walked, for a walk without a key
  bool trusted_ = true;   // every folder on the way is watched, no link, no ".."
  bool watched_ = false;  // the current map is kept current by a watch
  bool loaded_ = false;
  std::shared_ptr<const FolderMap> map_;
};

// Walks every component of the native path folder; false when one is missing.
bool WalkInto(Walk* walk, const std::string& folder) {
  for (const std::string& comp : Components(folder)) {
    Found found;
    if (comp == "." || comp == "..") {
      walk->Enter(comp, DT_UNKNOWN);
    } else if (walk->Find(comp, &found)) {
      walk->Enter(found.name, found.type);
    } else {
      return false;
    }
  }
  return true;
}

// True when the entry found (followed by a separator) is a folder.
bool IsFolder(const Walk& walk, const Found& found) {
  if (found.type == DT_DIR) return true;
  if (found.type != DT_LNK && found.type != DT_UNKNOWN) return false;
  struct stat st;
  return Status(walk.Here() + found.name, true, &st) && S_ISDIR(st.st_mode);
}

// The folder of the last path resolved (and of the last short form made):
// a tree walks a folder's files one after another, and each would walk from
// the root again to the same map. given: the path up to its last separator
// as the caller spelled it; out: what the walk made of it.
struct LastFolder {
  std::string given;
  std::string out;
  std::string key;
  std::shared_ptr<const FolderMap> map;
  uint64_t generation = 0;
};

LastFolder g_lastResolved;
LastFolder g_lastShortened;
LastFolder g_lastListed;  // given: the folder itself; no out

// The length of path's folder part (up to and including the separator before
// its last name) when that name can take the fast way: an absolute path that
// ends in a name, not "." or "..", or in a name and one separator; else 0.
// *nameEnd: where the name ends.
size_t FolderPartOf(const std::string& path, size_t* nameEnd) {
  size_t end = path.size();
  if (end > 0 && IsSeparator(path[end - 1])) --end;
  if (end == 0 || !IsSeparator(path[0]) || IsSeparator(path[end - 1])) return 0;
  size_t i = end;
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  const size_t nameLength = end - i;
  if ((nameLength == 1 && path[i] == '.') ||
      (nameLength == 2 && path[i] == '.' && path[i + 1] == '.'))
    return 0;
  *nameEnd = end;
  return i;
}

// Positions walk at the remembered folder when path's folder part is the one
// last remembers and nothing changed since; then *out holds what the walk
// made of that part. Called after walk's construction read the events.
bool ResumeAt(const LastFolder& last, const std::string& path, size_t folderPart, Walk* walk,
              std::string* out) {
  if (folderPart == 0 || !last.map || last.generation != g_generation ||
      last.given.size() != folderPart || path.compare(0, folderPart, last.given) != 0)
    return false;
  walk->JumpTo(last.key, last.map);
  *out = last.out;
  return true;
}

// Remembers where walk stands (the folder of path) when it is current there.
void Remember(LastFolder* last, const std::string& path, size_t folderPart, const Walk& walk,
              const std::string& out) {
  if (folderPart == 0 || !walk.Current()) return;
  last->given.assign(path, 0, folderPart);
  last->out = out;
  last->key = walk.Key();
  last->map = walk.Shared();
  last->generation = g_generation;
}

}  // namespace

// ---------------------------------------------------------------- 3. services

std::shared_ptr<const FolderMap> CurrentFolderMap(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  Walk walk(folder);
  // The folder asked for last (a walk asks twice: for its names that cannot
  // be named, then for its listing), while nothing changed.
  const bool absolute = !folder.empty() && folder[0] == '/';
  if (absolute && g_lastListed.map && g_lastListed.generation == g_generation &&
      g_lastListed.given == folder)
    return g_lastListed.map;
  if (!WalkInto(&walk, folder) || !walk.Map(false)) return nullptr;
  // A listing shows the folder as it is now: without a watch, list it again.
  if (!walk.Watched() && !walk.Map(true)) return nullptr;
  if (absolute && walk.Current()) {
    g_lastListed.given = folder;
    g_lastListed.map = walk.Shared();
    g_lastListed.generation = g_generation;
  }
  return walk.Shared();
}

bool FindEntry(const std::string& folder, const std::string& comp, Found* found) {
  std::lock_guard<std::mutex> hold(g_cacheLock);
  Walk walk(folder);
  return WalkInto(&walk, folder) && walk.Find(comp, found);
}

std::string Resolve(const char* path, bool forCreate) {
  std::string native = Native(path);
  if (native.empty()) return native;
  // Every alias holds '~': a path without one names only real names, which
  // the walk would hand back as they are. No lock, listing or probe for it
  // (the common case, and the one every worker of a build hits per file).
  if (native.find('~') == std::string::npos) return native;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  Walk walk(native);
  size_t nameEnd = 0;
  const size_t folderPart = FolderPartOf(native, &nameEnd);
  std::string out;
  if (ResumeAt(g_lastResolved, native, folderPart, &walk, &out)) {
    const std::string comp = native.substr(folderPart, nameEnd - folderPart);
    Found f;
    out += !forCreate && walk.Find(comp, &f) ? f.name : comp;
    if (nameEnd < native.size()) out += '/';
    return out;
  }
  const std::vector<std::string> parts = Components(native);
  out = native[0] == '/' ? "/" : "";
  bool found = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& comp = parts[i];
    const bool last = i + 1 == parts.size();
    Found f;
    if (!found || comp == "." || comp == ".." || (forCreate && last)) {
      out += comp;
      if (found && !last) walk.Enter(comp, DT_UNKNOWN);
    } else if (walk.Find(comp, &f)) {
      if (last) Remember(&g_lastResolved, native, folderPart, walk, out);
      out += f.name;
      if (!last) walk.Enter(f.name, f.type);
    } else {
      found = false;  // the rest goes on as it is
      out += comp;
    }
    if (!last) out += '/';
  }
  if (native.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool ShortForm(const std::string& given, std::string* out) {
  const std::string native = Native(given.c_str());
  if (native.empty()) return false;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  Walk walk(native);
  size_t nameEnd = 0;
  const size_t folderPart = FolderPartOf(given, &nameEnd);
  if (ResumeAt(g_lastShortened, given, folderPart, &walk, out)) {
    const std::string comp = given.substr(folderPart, nameEnd - folderPart);
    Found found;
    if (!walk.Find(comp, &found)) return false;
    const std::string& shortForm = IsLegal83(comp) ? comp : found.alias;
    if (shortForm.empty()) return false;
    if (nameEnd < given.size() && !IsFolder(walk, found)) {
      errno = ENOTDIR;
      return false;
    }
    *out += shortForm;
    if (nameEnd < given.size()) *out += given[nameEnd];
    return true;
  }
  // Each component on its own, the separators exactly as given, so that the
  // short form of a folder is a prefix of the short forms beneath it.
  out->clear();
  bool dots = false;  // the path ends in "." or "..", which the walk takes on trust
  size_t i = 0;
  while (i <= given.size()) {
    size_t j = i;
    while (j < given.size() && !IsSeparator(given[j])) ++j;
    if (j > i) {
      const std::string comp = given.substr(i, j - i);
      dots = comp == "." || comp == "..";
      Found found;
      if (dots) {
        *out += comp;
        walk.Enter(comp, DT_UNKNOWN);
      } else {
        if (!walk.Find(comp, &found)) return false;
        std::string shortForm = IsLegal83(comp) ? comp : found.alias;
        if (shortForm.empty()) return false;  // no alias known or none left
        if (j < given.size() && !IsFolder(walk, found)) {
          errno = ENOTDIR;
          return false;
        }
        if (i == folderPart) Remember(&g_lastShortened, given, folderPart, walk, *out);
        *out += shortForm;
        walk.Enter(found.name, found.type);
      }
    }
    if (j < given.size()) *out += given[j];
    i = j + 1;
  }
  struct stat st;
  return !dots || Status(walk.Here(), true, &st);
}
}  // namespace posix
}  // namespace plat
