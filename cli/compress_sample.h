// How well the sources will compress, from a few samples: the progress bar's
// estimate of the archive's size, so that it does not end at a tenth on text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mailpack {

struct SourceFile {
  std::string path;
  uint64_t size = 0;
};

// The share (in thousandths, 1 to 1000) of their size that files will keep
// when deflated: kSamples blocks of kSampleBytes, spread evenly over the
// files' bytes taken end to end, each deflated at level 1 (which keeps more
// than the archive step's level, so the estimate errs large), plus a margin.
// 1000 when nothing can be read.
uint32_t KeptPerMille(const std::vector<SourceFile>& files, uint64_t totalBytes);

constexpr int kSamples = 32;
constexpr uint32_t kSampleBytes = 64 * 1024;

// kept thousandths of sampled bytes, with the margin for what the samples
// did not see: a tenth more, and 2 %, at most 1000; at least 1.
uint32_t WithMargin(uint64_t kept, uint64_t sampled);

}  // namespace mailpack
