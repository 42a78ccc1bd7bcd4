// The index page: natural order, pictures by name and by content, escaping,
// the page's layout, and the listing of an extracted folder.
#include "index_html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;
using viewer::ListedFile;

// Checks the viewer's index page from its text helpers up to real folders on disk. The early tests
// hand in strings or lists built by File and compare the answers; the page tests search the HTML
// from IndexHtml for exact fragments. The IndexListing tests write trees under dir_, list them
// with ListFiles, and have pictures marked by the listing itself or by a later MarkPictures call.
// TRALVO_JOBS is shared process state, so it is set just before the calls it governs and emptied
// after them. ListWritten is held to what ListFiles gives for the same tree.
ListedFile File(const std::string& path, bool picture = false, uint64_t size = 10) {
  ListedFile f;
  f.path = path;
  f.size = size;
  f.modTime = 1798070607;  // 2026-12-24 00:03:27 UTC
  f.picture = picture;
  return f;
}

std::vector<std::string> Paths(const std::vector<ListedFile>& files) {
  std::vector<std::string> out;
  for (const ListedFile& f : files) out.push_back(f.path);
  return out;
}

// The first difference decides: "x9y" precedes "x10" because 9 < 10 is settled before the y is
// reached. The 23-digit pair does not fit in 64 bits, so runs cannot be compared by converting
// them to such an integer. "Photo" and "photo" tie without case, and the byte order ('P' 0x50, 'p'
// 0x70) then separates them.
TEST(IndexOrder, DigitRunsCompareByValueAndLettersIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"photo 7", "photo 67"},
      {"photo 2.jpg", "photo 10.jpg"},
      {"IMG_0009", "IMG_10"},
      {"a", "B"},
      {"b", "C1"},
      {"file", "file 1"},
      {"x9y", "x10"},
      {"v1.9", "v1.10"},
      {"007", "8"},
      {"Photo", "photo"},
      {"a 1", "a 1 b"},
      {"z", "\xC3\xA9"},
      {"99999999999999999999998", "99999999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(viewer::NaturalLess(c.a, c.b));
    // The reverse must be false as well: std::sort needs a strict weak ordering, and a comparison
    // that says yes both ways makes sorting undefined.
    EXPECT_FALSE(viewer::NaturalLess(c.b, c.a));
  }
  EXPECT_FALSE(viewer::NaturalLess("same", "same"));
  // Equal values with different zeros still have one order, both ways consistent.
  EXPECT_NE(viewer::NaturalLess("a01", "a1"), viewer::NaturalLess("a1", "a01"));
}

TEST(IndexOrder, FilesGroupByFolderWithAFoldersOwnFilesFirst) {
  std::vector<ListedFile> files = {File("b/x 10"), File("z.txt"),  File("b/x 9"),
                                   File("b/c/1"),  File("a 10/q"), File("a 9/q"),
                                   File("B2/p"),   File("b c/d"),  File("a.txt")};
  viewer::SortNaturally(&files);
  // Folder names are compared one path part at a time, not as whole strings. As plain text "b c/d"
  // would come before "b/c/1", since a space (0x20) is below '/' (0x2F), but here folder b and all
  // below it are finished before folder "b c" begins.
  EXPECT_EQ(Paths(files), (std::vector<std::string>{"a.txt", "z.txt", "a 9/q", "a 10/q", "b/x 9",
                                                    "b/x 10", "b/c/1", "b c/d", "B2/p"}));
}

TEST(IndexOrder, FoldersOfOneSpellingMergeAndTiesFallBackToBytes) {
  std::vector<ListedFile> files = {File("b/01"), File("B/2"), File("b/1"),  File("a/c"),
                                   File("a/b/c"), File("z"),  File("a0/1"), File("a/b0")};
  viewer::SortNaturally(&files);
  // b and B count as one folder, so their files are ordered together: 01 and 1 are equal in value
  // and fall back to bytes ('0' before '1'), and 2 follows. Were the folder's bytes compared
  // first, B/2 would lead, as 'B' is 0x42 and 'b' 0x62.
  EXPECT_EQ(Paths(files), (std::vector<std::string>{"z", "a/b0", "a/c", "a/b/c", "a0/1", "b/01",
                                                    "b/1", "B/2"}));
}

// Short 8.3 names keep three letters of an extension, which turns .jpeg into .JPE and .webp into
// .WEB, so both must count. The last part of the path alone is looked at: "dir.png/readme" is no
// picture, nor is "png", which has no dot.
TEST(IndexPictures, ByExtensionIncludingShortForms) {
  struct Case {
    const char* name;
    bool picture;
  } cases[] = {
      {"a.png", true},           {"A.PNG", true},      {"b.jpg", true},  {"b.jpeg", true},
      {"PHOTO~1.JPE", true},     {"c.gif", true},      {"d.webp", true}, {"PIC~2.WEB", true},
      {"e.tif", true},           {"e.tiff", true},     {"f.bmp", true},  {"g.svg", true},
      {"dir.png/readme", false}, {"notes.txt", false}, {"png", false},   {"a.pngx", false},
      {"archive.zip", false},    {"x.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(viewer::IsPictureName(c.name), c.picture);
  }
}

TEST(IndexPictures, ByContent) {
  // Two letters, twelve zeros, then 0x28 at offset 14: the little-endian 40 that opens the common
  // BMP info header. The letters BM cannot be enough by themselves, because the "BM text" case
  // starts with them too.
  std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
  struct Case {
    const char* what;
    std::string head;
    bool picture;
  } cases[] = {
      {"png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF", true},
      {"gif89a", "GIF89a\x01\0", true},
      {"gif87a", "GIF87a", true},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), true},
      {"tiff little", std::string("II*\0\x08\0\0\0", 8), true},
      {"tiff big", std::string("MM\0*\0\0\0\x08", 8), true},
      {"bmp", bmp, true},
      {"avif", std::string("\0\0\0\x1c", 4) + "ftypavif", true},
      {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
      {"svg with prolog", "\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<svg>", true},
      {"xml, not svg", "<?xml version=\"1.0\"?><note/>", false},
      {"html", "<!DOCTYPE html><html>", false},
      {"BM text", "BMW owners' manual, chapter one", false},
      {"RIFF wave", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), false},
      {"short png", "\x89PNG", false},
      {"text", "hello", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The length goes along with the pointer because several heads hold zero bytes, where a C
    // string would end early.
    EXPECT_EQ(viewer::IsPictureContent(c.head.data(), c.head.size()), c.picture);
  }
}

// HTML and URL forms treat bad bytes differently on purpose. The shown text replaces a byte that
// is not UTF-8 with U+FFFD, while the URL keeps it as %FF, so the link still names the real file.
// The slash stays bare in URLs because it separates folders; a percent sign must become %25 or it
// would be read as the start of an escape.
TEST(IndexEscaping, EscapedForHtmlAndUrls) {
  struct Case {
    const char* in;
    const char* html;
    const char* url;
  } cases[] = {
      {"a&b <c>.txt", "a&amp;b &lt;c&gt;.txt", "a%26b%20%3Cc%3E.txt"},
      {"\"q\" 'x'", "&quot;q&quot; &#39;x&#39;", "%22q%22%20%27x%27"},
      {"dir/100% #1?.png", "dir/100% #1?.png", "dir/100%25%20%231%3F.png"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf%C3%A9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte", "bad%20%FF%20byte"},
      {"cut \xC3", "cut \xEF\xBF\xBD", "cut%20%C3"},
      {"tab\there", "tab\xEF\xBF\xBDhere", "tab%09here"},
      {"a-b_c.d~e", "a-b_c.d~e", "a-b_c.d~e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(viewer::HtmlEscape(c.in), c.html);
    EXPECT_EQ(viewer::UrlPath(c.in), c.url);
  }
}

class IndexPage : public ::testing::Test {
 protected:
  // Builds the one sample page the fixture's tests search. The files are listed out of order, so
  // the order seen in the page comes from SortNaturally, which runs before IndexHtml.
  std::string Html() {
    viewer::IndexPage page;
    page.title = "Trip <2026>";
    page.filesHref = "files/";
    page.document = "Notes/read me.txt";
    page.location = "/home/u/.cache/view/trip/files";
    std::vector<ListedFile> files = {File("photo 67.jpg", true), File("photo 7.jpg", true),
                                     File("Notes/read me.txt"), File("Beach/sun&sea.png", true),
                                     File("budget.csv", false, 161690419)};
    viewer::SortNaturally(&files);
    return viewer::IndexHtml(files, page);
  }
  // Gives the position of the first match so that callers can compare places or cut out a part. A
  // miss is reported without ending the test, since the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  static size_t At(const std::string& html, const std::string& what) {
    size_t at = html.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return at;
  }
};

TEST_F(IndexPage, TitleHeadingAndTheDocumentsLink) {
  std::string html = Html();
  At(html, "<title>Trip &lt;2026&gt;</title>");
  At(html, "<h1>Trip &lt;2026&gt;</h1>");
  // The total covers pictures and documents alike: 161690419 + 4 * 10 = 161690459 bytes, shown in
  // decimal megabytes as 161.7.
  At(html, "3 pictures \xC2\xB7 2 documents \xC2\xB7 161.7 MB");
  At(html, "<a class=\"open\" href=\"files/Notes/read%20me.txt\">Open read me.txt</a>");
  At(html, "The files are in /home/u/.cache/view/trip/files");
}

// The lists are the page's data, drawn by its script: folders as shown and
// as URLs, pictures [folder, name], documents [folder, name, size, time].
TEST_F(IndexPage, PicturesComeFirstInNaturalOrderGroupedByFolderThenDocuments) {
  std::string html = Html();
  At(html, "<script type=\"application/json\" id=\"data\">{\"href\":\"files/\","
           "\"doc\":\"Notes/read me.txt\",\n\"dirs\":[[\"\",\"\"],[\"Beach\",\"Beach\"],"
           "[\"Notes\",\"Notes\"]],\n\"pics\":[[0,\"photo 7.jpg\"],\n[0,\"photo 67.jpg\"],\n"
           "[1,\"sun\\u0026sea.png\"]],\n\"docs\":[[0,\"budget.csv\",161690419,1798070607],\n"
           "[2,\"read me.txt\",10,1798070607]]}</script>");
  size_t data = At(html, "id=\"data\"");
  size_t script = At(html, "(function(){");
  // An inline script runs as soon as the parser reaches it, so the data element must already stand
  // before it in the page.
  EXPECT_LT(data, script);
  At(html, "<div id=\"list\"></div>");
  At(html, "<noscript>");
}

TEST_F(IndexPage, TheDataCannotEndItsScriptAndOddNamesKeepTheirLinks) {
  viewer::IndexPage page;
  page.filesHref = "files/";
  // The slash in the first name splits it: the folder is "x<" and the file "a<script>b<!--c.txt",
  // which is why the two halves are looked for in different lists below.
  std::vector<ListedFile> files = {File("x</a<script>b<!--c.txt"), File("bad \xFF.txt"),
                                   File("line\xE2\x80\xA8sep.txt"), File("q\"\\.txt")};
  std::string html = viewer::IndexHtml(files, page);
  size_t data = At(html, "id=\"data\">");
  std::string text = html.substr(data, html.find("</script>", data) - data);
  // HTML ends a script element at its closing tag whatever the JSON around it means, and a comment
  // opener can change how the rest is parsed. With no '<' at all in the data, neither can occur.
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  At(text, "[\"x\\u003c\",\"x%3C\"]");
  At(text, "\"a\\u003cscript\\u003eb\\u003c!--c.txt\",10,1798070607]");
  // Not UTF-8: shown with U+FFFD, linked by its own bytes.
  At(text, "\"bad \\ufffd.txt\",10,1798070607,\"bad%20%FF.txt\"]");
  At(text, "\"line\\u2028sep.txt\"");
  At(text, "\"q\\u0022\\u005c.txt\"");
}

TEST_F(IndexPage, ThumbnailsLoadLazilyAndNothingComesFromOutside) {
  std::string html = Html();
  At(html, "loading=\"lazy\" decoding=\"async\"");
  // The "//" entry stands for addresses that name a host but take over the page's own scheme.
  for (const char* outside : {"http:", "https:", "//", "file:"}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(html.find(std::string("src=\"") + outside), std::string::npos);
    EXPECT_EQ(html.find(std::string("href=\"") + outside), std::string::npos);
  }
  for (const char* loader : {"<link", "url(", "@import", "fetch(", "XMLHttpRequest"}) {
    SCOPED_TRACE(loader);
    EXPECT_EQ(html.find(loader), std::string::npos);
  }
}

TEST(IndexPageDamage, DamagedFilesAreNamedOnThePage) {
  viewer::IndexPage page;
  page.title = "trip";
  page.damaged = {"IMG_0050.png", "a<b>.txt"};
  std::string html = viewer::IndexHtml({File("ok.txt")}, page);
  // The 2 is the number of names in page.damaged. The searches below start at this section, so a
  // name printed earlier in the page would not satisfy them.
  size_t section = html.find("<section class=\"damaged\"><h2>Damaged <span class=\"n\">2</span>");
  ASSERT_NE(section, std::string::npos);
  EXPECT_NE(html.find("<li>IMG_0050.png</li>", section), std::string::npos);
  EXPECT_NE(html.find("<li>a&lt;b&gt;.txt</li>", section), std::string::npos);
  // With an empty damaged list the whole section is left out, not shown with a count of 0.
  EXPECT_EQ(viewer::IndexHtml({File("ok.txt")}, viewer::IndexPage()).find("class=\"damaged\""),
            std::string::npos);
}

TEST(IndexPageEdges, NoFilesNoPicturesNoDocument) {
  viewer::IndexPage page;
  page.title = "empty";
  page.filesHref = "files/";
  std::string none = viewer::IndexHtml({}, page);
  EXPECT_NE(none.find("This package holds no files."), std::string::npos);
  EXPECT_EQ(none.find("class=\"open\""), std::string::npos);
  std::string docsOnly = viewer::IndexHtml({File("a.txt")}, page);
  // The list of pictures stays in the data as an empty array when there are none, so the key is
  // present either way.
  EXPECT_NE(docsOnly.find("\"pics\":[],"), std::string::npos);
  EXPECT_EQ(docsOnly.find("id=\"lb\""), std::string::npos);
  EXPECT_NE(docsOnly.find("1 document \xC2\xB7 10 bytes"), std::string::npos);
}

class IndexListing : public Scratch {};

TEST_F(IndexListing, EveryRegularFileInNaturalOrderWithPicturesFoundByContent) {
  WriteFile(dir_ / "index.html" / "inside.txt", "a folder named like a page");
  WriteFile(dir_ / "photo 67.JPE", "not really a jpeg, but its name says so");
  WriteFile(dir_ / "photo 7.dat", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  WriteFile(dir_ / "notes", "plain");
  WriteFile(dir_ / "Sub" / "deep" / "x.svg", "<svg/>");
  // A folder without files leaves no trace in the listing: it holds no regular file to name.
  fs::create_directories(dir_ / "Empty");
  std::vector<ListedFile> files = viewer::ListFiles(dir_.string());
  viewer::MarkPictures(dir_.string(), &files);
  EXPECT_EQ(Paths(files), (std::vector<std::string>{"notes", "photo 7.dat", "photo 67.JPE",
                                                    "index.html/inside.txt", "Sub/deep/x.svg"}));
  std::vector<bool> pictures;
  for (const ListedFile& f : files) pictures.push_back(f.picture);
  // In listing order: notes has neither sign; photo 7.dat counts by its PNG signature; photo
  // 67.JPE by its name although its bytes are text; inside.txt is not swayed by its folder's name;
  // x.svg counts.
  EXPECT_EQ(pictures, (std::vector<bool>{false, true, true, false, true}));
  EXPECT_EQ(files[0].size, 5u);
  // The file was written just now, so its exact time is unknown; the bound, a moment in 2020, only
  // shows that a real time in Unix seconds was filled in.
  EXPECT_GT(files[0].modTime, 1600000000);
}

// The listing and the sniffing run on workers: the page is the same for any number.
TEST_F(IndexListing, TheSamePageForOneWorkerAndForSixteen) {
  for (int d = 0; d < 24; ++d) {
    // The number d in the name keeps the 24 folders apart, while d % 7 puts them under seven
    // parents and the case of "sub" varies. For example, d = 9 gives "d2/Sub 9" and d = 10 gives
    // "d3/sub 10/deeper".
    std::string folder = "d" + std::to_string(d % 7) + "/" + (d % 2 ? "Sub " : "sub ") +
                         std::to_string(d) + (d % 3 ? "/deeper" : "");
    for (int f = 0; f < 12; ++f) {
      // These names end in .dat or .txt, so a picture here can be recognised by its content alone.
      // Every third file, f = 0, 3, 6 and 9, starts with the PNG signature.
      std::string name = (f % 2 ? "IMG_" : "img_") + std::to_string(f * 7) + (f % 4 ? ".dat" : ".txt");
      WriteFile(dir_ / folder / name, f % 3 ? std::string("plain text") + name
                                            : std::string("\x89PNG\r\n\x1a\n", 8) + name);
    }
  }
  WriteFile(dir_ / "top.jpg", "named as a picture");
  // A folder of more files than its lister sniffs itself, and two folders of one spelling.
  for (int f = 0; f < 70; ++f)
    WriteFile(dir_ / "many" / ("f" + std::to_string(f)), f % 5 ? "text" : std::string("GIF89a", 6));
  // The two file names differ, so there are two files even where the file system takes Same and
  // same for one folder.
  WriteFile(dir_ / "Same" / "b.txt", "b");
  WriteFile(dir_ / "same" / "a.txt", std::string("GIF87a", 6));
  // Returns the marked list, not a page. With inOne the listing marks pictures itself; otherwise
  // MarkPictures does it in a second step, and both ways have to agree.
  auto pageFor = [&](const char* jobs, bool inOne) {
    plat::SetEnvironment("TRALVO_JOBS", jobs);
    std::vector<ListedFile> files = viewer::ListFiles(dir_.string(), inOne);
    if (!inOne) viewer::MarkPictures(dir_.string(), &files);
    plat::SetEnvironment("TRALVO_JOBS", "");
    return files;
  };
  std::vector<ListedFile> one = pageFor("1", false), many = pageFor("16", false);
  ASSERT_EQ(one.size(), 24u * 12u + 1u + 70u + 2u);
  for (const char* jobs : {"1", "16"}) {
    SCOPED_TRACE(jobs);
    std::vector<ListedFile> listed = pageFor(jobs, true);
    // Fatal, because the loop below indexes listed by the positions of one.
    ASSERT_EQ(Paths(listed), Paths(one));
    for (size_t k = 0; k < one.size(); ++k) EXPECT_EQ(listed[k].picture, one[k].picture) << one[k].path;
  }
  std::vector<ListedFile> sorted = one;
  viewer::SortNaturally(&sorted);
  // Sorting a copy again must change nothing: ListFiles already hands its files over in natural
  // order.
  EXPECT_EQ(Paths(one), Paths(sorted));
  EXPECT_EQ(Paths(one), Paths(many));
  size_t pictures = 0;
  for (size_t k = 0; k < one.size(); ++k) {
    SCOPED_TRACE(one[k].path);
    EXPECT_EQ(one[k].picture, many[k].picture);
    EXPECT_EQ(one[k].size, many[k].size);
    EXPECT_EQ(one[k].modTime, many[k].modTime);
    pictures += one[k].picture ? 1 : 0;
  }
  // Four PNG heads in each of 24 folders, top.jpg by its name, 14 GIF heads among the 70 files (f
  // = 0, 5, ... 65) and same/a.txt: 96 + 1 + 14 + 1 = 112.
  EXPECT_EQ(pictures, 24u * 4u + 1u + 14u + 1u);
  viewer::IndexPage page;
  page.title = "workers";
  page.filesHref = "files/";
  EXPECT_EQ(viewer::IndexHtml(one, page), viewer::IndexHtml(many, page));
}

// p as this system's own paths come: in the code page (p is representable).
std::string CodePagePath(const fs::path& p) {
  char buf[1024];
  uint32_t n = plat::Utf8ToCodePage(p.u8string().c_str(), buf, sizeof buf);
  // A result of 0, or one of 1024 and more that does not fit in buf, becomes an empty path instead
  // of a cut one.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// Folders outside ASCII, one the code page cannot hold, below a folder
// outside ASCII: listed, and their files sniffed, on any number of workers.
TEST_F(IndexListing, FoldersOutsideAsciiAreListedAndSniffed) {
  const fs::path base = dir_ / fs::u8path(u8"M\u00fcller");
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  for (int f = 0; f < 70; ++f)
    WriteFile(base / fs::u8path(u8"Gr\u00fc\u00dfe") / ("f" + std::to_string(f)), "text");
  // Overwrites one of the 70 text files, so it adds a picture but no file; with p.dat and t.txt
  // the count is 72.
  WriteFile(base / fs::u8path(u8"Gr\u00fc\u00dfe") / "f7", png);
  WriteFile(base / fs::u8path(u8"\u65e5\u672c") / fs::u8path(u8"\u8a9e") / "p.dat", png);
  WriteFile(base / fs::u8path(u8"\u65e5\u672c") / "t.txt", "plain");
  for (const char* jobs : {"1", "16"}) {
    SCOPED_TRACE(jobs);
    plat::SetEnvironment("TRALVO_JOBS", jobs);
    std::vector<ListedFile> files = viewer::ListFiles(CodePagePath(base), true);
    std::vector<ListedFile> marked = viewer::ListFiles(CodePagePath(base));
    viewer::MarkPictures(CodePagePath(base), &marked);
    plat::SetEnvironment("TRALVO_JOBS", "");
    ASSERT_EQ(files.size(), 72u);
    ASSERT_EQ(Paths(marked), Paths(files));
    std::set<std::string> pictures;
    for (size_t k = 0; k < files.size(); ++k) {
      if (files[k].picture) pictures.insert(files[k].path);
      EXPECT_EQ(marked[k].picture, files[k].picture) << files[k].path;
    }
    EXPECT_EQ(pictures, (std::set<std::string>{u8"Gr\u00fc\u00dfe/f7", u8"\u65e5\u672c/\u8a9e/p.dat"}));
    // The base goes in through the code page, yet the listed paths are UTF-8. This one is last
    // because t.txt, a file directly in the parent folder, comes before the subfolder.
    EXPECT_EQ(files.back().path, u8"\u65e5\u672c/\u8a9e/p.dat");
  }
}

TEST_F(IndexListing, LinksAndWhatTheyPointAtAreLeftOut) {
  fs::path outside = MakeScratchDir();
  ASSERT_FALSE(outside.empty());
  WriteFile(outside / "secret.txt", "not the package's");
  WriteFile(dir_ / "files" / "mine.txt", "the package's");
  std::error_code ec, ec2;
  // The overloads with an error code do not throw where links are not permitted. Each call has its
  // own variable, as a later success would clear an earlier failure.
  fs::create_directory_symlink(outside, dir_ / "files" / "folder link", ec);
  fs::create_symlink(outside / "secret.txt", dir_ / "files" / "file link.txt", ec2);
  std::vector<ListedFile> files = viewer::ListFiles((dir_ / "files").string());
  // Cleaned up before the skip, which returns from the test at once.
  fs::remove_all(outside);
  if (ec || ec2) GTEST_SKIP() << "no links here";
  EXPECT_EQ(Paths(files), (std::vector<std::string>{"mine.txt"}));
}

TEST_F(IndexListing, WriteIndexReplacesAPageAndReportsAFolderInTheWay) {
  std::string error;
  std::string page = Path("index.html");
  WriteFile(page, "old");
  ASSERT_TRUE(viewer::WriteIndex(page, "<p>new</p>", &error)) << error;
  EXPECT_EQ(ReadFile(page), "<p>new</p>");
  fs::create_directories(dir_ / "taken.html");
  EXPECT_FALSE(viewer::WriteIndex(Path("taken.html"), "x", &error));
  EXPECT_NE(error.find("taken.html"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.html"));
}

// What an extraction wrote, in the order its workers wrote it, gives the
// listing's files: order, sizes, times and pictures (those taken for one by
// their written bytes alone sniffed again from the file).
TEST_F(IndexListing, WhatWasWrittenGivesWhatTheListingGives) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  const struct {
    const char* path;
    std::string bytes;
    bool writtenPicture;  // what the written bytes said
  } tree[] = {
      {"photo 67.png", png + "67", true},
      {"photo 7.png", png + "7", true},
      {"photo 7.dat", png + "by its bytes", true},
      {"notes", "plain, but taken for a picture by its bytes", true},
      {"007 bond.txt", "seven", false},
      {"7 up.txt", "", false},
      {"Same/b.txt", "b", false},
      // Where case is ignored, the two spellings are one folder.
      {plat::NamesAreBytes() ? "same/a.txt" : "Same/a.txt", std::string("GIF87a", 6), true},
      {"a01/x.txt", "x", false},
      {"a1/y.txt", "y", false},
      {"Sub/deep/er/z.svg", "<svg/>", true},
      {"Sub/deep/Z.TXT", "z", false},
  };
  std::vector<ListedFile> written;
  int64_t time = 1798070607;
  for (const auto& t : tree) {
    WriteFile(dir_ / t.path, t.bytes);
    // Each file gets its own time, from 1798070610 to 1798070643, so times attached to the wrong
    // file would show.
    time += 3;
    ASSERT_TRUE(plat::SetPathModTime((dir_ / t.path).string().c_str(), time));
    written.push_back(ListedFile{t.path, t.bytes.size(), time, t.writtenPicture});
  }
  // Hands the files over in an order that is not the listing's, so ListWritten has to sort them
  // itself.
  std::reverse(written.begin(), written.end());
  for (const char* jobs : {"1", "16"}) {
    SCOPED_TRACE(jobs);
    plat::SetEnvironment("TRALVO_JOBS", jobs);
    std::vector<ListedFile> listed = viewer::ListFiles(dir_.string(), true), fromWrites;
    ASSERT_TRUE(viewer::ListWritten(dir_.string(), written, &fromWrites));
    plat::SetEnvironment("TRALVO_JOBS", "");
    ASSERT_EQ(Paths(fromWrites), Paths(listed));
    for (size_t k = 0; k < listed.size(); ++k) {
      SCOPED_TRACE(listed[k].path);
      EXPECT_EQ(fromWrites[k].size, listed[k].size);
      EXPECT_EQ(fromWrites[k].modTime, listed[k].modTime);
      EXPECT_EQ(fromWrites[k].picture, listed[k].picture);
    }
  }
}

// Where a listing could name a file otherwise, or not at all, the writes
// tell nothing and the caller lists.
TEST_F(IndexListing, WhatAListingMayNameOtherwiseIsRefused) {
  std::string deep;
  // Makes 129 nested folders. Dropping the first "d/" below leaves 128, which is still accepted,
  // so the two cases sit on either side of the limit. The name cases do the same at 259 and 260
  // bytes, and "folder/" in front shows that the limit is on one name, not the whole path.
  for (int d = 0; d <= 128; ++d) deep += "d/";
  const struct {
    std::string path;
    bool refused;
  } cases[] = {
      {"ok/fine.txt", false},
      {deep + "too-deep.txt", true},
      {deep.substr(2) + "deepest.txt", false},
      {std::string(260, 'n'), true},
      {"folder/" + std::string(259, 'n'), false},
      {"trailing./dot.txt", !plat::NamesAreBytes()},
      {"trailing space ", !plat::NamesAreBytes()},
      {"not utf-8 \xff", !plat::NamesAreBytes()},
      {"caf\xc3\xa9/na\xc3\xafve.txt", !plat::NamesAreBytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    // Starts with an entry of its own, so that a refusal which had already cleared or filled the
    // list would be noticed.
    std::vector<ListedFile> out{File("left as it was")};
    EXPECT_EQ(viewer::ListWritten(dir_.string(), {File(c.path)}, &out), !c.refused);
    if (c.refused) {
      EXPECT_EQ(Paths(out), (std::vector<std::string>{"left as it was"}));
    }
  }
}

}  // namespace
