#include "source_scan.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "host_os.h"
#include "package_format.h"
#include "platform.h"
#include "report.h"
#include "values.h"
#include "walk_rules.h"
#include "zipread.h"

namespace mailpack {

namespace {

// At most this many warnings of one kind are printed one by one.
constexpr size_t kMaxWarningsEach = 20;
// The most threads that list folders: more wait on the file system's locks.
constexpr unsigned kMostScanWorkers = 16;
// How far into a file the package marker is looked for: past any stub.
constexpr uint64_t kMarkerSearchBytes = 16u << 20;

enum WarningKind { kRenamed, kSkipped, kLoop, kSameName, kKinds };

using Identity = std::pair<uint64_t, uint64_t>;

bool IdentityOf(const std::string& path, Identity* out) {
  plat::FileId id;
  if (!plat::PathIdentity(path.c_str(), &id)) return false;
  *out = {id.volume, id.index};
  return true;
}

// The package marker, put together at run time so that mailpack's own image
// does not carry it.
std::string MarkerBytes() {
  std::string m(package_format::kMarkerSize, '\0');
  package_format::BuildMarker(&m[0]);
  return m;
}

// name with every byte outside ASCII as \xNN, for a name that is not UTF-8.
std::string EscapedBytes(const std::string& name) {
  std::string out;
  for (char c : Printable(name)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

// stored with each component's trailing dots and spaces dropped, as Windows
// drops them.
std::string WithoutTrailingDots(const std::string& stored) {
  std::string out, part;
  auto flush = [&] {
    size_t end = part.find_last_not_of(". ");
    out += end == std::string::npos ? part : part.substr(0, end + 1);
    part.clear();
  };
  for (char c : stored) {
    if (c == '/') {
      flush();
      out += c;
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

// What the name checks say of one stored name, save the check against the
// names met before (ASCII case), which needs them all: computed for every
// entry by the folder's lister, told by the walk in order.
struct NameNotes {
  std::vector<std::string> lines;  // in the order they are told
  int caseCheckAt = -1;            // where among them the case check comes; -1: none
};

// The stored name as it will be extracted, told when it changes or cannot
// be made.
NameNotes CheckedName(const std::string& stored, bool shortBuild, bool forWindows) {
  NameNotes n;
  if (NamesAreBytes() && !IsUtf8(stored))
    n.lines.push_back(EscapedBytes(stored) + " is not UTF-8: it is stored as given and may show garbled");
  if (shortBuild) return n;  // 8.3 names hold none of the rest
  std::string anywhere = pack::HoldableName(stored, pack::NameRules::kPosix);
  if (anywhere != stored) {
    n.lines.push_back(Printable(stored) + " will be extracted as " + Printable(anywhere) +
                      " (control characters cannot be held in file names)");
    return n;
  }
  if (!forWindows) return n;
  n.caseCheckAt = static_cast<int>(n.lines.size());
  std::string path, why;
  bool renamed = false;
  if (!pack::EntryPath(stored, pack::NameRules::kWindows, &path, &renamed, &why)) {
    n.lines.push_back(Printable(stored) + " cannot be extracted on Windows (" + why + ")");
    return n;
  }
  std::string windows = pack::HoldableName(stored, pack::NameRules::kWindows);
  if (windows != stored) {
    n.lines.push_back(Printable(stored) + " will be extracted on Windows as " + Printable(windows) +
                      " (Windows file names cannot hold : < > \" | ? *)");
    return n;
  }
  std::string trimmed = WithoutTrailingDots(stored);
  if (trimmed != stored)
    n.lines.push_back(Printable(stored) + " will be extracted on Windows as " + Printable(trimmed) +
                      " (Windows drops trailing dots and spaces)");
  return n;
}

// A stored name as the command line may spell it: ASCII case folded,
// either separator.
std::string Folded(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Known(const plat::FileId& id) { return id.volume != 0 || id.index != 0; }

// The stored name of name in the folder stored as folder ("": the tree's top).
std::string StoredName(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// ---- the listing of a tree, folder by folder, on several threads

// One entry of a listed folder, with what the walk asks of it.
struct Entry {
  std::string name;
  std::string path;         // a file's path, for the walk to take over
  uint32_t attributes = 0;  // as the listing gave them
  uint64_t size = 0;
  plat::FileId id{0, 0};  // what it leads to; {0, 0} when the listing did not tell
  bool gone = false;      // it went between the listing and its status call
  bool sized = true;      // size and id are known
  bool unnamable = false;
  bool noted = false;     // notes holds what the name checks say of its stored name
  NameNotes notes;
  struct Folder* sub = nullptr;  // a real folder's own listing
};

// One folder of a tree as its listers saw it. The fields up to entries are
// guarded by the lister's lock until the folder is listed.
struct Folder {
  enum State { kQueued, kTaken, kListed };
  State state = kQueued;
  uint32_t parts = 0, nextPart = 0, partsDone = 0;  // its entries, settled in parts
  plat::FolderListing listing = nullptr;
  std::string path, stored;
  bool listed = false;
  int code = 0;            // why it could not be listed
  plat::FileId id{0, 0};   // its identity; {0, 0} when it has none
  bool caseTwins = false;  // two entries whose names differ only in ASCII case
  std::vector<Entry> entries;
  std::vector<std::unique_ptr<Folder>> folders;  // its real folders, in the entries' order
};

// Lists the folders of trees on helper threads (at most workers - 1) while
// the walk reads them in its own order, waiting for a folder not listed yet,
// or listing it itself: what the walk tells does not depend on the number
// of threads. A large folder's entries are settled in parts, each on any
// thread. Helpers take the work queued last, so that they keep to the
// walk's order, ahead of it.
class TreeLister {
 public:
  TreeLister(unsigned workers, bool shortBuild, bool forWindows, bool sizes)
      : most_(workers > 0 ? workers - 1 : 0), shortBuild_(shortBuild), forWindows_(forWindows),
        sizes_(sizes) {}

  // Without sizes, a file whose listed index is output's (or not told) is
  // settled all the same, so that the output is known wherever it is.
  void SettleAlso(const plat::FileId& output) {
    haveOutput_ = true;
    outputIndex_ = output.index;
  }
  ~TreeLister() {
    std::unique_lock<std::mutex> hold(lock_);
    stopping_ = true;
    wake_.notify_all();
    hold.unlock();
    for (std::thread& t : threads_) t.join();
    // A part of a tree the walk left out may be open still.
    for (const std::unique_ptr<Folder>& tree : trees_) Close(tree.get());
  }
  TreeLister(const TreeLister&) = delete;
  TreeLister& operator=(const TreeLister&) = delete;

  // The tree below path (stored under stored), queued to be listed. It
  // lives as long as the lister: a helper may still list a part of it that
  // the walk leaves out.
  Folder* Start(const std::string& path, const std::string& stored) {
    auto root = std::make_unique<Folder>();
    root->path = path;
    root->stored = stored;
    std::lock_guard<std::mutex> hold(lock_);
    trees_.push_back(std::move(root));
    queue_.push_back(trees_.back().get());
    return trees_.back().get();
  }

  // Returns once f is listed, doing what is left of its listing here.
  void Await(Folder* f) {
    std::unique_lock<std::mutex> hold(lock_);
    while (f->state != Folder::kListed) {
      if (!TakeWork(f, hold)) ready_.wait(hold);
    }
  }

 private:
  // Entries settled at a time: a part of a large folder.
  static constexpr uint32_t kPart = 256;

  void Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Folder* f = queue_.back();
      queue_.pop_back();
      TakeWork(f, hold);
    }
  }

  // Does one step of f's listing, if one is left to take (hold is locked
  // before and after): reading its names, or settling a part of them.
  bool TakeWork(Folder* f, std::unique_lock<std::mutex>& hold) {
    if (f->state == Folder::kQueued) {
      f->state = Folder::kTaken;
      hold.unlock();
      const uint32_t count = Open(f);
      hold.lock();
      f->parts = count == 0 ? 1 : (count + kPart - 1) / kPart;
      // The other parts wait for any thread.
      for (uint32_t i = 1; i < f->parts; ++i) queue_.push_back(f);
      if (f->parts > 1) Grow();
    } else if (f->state != Folder::kTaken || f->nextPart >= f->parts) {
      return false;
    }
    const uint32_t part = f->nextPart++;
    hold.unlock();
    Settle(f, part);
    hold.lock();
    if (++f->partsDone == f->parts) Finish(f, hold);
    return true;
  }

  // Starts a helper more while more work waits than there are helpers.
  void Grow() {
    while (threads_.size() < most_ && queue_.size() > threads_.size()) {
      try {
        threads_.emplace_back(&TreeLister::Loop, this);
      } catch (const std::system_error&) {
        most_ = threads_.size();  // the threads there are do the work
      }
    }
    wake_.notify_all();
  }

  // Reads f's names: how many there are (0 when it cannot be listed, which
  // f then keeps with why).
  uint32_t Open(Folder* f) {
    plat::SetLastError(0);
    uint32_t count = 0;
    f->listing = plat::ListFolder(f->path.c_str(), &f->id, &count);
    f->listed = f->listing != nullptr;
    if (!f->listed) {
      f->code = plat::LastError();
      // An unreadable folder still has an identity, for the links to it.
      if (!plat::PathIdentity(f->path.c_str(), &f->id)) f->id = plat::FileId{0, 0};
      return 0;
    }
    f->entries.resize(count);
    return count;
  }

  // The entries of one part of f: what each is, and for those the walk may
  // take, the name checks and a file's path.
  void Settle(Folder* f, uint32_t part) {
    const size_t end = std::min<size_t>(f->entries.size(), (static_cast<size_t>(part) + 1) * kPart);
    for (size_t i = static_cast<size_t>(part) * kPart; i < end; ++i) {
      Entry& e = f->entries[i];
      plat::ListedEntry listed;
      const uint32_t at = static_cast<uint32_t>(i);
      bool ok = sizes_ ? plat::ListedEntryAt(f->listing, at, &listed) : plat::ListedKindAt(f->listing, at, &listed);
      if (ok && !listed.sized && haveOutput_ && (listed.listedIndex == 0 || listed.listedIndex == outputIndex_))
        ok = plat::ListedEntryAt(f->listing, at, &listed);
      if (!ok) {
        e.gone = true;
        continue;
      }
      e.sized = listed.sized;
      e.name = listed.name;
      e.attributes = listed.attributes;
      e.size = listed.size;
      e.id = listed.id;
      e.unnamable = listed.unnamable;
      if (e.unnamable) continue;
      const walk_rules::Listed kind = walk_rules::Classify(e.name.c_str(), e.attributes);
      if (kind != walk_rules::Listed::kFile && kind != walk_rules::Listed::kFolder &&
          kind != walk_rules::Listed::kFolderLink)
        continue;
      e.notes = CheckedName(StoredName(f->stored, e.name), shortBuild_, forWindows_);
      e.noted = true;
      if (kind == walk_rules::Listed::kFile) e.path = JoinPath(f->path, e.name);
    }
  }

  // Once every part is settled: f's real folders queued (the first last,
  // to be taken first), and f told listed.
  void Finish(Folder* f, std::unique_lock<std::mutex>& hold) {
    hold.unlock();
    Close(f);
    std::vector<std::string> folded;
    for (Entry& e : f->entries) {
      if (e.gone || e.unnamable) continue;
      if (forWindows_) folded.push_back(Folded(e.name));
      if (walk_rules::Classify(e.name.c_str(), e.attributes) != walk_rules::Listed::kFolder) continue;
      f->folders.push_back(std::make_unique<Folder>());
      e.sub = f->folders.back().get();
      e.sub->path = JoinPath(f->path, e.name);
      e.sub->stored = StoredName(f->stored, e.name);
    }
    std::sort(folded.begin(), folded.end());
    f->caseTwins = std::adjacent_find(folded.begin(), folded.end()) != folded.end();
    hold.lock();
    for (size_t i = f->folders.size(); i-- > 0;) queue_.push_back(f->folders[i].get());
    if (!f->folders.empty()) Grow();
    f->state = Folder::kListed;
    ready_.notify_all();
  }

  // Ends the listings left open in f's tree.
  static void Close(Folder* f) {
    plat::EndListing(f->listing);
    f->listing = nullptr;
    for (const std::unique_ptr<Folder>& sub : f->folders) Close(sub.get());
  }

  std::vector<std::unique_ptr<Folder>> trees_;  // freed once the helpers are joined
  std::mutex lock_;
  std::condition_variable wake_;   // work queued, or the helpers to stop
  std::condition_variable ready_;  // a folder listed
  std::vector<Folder*> queue_;     // folders to read or settle a part of, taken from the back
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  size_t most_;
  const bool shortBuild_, forWindows_, sizes_;
  bool haveOutput_ = false;
  uint64_t outputIndex_ = 0;
};

class Scanner {
 public:
  Scanner(const Job& job, bool shortBuild, bool forWindows, unsigned workers, bool sizes)
      : job_(job), shortBuild_(shortBuild), forWindows_(forWindows),
        lister_(workers, shortBuild, forWindows, sizes) {}

  SourceScan Run() {
    haveOutput_ = !job_.destDir.empty() && IdentityOf(job_.destDir, &output_);
    if (haveOutput_) {
      plat::FindData d;
      plat::FindHandle h = plat::FindFirst(job_.destDir.c_str(), &d);
      haveOutputSize_ = h != nullptr && !(d.attributes & plat::kAttrReparsePoint);
      if (h) plat::FindEnd(h);
      outputSize_ = d.size;
      lister_.SettleAlso(plat::FileId{output_.first, output_.second});
    }
    // Names are checked against every other only where the listings found
    // two in one folder that differ in case alone, or the listed sources
    // may bring them together.
    if (!job_.srcDir.empty()) {
      WalkTree(job_.srcDir, "");
    } else {
      casePairs_ = true;
      for (const std::string& file : job_.files) List(file);
    }
    CheckCommand();
    for (int k = 0; k < kKinds; ++k) {
      if (counts_[k] > kMaxWarningsEach)
        scan_.warnings.push_back("... and " + std::to_string(counts_[k] - kMaxWarningsEach) +
                                 " more like the above");
    }
    return scan_;
  }

 private:
  void Add(WarningKind kind, const std::string& text) {
    if (++counts_[kind] <= kMaxWarningsEach) scan_.warnings.push_back(text);
  }

  // Tells what the name checks found of stored, the case check in its place.
  void TellName(const std::string& stored, const NameNotes& notes) {
    for (size_t i = 0; i <= notes.lines.size(); ++i) {
      if (static_cast<int>(i) == notes.caseCheckAt && casePairs_) {
        auto seen = folded_.emplace(Folded(stored), stored);
        if (!seen.second && seen.first->second != stored)
          Add(kRenamed, Printable(stored) + " and " + Printable(seen.first->second) +
                            " differ only in case, which Windows ignores: on Windows one of them "
                            "will be extracted under another name");
      }
      if (i < notes.lines.size()) Add(kRenamed, notes.lines[i]);
    }
  }

  // The command line names the document the viewer opens: one of the
  // package's files (the short build's 8.3 names are not known here).
  void CheckCommand() {
    std::string cmd = job_.cmdLine;
    size_t first = cmd.find_first_not_of(' '), last = cmd.find_last_not_of(' ');
    cmd = first == std::string::npos ? std::string() : cmd.substr(first, last - first + 1);
    if (cmd.size() >= 2 && cmd.front() == '"' && cmd.back() == '"') cmd = cmd.substr(1, cmd.size() - 2);
    if (shortBuild_ || cmd.empty() || stored_.count(Folded(cmd))) return;
    scan_.warnings.push_back("the command line " + Printable(job_.cmdLine) +
                             " names no file of the package: the viewer will have nothing to open");
  }

  void Skipped(const std::string& path, const std::string& why) {
    Add(kSkipped, "skipped " + ShownPath(path) + ": " + why);
  }

  // The build would fail on path: the first such is told before it runs.
  void Stops(const std::string& shown, const std::string& why) {
    if (scan_.stop.empty()) scan_.stop = shown + ": " + why;
  }

  // A link to nothing: the long build leaves one met in a tree out, the
  // short build's copy of the tree stops on it, and either stops on one listed.
  void LinkToNothing(const std::string& path, bool listed) {
    if (listed)
      Stops(ShownPath(path), "a link to nothing, so it cannot be packed (remove it from the list)");
    else if (shortBuild_)
      Stops(ShownPath(path), "a link to nothing, which the short-name build cannot leave out "
                             "(remove the link, or build without --short)");
    else
      Skipped(path, "a link to nothing");
  }

  void Keep(std::string path, uint64_t size, bool sized = true) {
    if (!sized) {
      scan_.sized = false;
      if (scan_.sample.size() < kMaxSampleFiles) scan_.sample.push_back({std::move(path), kUnknownSize});
      return;
    }
    if (size > kMaxRecordBytes && scan_.tooLarge.empty()) scan_.tooLarge = path;
    if (scan_.sample.size() >= kMaxSampleFiles || size == 0) return;
    scan_.sample.push_back({std::move(path), size});
    scan_.sampleBytes += size;
  }

  void Count(std::string path, const std::string& stored, uint64_t size, const NameNotes& notes,
             bool sized = true) {
    Keep(std::move(path), size, sized);
    if (!job_.cmdLine.empty()) stored_.insert(Folded(stored));
    ++scan_.files;
    scan_.bytes += size;
    scan_.nameBytes += stored.size();
    TellName(stored, notes);
  }

  // A file e of a walked folder stored as folder: its stored name is made
  // only where something needs it.
  void Count(std::string path, const std::string& folder, Entry& e, uint64_t size) {
    if (!e.noted) e.notes = CheckedName(StoredName(folder, e.name), shortBuild_, forWindows_);
    const bool told = !e.notes.lines.empty() || (e.notes.caseCheckAt >= 0 && casePairs_);
    if (told || !job_.cmdLine.empty()) {
      Count(std::move(path), StoredName(folder, e.name), size, e.notes, e.sized);
      return;
    }
    Keep(std::move(path), size, e.sized);
    ++scan_.files;
    scan_.bytes += size;
    scan_.nameBytes += (folder.empty() ? 0 : folder.size() + 1) + e.name.size();
  }

  // True when path (of a file the listing gave id, {0, 0} when it did not
  // tell, and size) is the output: it is left out when it is a package of
  // ours (the build replaces it), else it is a source the build would
  // destroy.
  bool IsOutput(const std::string& path, const plat::FileId& listed, uint64_t size, uint32_t attributes) {
    if (!haveOutput_) return false;
    Identity id;
    if (Known(listed)) {
      if (Identity{listed.volume, listed.index} != output_) return false;
    } else {
      // Only a file of the output's size, or a link, can be it: no status
      // call for every other file.
      if (haveOutputSize_ && size != outputSize_ && !(attributes & plat::kAttrReparsePoint))
        return false;
      if (!IdentityOf(path, &id) || id != output_) return false;
    }
    if (!IsOwnOutput(path, shortBuild_)) scan_.outputIsSource = true;
    return true;
  }

  // What a link or a plain entry is: attributes of its target, and the size
  // of a file it leads to.
  static uint32_t Resolve(const std::string& path, uint32_t attributes, uint64_t* size) {
    if (!(attributes & plat::kAttrReparsePoint)) return attributes;
    // What it leads to. A link to nothing has only the link's bit, and so
    // may a link to a plain file (the POSIX body adds kAttrNormal only when no
    // other bit is set): whether anything is there tells them apart.
    uint32_t attrs = plat::PathAttributes(path.c_str());
    plat::FileId id;
    if (attrs == plat::kNoAttributes ||
        (attrs == plat::kAttrReparsePoint && !plat::PathIdentity(path.c_str(), &id)))
      return plat::kNoAttributes;
    if (!(attrs & (plat::kAttrDirectory | plat::kAttrDevice))) {
      plat::FileHandle f = plat::OpenRead(path.c_str());
      if (f != plat::kInvalidFile) {
        uint64_t known = 0;
        if (plat::FileSize(f, &known)) *size = known;
        plat::CloseFile(f);
      }
    }
    return attrs | plat::kAttrReparsePoint;
  }

  // Walks a tree (SrcDir, or a listed folder) with nothing walked through
  // links yet, as the archive step walks each name on its own. The links
  // into it are told once the walk has seen every real folder: under what
  // name the target is packed.
  void WalkTree(const std::string& folder, const std::string& stored) {
    walked_.clear();
    plat::FileId root{};
    haveRoot_ = plat::PathIdentity(folder.c_str(), &root);
    root_ = root;
    if (haveRoot_) real_[{root.volume, root.index}] = stored;
    Walk(lister_.Start(folder, stored), false);
    for (const LinkIntoTree& l : intoTree_) {
      auto real = real_.find(l.target);
      const std::string target = real == real_.end() ? std::string() : real->second;
      bool loop = real != real_.end() &&
                  (target.empty() || l.stored.compare(0, target.size() + 1, target + "/") == 0);
      Add(kLoop, "skipped " + ShownPath(l.path) + ": a link to a folder inside the tree (" +
                     (loop                  ? std::string("a loop")
                      : real != real_.end() ? "packed as " + Printable(target)
                                            : std::string("packed under its own name")) +
                     ")");
    }
    intoTree_.clear();
  }

  static bool PathIdentityOf(const char* path, plat::FileId* id) { return plat::PathIdentity(path, id); }

  // A folder at path met at stored, a link when isLink, below a followed
  // link when throughLink (the walk's rules), with the identity its listing
  // gave (known): false, told, when it is skipped.
  bool Visit(const std::string& path, const std::string& stored, bool isLink, bool throughLink,
             const plat::FileId& known) {
    Identity id;
    const bool haveId = Known(known) ? (id = {known.volume, known.index}, true) : IdentityOf(path, &id);
    if (!isLink && !throughLink) {
      if (haveId) real_.emplace(id, stored);  // a real folder of the tree
      return true;
    }
    if (!haveId) return !isLink;  // a link whose target cannot be told is not followed
    const bool inside = isLink && haveRoot_ && walk_rules::TargetInsideTree(path.c_str(), root_, PathIdentityOf);
    auto seen = walked_.find(id);
    switch (walk_rules::VisitFolder(true, isLink, inside, seen != walked_.end())) {
      case walk_rules::Visit::kLinkIntoTree:
        intoTree_.push_back({path, stored, id});
        return false;
      case walk_rules::Visit::kWalkedBefore: {
        const std::string& target = seen->second;
        bool loop = stored.compare(0, target.size() + 1, target + "/") == 0;
        Add(kLoop, "skipped " + ShownPath(path) + ": " + (isLink ? "a link to a folder" : "a folder") +
                       " that is already packed (" + (loop ? std::string("a loop") : "as " + Printable(target)) +
                       ")");
        return false;
      }
      case walk_rules::Visit::kWalk:
        break;
    }
    walked_[id] = stored;
    return true;
  }

  // The folder f, in the order of its entries, once it is listed;
  // throughLink: f is, or lies below, a followed link.
  void Walk(Folder* folder, bool throughLink) {
    lister_.Await(folder);
    Folder& f = *folder;
    if (f.caseTwins) casePairs_ = true;
    for (const Entry& e : f.entries)
      if (e.unnamable && !e.gone)
        Stops(ShownPath(JoinPath(f.path, "")) + Printable(e.name),
              "a name holding '\\' cannot be packed (rename it, or move it out of the folder)");
    if (!f.listed) {
      // A folder that cannot be listed: the long build fails on it and the
      // short build would leave its files out without a word.
      if (!plat::IsNotFoundError(f.code))
        Stops(ShownPath(f.path), Reason(f.code) + " (the folder cannot be listed, so its files cannot be packed)");
      return;
    }
    for (Entry& e : f.entries) {
      if (e.unnamable || e.gone) continue;
      // Every file's path comes made; the stored name is made where it is told.
      std::string path = e.path.empty() ? JoinPath(f.path, e.name) : std::move(e.path);
      uint64_t size = e.size;
      uint32_t attrs = Resolve(path, e.attributes, &size);
      switch (attrs == plat::kNoAttributes ? walk_rules::Listed::kLinkToNothing
                                           : walk_rules::Classify(e.name.c_str(), attrs)) {
        case walk_rules::Listed::kDots:
          break;
        case walk_rules::Listed::kLinkToNothing:
          LinkToNothing(path, false);
          break;
        case walk_rules::Listed::kDevice:
          Skipped(path, "not a regular file (a FIFO, socket or device)");
          break;
        case walk_rules::Listed::kFolder:
        case walk_rules::Listed::kFolderLink: {
          const bool isLink = (attrs & plat::kAttrReparsePoint) != 0;
          const std::string stored = StoredName(f.stored, e.name);
          // A real folder is queued with its parent's listing (its identity
          // comes with its own); a link is queued once the walk follows it.
          Folder* sub = isLink ? nullptr : e.sub;
          if (sub) lister_.Await(sub);
          if (!Visit(path, stored, isLink, throughLink, sub ? sub->id : plat::FileId{0, 0})) break;
          ++scan_.folders;
          scan_.nameBytes += stored.size() + 1;
          TellName(stored, e.noted ? e.notes : CheckedName(stored, shortBuild_, forWindows_));
          if (!sub) sub = lister_.Start(path, stored);
          Walk(sub, throughLink || isLink);
          break;
        }
        case walk_rules::Listed::kFile:
          // A file left unsettled is not the output: its listed index told so.
          if (!e.sized || !IsOutput(path, e.id, size, e.attributes)) Count(std::move(path), f.stored, e, size);
          break;
      }
    }
    // What the walk has read it needs no more.
    f.entries.clear();
    f.entries.shrink_to_fit();
  }

  void List(const std::string& path) {
    plat::FindData d;
    plat::FindHandle h = plat::FindFirst(path.c_str(), &d);
    if (!h) return;
    plat::FindEnd(h);
    uint64_t size = d.size;
    uint32_t attrs = Resolve(path, d.attributes, &size);
    if (attrs == plat::kNoAttributes) {
      LinkToNothing(path, true);
      return;
    }
    if (attrs & plat::kAttrDevice) {
      Skipped(path, "not a regular file (a FIFO, socket or device)");
      return;
    }
    Identity id{};
    bool known = IdentityOf(path, &id);
    if (known) {
      auto twice = listed_.find(id);
      if (twice != listed_.end()) {
        std::string also =
            twice->second == path ? std::string() : " (also as " + ShownPath(twice->second) + ")";
        Add(kSameName, ShownPath(path) + " is listed twice" + also + ": it is packed once");
        return;
      }
      listed_[id] = path;
    }
    std::string name = BaseName(path);
    if (attrs & plat::kAttrDirectory) {
      // The archive step takes a listed folder with its tree.
      ++scan_.folders;
      scan_.nameBytes += name.size() + 1;
      WalkTree(path, name);
      return;
    }
    if (known && haveOutput_ && id == output_) scan_.outputIsSource = true;
    Count(path, name, size, CheckedName(name, shortBuild_, forWindows_));
    int k = ++names_[name];
    if (k == 1) {
      first_[name] = path;
    } else if (shortBuild_) {
      Add(kSameName, ShownPath(path) + " and " + ShownPath(first_[name]) +
                         " are both stored as " + Printable(name));
    } else {
      Add(kSameName, ShownPath(path) + " is stored as " + Printable(NumberedName(name, k)) +
                         ": " + ShownPath(first_[name]) + " has the same name");
    }
  }

  const Job& job_;
  bool shortBuild_;
  bool forWindows_;
  TreeLister lister_;
  SourceScan scan_;
  bool haveOutput_ = false;
  Identity output_{};
  std::map<Identity, std::string> real_;     // folders of the tree, by stored name
  std::map<Identity, std::string> walked_;  // folders walked through links, this tree
  struct LinkIntoTree {
    std::string path, stored;
    Identity target;
  };
  std::vector<LinkIntoTree> intoTree_;  // met in this tree, told after its walk
  plat::FileId root_{};                      // the tree being walked
  bool haveRoot_ = false;
  bool haveOutputSize_ = false;
  uint64_t outputSize_ = 0;
  std::map<Identity, std::string> listed_;   // listed files and folders, by path
  std::map<std::string, int> names_;
  std::set<std::string> stored_;  // the files' stored names, folded, when CmdLine is set
  std::map<std::string, std::string> first_;
  // Stored names, folded, for a Windows package: kept from the first folder
  // where two names differ in case alone (none before it can pair up).
  bool casePairs_ = false;
  std::map<std::string, std::string> folded_;
  size_t counts_[kKinds] = {};
};

}  // namespace

SourceScan ScanSources(const Job& job, bool shortBuild, bool forWindows, unsigned workers, bool sizes) {
  return Scanner(job, shortBuild, forWindows, workers == 0 ? 1 : workers, sizes).Run();
}

unsigned ScanWorkers(int jobs) {
  unsigned n = jobs > 0 ? static_cast<unsigned>(jobs) : 0;
  if (const char* env = std::getenv("TRALVO_JOBS"); n == 0 && env) {
    char* end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v >= 1 && v <= 256) n = static_cast<unsigned>(v);
  }
  if (n == 0) n = plat::UsableProcessors();
  return n < 1 ? 1 : n > kMostScanWorkers ? kMostScanWorkers : n;
}

std::string NumberedName(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
}

bool IsOwnOutput(const std::string& path, bool shortBuild) {
  plat::FileHandle h = plat::OpenRead(path.c_str());
  if (h == plat::kInvalidFile) return false;
  std::string want = shortBuild ? std::string("PK") : MarkerBytes();
  std::string buf(64 * 1024, '\0'), carry;
  bool found = false;
  for (uint64_t read = 0; !found && read < kMarkerSearchBytes;) {
    uint32_t got = 0;
    if (!plat::ReadBytes(h, &buf[0], static_cast<uint32_t>(buf.size()), &got) || got == 0) break;
    read += got;
    std::string view = carry + buf.substr(0, got);
    // A ZIP archive starts with its signature; a package has the marker
    // somewhere behind its stub.
    found = shortBuild ? view.compare(0, 2, want) == 0 : view.find(want) != std::string::npos;
    if (shortBuild) break;
    carry = view.substr(view.size() > want.size() ? view.size() - want.size() : 0);
  }
  plat::CloseFile(h);
  return found;
}

bool IsUtf8(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || (len > 1 && c < 0xC2) || i + len > name.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace mailpack
