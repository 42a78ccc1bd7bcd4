// A quick listing of the sources before the build: what the progress bar
// and the summary count, and what the user should hear about first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compress_sample.h"
#include "job_config.h"

namespace mailpack {

struct SourceScan {
  uint64_t files = 0;      // regular files that go into the package
  uint64_t folders = 0;    // folders below SrcDir
  uint64_t bytes = 0;      // the files' sizes
  uint64_t nameBytes = 0;  // the lengths of their stored names (and the folders')
  std::vector<std::string> warnings;  // one line each, without "mailpack: "
  std::vector<SourceFile> sample;     // the files, in order (the first kMaxSampleFiles)
  uint64_t sampleBytes = 0;           // their sizes
};

// The most files the scan keeps for the compression sample.
constexpr size_t kMaxSampleFiles = 200000;

// Lists job's sources (SrcDir's tree, or the listed files; absolute paths)
// as the builds will take them: regular files and folders, each real folder
// once, the output itself left out. Warns about names that will be renamed
// when extracted (':' and control characters on Windows), FIFOs, sockets
// and devices (skipped), folder links that loop (followed once), and listed
// files that share a name. What cannot be listed counts nothing: the build
// reports it.
SourceScan ScanSources(const Job& job, bool shortBuild);

// The name under which the k-th (k >= 2) of several listed files with one
// name is stored: "photo.jpg" -> "photo (2).jpg".
std::string NumberedName(const std::string& name, int k);

}  // namespace mailpack
