// mailpack's argument parser: an input is a command line, its arguments
// separated by zero bytes.
#include <string>
#include <vector>

#include "args.h"
#include "fuzz_support.h"

namespace {

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"mailpack"};
  std::string word;
  // Each zero byte ends a word, even an empty one: the bytes a, 0, 0, b give "a", "" and "b" after
  // the program name.
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  // The last word has no zero byte to end it. Empty input adds nothing, while a lone zero byte
  // gives two empty arguments.
  if (size > 0) words.push_back(word);
  std::vector<char*> argv;
  // The pointers are taken only once words has stopped growing, since a later push_back could move
  // the strings and leave argv dangling.
  for (std::string& w : words) argv.push_back(&w[0]);
  // As in main's argv, a null pointer follows the last argument, and the count passed below leaves
  // it out.
  argv.push_back(nullptr);

  mailpack::Options options;
  std::string error;
  bool ok = mailpack::ParseArgs(static_cast<int>(words.size()), argv.data(), &options, &error);
  if (!ok) {
    if (error.empty()) fuzz::Broken("a usage error without a reason");
    return 0;
  }
  if (options.action == mailpack::Action::kBuildFromSources) {
    if (options.out.empty()) fuzz::Broken("sources accepted without --out");
    if (!options.src.empty() && !options.files.empty())
      fuzz::Broken("--src and --file accepted together");
    bool breaks = HasLineBreak(options.src) || HasLineBreak(options.out) || HasLineBreak(options.cmd);
    for (const std::string& f : options.files) breaks = breaks || HasLineBreak(f);
    if (breaks) fuzz::Broken("a value with a line break accepted");
  }
  (void)mailpack::UsageText();
  return 0;
}
