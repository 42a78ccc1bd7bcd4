// The viewer stub: a package's own program. It finds the package behind its
// image, and lists, checks or extracts it; with no argument it extracts into
// a new private folder and opens the package's document or an index.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extract.h"
#include "names.h"
#include "package.h"
#include "payload_check.h"
#include "platform.h"
#include "view.h"

namespace {

const char kUsage[] =
    "usage: %s [--list | --check | --extract DIR [--force] | --help]\n"
    "  (no argument)    extract into a new private folder and open the package's\n"
    "                   document, or an index of its files\n"
    "  --list           every record: kind, size, name\n"
    "  --check          check the package's structure and its payload's CRCs\n"
    "  --extract DIR    extract into DIR (made if missing); existing files are\n"
    "                   kept unless --force is given\n"
    "  --help           this text\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "viewer: %s\n", message.c_str());
  return 1;
}

int List(const viewer::Package& pkg) {
  std::printf("package at offset %llu, command line \"%s\"\n",
              static_cast<unsigned long long>(pkg.markerOffset), pkg.cmdLine.c_str());
  for (const viewer::Record& r : pkg.records) {
    const char* kind = r.directory ? "dir" : r.kind == 1 ? "zip" : "file";
    std::printf("%-4s %12llu  %s\n", kind, static_cast<unsigned long long>(r.size), r.name.c_str());
  }
  return 0;
}

int Check(const viewer::Package& pkg) {
  if (!viewer::SupportRecord(pkg)) return Fail("damaged package: no support module record");
  for (const viewer::Record& r : pkg.records) {
    std::string path, why;
    if (!viewer::SafeRelativePath(r.name, &path, &why))
      return Fail("record at offset " + std::to_string(r.headerOffset) + ": " + why);
    if (r.kind == 1 && !viewer::CheckPayload(pkg.path, r.contentOffset, r.size, &why))
      return Fail("payload at offset " + std::to_string(r.contentOffset) + ": " + why);
  }
  std::printf("ok: %zu records\n", pkg.records.size());
  return 0;
}

int Extract(const viewer::Package& pkg, const std::string& dir, bool force) {
  std::string error;
  if (plat::PathAttributes(dir.c_str()) == plat::kNoAttributes &&
      !plat::CreateFolder(dir.c_str()))
    return Fail("cannot create " + dir);
  if (!viewer::ExtractPackage(pkg, dir, force, &error)) return Fail(error);
  std::printf("extracted into %s\n", dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--help" || mode == "-h") {
    std::printf(kUsage, argv[0]);
    return 0;
  }
  bool force = false;
  std::string dir;
  if (mode == "--extract") {
    if (argc < 3 || argc > 4) return std::fprintf(stderr, kUsage, argv[0]), 2;
    dir = argv[2];
    if (argc == 4) {
      if (std::strcmp(argv[3], "--force") != 0) return std::fprintf(stderr, kUsage, argv[0]), 2;
      force = true;
    }
  } else if (!mode.empty() && (argc > 2 || (mode != "--list" && mode != "--check"))) {
    return std::fprintf(stderr, kUsage, argv[0]), 2;
  }

  char self[1024];
  uint32_t n = plat::ProgramPath(self, sizeof self);
  if (n == 0 || n >= sizeof self) return Fail("cannot find this program's own file");
  viewer::Package pkg;
  std::string error;
  if (!viewer::ReadPackage(self, &pkg, &error)) return Fail(error);

  if (mode == "--list") return List(pkg);
  if (mode == "--check") return Check(pkg);
  if (mode == "--extract") return Extract(pkg, dir, force);
  return viewer::View(pkg);
}
