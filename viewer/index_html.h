// The index page written beside an extracted package's files.
#pragma once

#include <string>
#include <vector>

namespace viewer {

// Every regular file below folder, as relative paths with '/', sorted.
std::vector<std::string> ListFiles(const std::string& folder);
// Writes folder/index.html listing files (pictures shown inline); false on failure.
bool WriteIndex(const std::string& folder, const std::vector<std::string>& files,
                const std::string& title, std::string* error);
// True for a name whose extension marks a picture the index shows.
bool IsPicture(const std::string& name);
// True for a document type that is safe to hand to the desktop's opener
// (pages, text, pictures, PDF): never a program or a script.
bool IsOpenableDocument(const std::string& name);

}  // namespace viewer
