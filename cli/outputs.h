// What mailpack may write over at --out, and the side file a forced build
// writes first when the library cannot write over what is there.
#pragma once

#include <string>

#include "args.h"

namespace mailpack {

// Checks what is at dest (shown as shownDest) before a build: nothing, an
// empty file, a package made here (for --short: a ZIP archive) pass; a FIFO,
// a socket, a device, a link or any other file is refused unless o.force.
// *stage is set when the forced build must be written beside dest and moved
// over it (what is there is not a file the library replaces, or for --short
// not an archive it can add to). false with a one-line reason in *error.
bool CheckOutput(const Options& o, const std::string& dest, const std::string& shownDest,
                 bool* stage, std::string* error);

// The line (without "mailpack: ") that names a lock file in the way of the
// archive at archive ("<archive>.lock" that is a folder, a FIFO, a device or
// a link); empty when there is none.
std::string LockInTheWay(const std::string& archive, const std::string& shownArchive);

// A fresh file name beside an output, registered as a temporary (so an
// interrupt removes what the build wrote there); what is there is removed
// on destruction unless MoveOver succeeded.
class StagedOutput {
 public:
  StagedOutput() = default;
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();

  // Picks a name beside dest that nothing holds; false with a reason.
  bool Create(const std::string& dest, std::string* error);
  const std::string& path() const { return path_; }
  const std::string& dest() const { return dest_; }
  // Moves the finished build over dest; false with a reason in *error.
  bool MoveOver(const std::string& shownDest, std::string* error);

 private:
  std::string path_, dest_;
  int slot_ = -1;
};

}  // namespace mailpack
