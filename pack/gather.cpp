// Turning the request's names into sources.
#include "gather.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <string_view>
#include <unordered_set>

#include "pack.h"
#include "walk_rules.h"
#include "workers.h"

namespace pack {

namespace {

constexpr int kMaxDepth = 128;

bool IsWild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Whether a listed entry is taken: the walk's rules (a link to nothing is
// taken as a link, which the pipeline leaves out when it leads nowhere at
// open), then the request's attribute mask.
bool Takes(const plat::FindData& fd, uint32_t mask) {
  walk_rules::Listed kind = walk_rules::Classify(fd.name, fd.attributes);
  if (kind == walk_rules::Listed::kDots || kind == walk_rules::Listed::kDevice) return false;
  const uint32_t attr = fd.attributes;
  bool hidden = (attr & plat::kAttrHidden) != 0, system = (attr & plat::kAttrSystem) != 0;
  if (!hidden && !system) return (mask & kTakeNormal) != 0;
  return (!hidden || (mask & kTakeHidden)) && (!system || (mask & kTakeSystem));
}

// "X:" at the start of path followed by a separator or nothing: a drive.
// Any other ':' is part of a name ("a:b.txt" is a POSIX file).
bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         (path.size() == 2 || plat::IsSeparator(path[2]));
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || plat::IsSeparator(folder.back()) || (folder.size() == 2 && HasDrive(folder)))
    return folder + name;
  return folder + "/" + name;
}

// A length-rule conversion into a string.
template <typename Convert>
bool Converted(const std::string& in, Convert convert, std::string* out) {
  if (in.empty()) {
    out->clear();
    return true;
  }
  std::vector<char> buf(in.size() * 3 + 16);
  for (int tries = 0; tries < 3; ++tries) {
    uint32_t n = convert(in.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      out->assign(buf.data(), n);
      return true;
    }
    buf.resize(n);
  }
  return false;
}

bool IdentityOfUtf8(const char* utf8, plat::FileId* id) {
  std::string cp = FromUtf8(utf8);
  return !cp.empty() && plat::PathIdentity(cp.c_str(), id);
}
bool IdentityOfUtf8(const std::string& utf8, plat::FileId* id) { return IdentityOfUtf8(utf8.c_str(), id); }

struct FileIdHash {
  size_t operator()(const plat::FileId& id) const {
    return std::hash<uint64_t>()(id.volume * 0x9E3779B97F4A7C15ull ^ id.index);
  }
};


bool SamePath(const std::string& a, const std::string& b);

// The names a walk has given, each a file's (with its path) or a folder's,
// kept in large blocks and found through one open-addressed table: the walk
// adds one per source, so that no name costs an allocation of its own and
// all of them go with a few frees.
class NameTable {
 public:
  enum Kind : uint8_t { kFile = 1, kFolder = 2 };

  // Whether name is there as kind; a file's path into *path (may be null).
  bool Has(Kind kind, std::string_view name, std::string_view* path = nullptr) const {
    if (slots_.empty()) return false;
    const uint64_t h = HashOf(kind, name);
    for (size_t i = SlotOf(h, shift_);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& e = slots_[i];
      if (e.hash == 0) return false;
      if (e.hash == h && e.kind == kind && std::string_view(e.name, e.nameLen) == name) {
        if (path) *path = std::string_view(e.path, e.pathLen);
        return true;
      }
    }
  }
  // Adds name as kind (a file with its path); false when it was there.
  bool Add(Kind kind, std::string_view name, std::string_view path = std::string_view()) {
    if (Has(kind, name)) return false;
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot e;
    e.hash = HashOf(kind, name);
    e.kind = kind;
    e.name = Keep(name);
    e.nameLen = name.size();
    e.path = Keep(path);
    e.pathLen = path.size();
    Put(slots_, shift_, e);
    ++used_;
    return true;
  }

 private:
  struct Slot {
    uint64_t hash = 0;  // 0: empty
    const char* name = nullptr;
    const char* path = nullptr;
    size_t nameLen = 0, pathLen = 0;
    Kind kind = kFile;
  };
  static constexpr size_t kBlock = 256 * 1024;

  static constexpr int kFirstBits = 10;  // 1024 slots at first

  // A product's high bits depend on all of its input's, its low bits only
  // on the input's low bits: the slot is taken from the top.
  static uint64_t HashOf(Kind kind, std::string_view name) {
    uint64_t h = (static_cast<uint64_t>(std::hash<std::string_view>()(name)) ^ kind) * 0x9E3779B97F4A7C15ull;
    return h ? h : 1;
  }
  static size_t SlotOf(uint64_t hash, int shift) { return static_cast<size_t>(hash >> shift); }
  static void Put(std::vector<Slot>& slots, int shift, const Slot& e) {
    size_t i = SlotOf(e.hash, shift);
    while (slots[i].hash != 0) i = (i + 1) & (slots.size() - 1);
    slots[i] = e;
  }
  void Grow() {
    const int shift = slots_.empty() ? 64 - kFirstBits : shift_ - 1;
    std::vector<Slot> grown(size_t{1} << (64 - shift));
    for (const Slot& e : slots_)
      if (e.hash != 0) Put(grown, shift, e);
    slots_.swap(grown);
    shift_ = shift;
  }
  // A copy of bytes that stays where it is for the table's life.
  const char* Keep(std::string_view bytes) {
    if (bytes.empty()) return "";
    if (bytes.size() > kBlock / 4) {  // a long one has a block of its own
      blocks_.emplace_back(new char[bytes.size()]);
      std::memcpy(blocks_.back().get(), bytes.data(), bytes.size());
      return blocks_.back().get();
    }
    if (bytes.size() > left_) {
      blocks_.emplace_back(new char[kBlock]);
      free_ = blocks_.back().get();
      left_ = kBlock;
    }
    char* at = free_;
    std::memcpy(at, bytes.data(), bytes.size());
    free_ += bytes.size();
    left_ -= bytes.size();
    return at;
  }

  std::vector<Slot> slots_;  // a power of two, at most half used
  int shift_ = 64;           // 64 - log2 of the slots: a hash's top bits are its slot
  size_t used_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  size_t left_ = 0;
};

// entry without a folder's trailing '/'.
std::string_view BareOf(const std::string& entry) {
  std::string_view v(entry);
  if (!v.empty() && v.back() == '/') v.remove_suffix(1);
  return v;
}

// Gives every source its own name, in order, as the walk finds them: the
// first keeps its name; a folder met again is one entry; a file met again
// is the same file (dropped) or another, which gets the first name
// "stem (n).ext" not taken by any source gathered. That needs every name,
// so the sources from the first such file on wait until the walk is done
// (Finish); those before are final at once (kept, handed to publish).
class Namer {
 public:
  explicit Namer(std::function<void(Source&&)> publish) : publish_(std::move(publish)) {}

  void push_back(Source&& s) {
    if (!blocked_ && Place(s, BareOf(s.entry))) return;
    blocked_ = true;
    pending_.push_back(std::move(s));
  }

  // The walk is done: names the sources that waited, and hands them on.
  void Finish() {
    if (pending_.empty()) return;
    // Every name as gathered and every name given is taken: the table's,
    // and those of the sources that waited.
    std::unordered_set<std::string> waited;
    for (const Source& p : pending_) waited.insert(std::string(BareOf(p.entry)));
    auto taken = [&](const std::string& name) {
      return waited.count(name) || names_.Has(NameTable::kFile, name) || names_.Has(NameTable::kFolder, name);
    };
    for (Source& p : pending_) {
      const std::string bare(BareOf(p.entry));
      if (Place(p, bare)) continue;
      std::string name;
      for (unsigned n = 2;; ++n) {
        name = NumberedName(bare, n);
        if (!taken(name)) break;
      }
      p.entry = name;
      Keep(std::move(p));
    }
    pending_.clear();
  }

 private:
  // Hands s (named bare) on, moved from, when its name is its own: a folder
  // met again and a file listed twice go no further. False, s untouched,
  // when another file or a folder has the name: s needs one of its own.
  bool Place(Source& s, std::string_view bare) {
    if (s.folder) {
      if (names_.Add(NameTable::kFolder, bare)) publish_(std::move(s));
      return true;
    }
    std::string_view held;
    const bool isFile = names_.Has(NameTable::kFile, bare, &held);
    if (!isFile && !names_.Has(NameTable::kFolder, bare)) {
      Keep(std::move(s));
      return true;
    }
    return isFile && SamePath(std::string(held), s.path);  // listed twice
  }

  void Keep(Source&& s) {
    names_.Add(NameTable::kFile, BareOf(s.entry), s.path);
    publish_(std::move(s));
  }

  std::function<void(Source&&)> publish_;
  bool blocked_ = false;
  std::vector<Source> pending_;
  NameTable names_;  // every name given, a file's with its path (for SamePath)
};

// Whether the folder at cp (code page) holds an entry no listing shows
// because no path names it.
bool HoldsUnnamable(const std::string& cp) {
  if (cp.empty()) return false;
  char name[8];  // only whether there is one
  int saved = plat::LastError();
  bool holds = plat::UnnamableEntry(cp.c_str(), false, name, sizeof name) != 0;
  plat::SetLastError(saved);
  return holds;
}

// Settles the count entries of listing, one by one, the taken ones onto
// *children (listing order).
void SettleAll(plat::NameListing listing, uint32_t count, uint32_t mask, std::vector<plat::FindData>* children) {
  plat::FindData fd;
  for (uint32_t i = 0; i < count; ++i)
    if (plat::SettleNameAt(listing, i, &fd) && Takes(fd, mask)) children->push_back(fd);
}

// The taken entries of the open folder h into *children (listing order),
// and the number it leaves out because no path names them into *unnamable;
// false when it cannot be listed.
bool ListHeld(plat::FolderHandle h, uint32_t mask, std::vector<plat::FindData>* children,
              uint32_t* unnamable) {
  uint32_t count = 0;
  struct Listing {
    plat::NameListing l;
    ~Listing() { plat::EndNameListing(l); }
  } listing{plat::ListNamesIn(h, &count, unnamable)};
  if (!listing.l) return false;
  SettleAll(listing.l, count, mask, children);
  return true;
}

// A folder of the tree itself, not a link to one: its listing may be made ahead.
bool IsRealFolder(const plat::FindData& fd) {
  return (fd.attributes & plat::kAttrDirectory) && !(fd.attributes & plat::kAttrReparsePoint);
}

// Listings made ahead of the walk by helper threads of the job, in the
// walk's own order (the folders just listed first, each folder's in listed
// order), so that the status calls of many folders run at once while the
// walk alone hands out the sources, in order. A listing the walk needs
// before a helper took it up is made by the walk itself. A large folder's
// status calls are cut into runs that any helper, and the walk waiting for
// it, takes up: one folder of many thousand files would otherwise hold the
// walk, and so every worker, for as long as one thread takes to settle it.
class Prefetch {
 public:
  struct Slot {
    plat::FolderHandle parent = plat::kInvalidFolder;  // held by the walk until the slot is taken
    std::string name;
    enum State { kQueued, kRunning, kDone } state = kQueued;
    bool ok = false;
    int error = 0;
    uint32_t unnamable = 0;  // entries no path names
    std::vector<plat::FindData> children;
    plat::FolderHandle held = plat::kInvalidFolder;
    // The listings of its real subfolders, queued by the helper that listed
    // it (null where the budget ran out): one per child, or none at all.
    std::vector<Slot*> childSlots;
    // A large folder's listing, settled in runs of kRun entries.
    plat::NameListing listing = nullptr;
    uint32_t count = 0;
    std::vector<plat::FindData> settled;  // count entries, in order
    std::vector<char> taken;              // settled[i] is an entry the walk takes
    size_t runs = 0, nextRun = 0, runsLeft = 0;  // under the lock: all, first unclaimed, unsettled
    size_t counted = 0;  // its entries in the budget of listings ahead (under the lock)
  };

  Prefetch(unsigned helpers, uint32_t mask) : mask_(mask) {
    splitting_.reserve(kAhead + 1);  // never grows: claiming a run cannot fail
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { Loop(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers, or none: the walk lists for itself
      }
    }
  }
  ~Prefetch() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (Slot* s : queue_) delete s;
  }
  Prefetch(const Prefetch&) = delete;
  Prefetch& operator=(const Prefetch&) = delete;

  bool Active() const { return !threads_.empty(); }

  // Queues the listings of the real folders among children (entries of
  // parent) ahead of everything queued, the first of them first, as far as
  // the budget allows: *slots holds one per child (made so when it does
  // not), one already there is kept, null where none is queued (not a real
  // folder, over the budget, or no memory: the walk lists it itself).
  void Queue(plat::FolderHandle parent, const std::vector<plat::FindData>& children, std::vector<Slot*>* slots) {
    const bool fresh = slots->size() != children.size();
    std::vector<size_t> at;
    try {
      for (size_t i = 0; i < children.size(); ++i)
        if (IsRealFolder(children[i]) && (fresh || !(*slots)[i])) at.push_back(i);
      if (at.empty()) return;
      if (fresh) slots->assign(children.size(), nullptr);
    } catch (...) {
      return;
    }
    size_t queued = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      size_t n = 0;
      while (n < at.size() && outstanding_ + n < kAhead && listedAhead_ < kAheadEntries) ++n;
      for (size_t k = n; k-- > 0;) {  // the first of them at the front
        Slot* c = nullptr;
        try {
          c = new Slot;
          c->name = children[at[k]].name;
          queue_.push_front(c);
        } catch (...) {
          delete c;
          continue;
        }
        c->parent = parent;
        (*slots)[at[k]] = c;
        ++outstanding_;
        ++queued;
      }
    }
    if (queued) wake_.notify_all();
  }

  // The listing of slot, which goes: waits for a helper that has it (taking
  // up its runs meanwhile), makes it here when none took it up yet. *held is
  // the folder, open; *unnamable the entries no path names; *childSlots the
  // listings of its subfolders already queued (owned from here on, each
  // taken or dropped before *held closes).
  bool Take(Slot* slot, std::vector<plat::FindData>* children, plat::FolderHandle* held,
            uint32_t* unnamable, std::vector<Slot*>* childSlots) {
    std::unique_ptr<Slot> s(slot);
    {
      std::unique_lock<std::mutex> hold(lock_);
      --outstanding_;
      if (s->state == Slot::kQueued) {
        queue_.erase(std::find(queue_.begin(), queue_.end(), slot));
        s->state = Slot::kRunning;
        hold.unlock();
        List(s.get());
        hold.lock();
      }
      HelpUntilDone(s.get(), hold);
      listedAhead_ -= s->counted;
    }
    *held = s->held;
    *unnamable = s->unnamable;
    children->swap(s->children);
    childSlots->swap(s->childSlots);
    if (!s->ok) plat::SetLastError(s->error);
    return s->ok;
  }

  // Forgets slot (its folder is not walked after all), once no helper uses it.
  void Drop(Slot* slot) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (slot->state == Slot::kQueued) {  // never taken up: nothing was opened
        queue_.erase(std::find(queue_.begin(), queue_.end(), slot));
        --outstanding_;
        delete slot;
        return;
      }
    }
    std::vector<plat::FindData> unused;
    std::vector<Slot*> below;
    plat::FolderHandle h = plat::kInvalidFolder;
    uint32_t unnamable = 0;
    int saved = plat::LastError();
    Take(slot, &unused, &h, &unnamable, &below);
    for (Slot* b : below)
      if (b) Drop(b);  // their parent, h, is still open
    plat::CloseFolder(h);
    plat::SetLastError(saved);
  }

 private:
  // Listings queued or made and not yet taken, and the entries they hold at
  // most (before the next is queued): memory stays bounded however wide the tree.
  static constexpr size_t kAhead = 512;
  static constexpr size_t kAheadEntries = 32768;
  static constexpr uint32_t kRun = 512;  // entries settled at once

  // Opens and lists s (kRunning, owned by this thread): a small folder is
  // settled here and done; a large one's runs are offered to every helper
  // before any queued listing, and this thread takes the first.
  void List(Slot* s) {
    s->held = plat::OpenSubFolder(s->parent, s->name.c_str(), false);
    if (s->held != plat::kInvalidFolder) s->listing = plat::ListNamesIn(s->held, &s->count, &s->unnamable);
    if (!s->listing) return Finish(s, false);
    bool split = false;
    if (s->count > kRun) {
      try {
        s->settled.resize(s->count);
        s->taken.assign(s->count, 0);
        split = true;
      } catch (...) {
        // No room to settle it in runs: settled here, one by one.
      }
    }
    if (!split) {
      bool ok = true;
      try {
        SettleAll(s->listing, s->count, mask_, &s->children);
      } catch (...) {
        ok = false;  // the walk lists it again itself
      }
      return Finish(s, ok);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      s->runs = (s->count + kRun - 1) / kRun;
      s->nextRun = 1;
      s->runsLeft = s->runs;
      splitting_.push_back(s);  // within the reserve: at most one per listing outstanding
    }
    wake_.notify_all();
    // The walk may be waiting for this very folder: it takes up runs too.
    done_.notify_all();
    Settle(s, 0);
  }

  // Claims the next run of s (under the lock); s leaves the offer with its last.
  size_t Claim(Slot* s) {
    const size_t r = s->nextRun++;
    if (s->nextRun == s->runs) splitting_.erase(std::find(splitting_.begin(), splitting_.end(), s));
    return r;
  }

  // Settles run r of s; the last run to end completes the slot.
  void Settle(Slot* s, size_t r) {
    const uint32_t from = static_cast<uint32_t>(r * kRun);
    const uint32_t to = std::min<uint32_t>(s->count, from + kRun);
    for (uint32_t i = from; i < to; ++i)
      s->taken[i] = plat::SettleNameAt(s->listing, i, &s->settled[i]) && Takes(s->settled[i], mask_);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (--s->runsLeft > 0) return;
    }
    bool ok = true;
    try {
      s->children.reserve(s->count);
      for (uint32_t i = 0; i < s->count; ++i)
        if (s->taken[i]) s->children.push_back(s->settled[i]);
    } catch (...) {
      ok = false;  // the walk lists it again itself
    }
    std::vector<plat::FindData>().swap(s->settled);
    std::vector<char>().swap(s->taken);
    Finish(s, ok);
  }


  // The listing of s is complete (ok) or failed: it is done.
  void Finish(Slot* s, bool ok) {
    s->error = ok ? 0 : plat::LastError();
    plat::EndNameListing(s->listing);
    s->listing = nullptr;
    // Its real subfolders' listings are queued ahead of everything: the walk
    // takes them next, so a folder is listed while the walk is still in the
    // one before it, not only once the walk reaches its parent.
    if (ok) Queue(s->held, s->children, &s->childSlots);
    {
      std::lock_guard<std::mutex> hold(lock_);
      s->counted = s->children.size();
      listedAhead_ += s->counted;
      s->ok = ok;
      s->state = Slot::kDone;
    }
    done_.notify_all();
  }

  // Waits for s to be done, settling its runs not yet claimed meanwhile
  // (woken on done_ when s is done and when its runs are offered).
  void HelpUntilDone(Slot* s, std::unique_lock<std::mutex>& hold) {
    while (s->state != Slot::kDone) {
      if (s->nextRun < s->runs) {
        const size_t r = Claim(s);
        hold.unlock();
        Settle(s, r);
        hold.lock();
      } else {
        done_.wait(hold);
      }
    }
  }

  void Loop() {
    for (;;) {
      Slot* s;
      size_t run = 0;
      bool listing = false;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return stopping_ || !splitting_.empty() || !queue_.empty(); });
        if (stopping_) return;
        if (!splitting_.empty()) {  // a large folder the walk may be waiting for
          s = splitting_.front();
          run = Claim(s);
        } else {
          s = queue_.front();
          queue_.pop_front();
          s->state = Slot::kRunning;
          listing = true;
        }
      }
      if (listing)
        List(s);
      else
        Settle(s, run);
    }
  }

  uint32_t mask_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::deque<Slot*> queue_;
  std::vector<Slot*> splitting_;  // large folders with runs not yet claimed
  size_t outstanding_ = 0;
  size_t listedAhead_ = 0;  // entries of the listings done and not yet taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

struct Walk {
  bool recurse;
  uint32_t mask;
  const Exclusions& exclude;
  Namer* out;
  std::atomic<bool>* stop;  // set: the walk ends early (kErrCancelled)
  Prefetch* prefetch;       // may be null: every listing made here
  std::unordered_set<plat::FileId, FileIdHash> visited;  // folders walked so far

  // The gathered root: folder links whose targets lie below it are skipped.
  plat::FileId root{};
  bool haveRoot = false;

  // The job's own files, and every file the process registered as its own
  // (the package being written, its temporaries).
  bool IsExcluded(const plat::FileId& id) const {
    return walk_rules::IsOwnFile(id, exclude.files.data(), exclude.files.size());
  }

  // A listed file that may be one of the excluded ones: it sits in their
  // folder, or it is a link. Any other file is checked by identity once it
  // is open (the pipeline), which costs no extra status call.
  bool SkipListed(const std::string& path, uint32_t attr, bool inExcludedFolder) const {
    if (!inExcludedFolder && !(attr & plat::kAttrReparsePoint)) return false;
    plat::FileId id{};
    return IdentityOfUtf8(path, &id) && IsExcluded(id);
  }

  // size: as listed; Source::kUnknownSize when the name was not listed.
  // mode: the listing's permission bits (0: none known).
  void AddFile(const std::string& path, const std::string& rel, int64_t modTime, uint32_t attr,
               uint64_t size, uint32_t mode) {
    AddEntry(path, CleanEntryName(rel), modTime, attr, size, mode);
  }
  // The same with the entry's name already clean.
  void AddEntry(const std::string& path, std::string entry, int64_t modTime, uint32_t attr,
                uint64_t size, uint32_t mode) {
    const bool link = (attr & plat::kAttrReparsePoint) != 0;
    // A link's listing tells the link, not what it leads to.
    if (entry.empty()) return;
    out->push_back(Source{path, std::move(entry), false, modTime, link, link ? Source::kUnknownSize : size,
                          (attr & plat::kAttrReadOnly) != 0, mode});
  }

  // Whether the folder at path is walked. The walk of a name takes every
  // real folder of its tree first, under its own path; the folder links met
  // in it come after. A link is not followed when its target cannot be
  // told, lies inside the gathered tree (it is packed under its real path)
  // or was walked already; a link out of the tree is followed once per real
  // folder, and no folder is walked twice. chosen: the folder the request
  // names itself. Probes keep the caller's last error. *inExcluded: it holds
  // the excluded files.
  bool Enter(const std::string& path, bool link, bool chosen, bool* inExcluded) {
    plat::FileId id{};
    *inExcluded = false;
    int saved = plat::LastError();
    bool known = IdentityOfUtf8(path.empty() ? "." : path, &id);
    // The named folder itself is walked, link or not; a link whose target
    // cannot be told is not followed.
    const bool isLink = link && !chosen;
    bool skip = !known && isLink;
    if (!skip && known) {
      const bool inside = isLink && haveRoot && walk_rules::TargetInsideTree(path.c_str(), root, IdentityOfUtf8);
      skip = walk_rules::VisitFolder(true, isLink, inside, visited.count(id) != 0) != walk_rules::Visit::kWalk;
    }
    plat::SetLastError(saved);
    if (skip) return false;
    if (!known) return true;
    visited.insert(id);
    *inExcluded = exclude.haveFolder && id == exclude.folder;
    return true;
  }

  // A folder link met in a walk, followed once the real folders are done.
  struct Link {
    std::string path, rel;
    int64_t modTime;
    int depth;
  };
  std::vector<Link> links;
  bool followingLinks = false;  // the folders walked now lie below a link

  // The taken entries of the folder at path into *children: listed through
  // a handle (*held, open until its walk ends), opened relative to its
  // parent's where there is one (a real folder, never a link), else by its
  // path; by the path alone where no handle can be had for it.
  // *unnamable: the entries it leaves out because no path names them.
  bool List(const std::string& path, plat::FolderHandle parent, const char* name,
            std::vector<plat::FindData>* children, plat::FolderHandle* held, uint32_t* unnamable) {
    *unnamable = 0;
    if (parent != plat::kInvalidFolder) {
      *held = plat::OpenSubFolder(parent, name, false);
      return *held != plat::kInvalidFolder && ListHeld(*held, mask, children, unnamable);
    }
    const std::string cp = FromUtf8(path.empty() ? "." : path);
    int saved = plat::LastError();
    *held = cp.empty() ? plat::kInvalidFolder : plat::OpenFolder(cp.c_str());
    if (*held != plat::kInvalidFolder) return ListHeld(*held, mask, children, unnamable);
    plat::SetLastError(saved);
    plat::FindData fd;
    plat::FindHandle h = plat::FindFirstUtf8(Join(path, "*.*").c_str(), &fd);
    if (!h) return false;
    do {
      if (Takes(fd, mask)) children->push_back(fd);
    } while (plat::FindNext(h, &fd));
    plat::FindEnd(h);
    *unnamable = HoldsUnnamable(cp) ? 1 : 0;
    return true;
  }

  // parent and name: the folder's parent, held open, and its name there;
  // kInvalidFolder for a folder reached by its path (a named one, a link).
  // Listings queued ahead, each dropped unless its folder's walk takes it.
  struct Ahead {
    Prefetch* prefetch;
    std::vector<Prefetch::Slot*> slots;
    ~Ahead() {
      for (Prefetch::Slot* s : slots)
        if (s) prefetch->Drop(s);
    }
  };

  // Queues the listings of the real folders among children (entries of the
  // folder h) ahead: ahead->slots[i] for children[i], null for the others.
  // Those a helper queued already (ahead->slots, when it holds one per
  // child) are kept.
  void QueueAhead(plat::FolderHandle h, const std::vector<plat::FindData>& children, Ahead* ahead) {
    if (prefetch && h != plat::kInvalidFolder) prefetch->Queue(h, children, &ahead->slots);
  }

  // slot: its listing, queued ahead (owned from here on), or null.
  uint32_t AddTree(const std::string& path, const std::string& rel, int64_t modTime, bool link,
                   int depth, bool chosen, plat::FolderHandle parent = plat::kInvalidFolder,
                   const char* name = nullptr, Prefetch::Slot* slot = nullptr) {
    Ahead own{prefetch, {slot}};
    if (depth > kMaxDepth) return kErrTooLarge;
    if (stop && stop->load()) return kErrCancelled;
    bool inExcluded = false;
    if (!Enter(path, link, chosen, &inExcluded)) return kOk;  // a link into the tree, or one taken
    std::string entry = CleanEntryName(rel);
    if (!entry.empty()) out->push_back(Source{path, entry + "/", true, modTime, link, 0});
    // The listing is a snapshot; take it whole before going deeper.
    std::vector<plat::FindData> children;
    struct Held {
      plat::FolderHandle h = plat::kInvalidFolder;
      ~Held() { plat::CloseFolder(h); }
    } held;
    bool listed = false;
    uint32_t unnamable = 0;
    // Declared after held: every listing queued inside it ends before it closes.
    Ahead ahead{prefetch, {}};
    if (slot) {
      own.slots[0] = nullptr;
      listed = prefetch->Take(slot, &children, &held.h, &unnamable, &ahead.slots);
    }
    if (!listed) {
      // Listed here, or again: a helper may have met a passing shortage
      // (of handles, say) that the walk's own listing does not.
      plat::CloseFolder(held.h);
      held.h = plat::kInvalidFolder;
      children.clear();
      listed = List(path, parent, name, &children, &held.h, &unnamable);
    }
    if (!listed) return kErrRead;
    if (unnamable && !followingLinks) return Unnamable();
    QueueAhead(held.h, children, &ahead);
    for (size_t i = 0; i < children.size(); ++i) {
      const plat::FindData& c = children[i];
      std::string childPath = Join(path, c.name);
      if ((c.attributes & plat::kAttrDirectory) && (c.attributes & plat::kAttrReparsePoint)) {
        links.push_back(Link{childPath, rel + "/" + c.name, c.modTime, depth + 1});
      } else if (c.attributes & plat::kAttrDirectory) {
        Prefetch::Slot* childSlot = nullptr;
        if (i < ahead.slots.size()) std::swap(childSlot, ahead.slots[i]);
        uint32_t rc = AddTree(childPath, rel + "/" + c.name, c.modTime, false, depth + 1, false, held.h,
                              c.name, childSlot);
        if (rc != kOk) return rc;
      } else if (!SkipListed(childPath, c.attributes, inExcluded)) {
        // A listed name is one component: the folder's entry name and it.
        std::string childEntry = entry.empty() ? CleanEntryName(rel + "/" + c.name) : entry + "/" + c.name;
        AddEntry(childPath, std::move(childEntry), c.modTime, c.attributes, c.size, c.mode);
      }
    }
    return kOk;
  }

  // Follows the folder links met so far (and those met in them).
  uint32_t FollowLinks() {
    uint32_t rc = kOk;
    followingLinks = true;
    for (size_t i = 0; rc == kOk && i < links.size(); ++i) {
      Link l = links[i];
      rc = AddTree(l.path, l.rel, l.modTime, true, l.depth, false);
    }
    followingLinks = false;
    links.clear();
    return rc;
  }

  // A real folder of the tree holds a name that no path names: the job
  // fails rather than leave it out in silence. Below a followed link such
  // names are left out, as a walk of the real folders alone never sees them.
  static uint32_t Unnamable() {
    plat::SetLastError(0);  // no system call failed: the name is the reason
    return kErrUnnamable;
  }

  uint32_t AddName(std::string name) {
    visited.clear();  // each name is walked on its own
    links.clear();
    haveRoot = false;
    // "dir\" names the folder dir; a root keeps its separator.
    while (name.size() > 1 && plat::IsSeparator(name.back()) && !(name.size() == 3 && HasDrive(name)))
      name.pop_back();
    size_t cut = name.size();
    while (cut > 0 && !plat::IsSeparator(name[cut - 1])) --cut;
    if (cut == 0 && name.size() == 2 && HasDrive(name)) cut = 2;  // "C:" alone
    const std::string folder = ToUtf8(name.substr(0, cut)), last = name.substr(cut);
    const std::string utf8 = ToUtf8(name);

    if (!IsWild(last)) {
      uint32_t attr = plat::PathAttributes(name.c_str());
      if (attr == plat::kNoAttributes) return kErrNotFound;
      if (attr & plat::kAttrDevice) return kOk;  // not a file to take
      int64_t modTime = 0;
      plat::PathModTime(name.c_str(), &modTime);
      if (!(attr & plat::kAttrDirectory)) {
        plat::FileId id{};
        if (plat::PathIdentity(name.c_str(), &id) && IsExcluded(id)) return kOk;
        // The one entry's listing tells its permission bits.
        uint32_t mode = 0;
        plat::FindData one;
        if (plat::FindHandle fh = plat::FindFirstUtf8(utf8.c_str(), &one)) {
          mode = one.mode;
          plat::FindEnd(fh);
        }
        AddFile(utf8, ToUtf8(last), modTime, attr, Source::kUnknownSize, mode);
        return kOk;
      }
      if (!recurse) return kOk;
      haveRoot = IdentityOfUtf8(utf8, &root);
      uint32_t rc = AddTree(utf8, ToUtf8(last), modTime, (attr & plat::kAttrReparsePoint) != 0, 0, true);
      return rc == kOk ? FollowLinks() : rc;
    }

    plat::FindData fd;
    plat::FindHandle h = plat::FindFirstUtf8(utf8.c_str(), &fd);
    if (!h) return kErrNotFound;
    std::vector<plat::FindData> matched;
    do {
      if (Takes(fd, mask)) matched.push_back(fd);
    } while (plat::FindNext(h, &fd));
    plat::FindEnd(h);
    // A tree's whole content, its pattern's folder included, is every
    // entry there is.
    if (recurse && (last == "*.*" || last == "*") && HoldsUnnamable(FromUtf8(folder.empty() ? "." : folder)))
      return Unnamable();
    // "*.*" names a folder's whole content, which may be nothing.
    if (matched.empty()) return last == "*.*" ? kOk : kErrNotFound;
    // The pattern's folder is the root of every tree it matches.
    haveRoot = IdentityOfUtf8(folder.empty() ? "." : folder, &root);
    bool inExcluded = false;
    if (exclude.haveFolder) {
      plat::FileId id{};
      inExcluded = IdentityOfUtf8(folder.empty() ? "." : folder, &id) && id == exclude.folder;
    }
    // The matched folders are listed ahead too, below the pattern's folder.
    struct Held {
      plat::FolderHandle h = plat::kInvalidFolder;
      ~Held() { plat::CloseFolder(h); }
    } held;
    Ahead ahead{prefetch, {}};
    if (recurse && prefetch) {
      const std::string cp = FromUtf8(folder.empty() ? "." : folder);
      int saved = plat::LastError();
      if (!cp.empty()) held.h = plat::OpenFolder(cp.c_str());
      plat::SetLastError(saved);
      QueueAhead(held.h, matched, &ahead);
    }
    for (size_t i = 0; i < matched.size(); ++i) {
      const plat::FindData& m = matched[i];
      std::string path = folder + m.name;
      if (!(m.attributes & plat::kAttrDirectory)) {
        if (!SkipListed(path, m.attributes, inExcluded))
          AddFile(path, m.name, m.modTime, m.attributes, m.size, m.mode);
      } else if (recurse && (m.attributes & plat::kAttrReparsePoint)) {
        links.push_back(Link{path, m.name, m.modTime, 0});
      } else if (recurse) {
        Prefetch::Slot* slot = nullptr;
        if (i < ahead.slots.size()) std::swap(slot, ahead.slots[i]);
        uint32_t rc = AddTree(path, m.name, m.modTime, false, 0, false, held.h, m.name, slot);
        if (rc != kOk) return rc;
      }
    }
    return FollowLinks();
  }
};

// Whether two paths name one file.
bool SamePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  plat::FileId x{}, y{};
  return IdentityOfUtf8(a, &x) && IdentityOfUtf8(b, &y) && x == y;
}

}  // namespace

std::string ToUtf8(const std::string& codePage) {
  std::string out;
  return Converted(codePage, plat::CodePageToUtf8, &out) ? out : codePage;
}

std::string FromUtf8(const std::string& utf8) {
  std::string out;
  return Converted(utf8, plat::Utf8ToCodePage, &out) ? out : std::string();
}

std::string NumberedName(const std::string& name, unsigned n) {
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= base) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::string EntryKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string FullPathOf(const std::string& path) {
  std::vector<char> buf(1024);
  for (int tries = 0; tries < 3; ++tries) {
    uint32_t n = plat::FullPath(path.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(n);
  }
  return "";
}

std::string CleanEntryName(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  if (HasDrive(s)) s.erase(0, 2);
  bool folder = !s.empty() && s.back() == '/';
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = j + 1;
  }
  if (folder && !out.empty()) out += '/';
  return out;
}

uint32_t GatherSources(const char* const* names, size_t count, bool recurse, uint32_t mask,
                       const Exclusions& exclude, std::vector<Source>* out) {
  out->clear();
  Namer namer([out](Source&& s) { out->push_back(std::move(s)); });
  Walk walk{recurse, mask, exclude, &namer, nullptr, nullptr, {}, {}, false, {}};
  for (size_t i = 0; i < count; ++i) {
    uint32_t rc = walk.AddName(names[i]);
    if (rc != kOk) return rc;
  }
  namer.Finish();
  return kOk;
}

// Sources a walk hands over at once.
constexpr size_t kBatch = 256;

struct SourceStream::Shared {
  std::mutex lock;
  std::condition_variable more;
  std::deque<Source> sources;  // final, in order, from the first not released; elements never move
  bool done = false;
  uint32_t rc = kOk;
  int error = 0;
  std::atomic<bool> stop{false};
};

SourceStream::SourceStream(const char* const* names, size_t count, bool recurse, uint32_t mask,
                           const Exclusions& exclude)
    : shared_(new Shared) {
  Shared* sh = shared_.get();
  std::vector<std::string> copies(names, names + count);
  auto work = [sh, copies, recurse, mask, &exclude] {
    // The walk's end is told as soon as its last source is handed over: its
    // own memory (every name, the listings ahead) goes after, while the job
    // packs what it was given.
    bool told = false;
    auto tell = [sh, &told](uint32_t rc, int error) {
      std::lock_guard<std::mutex> hold(sh->lock);
      sh->rc = rc;
      sh->error = error;
      sh->done = true;
      sh->more.notify_all();
      told = true;
    };
    // Handed over in batches: one lock and one wake per batch, not per file.
    std::vector<Source> batch;
    auto flush = [sh, &batch] {
      if (batch.empty()) return;
      std::lock_guard<std::mutex> hold(sh->lock);
      for (Source& s : batch) sh->sources.push_back(std::move(s));
      batch.clear();
      sh->more.notify_one();
    };
    try {
      uint32_t rc = kOk;
      int error = 0;
      Namer namer([&batch, &flush](Source&& s) {
        batch.push_back(std::move(s));
        if (batch.size() >= kBatch) flush();
      });
      // Helpers list ahead where the job has the cores for them.
      const unsigned jobs = JobCount();
      Prefetch prefetch(recurse ? std::min(4u, jobs / 2) : 0u, mask);
      Walk walk{recurse, mask, exclude, &namer, &sh->stop, prefetch.Active() ? &prefetch : nullptr,
                {}, {}, false, {}};
      for (const std::string& name : copies) {
        if ((rc = walk.AddName(name)) != kOk) break;
      }
      if (rc == kOk) namer.Finish();
      else error = plat::LastError();
      flush();
      tell(rc, error);
    } catch (...) {
      if (!told) tell(kErrMemory, 0);
    }
  };
  try {
    thread_ = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: the walk runs here, whole, first
  }
}

SourceStream::~SourceStream() {
  shared_->stop = true;
  if (thread_.joinable()) thread_.join();
}

const Source* SourceStream::Next() {
  std::unique_lock<std::mutex> hold(shared_->lock);
  shared_->more.wait(hold, [this] { return next_ - released_ < shared_->sources.size() || shared_->done; });
  if (next_ - released_ < shared_->sources.size()) return &shared_->sources[next_++ - released_];
  return nullptr;
}

void SourceStream::Release(size_t count) {
  if (count > next_) count = next_;
  // Taken out under the lock a few at a time and freed outside it, so that
  // the walk goes on meanwhile; nothing here allocates, so freeing cannot fail.
  static_assert(std::is_nothrow_move_constructible<Source>::value, "a move that cannot fail");
  constexpr size_t kAtOnce = 32;
  while (released_ < count) {
    std::optional<Source> gone[kAtOnce];  // declared first: freed after the lock is let go
    std::lock_guard<std::mutex> hold(shared_->lock);
    std::deque<Source>& all = shared_->sources;
    for (size_t n = 0; n < kAtOnce && released_ < count; ++n, ++released_) {
      gone[n].emplace(std::move(all.front()));
      all.pop_front();
    }
  }
}

uint32_t SourceStream::Finish() {
  if (thread_.joinable()) thread_.join();
  if (shared_->rc != kOk && shared_->error) plat::SetLastError(shared_->error);
  return shared_->rc;
}

void SourceStream::Stop() { shared_->stop = true; }

const std::deque<Source>& SourceStream::All() const { return shared_->sources; }

}  // namespace pack
