// Path helpers: splitting and composing, absolute paths, temporary names,
// the current directory and deletion.
#include "frame/paths.h"

#include <cstring>

#include "platform.h"

namespace {

// Length of the character at s: 2 for a lead byte with its trail, else 1.
size_t CharLength(const char* s) {
  return (plat::IsLeadByte(static_cast<unsigned char>(s[0])) && s[1] != '\0') ? 2 : 1;
}

// Copies [begin, end) into out, cut to kComponentMax bytes without splitting
// a double-byte character.
void CopyComponent(char* out, const char* begin, const char* end) {
  if (!out) return;
  size_t kept = 0;
  const char* p = begin;
  while (p < end) {
    size_t n = CharLength(p);
    if (p + n > end) n = static_cast<size_t>(end - p);
    if (kept + n > kComponentMax) break;
    kept += n;
    p += n;
  }
  std::memcpy(out, begin, kept);
  out[kept] = '\0';
}

// Appends text to out at *len, never past outSize - 1; *len counts it all.
void Append(char* out, size_t outSize, size_t* len, const char* text, size_t n) {
  if (*len < outSize) {
    size_t room = outSize - 1 - *len;
    std::memcpy(out + *len, text, n < room ? n : room);
  }
  *len += n;
}

// True when the last character of s (taken lead-byte aware) is a separator.
bool EndsInSeparator(const char* s) {
  const char* last = nullptr;
  for (const char* p = s; *p; p += CharLength(p)) last = p;
  return last && CharLength(last) == 1 && plat::IsSeparator(*last);
}

}  // namespace

void SplitPath(const char* path, char* drive, char* dir, char* base, char* ext) {
  const char* start = path;
  if (path[0] != '\0' && path[1] == ':') start = path + 2;
  if (drive) {
    std::memcpy(drive, path, static_cast<size_t>(start - path));
    drive[start - path] = '\0';
  }

  const char* afterSep = start;  // just after the last separator
  const char* lastDot = nullptr;
  const char* p = start;
  for (; *p; p += CharLength(p)) {
    if (CharLength(p) != 1) continue;  // a trail byte is never a separator or a dot
    if (plat::IsSeparator(*p)) afterSep = p + 1;
    if (*p == '.') lastDot = p;
  }
  const char* end = p;

  CopyComponent(dir, start, afterSep);
  if (lastDot && lastDot >= afterSep) {
    CopyComponent(base, afterSep, lastDot);
    CopyComponent(ext, lastDot, end);
  } else {
    CopyComponent(base, afterSep, end);
    CopyComponent(ext, end, end);
  }
}

size_t MakePath(char* out, size_t outSize, const char* drive, const char* dir,
                const char* base, const char* ext) {
  size_t len = 0;
  if (drive && drive[0]) {
    Append(out, outSize, &len, drive, 1);
    Append(out, outSize, &len, ":", 1);
  }
  if (dir && dir[0]) {
    Append(out, outSize, &len, dir, std::strlen(dir));
    if (!EndsInSeparator(dir)) Append(out, outSize, &len, "\\", 1);
  }
  if (base) Append(out, outSize, &len, base, std::strlen(base));
  if (ext && ext[0]) {
    if (ext[0] != '.') Append(out, outSize, &len, ".", 1);
    Append(out, outSize, &len, ext, std::strlen(ext));
  }
  if (outSize > 0) out[len < outSize ? len : outSize - 1] = '\0';
  return len;
}

int JoinPath(char* out, const char* a, const char* b) {
  size_t len = 0;
  Append(out, kPathSize, &len, a, std::strlen(a));
  Append(out, kPathSize, &len, b, std::strlen(b));
  out[len < kPathSize ? len : kPathSize - 1] = '\0';
  return len < kPathSize ? 1 : 0;
}

int CopyPath(char* out, const char* src) { return JoinPath(out, src, ""); }

int AbsolutePath(const char* path, char* out) {
  uint32_t n = plat::FullPath(path, out, kPathSize);
  if (n == 0 || n >= kPathSize) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

void FillTempDigits(char* tmpl, uint32_t number) {
  size_t len = std::strlen(tmpl);
  for (size_t i = 0; i < 5 && i < len; ++i) {
    char* c = tmpl + len - 1 - i;
    if (*c != 'X') continue;
    *c = static_cast<char>('0' + number % 10);
    number /= 10;
  }
}

void MakeTempName(char* tmpl) { FillTempDigits(tmpl, plat::ThreadId()); }

int TempPathCandidate(const char* destPath, const char* ext, uint32_t k, char* out) {
  const uint32_t kNames = 100000;  // five digits
  if (k >= kNames) return 0;
  char drive[3];
  char dir[kComponentMax + 1];
  SplitPath(destPath, drive, dir, nullptr, nullptr);
  char name[9] = "ZIPXXXXX";
  FillTempDigits(name, (plat::ThreadId() % kNames + k) % kNames);
  return MakePath(out, kPathSize, drive, dir, name, ext) < kPathSize ? 1 : 0;
}

int MakeFreeTempPath(const char* destPath, const char* ext, char* out) {
  for (uint32_t k = 0; TempPathCandidate(destPath, ext, k, out); ++k)
    if (plat::PathAttributes(out) == plat::kNoAttributes) return 1;
  out[0] = '\0';
  return 0;
}

int ChangeDir(const char* path) { return plat::SetCwd(path) ? 1 : 0; }

int RemoveFile(const char* path) { return plat::DeletePath(path) ? 1 : 0; }
