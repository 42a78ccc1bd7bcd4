// The terminal, the console's character set and the host's conventions,
// through the C runtime's view of the console (the one the program's own
// standard error goes through); the program's arguments from the wide
// command line, and text written through the console's wide call.

#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform.h"
#include "win32/internal.h"  // windows.h first: shellapi.h needs it

#include <shellapi.h>

namespace plat {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int StderrColumns() { return 80; }

// The console's code page is rarely UTF-8.
bool TerminalTakesUtf8() { return false; }

const char* TextLineEnd() { return "\r\n"; }

char NativeSeparator() { return '\\'; }

// _putenv_s changes the runtime's copy and the process environment, which
// the archive library's runtime reads.
bool SetEnvironment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

// The console handler stays; a host that must end with success re-arms it.
void IgnoreInterrupts() {}

namespace {

// text in the code page, without loss; false when it has no form there.
bool InCodePage(const std::wstring& text, std::string* out) {
  bool lossy = false;
  return win32::Narrow(text.c_str(), CP_ACP, out, &lossy) && !lossy;
}

// value as the layer takes paths: itself, the short form of what it names,
// or the short form of its folder and a last name the code page holds.
bool PathForm(const std::wstring& value, std::string* out) {
  if (InCodePage(value, out) || win32::ShortFormInCodePage(value, out)) return true;
  size_t cut = value.find_last_of(L"\\/");
  if (cut == std::wstring::npos || cut + 1 == value.size()) return false;
  std::string folder, leaf;
  if (!InCodePage(value.substr(cut + 1), &leaf) || !win32::ShortFormInCodePage(value.substr(0, cut + 1), &folder))
    return false;
  *out = folder + leaf;
  return true;
}

}  // namespace

char** ProgramArguments(int* argc, char** argv, int* unholdable) {
  if (unholdable) *unholdable = -1;
  return common::Guarded(argv, [&]() -> char** {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return argv;
    // Kept for the life of the process, as argv is.
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    args.assign(static_cast<size_t>(n), std::string());
    for (int i = 0; i < n; ++i) {
      std::wstring arg = wide[i], prefix;
      size_t eq = arg.find(L'=');
      if (arg.compare(0, 2, L"--") == 0 && eq != std::wstring::npos) {
        prefix = arg.substr(0, eq + 1);
        arg = arg.substr(eq + 1);
      }
      std::string head, value;
      win32::Narrow(prefix.c_str(), CP_UTF8, &head, nullptr);
      if (!PathForm(arg, &value)) {
        win32::Narrow(arg.c_str(), CP_UTF8, &value, nullptr);
        if (unholdable && *unholdable < 0) *unholdable = i;
      }
      args[static_cast<size_t>(i)] = head + value;
    }
    LocalFree(wide);
    pointers.clear();
    for (std::string& a : args) pointers.push_back(&a[0]);
    pointers.push_back(nullptr);
    *argc = n;
    return pointers.data();
  });
}

bool WriteText(int stream, const char* text, bool utf8) {
  if (!text || (stream != 1 && stream != 2)) return false;
  FILE* out = stream == 1 ? stdout : stderr;
  return common::Guarded(false, [&] {
    std::wstring wide;
    if (!win32::Widen(text, utf8 ? CP_UTF8 : CP_ACP, &wide)) return false;
    std::fflush(out);  // what the runtime holds goes first
    HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode)) {
      DWORD put = 0;
      return wide.empty() ||
             WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr) != 0;
    }
    std::string bytes;
    if (!win32::Narrow(wide.c_str(), CP_UTF8, &bytes, nullptr)) return false;
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
  });
}

}  // namespace plat
