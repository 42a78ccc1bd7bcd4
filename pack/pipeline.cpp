// The entries' pipeline.
//
// The caller's thread plans tasks (groups small entries by their listed
// sizes, opens and measures a large one and cuts it into pieces) into a
// window of tasks in archive order, and writes the window's head once its
// worker is done. Workers open, measure and read the small files of their
// group, compress them and lay out their local and central records in a
// block from a pool: the caller's thread only copies finished bytes into
// the archive, a run of entries in one write, and does no per-file system
// call for them. Every write and the progress callback stay on the
// caller's thread. A small file that grew past kPieceSize since
// it was listed is cut into pieces by the caller's thread as it is written,
// so how an entry is stored depends on its size at open, never on the
// number of workers.

#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "compress.h"
#include "pack.h"
#include "workers.h"
#include "zipformat.h"

namespace pack {

int& KeptError() {
  thread_local int code = 0;
  return code;
}

void KeepError(int code) {
  if (!KeptError() && code) KeptError() = code;
}

namespace {

// Small entries go to a worker together, up to these: their local records
// fit one block of the pool.
constexpr size_t kGroupEntries = 64;
constexpr size_t kBlockSize = kPieceSize + 128 * 1024;
// Sources open at once, waiting for their worker.
constexpr int kMaxOpen = 256;

// A block from the platform's allocator (so that its faults reach here).
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& o) noexcept : p_(o.p_), size_(o.size_) {
    o.p_ = nullptr;
    o.size_ = 0;
  }
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      Release();
      std::swap(p_, o.p_);
      std::swap(size_, o.size_);
    }
    return *this;
  }
  ~Buffer() { Release(); }
  bool Get(size_t size) {
    Release();
    p_ = static_cast<unsigned char*>(plat::Alloc(size ? size : 1));
    size_ = p_ ? size : 0;
    return p_ != nullptr;
  }
  // At least size bytes, the first keep of them kept; false when memory ran out.
  bool Grow(size_t size, size_t keep) {
    if (size <= size_) return true;
    Buffer bigger;
    if (!bigger.Get(std::max(size, 2 * size_))) return false;
    if (keep) std::memcpy(bigger.p_, p_, keep);
    *this = std::move(bigger);
    return true;
  }
  void Release() {
    plat::Free(p_);
    p_ = nullptr;
    size_ = 0;
  }
  unsigned char* Data() const { return p_; }
  size_t Size() const { return size_; }

 private:
  unsigned char* p_ = nullptr;
  size_t size_ = 0;
};

// Blocks of kBlockSize that the writer hands back once their bytes are in
// the archive, so that workers reuse pages already mapped rather than ask
// the system for fresh ones per file (which serialises them on its locks).
class BlockPool {
 public:
  // How many free blocks it keeps; the rest go back to the system.
  void Keep(size_t keep) { keep_ = keep; }
  // A block of at least size bytes; false when memory ran out.
  bool Take(size_t size, Buffer* out) {
    if (size <= kBlockSize) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!free_.empty()) {
        *out = std::move(free_.back());
        free_.pop_back();
        return true;
      }
    }
    return out->Get(std::max(size, kBlockSize));
  }
  void Give(Buffer* b) {
    if (!b->Data()) return;
    if (b->Size() == kBlockSize) {
      std::lock_guard<std::mutex> hold(lock_);
      if (free_.size() < keep_) {
        free_.push_back(std::move(*b));
        return;
      }
    }
    b->Release();
  }

 private:
  std::mutex lock_;
  std::vector<Buffer> free_;
  size_t keep_ = 0;
};

// One open source; the pieces of a large entry share it.
struct OpenFile {
  OpenFile(plat::FileHandle handle, std::atomic<int>* counter) : h(handle), open(counter) { ++*open; }
  ~OpenFile() {
    plat::CloseFile(h);
    --*open;
  }
  plat::FileHandle h;
  std::atomic<int>* open;
};

// Reads exactly size bytes; false when the file fails or ends first.
bool ReadExact(plat::FileHandle h, unsigned char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - got, 1u << 30)), n = 0;
    if (!plat::ReadBytes(h, buf + got, want, &n) || n == 0) return false;
    got += n;
  }
  return true;
}

// Reads exactly size bytes at pos, leaving the file's position to others:
// the pieces of one file are read at once, each by its own worker.
bool ReadExactAt(plat::FileHandle h, uint64_t pos, unsigned char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    uint32_t want = static_cast<uint32_t>(std::min<size_t>(size - got, 1u << 30)), n = 0;
    if (!plat::ReadBytesAt(h, pos + got, buf + got, want, &n) || n == 0) return false;
    got += n;
  }
  return true;
}

// What the entry of s keeps of its file's attributes.
EntryMode ModeOf(const Source& s) {
  EntryMode m;
  m.readOnly = s.readOnly;
  m.unixMode = s.mode;
  return m;
}

// One entry of a group: a folder, or a file read and compressed whole into
// the group's block as its local records.
struct Item {
  const Source* source = nullptr;
  uint64_t usize = 0;  // measured at open
  std::shared_ptr<OpenFile> file;  // none yet: its worker opens it
  bool absent = false;  // a link to nothing, or an excluded file: no entry
  bool grown = false;   // larger than kPieceSize at open: file stays open for the writer
  size_t at = 0, size = 0;  // its local records in the block
  size_t centralAt = 0, centralSize = 0;  // its central record in the group's
};

struct Unit {
  // A group of small entries, or one piece of a large entry.
  bool piece = false;
  std::vector<Item> items;
  std::string central;  // a group's central records, for offset 0
  bool store = false;  // level 0, or (a piece) its entry is stored
  size_t cost = 0;     // bytes it holds while in flight
  Buffer block;        // a group's local records, or a piece's stored form
  size_t used = 0;
  // A piece.
  const Source* source = nullptr;
  uint64_t usize = 0;
  bool first = true, last = true;
  uint64_t offset = 0;
  size_t length = 0;
  std::shared_ptr<OpenFile> file;
  uint32_t crc = 0;
  // The sources before this mark are done once the unit is written.
  size_t releases = 0;
  // How the worker fared.
  uint32_t rc = kOk;
  int error = 0;
  bool done = false;  // guarded by the pipeline's lock
};

// What a worker keeps between its tasks: a piece's input, deflate's output.
struct Scratch {
  Buffer in, out;
};

// A source opened and measured, not yet planned; a small listed file is
// neither (lazy: its listed size plans it, its worker opens it).
struct Opened {
  const Source* source = nullptr;
  std::shared_ptr<OpenFile> file;
  uint64_t size = 0;
  bool lazy = false;
};

class Pipeline {
 public:
  Pipeline(ZipWriter* w, SourceStream* sources, const PipelineJob& job)
      : w_(w), sources_(sources), job_(job) {}

  uint32_t Run() {
    workers_.reset(new Workers(job_.jobs));
    const size_t slots = workers_->Count();
    callerSlot_ = slots;  // the caller's own, for a file that grew
    deflaters_.resize(slots + 1);
    scratch_.resize(slots + 1);
    if (job_.level > 0) {
      for (auto& d : deflaters_) {
        d.reset(new Deflater);
        if (!d->Init(job_.level)) return kErrMemory;
      }
    }
    maxUnits_ = 4 * slots + 4;
    maxCost_ = (slots + 2) * 4 * kPieceSize;
    pool_.Keep(maxUnits_ + slots);
    uint32_t rc = Loop();
    workers_->Stop();
    return rc;
  }

 private:
  uint32_t Loop() {
    uint64_t crc = 0;
    for (;;) {
      while (window_.size() < maxUnits_ && (window_.empty() || (cost_ < maxCost_ && open_ < kMaxOpen))) {
        bool planned = false;
        uint32_t rc = PlanNext(&planned);
        if (rc != kOk) return rc;
        if (!planned) break;
      }
      if (window_.empty()) return kOk;
      Unit& u = *window_.front();
      {
        std::unique_lock<std::mutex> hold(lock_);
        waiting_ = &u;
        ready_.wait(hold, [&u] { return u.done; });
        waiting_ = nullptr;
      }
      if (u.rc != kOk) {
        KeepError(u.error);
        return u.rc;
      }
      uint32_t rc = u.piece ? WritePiece(u, &crc) : WriteGroup(u);
      if (rc != kOk) return rc;
      // u goes with pop_front: what follows needs only these.
      bool entryEnds = u.piece && u.last;
      bool pieceEnds = u.piece && !u.last;
      sources_->Release(u.releases);
      cost_ -= u.cost;
      pool_.Give(&u.block);
      window_.pop_front();
      if (entryEnds && job_.entryDone && job_.entryDone()) return kErrCancelled;
      if (pieceEnds && job_.pieceDone && job_.pieceDone()) return kErrCancelled;
    }
  }

  // Writes a group's entries: the local records of each run of entries
  // between files that grew go in as one block, then each entry's central
  // record and the progress callback after each.
  uint32_t WriteGroup(Unit& u) {
    size_t i = 0;
    const size_t n = u.items.size();
    while (i < n) {
      size_t end = i;
      while (end < n && !u.items[end].grown) ++end;
      if (end > i) {
        const size_t from = u.items[i].at, to = u.items[end - 1].at + u.items[end - 1].size;
        const uint64_t base = w_->Position();
        uint32_t rc = w_->PutPrepared(u.block.Data() + from, to - from);
        for (size_t k = i; rc == kOk && k < end; ++k) {
          const Item& it = u.items[k];
          if (it.absent) continue;
          rc = w_->AddPreparedCentral(reinterpret_cast<const unsigned char*>(u.central.data()) + it.centralAt,
                                      it.centralSize, base + (it.at - from));
          if (rc == kOk && job_.entryDone && job_.entryDone()) return kErrCancelled;
        }
        if (rc != kOk) {
          KeepLastError();
          return rc;
        }
      }
      if (end < n) {
        uint32_t rc = WriteGrown(u.items[end]);
        if (rc != kOk) return rc;
        u.items[end].file.reset();
        if (job_.entryDone && job_.entryDone()) return kErrCancelled;
        ++end;
      }
      i = end;
    }
    return kOk;
  }

  // A listed small file found larger at open: its pieces, made and written
  // here one after the other, as the workers would have made them.
  uint32_t WriteGrown(Item& it) {
    const bool store = job_.level == 0 || SamplesLookRandom(it.file->h, it.usize);
    uint64_t crc = 0;
    for (uint64_t offset = 0; offset < it.usize;) {
      Unit p;
      p.piece = true;
      p.source = it.source;
      p.usize = it.usize;
      p.store = store;
      p.file = it.file;
      p.offset = offset;
      p.length = static_cast<size_t>(std::min<uint64_t>(kPieceSize, it.usize - offset));
      p.first = offset == 0;
      offset += p.length;
      p.last = offset == it.usize;
      WorkPiece(&p, callerSlot_);
      if (p.rc != kOk) {
        KeepError(p.error);
        return p.rc;
      }
      uint32_t rc = WritePiece(p, &crc);
      pool_.Give(&p.block);
      if (rc != kOk) return rc;
      if (!p.last && job_.pieceDone && job_.pieceDone()) return kErrCancelled;
    }
    return kOk;
  }

  uint32_t WritePiece(Unit& u, uint64_t* crc) {
    const Source& s = *u.source;
    uint32_t rc = kOk;
    if (u.first) {
      uint16_t method = u.store ? zipfmt::kMethodStore : zipfmt::kMethodDeflate;
      uint64_t bound = u.store ? u.usize : u.usize + 5 * (u.usize / 65535 + u.usize / kPieceSize + 2);
      rc = w_->BeginStream(s.entry, s.modTime, method, u.usize, bound, ModeOf(s));
      *crc = u.crc;
    } else {
      *crc = Crc32Combine(static_cast<uint32_t>(*crc), u.crc, u.length);
    }
    if (rc == kOk) rc = w_->PutStream(u.block.Data(), u.used);
    if (rc == kOk && u.last) rc = w_->EndStream(static_cast<uint32_t>(*crc));
    if (rc != kOk) KeepLastError();
    return rc;
  }

  // The job's own files and every file the process registered as its own
  // (plat::IsExcludedSource), whatever name leads to them.
  bool Excluded(plat::FileHandle h) {
    plat::FileId id{};
    if (!plat::FileIdentity(h, &id)) return false;
    return std::find(job_.exclude.begin(), job_.exclude.end(), id) != job_.exclude.end() ||
           plat::IsExcludedSource(id);
  }

  // Whether a large file is stored whole: every sample across it looks random.
  bool SamplesLookRandom(plat::FileHandle h, uint64_t size) {
    Buffer sample;
    if (!sample.Get(kSampleSize)) return false;
    for (size_t i = 0; i < kSampleCount; ++i) {
      uint64_t at = (size - kSampleSize) / (kSampleCount - 1) * i;
      if (!plat::Seek(h, static_cast<int64_t>(at), plat::kSeekBegin, nullptr) ||
          !ReadExact(h, sample.Data(), kSampleSize))
        return false;  // the pieces will find out
      if (!LooksRandom(sample.Data(), kSampleSize)) return false;
    }
    return true;
  }

  // The next source, opened and measured (a folder is not opened); *got
  // false when none is left. The one looked at last stays until taken.
  uint32_t Peek(Opened* o, bool* got) {
    *got = false;
    if (pending_.source) {
      *o = pending_;
      *got = true;
      return kOk;
    }
    while (const Source* next = sources_->Next()) {
      ++taken_;
      const Source& s = *next;
      Opened found;
      found.source = &s;
      if (!s.folder && s.size <= kPieceSize) {
        found.size = s.size;
        found.lazy = true;
      } else if (!s.folder) {
        plat::FileHandle h = plat::OpenReadUtf8(s.path.c_str());
        if (h == plat::kInvalidFile) {
          if (s.link && plat::IsNotFoundError(plat::LastError())) continue;  // a link to nothing
          KeepLastError();
          return kErrRead;
        }
        found.file = std::make_shared<OpenFile>(h, &open_);
        // The archive under another name: a link, or a hard link elsewhere.
        if (Excluded(h)) continue;
        if (!plat::FileSize(h, &found.size)) {
          KeepLastError();
          return kErrRead;
        }
      }
      pending_ = found;
      *o = found;
      *got = true;
      return kOk;
    }
    return kOk;
  }

  // Adds the next task to the window; *planned false when none is left.
  uint32_t PlanNext(bool* planned) {
    *planned = false;
    std::unique_ptr<Unit> u(new Unit);
    u->store = job_.level == 0;
    if (current_) {
      // The next piece of the large entry being cut.
      u->piece = true;
      u->source = current_source_;
      u->usize = current_size_;
      u->store = current_store_;
      u->file = current_;
      u->offset = current_offset_;
      u->length = static_cast<size_t>(std::min<uint64_t>(kPieceSize, current_size_ - current_offset_));
      u->first = current_offset_ == 0;
      current_offset_ += u->length;
      u->last = current_offset_ == current_size_;
      if (u->last) current_.reset();
      // The entry's source stays until its last piece is in.
      u->releases = u->last ? taken_ : taken_ - 1;
      u->cost = kBlockSize;
      Submit(std::move(u));
      *planned = true;
      return kOk;
    }
    size_t bytes = 0;
    u->items.reserve(kGroupEntries);
    while (u->items.size() < kGroupEntries) {
      Opened o;
      bool got = false;
      uint32_t rc = Peek(&o, &got);
      if (rc != kOk) return rc;
      if (!got) break;
      if (!o.source->folder && !o.lazy && o.size > kPieceSize) {
        if (!u->items.empty()) break;  // it starts the next task
        pending_ = Opened();
        current_ = o.file;
        current_source_ = o.source;
        current_size_ = o.size;
        current_store_ = job_.level == 0 || SamplesLookRandom(o.file->h, o.size);
        current_offset_ = 0;
        return PlanNext(planned);
      }
      // Its local records, as far as the listing tells them.
      const size_t need = LocalHeaderSize(o.source->entry, o.source->modTime) + static_cast<size_t>(o.size);
      if (!u->items.empty() && bytes + need > kBlockSize) break;  // it starts the next group
      pending_ = Opened();
      Item item;
      item.source = o.source;
      item.usize = o.size;
      item.file = std::move(o.file);
      bytes += need;
      u->items.push_back(std::move(item));
    }
    if (u->items.empty()) return kOk;
    u->releases = pending_.source ? taken_ - 1 : taken_;  // the one peeked starts the next
    u->cost = std::max(bytes, kBlockSize);
    *planned = true;
    Submit(std::move(u));
    return kOk;
  }

  void Submit(std::unique_ptr<Unit> u) {
    Unit* p = u.get();
    cost_ += p->cost;
    window_.push_back(std::move(u));
    workers_->Submit([this, p](size_t worker) {
      try {
        if (p->piece) {
          WorkPiece(p, worker);
        } else {
          WorkGroup(p, worker);
        }
      } catch (...) {
        p->rc = kErrMemory;
      }
      bool wake;
      {
        std::lock_guard<std::mutex> hold(lock_);
        p->done = true;
        wake = waiting_ == p;  // only the head's end wakes the writer
      }
      if (wake) ready_.notify_one();
    });
  }

  // ------------------------------------------------------------ on a worker

  void Fail(Unit* u, uint32_t rc) {
    u->rc = rc;
    u->error = plat::LastError();
  }

  void WorkGroup(Unit* u, size_t worker) {
    if (!pool_.Take(kBlockSize, &u->block)) return Fail(u, kErrMemory);
    for (Item& item : u->items) {
      uint32_t rc = item.source->folder ? PutFolder(u, &item) : WorkWhole(u, &item, worker);
      if (rc != kOk) return Fail(u, rc);
    }
  }

  // Room for size more bytes in the group's block.
  bool Room(Unit* u, size_t size) { return u->block.Grow(u->used + size, u->used); }

  uint32_t PutFolder(Unit* u, Item* it) {
    const Source& s = *it->source;
    const size_t header = LocalHeaderSize(s.entry, s.modTime);
    if (!Room(u, header)) return kErrMemory;
    WholeEntry e;
    e.name = &s.entry;
    e.modTime = s.modTime;
    e.folder = true;
    return Place(u, it, e, header);
  }

  // Lays out it's records: the header at the end of the block (the data,
  // if any, follows it already), the central record in the group's.
  uint32_t Place(Unit* u, Item* it, const WholeEntry& e, size_t header) {
    it->at = u->used;
    it->centralAt = u->central.size();
    uint32_t rc = PrepareWhole(e, u->block.Data() + u->used, &u->central);
    if (rc != kOk) return rc;
    it->size = header + e.csize;
    it->centralSize = u->central.size() - it->centralAt;
    u->used += it->size;
    return kOk;
  }

  // Opens the item's file (listed small); kOk also when it is no entry
  // (absent) or grew past kPieceSize (left open for the writer).
  uint32_t OpenLazy(Item* it) {
    const Source& s = *it->source;
    plat::FileHandle h = plat::OpenReadUtf8(s.path.c_str());
    if (h == plat::kInvalidFile) {
      if (s.link && plat::IsNotFoundError(plat::LastError())) {
        it->absent = true;  // a link to nothing
        return kOk;
      }
      return kErrRead;
    }
    it->file = std::make_shared<OpenFile>(h, &open_);
    if (Excluded(h)) {  // the archive under another name
      it->file.reset();
      it->absent = true;
      return kOk;
    }
    if (!plat::FileSize(h, &it->usize)) return kErrRead;
    it->grown = it->usize > kPieceSize;
    return kOk;
  }

  // Reads the item's file straight into its place in the block, then
  // deflates it through the worker's scratch where that pays.
  uint32_t WorkWhole(Unit* u, Item* it, size_t worker) {
    if (!it->file) {
      uint32_t rc = OpenLazy(it);
      if (rc != kOk) return rc;
      if (it->absent || it->grown) {
        it->at = u->used;  // no records here
        return kOk;
      }
    }
    const Source& s = *it->source;
    const size_t n = static_cast<size_t>(it->usize);
    const size_t header = LocalHeaderSize(s.entry, s.modTime);
    if (!Room(u, header + n)) return kErrMemory;
    unsigned char* data = u->block.Data() + u->used + header;
    if (!ReadExact(it->file->h, data, n)) return kErrRead;
    it->file.reset();  // closed here, as soon as it is read
    WholeEntry e;
    e.name = &s.entry;
    e.modTime = s.modTime;
    e.mode = ModeOf(s);
    e.method = zipfmt::kMethodStore;
    e.crc = Crc32(0, data, n);
    e.usize = n;
    e.csize = n;
    if (!u->store && n > 0 && !LooksRandom(data, n)) {
      Scratch& sc = scratch_[worker];
      if (!sc.out.Grow(n, 0)) return kErrMemory;
      size_t made = 0;
      if (deflaters_[worker]->Whole(data, n, sc.out.Data(), &made)) {
        std::memcpy(data, sc.out.Data(), made);
        e.method = zipfmt::kMethodDeflate;
        e.csize = made;
      }
    }
    return Place(u, it, e, header);
  }

  void WorkPiece(Unit* u, size_t worker) {
    const size_t dict = u->store || !PiecesTakeWindow(job_.level)
                            ? 0
                            : static_cast<size_t>(std::min<uint64_t>(u->offset, kWindow));
    Scratch& sc = scratch_[worker];
    if (!pool_.Take(StoredBlocksSize(u->length), &u->block)) return Fail(u, kErrMemory);
    // A stored piece is read where it is written from; a deflated one
    // through the scratch, with the window before it.
    unsigned char* in = u->block.Data();
    if (!u->store) {
      if (!sc.in.Grow(dict + u->length, 0)) return Fail(u, kErrMemory);
      in = sc.in.Data();
    }
    if (!ReadExactAt(u->file->h, u->offset - dict, in, dict + u->length)) return Fail(u, kErrRead);
    u->file.reset();
    const unsigned char* data = in + dict;
    u->crc = Crc32(0, data, u->length);
    u->used = u->length;
    if (u->store) return;
    size_t made = 0;
    if (!deflaters_[worker]->Piece(in, dict, data, u->length, u->last, u->block.Data(), &made))
      return Fail(u, kErrMemory);
    u->used = made;
  }

  ZipWriter* w_;
  SourceStream* sources_;
  const PipelineJob& job_;
  std::vector<std::unique_ptr<Deflater>> deflaters_;  // one per worker, then the caller's
  std::vector<Scratch> scratch_;                      // the same
  size_t callerSlot_ = 0;
  BlockPool pool_;
  std::mutex lock_;
  std::condition_variable ready_;
  const Unit* waiting_ = nullptr;  // the unit the writer waits for
  std::atomic<int> open_{0};       // sources open now
  Opened pending_;                 // opened, waiting for the next task
  size_t taken_ = 0;               // sources taken from the stream so far
  std::deque<std::unique_ptr<Unit>> window_;
  size_t maxUnits_ = 0, maxCost_ = 0, cost_ = 0;
  // The large entry being cut into pieces.
  std::shared_ptr<OpenFile> current_;
  const Source* current_source_ = nullptr;
  uint64_t current_size_ = 0, current_offset_ = 0;
  bool current_store_ = false;
  // Declared last, so it is stopped and joined before the window goes.
  std::unique_ptr<Workers> workers_;
};

}  // namespace

uint32_t WriteSources(ZipWriter* w, SourceStream* sources, const PipelineJob& job) {
  Pipeline p(w, sources, job);
  return p.Run();
}

}  // namespace pack
