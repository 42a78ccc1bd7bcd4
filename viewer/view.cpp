// The no-argument mode. Divisions:
//   1. keys    - the view folder's name, the package's key
//   2. stamp   - what an extraction looked like when made, written and parsed
//   3. folders - removal without following links, the lock, the swap
//   4. changes - what the recipient changed, restoring what went missing
//   5. view    - PrepareView and View
#include "view.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "bytes.h"
#include "contents.h"
#include "extract.h"
#include "index_html.h"
#include "module_file.h"
#include "names.h"
#include "platform.h"
#include "printable.h"

namespace viewer {

namespace {

const char kStampHeader[] = "view stamp 2";
const char kStampHeaderOne[] = "view stamp 1";  // the same without damaged files
const char kRootName[] = "tralvo32-view";
const uint64_t kMaxStamp = 64u << 20;

const int64_t kStaleSeconds = 24 * 60 * 60;
// Registered paths a view being made keeps at most (the table is shared with
// the extraction's own): past that, an interrupt leaves the rest, and a later
// view cleans it.
const size_t kMaxPartSlots = 96;

int Fail(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", plat::Printable(program).c_str(), plat::Printable(message).c_str());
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of UrlPath, strictly: every byte but the unreserved ones and
// '/' must have come escaped, and no escape may give a control character.
bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      unsigned char v = static_cast<unsigned char>(hi * 16 + lo);
      if (v < 0x20 || v == 0x7F) return false;
      *out += static_cast<char>(v);
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      *out += static_cast<char>(c);
    } else {
      return false;
    }
  }
  return true;
}

// A stamp's path: escaped as written, and one the name check takes as it is.
bool StampPath(const std::string& text, std::string* path) {
  std::string raw, safe, why;
  if (text.empty() || !Unescape(text, &raw) || raw.empty()) return false;
  bool renamed = false;
  return SafeRelativePath(raw, &safe, &why, &renamed) && !renamed && safe == raw &&
         (*path = raw, true);
}

// Decimal digits only, no sign, no overflow.
bool ParseCount(const std::string& s, uint64_t* v) {
  if (s.empty() || s.size() > 20) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  *v = n;
  return true;
}

bool ParseTime(const std::string& s, int64_t* v) {
  bool negative = !s.empty() && s[0] == '-';
  uint64_t n = 0;
  if (!ParseCount(negative ? s.substr(1) : s, &n) || n > static_cast<uint64_t>(INT64_MAX))
    return false;
  if (negative && n == 0) return false;
  *v = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
  return true;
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

bool ReadStamp(const std::string& folder, ViewStamp* stamp) {
  std::string text;
  return ReadSmallFile(folder + "/stamp", &text) && ParseStamp(text, stamp);
}

// The stamp for key, the document, files (each with its path, size and
// modTime) and the damaged files.
template <typename Files>
std::string StampOf(const std::string& key, const std::string& document, const Files& files,
                    const std::vector<std::string>& damaged) {
  std::string s = std::string(kStampHeader) + "\nkey " + key + "\ndocument " + UrlPath(document) + "\n";
  size_t size = s.size();
  for (const auto& f : files) size += f.path.size() + 32;
  s.reserve(size);
  for (const auto& f : files) {
    s += "file ";
    s += std::to_string(f.size);
    s += ' ';
    s += std::to_string(f.modTime);
    s += ' ';
    AppendUrlPath(&s, f.path);
    s += '\n';
  }
  for (const std::string& d : damaged) s += "damaged " + UrlPath(d) + "\n";
  return s + "end\n";
}

// The document pkg's command line names, as the listed names are (UTF-8);
// "" for none.
std::string WantedDocument(const Package& pkg) {
  std::string wanted, why;
  if (pkg.cmdLine.empty() || !SafeRelativePath(pkg.cmdLine, &wanted, &why)) return "";
  return ToUtf8(wanted);
}

// ---------------------------------------------------------------- 3. folders

std::string ToCodePage(const std::string& s) {
  char buf[1024];
  uint32_t n = plat::Utf8ToCodePage(s.c_str(), buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// The attributes of path's last component as its folder holds it: a link
// there gives kAttrReparsePoint, never what it points at. path is in the
// code page, as the caller's paths are; the name inside its folder is UTF-8.
uint32_t OwnAttributes(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash + 1 == path.size()) return plat::kNoAttributes;
  plat::FolderHandle parent = plat::OpenFolder(slash == 0 ? "/" : path.substr(0, slash).c_str());
  if (parent == plat::kInvalidFolder) return plat::kNoAttributes;
  uint32_t attr = plat::AttributesIn(parent, ToUtf8(path.substr(slash + 1)).c_str());
  plat::CloseFolder(parent);
  return attr;
}

// Removes what is below the open folder, each entry by its name inside its
// folder (so a name the code page cannot hold goes too): a folder is entered
// only when the folder itself says it is one, so a link is removed, never
// followed.
bool RemoveBelow(plat::FolderHandle folder, int depth) {
  using Entries = std::vector<std::pair<std::string, uint32_t>>;
  Entries entries;
  if (depth > 256 || !plat::ListFolderIn(
                         folder,
                         [](const plat::FindData& d, void* context) {
                           static_cast<Entries*>(context)->emplace_back(d.name, d.attributes);
                         },
                         &entries))
    return false;
  bool ok = true;
  for (const auto& e : entries) {
    const char* name = e.first.c_str();
    if ((e.second & plat::kAttrDirectory) && !(e.second & plat::kAttrReparsePoint)) {
      plat::FolderHandle sub = plat::OpenSubFolder(folder, name, false);
      const bool emptied = sub != plat::kInvalidFolder && RemoveBelow(sub, depth + 1);
      plat::CloseFolder(sub);  // held folders cannot be removed on Windows
      ok = emptied && plat::RemoveFolderIn(folder, name) && ok;
    } else {
      ok = plat::RemoveIn(folder, name) && ok;
    }
  }
  return ok;
}

// Holds an exclusive lock on root/NAME.lock while one view prepares NAME, so
// that two views of one package never swap folders under each other.
class ViewLock {
 public:
  // wait: block until the lock is free (saying so through progress); else
  // take it only when it is free (held() tells).
  ViewLock(const std::string& path, bool wait, Progress* progress) {
    h_ = plat::OpenReadWrite(path.c_str());
    if (h_ == plat::kInvalidFile) h_ = plat::CreateNew(path.c_str());
    if (h_ == plat::kInvalidFile) h_ = plat::OpenReadWrite(path.c_str());
    if (h_ == plat::kInvalidFile) return;
    held_ = plat::TryLockFile(h_);
    if (held_ || !wait) return;
    if (progress) progress->Say("waiting for another view of this package to finish...");
    held_ = plat::LockFile(h_);
  }
  bool held() const { return held_; }
  ~ViewLock() {
    if (h_ != plat::kInvalidFile) plat::CloseFile(h_);
  }
  ViewLock(const ViewLock&) = delete;
  ViewLock& operator=(const ViewLock&) = delete;

 private:
  plat::FileHandle h_ = plat::kInvalidFile;
  bool held_ = false;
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
    if (plat::IsPrivateFolder(path.c_str()) && plat::PathModTime(path.c_str(), &time) &&
        now - time > kStaleSeconds)
      RemoveTree(path);
  }
}

// The plan of a package, read once for each view made of it: its files and
// folders as extracted (PackageFiles), or why it cannot be extracted.
struct Plan {
  bool ok = false;
  std::vector<PackageFile> files;
  std::string error;
  std::string cut;  // of an incomplete package: the stored name of the file it ends in
};

Plan PlanOf(const Package& pkg) {
  Plan plan;
  plan.ok = PackageFiles(pkg, &plan.files, &plan.error, &plan.cut);
  return plan;
}

// The paths of a view being made, registered as temporaries so that an
// interrupt removes them: the files (each as it is written, the finished ones
// kept while slots last), then the folders, which the handler removes in the
// order they were registered: deepest first.
class PartSlots {
 public:
  PartSlots(const std::string& program, Progress* progress)
      : calls_{&PartSlots::Notice, &PartSlots::Update, this, &PartSlots::Writing},
        program_(program),
        progress_(progress) {}
  ~PartSlots() { Release(); }
  PartSlots(const PartSlots&) = delete;
  PartSlots& operator=(const PartSlots&) = delete;

  // Registers the part folder tmp and the folders below tmp/files that the
  // plan's files need, deepest first; then tmp's own files.
  void Folders(const Plan& plan, const std::string& tmp) {
    std::vector<std::string> folders;
    if (plan.ok) {
      // A folder seen has had its own folders seen too: the walk up stops there.
      std::set<std::string> seen;
      for (const PackageFile& f : plan.files) {
        std::string path = f.folder ? f.path : f.path.substr(0, f.path.rfind('/') + 1);
        while (!path.empty() && path.back() == '/') path.pop_back();
        for (; !path.empty(); path = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'))) {
          if (!seen.insert(path).second) break;
          folders.push_back(path);
        }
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
  // A new private folder base + ".partN", registered with the folders below
  // it before it is made, so that an interrupt at any moment leaves none of
  // it behind; "" when none can be made.
  std::string MakePart(const Plan& plan, const std::string& base) {
    for (int n = 1; n < 1000; ++n) {
      std::string path = base + ".part" + std::to_string(n);
      if (Exists(path)) continue;
      const size_t before = slots_.size();
      Folders(plan, path);
      if (plat::CreatePrivateFolder(path.c_str())) return path;
      for (size_t i = before; i < slots_.size(); ++i) plat::UnregisterTemporary(slots_[i]);
      slots_.resize(before);
    }
    return "";
  }
  const ExtractCalls* Calls() const { return &calls_; }
  void Release() {
    for (int slot : slots_) plat::UnregisterTemporary(slot);
    slots_.clear();
    for (const viewer::Writing& w : writing_.files) plat::UnregisterTemporary(w.slot);
    writing_.files.clear();
  }

 private:
  void Add(const std::string& path) {
    if (slots_.size() >= kMaxPartSlots) return;
    int slot = plat::RegisterTemporary(path.c_str());
    if (slot >= 0) slots_.push_back(slot);
  }
  static void Notice(const char* line, void* context) {
    PartSlots* self = static_cast<PartSlots*>(context);
    if (self->progress_)
      self->progress_->Say(line);
    else
      std::fprintf(stderr, "%s: %s\n", plat::Printable(self->program_).c_str(), plat::Printable(line).c_str());
  }
  static void Update(uint64_t done, uint64_t total, void* context) {
    PartSlots* self = static_cast<PartSlots*>(context);
    if (self->progress_) self->progress_->Show(done, total);
  }
  // The files being written are always registered; a finished one stays
  // while slots last.
  static void Writing(const char* path, int done, void* context) {
    PartSlots* self = static_cast<PartSlots*>(context);
    int kept = -1;
    NoteWriting(&self->writing_, path, done, &kept);
    if (kept >= 0 && self->slots_.size() < kMaxPartSlots)
      self->slots_.push_back(kept);
    else
      plat::UnregisterTemporary(kept);
  }

  ExtractCalls calls_;
  std::string program_;
  Progress* progress_;
  std::vector<int> slots_;
  WritingSet writing_;  // one for each worker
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

// ---------------------------------------------------------------- 4. changes

// What the recipient did to a view since its stamp was written.
struct Changes {
  std::vector<std::string> missing;  // the stamp's files that are gone
  size_t changed = 0;                // of another size or time now
  size_t added = 0;                  // not the stamp's
  bool Any() const { return changed > 0 || added > 0; }
};

Changes Compare(const std::string& files, const ViewStamp& stamp) {
  Changes c;
  std::map<std::string, const ListedFile*> present;
  std::vector<ListedFile> listed = ListFiles(files);
  for (const ListedFile& f : listed) present[f.path] = &f;
  size_t matched = 0;
  for (const ViewStamp::File& f : stamp.files) {
    auto at = present.find(f.path);
    if (at == present.end()) {
      c.missing.push_back(f.path);
      continue;
    }
    ++matched;
    if (at->second->size != f.size || at->second->modTime != f.modTime) ++c.changed;
  }
  c.added = listed.size() - matched;
  return c;
}

// The files of the plan (UTF-8, as extracted), folders left out.
bool PlannedFiles(const Plan& plan, std::vector<std::string>* out, std::string* error) {
  if (!plan.ok) {
    *error = plan.error;
    return false;
  }
  for (const PackageFile& f : plan.files)
    if (!f.folder) out->push_back(ToUtf8(f.path));
  return true;
}

// Keeps the support module's writes in record (may be null: none kept, and
// another's record is left alone) while it lives.
class Recording {
 public:
  explicit Recording(WriteRecord* record) : record_(record) {
    if (record_) RecordWrites(record_);
  }
  ~Recording() {
    if (record_) RecordWrites(nullptr);
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

 private:
  WriteRecord* record_;
};

// Whether the file system holding scratch keeps each of times as set, as a
// listing reads it back (none that rounds to two seconds or holds a
// narrower range), and tells names apart as this platform's rules say (where
// names are bytes, a folder of vfat or one folding case may not): tried on
// scratch/stamp, which the stamp replaces later.
bool KeepsTimes(const std::string& scratch, const int64_t (&times)[3]) {
  const std::string trial = scratch + "/stamp";
  plat::FileHandle h = plat::CreateAlways(trial.c_str());
  bool kept = h != plat::kInvalidFile && plat::CloseFile(h);
  int64_t folded = 0;
  if (kept && plat::NamesAreBytes() && plat::PathModTime((scratch + "/STAMP").c_str(), &folded)) return false;
  for (int64_t t : times) {
    int64_t back = 0;
    kept = kept && plat::SetPathModTime(trial.c_str(), t) && plat::PathModTime(trial.c_str(), &back) && back == t;
  }
  return kept;
}

// First opens whose page and stamp came from the module's record.
std::atomic<uint32_t> g_fromRecord{0};

}  // namespace

bool FromRecord(WriteRecord* record, uint64_t written, const std::string& files, const std::string& scratch,
                std::vector<ListedFile>* out) {
  if (record->untracked) return false;
  std::vector<ListedFile> made;
  auto low = [](int64_t t) { return static_cast<uint64_t>(t) & (0 - static_cast<uint64_t>(t)); };
  int64_t times[3] = {0, 0, 0};
  // Each thread's files in the order it made them: a folder's come in runs.
  for (WrittenFile* thread = record->threads; thread; thread = thread->nextThread)
    for (WrittenFile* f = thread; f; f = f->next) {
      if (f->gone) continue;
      if (!f->timed) return false;
      if (made.empty() || f->modTime < times[0]) times[0] = f->modTime;
      if (made.empty() || f->modTime > times[1]) times[1] = f->modTime;
      if (made.empty() || low(f->modTime) - 1 < low(times[2]) - 1) times[2] = f->modTime;  // 0 has none
      made.push_back(ListedFile{std::move(f->rel), f->size, f->modTime, f->picture});
    }
  if (made.size() != written) return false;
  // Where case is ignored, a folder named again in another case is the one
  // made first: the files below it are listed under its spelling.
  if (!plat::NamesAreBytes()) {
    std::set<std::string> spellings, folded;  // a new spelling must fold anew
    auto spells = [&](const std::string& path, size_t end) {
      for (size_t slash = path.find('/'); slash != std::string::npos && slash <= end; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (spellings.insert(folder).second && !folded.insert(plat::AsciiLower(folder)).second) return false;
      }
      return true;
    };
    for (const std::string& folder : record->folders)
      if (!spells(folder + "/", folder.size())) return false;
    std::string last = "/";  // the folder looked at last: a folder's files come in runs
    for (const ListedFile& f : made) {
      const size_t slash = f.path.rfind('/');
      if (slash == std::string::npos || f.path.compare(0, slash + 1, last) == 0) continue;
      last.assign(f.path, 0, slash + 1);
      if (!spells(f.path, slash)) return false;
    }
  }
  if (!made.empty() && !KeepsTimes(scratch, times)) return false;
  return ListWritten(files, std::move(made), out);
}

uint32_t PagesFromRecord() { return g_fromRecord.load(std::memory_order_relaxed); }

namespace {

// Extracts pkg (planned as plan) into files (a fresh folder): the planned
// files that did not arrive whole go to *damaged. false with the reason when
// the extraction failed otherwise. With listed (may be null), what is below
// files as ListFiles(files, true) gives it, told by the module's writes when
// they tell it (scratch: a fresh folder beside files for a trial, see
// FromRecord).
bool ExtractWhatIsIntact(const Package& pkg, const Plan& plan, const std::string& files,
                         const ExtractCalls* calls, uint64_t* fileCount,
                         std::vector<std::string>* damaged, std::string* error,
                         std::vector<ListedFile>* listed = nullptr, const std::string& scratch = "") {
  std::vector<std::string> planned;
  if (!PlannedFiles(plan, &planned, error)) return false;
  *fileCount = planned.size();
  ExtractOptions options;
  options.calls = calls;
  ExtractTotals totals{};
  WriteRecord record;
  bool ok = false;
  {
    Recording on(listed ? &record : nullptr);
    ok = ExtractPackage(pkg, files, options, &totals, error);
  }
  if (!ok && totals.damaged == 0 && !pkg.incomplete) return false;
  if (listed) {
    if (FromRecord(&record, totals.files, files, scratch, listed))
      g_fromRecord.fetch_add(1, std::memory_order_relaxed);
    else
      *listed = ListFiles(files, true);
  }
  if (ok) return true;
  // A cut package gave what arrived whole; the file it ends in is told as damaged.
  if (pkg.incomplete) {
    damaged->push_back(plan.cut.empty() ? "(the rest of the package)" : plan.cut);
    ++*fileCount;
    if (calls && calls->notice) calls->notice(IncompleteText(pkg).c_str(), calls->context);
  }
  std::set<std::string> present;
  std::vector<ListedFile> own;
  if (!listed) own = ListFiles(files);
  for (const ListedFile& f : listed ? *listed : own) present.insert(f.path);
  for (const std::string& p : planned)
    if (!present.count(p)) damaged->push_back(p);
  if (damaged->empty()) damaged->push_back("(a file of the package)");
  error->clear();
  return true;
}

// What the page of a view's files says besides them.
IndexPage PageOf(const Package& pkg, const std::string& finalFiles, const std::string& document,
                 const std::vector<std::string>& damaged) {
  IndexPage page;
  page.title = ToUtf8(StemOf(pkg.path));
  page.filesHref = "files/";
  page.document = document;
  page.location = ToUtf8(FullPathOf(finalFiles));
  page.damaged = damaged;
  return page;
}

// The page of the files below folder/files, as they are now.
bool WritePage(const Package& pkg, const std::string& folder, const std::string& finalFiles,
               const std::string& document, const std::vector<std::string>& damaged,
               std::string* error) {
  return WriteIndex(folder + "/index.html",
                    IndexHtml(ListFiles(folder + "/files", true), PageOf(pkg, finalFiles, document, damaged)), error);
}

// The page and the stamp of a view, made side by side.
struct Texts {
  const std::vector<ListedFile>* files;
  const IndexPage* page;
  const std::string* key;
  const std::vector<std::string>* damaged;
  std::string html, stamp;
  static void Make(uint32_t index, void* context) {
    Texts* t = static_cast<Texts*>(context);
    if (index == 0)
      t->html = IndexHtml(*t->files, *t->page);
    else
      t->stamp = StampOf(*t->key, t->page->document, *t->files, *t->damaged);
  }
};

// Extracts pkg into the fresh folder tmp: files, page, then the stamp.
bool Fill(const Package& pkg, const Plan& plan, const std::string& tmp, const std::string& key,
          const std::string& finalFiles, const ExtractCalls* calls, ViewPlace* out,
          std::string* error) {
  std::string files = tmp + "/files";
  if (!plat::CreatePrivateFolder(files.c_str())) {
    *error = "cannot create " + files + ": " + plat::ErrorText();
    return false;
  }
  std::vector<ListedFile> listed;
  if (!ExtractWhatIsIntact(pkg, plan, files, calls, &out->fileCount, &out->damaged, error, &listed, tmp))
    return false;

  const std::string wanted = WantedDocument(pkg);
  for (const ListedFile& f : listed)
    if (!wanted.empty() && plat::AsciiEqualNoCase(f.path, wanted)) {
      out->document = f.path;
      break;
    }
  const IndexPage page = PageOf(pkg, finalFiles, out->document, out->damaged);
  Texts texts{&listed, &page, &key, &out->damaged, "", ""};
  if (plat::RunWorkers(2, Texts::Make, &texts) < 2) Texts::Make(1, &texts);
  return WriteIndex(tmp + "/index.html", texts.html, error) && WriteIndex(tmp + "/stamp", texts.stamp, error);
}

// Puts the stamp's missing files back into folder: pkg is extracted into a
// part folder beside it and only those files are moved over; a file in the
// way or one that the package holds damaged is left as it is.
bool Restore(const Package& pkg, const std::string& folder, const std::vector<std::string>& missing,
             PartSlots* slots, size_t* restored, std::string* error) {
  const Plan plan = PlanOf(pkg);
  std::string tmp = slots->MakePart(plan, folder);
  if (tmp.empty()) {
    *error = "cannot create a folder beside " + folder + ": " + plat::ErrorText();
    return false;
  }
  std::string files = tmp + "/files";
  uint64_t count = 0;
  std::vector<std::string> damaged;
  bool ok = plat::CreatePrivateFolder(files.c_str());
  if (!ok) *error = "cannot create " + files + ": " + plat::ErrorText();
  ok = ok && ExtractWhatIsIntact(pkg, plan, files, slots->Calls(), &count, &damaged, error);
  const std::string own = folder + "/files";
  if (ok && !Exists(own) && !plat::CreatePrivateFolder(own.c_str())) {
    *error = "cannot create " + own + ": " + plat::ErrorText();
    ok = false;
  }
  for (size_t i = 0; ok && i < missing.size(); ++i) {
    // Inside held folders by the names as extracted: a name the code page
    // cannot hold is restored too.
    const std::string& rel = missing[i];
    const size_t slash = rel.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    const char* name = rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    plat::FolderHandle from = OpenBelow(files, dir, false), to = plat::kInvalidFolder;
    if (from != plat::kInvalidFolder && plat::AttributesIn(from, name) != plat::kNoAttributes)
      to = OpenBelow(own, dir, true);
    if (to != plat::kInvalidFolder && plat::MoveIn(from, name, to)) ++*restored;
    plat::CloseFolder(to);
    plat::CloseFolder(from);
  }
  RemoveTree(tmp);
  slots->Release();
  return ok;
}

// A view folder's name with its number: NAME, NAME.2, NAME.3, ...
std::string Candidate(const std::string& name, int n) {
  return n == 1 ? name : name + "." + std::to_string(n);
}
const int kMaxCandidates = 20;

// Removes views of any package that nobody opened for kUnusedDays and that
// hold no change; a view being made or opened (its lock held) is left.
void RemoveUnusedViews(const std::string& root) {
  std::vector<std::string> found;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst((root + "/*").c_str(), &d);
  if (!h) return;
  do {
    std::string n = d.name;
    if ((d.attributes & plat::kAttrDirectory) && n != "." && n != ".." && !IsLeftover(n))
      found.push_back(n);
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (const std::string& n : found) {
    const std::string path = root + "/" + n;
    int64_t used = 0;
    if (!plat::PathModTime((path + "/stamp").c_str(), &used) ||
        now - used <= int64_t{kUnusedDays} * 24 * 60 * 60 || !plat::IsPrivateFolder(path.c_str()))
      continue;
    // NAME.N shares NAME's lock.
    size_t dot = n.rfind('.');
    std::string base = dot != std::string::npos && dot > 0 &&
                               n.find_first_not_of("0123456789", dot + 1) == std::string::npos
                           ? n.substr(0, dot)
                           : n;
    ViewLock lock(root + "/" + base + ".lock", false, nullptr);
    ViewStamp stamp;
    if (!lock.held() || !ReadStamp(path, &stamp)) continue;
    Changes c = Compare(path + "/files", stamp);
    if (!c.Any()) RemoveTree(path);
  }
}

// Replaces folder (a view nobody changed) or makes it: extracts pkg into a
// part folder, then renames that into place.
bool MakeView(const Package& pkg, const std::string& folder, const std::string& key,
              const std::string& program, Progress* progress, ViewPlace* out, std::string* error) {
  // What is there is removed first, so that a large package never needs
  // room for two copies; moved aside when it cannot be removed.
  if (Exists(folder) && !RemoveTree(folder)) {
    std::string aside = FreshSibling(folder, ".old");
    if (!aside.empty()) plat::RemoveFolder(aside.c_str());
    if (aside.empty() || !plat::MovePath(folder.c_str(), aside.c_str())) {
      *error = "cannot replace the earlier view in " + folder + ": " + plat::ErrorText();
      return false;
    }
  }
  // An interrupt from here on removes the part folder, even while it is made.
  const Plan plan = PlanOf(pkg);
  PartSlots slots(program, progress);
  std::string tmp = slots.MakePart(plan, folder);
  if (tmp.empty()) {
    *error = "cannot create a folder beside " + folder + ": " + plat::ErrorText();
    return false;
  }
  if (!Fill(pkg, plan, tmp, key, folder + "/files", slots.Calls(), out, error)) {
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

// Marks a view as used now, so that it is not taken for an unused one.
void Touch(const std::string& folder) {
  plat::SetPathModTime((folder + "/stamp").c_str(), static_cast<int64_t>(std::time(nullptr)));
}

// The first n files of names, "a, b and c", then how many more.
std::string NameList(const std::vector<std::string>& names, size_t n) {
  std::string s;
  size_t shown = std::min(names.size(), n);
  for (size_t i = 0; i < shown; ++i)
    s += (i == 0 ? "" : i + 1 == shown && shown == names.size() ? " and " : ", ") + names[i];
  if (shown < names.size()) s += " and " + std::to_string(names.size() - shown) + " more";
  return s;
}

std::string Files(uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

// ---------------------------------------------------------------- 4. view

std::string Document(const Package& pkg, const std::vector<std::string>& files) {
  const std::string wanted = WantedDocument(pkg);
  for (const std::string& f : files)
    if (!wanted.empty() && plat::AsciiEqualNoCase(f, wanted)) return f;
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
  uint32_t attr = OwnAttributes(path);
  if (attr == plat::kNoAttributes) return !Exists(path);
  if ((attr & plat::kAttrReparsePoint) || !(attr & plat::kAttrDirectory))
    return plat::DeletePath(path.c_str()) || plat::RemoveFolder(path.c_str());
  plat::FolderHandle folder = plat::OpenFolder(path.c_str());
  if (folder != plat::kInvalidFolder) RemoveBelow(folder, 0);
  plat::CloseFolder(folder);
  return plat::RemoveFolder(path.c_str()) || !Exists(path);
}

std::string StampText(const ViewStamp& stamp) {
  return StampOf(stamp.key, stamp.document, stamp.files, stamp.damaged);
}

bool ParseStamp(const std::string& text, ViewStamp* out) {
  ViewStamp stamp;
  std::set<std::string> seen;
  size_t at = 0, line = 0;
  bool ended = false, one = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos || ended) return false;
    std::string t = text.substr(at, end - at);
    at = end + 1;
    ++line;
    std::string path;
    if (line == 1) {
      one = t == kStampHeaderOne;
      if (t != kStampHeader && !one) return false;
    } else if (line == 2) {
      if (t.compare(0, 4, "key ") != 0 || t.size() == 4 || t.size() > 200) return false;
      for (size_t i = 4; i < t.size(); ++i) {
        char c = t[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ' ' || c == '-'))
          return false;
      }
      stamp.key = t.substr(4);
    } else if (line == 3) {
      if (t.compare(0, 9, "document ") != 0) return false;
      if (t.size() > 9 && !StampPath(t.substr(9), &stamp.document)) return false;
    } else if (t == "end") {
      ended = true;
    } else if (t.compare(0, 8, "damaged ") == 0 && !one) {
      if (!StampPath(t.substr(8), &path) || !seen.insert(path).second) return false;
      stamp.damaged.push_back(path);
    } else if (t.compare(0, 5, "file ") == 0 && stamp.damaged.empty()) {
      size_t a1 = t.find(' ', 5);
      size_t a2 = a1 == std::string::npos ? a1 : t.find(' ', a1 + 1);
      if (a2 == std::string::npos) return false;
      ViewStamp::File f;
      if (!ParseCount(t.substr(5, a1 - 5), &f.size) ||
          !ParseTime(t.substr(a1 + 1, a2 - a1 - 1), &f.modTime) ||
          !StampPath(t.substr(a2 + 1), &f.path) || !seen.insert(f.path).second)
        return false;
      stamp.files.push_back(f);
    } else {
      return false;
    }
  }
  if (!ended) return false;
  // The document is one of the files the view holds.
  if (!stamp.document.empty() &&
      std::none_of(stamp.files.begin(), stamp.files.end(),
                   [&](const ViewStamp::File& f) { return f.path == stamp.document; }))
    return false;
  *out = std::move(stamp);
  return true;
}

namespace {

// The first of base, base-2, ... that is the user's own closed folder, or
// the first that is missing, made private; "" when none is.
std::string OwnFolderAmong(const std::string& base) {
  for (int n = 1; n <= 9; ++n) {
    std::string path = n == 1 ? base : base + "-" + std::to_string(n);
    if (!Exists(path) && !plat::CreatePrivateFolder(path.c_str()) && !Exists(path)) return "";
    if (plat::IsPrivateFolder(path.c_str())) return path;
  }
  return "";
}

}  // namespace

std::string ViewRoot(std::string* note) {
  std::string said;
  char cache[1024];
  uint32_t n = plat::UserCacheFolder(cache, sizeof cache);
  if (n > 0 && n < sizeof cache) {
    std::string wanted = std::string(cache, n) + "/" + kRootName;
    std::string root = OwnFolderAmong(wanted);
    if (root == wanted) return root;
    said = wanted + " is not yours alone; ";
    if (!root.empty()) {
      if (note) *note = said + "the views are in " + root;
      return root;
    }
  } else {
    said = "no cache folder (no home folder); ";
  }
  // The temporary folder's own, the same for every view of this user.
  char temp[1024];
  n = plat::TempFolderPath(temp, sizeof temp);
  if (n == 0 || n >= sizeof temp) return "";
  std::string root = OwnFolderAmong(std::string(temp, n) + "/" + kRootName);
  if (note && !root.empty()) *note = said + "the views are in " + root;
  return root;
}

bool PrepareView(const Package& pkg, const std::string& root, ViewPlace* out, std::string* error,
                 const std::string& program, Progress* progress) {
  std::string name = ViewFolderName(pkg);
  std::string key = PackageKey(pkg);
  *out = ViewPlace();

  ViewLock lock(root + "/" + name + ".lock", true, progress);
  RemoveLeftovers(root, name);
  RemoveStaleLeftovers(root);
  RemoveUnusedViews(root);

  // What each numbered folder holds: this package, another version, the
  // recipient's changes, or something that is not the user's own.
  int reuse = 0, replace = 0;
  std::vector<std::string> changedOlder;
  for (int n = 1; n <= kMaxCandidates && reuse == 0; ++n) {
    std::string folder = root + "/" + Candidate(name, n);
    if (!Exists(folder)) {
      if (replace == 0) replace = n;
      continue;
    }
    ViewStamp stamp;
    if (!plat::IsPrivateFolder(folder.c_str())) {
      out->notes.push_back(folder + " is not yours alone: left as it is");
    } else if (!ReadStamp(folder, &stamp)) {
      // Not a view this program can read (or its stamp was changed): it may
      // hold the recipient's work, so it stays.
      out->notes.push_back(folder + " holds no view this program can read: left as it is");
    } else if (stamp.key == key) {
      reuse = n;
    } else if (Compare(folder + "/files", stamp).Any()) {
      changedOlder.push_back(folder);
    } else if (replace == 0) {
      replace = n;
    }
  }

  if (reuse) {
    std::string folder = root + "/" + Candidate(name, reuse);
    ViewStamp stamp;
    ReadStamp(folder, &stamp);
    out->folder = folder;
    out->files = folder + "/files";
    out->page = folder + "/index.html";
    out->reused = true;
    out->document = stamp.document;
    out->damaged = stamp.damaged;
    out->fileCount = stamp.files.size() + stamp.damaged.size();
    Changes c = Compare(out->files, stamp);
    out->changed = c.changed;
    out->added = c.added;
    if (!c.missing.empty()) {
      PartSlots slots(program, progress);
      if (!Restore(pkg, folder, c.missing, &slots, &out->restored, error)) return false;
    }
    // A page gone is written again; one restored files came back to is
    // brought up to date.
    bool noPage = plat::PathAttributes(out->page.c_str()) == plat::kNoAttributes;
    if ((out->restored || noPage) &&
        !WritePage(pkg, folder, out->files, out->document, out->damaged, error))
      return false;
    Touch(folder);
    return true;
  }
  if (replace == 0) {
    *error = "no room for another view of this package in " + root +
             ": remove the views there you no longer need";
    return false;
  }
  std::string folder = root + "/" + Candidate(name, replace);
  out->folder = folder;
  out->files = folder + "/files";
  out->page = folder + "/index.html";
  if (!changedOlder.empty()) out->kept = changedOlder.back();
  return MakeView(pkg, folder, key, program, progress, out, error);
}

int View(const Package& pkg, const std::string& program, bool quiet) {
  // An interrupt removes the part of the view being made.
  plat::RemoveTemporariesOnInterrupt(130);
  Progress progress(program, quiet);
  std::string note;
  std::string root = ViewRoot(&note);
  if (root.empty()) return Fail(program, std::string("no private folder for the view: ") + plat::ErrorText());
  if (!note.empty()) progress.Say(note);

  ViewPlace place;
  std::string error;
  bool ok = PrepareView(pkg, root, &place, &error, program, &progress);
  progress.Clear();
  if (!ok) return Fail(program, error);
  for (const std::string& n : place.notes) progress.Say(n);

  // Paths as the platform writes them (Win32: backslashes throughout).
  const std::string files = FullPathOf(place.files);
  if (!quiet) {
    std::printf("%s %s\n", place.reused ? "already extracted into" : "extracted into",
                plat::Printable(files).c_str());
    if (place.changed || place.added) {
      std::string what;
      if (place.changed) what = Files(place.changed) + " changed";
      if (place.added) what += (what.empty() ? "" : ", ") + Files(place.added) + " added";
      std::printf("your changes there are kept (%s)\n", what.c_str());
    }
    if (place.restored) std::printf("restored %s that had gone missing\n", Files(place.restored).c_str());
    if (!place.kept.empty())
      std::printf("the earlier version in %s holds your changes: it is kept as it is\n",
                  plat::Printable(FullPathOf(place.kept + "/files")).c_str());
  }
  if (!place.damaged.empty()) {
    const uint64_t whole = place.fileCount - place.damaged.size();
    const std::string verb = place.damaged.size() == 1 ? " is damaged" : " are damaged";
    std::fprintf(stdout, "%llu of %s extracted; %s%s\n", static_cast<unsigned long long>(whole),
                 Files(place.fileCount).c_str(), plat::Printable(NameList(place.damaged, 3)).c_str(), verb.c_str());
  }
  // With files damaged the page opens, as it names them (and links the document).
  std::string target = place.page;
  if (place.damaged.empty() && !place.document.empty() && IsOpenableDocument(place.document)) {
    char native[1024];
    uint32_t n = plat::Utf8ToCodePage(place.document.c_str(), native, sizeof native);
    if (n > 0 && n < sizeof native) target = place.files + "/" + std::string(native, n);
  }
  target = FullPathOf(target);
  if (!plat::OpenWithDesktop(target.c_str()))
    std::printf("nothing was opened (no desktop here): open %s\n", plat::Printable(target).c_str());
  std::fflush(stdout);
  return place.damaged.empty() ? 0 : 1;
}

}  // namespace viewer
