// The entries' pipeline.
//
// The caller's thread plans tasks (opens each file, measures it, cuts a
// large one into pieces) into a window of tasks in archive order, and
// writes the window's head once its worker is done. Workers only read
// through handles they are given and compress: every open, every write and
// the progress callback stay on the caller's thread.

#include "pipeline.h"

#include <algorithm>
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

// One open source, shared by the pieces of a large entry.
struct OpenFile {
  explicit OpenFile(plat::FileHandle handle) : h(handle) {}
  ~OpenFile() { plat::CloseFile(h); }
  plat::FileHandle h;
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

struct Unit {
  enum Kind { kFolder, kWhole, kPiece } kind = kFolder;
  const Source* source = nullptr;
  uint64_t usize = 0;    // the entry's size, measured at open
  bool store = false;    // the entry is stored
  bool first = true, last = true;
  uint64_t offset = 0;   // of this piece in the file
  size_t length = 0;     // of this piece
  size_t cost = 0;       // bytes it holds while in flight
  std::shared_ptr<OpenFile> file;
  // What the worker made.
  Buffer in, out;
  const unsigned char* data = nullptr;
  size_t size = 0;
  uint16_t method = zipfmt::kMethodStore;
  uint32_t crc = 0;
  uint32_t rc = kOk;
  int error = 0;
  bool done = false;  // guarded by the pipeline's lock
};

class Pipeline {
 public:
  Pipeline(ZipWriter* w, const std::vector<Source>& sources, const PipelineJob& job)
      : w_(w), sources_(sources), job_(job) {}

  uint32_t Run() {
    workers_.reset(new Workers(job_.jobs));
    const size_t slots = workers_->Count();
    deflaters_.resize(slots);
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
      while (window_.size() < maxUnits_ && (window_.empty() || cost_ < maxCost_)) {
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
      uint32_t rc = Write(u, &crc);
      if (rc != kOk) {
        KeepLastError();
        return rc;
      }
      bool entryEnds = u.last;
      cost_ -= u.cost;
      window_.pop_front();
      if (entryEnds && job_.entryDone && job_.entryDone()) return kErrCancelled;
    }
  }

  uint32_t Write(Unit& u, uint64_t* crc) {
    const Source& s = *u.source;
    switch (u.kind) {
      case Unit::kFolder:
        return w_->AddFolder(s.entry, s.modTime);
      case Unit::kWhole:
        return w_->AddWhole(s.entry, s.modTime, u.method, u.crc, u.usize, u.data, u.size);
      case Unit::kPiece:
        break;
    }
    uint32_t rc = kOk;
    if (u.first) {
      uint16_t method = u.store ? zipfmt::kMethodStore : zipfmt::kMethodDeflate;
      uint64_t bound = u.store ? u.usize : u.usize + 5 * (u.usize / 65535 + u.usize / kPieceSize + 2);
      if ((rc = w_->BeginStream(s.entry, s.modTime, method, u.usize, bound)) != kOk) return rc;
      *crc = u.crc;
    } else {
      *crc = Crc32Combine(static_cast<uint32_t>(*crc), u.crc, u.length);
    }
    if ((rc = w_->PutStream(u.data, u.size)) != kOk) return rc;
    return u.last ? w_->EndStream(static_cast<uint32_t>(*crc)) : kOk;
  }

  bool Excluded(plat::FileHandle h) {
    if (job_.exclude.empty()) return false;
    plat::FileId id{};
    if (!plat::FileIdentity(h, &id)) return false;
    return std::find(job_.exclude.begin(), job_.exclude.end(), id) != job_.exclude.end();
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

  // Adds the next task to the window; *planned false when none is left.
  uint32_t PlanNext(bool* planned) {
    *planned = false;
    std::unique_ptr<Unit> u(new Unit);
    if (current_) {
      // The next piece of the large entry being cut.
      u->kind = Unit::kPiece;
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
    while (next_ < sources_.size()) {
      const Source& s = sources_[next_++];
      u->source = &s;
      if (s.folder) {
        u->kind = Unit::kFolder;
        u->done = true;
        window_.push_back(std::move(u));
        *planned = true;
        return kOk;
      }
      plat::FileHandle h = plat::OpenReadUtf8(s.path.c_str());
      if (h == plat::kInvalidFile) {
        if (s.link && plat::IsNotFoundError(plat::LastError())) continue;  // a link to nothing
        KeepLastError();
        return kErrRead;
      }
      auto file = std::make_shared<OpenFile>(h);
      // The archive under another name: a link, or a hard link elsewhere.
      if (Excluded(h)) continue;
      uint64_t size = 0;
      if (!plat::FileSize(h, &size)) {
        KeepLastError();
        return kErrRead;
      }
      u->usize = size;
      u->store = job_.level == 0;
      if (size <= kPieceSize) {
        u->kind = Unit::kWhole;
        u->file = std::move(file);
        u->length = static_cast<size_t>(size);
        u->cost = 2 * u->length;
        Submit(std::move(u));
        *planned = true;
        return kOk;
      }
      if (!u->store) u->store = SamplesLookRandom(h, size);
      current_ = std::move(file);
      current_source_ = &s;
      current_size_ = size;
      current_store_ = u->store;
      current_offset_ = 0;
      return PlanNext(planned);
    }
    return kOk;
  }

  void Submit(std::unique_ptr<Unit> u) {
    Unit* p = u.get();
    cost_ += p->cost;
    window_.push_back(std::move(u));
    workers_->Submit([this, p](size_t worker) {
      try {
        Work(p, worker);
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

  void Work(Unit* u, size_t worker) {
    if (u->kind == Unit::kWhole) {
      WorkWhole(u, worker);
    } else {
      WorkPiece(u, worker);
    }
  }

  void WorkWhole(Unit* u, size_t worker) {
    const size_t n = u->length;
    if (!u->in.Get(n)) return Fail(u, kErrMemory);
    if (!ReadExact(u->file->h, u->in.Data(), n)) return Fail(u, kErrRead);
    u->file.reset();  // closed here, as soon as it is read
    u->crc = Crc32(0, u->in.Data(), n);
    u->data = u->in.Data();
    u->size = n;
    if (u->store || n == 0 || LooksRandom(u->in.Data(), n)) return;
    if (!u->out.Get(n)) return Fail(u, kErrMemory);
    size_t made = 0;
    if (deflaters_[worker]->Whole(u->in.Data(), n, u->out.Data(), &made)) {
      u->method = zipfmt::kMethodDeflate;
      u->data = u->out.Data();
      u->size = made;
      u->in.Release();
    } else {
      u->out.Release();
    }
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
  const std::vector<Source>& sources_;
  const PipelineJob& job_;
  std::vector<std::unique_ptr<Deflater>> deflaters_;
  std::mutex lock_;
  std::condition_variable ready_;
  const Unit* waiting_ = nullptr;  // the unit the writer waits for
  std::deque<std::unique_ptr<Unit>> window_;
  size_t maxUnits_ = 0, maxCost_ = 0, cost_ = 0, next_ = 0;
  // The large entry being cut into pieces.
  std::shared_ptr<OpenFile> current_;
  const Source* current_source_ = nullptr;
  uint64_t current_size_ = 0, current_offset_ = 0;
  bool current_store_ = false;
  // Declared last, so it is stopped and joined before the window goes.
  std::unique_ptr<Workers> workers_;
};

}  // namespace

uint32_t WriteSources(ZipWriter* w, const std::vector<Source>& sources, const PipelineJob& job) {
  Pipeline p(w, sources, job);
  return p.Run();
}

}  // namespace pack
