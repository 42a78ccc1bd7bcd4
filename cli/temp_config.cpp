#include "temp_config.h"

#include "args.h"
#include "platform.h"
#include "report.h"
#include "values.h"

namespace mailpack {

namespace {

// The folder where temporary files go: the parent of a fresh temporary
// folder, which is removed again at once. The file then sits directly in
// that folder, so that the interrupt handler, which only unlinks files,
// leaves nothing behind.
bool TempFolder(std::string* out, std::string* error) {
  char folder[kMaxValue + 1];
  if (!plat::MakeTempFolder(folder, sizeof folder)) {
    *error = "cannot create a file in the temporary folder: " + LastReason();
    return false;
  }
  plat::RemoveFolder(folder);
  std::string path(folder);
  while (!path.empty() && plat::IsSeparator(path.back())) path.pop_back();
  *out = FolderOf(path);
  if (out->empty()) {
    *error = "the temporary folder has no parent: " + path;
    return false;
  }
  return true;
}

// Writes text to h; closes h.
bool WriteAndClose(plat::FileHandle h, const std::string& text) {
  uint32_t put = 0;
  uint32_t size = static_cast<uint32_t>(text.size());
  bool ok = plat::WriteBytes(h, text.data(), size, &put) && put == size;
  if (!plat::CloseFile(h)) ok = false;
  return ok;
}

}  // namespace

bool RemoveTemporariesOnInterrupt() { return plat::RemoveTemporariesOnInterrupt(kExitInterrupted); }

bool FinishOnInterrupt() { return plat::RemoveTemporariesOnInterrupt(kExitOk); }

TempConfig::~TempConfig() {
  if (file_.empty()) return;
  plat::DeletePath(file_.c_str());
  plat::UnregisterTemporary(slot_);
}

bool TempConfig::Create(const std::string& text, std::string* error) {
  std::string folder;
  if (!TempFolder(&folder, error)) return false;
  // A name nobody else holds: CreateNew never opens an existing file.
  std::string base = "mailpack-" + std::to_string(plat::ThreadId()) + "-";
  for (int i = 0; i < 1000; ++i) {
    std::string file = JoinPath(folder, base + std::to_string(i) + ".ini");
    if (file.size() > kMaxValue) {
      *error = "the temporary folder's path is too long: " + folder;
      return false;
    }
    plat::FileHandle h = plat::CreateNew(file.c_str());
    if (h == plat::kInvalidFile) {
      int code = plat::LastError();
      if (plat::PathAttributes(file.c_str()) != plat::kNoAttributes) continue;
      *error = "cannot create " + file + ": " + Reason(code);
      return false;
    }
    // Registered once it is ours; an interrupt from here on removes it.
    file_ = file;
    slot_ = plat::RegisterTemporary(file.c_str());
    if (!WriteAndClose(h, text)) {
      *error = "cannot write " + file + ": " + LastReason();
      return false;
    }
    return true;
  }
  *error = "cannot find a free name for a file in " + folder;
  return false;
}

}  // namespace mailpack
