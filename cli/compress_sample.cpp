#include "compress_sample.h"

#include <zlib.h>

#include <vector>

#include "platform.h"

namespace mailpack {

namespace {

// What deflate keeps of the block of size bytes at offset in path; false
// when it cannot be read.
bool DeflatedSize(const std::string& path, uint64_t offset, uint32_t size,
                  std::vector<unsigned char>* in, std::vector<unsigned char>* out,
                  uint64_t* got, uint64_t* kept) {
  plat::FileHandle h = plat::OpenRead(path.c_str());
  if (h == plat::kInvalidFile) return false;
  uint32_t n = 0;
  bool ok = plat::Seek(h, static_cast<int64_t>(offset), plat::kSeekBegin, nullptr) &&
            plat::ReadBytes(h, in->data(), size, &n);
  plat::CloseFile(h);
  if (!ok || n == 0) return false;
  uLongf outSize = static_cast<uLongf>(out->size());
  if (compress2(out->data(), &outSize, in->data(), n, 1) != Z_OK) return false;
  *got += n;
  *kept += outSize;
  return true;
}

}  // namespace

uint32_t WithMargin(uint64_t kept, uint64_t sampled) {
  if (sampled == 0) return 1000;
  uint64_t perMille = kept * 1000 / sampled;
  perMille = perMille + perMille / 10 + 20;
  if (perMille > 1000) perMille = 1000;
  return perMille < 1 ? 1 : static_cast<uint32_t>(perMille);
}

uint32_t KeptPerMille(const std::vector<SourceFile>& files, uint64_t totalBytes) {
  if (files.empty() || totalBytes == 0) return 1000;
  std::vector<unsigned char> in(kSampleBytes), out(compressBound(kSampleBytes));
  uint64_t got = 0, kept = 0;
  // The k-th sample is the block at k / kSamples of the bytes, in the file
  // that holds that point (moved back to fit when the file ends sooner).
  uint64_t before = 0;  // the bytes of the files before files[i]
  size_t i = 0;
  for (int k = 0; k < kSamples; ++k) {
    uint64_t at = totalBytes / kSamples * static_cast<uint64_t>(k);
    while (i < files.size() && before + files[i].size <= at) before += files[i++].size;
    if (i == files.size()) break;
    uint64_t size = files[i].size, offset = at - before;
    if (size - offset < kSampleBytes) offset = size > kSampleBytes ? size - kSampleBytes : 0;
    uint64_t block = size - offset < kSampleBytes ? size - offset : kSampleBytes;
    DeflatedSize(files[i].path, offset, static_cast<uint32_t>(block), &in, &out, &got, &kept);
  }
  return WithMargin(kept, got);
}

}  // namespace mailpack
