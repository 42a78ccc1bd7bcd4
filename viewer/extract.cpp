// Extraction: checks, the support module, folders and files.
#include "extract.h"

#include <vector>

#include "copy_range.h"
#include "modules.h"
#include "names.h"
#include "platform.h"

namespace viewer {

namespace {

// A support module written out to a private folder and loaded from there;
// unloaded and deleted when it goes.
class LoadedModule {
 public:
  ~LoadedModule() {
    if (module_) plat::UnloadModule(module_);
    if (!file_.empty()) plat::DeletePath(file_.c_str());
    if (!folder_.empty()) plat::RemoveFolder(folder_.c_str());
  }

  bool Load(const Package& pkg, const Record& rec, std::string* error) {
    char folder[260];
    if (!plat::MakeTempFolder(folder, sizeof folder)) {
      *error = "cannot make a temporary folder for the support module";
      return false;
    }
    folder_ = folder;
    file_ = folder_ + "/" + rec.name;
    if (!CopyRange(pkg.path, rec.contentOffset, rec.size, file_, false, error)) {
      file_.clear();
      return false;
    }
    char why[512] = "";
    module_ = plat::LoadModule(file_.c_str(), why, sizeof why);
    if (!module_) {
      *error = "cannot load the package's " + rec.name + (why[0] ? std::string(": ") + why : "");
      return false;
    }
    return true;
  }

  void* Entry(const char* name) const { return module_ ? plat::ModuleEntry(module_, name) : nullptr; }

 private:
  plat::ModuleHandle module_ = nullptr;
  std::string folder_;
  std::string file_;
};

struct Planned {
  const Record* record;
  std::string path;  // relative, '/' separators
};

}  // namespace

const Record* SupportRecord(const Package& pkg) {
  if (pkg.records.empty()) return nullptr;
  const Record& first = pkg.records[0];
  if (first.directory || first.kind != 0) return nullptr;
  if (first.name != kUnpackName && first.name != kExpandName) return nullptr;
  return &first;
}

bool MakeFolders(const std::string& target, const std::string& rel, std::string* error) {
  std::string path = target;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    path += "/" + rel.substr(start, end - start);
    uint32_t attr = plat::PathAttributes(path.c_str());
    if (attr == plat::kNoAttributes) {
      if (!plat::CreateFolder(path.c_str())) {
        *error = "cannot create the folder " + path;
        return false;
      }
    } else if (!(attr & plat::kAttrDirectory)) {
      *error = "a file is in the way of the folder " + path;
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool ExtractPackage(const Package& pkg, const std::string& target, bool force, std::string* error) {
  const Record* support = SupportRecord(pkg);
  if (!support) {
    *error = "damaged package: its first record is not a support module";
    return false;
  }

  // Every name first: nothing is written for a package with one bad name.
  std::vector<Planned> plan;
  for (const Record& r : pkg.records) {
    if (&r == support) continue;
    Planned p{&r, ""};
    std::string why;
    if (!SafeRelativePath(r.name, &p.path, &why)) {
      *error = "refused: record at offset " + std::to_string(r.headerOffset) + ": " + why;
      return false;
    }
    plan.push_back(p);
  }

  LoadedModule module;
  if (!module.Load(pkg, *support, error)) return false;
  char why[1024] = "";
  if (support->name == kUnpackName) {
    auto unpack = reinterpret_cast<UnpackArchiveFn>(module.Entry(kUnpackEntry));
    if (!unpack) {
      *error = "the package's unpack.dll has no entry " + std::string(kUnpackEntry);
      return false;
    }
    for (const Planned& p : plan) {
      if (p.record->kind != 1) continue;
      if (unpack(pkg.path.c_str(), p.record->contentOffset, p.record->size, target.c_str(),
                 force ? 1 : 0, why, sizeof why) != 0) {
        *error = why;
        return false;
      }
    }
    return true;
  }

  auto expand = reinterpret_cast<ExpandRecordFn>(module.Entry(kExpandEntry));
  if (!expand) {
    *error = "the package's lzexpand.dlx has no entry " + std::string(kExpandEntry);
    return false;
  }
  for (const Planned& p : plan) {
    if (p.record->directory) {
      if (!MakeFolders(target, p.path, error)) return false;
      continue;
    }
    size_t slash = p.path.rfind('/');
    if (slash != std::string::npos && !MakeFolders(target, p.path.substr(0, slash), error))
      return false;
    std::string dest = target + "/" + p.path;
    if (expand(pkg.path.c_str(), p.record->contentOffset, p.record->size, dest.c_str(),
               force ? 1 : 0, why, sizeof why) != 0) {
      *error = why;
      return false;
    }
  }
  return true;
}

}  // namespace viewer
