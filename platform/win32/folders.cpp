// Folder listing: FindFirst, FindFirstUtf8, FindNext, FindEnd over the
// wide-character search calls, so that a listing in UTF-8 loses no name and
// one in the code page names every entry in a form that opens it. The
// entries come in the platform's own order.
//
// Divisions
//   1. entries - one FindData from the platform's record
//   2. listing - the search and the code page its names are given in
//   3. whole   - ListFolder: every entry at once, over the same search

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

struct Search {
  HANDLE handle;
  UINT codePage;       // of the names handed out: CP_ACP or CP_UTF8
  std::wstring folder;  // the pattern's folder, with its separator ("" for none)
};

// ---------------------------------------------------------------- 1. entries

// False when the name does not fit FindData (the caller skips the entry). A
// long name that the listing's code page cannot hold, or that does not fit,
// is given in its short form, which opens the same entry: a walk in the code
// page then reaches every file (a '?' in its place would open nothing).
bool Fill(const Search& s, const WIN32_FIND_DATAW& wfd, FindData* out) {
  std::string name, shortName;
  bool lossy = false, shortLossy = false;
  if (!win32::Narrow(wfd.cFileName, s.codePage, &name, &lossy) ||
      !win32::Narrow(wfd.cAlternateFileName, CP_ACP, &shortName, &shortLossy))
    return false;
  if (shortLossy || shortName.size() >= sizeof out->shortName) shortName.clear();
  if ((lossy || name.size() >= sizeof out->name) && !shortName.empty()) {
    name = shortName;
    shortName.clear();
  }
  if (name.size() >= sizeof out->name) return false;
  std::memset(out, 0, sizeof *out);
  // Links report what they point at too, as on POSIX.
  out->attributes = wfd.dwFileAttributes;
  if (wfd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    out->attributes = win32::ResolveLinkAttributes(s.folder + wfd.cFileName, wfd.dwFileAttributes);
  if (!(wfd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    out->size = (static_cast<uint64_t>(wfd.nFileSizeHigh) << 32) | wfd.nFileSizeLow;
  out->modTime = win32::UnixFromFileTime(wfd.ftLastWriteTime);
  std::memcpy(out->name, name.c_str(), name.size() + 1);
  std::memcpy(out->shortName, shortName.c_str(), shortName.size() + 1);
  return true;
}

// The next entry that fits, from a record already read (first) or the search.
bool Next(Search* s, WIN32_FIND_DATAW* wfd, bool first, FindData* out) {
  for (;;) {
    if (!first && !FindNextFileW(s->handle, wfd)) {
      if (GetLastError() != ERROR_NO_MORE_FILES) common::KeepErrno();
      return false;
    }
    first = false;
    if (Fill(*s, *wfd, out)) return true;
  }
}

// ---------------------------------------------------------------- 2. listing

FindHandle Start(const char* pattern, UINT codePage, FindData* out) {
  if (!pattern || !*pattern || !out) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return common::Guarded<FindHandle>(nullptr, [&]() -> FindHandle {
    std::wstring wide;
    if (!win32::Widen(pattern, codePage, &wide)) return nullptr;
    Search* s = new (std::nothrow) Search;
    if (!s) {
      common::KeepError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    s->codePage = codePage;
    size_t cut = wide.find_last_of(L"\\/:");
    s->folder = cut == std::wstring::npos ? L"" : wide.substr(0, cut + 1);
    WIN32_FIND_DATAW wfd;
    s->handle = FindFirstFileW(wide.c_str(), &wfd);
    if (s->handle == INVALID_HANDLE_VALUE) {
      common::KeepErrno();
      delete s;
      return nullptr;
    }
    if (!Next(s, &wfd, true, out)) {
      FindClose(s->handle);
      delete s;
      return nullptr;
    }
    return s;
  });
}

}  // namespace

FindHandle FindFirst(const char* pattern, FindData* out) { return Start(pattern, CP_ACP, out); }

FindHandle FindFirstUtf8(const char* pattern, FindData* out) {
  return Start(pattern, CP_UTF8, out);
}

bool FindNext(FindHandle h, FindData* out) {
  if (!h || !out) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return common::Guarded(false, [&] {
    WIN32_FIND_DATAW wfd;
    return Next(static_cast<Search*>(h), &wfd, false, out);
  });
}

bool ListFolderIn(FolderHandle folder, void (*each)(const FindData& entry, void* context),
                  void* context) {
  const std::wstring* path = win32::FolderPath(folder);
  if (!path || !each) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return common::Guarded(false, [&] {
    Search s;
    s.codePage = CP_UTF8;
    s.folder = *path + L"\\";
    WIN32_FIND_DATAW wfd;
    s.handle = FindFirstFileW((s.folder + L"*").c_str(), &wfd);
    if (s.handle == INVALID_HANDLE_VALUE) {
      common::KeepErrno();
      return false;
    }
    struct Closed {
      HANDLE h;
      ~Closed() { FindClose(h); }
    } closed{s.handle};
    FindData data;
    for (bool more = Next(&s, &wfd, true, &data); more; more = Next(&s, &wfd, false, &data)) {
      if (std::strcmp(data.name, ".") == 0 || std::strcmp(data.name, "..") == 0) continue;
      data.shortName[0] = '\0';
      each(data, context);
    }
    return GetLastError() == ERROR_NO_MORE_FILES;  // else the search broke off
  });
}

namespace {

struct HeldNames {
  std::vector<FindData> entries;  // settled as they are listed
};

}  // namespace

NameListing ListNamesIn(FolderHandle folder, uint32_t* count, uint32_t* unnamable) {
  if (!count) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return common::Guarded<NameListing>(nullptr, [&]() -> NameListing {
    // The search gives each entry's data with its name: nothing is left to settle.
    std::unique_ptr<HeldNames> l(new HeldNames);
    auto keep = [](const FindData& entry, void* context) {
      static_cast<HeldNames*>(context)->entries.push_back(entry);
    };
    if (!ListFolderIn(folder, keep, l.get())) return nullptr;
    if (l->entries.size() > UINT32_MAX) {
      common::KeepError(ERROR_ARITHMETIC_OVERFLOW);
      return nullptr;
    }
    *count = static_cast<uint32_t>(l->entries.size());
    if (unnamable) *unnamable = 0;  // every Win32 name can be named
    return l.release();
  });
}

bool SettleNameAt(NameListing listing, uint32_t index, FindData* out) {
  const HeldNames* l = static_cast<const HeldNames*>(listing);
  if (!l || !out || index >= l->entries.size()) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *out = l->entries[index];
  return true;
}

void EndNameListing(NameListing listing) { delete static_cast<HeldNames*>(listing); }

void FindEnd(FindHandle h) {
  if (!h) return;
  Search* s = static_cast<Search*>(h);
  FindClose(s->handle);
  delete s;
}

uint32_t UnnamableEntry(const char* folder, bool, char* buf, uint32_t) {
  if (!folder || !buf) common::KeepError(ERROR_INVALID_PARAMETER);
  return 0;  // every name the file system holds can be named here
}

// Names here cannot hold '\\': nothing is ever left out for it.
bool ForEachNameWithBackslash(const char* folder, void (*)(const char*, void*), void*) {
  if (!folder || !*folder) {
    common::KeepError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

bool NamesAreBytes() { return false; }

const char* SpecialFileKind(const char* path) {
  uint32_t attrs = PathAttributes(path);
  if (attrs == kNoAttributes || (attrs & kAttrDirectory)) return "";
  if (attrs & kAttrReparsePoint) return "a link";
  return (attrs & kAttrDevice) ? "a device" : "";
}

// ---------------------------------------------------------------- 3. whole

namespace {

struct WholeListing {
  std::vector<FindData> entries;
};

}  // namespace

FolderListing ListFolder(const char* folder, FileId* folderId, uint32_t* count) {
  if (!folder || !*folder || !count) {
    common::KeepError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  return common::Guarded<FolderListing>(nullptr, [&]() -> FolderListing {
    std::string pattern = folder;
    if (!IsSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
    pattern += "*.*";
    FindData d;
    FindHandle h = FindFirst(pattern.c_str(), &d);
    // A drive's root has no "." or "..": an empty one matches nothing.
    if (!h && LastError() != ERROR_FILE_NOT_FOUND) return nullptr;
    std::unique_ptr<WholeListing> l(new WholeListing);
    for (bool more = h != nullptr; more; more = FindNext(h, &d))
      if (std::strcmp(d.name, ".") != 0 && std::strcmp(d.name, "..") != 0) l->entries.push_back(d);
    FindEnd(h);
    if (folderId && !PathIdentity(folder, folderId)) return nullptr;
    *count = static_cast<uint32_t>(l->entries.size());
    return l.release();
  });
}

bool ListedEntryAt(FolderListing listing, uint32_t index, ListedEntry* out) {
  auto* l = static_cast<WholeListing*>(listing);
  if (!l || !out || index >= l->entries.size()) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const FindData& d = l->entries[index];
  out->name = d.name;
  out->attributes = d.attributes;
  out->size = d.size;
  out->id = FileId{0, 0};
  out->unnamable = false;
  out->sized = true;
  out->listedIndex = 0;
  return true;
}

bool ListedKindAt(FolderListing listing, uint32_t index, ListedEntry* out) {
  return ListedEntryAt(listing, index, out);
}

void EndListing(FolderListing listing) { delete static_cast<WholeListing*>(listing); }

}  // namespace plat
