// The index page of an extracted package: its pictures as a grid of
// thumbnails, then its other documents, in one self-contained HTML file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace viewer {

// One regular file below an extracted folder.
struct ListedFile {
  std::string path;  // relative, '/' separators, UTF-8
  uint64_t size = 0;
  int64_t modTime = 0;   // seconds since 1970-01-01 UTC
  bool picture = false;  // set by MarkPictures
};

// Opens the folder rel (UTF-8, '/' separators; "" for folder itself) below
// folder (a code-page path), one name at a time inside its parent, so that a
// name the code page cannot hold is reached too and no link is followed; with
// create, the missing folders are made. kInvalidFolder when it cannot.
plat::FolderHandle OpenBelow(const std::string& folder, const std::string& rel, bool create);

// Every regular file below folder (a code-page path; links, devices and their
// contents left out), in natural order of folder, then name; with pictures,
// each marked as MarkPictures marks it.
std::vector<ListedFile> ListFiles(const std::string& folder, bool pictures = false);
// The files ListFiles(folder, true) gives, from files: every file below folder
// (nothing else is there), each with its size and time as they read back and
// picture set when its first bytes are a picture's (IsPictureContent). Those
// taken for pictures by their bytes alone are sniffed again as the listing
// sniffs them. false, *out untouched, when a listing could name one of files
// otherwise or not at all (too deep, a name too long for its entry, on Win32
// one outside ASCII or that the system may change): then list. Folders of
// one spelling but for case, which a system that ignores case makes one,
// are the caller's to refuse.
bool ListWritten(const std::string& folder, std::vector<ListedFile> files, std::vector<ListedFile>* out);
// Sets picture on each of files (found below folder) that IsPictureName or
// IsPictureContent (of its first bytes) recognises.
void MarkPictures(const std::string& folder, std::vector<ListedFile>* files);

// Natural order: runs of digits compare by their value ("photo 7" before
// "photo 67"), letters case-insensitively; ties fall back to bytes.
bool NaturalLess(const std::string& a, const std::string& b);
// Orders files by folder, then name, both in natural order (a folder's own
// files before its subfolders').
void SortNaturally(std::vector<ListedFile>* files);

// True for a name whose extension marks a picture, 8.3 forms included
// (.JPE, .WEB, .TIF).
bool IsPictureName(const std::string& name);
// True when the first bytes of a file are those of a picture format
// (PNG, JPEG, GIF, BMP, WebP, AVIF, TIFF, SVG).
bool IsPictureContent(const void* head, size_t size);
// True for a document type that is safe to hand to the desktop's opener
// (pages, text, pictures, PDF): never a program or a script.
bool IsOpenableDocument(const std::string& name);

// What the page says besides its files.
struct IndexPage {
  std::string title;      // the package's name (UTF-8)
  std::string filesHref;  // the files folder's URL relative to the page, with a trailing '/'
  std::string document;   // the file the command line opens, relative; "" for none
  std::string location;   // where the files are, shown at the foot; "" for nothing
  std::vector<std::string> damaged;  // files the package holds damaged (not extracted)
};

// The page for files (as SortNaturally leaves them, pictures marked).
std::string IndexHtml(const std::vector<ListedFile>& files, const IndexPage& page);
// Writes text (the page, or any small file) to path, replacing a file there;
// false with a message on failure, leaving no partial file.
bool WriteIndex(const std::string& path, const std::string& text, std::string* error);

// Text made safe inside HTML text and quoted attributes; bytes that are not
// UTF-8 become U+FFFD.
std::string HtmlEscape(const std::string& s);
// A relative URL for a '/'-separated path: every byte but unreserved ones and
// '/' percent-encoded.
std::string UrlPath(const std::string& path);
// The same, appended to *out.
void AppendUrlPath(std::string* out, const std::string& path);

}  // namespace viewer
