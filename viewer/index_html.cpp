// index.html: every extracted file, pictures shown.
#include "index_html.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform.h"

namespace viewer {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Extension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(name.substr(dot + 1));
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A relative URL for path: every byte but unreserved ones and '/' encoded.
std::string Href(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void ListInto(const std::string& folder, const std::string& rel, std::vector<std::string>* out,
              int depth) {
  if (depth > 64) return;
  plat::FindData d;
  std::string pattern = folder + (rel.empty() ? "" : "/" + rel) + "/*";
  plat::FindHandle h = plat::FindFirst(pattern.c_str(), &d);
  if (!h) return;
  do {
    std::string name = d.name;
    if (name == "." || name == "..") continue;
    std::string path = rel.empty() ? name : rel + "/" + name;
    if (d.attributes & plat::kAttrDirectory)
      ListInto(folder, path, out, depth + 1);
    else
      out->push_back(path);
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
}

}  // namespace

bool IsPicture(const std::string& name) {
  return OneOf(Extension(name), {"png", "jpg", "jpeg", "gif", "bmp", "webp", "svg"});
}

bool IsOpenableDocument(const std::string& name) {
  return IsPicture(name) ||
         OneOf(Extension(name), {"html", "htm", "txt", "pdf", "text", "md", "csv", "rtf"});
}

std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> files;
  ListInto(folder, "", &files, 0);
  std::sort(files.begin(), files.end());
  return files;
}

bool WriteIndex(const std::string& folder, const std::vector<std::string>& files,
                const std::string& title, std::string* error) {
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Escape(title) +
      "</title>\n<style>body{font-family:sans-serif;margin:2em}figure{display:inline-block;"
      "margin:.5em;text-align:center}img{max-width:240px;max-height:240px}</style>\n"
      "</head><body>\n<h1>" + Escape(title) + "</h1>\n<ul>\n";
  for (const std::string& f : files)
    html += "<li><a href=\"" + Href(f) + "\">" + Escape(f) + "</a></li>\n";
  html += "</ul>\n";
  for (const std::string& f : files) {
    if (!IsPicture(f)) continue;
    html += "<figure><a href=\"" + Href(f) + "\"><img src=\"" + Href(f) + "\" alt=\"" + Escape(f) +
            "\"></a><figcaption>" + Escape(f) + "</figcaption></figure>\n";
  }
  html += "</body></html>\n";

  std::string path = folder + "/index.html";
  plat::FileHandle h = plat::CreateAlways(path.c_str());
  uint32_t put = 0;
  bool ok = h != plat::kInvalidFile &&
            plat::WriteBytes(h, html.data(), static_cast<uint32_t>(html.size()), &put);
  if (h != plat::kInvalidFile) ok = plat::CloseFile(h) && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

}  // namespace viewer
