// The in-process body of CheckEntryData: alone in its file, so that a stub,
// which brings its own body, takes nothing of this one (nor inflate).
#include "entry_check.h"

#include <atomic>

#include "platform.h"
#include "spread.h"

namespace viewer {

namespace {

// One check's files, taken by workers in plan order; each result has its
// own place, so what is found does not depend on the number of workers.
struct CheckRun {
  std::deque<pack::ZipReader>* zips;
  const std::vector<PlanItem>* planned;
  std::vector<size_t> files;  // the planned files
  std::vector<EntryCheck>* out;
  std::atomic<size_t> next{0};
};

void CheckSome(uint32_t, void* context) {
  CheckRun* run = static_cast<CheckRun*>(context);
  pack::ZipScratch scratch;
  auto discard = [](const void*, size_t, void*) { return true; };
  for (size_t n; (n = run->next.fetch_add(1)) < run->files.size();) {
    const size_t k = run->files[n];
    const PlanItem& it = (*run->planned)[k];
    EntryCheck& c = (*run->out)[k];
    c.damaged = !(*run->zips)[it.part].Extract(it.source, discard, nullptr, &c.why, &scratch);
  }
}

}  // namespace

bool CheckEntryData(const Package&, std::deque<pack::ZipReader>* zips, const std::vector<PlanItem>& planned,
                    std::vector<EntryCheck>* out, std::string*) {
  out->assign(planned.size(), EntryCheck());
  CheckRun run;
  run.zips = zips;
  run.planned = &planned;
  run.out = out;
  for (size_t k = 0; k < planned.size(); ++k)
    if (!planned[k].folder && planned[k].part < zips->size()) run.files.push_back(k);
  plat::RunWorkers(WorkerCount(run.files.size()), CheckSome, &run);
  return true;
}

}  // namespace viewer
