/*
 * Flattens a package into plan items, either its stored records or the entries of its ZIP
 * payloads, and builds from them a file listing or a damage report. Both callers own the readers,
 * since an item refers to its data only by index, and both plan the names after gathering, where
 * one refused name fails the whole package. The report then goes on to read payload data; the
 * listing stops at names, sizes and times.
 */
#include "contents.h"

#include <deque>

#include "entry_check.h"
#include "extract.h"
#include "modules.h"
#include "plan.h"
#include "target.h"
#include "zipread.h"

namespace viewer {

namespace {

// The items of a package in plan form: payload entries (zip open) or
// records; of an incomplete package those that arrived whole, and in *cut
// the name of the one the file ends in (empty when unknown).
bool Items(const Package& pkg, std::deque<pack::ZipReader>* zips, std::vector<PlanItem>* items,
           std::string* cut, std::string* error) {
  const Record* support = SupportRecord(pkg);
  if (!support) {
    *error = pkg.incomplete && pkg.records.size() <= 1
                 ? IncompleteText(pkg) + "; none of its files arrived"
                 : "damaged package: its first record is not a support module";
    return false;
  }
  // The support module comes first, so a cut inside it leaves no whole record after it.
  if (!support->Whole()) {
    *error = IncompleteText(pkg) + "; none of its files arrived";
    return false;
  }
  const bool longPackage = support->name == kUnpackName;
  for (size_t i = 0; i < pkg.records.size(); ++i) {
    const Record& r = pkg.records[i];
    if (&r == support) continue;
    // A cut short-name record is only named, not listed; a cut payload goes on, as its reader may
    // still recover whole entries.
    if (!longPackage && !r.Whole()) {
      *cut = r.name;
      continue;
    }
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
    // An item's part is its reader's position here, so readers must be opened in the order of the
    // kind 1 records; the module's body of CheckEntryData pairs them that way.
    zips->emplace_back();
    pack::ZipReader& zip = zips->back();
    if (!zip.OpenOrRecover(pkg.path.c_str(), r.contentOffset, r.size, error)) {
      *error = (r.Whole() ? "damaged payload: " : IncompleteText(pkg) + "; ") + *error;
      return false;
    }
    if (zip.Recovered() && !zip.CutName().empty()) *cut = zip.CutName();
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

std::string IncompleteText(const Package& pkg) {
  std::string arrived = HumanSize(pkg.fileSize);
  return "the package is incomplete: " +
         (pkg.expectedSize > pkg.fileSize ? arrived + " of " + HumanSize(pkg.expectedSize) + " arrived"
                                          : "it ends after " + arrived) +
         "; the mail may have been cut off";
}

bool PackageFiles(const Package& pkg, std::vector<PackageFile>* files, std::string* error,
                  std::string* cutName) {
  std::deque<pack::ZipReader> zips;
  std::vector<PlanItem> items;
  std::vector<std::string> notices;
  std::string cut;
  // The outputs are touched only after both steps succeed, so a failure leaves the caller's list
  // as it was.
  if (!Items(pkg, &zips, &items, &cut, error) || !PlanNames(&items, &notices, error)) return false;
  if (cutName) *cutName = cut;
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
  std::string cut;
  *fileCount = 0;
  if (!Items(pkg, &zips, &items, &cut, &error)) {
    damage->push_back(Damage{"", error, false, ""});
    return false;
  }
  // Counted before planning, so the number is set even when a name is then refused.
  for (const PlanItem& it : items) *fileCount += it.folder ? 0 : 1;
  // Names first: one that is refused stops every extraction.
  std::vector<PlanItem> planned = items;
  if (!PlanNames(&planned, &notices, &error)) {
    damage->push_back(Damage{"", error, false, ""});
    return false;
  }
  std::vector<EntryCheck> checked;
  // Stored records open no reader, so for them checked stays empty and the loop below adds
  // nothing. A check that could not run counts as damage of the whole package.
  if (!zips.empty() && !CheckEntryData(pkg, &zips, planned, &checked, &error))
    damage->push_back(Damage{"", error, false, ""});
  for (size_t k = 0; k < checked.size(); ++k)
    if (checked[k].damaged) damage->push_back(Damage{planned[k].path, checked[k].why, false, ""});
  // A cut package does not pass as intact, even when everything that arrived is sound.
  if (pkg.incomplete) {
    damage->push_back(Damage{"", IncompleteText(pkg), true, cut});
  }
  return damage->empty();
}

}  // namespace viewer
