// Extraction: checks, the support module, folders and files.
#include "extract.h"

#include <vector>

#include "contents.h"
#include "copy_range.h"
#include "module_file.h"
#include "plan.h"
#include "platform.h"
#include "target.h"

namespace viewer {

namespace {

// The stored records of a short-name package, written one by one.
bool ExpandRecords(const Package& pkg, const Record* support, const std::string& dir,
                   const ExtractOptions& options, ExpandRecordFn expand, ExtractTotals* totals,
                   std::string* error) {
  std::vector<PlanItem> plan;
  for (size_t i = 0; i < pkg.records.size(); ++i) {
    const Record& r = pkg.records[i];
    if (&r == support || !r.Whole()) continue;  // a record cut off is not there
    PlanItem it;
    it.stored = r.name;
    it.folder = r.directory;
    it.size = r.size;
    it.source = i;
    plan.push_back(it);
  }
  std::vector<std::string> notices;
  if (!PlanNames(&plan, &notices, error)) return false;
  Target target;
  if (!target.Open(dir, error) || !CheckRoom(plan, &target, options.force, error)) return false;
  Tell(notices, options.calls);

  const uint64_t total = PlannedBytes(plan);
  char why[1024] = "";
  for (const PlanItem& it : plan) {
    if (it.renamed) ++totals->renamed;
    size_t slash = it.path.rfind('/');
    std::string folder = it.folder ? it.path : slash == std::string::npos ? "" : it.path.substr(0, slash);
    if (!folder.empty() && !target.MakeFolder(folder, error)) return false;
    if (it.folder) {
      ++totals->folders;
      continue;
    }
    const Record& r = pkg.records[it.source];
    // Only a new file may go on an interrupt: with force, the module writes
    // beside an existing one and keeps it until the new one is whole.
    const ExtractCalls* calls = options.force ? nullptr : options.calls;
    const std::string full = dir + "/" + it.path;
    if (calls && calls->writing) calls->writing(full.c_str(), 0, calls->context);
    int failed = expand(pkg.path.c_str(), r.contentOffset, r.size, dir.c_str(), it.path.c_str(),
                        options.force ? 1 : 0, why, sizeof why);
    if (calls && calls->writing) calls->writing(full.c_str(), failed ? 2 : 1, calls->context);
    // With force nothing was registered, but the count of files still goes on.
    if (!calls && options.calls && options.calls->writing)
      options.calls->writing(full.c_str(), failed ? 2 : 1, options.calls->context);
    if (failed) {
      *error = why;
      return false;
    }
    ++totals->files;
    totals->bytes += r.size;
    if (options.calls && options.calls->progress)
      options.calls->progress(totals->bytes, total, options.calls->context);
  }
  return true;
}

// A package with several payloads shows one count: each payload's bytes
// count on from those before it, so that the progress never goes back.
struct PayloadCalls {
  const ExtractCalls* calls;
  uint64_t before = 0;  // shown for the payloads before this one
  uint64_t last = 0;    // the count this payload showed last

  // Calls for one payload: the caller's, with the count carried on.
  ExtractCalls For() {
    before += last;
    last = 0;
    ExtractCalls c = *calls;
    c.context = this;
    c.notice = calls->notice ? Notice : nullptr;
    c.progress = calls->progress ? Progress : nullptr;
    c.writing = calls->writing ? Writing : nullptr;
    return c;
  }
  static void Notice(const char* line, void* p) {
    const ExtractCalls* c = static_cast<PayloadCalls*>(p)->calls;
    c->notice(line, c->context);
  }
  // One payload's progress comes from one thread at a time.
  static void Progress(uint64_t done, uint64_t total, void* p) {
    PayloadCalls* self = static_cast<PayloadCalls*>(p);
    self->last = done;
    self->calls->progress(self->before + done, self->before + total, self->calls->context);
  }
  static void Writing(const char* path, int done, void* p) {
    const ExtractCalls* c = static_cast<PayloadCalls*>(p)->calls;
    c->writing(path, done, c->context);
  }
};

}  // namespace

const Record* SupportRecord(const Package& pkg) {
  if (pkg.records.empty()) return nullptr;
  const Record& first = pkg.records[0];
  if (first.directory || first.kind != 0) return nullptr;
  if (first.name != kUnpackName && first.name != kExpandName) return nullptr;
  return &first;
}

bool ExtractPackage(const Package& pkg, const std::string& target, const ExtractOptions& options,
                    ExtractTotals* totals, std::string* error) {
  ExtractTotals sum{};
  const Record* support = SupportRecord(pkg);
  if (!support) {
    *error = "damaged package: its first record is not a support module";
    return false;
  }
  if (!support->Whole()) {
    *error = IncompleteText(pkg) + "; none of its files arrived";
    return false;
  }
  const bool longPackage = support->name == kUnpackName;

  // Every name first: nothing is written for a package with one bad name.
  // The payload's own names are checked by unpack.dll before it writes.
  std::vector<const Record*> payloads;
  std::vector<PlanItem> names;
  for (const Record& r : pkg.records) {
    if (&r == support) continue;
    if (longPackage && r.kind == 1) payloads.push_back(&r);
    PlanItem it;
    it.stored = r.name;
    it.folder = r.directory;
    names.push_back(it);
  }
  std::vector<std::string> ignored;
  if (!PlanNames(&names, &ignored, error)) {
    *error = "refused: " + *error;
    return false;
  }

  LoadedModule module;
  Modules use = options.modules ? *options.modules : Modules();
  if (!options.modules && !module.Load(pkg, *support, error)) return false;
  if (!options.modules) {
    use.unpack = reinterpret_cast<UnpackArchiveFn>(module.Entry(kUnpackEntry));
    use.expand = reinterpret_cast<ExpandRecordFn>(module.Entry(kExpandEntry));
  }
  if (longPackage) {
    if (!use.unpack) {
      *error = "the package's unpack.dll has no entry " + std::string(kUnpackEntry);
      return false;
    }
    char why[1024] = "";
    PayloadCalls carried{options.calls};
    for (const Record* p : payloads) {
      ExtractTotals part{};
      const ExtractCalls calls = options.calls ? carried.For() : ExtractCalls{};
      const bool failed = use.unpack(pkg.path.c_str(), p->contentOffset, p->size, target.c_str(),
                                     options.force ? 1 : 0, options.calls ? &calls : nullptr, &part,
                                     why, sizeof why) != 0;
      sum.files += part.files;
      sum.folders += part.folders;
      sum.bytes += part.bytes;
      sum.renamed += part.renamed;
      sum.damaged += part.damaged;
      sum.recovered |= part.recovered;
      // Damaged entries were left out and named, a cut archive gave what
      // arrived whole; the rest still comes.
      if (failed && part.damaged == 0 && part.recovered == 0) {
        *error = why;
        if (totals) *totals = sum;
        return false;
      }
    }
    if (sum.damaged || (sum.recovered && !pkg.incomplete)) {
      *error = sum.damaged ? std::to_string(sum.damaged) + (sum.damaged == 1 ? " file" : " files") +
                                 " damaged, not extracted"
                           : "damaged payload: its end is missing; the files before it were read "
                             "from their local headers";
      if (totals) *totals = sum;
      return false;
    }
  } else {
    if (!use.expand) {
      *error = "the package's lzexpand.dlx has no entry " + std::string(kExpandEntry);
      return false;
    }
    if (!ExpandRecords(pkg, support, target, options, use.expand, &sum, error)) {
      if (totals) *totals = sum;
      return false;
    }
  }
  if (totals) *totals = sum;
  if (pkg.incomplete) {
    *error = IncompleteText(pkg);
    return false;
  }
  return true;
}

bool CheckBeforeCreating(const Package& pkg, const std::string& target, const std::string& volume,
                         std::string* error, std::vector<PackageFile>* planned, std::string* cutName) {
  std::vector<PackageFile> own;
  std::vector<PackageFile>& files = planned ? *planned : own;
  if (!PackageFiles(pkg, &files, error, cutName)) {
    if (error->rfind("damaged", 0) != 0 && !pkg.incomplete) *error = "refused: " + *error;
    *error += "; nothing was written";
    return false;
  }
  std::string why;
  const std::string base = LimitBase(target);
  for (const PackageFile& f : files) {
    if (FitsBelow(base, f.path, &why)) continue;
    *error = "refused: " + why + "; nothing was written";
    return false;
  }
  uint64_t need = 0, free = 0;
  for (const PackageFile& f : files)
    if (!f.folder) need = f.size > UINT64_MAX - need ? UINT64_MAX : need + f.size;
  if (need > 0 && plat::FreeSpace(volume.c_str(), &free) && need > free) {
    *error = RoomRefusal(need, free);
    return false;
  }
  return true;
}

bool ExtractPackage(const Package& pkg, const std::string& target, bool force, std::string* error) {
  ExtractOptions options;
  options.force = force;
  return ExtractPackage(pkg, target, options, nullptr, error);
}

}  // namespace viewer
