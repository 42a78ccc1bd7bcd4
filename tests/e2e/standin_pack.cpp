// A stand-in for the archive library, for the end-to-end tests: it makes no
// real archive. Each call appends what the request named to "standin.log"
// in the archive's folder, then does what "standin.txt" there says:
//   make  - writes an empty ZIP archive at the archive path, returns 0
//   none  - makes nothing, returns 0 (a job that "succeeded" without a file)
//   fail  - makes nothing, returns a write failure
// (no file: make). It reads files with the standard library only; on
// Windows it also carries the platform body, as pack.dll does, to hand out
// its share (nothing of ours is called here).
#include <cstdio>
#include <string>

#include "pack.h"

namespace {

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string Instruction(const std::string& folder) {
  std::FILE* f = std::fopen((folder + "standin.txt").c_str(), "rb");
  if (!f) return "make";
  char line[32] = "";
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  std::string what(line, n);
  while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
  return what;
}

}  // namespace

extern "C" uint32_t PACK_CALL GetZipDllVersion(void) { return 100; }

extern "C" uint32_t PACK_CALL ZipDllExec(PackWord* r) {
  const char* archive = reinterpret_cast<const char*>(r[pack::kArchive]);
  if (!archive) return pack::kErrRequest;
  const std::string folder = FolderOf(archive);
  if (std::FILE* log = std::fopen((folder + "standin.log").c_str(), "ab")) {
    std::fprintf(log, "archive %s\n", archive);
    for (size_t i = 0; i < r[pack::kNameCount]; ++i)
      std::fprintf(log, "name %s\n", reinterpret_cast<const char*>(r[pack::kFirstName + i]));
    std::fclose(log);
  }
  const std::string what = Instruction(folder);
  if (what == "fail") return pack::kErrWrite;
  if (what == "none") return pack::kOk;
  std::FILE* zip = std::fopen(archive, "wb");
  if (!zip) return pack::kErrCreate;
  const unsigned char end[22] = {0x50, 0x4B, 0x05, 0x06};  // an end record, no entries
  std::fwrite(end, 1, sizeof end, zip);
  return std::fclose(zip) == 0 ? pack::kOk : pack::kErrWrite;
}
