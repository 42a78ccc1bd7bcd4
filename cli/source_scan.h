// A quick listing of the sources before the build: what the progress bar
// and the summary count, and what the user should hear about first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compress_sample.h"
#include "job_config.h"
#include "package_format.h"

namespace mailpack {

struct SourceScan {
  uint64_t files = 0;      // regular files that go into the package
  uint64_t folders = 0;    // folders below SrcDir (or below a listed folder)
  uint64_t bytes = 0;      // the files' sizes
  uint64_t nameBytes = 0;  // the lengths of their stored names (and the folders')
  std::vector<std::string> warnings;  // one line each, without "mailpack: "
  std::vector<SourceFile> sample;     // the files, in order (the first kMaxSampleFiles)
  uint64_t sampleBytes = 0;           // their sizes
  bool outputIsSource = false;  // DestDir is one of the sources and not a package of ours
  std::string tooLarge;         // the first file of 4 GiB or more; empty when none
  std::string stop;  // "path: why" of the first source the build would stop on; empty when none
  bool sized = true;  // every file's size was taken; false: bytes counts only the sized, and
                      // the others are in the sample with kUnknownSize
};

// The size of a sampled file whose size the scan did not take.
constexpr uint64_t kUnknownSize = ~uint64_t{0};

// The most files the scan keeps for the compression sample.
constexpr size_t kMaxSampleFiles = 200000;
// The largest file a package record holds: its size field has 32 bits.
constexpr uint64_t kMaxRecordBytes = package_format::kMaxRecordSize;

// Lists job's sources (SrcDir's tree, or the listed files and folders;
// absolute paths) as the builds will take them: regular files and folders,
// each real folder once, the output itself left out when it is a package of
// ours. A folder link whose target lies inside the tree is skipped (the real
// folder is packed under its own name); a link to a folder outside the tree
// is followed once per real folder. A file listed twice is taken once. Warns
// about all of that, about names that will be renamed or cannot be made
// when extracted (on Windows: ':' and the like, device names, trailing dots
// and spaces; anywhere: control characters), names that are not UTF-8,
// FIFOs, sockets, devices and links to nothing in a tree (skipped), and
// listed files that share a name. What the build would stop on is kept in
// stop instead: a name holding '\', a folder that cannot be listed, a
// listed link to nothing, and in the short build any link to nothing. What cannot be listed counts nothing:
// the build reports it.
// forWindows: the package is for Windows, so names Windows cannot hold are
// told (else only what no system can hold).
// workers: the threads that list folders (the caller's among them); what is
// told is the same for any number. sizes: take the files' sizes, one status
// call each (without them nothing before the build can tell a file's size:
// no bar, no summary, no check of a record's limit).
SourceScan ScanSources(const Job& job, bool shortBuild, bool forWindows = true, unsigned workers = 1,
                       bool sizes = true);

// The threads a scan lists folders on: --jobs (jobs > 0), else TRALVO_JOBS
// as the archive library reads it, else the usable processors; at most 16.
unsigned ScanWorkers(int jobs);

// The name under which the k-th (k >= 2) of several listed files with one
// name is stored: "photo.jpg" -> "photo (2).jpg".
std::string NumberedName(const std::string& name, int k);

// True when path is what a build of this kind made, so a new build may
// replace it: a long-name package (the package marker behind its stub), or
// for the short build a ZIP archive.
bool IsOwnOutput(const std::string& path, bool shortBuild);

// True when name is valid UTF-8.
bool IsUtf8(const std::string& name);

}  // namespace mailpack
