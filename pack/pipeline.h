// The entries' pipeline: workers read and compress the sources while the
// caller's thread opens them and appends them to the archive in the
// request's order, so the archive's bytes do not depend on the number of
// workers. A file up to kPieceSize is one task; a larger one is cut into
// pieces of kPieceSize, compressed in parallel and joined into one stream.
// Memory is bounded by the tasks in flight, not by the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gather.h"
#include "platform.h"
#include "zipwrite.h"

namespace pack {

constexpr size_t kPieceSize = 1024 * 1024;

struct PipelineJob {
  int level = 0;      // 1..9 deflate where it pays; 0 stores every entry
  unsigned jobs = 1;  // workers, counting the caller's thread
  // Files never taken, whatever their name: the archive and its companions.
  std::vector<plat::FileId> exclude;
  // Called on the caller's thread after each entry; true cancels the job.
  std::function<bool()> entryDone;
  // Called on the caller's thread after each piece of a large entry is
  // written, but its last; true cancels the job.
  std::function<bool()> pieceDone;
};

// Appends sources to w in order. Each entry holds exactly the bytes its
// file had when it was opened: a file that delivers fewer fails with
// kErrRead, bytes appended meanwhile are not taken. A PackError; the
// reason of a failure is kept (KeepError). Every worker has ended when it
// returns.
// The sources come from the stream as its walk finds them; the walk's own
// end (SourceStream::Finish) is the caller's to check.
uint32_t WriteSources(ZipWriter* w, SourceStream* sources, const PipelineJob& job);

// The first failure's system reason in this archive job, for the caller's
// last error; KeepError keeps only the first nonzero code.
int& KeptError();
void KeepError(int code);
inline void KeepLastError() { KeepError(plat::LastError()); }

}  // namespace pack
