// The entries' pipeline.
//
// The caller's thread plans tasks (groups small entries by their listed
// sizes, opens and measures a large one and cuts it into pieces) into a
// window of tasks in archive order, and writes the window's head once its
// worker is done. Workers open, measure and read the small files of their
// group and compress: the caller's thread, which writes every entry, does
// no per-file system call for them. Every write and the progress callback
// stay on the caller's thread. A small file that grew past kPieceSize since
// it was listed is cut into pieces by the caller's thread as it is written,
// so how an entry is stored depends on its size at open, never on the
// number of workers.

#include "pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

// Small entries go to a worker together, up to these.
constexpr size_t kGroupEntries = 32;
constexpr size_t kGroupBytes = 1024 * 1024;
// Sources open at once, waiting for their worker.
constexpr int kMaxOpen = 256;

// A block from the platform's allocator (so that its faults reach here).
class Buffer {
 public:
  ~Buffer() { Release(); }
  bool Get(size_t size) {
    Release();
    p_ = static_cast<unsigned char*>(plat::Alloc(size ? size : 1));
    return p_ != nullptr;
  }
  void Release() {
    plat::Free(p_);
    p_ = nullptr;
  }
  unsigned char* Data() const { return p_; }

 private:
  unsigned char* p_ = nullptr;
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
  std::mutex lock;  // one piece at a time seeks and reads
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

// What the entry of s keeps of its file's attributes.
EntryMode ModeOf(const Source& s) {
  EntryMode m;
  m.readOnly = s.readOnly;
  m.unixMode = s.mode;
  return m;
}

// One entry of a group: a folder, or a file read and compressed whole.
struct Item {
  const Source* source = nullptr;
  uint64_t usize = 0;  // measured at open
  std::shared_ptr<OpenFile> file;  // none yet: its worker opens it
  bool absent = false;  // a link to nothing, or an excluded file: no entry
  bool grown = false;   // larger than kPieceSize at open: file stays open for the writer
  Buffer in, out;
  const unsigned char* data = nullptr;
  size_t size = 0;
  uint16_t method = zipfmt::kMethodStore;
  uint32_t crc = 0;
};

struct Unit {
  // A group of small entries, or one piece of a large entry.
  bool piece = false;
  std::vector<std::unique_ptr<Item>> items;
  bool store = false;  // level 0, or (a piece) its entry is stored
  size_t cost = 0;     // bytes it holds while in flight
  // A piece.
  const Source* source = nullptr;
  uint64_t usize = 0;
  bool first = true, last = true;
  uint64_t offset = 0;
  size_t length = 0;
  std::shared_ptr<OpenFile> file;
  Buffer in, out;
  const unsigned char* data = nullptr;
  size_t size = 0;
  uint32_t crc = 0;
  // How the worker fared.
  uint32_t rc = kOk;
  int error = 0;
  bool done = false;  // guarded by the pipeline's lock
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
    if (job_.level > 0) {
      for (auto& d : deflaters_) {
        d.reset(new Deflater);
        if (!d->Init(job_.level)) return kErrMemory;
      }
    }
    maxUnits_ = 4 * slots + 4;
    maxCost_ = (slots + 2) * 4 * kPieceSize;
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
      cost_ -= u.cost;
      window_.pop_front();
      if (entryEnds && job_.entryDone && job_.entryDone()) return kErrCancelled;
      if (pieceEnds && job_.pieceDone && job_.pieceDone()) return kErrCancelled;
    }
  }

  // Writes a group's entries, with the progress callback after each.
  uint32_t WriteGroup(Unit& u) {
    for (auto& item : u.items) {
      const Source& s = *item->source;
      if (item->absent) continue;
      if (item->grown) {
        uint32_t rc = WriteGrown(*item);
        if (rc != kOk) return rc;
        item.reset();
        if (job_.entryDone && job_.entryDone()) return kErrCancelled;
        continue;
      }
      uint32_t rc = s.folder ? w_->AddFolder(s.entry, s.modTime)
                             : w_->AddWhole(s.entry, s.modTime, item->method, item->crc, item->usize,
                                            item->data, item->size, ModeOf(s));
      if (rc != kOk) {
        KeepLastError();
        return rc;
      }
      item.reset();  // its memory goes now
      if (job_.entryDone && job_.entryDone()) return kErrCancelled;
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
    if (rc == kOk) rc = w_->PutStream(u.data, u.size);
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
      u->cost = u->length + kWindow + StoredBlocksSize(u->length);
      Submit(std::move(u));
      *planned = true;
      return kOk;
    }
    size_t bytes = 0;
    bool work = false;
    while (u->items.size() < kGroupEntries && bytes < kGroupBytes) {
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
      pending_ = Opened();
      std::unique_ptr<Item> item(new Item);
      item->source = o.source;
      item->usize = o.size;
      item->file = std::move(o.file);
      bytes += static_cast<size_t>(o.size);
      work = work || !o.source->folder;
      u->items.push_back(std::move(item));
    }
    if (u->items.empty()) return kOk;
    u->cost = 2 * bytes;
    *planned = true;
    if (!work) {
      u->done = true;  // folders only: nothing for a worker
      window_.push_back(std::move(u));
      return kOk;
    }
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
    for (auto& item : u->items) {
      if (item->source->folder) continue;
      uint32_t rc = WorkWhole(item.get(), u->store, worker);
      if (rc != kOk) return Fail(u, rc);
    }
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

  uint32_t WorkWhole(Item* it, bool store, size_t worker) {
    if (!it->file) {
      uint32_t rc = OpenLazy(it);
      if (rc != kOk || it->absent || it->grown) return rc;
    }
    const size_t n = static_cast<size_t>(it->usize);
    if (!it->in.Get(n)) return kErrMemory;
    if (!ReadExact(it->file->h, it->in.Data(), n)) return kErrRead;
    it->file.reset();  // closed here, as soon as it is read
    it->crc = Crc32(0, it->in.Data(), n);
    it->data = it->in.Data();
    it->size = n;
    if (store || n == 0 || LooksRandom(it->in.Data(), n)) return kOk;
    if (!it->out.Get(n)) return kErrMemory;
    size_t made = 0;
    if (deflaters_[worker]->Whole(it->in.Data(), n, it->out.Data(), &made)) {
      it->method = zipfmt::kMethodDeflate;
      it->data = it->out.Data();
      it->size = made;
      it->in.Release();
    } else {
      it->out.Release();
    }
    return kOk;
  }

  void WorkPiece(Unit* u, size_t worker) {
    const size_t dict = u->store ? 0 : static_cast<size_t>(std::min<uint64_t>(u->offset, kWindow));
    if (!u->in.Get(dict + u->length)) return Fail(u, kErrMemory);
    {
      std::lock_guard<std::mutex> hold(u->file->lock);
      if (!plat::Seek(u->file->h, static_cast<int64_t>(u->offset - dict), plat::kSeekBegin, nullptr) ||
          !ReadExact(u->file->h, u->in.Data(), dict + u->length))
        return Fail(u, kErrRead);
    }
    u->file.reset();
    const unsigned char* data = u->in.Data() + dict;
    u->crc = Crc32(0, data, u->length);
    u->data = data;
    u->size = u->length;
    if (u->store) return;
    if (!u->out.Get(StoredBlocksSize(u->length))) return Fail(u, kErrMemory);
    size_t made = 0;
    if (!deflaters_[worker]->Piece(u->in.Data(), dict, data, u->length, u->last, u->out.Data(), &made))
      return Fail(u, kErrMemory);
    u->data = u->out.Data();
    u->size = made;
    u->in.Release();
  }

  ZipWriter* w_;
  SourceStream* sources_;
  const PipelineJob& job_;
  std::vector<std::unique_ptr<Deflater>> deflaters_;  // one per worker, then the caller's
  size_t callerSlot_ = 0;
  std::mutex lock_;
  std::condition_variable ready_;
  const Unit* waiting_ = nullptr;  // the unit the writer waits for
  std::atomic<int> open_{0};       // sources open now
  Opened pending_;                 // opened, waiting for the next task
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
