#include "contents.h"

#include <deque>

#include "extract.h"
#include "modules.h"
#include "plan.h"
#include "zipread.h"

namespace viewer {

namespace {

// The items of a package in plan form: payload entries (zip open) or records.
bool Items(const Package& pkg, std::deque<pack::ZipReader>* zips, std::vector<PlanItem>* items,
           std::string* error) {
  const Record* support = SupportRecord(pkg);
  if (!support) {
    *error = "damaged package: its first record is not a support module";
    return false;
  }
  const bool longPackage = support->name == kUnpackName;
  for (size_t i = 0; i < pkg.records.size(); ++i) {
    const Record& r = pkg.records[i];
    if (&r == support) continue;
    if (!longPackage) {
      PlanItem it;
      it.stored = r.name;
      it.folder = r.directory;
      it.size = r.size;
      it.source = i;
      items->push_back(it);
      continue;
    }
    if (r.kind != 1) continue;
    zips->emplace_back();
    pack::ZipReader& zip = zips->back();
    if (!zip.Open(pkg.path.c_str(), r.contentOffset, r.size, error)) {
      *error = "damaged payload: " + *error;
      return false;
    }
    for (size_t e = 0; e < zip.Entries().size(); ++e) {
      const pack::ZipEntry& entry = zip.Entries()[e];
      PlanItem it;
      it.stored = entry.name;
      it.folder = entry.folder;
      it.size = entry.folder ? 0 : entry.size;
      it.modTime = entry.modTime;
      it.part = zips->size() - 1;
      it.source = e;
      items->push_back(it);
    }
  }
  return true;
}

}  // namespace

bool PackageFiles(const Package& pkg, std::vector<PackageFile>* files, std::string* error) {
  std::deque<pack::ZipReader> zips;
  std::vector<PlanItem> items;
  std::vector<std::string> notices;
  if (!Items(pkg, &zips, &items, error) || !PlanNames(&items, &notices, error)) return false;
  files->clear();
  for (const PlanItem& it : items) {
    PackageFile f;
    f.path = it.path;
    f.stored = it.stored;
    f.size = it.size;
    f.modTime = it.modTime;
    f.folder = it.folder;
    f.renamed = it.renamed;
    files->push_back(f);
  }
  return true;
}

bool CheckPackage(const Package& pkg, uint64_t* fileCount, std::vector<Damage>* damage) {
  std::deque<pack::ZipReader> zips;
  std::vector<PlanItem> items;
  std::vector<std::string> notices;
  std::string error;
  *fileCount = 0;
  if (!Items(pkg, &zips, &items, &error)) {
    damage->push_back(Damage{"", error});
    return false;
  }
  for (const PlanItem& it : items) *fileCount += it.folder ? 0 : 1;
  // Names first: one that is refused stops every extraction.
  std::vector<PlanItem> planned = items;
  if (!PlanNames(&planned, &notices, &error)) {
    damage->push_back(Damage{"", error});
    return false;
  }
  if (zips.empty()) return damage->empty();
  for (const PlanItem& it : planned) {
    if (it.folder) continue;
    std::string why;
    auto discard = [](const void*, size_t, void*) { return true; };
    if (!zips[it.part].Extract(it.source, discard, nullptr, &why)) damage->push_back(Damage{it.path, why});
  }
  return damage->empty();
}

}  // namespace viewer
