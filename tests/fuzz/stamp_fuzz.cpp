// The view mode's stamp reader: an input is a stamp as the cache holds it.
// What it takes must keep every path relative and inside the view, and
// write back as the same text.
#include <string>

#include "fuzz_support.h"
#include "view.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  viewer::ViewStamp stamp;
  if (!viewer::ParseStamp(text, &stamp)) return 0;
  auto inside = [](const std::string& p) {
    return !p.empty() && p[0] != '/' && p.find('\\') == std::string::npos &&
           p != ".." && p.compare(0, 3, "../") != 0 && p.find("/../") == std::string::npos &&
           p.find_first_of(std::string("\0\n\r", 3)) == std::string::npos;
  };
  if (!stamp.document.empty() && !inside(stamp.document)) fuzz::Broken("document outside", stamp.document);
  for (const auto& f : stamp.files)
    if (!inside(f.path)) fuzz::Broken("file outside", f.path);
  for (const auto& d : stamp.damaged)
    if (!inside(d)) fuzz::Broken("damaged file outside", d);
  viewer::ViewStamp again;
  if (!viewer::ParseStamp(viewer::StampText(stamp), &again) ||
      viewer::StampText(again) != viewer::StampText(stamp))
    fuzz::Broken("a stamp taken does not write back as itself");
  return 0;
}
