// The no-argument mode.
#include "view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "extract.h"
#include "index_html.h"
#include "names.h"
#include "platform.h"

namespace viewer {

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "viewer: %s\n", message.c_str());
  return 1;
}

}  // namespace

std::string Document(const Package& pkg, const std::vector<std::string>& files) {
  std::string wanted, why;
  if (pkg.cmdLine.empty() || !SafeRelativePath(pkg.cmdLine, &wanted, &why)) return "";
  for (const std::string& f : files) {
    if (f.size() != wanted.size()) continue;
    bool same = true;
    for (size_t i = 0; i < f.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(f[i])) ==
             std::tolower(static_cast<unsigned char>(wanted[i]));
    if (same) return f;
  }
  return "";
}

int View(const Package& pkg) {
  char folder[260];
  if (!plat::MakeTempFolder(folder, sizeof folder)) return Fail("cannot make a temporary folder");
  std::string error;
  if (!ExtractPackage(pkg, folder, false, &error)) return Fail(error);

  std::vector<std::string> files = ListFiles(folder);
  std::string open = Document(pkg, files);
  bool hasIndex = std::find(files.begin(), files.end(), "index.html") != files.end();
  if (!hasIndex && !WriteIndex(folder, files, "Package contents", &error)) return Fail(error);
  if (open.empty() || !IsOpenableDocument(open)) open = "index.html";

  std::string target = std::string(folder) + "/" + open;
  if (!plat::OpenWithDesktop(target.c_str()))
    std::printf("extracted into %s\nopen %s\n", folder, target.c_str());
  return 0;
}

}  // namespace viewer
