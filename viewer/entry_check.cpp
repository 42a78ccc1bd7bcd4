// The in-process body of CheckEntryData: alone in its file, so that a stub,
// which brings its own body, takes nothing of this one (nor inflate).
#include "entry_check.h"

namespace viewer {

bool CheckEntryData(const Package&, std::deque<pack::ZipReader>* zips, const std::vector<PlanItem>& planned,
                    std::vector<EntryCheck>* out, std::string*) {
  out->assign(planned.size(), EntryCheck());
  for (size_t k = 0; k < planned.size(); ++k) {
    const PlanItem& it = planned[k];
    if (it.folder || it.part >= zips->size()) continue;
    auto discard = [](const void*, size_t, void*) { return true; };
    EntryCheck& c = (*out)[k];
    c.damaged = !(*zips)[it.part].Extract(it.source, discard, nullptr, &c.why);
  }
  return true;
}

}  // namespace viewer
