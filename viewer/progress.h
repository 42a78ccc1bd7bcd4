// The stub's report of an extraction: notices as they come, a progress line
// on a terminal while a long extraction runs. The files being written are
// registered temporaries, so that an interrupt leaves no part of them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules.h"
#include "spread.h"

namespace viewer {

// A file being written, as a registered temporary (made: no longer about
// to be made).
struct Writing {
  std::string path;
  int slot;
  bool made;
};
// The files being written, for calls on several threads at once.
struct WritingSet {
  std::vector<Writing> files;
  CallLock lock;
};
// What a writing call (ExtractCalls) does to the temporaries of set; when
// path is whole (done 1), *kept gets the slot it had (else -1).
void NoteWriting(WritingSet* set, const char* path, int done, int* kept);

class Progress {
 public:
  // program: the stub's name, for the lines it prints; quiet: neither
  // notices nor a progress line.
  explicit Progress(const std::string& program, bool quiet = false);
  // The callbacks to hand to an extraction.
  const ExtractCalls* Calls() const { return &calls_; }
  // Removes the progress line, if one was drawn.
  void Clear();
  // One line for the user, "program: line" (none when quiet).
  void Say(const std::string& line);
  // Draws the progress line for done of total bytes (on a terminal, for a
  // large total, not quiet).
  void Show(uint64_t done, uint64_t total);
  bool quiet() const { return quiet_; }

 private:
  static void Notice(const char* line, void* context);
  static void Update(uint64_t done, uint64_t total, void* context);
  static void OnWriting(const char* path, int done, void* context);

  ExtractCalls calls_;
  std::string program_;
  bool terminal_;
  bool quiet_;
  bool drawn_ = false;
  int shown_ = -1;  // the percentage on the line
  // The files being written (one for each worker of an extraction), as
  // registered temporaries.
  WritingSet writing_;
};

// Extractions below this many bytes draw no progress line.
constexpr uint64_t kProgressFrom = 32u << 20;

}  // namespace viewer
