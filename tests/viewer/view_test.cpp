// The no-argument mode: one folder per package below the cache, reused while
// intact, replaced when the package changes or the folder is damaged, never
// left half made; the index page beside the files, where no entry can be.
#include "view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "extract.h"
#include "index_html.h"
#include "module_file.h"
#include "target.h"
#include "support/run_program.h"
#include "support/zip_contents.h"
#include "viewer/view_fixture.h"

namespace {

using namespace testing_support;

// Builds small packages, views them into a scratch cache and checks both what PrepareView reports
// and what it leaves on disk. A typical test views once, alters the source, the view, its stamp,
// the package or a time, views again, and compares the reused, restored, changed, added and kept
// results. Others call the parts below it directly: stamp parsing, extraction with a write record,
// listings, folder names and tree removal. The write record, the system call table and the
// environment are shared by the whole process, so a test that sets one puts it back before its
// checks or before the record goes out of scope.
TEST_F(ViewMode, SecondViewReusesTheFirstFolder) {
  viewer::Package pkg = Build();
  viewer::ViewPlace first = Prepare(pkg);
  EXPECT_FALSE(first.reused);
  EXPECT_EQ(first.document, "readme.txt");
  EXPECT_EQ(ReadFile(fs::path(first.files) / "readme.txt"), "hello\n");
  // An exact set: the page and the stamp lie beside the files folder, and nothing else is left in
  // the view.
  EXPECT_EQ(Names(first.folder), (std::set<std::string>{"files", "index.html", "stamp"}));
  // Identity tells the file itself, not its content: a file extracted afresh would have the same
  // bytes and still fail the comparison below.
  plat::FileId before = Identity(fs::path(first.files) / "photo 67.png");

  viewer::ViewPlace second = Prepare(pkg);
  EXPECT_TRUE(second.reused);
  EXPECT_EQ(second.folder, first.folder);
  EXPECT_EQ(second.document, "readme.txt");
  EXPECT_EQ(Identity(fs::path(second.files) / "photo 67.png"), before);
  ExpectOneFolder(second);

  std::string page = ReadFile(first.page);
  // The title is the package's file name without its extension: trip.exe gives trip.
  EXPECT_NE(page.find("<title>trip</title>"), std::string::npos);
  std::string pics = PageList(page, "pics");
  // Numbers in names sort by value, 7 before 67. Plain character order would put photo 67 first,
  // since 6 sorts before 7.
  EXPECT_LT(pics.find("[0,\"photo 7.png\"]"), pics.find("[0,\"photo 67.png\"]")) << pics;
  EXPECT_NE(page.find("[\"Trip\",\"Trip\"]"), std::string::npos);
  EXPECT_NE(PageList(page, "docs").find("\"notes.txt\""), std::string::npos);
}

TEST_F(ViewMode, ChangedPackageReplacesTheFolder) {
  // Build writes to the same path each time, so both packages map to one folder name. Nobody
  // changes the first view, which is why it may be replaced in place.
  viewer::ViewPlace first = Prepare(Build());
  WriteFile(src_ / "readme.txt", "hello again\n");
  WriteFile(src_ / "added.txt", "new");
  fs::remove(src_ / "Trip" / "notes.txt");
  viewer::ViewPlace second = Prepare(Build("added.txt"));
  EXPECT_FALSE(second.reused);
  EXPECT_EQ(second.folder, first.folder);
  EXPECT_EQ(second.document, "added.txt");
  EXPECT_EQ(ReadFile(fs::path(second.files) / "readme.txt"), "hello again\n");
  // The old folder is replaced, not merged into: a file the new package lacks must not survive
  // from the old view.
  EXPECT_FALSE(fs::exists(fs::path(second.files) / "Trip" / "notes.txt"));
  EXPECT_NE(ReadFile(second.page).find("added.txt"), std::string::npos);
  ExpectOneFolder(second);
}

TEST_F(ViewMode, ShortNamePackageIsViewedUnderItsShortNames) {
  std::string zip = Path("mail.zip");
  std::string ini = Path("short.ini");
  WriteFile(ini, "[MailPack]\nSrcDir=" + src_.string() + "\nDestDir=" + zip + "\n");
  // makeExe leaves a zip with the program as its single entry; the steps below take that entry out
  // and save it under a short name of its own.
  ASSERT_EQ(lib_.makeExe(const_cast<char*>(ini.c_str())), 1);
  bool ok = false;
  std::string why;
  auto entries = ReaderZipEntries(zip, &ok, &why);
  ASSERT_TRUE(ok) << why;
  ASSERT_EQ(entries.size(), 1u);
  std::string file = Path("SHORT.EXE");
  WriteFile(file, entries.begin()->second);
  viewer::Package pkg;
  ASSERT_TRUE(viewer::ReadPackage(file, &pkg, &why)) << why;

  viewer::ViewPlace place = Prepare(pkg);
  EXPECT_FALSE(place.reused);
  // Names that are legal 8.3 names already stay as they are; others get aliases.
  EXPECT_EQ(ReadFile(fs::path(place.files) / "readme.txt"), "hello\n");
  std::string page = ReadFile(place.page);
  // Taken from the name the program has on disk, SHORT.EXE, not from the zip it came in.
  EXPECT_NE(page.find("<title>SHORT</title>"), std::string::npos);
  EXPECT_NE(page.find("[\"Trip\",\"Trip\"]"), std::string::npos) << page;
  EXPECT_NE(PageList(page, "docs").find("\"notes.txt\""), std::string::npos) << page;
  // The pictures' aliases keep their extension, so they are pictures still.
  std::string pics = PageList(page, "pics");
  EXPECT_EQ(std::count(pics.begin(), pics.end(), '['), 3) << pics;  // the list and two
  // A text file must not slip in among the pictures.
  EXPECT_EQ(pics.find("readme.txt"), std::string::npos);
  // The stamp written for aliased names has to match on the next view as well.
  EXPECT_TRUE(Prepare(pkg).reused);
}

// Names outside ASCII, one the code page cannot hold, are restored too.
TEST_F(ViewMode, MissingNamesOutsideAsciiAreRestored) {
  // One file at the top and one inside a folder, so that both a lost file and a lost folder are
  // put back below.
  const fs::path greet = fs::u8path(u8"Gr\u00fc\u00dfe.txt");
  const fs::path deep = fs::u8path(u8"\u65e5\u672c") / fs::u8path(u8"\u8a9e.txt");
  WriteFile(src_ / greet, "hallo");
  WriteFile(src_ / deep, "nihongo");
  viewer::Package pkg = Build();
  viewer::ViewPlace first = Prepare(pkg);
  fs::remove(fs::path(first.files) / greet);
  fs::remove_all(fs::path(first.files) / fs::u8path(u8"\u65e5\u672c"));
  viewer::ViewPlace again = Prepare(pkg);
  EXPECT_TRUE(again.reused);
  // Two files came back. The folder made again for the second one is not counted.
  EXPECT_EQ(again.restored, 2u);
  EXPECT_EQ(ReadFile(fs::path(again.files) / greet), "hallo");
  EXPECT_EQ(ReadFile(fs::path(again.files) / deep), "nihongo");
  ExpectOneFolder(again);
}

TEST_F(ViewMode, SameSizesAndTimeButOtherContentIsAnotherPackage) {
  viewer::Package pkg = Build();
  int64_t time = 0;
  ASSERT_TRUE(plat::PathModTime(pkg.path.c_str(), &time));
  EXPECT_FALSE(Prepare(pkg).reused);
  // The same six bytes in length as before, so the package's size stays equal and only its content
  // differs.
  WriteFile(src_ / "readme.txt", "HELLO\n");
  viewer::Package again = Build();
  // With the time set back as well, neither size nor time can tell the two packages apart.
  ASSERT_TRUE(plat::SetPathModTime(again.path.c_str(), time));
  // Guards the test itself: with unequal sizes it would prove nothing about content.
  ASSERT_EQ(again.fileSize, pkg.fileSize);
  viewer::ViewPlace place = Prepare(again);
  EXPECT_FALSE(place.reused);
  EXPECT_EQ(ReadFile(fs::path(place.files) / "readme.txt"), "HELLO\n");
}

TEST_F(ViewMode, WhatWentMissingIsRestoredAndNothingElseTouched) {
  viewer::Package pkg = Build();
  // damage is run on a finished view; the next view must then mend it in place.
  struct Case {
    const char* what;
    std::function<void(const viewer::ViewPlace&)> damage;
    // Counts files put back, not the page: the emptied files folder gives 4, the files SetUp
    // wrote, and the missing page gives 0.
    size_t restored;
  } cases[] = {
      {"a file removed",
       [](const viewer::ViewPlace& p) { fs::remove(fs::path(p.files) / "readme.txt"); }, 1},
      {"the files folder gone", [](const viewer::ViewPlace& p) { fs::remove_all(p.files); }, 4},
      {"the page gone", [](const viewer::ViewPlace& p) { fs::remove(p.page); }, 0},
      // The recipient's folder where a file was: theirs, left as it is.
      {"a file turned into a folder",
       [](const viewer::ViewPlace& p) {
         // The file's name is now held by a folder with the recipient's own file in it. Restoring
         // the picture would mean removing that, so 0 is expected.
         fs::remove(fs::path(p.files) / "photo 7.png");
         WriteFile(fs::path(p.files) / "photo 7.png" / "mine.txt", "mine");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    viewer::ViewPlace first = Prepare(pkg);
    c.damage(first);
    viewer::ViewPlace again = Prepare(pkg);
    // Damage inside the view does not make it a new one; the same folder is mended and used again.
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.folder, first.folder);
    EXPECT_EQ(again.restored, c.restored);
    EXPECT_EQ(ReadFile(fs::path(again.files) / "readme.txt"), "hello\n");
    EXPECT_EQ(ReadFile(fs::path(again.files) / "Trip" / "notes.txt"), "notes");
    // Proves that the page is written again when it was the missing part.
    EXPECT_TRUE(fs::is_regular_file(again.page));
    ExpectOneFolder(again);
    // The next case starts from a fresh extraction and does not inherit this case's damage.
    fs::remove_all(first.folder);
  }
  // The last case left a folder under this name. With the view removed, a new extraction gives the
  // picture back.
  EXPECT_EQ(ReadFile(fs::path(Prepare(pkg).files) / "photo 7.png"),
            std::string("\x89PNG\r\n\x1a\n", 8) + "seven");
}

TEST_F(ViewMode, TheRecipientsChangesAreNeverLost) {
  viewer::Package one = Build();
  viewer::ViewPlace first = Prepare(one);
  // An edit of a packed file counts as changed, a file the package never had as added.
  WriteFile(fs::path(first.files) / "readme.txt", "my edit\n");
  WriteFile(fs::path(first.files) / "my-notes.txt", "mine");

  // The package is the same, so its changed view is still the right one: it is reused and the
  // changes are counted, not undone.
  viewer::ViewPlace same = Prepare(one);
  EXPECT_TRUE(same.reused);
  EXPECT_EQ(same.folder, first.folder);
  EXPECT_EQ(same.changed, 1u);
  EXPECT_EQ(same.added, 1u);

  // A new version goes beside the changed folder, which stays as it is.
  WriteFile(src_ / "readme.txt", "version two\n");
  viewer::Package second = Build();
  viewer::ViewPlace two = Prepare(second);
  EXPECT_FALSE(two.reused);
  // The plain name is held by the changed folder, so the new version takes the next one.
  EXPECT_EQ(two.folder, first.folder + ".2");
  // kept names the earlier folder, which is how the caller can tell the recipient where the
  // changes are.
  EXPECT_EQ(two.kept, first.folder);
  EXPECT_EQ(ReadFile(fs::path(two.files) / "readme.txt"), "version two\n");
  EXPECT_EQ(ReadFile(fs::path(first.files) / "readme.txt"), "my edit\n");
  EXPECT_EQ(ReadFile(fs::path(first.files) / "my-notes.txt"), "mine");
  // The second version is found again under its .2 name, although the plain name belongs to
  // another version.
  EXPECT_TRUE(Prepare(second).reused);

  // Version three replaces version two, which nobody changed.
  WriteFile(src_ / "readme.txt", "version three\n");
  // The plain folder is passed over once more because of its changes, while the .2 folder has none
  // and is replaced. No .3 appears.
  viewer::ViewPlace three = Prepare(Build());
  EXPECT_EQ(three.folder, two.folder);
  EXPECT_EQ(ReadFile(fs::path(three.files) / "readme.txt"), "version three\n");
  EXPECT_EQ(ReadFile(fs::path(first.files) / "readme.txt"), "my edit\n");
  std::string name = fs::path(first.folder).filename().string();
  // One lock serves both folders; it is named after the plain one.
  EXPECT_EQ(Names(root_), (std::set<std::string>{name, name + ".2", name + ".lock"}));
}

TEST_F(ViewMode, AStampNotAsWrittenIsNeverTrusted) {
  viewer::Package pkg = Build();
  viewer::ViewPlace first = Prepare(pkg);
  fs::path stamp = fs::path(first.folder) / "stamp";
  std::string good = ReadFile(stamp);
  viewer::ViewStamp parsed;
  ASSERT_TRUE(viewer::ParseStamp(good, &parsed));
  // Writing the parsed stamp out again gives the same bytes, so parsing lost nothing.
  EXPECT_EQ(viewer::StampText(parsed), good);
  EXPECT_EQ(parsed.document, "readme.txt");
  EXPECT_EQ(parsed.files.size(), 4u);

  // Everything before the document line; the + 1 keeps the line break that ends the line above.
  const std::string head = good.substr(0, good.find("\ndocument ") + 1);
  // From the first file line to the end. Joined to head, it leaves out just the document line,
  // which each case built this way supplies anew.
  const std::string files = good.substr(good.find("\nfile ") + 1);
  // Most texts keep the rest of a good stamp around one altered spot. The size past 64 bits is 2
  // to the power 64, one more than an unsigned 64-bit number holds.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"document outside", head + "document ../../../../etc/passwd.txt\n" + files},
      {"document absolute", head + "document /etc/passwd.txt\n" + files},
      {"document not a file of the view", head + "document Trip\n" + files},
      {"document escaped separator", head + "document ..%2Fetc\n" + files},
      {"a raw space in a path", head + "document readme.txt\nfile 1 1 a b\n" + files},
      {"a control character", head + "document readme.txt\nfile 1 1 a%0Ab\n" + files},
      {"a file outside", head + "document readme.txt\nfile 1 1 ../x\n" + files},
      {"a negative size", head + "document readme.txt\nfile -1 1 x\n" + files},
      {"a signed size", head + "document readme.txt\nfile +1 1 x\n" + files},
      {"a size past 64 bits", head + "document readme.txt\nfile 18446744073709551616 1 x\n" + files},
      {"a half escape", head + "document readme.txt\nfile 1 1 x%4\n" + files},
      {"a file twice", head + "document readme.txt\nfile 1 1 x\nfile 1 1 x\n" + files},
      {"something after the end", good + "file 1 1 x\n"},
      {"no end", good.substr(0, good.size() - 4)},
      {"another header", "view stamp 9" + good.substr(good.find('\n'))},
      {"a key with other characters", "view stamp 2\nkey 1 2 ../x" + good.substr(good.find("\ndocument "))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole stamp is refused; there is no reading of the lines that are still good.
    EXPECT_FALSE(viewer::ParseStamp(c.text, &parsed));
  }
  // In the folder, such a stamp makes the folder one that is not reused nor
  // removed: the view goes beside it.
  WriteFile(stamp, cases[0].text);
  // Without a readable stamp there is no telling whether the recipient changed anything, so the
  // folder is passed over like a changed one.
  viewer::ViewPlace again = Prepare(pkg);
  EXPECT_FALSE(again.reused);
  EXPECT_EQ(again.folder, first.folder + ".2");
  // The odd stamp is still there as it was written: the folder was not repaired either.
  EXPECT_EQ(ReadFile(stamp), cases[0].text);
  ASSERT_EQ(again.notes.size(), 1u);
  EXPECT_NE(again.notes[0].find(first.folder), std::string::npos);
}

TEST_F(ViewMode, ADamagedFileIsLeftOutAndNamedTheRestExtracted) {
  viewer::Package pkg = Build();
  // The flip keeps the package's length, so the offsets pkg read earlier still hold.
  FlipFirstEntryByte(pkg);
  viewer::ViewPlace place = Prepare(pkg);
  EXPECT_FALSE(place.reused);
  // The damaged file is included in the count: 3 extracted and 1 left out make 4.
  EXPECT_EQ(place.fileCount, 4u);
  ASSERT_EQ(place.damaged.size(), 1u);
  const std::string bad = place.damaged[0];
  // No partial or wrong file is left under the damaged name.
  EXPECT_FALSE(fs::exists(fs::path(place.files) / bad));
  size_t whole = 0;
  for (const char* f : {"readme.txt", "photo 7.png", "photo 67.png", "Trip/notes.txt"})
    whole += fs::is_regular_file(fs::path(place.files) / f) ? 1 : 0;
  EXPECT_EQ(whole, 3u);
  std::string page = ReadFile(place.page);
  // Searching from here on keeps an ordinary mention of the name from passing for the damaged
  // list.
  size_t section = page.find("class=\"damaged\"");
  ASSERT_NE(section, std::string::npos);
  EXPECT_NE(page.find("<li>" + bad + "</li>", section), std::string::npos);
  // The next view remembers it instead of trying again.
  viewer::ViewPlace again = Prepare(pkg);
  EXPECT_TRUE(again.reused);
  // A file known to be damaged is not taken for a missing one, which would be tried again on each
  // view.
  EXPECT_EQ(again.restored, 0u);
  EXPECT_EQ(again.damaged, place.damaged);
  ExpectOneFolder(again);
}

// The module's writes, as the record keeps them, tell what a listing of the
// extracted files reads (a damaged entry left out), for any number of workers.
TEST_F(ViewMode, TheModulesWritesTellWhatIsExtracted) {
  // A picture by its first bytes alone, GIF89a, with no extension to go by: both the record and
  // the listing have to look at the content.
  WriteFile(src_ / "by its bytes", std::string("GIF89a", 6) + "a picture without the name of one");
  // Where names are plain bytes a control character can stand in one. The file comes out under
  // another name, which the renamed count below expects.
  if (plat::NamesAreBytes()) WriteFile(src_ / "bell\x07.txt", "a name extracted as another");
  viewer::Package pkg = Build();
  FlipFirstEntryByte(pkg);
  // One worker gives a single chain of writes; with 16 there may be several chains, to be merged
  // into the same listing.
  for (const char* jobs : {"1", "16"}) {
    SCOPED_TRACE(jobs);
    const fs::path target = dir_ / (std::string("out") + jobs);
    fs::create_directories(target);
    plat::SetEnvironment("TRALVO_JOBS", jobs);
    viewer::WriteRecord record;
    // Set before the extraction so that no write is missed, and cleared right after it, because
    // record lives only for this round of the loop.
    viewer::RecordWrites(&record);
    ExtractTotals totals{};
    std::string error;
    const bool ok = viewer::ExtractPackage(pkg, target.string(), viewer::ExtractOptions(), &totals, &error);
    viewer::RecordWrites(nullptr);
    plat::SetEnvironment("TRALVO_JOBS", "");
    // One damaged entry makes the whole call report failure, though the other files are written
    // and counted.
    EXPECT_FALSE(ok);
    EXPECT_EQ(totals.damaged, 1u);
    EXPECT_EQ(totals.renamed, plat::NamesAreBytes() ? 1u : 0u);
    EXPECT_FALSE(record.untracked);
    std::vector<viewer::ListedFile> written;
    // The record is a list of lists: nextThread leads from one worker's first file to the next
    // worker's, and next along the files of one worker.
    for (const viewer::WrittenFile* thread = record.threads; thread; thread = thread->nextThread)
      for (const viewer::WrittenFile* f = thread; f; f = f->next) {
        // Files written and then removed again stay in the record with this mark, and are not part
        // of the result.
        if (f->gone) continue;
        EXPECT_TRUE(f->timed) << f->rel;
        written.push_back(viewer::ListedFile{f->rel, f->size, f->modTime, f->picture});
      }
    EXPECT_EQ(written.size(), totals.files);
    std::vector<viewer::ListedFile> listed = viewer::ListFiles(target.string(), true), fromWrites;
    // The chains come in the order of writing. ListWritten must give the order of a listing, as
    // the loop below compares place by place.
    ASSERT_TRUE(viewer::ListWritten(target.string(), written, &fromWrites));
    ASSERT_EQ(fromWrites.size(), listed.size());
    for (size_t k = 0; k < listed.size(); ++k) {
      SCOPED_TRACE(listed[k].path);
      EXPECT_EQ(fromWrites[k].path, listed[k].path);
      EXPECT_EQ(fromWrites[k].size, listed[k].size);
      EXPECT_EQ(fromWrites[k].modTime, listed[k].modTime);
      EXPECT_EQ(fromWrites[k].picture, listed[k].picture);
    }
  }
}

// The first view's page and stamp, made from what was written, are those a
// listing of its files gives: the page written again from one is the same,
// damaged file and all, and so are the stamp's sizes and times.
TEST_F(ViewMode, TheFirstViewsPageAndStampAreTheListings) {
  WriteFile(src_ / "by its bytes", std::string("GIF89a", 6) + "a picture without the name of one");
  // 40 files over three folders: Many 0 gets 14, the other two 13 each. The space in the folder
  // names must be escaped in the stamp, where a raw one is refused.
  for (int f = 0; f < 40; ++f) WriteFile(src_ / ("Many " + std::to_string(f % 3)) / ("n" + std::to_string(f)), "n");
  viewer::Package pkg = Build();
  FlipFirstEntryByte(pkg);
  viewer::ViewPlace first = Prepare(pkg);
  ASSERT_EQ(first.damaged.size(), 1u);
  const std::string page = ReadFile(first.page);
  viewer::ViewStamp stamp;
  ASSERT_TRUE(viewer::ParseStamp(ReadFile(fs::path(first.folder) / "stamp"), &stamp));
  std::vector<viewer::ListedFile> listed = viewer::ListFiles(first.files, true);
  // Equal counts first, so that indexing both lists with k below stays in range.
  ASSERT_EQ(stamp.files.size(), listed.size());
  for (size_t k = 0; k < listed.size(); ++k) {
    SCOPED_TRACE(listed[k].path);
    EXPECT_EQ(stamp.files[k].path, listed[k].path);
    EXPECT_EQ(stamp.files[k].size, listed[k].size);
    EXPECT_EQ(stamp.files[k].modTime, listed[k].modTime);
  }
  // The damaged names are kept in the stamp, which is how a later view can know them without
  // extracting.
  EXPECT_EQ(stamp.damaged, first.damaged);
  // With the page gone, the next view has to write it from the files on disk. Comparing the text
  // whole checks the order, the pictures and the damaged section at once.
  fs::remove(first.page);
  viewer::ViewPlace again = Prepare(pkg);
  EXPECT_TRUE(again.reused);
  EXPECT_EQ(ReadFile(again.page), page);
}

// An ordinary tree's first open takes its page and stamp from what the
// support module wrote, not from a listing.
TEST_F(ViewMode, TheFirstViewOfAnOrdinaryTreeUsesTheModulesRecord) {
  WriteFile(src_ / "a.txt", "a");
  WriteFile(src_ / "sub" / "b.txt", "bb");
  viewer::Package pkg = Build();
  // The counter runs for the whole process, so earlier tests may have raised it; only the
  // difference is checked.
  const uint32_t before = viewer::PagesFromRecord();
  viewer::ViewPlace first = Prepare(pkg);
  EXPECT_FALSE(first.reused);
  EXPECT_EQ(viewer::PagesFromRecord(), before + 1);
  viewer::ViewPlace again = Prepare(pkg);
  EXPECT_TRUE(again.reused);
  // A reused view with its page in place makes no page, so the count stands still.
  EXPECT_EQ(viewer::PagesFromRecord(), before + 1);
}

// A record that cannot tell what a listing would read is refused (and the
// listing is taken): untracked, a count other than the extraction's, a file
// left untimed, no folder to try the times in, a removal that left the file
// there. The record as written gives the listing itself.
TEST_F(ViewMode, ARecordThatCannotTellIsRefused) {
  WriteFile(src_ / "a.txt", "a");
  WriteFile(src_ / "sub" / "b.txt", "bb");
  viewer::Package pkg = Build();
  // The calls the support module itself is given, used below to leave a trace in the record just
  // as the module would.
  const ModuleServices& services = viewer::LoaderServices();
  // spoil alters the finished record, the file count or the scratch path. A failed removal cannot
  // be added afterwards; it has to happen while the record is still being taken, hence the
  // separate flag.
  struct Case {
    const char* name;
    bool kept;
    std::function<void(viewer::WriteRecord*, uint64_t*, std::string*)> spoil;
    bool failedRemoval = false;
  };
  const Case cases[] = {
      {"as written", true, [](viewer::WriteRecord*, uint64_t*, std::string*) {}},
      {"untracked", false, [](viewer::WriteRecord* r, uint64_t*, std::string*) { r->untracked = true; }},
      {"a file more than written", false, [](viewer::WriteRecord*, uint64_t* n, std::string*) { ++*n; }},
      {"a file fewer", false, [](viewer::WriteRecord*, uint64_t* n, std::string*) { --*n; }},
      {"a file untimed", false, [](viewer::WriteRecord* r, uint64_t*, std::string*) { r->threads->timed = false; }},
      {"no folder for the time trial", false,
       [](viewer::WriteRecord*, uint64_t*, std::string* scratch) { *scratch += "/missing"; }},
      {"a removal that failed", false, [](viewer::WriteRecord*, uint64_t*, std::string*) {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Target and scratch share the number n, which goes up in the next line. Separate folders keep
    // one case's files out of another's listing.
    const fs::path target = dir_ / ("refused" + std::to_string(n));
    std::string scratch = (dir_ / ("scratch" + std::to_string(n++))).string();
    fs::create_directories(target);
    fs::create_directories(scratch);
    viewer::WriteRecord record;
    viewer::RecordWrites(&record);
    ExtractTotals totals{};
    std::string error;
    EXPECT_TRUE(viewer::ExtractPackage(pkg, target.string(), viewer::ExtractOptions(), &totals, &error)) << error;
    if (c.failedRemoval) {
      // The module's own calls: a file made, then a folder where it was, which
      // no removal of a file takes.
      viewer::Target t;
      ASSERT_TRUE(services.targetOpen(&t, target.string(), &error)) << error;
      plat::FileHandle h = services.targetCreateFile(&t, "left.txt", false, &error);
      ASSERT_NE(h, plat::kInvalidFile) << error;
      // Closed before it is removed, since some systems do not remove a file that is open.
      services.CloseFile(h);
      // Removed by the test, not through the services, so the record still believes the file is
      // there. The folder then put in its place makes the recorded removal fail.
      fs::remove(target / "left.txt");
      fs::create_directory(target / "left.txt");
      services.targetRemoveFile(&t, "left.txt");
      services.targetEnd(&t);
    }
    // Recording ends before spoil changes the record and FromRecord reads it.
    viewer::RecordWrites(nullptr);
    // The extraction's own count. FromRecord compares it with the record, so one more or one fewer
    // is enough for a refusal.
    uint64_t written = totals.files;
    c.spoil(&record, &written, &scratch);
    std::vector<viewer::ListedFile> fromRecord;
    EXPECT_EQ(viewer::FromRecord(&record, written, target.string(), scratch, &fromRecord), c.kept);
    // A refused record gives no list to compare; the caller takes a listing instead.
    if (!c.kept) continue;
    const std::vector<viewer::ListedFile> listed = viewer::ListFiles(target.string(), true);
    ASSERT_EQ(fromRecord.size(), listed.size());
    for (size_t k = 0; k < listed.size(); ++k) {
      SCOPED_TRACE(listed[k].path);
      EXPECT_EQ(fromRecord[k].path, listed[k].path);
      EXPECT_EQ(fromRecord[k].size, listed[k].size);
      EXPECT_EQ(fromRecord[k].modTime, listed[k].modTime);
      EXPECT_EQ(fromRecord[k].picture, listed[k].picture);
    }
  }
}

TEST_F(ViewMode, EntriesNamedLikeThePageOrTheStampStayEntries) {
  // The three names the view uses itself, index.html, stamp and files, appear here as entries.
  // They are extracted below the files folder, so none of them meets the view's own.
  WriteFile(src_ / "index.html" / "inside.txt", "a folder named like the page");
  WriteFile(src_ / "stamp", "a file named like the stamp");
  WriteFile(src_ / "files" / "index.html", "<p>the sender's own page</p>");
  viewer::ViewPlace place = Prepare(Build());
  EXPECT_EQ(ReadFile(fs::path(place.files) / "index.html" / "inside.txt"),
            "a folder named like the page");
  EXPECT_EQ(ReadFile(fs::path(place.files) / "stamp"), "a file named like the stamp");
  EXPECT_EQ(ReadFile(fs::path(place.files) / "files" / "index.html"),
            "<p>the sender's own page</p>");
  // This is the page the view wrote, not the sender's index.html, which lies two folders further
  // down.
  std::string page = ReadFile(place.page);
  EXPECT_NE(page.find("[\"index.html\",\"index.html\"]"), std::string::npos);
  EXPECT_NE(page.find("[\"files\",\"files\"]"), std::string::npos);
  std::string docs = PageList(page, "docs");
  EXPECT_NE(docs.find("\"inside.txt\""), std::string::npos);
  EXPECT_NE(docs.find("\"index.html\""), std::string::npos);
}

// Takes the place of the write call and fails like a full disk: -1 with errno set to ENOSPC.
int64_t FailWrite(plat::FileHandle, const void*, uint32_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(ViewMode, FailedExtractionLeavesNothingAndKeepsNoHalfFolder) {
  viewer::Package pkg = Build();
  std::string name = viewer::ViewFolderName(pkg);
  // The table is shared by the whole process, so from here on any write that goes through it
  // fails.
  plat::Sys().write = FailWrite;
  viewer::ViewPlace place;
  std::string error;
  // Called directly, because the fixture's Prepare expects success.
  bool ok = viewer::PrepareView(pkg, root_.string(), &place, &error);
  // Put back before the checks, so that a failing one does not leave later tests without a working
  // write.
  plat::Sys() = plat::DefaultSys();
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  // Neither a view nor a folder ending in .part may remain; the lock file stays.
  EXPECT_EQ(Names(root_), (std::set<std::string>{name + ".lock"}));
}

TEST_F(ViewMode, LeftoversOfAnInterruptedViewAreRemoved) {
  viewer::Package pkg = Build();
  std::string name = viewer::ViewFolderName(pkg);
  // Both leftovers carry this package's own name. They are removed although they are new, unlike a
  // young leftover of another package, which the next test expects to stay.
  WriteFile(root_ / (name + ".part1") / "files" / "half.txt", "half");
  WriteFile(root_ / (name + ".old3") / "stamp", "old");
  viewer::ViewPlace place = Prepare(pkg);
  EXPECT_FALSE(place.reused);
  ExpectOneFolder(place);
}

TEST_F(ViewMode, StaleLeftoversOfAnyPackageAreRemovedOnAView) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // 172,800 seconds.
  const int64_t twoDays = 2 * 24 * 60 * 60;
  // A leftover has a name, then .part or .old, then a number. The last three are old enough but
  // lack the number or the name in front, so they belong to someone else and stay.
  const struct {
    const char* name;
    int64_t age;
    bool kept;
  } cases[] = {
      {"other-0123456789abcdef.part2", twoDays, false},
      {"other-0123456789abcdef.old1", twoDays, false},
      {"young-0123456789abcdef.part1", 60, true},  // may be a view being made
      {"notes.partial", twoDays, true},
      {"plain.part", twoDays, true},
      {".part7", twoDays, true},
  };
  for (const auto& c : cases) {
    WriteFile(root_ / c.name / "files" / "half.txt", "half");
    fs::permissions(root_ / c.name, fs::perms::owner_all);  // as the view made it
    // Set last, because making the files folder inside gives the folder a new time.
    ASSERT_TRUE(plat::SetPathModTime((root_ / c.name).string().c_str(), now - c.age));
  }
  // The package viewed is none of those in the table: any view clears stale leftovers in the
  // cache.
  viewer::ViewPlace place = Prepare(Build());
  EXPECT_FALSE(place.reused);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(root_ / c.name), c.kept);
  }
}

TEST_F(ViewMode, UnusedViewsNobodyChangedAreRemovedLater) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // One day past the limit, so that the few seconds the test takes do not matter.
  const int64_t old = now - (viewer::kUnusedDays + 1) * 24 * 60 * 60;
  // Three earlier views of other packages, as if made by this program.
  viewer::Package pkg = Build();
  viewer::ViewPlace unused = Prepare(pkg);
  // used becomes the time of the stamp file, which is what the age of a view is judged by.
  const struct {
    const char* name;
    int64_t used;
    bool changed;
    bool kept;
  } cases[] = {
      {"unused-0123456789abcdef", old, false, false},
      {"changed-0123456789abcdef", old, true, true},
      {"recent-0123456789abcdef", now - 60, false, true},
  };
  for (const auto& c : cases) {
    // A real view is copied, so that each folder has a stamp that parses and files that match it.
    fs::copy(unused.folder, root_ / c.name, fs::copy_options::recursive);
    // A copy keeps the files' times, as the view left them.
    for (auto& e : fs::recursive_directory_iterator(unused.folder)) {
      fs::path to = root_ / c.name / fs::relative(e.path(), unused.folder);
      // The copied files get new times, while the stamp lists the old ones. Left so, each file
      // would look changed and the unused view would be kept.
      if (e.is_regular_file()) fs::last_write_time(to, fs::last_write_time(e.path()));
    }
    fs::permissions(root_ / c.name, fs::perms::owner_all);
    // One added file is enough to keep a view, however old it is.
    if (c.changed) WriteFile(root_ / c.name / "files" / "mine.txt", "mine");
    // After the loop above, which gave the stamp the time of the original.
    ASSERT_TRUE(plat::SetPathModTime((root_ / c.name / "stamp").string().c_str(), c.used));
  }
  // The package's own view, used now, stays.
  EXPECT_TRUE(Prepare(pkg).reused);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(root_ / c.name), c.kept);
  }
}

TEST(ViewFolderNames, FolderNamesAreSafeAndDependOnThePlace) {
  // The prefix comes from the file name alone. Characters outside the plain set turn into one dash
  // per run, so the two bytes of the accented letter, the spaces and the ampersand give caf-co-.
  // If nothing is left, package stands in.
  struct Case {
    const char* path;
    const char* prefix;
  } cases[] = {
      {"/mail/trip.exe", "trip-"},
      {"/mail/Summer 2026.exe", "Summer-2026-"},
      {"/mail/../x/a.b.c.exe", "a-b-c-"},
      {"/mail/caf\xC3\xA9 & co.exe", "caf-co-"},
      {"/mail/.exe", "exe-"},
      {"/mail/\xC3\xA9.exe", "package-"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    viewer::Package pkg;
    pkg.path = c.path;
    std::string name = viewer::ViewFolderName(pkg);
    EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
    // After the prefix come 16 more characters: trip- makes a name of 5 + 16 = 21.
    EXPECT_EQ(name.size(), std::string(c.prefix).size() + 16);
    EXPECT_EQ(
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
        std::string::npos);
    seen.insert(name);
  }
  // Six paths, six different names.
  EXPECT_EQ(seen.size(), sizeof cases / sizeof cases[0]);
}

// Names outside ASCII, one the code page cannot hold, go with their folder.
TEST(ViewRemoval, RemoveTreeTakesNamesOutsideAscii) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir / "gone" / fs::u8path(u8"Grüße.txt"), "g");
  WriteFile(dir / "gone" / fs::u8path(u8"日本") / fs::u8path(u8"語.txt"), "n");
  // Success has to mean that the tree is really gone, so the next line looks at the disk as well.
  EXPECT_TRUE(viewer::RemoveTree((dir / "gone").string()));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// p as this system's own paths come: in the code page (p is representable).
std::string CodePagePath(const fs::path& p) {
  char buf[1024];
  // A result of 0, or one that does not fit the buffer, gives an empty string instead of a cut-off
  // path.
  uint32_t n = plat::Utf8ToCodePage(p.u8string().c_str(), buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : "";
}

// A view below a folder outside ASCII (as a cache below a user's own folder is).
TEST(ViewRemoval, RemoveTreeBelowAFolderOutsideAscii) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  const fs::path gone = dir / fs::u8path(u8"Jos\u00e9") / "gone";
  WriteFile(gone / fs::u8path(u8"Gr\u00fc\u00dfe") / "a.txt", "g");
  WriteFile(gone / fs::u8path(u8"\u65e5\u672c.txt"), "n");
  // The path goes in as the code page gives it, while the second name below it is one the code
  // page may not hold, so the names found inside cannot be handled the same way.
  EXPECT_TRUE(viewer::RemoveTree(CodePagePath(gone)));
  EXPECT_FALSE(fs::exists(gone));
  // Removal stops at the folder it was given; the parent stays.
  EXPECT_TRUE(fs::exists(gone.parent_path()));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ViewRemoval, RemoveTreeNeverFollowsALink) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  WriteFile(dir / "keep" / "precious.txt", "keep me");
  WriteFile(dir / "gone" / "a" / "b.txt", "b");
  std::error_code ec;
  // With ec, a system that refuses links does not throw, and the rest of the test still runs.
  fs::create_directory_symlink(dir / "keep", dir / "gone" / "a" / "link", ec);
  // Kept apart because ec is used again for the cleanup.
  bool linked = !ec;
  EXPECT_TRUE(viewer::RemoveTree((dir / "gone").string()));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  // The link went with the tree, but the folder it points to kept its file.
  EXPECT_EQ(ReadFile(dir / "keep" / "precious.txt"), "keep me");
  // A folder that is not there counts as removed.
  EXPECT_TRUE(viewer::RemoveTree((dir / "missing").string()));
  fs::remove_all(dir, ec);
  // Comes last because skipping leaves the test at once, and the scratch folder must be removed
  // first.
  if (!linked) GTEST_SKIP() << "no folder links here";
}

// The stub itself, twice, where there is no desktop: it says where the files
// are, and the second run reuses them.
TEST_F(ViewMode, StubSaysWhereTheFilesAreAndReusesThem) {
  // Here an empty prefix means there is no way to keep the program from a desktop.
  if (std::string(TRALVO_NO_DESKTOP_PREFIX).empty())
    GTEST_SKIP() << "the stub cannot be started without a desktop here";
  std::string pkg = Build("").path;
  std::string prefix =
      std::string(TRALVO_NO_DESKTOP_PREFIX) + " XDG_CACHE_HOME=" + Quote(Path("xdg"));
  RunResult first = RunProgram(pkg, "", dir_.string() + ".out", prefix);
  ASSERT_EQ(first.status, 0) << first.output;
  RunResult second = RunProgram(pkg, "", dir_.string() + ".out", prefix);
  ASSERT_EQ(second.status, 0) << second.output;

  fs::path views = dir_ / "xdg" / "tralvo32-view";
  std::set<std::string> names = Names(views);
  // The view's folder and its lock. A second folder would mean that the second run did not reuse
  // the first.
  ASSERT_EQ(names.size(), 2u);
  std::string folder = (views / *names.begin()).string();  // the folder sorts before its lock
  const std::string none = "nothing was opened (no desktop here): open " + folder + "/index.html\n";
  // The whole output is compared, so any extra line fails. The two runs differ in the word
  // "already" alone.
  EXPECT_EQ(first.output, "extracted into " + folder + "/files\n" + none);
  EXPECT_EQ(second.output, "already extracted into " + folder + "/files\n" + none);
}

}  // namespace
