// The package reader with list, check and extract: an input is a package
// (what follows the stub image: the marker, the command line, the records).
// It is read, listed and checked as the stub does, then extracted twice
// (the second time with force) with this build's support module entries:
// the package's own support module record is never written out or loaded.
#include <string>
#include <vector>

#include "contents.h"
#include "extract.h"
#include "fuzz_support.h"
#include "modules.h"
#include "package.h"
#include "zipread.h"

namespace {

// The stub's --list: the records, and the files as they will be extracted.
void List(const viewer::Package& pkg) {
  std::string text = pkg.cmdLine + "\n";
  for (const viewer::Record& r : pkg.records)
    text += (r.directory ? "dir " : r.kind == 1 ? "zip " : "file ") + std::to_string(r.size) +
            " " + r.name + "\n";
  std::vector<viewer::PackageFile> files;
  std::string error;
  if (!viewer::PackageFiles(pkg, &files, &error)) {
    if (error.empty()) fuzz::Broken("PackageFiles failed without a reason");
    return;
  }
  for (const viewer::PackageFile& f : files) {
    if (f.path.empty()) fuzz::Broken("a listed file without a path", f.stored);
    if (f.path[0] == '/' || f.path.find('\\') != std::string::npos)
      fuzz::Broken("a listed path that is not relative with '/'", f.path);
  }
}

// The stub's --check.
void Check(const viewer::Package& pkg) {
  uint64_t count = 0;
  std::vector<viewer::Damage> damage;
  bool intact = viewer::CheckPackage(pkg, &count, &damage);
  if (intact && !damage.empty()) fuzz::Broken("intact with damage reported");
  if (!intact && damage.empty()) fuzz::Broken("damaged without a reason");
  for (const viewer::Damage& d : damage)
    if (d.why.empty()) fuzz::Broken("damage without a reason", d.name);
}

uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What extracting pkg may write at most: a long-name package writes the
// entries of its payloads (the sizes they declare), a short-name one its
// stored records (a payload record among them too, as it is).
uint64_t Declared(const viewer::Package& pkg) {
  const viewer::Record* support = viewer::SupportRecord(pkg);
  const bool longPackage = support && support->name == viewer::kUnpackName;
  uint64_t total = 0;
  for (const viewer::Record& r : pkg.records) {
    if (&r == support) continue;
    if (!longPackage) {
      total = Add(total, r.size);
      continue;
    }
    if (r.kind != 1) continue;
    pack::ZipReader zip;
    std::string error;
    if (zip.OpenOrRecover(pkg.path.c_str(), r.contentOffset, r.size, &error))
      for (const pack::ZipEntry& e : zip.Entries()) total = Add(total, e.size);
  }
  return total;
}

struct Seen {
  uint64_t declared = 0;
  uint64_t lastDone = 0;
};

void OnNotice(const char* line, void*) {
  if (!line || !*line) fuzz::Broken("an empty notice");
}

void OnProgress(uint64_t done, uint64_t total, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  if (done > total) fuzz::Broken("progress past its total");
  if (done < seen->lastDone) fuzz::Broken("progress went back");
  seen->lastDone = done;
}

void ExtractInto(const viewer::Package& pkg, const std::string& target, bool force,
                 uint64_t declared) {
  static const viewer::Modules modules = viewer::BuiltInModules();
  Seen seen;
  seen.declared = declared;
  ExtractCalls calls{};
  calls.notice = OnNotice;
  calls.progress = OnProgress;
  calls.context = &seen;
  viewer::ExtractOptions options;
  options.force = force;
  options.calls = &calls;
  options.modules = &modules;
  ExtractTotals totals{};
  std::string error;
  bool ok = viewer::ExtractPackage(pkg, target, options, &totals, &error);
  if (!ok && error.empty()) fuzz::Broken("extraction failed without a reason");
  if (ok && pkg.incomplete) fuzz::Broken("an incomplete package extracted as if whole");
  uint64_t written = fuzz::BytesBelow(target);
  if (written > declared)
    fuzz::Broken("extraction wrote more than the package declares",
                 std::to_string(written) + " > " + std::to_string(declared));
  if (ok && totals.bytes > declared) fuzz::Broken("totals beyond what the package declares");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::WriteInput("in.pkg", data, size);
  if (path.empty()) return 0;
  viewer::Package pkg;
  std::string error;
  if (!viewer::ReadPackage(path, &pkg, &error)) {
    if (error.empty()) fuzz::Broken("ReadPackage failed without a reason");
    fuzz::Clean();
    return 0;
  }
  for (size_t i = 0; i < pkg.records.size(); ++i) {
    const viewer::Record& r = pkg.records[i];
    if (r.contentOffset > pkg.fileSize || r.arrived > pkg.fileSize - r.contentOffset)
      fuzz::Broken("a record's bytes run past the end of the file", r.name);
    if (!r.Whole() && (!pkg.incomplete || i + 1 != pkg.records.size()))
      fuzz::Broken("a record cut off that is not the last of an incomplete package", r.name);
  }
  if (pkg.incomplete && viewer::IncompleteText(pkg).find("incomplete") == std::string::npos)
    fuzz::Broken("an incomplete package not told as such");
  List(pkg);
  Check(pkg);

  uint64_t declared = Declared(pkg);
  if (declared <= fuzz::kExtractBudget) {
    std::string target = fuzz::FreshFolder("out");
    if (!target.empty()) {
      ExtractInto(pkg, target, false, declared);
      ExtractInto(pkg, target, true, declared);
    }
  }
  fuzz::Clean();
  return 0;
}
