#include "copy_range.h"

#include <algorithm>
#include <vector>

#include "platform.h"

namespace viewer {

bool CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to,
               bool force, std::string* error) {
  plat::FileHandle in = plat::OpenRead(from.c_str());
  if (in == plat::kInvalidFile) {
    *error = "cannot read " + from;
    return false;
  }
  uint64_t inSize = 0;
  if (!plat::FileSize(in, &inSize) || offset > inSize || size > inSize - offset) {
    plat::CloseFile(in);
    *error = "the range to copy runs past the end of " + from;
    return false;
  }
  plat::FileHandle out = force ? plat::CreateAlways(to.c_str()) : plat::CreateNew(to.c_str());
  if (out == plat::kInvalidFile) {
    plat::CloseFile(in);
    *error = plat::PathAttributes(to.c_str()) != plat::kNoAttributes
                 ? "refusing to overwrite " + to + " (use --force)"
                 : "cannot create " + to;
    return false;
  }
  std::vector<char> buf(1 << 20);
  bool ok = plat::Seek(in, static_cast<int64_t>(offset), plat::kSeekBegin, nullptr);
  for (uint64_t left = size; ok && left > 0;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, buf.size()));
    uint32_t got = 0, put = 0;
    ok = plat::ReadBytes(in, buf.data(), n, &got) && got == n &&
         plat::WriteBytes(out, buf.data(), n, &put) && put == n;
    left -= n;
  }
  ok = plat::CloseFile(out) && ok;
  plat::CloseFile(in);
  if (!ok) {
    plat::DeletePath(to.c_str());
    *error = "cannot write " + to;
  }
  return ok;
}

}  // namespace viewer
