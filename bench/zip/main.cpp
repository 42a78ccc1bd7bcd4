// bench_zip: archives the names given into a new archive through
// ZipDllExec (recurse 1, level 5, creating afresh), then prints one line:
// "seconds archive-bytes max-rss-KiB". bench/zip/run.sh compares it with zip.
//
//   bench_zip ARCHIVE NAME...
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pack.h"
#include "platform.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_zip ARCHIVE NAME...\n");
    return 2;
  }
  const size_t n = static_cast<size_t>(argc - 2);
  std::vector<PackWord> r(pack::RequestWords(n), 0);
  r[pack::kPackVersion] = GetZipDllVersion();
  r[pack::kLevel] = 5;
  r[pack::kRecurse] = 1;
  r[pack::kAdd] = 0;
  r[pack::kAttrMask] = 7;
  r[pack::kNameCount] = n;
  r[pack::kArchive] = reinterpret_cast<PackWord>(argv[1]);
  for (size_t i = 0; i < n; ++i) r[pack::kFirstName + i] = reinterpret_cast<PackWord>(argv[2 + i]);

  auto start = std::chrono::steady_clock::now();
  uint32_t rc = ZipDllExec(r.data());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != pack::kOk) {
    std::fprintf(stderr, "bench_zip: ZipDllExec failed with %u\n", rc);
    return 1;
  }
  uint64_t size = 0;
  plat::FileHandle h = plat::OpenRead(argv[1]);
  if (h != plat::kInvalidFile) {
    plat::FileSize(h, &size);
    plat::CloseFile(h);
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %llu %ld\n", seconds, static_cast<unsigned long long>(size), ru.ru_maxrss);
  return 0;
}
