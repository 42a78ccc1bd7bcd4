// bench_copy: AppendFile of a large file into a package, side by side with
// `cat` of the same file into a file on the same disk, and the writer's peak
// resident memory for a small and a large source.
//
//   bench_copy [DIR]            full run in DIR (default: a new folder in /tmp)
//   bench_copy --append SRC OUT one append in this process; prints max RSS (KiB)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "package/package.h"
#include "platform.h"

namespace {

const uint64_t kMiB = 1024 * 1024;

bool MakeSource(const std::string& path, uint64_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<uint64_t> block(kMiB / 8);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t done = 0; done < size; done += kMiB) {
    for (uint64_t& w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    if (std::fwrite(block.data(), 1, kMiB, f) != kMiB) return std::fclose(f), false;
  }
  return std::fclose(f) == 0;
}

double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One append: a tiny stub, then the source as a record. Returns 0 on success.
int AppendOnce(const char* src, const char* out) {
  std::string stub = std::string(out) + ".stub";
  FILE* s = std::fopen(stub.c_str(), "wb");
  if (!s) return 1;
  std::fputs("stub", s);
  std::fclose(s);
  plat::FileHandle h = plat::CreateAlways(out);
  if (h == plat::kInvalidFile) return 1;
  int ok = AppendFile(h, stub.c_str(), 1, kKindPlain) && AppendFile(h, src, 1, kKindPlain);
  ok = plat::CloseFile(h) && ok;
  std::remove(stub.c_str());
  return ok ? 0 : 1;
}

// Runs this program as a child for one append; its time and peak RSS.
bool ChildAppend(const char* self, const std::string& src, const std::string& out, double* secs,
                 long* maxRssKiB) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execl(self, self, "--append", src.c_str(), out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return false;
  *secs = Seconds(t0);
  *maxRssKiB = ru.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times a shell command of ours (the paths are the benchmark's own).
double Timed(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--append") == 0) return AppendOnce(argv[2], argv[3]);

  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char tmpl[] = "/tmp/bench-copy-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = tmpl;
  }
  const std::string big = dir + "/source-1g.bin", small = dir + "/source-64m.bin";
  std::printf("bench/copy in %s\n", dir.c_str());
  if (!MakeSource(big, 1024 * kMiB) || !MakeSource(small, 64 * kMiB)) {
    std::fprintf(stderr, "bench_copy: cannot write the sources\n");
    return 1;
  }

  // Best of three, alternating, so the page cache favours neither side.
  double bestCat = 1e9, bestAppend = 1e9, bestDd = 1e9;
  long rssBig = 0, rssSmall = 0;
  for (int round = 0; round < 3; ++round) {
    double c = Timed("cat '" + big + "' > '" + dir + "/cat.out'");
    double d = Timed("dd if='" + big + "' of='" + dir + "/dd.out' bs=32768 2>/dev/null");
    double a = 0;
    if (c < 0 || !ChildAppend(argv[0], big, dir + "/package.out", &a, &rssBig)) {
      std::fprintf(stderr, "bench_copy: a run failed\n");
      return 1;
    }
    if (c < bestCat) bestCat = c;
    if (d > 0 && d < bestDd) bestDd = d;
    std::remove((dir + "/dd.out").c_str());
    if (a < bestAppend) bestAppend = a;
    std::remove((dir + "/cat.out").c_str());
    std::remove((dir + "/package.out").c_str());
  }
  double unused = 0;
  if (!ChildAppend(argv[0], small, dir + "/package-small.out", &unused, &rssSmall)) return 1;

  const double mib = 1024.0;
  std::printf("%-28s %10s %12s\n", "1 GiB source", "seconds", "MiB/s");
  std::printf("%-28s %10.3f %12.1f\n", "cat", bestCat, mib / bestCat);
  std::printf("%-28s %10.3f %12.1f\n", "dd bs=32768 (for reference)", bestDd, mib / bestDd);
  std::printf("%-28s %10.3f %12.1f\n", "AppendFile", bestAppend, mib / bestAppend);
  std::printf("throughput ratio AppendFile/cat: %.2f (target >= 0.90)\n", bestCat / bestAppend);
  std::printf("peak resident memory: 64 MiB source %ld KiB, 1 GiB source %ld KiB (must not grow)\n",
              rssSmall, rssBig);

  for (const char* name : {"/source-1g.bin", "/source-64m.bin", "/package-small.out"})
    std::remove((dir + name).c_str());
  if (argc <= 1) rmdir(dir.c_str());
  return 0;
}
