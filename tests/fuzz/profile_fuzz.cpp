// The profile reader with the configuration reader: an input is a
// configuration file. The library's reader takes it in both name modes and
// reads every listed entry; the profile reader is asked for the keys the
// library asks for and for the first section and key the input names, into
// buffers of several sizes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "fuzz_support.h"
#include "platform.h"

namespace {

// The first "[section]" of text and the first "key=" after it.
void FirstNames(const std::string& text, std::string* section, std::string* key) {
  size_t open = text.find('[');
  if (open == std::string::npos) return;
  size_t close = text.find_first_of("]\n", open);
  if (close == std::string::npos) return;
  *section = text.substr(open + 1, close - open - 1);
  size_t line = text.find('\n', close);
  if (line == std::string::npos) return;
  size_t eq = text.find('=', line);
  if (eq == std::string::npos) return;
  size_t start = text.rfind('\n', eq);
  *key = text.substr(start + 1, eq - start - 1);
}

// What the profile reader gives for one key: the value (or the default)
// into a buffer that holds it whole, and as an integer.
struct Answer {
  std::string value;
  int number = 0;
  bool operator==(const Answer& o) const { return value == o.value && number == o.number; }
  bool operator!=(const Answer& o) const { return !(*this == o); }
};

// Asks for section/key into buffers of several sizes: each is the whole
// value cut to the buffer, always terminated, never written past.
Answer Ask(const char* section, const char* key, const char* file) {
  static const uint32_t kSizes[] = {4096, 1, 2, 8, 260};
  static char buf[4096 + 1];
  Answer whole;
  for (uint32_t size : kSizes) {
    buf[size] = '\x5A';  // a guard byte just past the buffer
    uint32_t n = plat::ProfileString(section, key, "\n", buf, size, file);
    if (n >= size) fuzz::Broken("ProfileString filled the whole buffer", key);
    if (buf[n] != '\0') fuzz::Broken("ProfileString left its value unterminated", key);
    if (buf[size] != '\x5A') fuzz::Broken("ProfileString wrote past its buffer", key);
    if (size == 4096) {
      whole.value.assign(buf, n);
    } else if (n != std::min<size_t>(whole.value.size(), size - 1) ||
               whole.value.compare(0, n, buf, n) != 0) {
      fuzz::Broken("a value cut to a smaller buffer is not its start", key);
    }
  }
  whole.number = plat::ProfileInt(section, key, -7, file);
  return whole;
}

// Every question the harness asks of a file.
std::vector<Answer> AskAll(const std::string& text, const char* file) {
  std::string section, key;
  FirstNames(text, &section, &key);
  return {Ask(section.c_str(), key.c_str(), file), Ask(kSectionMailPack, "SrcDir", file),
          Ask(kSectionMailPack, "CmdLine", file), Ask(kSectionSourceFiles, kSectionSourceFiles, file),
          Ask(kSectionSourceFiles, "file1", file)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz::WriteInput("Tibrel.ini", data, size);
  if (path.empty()) return 0;

  // The reused path may be answered from the reader's cache of files it
  // read before (older contents of the same path); a path never used before
  // cannot be. Both must give the same answers.
  static unsigned fresh = 0;
  std::string freshName = "fresh" + std::to_string(++fresh) + ".ini";
  std::string freshPath = fuzz::WriteInput(freshName.c_str(), data, size);
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<Answer> reused = AskAll(text, path.c_str());
  if (!freshPath.empty() && reused != AskAll(text, freshPath.c_str()))
    fuzz::Broken("a rewritten file gave answers from its old contents");

  ModuleDir[0] = '\0';
  for (int mode = 0; mode < 2; ++mode) {
    LongNameMode = mode;
    PackageConfig config;
    ConfigOutcome outcome = ReadPackageConfig(path.c_str(), &config);
    if (std::strlen(SrcDir) >= kPathSize || std::strlen(DestDir) >= kPathSize ||
        std::strlen(config.CmdLine) >= kPathSize)
      fuzz::Broken("a configured path overran its buffer");
    if (outcome != kConfigWork || config.treeMode) continue;
    // Every listed entry, as the list build reads them (the count is the
    // input's, so it is bounded here).
    int count = config.listCount < 64 ? config.listCount : 64;
    for (int i = 1; i <= count; ++i) {
      char entry[kPathSize];
      entry[0] = '\0';
      (void)ReadListEntry(&config, i, entry);
      if (std::memchr(entry, '\0', kPathSize) == nullptr)
        fuzz::Broken("a list entry overran its buffer");
    }
  }
  LongNameMode = 0;
  fuzz::Clean();
  return 0;
}
