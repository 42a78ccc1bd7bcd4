// Folder listing: FindFirst, FindNext, FindEnd; the names they leave out.
//
// Divisions
//   1. wildcards - case-insensitive '*' and '?'
//   2. entries   - one FindData from a name and its status
//   3. listing   - the snapshot taken at FindFirst and walked by FindNext
//   4. left out  - names holding '\', which no path can name here; special files
//   5. whole      - ListFolder: every entry at once, relative to the open folder

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. wildcards

bool Matches(const char* pattern, const char* name) {
  const char* star = nullptr;  // the last '*' seen, and where its run began
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern && AsciiUpper(*pattern) == AsciiUpper(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool MatchesEntry(const std::string& pattern, const std::string& name) {
  if (pattern == "*" || pattern == "*.*") return true;  // names without a dot too
  return Matches(pattern.c_str(), name.c_str());
}

// ---------------------------------------------------------------- 2. entries

// One entry from its folder (a native path ending in '/', or ""), the same
// folder open (a descriptor, or -1: taken by path), its name, alias and the
// type its listing gave (DT_UNKNOWN when not known): one status call, or two
// for a link.
bool FillEntry(const std::string& folder, intptr_t open, const std::string& name,
               const std::string& alias, unsigned char type, FindData* out) {
  if (name.size() >= sizeof out->name || alias.size() >= sizeof out->shortName) return false;
  struct stat st;
  uint32_t attributes = open >= 0 ? posix::AttributesIn(open, name, type, &st)
                                  : posix::AttributesAt(folder + name, name, type, &st);
  if (attributes == kNoAttributes) return false;
  posix::FillFindData(name, attributes, st, out);
  std::memcpy(out->shortName, alias.c_str(), alias.size() + 1);
  return true;
}

// ---------------------------------------------------------------- 3. listing

struct Listing {
  std::vector<FindData> entries;
  size_t next = 0;
};

// The folder part of pattern as a native path ending in '/' ("" for none),
// and its last component.
void SplitPattern(const std::string& native, std::string* folder, std::string* last) {
  size_t slash = native.rfind('/');
  if (slash == std::string::npos) {
    folder->clear();
    *last = native;
  } else {
    *folder = native.substr(0, slash + 1);
    *last = native.substr(slash + 1);
  }
}

void Collect(const std::string& folder, const std::string& last, Listing* listing) {
  FindData data;
  if (last.find_first_of("*?") == std::string::npos) {
    // One entry, named by its name as spelled or by its alias in any case.
    posix::Found found;
    if (posix::FindEntry(folder, last, &found) && (found.listed || posix::IsLegal83(found.name)) &&
        FillEntry(folder, -1, found.name, found.alias, found.type, &data))
      listing->entries.push_back(data);
    return;
  }
  std::shared_ptr<const posix::FolderMap> map = posix::CurrentFolderMap(folder);
  if (!map) return;
  // Each entry's status relative to the folder, which spares the system a
  // walk of the whole path per entry.
  struct OpenFolder {
    intptr_t fd;
    ~OpenFolder() {
      if (fd >= 0) Sys().close(fd);
    }
  } open{Sys().openIn(AT_FDCWD, folder.empty() ? "." : folder.c_str(), false)};
  for (const char* dot : {".", ".."})
    if (MatchesEntry(last, dot) && FillEntry(folder, open.fd, dot, "", DT_DIR, &data))
      listing->entries.push_back(data);
  for (size_t i = 0; i < map->names.size(); ++i) {
    const std::string& name = map->names[i];
    if (!MatchesEntry(last, name)) continue;
    if (FillEntry(folder, open.fd, name, map->aliases[i], map->types[i], &data))
      listing->entries.push_back(data);
  }
}

}  // namespace

FindHandle FindFirst(const char* pattern, FindData* out) {
  if (!pattern || !*pattern || !out) {
    common::KeepError(ENOENT);
    return nullptr;
  }
  return common::Guarded<FindHandle>(nullptr, [&]() -> FindHandle {
    std::string folder, last;
    SplitPattern(posix::Native(pattern), &folder, &last);
    if (last.empty()) {
      common::KeepError(ENOENT);
      return nullptr;
    }
    if (!folder.empty()) folder = posix::Resolve(folder.c_str(), false);
    if (!folder.empty() && folder.back() != '/') folder += '/';

    std::unique_ptr<Listing> listing(new Listing);
    errno = ENOENT;  // nothing matched, unless a call says otherwise
    Collect(folder, last, listing.get());
    if (listing->entries.empty()) {
      common::KeepErrno();
      return nullptr;
    }
    *out = listing->entries[listing->next++];
    return listing.release();
  });
}

bool FindNext(FindHandle h, FindData* out) {
  Listing* listing = static_cast<Listing*>(h);
  if (!listing || !out || listing->next >= listing->entries.size()) return false;
  *out = listing->entries[listing->next++];
  return true;
}

void FindEnd(FindHandle h) { delete static_cast<Listing*>(h); }

// ---------------------------------------------------------------- 4. left out

namespace {

// One folder of the search below: its descriptor, its path relative to the
// folder searched, and its subfolders not yet searched.
struct Searched {
  intptr_t fd;
  std::string at;
  std::vector<std::string> folders;  // byte order
  size_t next = 0;
};

// The first name holding '\' directly in the folder fd (byte order) into
// *name, its real subfolders into *folders; false when it cannot be listed.
bool SearchOne(intptr_t fd, bool tree, std::string* name, std::vector<std::string>* folders) {
  void* dir = Sys().listIn(fd);
  if (!dir) return false;
  errno = 0;
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const struct dirent* e = static_cast<const struct dirent*>(Sys().readFolder(dir))) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (std::strchr(e->d_name, '\\')) {
      if (name->empty() || e->d_name < *name) *name = e->d_name;
    } else if (tree && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
      entries.emplace_back(e->d_name, e->d_type);
    }
  }
  const int why = errno;
  Sys().closeFolder(dir);
  if (why != 0) return false;
  if (!name->empty()) return true;
  for (auto& e : entries) {
    struct stat st;
    if (e.second == DT_UNKNOWN && !(Sys().statusIn(fd, e.first.c_str(), false, &st) && S_ISDIR(st.st_mode)))
      continue;
    folders->push_back(std::move(e.first));
  }
  std::sort(folders->begin(), folders->end());
  return true;
}

}  // namespace

uint32_t UnnamableEntry(const char* folder, bool tree, char* buf, uint32_t size) {
  if (!folder || !buf) {
    common::KeepError(EINVAL);
    return 0;
  }
  return common::Guarded<uint32_t>(0, [&]() -> uint32_t {
    int keep = errno;
    if (!tree && *folder) {
      // One folder: its map tells, the one its listing is about to use (a
      // walk asks for both), so that the folder is listed once, not twice.
      std::string native = posix::Resolve(folder, false);
      if (native.back() != '/') native += '/';
      std::shared_ptr<const posix::FolderMap> map = posix::CurrentFolderMap(native);
      errno = keep;
      if (!map || map->unnamable.empty()) return 0u;
      return common::CopyOut(map->unnamable, buf, size);
    }
    // Folder to folder through descriptors, each real subfolder opened
    // relative to its parent's (never a link), without the alias cache:
    // a folder that cannot be opened or listed holds nothing that is lost.
    std::string root = *folder ? posix::Resolve(folder, false) : std::string(".");
    intptr_t top = Sys().openIn(AT_FDCWD, root.c_str(), false);
    if (top < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      char real[4096];  // the folder named may be a link: the one it leads to
      if (Sys().realPath(root.c_str(), real, sizeof real)) top = Sys().openIn(AT_FDCWD, real, false);
    }
    if (top < 0) {
      errno = keep;
      return 0u;
    }
    std::vector<Searched> stack;
    struct Closed {
      std::vector<Searched>* stack;
      ~Closed() {
        for (Searched& f : *stack) Sys().close(f.fd);
      }
    } closed{&stack};
    stack.push_back(Searched{top, std::string(), {}, 0});
    std::string name;
    if (SearchOne(top, tree, &name, &stack.back().folders) && !name.empty())
      return common::CopyOut(name, buf, size);
    while (!stack.empty()) {
      Searched& f = stack.back();
      if (f.next == f.folders.size()) {
        Sys().close(f.fd);
        stack.pop_back();
        continue;
      }
      const std::string& sub = f.folders[f.next++];
      intptr_t fd = Sys().openIn(f.fd, sub.c_str(), false);
      if (fd < 0) continue;
      Searched child{fd, f.at + sub + "/", {}, 0};
      name.clear();
      bool listed = SearchOne(fd, tree, &name, &child.folders);
      if (listed && !name.empty()) {
        Sys().close(fd);
        return common::CopyOut(child.at + name, buf, size);
      }
      stack.push_back(std::move(child));
    }
    errno = keep;
    return 0u;
  });
}

bool ForEachNameWithBackslash(const char* folder, void (*each)(const char* name, void* context),
                              void* context) {
  if (!folder || !*folder || !each) {
    common::KeepError(ENOENT);
    return false;
  }
  return common::Guarded(false, [&] {
    std::string where = posix::Resolve(posix::Native(folder).c_str(), false);
    // Closed on every way out, an allocation that throws included.
    struct Listed {
      void* dir;
      ~Listed() {
        if (dir) Sys().closeFolder(dir);
      }
    } listed{Sys().openFolder(where.c_str())};
    if (!listed.dir) {
      common::KeepErrno();
      return false;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const struct dirent* e = static_cast<const struct dirent*>(Sys().readFolder(listed.dir)))
      if (std::strchr(e->d_name, '\\')) names.emplace_back(e->d_name);
    const int why = errno;  // readFolder clears it: set, the listing broke off
    Sys().closeFolder(listed.dir);
    listed.dir = nullptr;
    if (why != 0) {
      common::KeepError(why);
      return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) each(name.c_str(), context);
    return true;
  });
}

bool NamesAreBytes() { return true; }

const char* SpecialFileKind(const char* path) {
  if (!path || !*path) return "";
  return common::Guarded("", [&] {
    struct stat st {};
    if (!posix::Status(posix::Resolve(path, false), false, &st)) return "";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    return "";
  });
}

// ---------------------------------------------------------------- 5. whole

namespace {

struct WholeListing {
  void* dir = nullptr;  // from the table's openFolder, held for the entries' status calls
  int fd = -1;
  std::vector<posix::ListedName> names;  // byte order
  ~WholeListing() {
    if (dir) Sys().closeFolder(dir);
  }
};

}  // namespace

namespace posix {

bool ReadNames(void* dir, std::vector<ListedName>* names) {
  errno = 0;
  while (const struct dirent* e = static_cast<const struct dirent*>(Sys().readFolder(dir)))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names->push_back({e->d_name, e->d_type, static_cast<uint64_t>(e->d_ino)});
  if (errno != 0) return false;  // readFolder clears it: set, the listing broke off
  // The C library's sort, on pointers, then the entries moved once into
  // their order: a sort of this type of its own would put its own copy of
  // the algorithm into every companion. Names in a folder are unique, so
  // the order is the same as any other sort's.
  std::vector<ListedName*> order(names->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = &(*names)[i];
  if (order.size() > 1)  // an empty vector's data may be null, which qsort never takes
    std::qsort(order.data(), order.size(), sizeof order[0], [](const void* a, const void* b) {
      return (*static_cast<ListedName* const*>(a))->name.compare((*static_cast<ListedName* const*>(b))->name);
    });
  std::vector<ListedName> sorted;
  sorted.reserve(order.size());
  for (ListedName* n : order) sorted.push_back(std::move(*n));
  names->swap(sorted);
  return true;
}

}  // namespace posix

FolderListing ListFolder(const char* folder, FileId* folderId, uint32_t* count) {
  if (!folder || !*folder || !count) {
    common::KeepError(ENOENT);
    return nullptr;
  }
  return common::Guarded<FolderListing>(nullptr, [&]() -> FolderListing {
    std::unique_ptr<WholeListing> l(new WholeListing);
    l->dir = Sys().openFolder(posix::Resolve(folder, false).c_str());
    if (!l->dir) {
      common::KeepErrno();
      return nullptr;
    }
    l->fd = ::dirfd(static_cast<DIR*>(l->dir));
    if (folderId) {
      struct stat st;
      if (l->fd < 0 || !Sys().fileStatus(l->fd, &st)) {
        common::KeepErrno();
        return nullptr;
      }
      *folderId = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    if (!posix::ReadNames(l->dir, &l->names)) {
      common::KeepErrno();
      return nullptr;
    }
    if (l->names.size() > UINT32_MAX) {
      common::KeepError(EOVERFLOW);
      return nullptr;
    }
    *count = static_cast<uint32_t>(l->names.size());
    return l.release();
  });
}

namespace {

// Entry index of l; settle: a regular file gets its status call too.
bool EntryAt(FolderListing listing, uint32_t index, bool settle, ListedEntry* out) {
  auto* l = static_cast<WholeListing*>(listing);
  if (!l || !out || index >= l->names.size()) {
    common::KeepError(EINVAL);
    return false;
  }
  const std::string& name = l->names[index].name;
  const unsigned char type = l->names[index].type;
  out->name = name.c_str();
  out->size = 0;
  out->id = FileId{0, 0};
  out->unnamable = name.find('\\') != std::string::npos;
  out->sized = true;
  out->listedIndex = l->names[index].index;
  const uint32_t hidden = name[0] == '.' ? kAttrHidden : 0u;
  switch (type) {
    case DT_DIR:  // its own listing tells its identity
      out->attributes = kAttrDirectory | hidden;
      return true;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      out->attributes = kAttrDevice | hidden;
      return true;
    case DT_REG:
      if (settle) break;
      out->attributes = hidden ? hidden : static_cast<uint32_t>(kAttrNormal);
      out->sized = false;
      return true;
    default:
      break;
  }
  struct stat st;  // zero for a link to nothing
  out->attributes = posix::AttributesIn(l->fd, name, type, &st);
  if (out->attributes == kNoAttributes) return common::FailErrno();
  if (S_ISREG(st.st_mode)) out->size = static_cast<uint64_t>(st.st_size);
  out->id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

}  // namespace

bool ListedEntryAt(FolderListing listing, uint32_t index, ListedEntry* out) {
  return EntryAt(listing, index, true, out);
}

bool ListedKindAt(FolderListing listing, uint32_t index, ListedEntry* out) {
  return EntryAt(listing, index, false, out);
}

void EndListing(FolderListing listing) { delete static_cast<WholeListing*>(listing); }

}  // namespace plat
