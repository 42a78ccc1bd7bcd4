#include "temp_config.h"

#include "args.h"
#include "platform.h"
#include "report.h"
#include "values.h"

namespace mailpack {

namespace {

// The folder where temporary files go. The file sits directly in it, so
// that the interrupt handler, which removes registered files, leaves nothing.
bool TempFolder(std::string* out, std::string* error) {
  char folder[kMaxValue + 1];
  uint32_t n = plat::TempFolderPath(folder, sizeof folder);
  if (n == 0 || n >= sizeof folder) {
    *error = "cannot find the temporary folder: " + LastReason();
    return false;
  }
  *out = folder;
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
    // Made and registered in one step: an interrupt never leaves it behind.
    int slot = -1;
    plat::FileHandle h = plat::CreateNewTemporary(file.c_str(), &slot);
    if (h == plat::kInvalidFile) {
      int code = plat::LastError();
      if (plat::PathAttributes(file.c_str()) != plat::kNoAttributes) continue;
      *error = "cannot create " + file + ": " + Reason(code);
      return false;
    }
    file_ = file;
    slot_ = slot;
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
