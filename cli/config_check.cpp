/*
 * Reads a configuration text once, line by line, tracking which known section the lines belong to,
 * and turns whatever the profile reader would skip into warnings. During that pass it also gathers
 * the known sections it met and the numbers of the fileN keys. Once the text is used up, these are
 * compared with srcDirSet and listCount for the warnings that concern the file as a whole.
 * Misspelt names go through an edit distance to find the known name to suggest. Nothing is kept
 * between calls.
 */
#include "config_check.h"

#include <algorithm>
#include <map>
#include <set>

#include "config_text.h"

namespace mailpack {

namespace {

// A line of warnings past this many would bury the rest: the others are counted.
constexpr size_t kMostLines = 8;

const char* const kMailPackKeys[] = {"SrcDir", "DestDir", "CmdLine"};

// '\n' is absent because lines are already split there; '\r' is present so that a CRLF file leaves
// no stray character at a line's end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Narrows the half-open range [from, to) from both ends; a text of blanks alone ends with from ==
// to and gives an empty string.
std::string Trim(const std::string& s) {
  size_t from = 0, to = s.size();
  while (from < to && IsBlank(s[from])) ++from;
  while (to > from && IsBlank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

// Folds ASCII letters only, so the bytes of UTF-8 names pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool Same(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

// The number n of a key "file<n>" as the library makes it ("file%d": no
// leading zeros); 0 for any other key.
long ListNumber(const std::string& key) {
  std::string k = Lower(key);
  // Takes "file" and one to ten digits, the first not zero: "File12" gives 12, while "file0",
  // "file01" and "file1a" give 0.
  if (k.size() < 5 || k.size() > 14 || k.compare(0, 4, "file") != 0 || k[4] == '0') return 0;
  long n = 0;
  for (size_t i = 4; i < k.size(); ++i) {
    if (k[i] < '0' || k[i] > '9') return 0;
    n = n * 10 + (k[i] - '0');
  }
  return n;
}

// The known name nearest to name, or empty when none is near.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  // Starts one above the largest distance accepted, which is a third of the name's length but at
  // least 2. "SrcDri" has 6 letters, so the start is 3; its distance to SrcDir is 2, and SrcDir is
  // suggested. On a tie the earlier known name stays.
  size_t bestDistance = std::max<size_t>(2, name.size() / 3) + 1;
  for (const std::string& k : known) {
    size_t d = NameDistance(name, k);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

std::string Suggestion(const std::string& name, const std::vector<std::string>& known) {
  std::string near = Nearest(name, known);
  return near.empty() ? "" : " (did you mean " + near + "?)";
}

std::string Join(const std::vector<long>& numbers, const char* prefix) {
  std::string s;
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Five or more numbers are cut after three: 2, 3, 4, 5, 6 become "file2, file3, file4 and 2
    // more". Four are listed in full, so "1 more" cannot appear.
    if (i == 3 && numbers.size() > 4) return s + " and " + std::to_string(numbers.size() - 3) + " more";
    s += (i == 0 ? "" : ", ") + std::string(prefix) + std::to_string(numbers[i]);
  }
  return s;
}

}  // namespace

size_t NameDistance(const std::string& a, const std::string& b) {
  std::string x = Lower(a), y = Lower(b);
  // One row of the edit distance table is enough: after round i, row[j] is the distance between
  // the first i letters of x and the first j of y.
  std::vector<size_t> row(y.size() + 1);
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      // Saved before it is overwritten, since the old row[j] is the diagonal neighbour of the next
      // column.
      size_t up = row[j];
      // The cheapest of dropping a letter of x, adding one of y, or pairing the two letters, which
      // costs nothing when they match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[y.size()];
}

std::vector<std::string> CheckConfigText(const std::string& name, const std::string& text,
                                         bool srcDirSet, int listCount) {
  std::vector<std::string> lines;
  const std::vector<std::string> sections = {kSectionMailPack, kSectionSourceFiles};
  const std::vector<std::string> mailPackKeys(std::begin(kMailPackKeys), std::end(kMailPackKeys));
  // "file1" stands for all the numbered keys, so that a misspelling of one still gets a
  // suggestion; the other numbers are recognised by ListNumber.
  std::vector<std::string> listKeys = {kSectionSourceFiles, "file1"};
  std::set<std::string> seenSections;
  std::set<long> listed;
  std::string current;  // the known section the lines belong to; empty: none
  // Set by an unknown section too, which separates a key above the first header from a key in a
  // section already warned about.
  bool inSection = false;
  size_t lineNo = 0, more = 0;
  auto warn = [&](const std::string& line) {
    if (lines.size() < kMostLines) lines.push_back(line);
    else ++more;
  };

  // Skips a UTF-8 byte order mark; otherwise a header on the first line would not start with '['
  // and would be reported as a line of no known kind.
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    // Steps over the newline; after a last line without one, pos lies past the end and the loop
    // stops.
    pos = end + 1;
    ++lineNo;
    std::string where = name + ":" + std::to_string(lineNo) + ": ";
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // The name starts at index 1, so its length is close - 1: 8 for "[MailPack]", where close is
      // 9. Without a ']' the rest of the line is the name.
      std::string section = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = true;
      current.clear();
      for (const std::string& s : sections)
        if (Same(section, s)) current = s;
      if (!current.empty()) {
        // The library reads the first section of a name only.
        if (!seenSections.insert(current).second)
          warn(where + "a second [" + current + "] section is not read; merge it into the first");
      } else {
        warn(where + "unknown section [" + section + "]" + Suggestion(section, sections));
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      warn(where + "neither a section, a key nor a comment: not read");
      continue;
    }
    std::string key = Trim(line.substr(0, eq));
    if (!inSection) {
      warn(where + key + " is outside any section: not read");
      continue;
    }
    if (current.empty()) continue;  // told with its section
    bool mailPack = current == kSectionMailPack;
    bool known = false;
    for (const std::string& k : mailPack ? mailPackKeys : listKeys)
      known = known || Same(key, k);
    // Any number is accepted at this point; whether it fits the count is judged after the loop,
    // when all keys have been gathered.
    if (!mailPack && ListNumber(key) > 0) {
      known = true;
      listed.insert(ListNumber(key));
    }
    if (known) continue;
    // A key of the other section is named with the section it belongs to.
    const std::vector<std::string>& other = mailPack ? listKeys : mailPackKeys;
    // The numbered keys need ListNumber here as well, so that file7 under [MailPack] is sent to
    // the other section and not called unknown.
    bool elsewhere = (!mailPack && std::any_of(other.begin(), other.end(),
                                               [&](const std::string& k) { return Same(key, k); })) ||
                     (mailPack && (Same(key, kSectionSourceFiles) || ListNumber(key) > 0));
    if (elsewhere) {
      warn(where + key + " belongs in [" + (mailPack ? kSectionSourceFiles : kSectionMailPack) +
           "], not [" + current + "]: not read");
      continue;
    }
    warn(where + "unknown key " + key + " in [" + current + "]" +
         Suggestion(key, mailPack ? mailPackKeys : listKeys));
  }

  if (!seenSections.count(kSectionMailPack))
    warn(name + ": no [" + std::string(kSectionMailPack) + "] section (SrcDir, DestDir, CmdLine)");
  // Asks for [MailPack] to be present, so that a file without it gets the warning above and not
  // this one as well.
  if (!srcDirSet && !seenSections.count(kSectionSourceFiles) && seenSections.count(kSectionMailPack))
    warn(name + ": no SrcDir and no [" + std::string(kSectionSourceFiles) + "] section: nothing to pack");
  if (srcDirSet && !listed.empty()) {
    warn(name + ": SrcDir is set, so the list of files in [" + std::string(kSectionSourceFiles) +
         "] is not read");
  } else if (!srcDirSet && seenSections.count(kSectionSourceFiles)) {
    std::vector<long> beyond, missing;
    for (long n : listed)
      if (n > listCount) beyond.push_back(n);
    // The bound of 100000 limits the work and the size of missing when the count is huge. With a
    // count of 3 and the keys file1, file3 and file5, beyond holds 5 and missing holds 2.
    for (long n = 1; n <= listCount && n <= 100000; ++n)
      if (!listed.count(n)) missing.push_back(n);
    std::string count = std::string(kSectionSourceFiles) + "=" + std::to_string(listCount);
    if (!beyond.empty())
      warn(name + ": " + count + ", so " + Join(beyond, "file") + (beyond.size() == 1 ? " is" : " are") +
           " not packed");
    if (!missing.empty())
      warn(name + ": " + count + ", but " + Join(missing, "file") +
           (missing.size() == 1 ? " is" : " are") + " missing: the build fails on an empty name");
  }
  // Added directly and not through warn, which would only count it once the list is full. Ten
  // warnings thus give eight lines and "2 more like these".
  if (more > 0) lines.push_back(name + ": " + std::to_string(more) + " more like these");
  return lines;
}

}  // namespace mailpack
