// Shared pieces of the POSIX backend: native paths, the length rule, status
// through the table, the 8.3 alias rules and path resolution (through the
// per-folder alias cache, or in a companion through fresh listings).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <map>
#include <vector>

#include "common/backend.h"

namespace plat {
namespace posix {

// ---- strings

// path with every '\' turned into '/'.
std::string Native(const char* path);
// The length rule (shared with the other backend).
inline uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  return common::CopyOut(s, buf, size);
}

// ---- status

// The status of nativePath through the table, following a final link when
// follow is set; errno tells why not.
inline bool Status(const std::string& nativePath, bool follow, struct stat* st) {
  return Sys().status(nativePath.empty() ? "." : nativePath.c_str(), follow, st);
}

// The attribute bits of an entry called name with status st; isLink: the
// entry itself is a symbolic link (st then describes its target).
uint32_t AttributesOf(const std::string& name, const struct stat& st, bool isLink);
// The attribute bits of an entry called name at nativePath, from one status
// call, or two for a link; kNoAttributes when nothing is there. type is what
// a listing knows of it (DT_LNK, DT_UNKNOWN, ...).
uint32_t AttributesAt(const std::string& nativePath, const std::string& name, unsigned char type,
                      struct stat* st);
// The same for the entry name of the open folder folder (a descriptor).
uint32_t AttributesIn(intptr_t folder, const std::string& name, unsigned char type,
                      struct stat* st);
// *out cleared, then filled for the entry name with attributes and status
// st (its size, time, mode and name; a folder's size 0). name fits out->name.
void FillFindData(const std::string& name, uint32_t attributes, const struct stat& st, FindData* out);

// ---- listings

// An entry of a folder's listing as read: its name, d_type and d_ino.
struct ListedName {
  std::string name;
  unsigned char type;
  uint64_t index;
};
// Every entry of the listing dir (readFolder's) but "." and ".." onto
// *names, in byte order; false, errno set, when the listing broke off.
bool ReadNames(void* dir, std::vector<ListedName>* names);

// ---- 8.3 names

// True for a legal 8.3 name (ASCII only), and for "." and "..".
bool IsLegal83(const std::string& name);

// The aliases of one folder, from one listing.
struct FolderMap {
  std::vector<std::string> names;                                 // byte order, no "." ".."
  std::vector<unsigned char> types;                               // d_type of each name
  std::vector<std::string> aliases;  // each name's alias; "" for an 8.3 name (or none left)
  std::map<std::string, size_t> longOfAlias;                      // alias (upper) -> its name's index
  bool racy = false;  // listed so soon after a change that the stamp may hide the next one
  std::string unnamable;  // the first name holding '\' (left out above), "" for none
};

// One entry of a folder as the alias cache knows it.
struct Found {
  std::string name;       // the real name
  std::string alias;      // its 8.3 alias; "" when name is 8.3 already
  unsigned char type = 0;  // its d_type as the listing gave it
  bool listed = true;     // false: its folder cannot be listed, so its alias is unknown
};

// The names, types and aliases of the folder at native path where, from one
// listing; nullptr when it cannot be listed (errno says why). racy stays false.
std::shared_ptr<FolderMap> ListFolderMap(const std::string& where);
// The real name, alias and type of comp in map (the name as spelled, or an
// alias in any case); false when map holds neither.
bool LookUpEntry(const FolderMap& map, const std::string& comp, Found* found);
// The d_type a listing would give the entry whose status (not followed) is st.
unsigned char TypeOf(const struct stat& st);

// The map of the folder at native path folder (aliases allowed; "" means
// "."), as the folder is now; nullptr when it cannot be listed (errno says why).
std::shared_ptr<const FolderMap> CurrentFolderMap(const std::string& folder);
// The entry comp (a name as spelled, or its alias in any case) of the folder at
// native path folder (aliases allowed; "" means "."); false when there is none.
bool FindEntry(const std::string& folder, const std::string& comp, Found* found);

// ---- resolution

// The components of a native path (no empty ones).
std::vector<std::string> Components(const std::string& native);

// The native path to hand to the system for path: alias components (in any
// case) replaced by the names they stand for, every other component as
// spelled (never matched to an entry in another case), up to the first
// component found nowhere (the rest goes on literally, so that a new file can
// be made in a folder named by its alias). forCreate keeps the last component
// as it is.
std::string Resolve(const char* path, bool forCreate);
// The short form of path (separators kept as given); false when a component
// does not exist.
bool ShortForm(const std::string& path, std::string* out);

// ---- identity measured at open

// What the default open saw of the file it just opened on this thread (its
// regular-file check takes the status anyway), so FileIdentity needs no
// second call. OpenAs clears it before each open and takes it after.
struct OpenedStatus {
  FileHandle handle = kInvalidFile;
  FileId id{0, 0};
  uint64_t size = 0;  // a regular file's, as the open found it
};
OpenedStatus& LastOpened();
// Keeps id as h's identity until h is closed; the identity kept for h.
void KeepIdentity(FileHandle h, const FileId& id);
bool KeptIdentity(FileHandle h, FileId* id);
void ForgetIdentity(FileHandle h);

}  // namespace posix
}  // namespace plat
