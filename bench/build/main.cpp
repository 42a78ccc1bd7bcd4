// bench_build: runs MakeEXE32 and MakeEXE on one source, for timing by the
// caller (hyperfine) or by itself.
//
//   bench_build LIBDIR SOURCE OUTDIR [exe32|exe|both]
//
// SOURCE is a folder (tree mode) or @FILE, a file of paths one per line
// (list mode). With both (the default) it prints "exe32 SECONDS" and
// "exe SECONDS". The library is loaded from LIBDIR (ModuleDir, with its
// companions); the output is removed afterwards.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool WriteIni(const std::string& ini, const std::string& source, const std::string& dest) {
  std::ofstream f(ini);
  f << "[MailPack]\nDestDir=" << dest << "\n";
  if (source.empty() || source[0] != '@') {
    f << "SrcDir=" << source << "\n";
    return bool(f);
  }
  std::ifstream list(source.substr(1));
  std::string line, keys;
  int n = 0;
  while (std::getline(list, line))
    if (!line.empty()) keys += "file" + std::to_string(++n) + "=" + line + "\n";
  f << "[Source Files]\nSource Files=" << n << "\n" << keys;
  return bool(f) && n > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: bench_build LIBDIR SOURCE OUTDIR [exe32|exe|both]\n");
    return 2;
  }
  std::string which = argc == 5 ? argv[4] : "both";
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
    const char* name = shortNames ? "exe" : "exe32";
    if (which != "both" && which != name) continue;
    std::string dest = out + (shortNames ? "/mail.zip" : "/trip.exe");
    std::remove(dest.c_str());
    if (!WriteIni(ini, argv[2], dest)) {
      std::fprintf(stderr, "bench_build: cannot write %s\n", ini.c_str());
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    int ok = shortNames ? makeExe(&ini[0]) : makeExe32(&ini[0], 0, 0);
    double s = Seconds(t0);
    if (!ok) {
      std::fprintf(stderr, "bench_build: the %s build failed\n", shortNames ? "MakeEXE" : "MakeEXE32");
      return 1;
    }
    if (which == "both") std::printf("%s %.3f\n", name, s);
    if (std::getenv("BENCH_KEEP") == nullptr) std::remove(dest.c_str());
  }
  std::remove(ini.c_str());
  dlclose(h);
  return 0;
}
