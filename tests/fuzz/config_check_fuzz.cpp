// mailpack's configuration checks: an input is a configuration file's text.
// Every warning is one line that starts with the file's name, and there are
// never more than the checks promise.
#include <string>
#include <vector>

#include "config_check.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool srcDirSet : {false, true})
    for (int listCount : {0, 1, 3, 1000000}) {
      std::vector<std::string> lines = mailpack::CheckConfigText("t.ini", text, srcDirSet, listCount);
      if (lines.size() > 9) fuzz::Broken("more warnings than the checks show");
      for (const std::string& line : lines) {
        if (line.compare(0, 5, "t.ini") != 0) fuzz::Broken("a warning does not name the file", line);
        if (line.find('\n') != std::string::npos) fuzz::Broken("a warning of two lines", line);
      }
    }
  return 0;
}
