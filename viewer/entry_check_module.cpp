// The stubs' body of CheckEntryData: the package's own unpack.dll reads and
// checks the entries, so that a stub carries no inflate of its own.
#include "entry_check.h"
#include "extract.h"
#include "module_file.h"
#include "modules.h"

namespace viewer {

namespace {

struct Found {
  const std::vector<size_t>* places;  // planned index of each index handed over
  std::vector<EntryCheck>* out;
};

void Damaged(uint64_t at, const char* why, void* context) {
  Found* found = static_cast<Found*>(context);
  if (at >= found->places->size()) return;
  EntryCheck& c = (*found->out)[(*found->places)[static_cast<size_t>(at)]];
  c.damaged = true;
  c.why = why ? why : "";
}

}  // namespace

bool CheckEntryData(const Package& pkg, std::deque<pack::ZipReader>*, const std::vector<PlanItem>& planned,
                    std::vector<EntryCheck>* out, std::string* error) {
  out->assign(planned.size(), EntryCheck());
  // The payloads, in the order their readers were opened.
  std::vector<const Record*> payloads;
  for (const Record& r : pkg.records)
    if (r.kind == 1) payloads.push_back(&r);
  std::vector<std::vector<size_t>> byPart(payloads.size());  // each part's planned files
  bool any = false;
  for (size_t k = 0; k < planned.size(); ++k) {
    if (planned[k].folder || planned[k].part >= payloads.size()) continue;
    byPart[planned[k].part].push_back(k);
    any = true;
  }
  if (!any) return true;

  const Record* support = SupportRecord(pkg);
  if (!support) {
    *error = "damaged package: its first record is not a support module";
    return false;
  }
  LoadedModule module;
  if (!module.Load(pkg, *support, error)) return false;
  CheckEntriesFn check = reinterpret_cast<CheckEntriesFn>(module.Entry(kCheckEntry));
  if (!check) {
    *error = "the package's " + support->name + " has no entry " + kCheckEntry;
    return false;
  }
  char why[1024] = "";
  for (size_t part = 0; part < byPart.size(); ++part) {
    if (byPart[part].empty()) continue;
    std::vector<uint64_t> indices;
    for (size_t k : byPart[part]) indices.push_back(planned[k].source);
    Found found{&byPart[part], out};
    const Record* p = payloads[part];
    if (check(pkg.path.c_str(), p->contentOffset, p->size, indices.data(), indices.size(), &Damaged, &found, why,
              sizeof why) != 0) {
      *error = why;
      return false;
    }
  }
  return true;
}

}  // namespace viewer
