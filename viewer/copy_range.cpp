/*
 * Copies a byte range of one file through a shared chunked loop, either to a plain path or to a
 * name below a target folder. The loop leaves the output open; its two callers open and close it
 * and clean up after a failure. With force the plain copy writes straight to the final path, while
 * the folder one can write beside it and swap at the end.
 */
#include "copy_range.h"

#include <algorithm>
#include <vector>

#include "target.h"

namespace viewer {

bool CopyRangeTo(const std::string& from, uint64_t offset, uint64_t size, plat::FileHandle out,
                 std::string* error) {
  plat::FileHandle in = plat::OpenRead(from.c_str());
  if (in == plat::kInvalidFile) {
    *error = "cannot read " + from + ": " + plat::ErrorText();
    return false;
  }
  uint64_t inSize = 0;
  // Subtracting keeps offset + size from wrapping: with 100 bytes, offset 90 and size 20, 20 > 10
  // is refused.
  if (!plat::FileSize(in, &inSize) || offset > inSize || size > inSize - offset) {
    plat::CloseFile(in);
    *error = "the range to copy runs past the end of " + from;
    return false;
  }
  std::vector<char> buf(1 << 20);
  bool ok = plat::Seek(in, static_cast<int64_t>(offset), plat::kSeekBegin, nullptr);
  // A failed seek skips the loop and is reported as a read error.
  bool readOk = ok;
  for (uint64_t left = size; ok && left > 0;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, buf.size()));
    uint32_t got = 0, put = 0;
    readOk = plat::ReadBytes(in, buf.data(), n, &got) && got == n;
    ok = readOk && plat::WriteBytes(out, buf.data(), n, &put) && put == n;
    left -= n;
  }
  if (!ok) *error = (readOk ? "cannot write: " : "cannot read " + from + ": ") + std::string(plat::ErrorText());
  plat::CloseFile(in);
  return ok;
}

bool CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to,
               bool force, std::string* error) {
  plat::FileHandle out = force ? plat::CreateAlways(to.c_str()) : plat::CreateNew(to.c_str());
  if (out == plat::kInvalidFile) {
    // Taken before PathAttributes, whose own system call could change the error text.
    std::string reason = plat::ErrorText();
    *error = plat::PathAttributes(to.c_str()) != plat::kNoAttributes
                 ? "refusing to overwrite " + to + " (use --force)"
                 : "cannot create " + to + ": " + reason;
    return false;
  }
  bool ok = CopyRangeTo(from, offset, size, out, error);
  if (!plat::CloseFile(out) && ok) {
    *error = "cannot write " + to + ": " + plat::ErrorText();
    ok = false;
  }
  if (!ok) plat::DeletePath(to.c_str());
  return ok;
}

bool ExpandInto(const std::string& from, uint64_t offset, uint64_t size, const std::string& dest,
                const std::string& rel, bool force, std::string* error) {
  Target target;
  if (!target.Open(dest, error)) return false;
  // A file that is there already is replaced only by a whole new one.
  std::string writeRel = rel;
  plat::FileHandle out = force ? target.CreateBeside(rel, &writeRel, error) : target.CreateFile(rel, false, error);
  if (out == plat::kInvalidFile) return false;
  bool ok = CopyRangeTo(from, offset, size, out, error);
  // 14 is the length of the prefix CopyRangeTo writes, so the two must change together.
  if (!ok && error->rfind("cannot write: ", 0) == 0)
    *error = "cannot write " + dest + "/" + rel + ": " + error->substr(14);
  if (!plat::CloseFile(out) && ok) {
    *error = "cannot write " + dest + "/" + rel + ": " + plat::ErrorText();
    ok = false;
  }
  if (ok && writeRel != rel) ok = target.Replace(writeRel, rel, error);
  // When the new file was written beside, only that one goes and the one at rel stays.
  if (!ok) target.RemoveFile(writeRel);
  return ok;
}

}  // namespace viewer
