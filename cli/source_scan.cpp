#include "source_scan.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "host_os.h"
#include "package_format.h"
#include "platform.h"
#include "report.h"
#include "values.h"
#include "walk_rules.h"
#include "zipread.h"

namespace mailpack {

namespace {

// At most this many warnings of one kind are printed one by one.
constexpr size_t kMaxWarningsEach = 20;
// How far into a file the package marker is looked for: past any stub.
constexpr uint64_t kMarkerSearchBytes = 16u << 20;

enum WarningKind { kRenamed, kSkipped, kLoop, kSameName, kKinds };

using Identity = std::pair<uint64_t, uint64_t>;

bool IdentityOf(const std::string& path, Identity* out) {
  plat::FileId id;
  if (!plat::PathIdentity(path.c_str(), &id)) return false;
  *out = {id.volume, id.index};
  return true;
}

// The package marker, put together at run time so that mailpack's own image
// does not carry it.
std::string MarkerBytes() {
  std::string m(package_format::kMarkerSize, '\0');
  package_format::BuildMarker(&m[0]);
  return m;
}

// name with every byte outside ASCII as \xNN, for a name that is not UTF-8.
std::string EscapedBytes(const std::string& name) {
  std::string out;
  for (char c : Printable(name)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

// stored with each component's trailing dots and spaces dropped, as Windows
// drops them.
std::string WithoutTrailingDots(const std::string& stored) {
  std::string out, part;
  auto flush = [&] {
    size_t end = part.find_last_not_of(". ");
    out += end == std::string::npos ? part : part.substr(0, end + 1);
    part.clear();
  };
  for (char c : stored) {
    if (c == '/') {
      flush();
      out += c;
    } else {
      part += c;
    }
  }
  flush();
  return out;
}

class Scanner {
 public:
  Scanner(const Job& job, bool shortBuild, bool forWindows)
      : job_(job), shortBuild_(shortBuild), forWindows_(forWindows) {}

  SourceScan Run() {
    haveOutput_ = !job_.destDir.empty() && IdentityOf(job_.destDir, &output_);
    if (haveOutput_) {
      plat::FindData d;
      plat::FindHandle h = plat::FindFirst(job_.destDir.c_str(), &d);
      haveOutputSize_ = h != nullptr && !(d.attributes & plat::kAttrReparsePoint);
      if (h) plat::FindEnd(h);
      outputSize_ = d.size;
    }
    if (!job_.srcDir.empty()) {
      WalkTree(job_.srcDir, "");
    } else {
      for (const std::string& file : job_.files) List(file);
    }
    CheckCommand();
    for (int k = 0; k < kKinds; ++k) {
      if (counts_[k] > kMaxWarningsEach)
        scan_.warnings.push_back("... and " + std::to_string(counts_[k] - kMaxWarningsEach) +
                                 " more like the above");
    }
    return scan_;
  }

 private:
  void Add(WarningKind kind, const std::string& text) {
    if (++counts_[kind] <= kMaxWarningsEach) scan_.warnings.push_back(text);
  }

  // The stored name as it will be extracted, told when it changes or
  // cannot be made.
  void CheckName(const std::string& stored) {
    if (NamesAreBytes() && !IsUtf8(stored))
      Add(kRenamed, EscapedBytes(stored) +
                        " is not UTF-8: it is stored as given and may show garbled");
    if (shortBuild_) return;  // 8.3 names hold none of the rest
    std::string anywhere = pack::HoldableName(stored, pack::NameRules::kPosix);
    if (anywhere != stored) {
      Add(kRenamed, Printable(stored) + " will be extracted as " + Printable(anywhere) +
                        " (control characters cannot be held in file names)");
      return;
    }
    if (!forWindows_) return;
    auto seen = folded_.emplace(Folded(stored), stored);
    if (!seen.second && seen.first->second != stored)
      Add(kRenamed, Printable(stored) + " and " + Printable(seen.first->second) +
                        " differ only in case, which Windows ignores: on Windows one of them will "
                        "be extracted under another name");
    std::string path, why;
    bool renamed = false;
    if (!pack::EntryPath(stored, pack::NameRules::kWindows, &path, &renamed, &why)) {
      Add(kRenamed, Printable(stored) + " cannot be extracted on Windows (" + why + ")");
      return;
    }
    std::string windows = pack::HoldableName(stored, pack::NameRules::kWindows);
    if (windows != stored) {
      Add(kRenamed, Printable(stored) + " will be extracted on Windows as " + Printable(windows) +
                        " (Windows file names cannot hold : < > \" | ? *)");
      return;
    }
    std::string trimmed = WithoutTrailingDots(stored);
    if (trimmed != stored)
      Add(kRenamed, Printable(stored) + " will be extracted on Windows as " + Printable(trimmed) +
                        " (Windows drops trailing dots and spaces)");
  }

  // A stored name as the command line may spell it: ASCII case folded,
  // either separator.
  static std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  // The command line names the document the viewer opens: one of the
  // package's files (the short build's 8.3 names are not known here).
  void CheckCommand() {
    std::string cmd = job_.cmdLine;
    size_t first = cmd.find_first_not_of(' '), last = cmd.find_last_not_of(' ');
    cmd = first == std::string::npos ? std::string() : cmd.substr(first, last - first + 1);
    if (cmd.size() >= 2 && cmd.front() == '"' && cmd.back() == '"') cmd = cmd.substr(1, cmd.size() - 2);
    if (shortBuild_ || cmd.empty() || stored_.count(Folded(cmd))) return;
    scan_.warnings.push_back("the command line " + Printable(job_.cmdLine) +
                             " names no file of the package: the viewer will have nothing to open");
  }

  void Skipped(const std::string& path, const std::string& why) {
    Add(kSkipped, "skipped " + ShownPath(path) + ": " + why);
  }

  // The build would fail on path: the first such is told before it runs.
  void Stops(const std::string& shown, const std::string& why) {
    if (scan_.stop.empty()) scan_.stop = shown + ": " + why;
  }

  // A link to nothing: the long build leaves one met in a tree out, the
  // short build's copy of the tree stops on it, and either stops on one listed.
  void LinkToNothing(const std::string& path, bool listed) {
    if (listed)
      Stops(ShownPath(path), "a link to nothing, so it cannot be packed (remove it from the list)");
    else if (shortBuild_)
      Stops(ShownPath(path), "a link to nothing, which the short-name build cannot leave out "
                             "(remove the link, or build without --short)");
    else
      Skipped(path, "a link to nothing");
  }

  void Keep(const std::string& path, uint64_t size) {
    if (size > kMaxRecordBytes && scan_.tooLarge.empty()) scan_.tooLarge = path;
    if (scan_.sample.size() >= kMaxSampleFiles || size == 0) return;
    scan_.sample.push_back({path, size});
    scan_.sampleBytes += size;
  }

  void Count(const std::string& path, const std::string& stored, uint64_t size) {
    Keep(path, size);
    if (!job_.cmdLine.empty()) stored_.insert(Folded(stored));
    ++scan_.files;
    scan_.bytes += size;
    scan_.nameBytes += stored.size();
    CheckName(stored);
  }

  // True when path is the output: it is left out when it is a package of
  // ours (the build replaces it), else it is a source the build would
  // destroy.
  bool IsOutput(const std::string& path, const plat::FindData& d) {
    Identity id;
    // Only a file of the output's size, or a link, can be it: no status call
    // for every other file.
    if (!haveOutput_) return false;
    if (haveOutputSize_ && d.size != outputSize_ && !(d.attributes & plat::kAttrReparsePoint))
      return false;
    if (!IdentityOf(path, &id) || id != output_) return false;
    if (!IsOwnOutput(path, shortBuild_)) scan_.outputIsSource = true;
    return true;
  }

  // What a link or a plain entry is: attributes of its target, and the size
  // of a file it leads to.
  static uint32_t Resolve(const std::string& path, plat::FindData* d) {
    if (!(d->attributes & plat::kAttrReparsePoint)) return d->attributes;
    // What it leads to. A link to nothing has only the link's bit, and so
    // may a link to a plain file (the POSIX body adds kAttrNormal only when no
    // other bit is set): whether anything is there tells them apart.
    uint32_t attrs = plat::PathAttributes(path.c_str());
    plat::FileId id;
    if (attrs == plat::kNoAttributes ||
        (attrs == plat::kAttrReparsePoint && !plat::PathIdentity(path.c_str(), &id)))
      return plat::kNoAttributes;
    if (!(attrs & (plat::kAttrDirectory | plat::kAttrDevice))) {
      plat::FileHandle f = plat::OpenRead(path.c_str());
      if (f != plat::kInvalidFile) {
        uint64_t size = 0;
        if (plat::FileSize(f, &size)) d->size = size;
        plat::CloseFile(f);
      }
    }
    return attrs | plat::kAttrReparsePoint;
  }

  // Walks a tree (SrcDir, or a listed folder) with nothing walked through
  // links yet, as the archive step walks each name on its own. The links
  // into it are told once the walk has seen every real folder: under what
  // name the target is packed.
  void WalkTree(const std::string& folder, const std::string& stored) {
    walked_.clear();
    plat::FileId root{};
    haveRoot_ = plat::PathIdentity(folder.c_str(), &root);
    root_ = root;
    if (haveRoot_) real_[{root.volume, root.index}] = stored;
    Walk(folder, stored, false);
    for (const LinkIntoTree& l : intoTree_) {
      auto real = real_.find(l.target);
      const std::string target = real == real_.end() ? std::string() : real->second;
      bool loop = real != real_.end() &&
                  (target.empty() || l.stored.compare(0, target.size() + 1, target + "/") == 0);
      Add(kLoop, "skipped " + ShownPath(l.path) + ": a link to a folder inside the tree (" +
                     (loop                  ? std::string("a loop")
                      : real != real_.end() ? "packed as " + Printable(target)
                                            : std::string("packed under its own name")) +
                     ")");
    }
    intoTree_.clear();
  }

  static bool PathIdentityOf(const char* path, plat::FileId* id) { return plat::PathIdentity(path, id); }

  // A folder at path met at stored, a link when isLink, below a followed
  // link when throughLink (the walk's rules): false, told, when it is skipped.
  bool Visit(const std::string& path, const std::string& stored, bool isLink, bool throughLink) {
    if (!isLink && !throughLink) {
      Identity id;  // a real folder of the tree: one status call per folder
      if (IdentityOf(path, &id)) real_.emplace(id, stored);
      return true;
    }
    Identity id;
    if (!IdentityOf(path, &id)) return !isLink;  // a link whose target cannot be told is not followed
    const bool inside = isLink && haveRoot_ && walk_rules::TargetInsideTree(path.c_str(), root_, PathIdentityOf);
    auto seen = walked_.find(id);
    switch (walk_rules::VisitFolder(true, isLink, inside, seen != walked_.end())) {
      case walk_rules::Visit::kLinkIntoTree:
        intoTree_.push_back({path, stored, id});
        return false;
      case walk_rules::Visit::kWalkedBefore: {
        const std::string& target = seen->second;
        bool loop = stored.compare(0, target.size() + 1, target + "/") == 0;
        Add(kLoop, "skipped " + ShownPath(path) + ": " + (isLink ? "a link to a folder" : "a folder") +
                       " that is already packed (" + (loop ? std::string("a loop") : "as " + Printable(target)) +
                       ")");
        return false;
      }
      case walk_rules::Visit::kWalk:
        break;
    }
    walked_[id] = stored;
    return true;
  }

  // throughLink: folder is, or lies below, a followed link.
  void Walk(const std::string& folder, const std::string& rel, bool throughLink) {
    for (const std::string& name : NamesWithBackslash(folder))
      Stops(ShownPath(JoinPath(folder, "")) + Printable(name),
            "a name holding '\\' cannot be packed (rename it, or move it out of the folder)");
    plat::FindData d;
    plat::SetLastError(0);
    plat::FindHandle h = plat::FindFirst(JoinPath(folder, "*.*").c_str(), &d);
    if (!h) {
      // A folder that cannot be listed: the long build fails on it and the
      // short build would leave its files out without a word.
      const int code = plat::LastError();
      if (!plat::IsNotFoundError(code))
        Stops(ShownPath(folder), Reason(code) + " (the folder cannot be listed, so its files cannot be packed)");
      return;
    }
    do {
      std::string name = d.name;
      if (walk_rules::Classify(d.name, d.attributes) == walk_rules::Listed::kDots) continue;
      std::string path = JoinPath(folder, name);
      std::string stored = rel.empty() ? name : rel + "/" + name;
      uint32_t attrs = Resolve(path, &d);
      switch (attrs == plat::kNoAttributes ? walk_rules::Listed::kLinkToNothing
                                           : walk_rules::Classify(d.name, attrs)) {
        case walk_rules::Listed::kDots:
          break;
        case walk_rules::Listed::kLinkToNothing:
          LinkToNothing(path, false);
          break;
        case walk_rules::Listed::kDevice:
          Skipped(path, "not a regular file (a FIFO, socket or device)");
          break;
        case walk_rules::Listed::kFolder:
        case walk_rules::Listed::kFolderLink: {
          const bool isLink = (attrs & plat::kAttrReparsePoint) != 0;
          if (!Visit(path, stored, isLink, throughLink)) break;
          ++scan_.folders;
          scan_.nameBytes += stored.size() + 1;
          CheckName(stored);
          Walk(path, stored, throughLink || isLink);
          break;
        }
        case walk_rules::Listed::kFile:
          if (!IsOutput(path, d)) Count(path, stored, d.size);
          break;
      }
    } while (plat::FindNext(h, &d));
    plat::FindEnd(h);
  }

  void List(const std::string& path) {
    plat::FindData d;
    plat::FindHandle h = plat::FindFirst(path.c_str(), &d);
    if (!h) return;
    plat::FindEnd(h);
    uint32_t attrs = Resolve(path, &d);
    if (attrs == plat::kNoAttributes) {
      LinkToNothing(path, true);
      return;
    }
    if (attrs & plat::kAttrDevice) {
      Skipped(path, "not a regular file (a FIFO, socket or device)");
      return;
    }
    Identity id{};
    bool known = IdentityOf(path, &id);
    if (known) {
      auto twice = listed_.find(id);
      if (twice != listed_.end()) {
        std::string also =
            twice->second == path ? std::string() : " (also as " + ShownPath(twice->second) + ")";
        Add(kSameName, ShownPath(path) + " is listed twice" + also + ": it is packed once");
        return;
      }
      listed_[id] = path;
    }
    std::string name = BaseName(path);
    if (attrs & plat::kAttrDirectory) {
      // The archive step takes a listed folder with its tree.
      ++scan_.folders;
      scan_.nameBytes += name.size() + 1;
      WalkTree(path, name);
      return;
    }
    if (known && haveOutput_ && id == output_) scan_.outputIsSource = true;
    Count(path, name, d.size);
    int k = ++names_[name];
    if (k == 1) {
      first_[name] = path;
    } else if (shortBuild_) {
      Add(kSameName, ShownPath(path) + " and " + ShownPath(first_[name]) +
                         " are both stored as " + Printable(name));
    } else {
      Add(kSameName, ShownPath(path) + " is stored as " + Printable(NumberedName(name, k)) +
                         ": " + ShownPath(first_[name]) + " has the same name");
    }
  }

  const Job& job_;
  bool shortBuild_;
  bool forWindows_;
  SourceScan scan_;
  bool haveOutput_ = false;
  Identity output_{};
  std::map<Identity, std::string> real_;     // folders of the tree, by stored name
  std::map<Identity, std::string> walked_;  // folders walked through links, this tree
  struct LinkIntoTree {
    std::string path, stored;
    Identity target;
  };
  std::vector<LinkIntoTree> intoTree_;  // met in this tree, told after its walk
  plat::FileId root_{};                      // the tree being walked
  bool haveRoot_ = false;
  bool haveOutputSize_ = false;
  uint64_t outputSize_ = 0;
  std::map<Identity, std::string> listed_;   // listed files and folders, by path
  std::map<std::string, int> names_;
  std::set<std::string> stored_;  // the files' stored names, folded, when CmdLine is set
  std::map<std::string, std::string> first_;
  std::map<std::string, std::string> folded_;  // stored names, folded, for a Windows package
  size_t counts_[kKinds] = {};
};

}  // namespace

SourceScan ScanSources(const Job& job, bool shortBuild, bool forWindows) {
  return Scanner(job, shortBuild, forWindows).Run();
}

std::string NumberedName(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(k) + ")" + name.substr(dot);
}

bool IsOwnOutput(const std::string& path, bool shortBuild) {
  plat::FileHandle h = plat::OpenRead(path.c_str());
  if (h == plat::kInvalidFile) return false;
  std::string want = shortBuild ? std::string("PK") : MarkerBytes();
  std::string buf(64 * 1024, '\0'), carry;
  bool found = false;
  for (uint64_t read = 0; !found && read < kMarkerSearchBytes;) {
    uint32_t got = 0;
    if (!plat::ReadBytes(h, &buf[0], static_cast<uint32_t>(buf.size()), &got) || got == 0) break;
    read += got;
    std::string view = carry + buf.substr(0, got);
    // A ZIP archive starts with its signature; a package has the marker
    // somewhere behind its stub.
    found = shortBuild ? view.compare(0, 2, want) == 0 : view.find(want) != std::string::npos;
    if (shortBuild) break;
    carry = view.substr(view.size() > want.size() ? view.size() - want.size() : 0);
  }
  plat::CloseFile(h);
  return found;
}

bool IsUtf8(const std::string& name) {
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || (len > 1 && c < 0xC2) || i + len > name.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace mailpack
