// Folders of the user's own: the cache folder and private folders.
//
// Divisions
//   1. private folders - CreatePrivateFolder (only the user, and the system),
//                        IsPrivateFolder
//   2. the cache       - UserCacheFolder (%LOCALAPPDATA%, else the shell's
//                        local application data folder)

#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "win32/internal.h"

#include <aclapi.h>  // after windows.h
#include <sddl.h>
#include <shlobj.h>

namespace plat {

// ---------------------------------------------------------------- 1. private folders

namespace {

// The current user's security identifier as text ("S-1-5-21-...").
bool UserSid(std::string* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size ? size : 1);
  bool ok = GetTokenInformation(token, TokenUser, info.data(), size, &size) != 0;
  CloseHandle(token);
  if (!ok) return false;
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &text))
    return false;
  *sid = text;
  LocalFree(text);
  return true;
}

}  // namespace

bool CreatePrivateFolder(const char* path) {
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return common::Guarded(false, [&] {
    // Protected (nothing inherited from above), full control for the user
    // and the system, passed on to everything made inside.
    std::string sid;
    if (!UserSid(&sid)) {
      common::KeepErrno();
      return false;
    }
    std::string sddl = "D:P(A;OICI;FA;;;" + sid + ")(A;OICI;FA;;;SY)";
    SECURITY_ATTRIBUTES sa = {};
    sa.nLength = sizeof sa;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                              &sa.lpSecurityDescriptor, nullptr)) {
      common::KeepErrno();
      return false;
    }
    bool ok = CreateDirectoryA(path, &sa) != 0;
    if (!ok) common::KeepErrno();
    LocalFree(sa.lpSecurityDescriptor);
    return ok;
  });
}

bool IsPrivateFolder(const char* path) {
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return common::Guarded(false, [&] {
    DWORD attr = GetFileAttributesA(path);
    if (attr == INVALID_FILE_ATTRIBUTES) {
      common::KeepErrno();
      return false;
    }
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoA(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &sd) != ERROR_SUCCESS)
      return false;
    std::string mine, theirs;
    char* text = nullptr;
    if (owner && ConvertSidToStringSidA(owner, &text)) {
      theirs = text;
      LocalFree(text);
    }
    LocalFree(sd);
    return UserSid(&mine) && !theirs.empty() && mine == theirs;
  });
}

// ---------------------------------------------------------------- 2. the cache

uint32_t UserCacheFolder(char* buf, uint32_t size) {
  return common::Guarded(0u, [&]() -> uint32_t {
    char value[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("LOCALAPPDATA", value, sizeof value);
    if (n >= sizeof value) {
      common::KeepError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    if (n == 0) {
      // Without the variable (a cleared environment): the user's own folder,
      // as the shell knows it.
      HRESULT hr = SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                    value);
      if (hr != S_OK || !value[0]) {
        common::KeepError(ERROR_PATH_NOT_FOUND);
        return 0;
      }
      n = static_cast<DWORD>(std::strlen(value));
    }
    std::string folder(value, n);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    DWORD attr = GetFileAttributesA(folder.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES && !CreatePrivateFolder(folder.c_str())) return 0;
    if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
      common::KeepError(ERROR_DIRECTORY);
      return 0;
    }
    return win32::CopyOut(folder, buf, size);
  });
}

}  // namespace plat
