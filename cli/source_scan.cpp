#include "source_scan.h"

#include <map>
#include <set>
#include <utility>

#include "platform.h"
#include "report.h"
#include "values.h"
#include "zipread.h"

namespace mailpack {

namespace {

// At most this many warnings of one kind are printed one by one.
constexpr size_t kMaxWarningsEach = 20;

enum WarningKind { kRenamed, kSkippedDevice, kLoop, kSameName, kKinds };

class Scanner {
 public:
  Scanner(const Job& job, bool shortBuild) : job_(job), shortBuild_(shortBuild) {}

  SourceScan Run() {
    if (!job_.srcDir.empty()) {
      plat::FileId id;
      if (plat::PathIdentity(job_.srcDir.c_str(), &id)) seen_.insert({id.volume, id.index});
      Walk(job_.srcDir, "");
    } else {
      for (const std::string& file : job_.files) List(file);
    }
    for (int k = 0; k < kKinds; ++k) {
      if (counts_[k] > kMaxWarningsEach)
        scan_.warnings.push_back("... and " + std::to_string(counts_[k] - kMaxWarningsEach) +
                                 " more like the above");
    }
    return scan_;
  }

 private:
  void Add(WarningKind kind, const std::string& text) {
    if (++counts_[kind] <= kMaxWarningsEach) scan_.warnings.push_back(text);
  }

  // The stored name as it will be extracted, told when it changes.
  void CheckName(const std::string& stored) {
    std::string anywhere = pack::HoldableName(stored, pack::NameRules::kPosix);
    if (anywhere != stored) {
      Add(kRenamed, Printable(stored) + " will be extracted as " + Printable(anywhere) +
                        " (control characters cannot be held in file names)");
      return;
    }
    std::string windows = pack::HoldableName(stored, pack::NameRules::kWindows);
    if (windows != stored)
      Add(kRenamed, Printable(stored) + " will be extracted on Windows as " + Printable(windows) +
                        " (Windows file names cannot hold : < > \" | ? *)");
  }

  void Device(const std::string& path) {
    Add(kSkippedDevice, "skipped " + Printable(path) + ": not a regular file (a FIFO, socket or device)");
  }

  void Keep(const std::string& path, uint64_t size) {
    if (scan_.sample.size() >= kMaxSampleFiles || size == 0) return;
    scan_.sample.push_back({path, size});
    scan_.sampleBytes += size;
  }

  bool IsOutput(const std::string& path) const { return path == job_.destDir; }

  // A folder is entered once, however many links lead to it.
  bool FirstVisit(const std::string& path) {
    plat::FileId id;
    if (!plat::PathIdentity(path.c_str(), &id)) return true;
    return seen_.insert({id.volume, id.index}).second;
  }

  void Walk(const std::string& folder, const std::string& rel) {
    plat::FindData d;
    plat::FindHandle h = plat::FindFirst(JoinPath(folder, "*.*").c_str(), &d);
    if (!h) return;
    do {
      std::string name = d.name;
      if (name == "." || name == "..") continue;
      std::string path = JoinPath(folder, name);
      std::string stored = rel.empty() ? name : rel + "/" + name;
      if (d.attributes & plat::kAttrDevice) {
        Device(path);
      } else if (d.attributes & plat::kAttrDirectory) {
        if (!FirstVisit(path)) {
          Add(kLoop, "skipped " + Printable(path) +
                         ": a link to a folder that is already packed (a loop)");
          continue;
        }
        ++scan_.folders;
        scan_.nameBytes += stored.size() + 1;
        if (!shortBuild_) CheckName(stored);
        Walk(path, stored);
      } else if (d.attributes == plat::kAttrReparsePoint) {
        // A dangling link: the build reports it.
      } else if (!IsOutput(path)) {
        Keep(path, d.size);
        ++scan_.files;
        scan_.bytes += d.size;
        scan_.nameBytes += stored.size();
        if (!shortBuild_) CheckName(stored);
      }
    } while (plat::FindNext(h, &d));
    plat::FindEnd(h);
  }

  void List(const std::string& path) {
    plat::FindData d;
    plat::FindHandle h = plat::FindFirst(path.c_str(), &d);
    if (!h) return;
    plat::FindEnd(h);
    if (d.attributes & plat::kAttrDevice) {
      Device(path);
      return;
    }
    if (d.attributes & plat::kAttrDirectory) return;
    std::string name = BaseName(path);
    Keep(path, d.size);
    ++scan_.files;
    scan_.bytes += d.size;
    scan_.nameBytes += name.size();
    CheckName(name);
    int k = ++names_[name];
    if (k == 1) {
      first_[name] = path;
    } else if (shortBuild_) {
      Add(kSameName, Printable(path) + " and " + Printable(first_[name]) +
                         " are both stored as " + Printable(name));
    } else {
      Add(kSameName, Printable(path) + " is stored as " + Printable(NumberedName(name, k)) + ": " +
                         Printable(first_[name]) + " has the same name");
    }
  }

  const Job& job_;
  bool shortBuild_;
  SourceScan scan_;
  std::set<std::pair<uint64_t, uint64_t>> seen_;
  std::map<std::string, int> names_;
  std::map<std::string, std::string> first_;
  size_t counts_[kKinds] = {};
};

}  // namespace

SourceScan ScanSources(const Job& job, bool shortBuild) { return Scanner(job, shortBuild).Run(); }

std::string NumberedName(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
}

}  // namespace mailpack
