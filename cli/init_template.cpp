#include "init_template.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

namespace mailpack {

namespace {

const char kTemplate[] =
    "; Configuration for mailpack: what goes into the package and where it goes.\r\n"
    "; Build it with:  mailpack [--short] THIS-FILE\r\n"
    ";\r\n"
    "; Lines starting with ';' are comments. Names match in any case. Blanks\r\n"
    "; around a value are dropped; put the value in quotes to keep them. A\r\n"
    "; value holds at most 259 characters (SrcDir 258). Give absolute paths:\r\n"
    "; relative ones are taken from the current folder, and the long-name build\r\n"
    "; makes SrcDir the current folder while it works.\r\n"
    "\r\n"
    "[MailPack]\r\n"
    "; The folder whose whole tree is packed. Leave it empty to pack the files\r\n"
    "; listed under [Source Files] instead.\r\n"
    "SrcDir=\r\n"
    "; The package to write. With --short, the ZIP archive that receives the\r\n"
    "; short-name package.\r\n"
    "DestDir=\r\n"
    "; The command line stored in the package: the file the viewer opens first,\r\n"
    "; by its name inside the package. May stay empty.\r\n"
    "CmdLine=\r\n"
    "\r\n"
    "[Source Files]\r\n"
    "; Read only when SrcDir is empty: the number of files, then one key each.\r\n"
    "Source Files=0\r\n"
    ";file1=/home/me/Pictures/beach.png\r\n"
    ";file2=/home/me/notes.txt\r\n";

// Writes the whole text to a file that CreateNew makes at path; the file
// is removed again when any step fails.
bool WriteNew(const std::string& path, const char* text) {
  plat::FileHandle h = plat::CreateNew(path.c_str());
  if (h == plat::kInvalidFile) return false;
  uint32_t size = static_cast<uint32_t>(std::strlen(text));
  uint32_t put = 0;
  bool ok = plat::WriteBytes(h, text, size, &put) && put == size;
  if (!plat::CloseFile(h)) ok = false;
  if (!ok) plat::DeletePath(path.c_str());
  return ok;
}

// Replaces path through a fresh sibling, so a failed write keeps the old file.
bool Replace(const std::string& path, const char* text) {
  for (int i = 0; i < 100; ++i) {
    std::string sibling = path + ".new" + std::to_string(i);
    if (plat::PathAttributes(sibling.c_str()) != plat::kNoAttributes) continue;
    if (!WriteNew(sibling, text)) return false;
    if (plat::MovePath(sibling.c_str(), path.c_str())) return true;
    plat::DeletePath(sibling.c_str());
    return false;
  }
  return false;
}

}  // namespace

const char* TemplateText() { return kTemplate; }

int RunInit(const Options& o) {
  const std::string& path = o.initPath;
  uint32_t attrs = plat::PathAttributes(path.c_str());
  if (attrs != plat::kNoAttributes) {
    if (attrs & plat::kAttrDirectory) {
      std::fprintf(stderr, "mailpack: %s is a folder\n", path.c_str());
      return kExitFailed;
    }
    if (!o.force) {
      std::fprintf(stderr, "mailpack: %s exists; --force replaces it\n", path.c_str());
      return kExitFailed;
    }
  }
  bool ok = attrs == plat::kNoAttributes ? WriteNew(path, kTemplate) : Replace(path, kTemplate);
  if (!ok) {
    std::fprintf(stderr, "mailpack: cannot write %s\n", path.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace mailpack
