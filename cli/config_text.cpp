#include "config_text.h"

namespace mailpack {

const char kSectionMailPack[] = "MailPack";
const char kSectionSourceFiles[] = "Source Files";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

// A value as the profile reader gives it back: quoted when blanks at either
// end or quotes around it would otherwise be taken off.
std::string IniValue(const std::string& v) {
  if (v.empty()) return v;
  bool edge = IsBlank(v.front()) || IsBlank(v.back()) || IsQuote(v.front()) || IsQuote(v.back());
  return edge ? "\"" + v + "\"" : v;
}

}  // namespace

std::string ListKey(size_t i) { return "file" + std::to_string(i); }

std::string ConfigText(const std::string& src, const std::vector<std::string>& files,
                       const std::string& out, const std::string& cmd,
                       const std::string& companionDir) {
  // CRLF, which the profile readers of both platforms take.
  std::string t = "; Written by mailpack for one build; removed afterwards.\r\n";
  t += "[MailPack]\r\n";
  t += "SrcDir=" + IniValue(src) + "\r\n";
  t += "DestDir=" + IniValue(out) + "\r\n";
  t += "CmdLine=" + IniValue(cmd) + "\r\n";
  if (!companionDir.empty()) t += "CompanionDir=" + IniValue(companionDir) + "\r\n";
  t += "[Source Files]\r\n";
  t += "Source Files=" + std::to_string(files.size()) + "\r\n";
  for (size_t i = 0; i < files.size(); ++i) t += ListKey(i + 1) + "=" + IniValue(files[i]) + "\r\n";
  return t;
}

}  // namespace mailpack
