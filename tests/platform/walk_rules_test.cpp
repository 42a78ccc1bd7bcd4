// The walk's rules, as every walker applies them.
#include "walk_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using walk_rules::Listed;
using walk_rules::Visit;

// The cases fix which attribute wins. A device stays a device even when reached through a link, a
// reparse point with neither the normal nor the directory bit leads nowhere, and the hidden bit
// changes nothing. Names matter only for "." and "..": ".hidden" is an ordinary folder.
TEST(WalkRules, ClassifiesListedEntries) {
  const struct {
    const char* name;
    uint32_t attributes;
    Listed want;
  } cases[] = {
      {".", plat::kAttrDirectory, Listed::kDots},
      {"..", plat::kAttrDirectory, Listed::kDots},
      {"a.txt", plat::kAttrNormal, Listed::kFile},
      {"ro.txt", plat::kAttrReadOnly, Listed::kFile},
      {"sub", plat::kAttrDirectory, Listed::kFolder},
      {".hidden", plat::kAttrDirectory | plat::kAttrHidden, Listed::kFolder},
      {"pipe", plat::kAttrDevice, Listed::kDevice},
      {"linked pipe", plat::kAttrDevice | plat::kAttrReparsePoint, Listed::kDevice},
      {"dead", plat::kAttrReparsePoint, Listed::kLinkToNothing},
      {".dead", plat::kAttrReparsePoint | plat::kAttrHidden, Listed::kLinkToNothing},
      {"to file", plat::kAttrReparsePoint | plat::kAttrNormal, Listed::kFile},
      {"to folder", plat::kAttrReparsePoint | plat::kAttrDirectory, Listed::kFolderLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walk_rules::Classify(c.name, c.attributes), c.want);
  }
}

// walkedBefore counts only at or below a followed link, so a real folder is walked even if a link
// led to it earlier. For a link into the tree, inside decides first, whatever walkedBefore says.
TEST(WalkRules, RealFoldersAlwaysLinksIntoTheTreeNeverOthersOnce) {
  const struct {
    bool throughLink, isLink, inside, walkedBefore;
    Visit want;
  } cases[] = {
      {false, false, false, false, Visit::kWalk},
      {false, false, false, true, Visit::kWalk},  // a real folder, under its own path
      {true, true, true, false, Visit::kLinkIntoTree},
      {true, true, true, true, Visit::kLinkIntoTree},
      {true, true, false, false, Visit::kWalk},
      {true, true, false, true, Visit::kWalkedBefore},
      {true, false, false, true, Visit::kWalkedBefore},  // below a followed link
      {true, false, false, false, Visit::kWalk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.throughLink << c.isLink << c.inside << c.walkedBefore);
    EXPECT_EQ(walk_rules::VisitFolder(c.throughLink, c.isLink, c.inside, c.walkedBefore), c.want);
  }
}

// A file system of paths: each path's identity after ".." steps are taken.
std::map<std::string, plat::FileId>* g_ids = nullptr;
// Gives one spelling for each path: "/t\a\b\" becomes "/t/a/b", and "/t/a/.." becomes "/t". Empty
// and "." parts are dropped, and a relative "a" comes out as "/a".
std::string Normal(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  std::string out;
  size_t at = 0;
  // The test is <= so that an empty path still makes one pass and gives "/". After the last part,
  // at is size + 1, which ends the loop.
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(at, end - at);
    if (part == "..") {
      // Going up from "/t" finds the slash at 0 and gives "/", and going up from "/" stays there,
      // as at a real root.
      size_t cut = out.rfind('/');
      out = cut == std::string::npos || cut == 0 ? "/" : out.substr(0, cut);
    } else if (!part.empty() && part != ".") {
      out += (out == "/" ? "" : "/") + part;
    } else if (out.empty()) {
      out = "/";
    }
    at = end + 1;
  }
  return out;
}
// g_ids must point at a map before this is called. A path not in the map gives false and leaves
// *id as it was.
bool FakeIdentity(const char* path, plat::FileId* id) {
  auto it = g_ids->find(Normal(path));
  if (it == g_ids->end()) return false;
  *id = it->second;
  return true;
}

TEST(WalkRules, ATargetIsInsideWhenWalkingUpMeetsTheRoot) {
  std::map<std::string, plat::FileId> ids = {
      {"/", {1, 1}}, {"/t", {1, 2}}, {"/t/a", {1, 3}}, {"/t/a/b", {1, 4}}, {"/x", {1, 5}}, {"/x/t2", {1, 6}}};
  g_ids = &ids;
  // The root is "/t" by identity, not by name. From "/t/a/b" the way up passes {1, 3} and meets
  // {1, 2}; from "/x/t2" it passes {1, 5} and {1, 1} without meeting it.
  const plat::FileId root{1, 2};
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"/t", true},        {"/t/a/b", true},   {"/t\\a\\b\\", true},  // either separator, a trailing one
      {"/x", false},       {"/x/t2", false},   {"/", false},
      {"/missing", false},  // no identity: outside, followed once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(walk_rules::TargetInsideTree(c.path, root, FakeIdentity), c.inside);
  }
  const std::string deep = "/t" + std::string(5000, 'a');
  EXPECT_FALSE(walk_rules::TargetInsideTree(deep.c_str(), root, FakeIdentity));  // too deep to walk up
  // The map is a local of this test, so the pointer must not outlive it.
  g_ids = nullptr;
}

TEST(WalkRules, OwnFilesByIdentity) {
  const plat::FileId own[] = {{7, 1}, {7, 2}};
  // A match needs both numbers of the identity, and may be at any place in the list. The count
  // bounds the search: with 0, even {7, 1}, which the array holds, is not found.
  EXPECT_TRUE(walk_rules::IsOwnFile({7, 2}, own, 2));
  EXPECT_FALSE(walk_rules::IsOwnFile({7, 3}, own, 2));
  EXPECT_FALSE(walk_rules::IsOwnFile({7, 1}, own, 0));
}

}  // namespace
