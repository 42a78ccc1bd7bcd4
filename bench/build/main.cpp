// bench_build: times MakeEXE32 and MakeEXE on one source folder.
//
//   bench_build LIBDIR SRCDIR OUTDIR   prints "exe32 SECONDS" and "exe SECONDS"
//
// The library is loaded from LIBDIR (ModuleDir, with its companions).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_build LIBDIR SRCDIR OUTDIR\n");
    return 2;
  }
  std::string lib = std::string(argv[1]) + "/libTralvo32.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW);
  if (!h) {
    std::fprintf(stderr, "bench_build: %s\n", dlerror());
    return 1;
  }
  auto makeExe = reinterpret_cast<int (*)(char*)>(dlsym(h, "_Z7MakeEXEPc"));
  auto makeExe32 = reinterpret_cast<int (*)(char*, int, int)>(dlsym(h, "_Z9MakeEXE32Pcii"));
  if (!makeExe || !makeExe32) return 1;

  std::string out = argv[3];
  std::string ini = out + "/bench.ini";
  for (int shortNames = 0; shortNames < 2; ++shortNames) {
    std::string dest = out + (shortNames ? "/mail.zip" : "/trip.exe");
    std::remove(dest.c_str());
    {
      std::ofstream f(ini);
      f << "[MailPack]\nSrcDir=" << argv[2] << "\nDestDir=" << dest << "\n";
    }
    auto t0 = std::chrono::steady_clock::now();
    int ok = shortNames ? makeExe(&ini[0]) : makeExe32(&ini[0], 0, 0);
    double s = Seconds(t0);
    if (!ok) {
      std::fprintf(stderr, "bench_build: the %s build failed\n", shortNames ? "MakeEXE" : "MakeEXE32");
      return 1;
    }
    std::printf("%s %.3f\n", shortNames ? "exe" : "exe32", s);
    std::remove(dest.c_str());
  }
  std::remove(ini.c_str());
  dlclose(h);
  return 0;
}
