/*
 * Writes the starter configuration file for --init. RunInit looks at what stands at the path:
 * nothing there means a direct write, while an existing file needs force and is replaced through a
 * sibling moved over it. Both ways end in WriteNew, and both keep the error code of the step that
 * failed across their cleanup, so that the final report can give the reason.
 */
#include "init_template.h"

#include <string>

#include "host_os.h"
#include "platform.h"
#include "report.h"

namespace mailpack {

namespace {

const char kDefaultIni[] = "Tibrel.ini";

// The template, with '\n' line ends; written with the system's own.
const char kTemplate[] =
    "; Configuration for mailpack: what goes into the package and where it goes.\n"
    "; Build it with:  mailpack [--short] THIS-FILE\n"
    "; (a bare \"mailpack\" builds ./Tibrel.ini)\n"
    ";\n"
    "; Lines starting with ';' are comments. Names match in any case. Blanks\n"
    "; around a value are dropped; put the value in quotes to keep them. A\n"
    "; value holds at most 259 characters (SrcDir 258). mailpack takes\n"
    "; relative paths from this file's folder; other programs that use the\n"
    "; library take them from their current folder, so absolute paths are\n"
    "; the safe choice for a file that is shared.\n"
    "\n"
    "[MailPack]\n"
    "; The folder whose whole tree is packed. Leave it empty to pack the files\n"
    "; listed under [Source Files] instead.\n"
    "SrcDir=\n"
    "; The package to write. With --short, the ZIP archive that receives the\n"
    "; short-name package.\n"
    "DestDir=\n"
    "; The command line stored in the package: the file the viewer opens first,\n"
    "; by its name inside the package. May stay empty.\n"
    "CmdLine=\n"
    "\n"
    "[Source Files]\n"
    "; Read only when SrcDir is empty: the number of files, then one key each.\n"
    "Source Files=0\n"
    ";file1=/home/me/Pictures/beach.png\n"
    ";file2=/home/me/notes.txt\n";

// The template with the system's line ends.
std::string NativeTemplate() {
  std::string text;
  for (const char* c = kTemplate; *c; ++c) {
    // Each '\n' becomes the system's line end, so the text grows by one character per line where
    // that is "\r\n".
    if (*c == '\n')
      text += TextLineEnd();
    else
      text += *c;
  }
  return text;
}

// Writes the whole text to a file that CreateNew makes at path; the file
// is removed again when any step fails.
bool WriteNew(const std::string& path, const std::string& text) {
  plat::FileHandle h = plat::CreateNew(path.c_str());
  if (h == plat::kInvalidFile) return false;
  uint32_t size = static_cast<uint32_t>(text.size());
  uint32_t put = 0;
  // A short write counts as a failure even when the call itself succeeds.
  bool ok = plat::WriteBytes(h, text.data(), size, &put) && put == size;
  // Taken before CloseFile, which may change the last error.
  int code = plat::LastError();
  // A failed close fails the whole write, since data may not have reached the file; its code then
  // takes the place of the earlier one.
  if (!plat::CloseFile(h)) {
    ok = false;
    code = plat::LastError();
  }
  if (!ok) {
    plat::DeletePath(path.c_str());
    // Put back because DeletePath may have set a code of its own.
    plat::SetLastError(code);
  }
  return ok;
}

// Replaces path through a fresh sibling, so a failed write keeps the old file.
bool Replace(const std::string& path, const std::string& text) {
  // Tries path.new0 to path.new99 and skips names in use, so no other file is overwritten. The
  // sibling shares the folder of path, which keeps the move within one file system. When all
  // hundred are taken, the result is false and nothing has been written.
  for (int i = 0; i < 100; ++i) {
    std::string sibling = path + ".new" + std::to_string(i);
    if (plat::PathAttributes(sibling.c_str()) != plat::kNoAttributes) continue;
    if (!WriteNew(sibling, text)) return false;
    if (plat::MovePath(sibling.c_str(), path.c_str())) return true;
    int code = plat::LastError();
    plat::DeletePath(sibling.c_str());
    plat::SetLastError(code);
    return false;
  }
  return false;
}

}  // namespace

std::string TemplateText() { return NativeTemplate(); }

int RunInit(const Options& o) {
  const std::string& path = o.initPath;
  uint32_t attrs = plat::PathAttributes(path.c_str());
  if (attrs != plat::kNoAttributes) {
    // Tested before force, so --force does not replace a folder.
    if (attrs & plat::kAttrDirectory) {
      Report(path + " is a folder");
      return kExitFailed;
    }
    if (!o.force) {
      Report(path + " exists; --force replaces it");
      return kExitFailed;
    }
  }
  std::string text = NativeTemplate();
  // The attributes read at the top choose the way: only a path where nothing was found is written
  // directly.
  bool ok = attrs == plat::kNoAttributes ? WriteNew(path, text) : Replace(path, text);
  if (!ok) {
    Report("cannot write " + path + ": " + LastReason());
    return kExitFailed;
  }
  // A bare mailpack reads ./Tibrel.ini.
  bool here = path == kDefaultIni || path == std::string("./") + kDefaultIni;
  Report("wrote " + path + ": set SrcDir (or list the files) and DestDir in it, then run:  " +
         (here ? std::string("mailpack") : "mailpack " + path));
  return kExitOk;
}

}  // namespace mailpack
