// The no-argument mode. Divisions:
//   1. keys    - the view folder's name, the package's key
//   2. stamp   - what an intact extraction looks like, written and checked
//   3. folders - removal without following links, the lock, the swap
//   4. view    - PrepareView and View
#include "view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "bytes.h"
#include "contents.h"
#include "extract.h"
#include "index_html.h"
#include "names.h"
#include "platform.h"

namespace viewer {

namespace {

const char kStampHeader[] = "view stamp 1";
const char kRootName[] = "tralvo32-view";
const uint64_t kMaxStamp = 64u << 20;

const int64_t kStaleSeconds = 24 * 60 * 60;
// Registered paths a view being made keeps at most (the table is shared with
// the extraction's own): past that, an interrupt leaves the rest, and a later
// view cleans it.
const size_t kMaxPartSlots = 96;

int Fail(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
  return 1;
}

// ---------------------------------------------------------------- 1. keys

struct Fnv {
  uint64_t h = 1469598103934665603ull;
  void Bytes(const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    Number(s.size());  // so that "ab"+"c" and "a"+"bc" differ
  }
  void Number(uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
};

std::string Hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string FullPathOf(const std::string& path) {
  char buf[1024];
  uint32_t n = plat::FullPath(path.c_str(), buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : path;
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string StemOf(const std::string& path) {
  std::string name = FileNameOf(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string ToUtf8(const std::string& s) {
  char buf[1024];
  uint32_t n = plat::CodePageToUtf8(s.c_str(), buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : s;
}

// ---------------------------------------------------------------- 2. stamp

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ReadSmallFile(const std::string& path, std::string* out) {
  plat::FileHandle h = plat::OpenRead(path.c_str());
  if (h == plat::kInvalidFile) return false;
  uint64_t size = 0;
  bool ok = plat::FileSize(h, &size) && size <= kMaxStamp;
  if (ok) {
    out->assign(static_cast<size_t>(size), '\0');
    uint32_t got = 0;
    ok = size == 0 ||
         (plat::ReadBytes(h, &(*out)[0], static_cast<uint32_t>(size), &got) && got == size);
  }
  plat::CloseFile(h);
  return ok;
}

std::string StampText(const std::string& key, const std::vector<ListedFile>& files,
                      const std::string& document) {
  std::string s =
      std::string(kStampHeader) + "\nkey " + key + "\ndocument " + UrlPath(document) + "\n";
  for (const ListedFile& f : files)
    s += "file " + std::to_string(f.size) + " " + std::to_string(f.modTime) + " " +
         UrlPath(f.path) + "\n";
  return s + "end\n";
}

// True when folder holds an extraction of the package with key whose every
// file is still there with its size and time; *document is the stamp's.
bool Intact(const std::string& folder, const std::string& key, std::string* document) {
  std::string stamp;
  if (!ReadSmallFile(folder + "/stamp", &stamp)) return false;
  uint32_t page = plat::PathAttributes((folder + "/index.html").c_str());
  if (page == plat::kNoAttributes || (page & plat::kAttrDirectory)) return false;
  std::map<std::string, const ListedFile*> present;
  std::vector<ListedFile> files = ListFiles(folder + "/files");
  for (const ListedFile& f : files) present[f.path] = &f;

  size_t at = 0, line = 0;
  bool ended = false;
  while (at < stamp.size()) {
    size_t end = stamp.find('\n', at);
    if (end == std::string::npos) return false;
    std::string text = stamp.substr(at, end - at);
    at = end + 1;
    ++line;
    if (ended) return false;
    if (line == 1) {
      if (text != kStampHeader) return false;
    } else if (line == 2) {
      if (text != "key " + key) return false;
    } else if (line == 3) {
      if (text.compare(0, 9, "document ") != 0) return false;
      *document = Unescape(text.substr(9));
    } else if (text == "end") {
      ended = true;
    } else {
      unsigned long long size = 0;
      long long time = 0;
      int used = 0;
      if (std::sscanf(text.c_str(), "file %llu %lld %n", &size, &time, &used) != 2 || used <= 0)
        return false;
      auto f = present.find(Unescape(text.substr(static_cast<size_t>(used))));
      if (f == present.end() || f->second->size != size || f->second->modTime != time) return false;
    }
  }
  return ended;
}

// ---------------------------------------------------------------- 3. folders

std::string ToCodePage(const std::string& s) {
  char buf[1024];
  uint32_t n = plat::Utf8ToCodePage(s.c_str(), buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// The attributes of path's last component as its folder holds it: a link
// there gives kAttrReparsePoint, never what it points at. path is UTF-8.
uint32_t OwnAttributes(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash + 1 == path.size()) return plat::kNoAttributes;
  plat::FolderHandle parent = plat::OpenFolder(slash == 0 ? "/" : path.substr(0, slash).c_str());
  if (parent == plat::kInvalidFolder) return plat::kNoAttributes;
  uint32_t attr = plat::AttributesIn(parent, path.substr(slash + 1).c_str());
  plat::CloseFolder(parent);
  return attr;
}

// Removes what is below the folder path (UTF-8): a folder is entered only when
// the folder itself says it is one, so a link is removed, never followed.
bool RemoveBelow(const std::string& path, int depth) {
  if (depth > 256) return false;
  plat::FolderHandle fh = plat::OpenFolder(path.c_str());
  if (fh == plat::kInvalidFolder) return false;
  std::vector<std::pair<std::string, uint32_t>> entries;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirstUtf8((path + "/*").c_str(), &d);
  if (h) {
    do {
      std::string name = d.name;
      if (name != "." && name != "..") entries.emplace_back(name, plat::AttributesIn(fh, d.name));
    } while (plat::FindNext(h, &d));
    plat::FindEnd(h);
  }
  plat::CloseFolder(fh);
  bool ok = true;
  for (const auto& e : entries) {
    std::string child = path + "/" + e.first;
    std::string native = ToCodePage(child);
    if (e.second == plat::kNoAttributes) continue;
    if ((e.second & plat::kAttrDirectory) && !(e.second & plat::kAttrReparsePoint))
      ok = RemoveBelow(child, depth + 1) && !native.empty() && plat::RemoveFolder(native.c_str()) &&
           ok;
    else
      ok = !native.empty() &&
           (plat::DeletePath(native.c_str()) || plat::RemoveFolder(native.c_str())) && ok;
  }
  return ok;
}

// Holds an exclusive lock on root/NAME.lock while one view prepares NAME, so
// that two views of one package never swap folders under each other.
class ViewLock {
 public:
  explicit ViewLock(const std::string& path) {
    h_ = plat::OpenReadWrite(path.c_str());
    if (h_ == plat::kInvalidFile) h_ = plat::CreateNew(path.c_str());
    if (h_ == plat::kInvalidFile) h_ = plat::OpenReadWrite(path.c_str());
    if (h_ != plat::kInvalidFile) plat::LockFile(h_);
  }
  ~ViewLock() {
    if (h_ != plat::kInvalidFile) plat::CloseFile(h_);
  }
  ViewLock(const ViewLock&) = delete;
  ViewLock& operator=(const ViewLock&) = delete;

 private:
  plat::FileHandle h_ = plat::kInvalidFile;
};

bool Exists(const std::string& path) {
  return plat::PathAttributes(path.c_str()) != plat::kNoAttributes;
}

// A new private folder base + ".partN" (or another suffix); "" when none can be made.
std::string FreshSibling(const std::string& base, const char* suffix) {
  for (int n = 1; n < 1000; ++n) {
    std::string path = base + suffix + std::to_string(n);
    if (!Exists(path) && plat::CreatePrivateFolder(path.c_str())) return path;
  }
  return "";
}

// Whether name is a view folder's leftover: NAME.partN or NAME.oldN.
bool IsLeftover(const std::string& name) {
  for (const std::string suffix : {".part", ".old"}) {
    size_t at = name.rfind(suffix);
    if (at == std::string::npos || at == 0 || at + suffix.size() == name.size()) continue;
    if (name.find_first_not_of("0123456789", at + suffix.size()) == std::string::npos) return true;
  }
  return false;
}

// Leftovers of any package's interrupted views that are older than a day
// (younger ones may be a view being made right now).
void RemoveStaleLeftovers(const std::string& root) {
  std::vector<std::string> found;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst((root + "/*").c_str(), &d);
  if (!h) return;
  do {
    if ((d.attributes & plat::kAttrDirectory) && IsLeftover(d.name)) found.push_back(d.name);
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& f : found) {
    const std::string path = root + "/" + f;
    int64_t time = 0;
    if (plat::PathModTime(path.c_str(), &time) && now - time > kStaleSeconds) RemoveTree(path);
  }
}

// The paths of a view being made, registered as temporaries so that an
// interrupt removes them: the files (each as it is written, the finished ones
// kept while slots last), then the folders, which the handler removes in the
// order they were registered: deepest first.
class PartSlots {
 public:
  explicit PartSlots(const std::string& program)
      : calls_{&PartSlots::Notice, nullptr, this, &PartSlots::Writing}, program_(program) {}
  ~PartSlots() { Release(); }
  PartSlots(const PartSlots&) = delete;
  PartSlots& operator=(const PartSlots&) = delete;

  // Registers the part folder tmp and the folders below tmp/files that pkg's
  // files need, deepest first; then tmp's own files.
  void Folders(const Package& pkg, const std::string& tmp) {
    std::vector<PackageFile> files;
    std::string ignored;
    std::vector<std::string> folders;
    if (PackageFiles(pkg, &files, &ignored)) {
      std::set<std::string> seen;
      for (const PackageFile& f : files) {
        std::string path = f.folder ? f.path : f.path.substr(0, f.path.rfind('/') + 1);
        while (!path.empty() && path.back() == '/') path.pop_back();
        for (; !path.empty(); path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/')))
          if (seen.insert(path).second) folders.push_back(path);
      }
    }
    auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    std::stable_sort(folders.begin(), folders.end(),
                     [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    for (const std::string& f : folders) {
      std::string native = ToCodePage(f);
      if (!native.empty()) Add(tmp + "/files/" + native);
    }
    Add(tmp + "/files");
    Add(tmp);
    Add(tmp + "/index.html");
    Add(tmp + "/stamp");
  }
  const ExtractCalls* Calls() const { return &calls_; }
  void Release() {
    for (int slot : slots_) plat::UnregisterTemporary(slot);
    slots_.clear();
    plat::UnregisterTemporary(writing_);
    writing_ = -1;
  }

 private:
  void Add(const std::string& path) {
    if (slots_.size() >= kMaxPartSlots) return;
    int slot = plat::RegisterTemporary(path.c_str());
    if (slot >= 0) slots_.push_back(slot);
  }
  static void Notice(const char* line, void* context) {
    std::fprintf(stderr, "%s: %s\n", static_cast<PartSlots*>(context)->program_.c_str(), line);
  }
  // The file being written is always registered; a finished one stays while
  // slots last.
  static void Writing(const char* path, int done, void* context) {
    PartSlots* self = static_cast<PartSlots*>(context);
    if (!done) {
      self->writing_ = plat::RegisterTemporary(path);
      return;
    }
    if (self->writing_ >= 0 && self->slots_.size() < kMaxPartSlots)
      self->slots_.push_back(self->writing_);
    else
      plat::UnregisterTemporary(self->writing_);
    self->writing_ = -1;
  }

  ExtractCalls calls_;
  std::string program_;
  std::vector<int> slots_;
  int writing_ = -1;
};

// Earlier views that were interrupted leave base.partN and base.oldN behind.
void RemoveLeftovers(const std::string& root, const std::string& name) {
  for (const char* suffix : {".part", ".old"}) {
    std::vector<std::string> found;
    plat::FindData d;
    plat::FindHandle h = plat::FindFirst((root + "/" + name + suffix + "*").c_str(), &d);
    if (!h) continue;
    do {
      if (d.attributes & plat::kAttrDirectory) found.push_back(d.name);
    } while (plat::FindNext(h, &d));
    plat::FindEnd(h);
    for (const std::string& f : found) RemoveTree(root + "/" + f);
  }
}

// Extracts pkg into the fresh folder tmp: files, page, then the stamp.
bool Fill(const Package& pkg, const std::string& tmp, const std::string& key,
          const std::string& finalFiles, const ExtractCalls* calls, std::string* document,
          std::string* error) {
  std::string files = tmp + "/files";
  if (!plat::CreatePrivateFolder(files.c_str())) {
    *error = "cannot create " + files + ": " + plat::ErrorText();
    return false;
  }
  ExtractOptions options;
  options.calls = calls;
  if (!ExtractPackage(pkg, files, options, nullptr, error)) return false;

  std::vector<ListedFile> listed = ListFiles(files);
  std::vector<std::string> paths;
  for (const ListedFile& f : listed) paths.push_back(f.path);
  *document = Document(pkg, paths);
  MarkPictures(files, &listed);

  IndexPage page;
  page.title = ToUtf8(StemOf(pkg.path));
  page.filesHref = "files/";
  page.document = *document;
  page.location = ToUtf8(FullPathOf(finalFiles));
  if (!WriteIndex(tmp + "/index.html", IndexHtml(listed, page), error)) return false;
  return WriteIndex(tmp + "/stamp", StampText(key, listed, *document), error);
}

}  // namespace

// ---------------------------------------------------------------- 4. view

std::string Document(const Package& pkg, const std::vector<std::string>& files) {
  std::string wanted, why;
  if (pkg.cmdLine.empty() || !SafeRelativePath(pkg.cmdLine, &wanted, &why)) return "";
  wanted = ToUtf8(wanted);  // the listed names are UTF-8
  for (const std::string& f : files)
    if (plat::AsciiEqualNoCase(f, wanted)) return f;
  return "";
}

std::string ViewFolderName(const Package& pkg) {
  std::string stem;
  for (char c : StemOf(pkg.path)) {
    if (stem.size() >= 40) break;
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
      stem += c;
    else if ((c == ' ' || c == '.') && !stem.empty() && stem.back() != '-')
      stem += '-';
  }
  if (stem.empty()) stem = "package";
  Fnv h;
  h.Bytes(FullPathOf(pkg.path));
  return stem + "-" + Hex(h.h);
}

std::string PackageKey(const Package& pkg) {
  int64_t time = 0;
  plat::PathModTime(pkg.path.c_str(), &time);
  Fnv h;
  h.Bytes(pkg.cmdLine);
  h.Number(pkg.markerOffset);
  for (const Record& r : pkg.records) {
    h.Number((r.directory ? 1u : 0u) | (static_cast<uint64_t>(r.kind) << 1));
    h.Bytes(r.name);
    h.Number(r.contentOffset);
    h.Number(r.size);
  }
  // The tail holds the ZIP payload's central directory, with every entry's
  // CRC: a package rebuilt within one second with the same sizes still differs.
  plat::FileHandle f = plat::OpenRead(pkg.path.c_str());
  uint64_t size = 0;
  if (f != plat::kInvalidFile && plat::FileSize(f, &size)) {
    const uint64_t kTail = 1u << 20;
    uint64_t from = size > kTail ? size - kTail : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    uint32_t got = 0;
    if (plat::Seek(f, static_cast<int64_t>(from), plat::kSeekBegin, nullptr) && !tail.empty() &&
        plat::ReadBytes(f, &tail[0], static_cast<uint32_t>(tail.size()), &got))
      h.Bytes(tail.substr(0, got));
  }
  if (f != plat::kInvalidFile) plat::CloseFile(f);
  return std::to_string(pkg.fileSize) + " " + std::to_string(time) + " " + Hex(h.h);
}

bool RemoveTree(const std::string& path) {
  std::string utf8 = ToUtf8(path);
  uint32_t attr = OwnAttributes(utf8);
  if (attr == plat::kNoAttributes) return !Exists(path);
  if ((attr & plat::kAttrReparsePoint) || !(attr & plat::kAttrDirectory))
    return plat::DeletePath(path.c_str()) || plat::RemoveFolder(path.c_str());
  RemoveBelow(utf8, 0);
  return plat::RemoveFolder(path.c_str()) || !Exists(path);
}

std::string ViewRoot() {
  char cache[1024];
  uint32_t n = plat::UserCacheFolder(cache, sizeof cache);
  if (n == 0 || n >= sizeof cache) return "";
  std::string root = std::string(cache, n) + "/" + kRootName;
  uint32_t attr = plat::PathAttributes(root.c_str());
  if (attr == plat::kNoAttributes && !plat::CreatePrivateFolder(root.c_str())) return "";
  attr = plat::PathAttributes(root.c_str());
  if (attr == plat::kNoAttributes || !(attr & plat::kAttrDirectory)) return "";
  return root;
}

bool PrepareView(const Package& pkg, const std::string& root, ViewPlace* out, std::string* error,
                 const std::string& program) {
  std::string name = ViewFolderName(pkg);
  std::string key = PackageKey(pkg);
  std::string folder = root + "/" + name;
  out->folder = folder;
  out->files = folder + "/files";
  out->page = folder + "/index.html";
  out->reused = false;

  ViewLock lock(folder + ".lock");
  if (Intact(folder, key, &out->document)) {
    out->reused = true;
    return true;
  }
  RemoveLeftovers(root, name);
  RemoveStaleLeftovers(root);
  // What is there is stale or damaged: removed first, so that a large package
  // never needs room for two copies; moved aside when it cannot be removed.
  if (!RemoveTree(folder)) {
    std::string aside = FreshSibling(folder, ".old");
    if (!aside.empty()) plat::RemoveFolder(aside.c_str());
    if (aside.empty() || !plat::MovePath(folder.c_str(), aside.c_str())) {
      *error = "cannot replace the earlier view in " + folder + ": " + plat::ErrorText();
      return false;
    }
  }

  std::string tmp = FreshSibling(folder, ".part");
  if (tmp.empty()) {
    *error = "cannot create a folder beside " + folder + ": " + plat::ErrorText();
    return false;
  }
  // An interrupt from here on removes the part folder.
  PartSlots slots(program);
  slots.Folders(pkg, tmp);
  if (!Fill(pkg, tmp, key, out->files, slots.Calls(), &out->document, error)) {
    RemoveTree(tmp);
    return false;
  }
  if (!plat::MovePath(tmp.c_str(), folder.c_str())) {
    *error = "cannot rename " + tmp + " to " + folder + ": " + plat::ErrorText();
    RemoveTree(tmp);
    return false;
  }
  slots.Release();  // what they named has moved into place
  return true;
}

int View(const Package& pkg, const std::string& program) {
  // An interrupt removes the part of the view being made.
  plat::RemoveTemporariesOnInterrupt(130);
  std::string root = ViewRoot();
  char temp[260];
  if (root.empty()) {
    // No cache folder (no home): a fresh private folder, as good as it gets.
    if (!plat::MakeTempFolder(temp, sizeof temp)) return Fail(program, "cannot make a temporary folder");
    root = temp;
  }
  ViewPlace place;
  std::string error;
  if (!PrepareView(pkg, root, &place, &error, program)) return Fail(program, error);

  // Paths as the platform writes them (Win32: backslashes throughout).
  std::printf("%s %s\n", place.reused ? "already extracted into" : "extracted into",
              FullPathOf(place.files).c_str());
  std::string target = place.page;
  if (!place.document.empty() && IsOpenableDocument(place.document)) {
    char native[1024];
    uint32_t n = plat::Utf8ToCodePage(place.document.c_str(), native, sizeof native);
    if (n > 0 && n < sizeof native) target = place.files + "/" + std::string(native, n);
  }
  target = FullPathOf(target);
  if (!plat::OpenWithDesktop(target.c_str())) std::printf("open %s\n", target.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace viewer
