// The index page. Divisions:
//   1. names     - extensions, natural order, escaping
//   2. pictures  - by extension and by content
//   3. listing   - the files below a folder
//   4. the page  - style, script, sections
#include "index_html.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>

#include "bytes.h"
#include "platform.h"
#include "spread.h"
#include "target.h"

namespace viewer {

namespace {

// ---------------------------------------------------------------- 1. names

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Extension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return plat::AsciiLower(name.substr(dot + 1));
}

bool OneOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

// An entry path's last component: entry paths use '/' alone.
std::string EntryName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// <0, 0 or >0 as a (an bytes) sorts before, with or after b (bn bytes) in
// natural order. On spans of the paths themselves: a sort of many thousand
// files makes no copies.
int NaturalCompare(const char* a, size_t an, const char* b, size_t bn) {
  size_t i = 0, j = 0;
  while (i < an && j < bn) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      while (i < an && a[i] == '0') ++i;
      while (j < bn && b[j] == '0') ++j;
      size_t ie = i, je = j;
      while (ie < an && IsDigit(a[ie])) ++ie;
      while (je < bn && IsDigit(b[je])) ++je;
      if (ie - i != je - j) return ie - i < je - j ? -1 : 1;
      int c = std::memcmp(a + i, b + j, ie - i);
      if (c != 0) return c;
      i = ie;
      j = je;
      continue;
    }
    unsigned char ca = static_cast<unsigned char>(plat::AsciiLower(a[i]));
    unsigned char cb = static_cast<unsigned char>(plat::AsciiLower(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < an) return 1;
  if (j < bn) return -1;
  return 0;
}

int NaturalCompare(const std::string& a, const std::string& b) {
  return NaturalCompare(a.data(), a.size(), b.data(), b.size());
}

// Folders compare component by component, so "A" and all below it stay together.
int FolderCompare(const char* a, size_t an, const char* b, size_t bn) {
  size_t i = 0, j = 0;
  while (i < an && j < bn) {
    const void* as = std::memchr(a + i, '/', an - i);
    const void* bs = std::memchr(b + j, '/', bn - j);
    size_t ie = as ? static_cast<size_t>(static_cast<const char*>(as) - a) : an;
    size_t je = bs ? static_cast<size_t>(static_cast<const char*>(bs) - b) : bn;
    int c = NaturalCompare(a + i, ie - i, b + j, je - j);
    if (c != 0) return c;
    i = ie + 1;
    j = je + 1;
  }
  bool aLeft = i < an, bLeft = j < bn;
  return aLeft == bLeft ? 0 : aLeft ? 1 : -1;
}

// The length of the UTF-8 sequence at s[i] (of size bytes), or 0 when it is not one.
size_t Utf8Length(const char* s, size_t size, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > size) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  unsigned char c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
  if (n == 2 && c < 0xC2) return 0;                 // overlong
  if (n == 3 && c == 0xE0 && c1 < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && c1 >= 0xA0) return 0;  // surrogate
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;
  return n;
}

size_t Utf8Length(const std::string& s, size_t i) { return Utf8Length(s.data(), s.size(), i); }

// ---------------------------------------------------------------- 2. pictures

bool StartsWith(const unsigned char* p, size_t n, const char* magic, size_t m) {
  return n >= m && std::memcmp(p, magic, m) == 0;
}

bool LooksLikeSvg(const unsigned char* p, size_t n) {
  size_t i = 0;
  if (StartsWith(p, n, "\xEF\xBB\xBF", 3)) i = 3;
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  if (i >= n || p[i] != '<') return false;
  // No allocation: this runs for a support module too, whose frames cannot unwind.
  p += i;
  n -= i;
  if (StartsWith(p, n, "<svg", 4)) return true;
  if (!StartsWith(p, n, "<?xml", 5) && !StartsWith(p, n, "<!--", 4) && !StartsWith(p, n, "<!DOCTYPE", 9))
    return false;
  for (size_t k = 0; k + 4 <= n; ++k)
    if (std::memcmp(p + k, "<svg", 4) == 0) return true;
  return false;
}

// ---------------------------------------------------------------- 3. listing

// One folder's listing: its files and its subfolders (relative paths).
struct Listed {
  std::string rel;  // the folder itself
  int depth = 0;    // of rel below the listed folder
  std::vector<ListedFile> files;
  std::vector<std::string> folders;
  bool sniffed = false;  // every file's picture set
};

struct ListAt {
  const std::string* rel;
  Listed* out;
};

// Attributes come from the folder itself (ListFolderIn: each entry's status
// relative to the open folder), never through a link: a link is left out,
// and so is everything it points at.
void ListEntry(const plat::FindData& d, void* context) {
  ListAt* at = static_cast<ListAt*>(context);
  if (d.attributes & (plat::kAttrReparsePoint | plat::kAttrDevice)) return;
  std::string path = at->rel->empty() ? std::string(d.name) : *at->rel + "/" + d.name;
  if (d.attributes & plat::kAttrDirectory) {
    at->out->folders.push_back(std::move(path));
  } else {
    ListedFile f;
    f.path = std::move(path);
    f.size = d.size;
    f.modTime = d.modTime;
    at->out->files.push_back(std::move(f));
  }
}

// Files of one folder taken together at most, by its lister or by a worker
// of MarkPictures: a large folder's are still spread.
constexpr size_t kSniffRun = 64;

// Sets f.picture from the first bytes of f, opened inside fh (f's folder).
void SniffIn(plat::FolderHandle fh, ListedFile* f) {
  const size_t slash = f->path.rfind('/');
  plat::FileHandle h = plat::OpenReadIn(fh, f->path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  if (h == plat::kInvalidFile) return;
  unsigned char head[512];
  uint32_t got = 0;
  if (plat::ReadBytes(h, head, sizeof head, &got)) f->picture = IsPictureContent(head, got);
  plat::CloseFile(h);
}

}  // namespace

plat::FolderHandle OpenBelow(const std::string& folder, const std::string& rel, bool create) {
  plat::FolderHandle fh = plat::OpenFolder(folder.c_str());
  for (size_t at = 0; fh != plat::kInvalidFolder && at < rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    plat::FolderHandle sub = plat::OpenSubFolder(fh, rel.substr(at, end - at).c_str(), create);
    plat::CloseFolder(fh);
    fh = sub;
    at = end + 1;
  }
  return fh;
}

namespace {

// Lists one folder and puts its files in order, on the worker that listed it;
// with sniff, a folder of few files has their pictures found too.
void ListOne(const std::string& folder, bool sniff, Listed* out) {
  const std::string& rel = out->rel;
  plat::FolderHandle fh = OpenBelow(folder, rel, false);
  if (fh == plat::kInvalidFolder) return;
  ListAt at{&rel, out};
  plat::ListFolderIn(fh, ListEntry, &at);
  SortNaturally(&out->files);
  if (sniff) {
    size_t unnamed = 0;
    for (ListedFile& f : out->files) {
      f.picture = IsPictureName(f.path);
      unnamed += f.picture ? 0 : 1;
    }
    out->sniffed = unnamed <= kSniffRun;
    if (out->sniffed)
      for (ListedFile& f : out->files)
        if (!f.picture) SniffIn(fh, &f);
  }
  plat::CloseFolder(fh);
}

// The folders still to list and those listed, shared by the workers: a
// folder's subfolders are taken as soon as it is listed, by any worker.
struct ListTreeRun {
  const std::string* folder;
  bool sniff;
  CallLock lock;  // over waiting and done
  std::vector<Listed> waiting;
  std::vector<Listed> done;
  std::atomic<size_t> left{0};  // folders waiting or being listed
};

// The deepest folder below the listed one that is listed.
constexpr int kMostDepth = 128;

// Puts l's subfolders in waiting (those not too deep) and l in done.
void Finish(ListTreeRun* run, Listed* l) {
  Held held(&run->lock);
  if (l->depth < kMostDepth)
    for (std::string& sub : l->folders) {
      Listed next;
      next.rel = std::move(sub);
      next.depth = l->depth + 1;
      run->waiting.push_back(std::move(next));
      run->left.fetch_add(1);
    }
  l->folders.clear();
  if (!l->files.empty()) run->done.push_back(std::move(*l));
  run->left.fetch_sub(1);
}

// Turns a worker waits for more folders before it leaves the rest to the others.
constexpr int kIdleTurns = 64;

void ListSome(uint32_t, void* context) {
  ListTreeRun* run = static_cast<ListTreeRun*>(context);
  for (int idle = 0; run->left.load() > 0 && idle < kIdleTurns;) {
    Listed l;
    bool taken = false;
    {
      Held held(&run->lock);
      if (!run->waiting.empty()) {
        l = std::move(run->waiting.back());
        run->waiting.pop_back();
        taken = true;
      }
    }
    if (!taken) {
      ++idle;
      plat::YieldThread();  // the folders being listed may bring more
      continue;
    }
    idle = 0;
    ListOne(*run->folder, run->sniff, &l);
    Finish(run, &l);
  }
}

// The files of all (each folder's sorted) in the order SortNaturally gives
// them, though only the folders are sorted here: only folders that compare
// equal (of one spelling) have theirs merged by a sort. With sniff,
// *unsniffed gets the files of folders not sniffed whose picture is still to
// be found.
void Gather(std::vector<Listed>* folders, bool sniff, std::vector<ListedFile>* files,
            std::vector<size_t>* unsniffed) {
  std::vector<Listed>& all = *folders;
  // The folders in the order of their files: each as a key "FOLDER/" (its
  // place in all kept as the size), sorted by the one sort of files. Folders
  // that compare equal come together, in an order that does not matter.
  std::vector<ListedFile> keys(all.size());
  for (size_t k = 0; k < all.size(); ++k) {
    keys[k].path = all[k].rel + "/";
    keys[k].size = k;
  }
  SortNaturally(&keys);
  auto tied = [&](size_t a, size_t b) {
    const std::string& x = all[static_cast<size_t>(keys[a].size)].rel;
    const std::string& y = all[static_cast<size_t>(keys[b].size)].rel;
    return FolderCompare(x.data(), x.size(), y.data(), y.size()) == 0;
  };
  size_t total = 0;
  for (const Listed& l : all) total += l.files.size();
  files->reserve(files->size() + total);
  for (size_t i = 0; i < keys.size();) {
    size_t end = i + 1;
    while (end < keys.size() && tied(i, end)) ++end;
    const size_t from = files->size();
    bool sniffed = true;
    for (size_t k = i; k < end; ++k) {
      sniffed = sniffed && all[static_cast<size_t>(keys[k].size)].sniffed;
      for (ListedFile& f : all[static_cast<size_t>(keys[k].size)].files) files->push_back(std::move(f));
    }
    if (end - i > 1) {
      std::vector<ListedFile> merged(std::make_move_iterator(files->begin() + static_cast<std::ptrdiff_t>(from)),
                                     std::make_move_iterator(files->end()));
      SortNaturally(&merged);
      std::move(merged.begin(), merged.end(), files->begin() + static_cast<std::ptrdiff_t>(from));
    }
    // A file found no picture is sniffed again, to the same answer.
    if (sniff && !sniffed)
      for (size_t k = from; k < files->size(); ++k)
        if (!(*files)[k].picture) unsniffed->push_back(k);
    i = end;
  }
}

// Every folder below folder listed (at most kMostDepth deep); then the files
// in the order SortNaturally gives them (Gather): each folder's files came
// sorted from its worker. With sniff, *unsniffed gets the files whose
// picture is still to be found.
void ListTree(const std::string& folder, bool sniff, std::vector<ListedFile>* files,
              std::vector<size_t>* unsniffed) {
  ListTreeRun run;
  run.folder = &folder;
  run.sniff = sniff;
  // The top folders on this thread, until there are enough for the workers
  // to share: a small tree starts none.
  const uint32_t workers = WorkerCount(kMostWorkers);
  run.waiting.emplace_back();
  run.left = 1;
  while (!run.waiting.empty() && run.waiting.size() < 2 * size_t{workers}) {
    Listed l = std::move(run.waiting.back());
    run.waiting.pop_back();
    ListOne(folder, sniff, &l);
    Finish(&run, &l);
  }
  if (run.left.load() > 0) plat::RunWorkers(WorkerCount(run.waiting.size()), ListSome, &run);
  Gather(&run.done, sniff, files, unsniffed);
}

// Files taken by workers to sniff their first bytes, a run of them at a
// time, each opened relative to its folder (one path walk for the folder's
// files in the run, and no link followed); each result has its own place.
struct Sniff {
  const std::string* base;
  std::vector<ListedFile>* files;
  std::vector<size_t> unnamed;  // the files whose name is not a picture's
  std::atomic<size_t> next{0};
};

void SniffSome(uint32_t, void* context) {
  Sniff* run = static_cast<Sniff*>(context);
  for (size_t from; (from = run->next.fetch_add(kSniffRun)) < run->unnamed.size();) {
    plat::FolderHandle fh = plat::kInvalidFolder;
    std::string open = "/";  // the folder fh holds: none yet
    for (size_t k = from; k < run->unnamed.size() && k < from + kSniffRun; ++k) {
      ListedFile& f = (*run->files)[run->unnamed[k]];
      const size_t slash = f.path.rfind('/');
      const size_t length = slash == std::string::npos ? 0 : slash;
      if (open.size() != length || f.path.compare(0, length, open) != 0) {
        plat::CloseFolder(fh);
        open.assign(f.path, 0, length);
        fh = OpenBelow(*run->base, open, false);
      }
      if (fh != plat::kInvalidFolder) SniffIn(fh, &f);
    }
    plat::CloseFolder(fh);
  }
}

// ---------------------------------------------------------------- 4. the page

const char kStyle[] = R"CSS(
:root{--bg:#f4f3ef;--fg:#1c1c1e;--muted:#6e6d72;--card:#fff;--line:#e2e0da;--tile:#e6e4de;
--accent:#2b62d9;--accent-fg:#fff;--shadow:0 1px 2px rgba(0,0,0,.06),0 2px 8px rgba(0,0,0,.05)}
@media (prefers-color-scheme:dark){:root{--bg:#141416;--fg:#ececf0;--muted:#9b9aa3;--card:#1e1e22;
--line:#2d2d33;--tile:#26262c;--accent:#6f9dff;--accent-fg:#0d1020;--shadow:none}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);
font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
a{color:var(--accent)}
header{display:flex;flex-wrap:wrap;align-items:center;justify-content:space-between;gap:.6rem 1.5rem;
padding:1rem clamp(1rem,3vw,2.5rem);background:var(--card);border-bottom:1px solid var(--line)}
h1{margin:0;font-size:1.55rem;font-weight:650;letter-spacing:-.015em;overflow-wrap:anywhere}
.meta{margin:.1rem 0 0;color:var(--muted);font-size:.9rem}
.open{display:inline-flex;align-items:center;gap:.45rem;padding:.5rem 1rem;border-radius:999px;
background:var(--accent);color:var(--accent-fg);text-decoration:none;font-weight:600;max-width:100%;
overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.open:hover{filter:brightness(1.08)}
main{padding:.4rem clamp(1rem,3vw,2.5rem) 2rem}
h2{display:flex;align-items:baseline;gap:.5rem;margin:1.1rem 0 .6rem;font-size:.78rem;font-weight:650;
letter-spacing:.07em;text-transform:uppercase;color:var(--muted);overflow-wrap:anywhere}
h2 .n{font-weight:500;letter-spacing:0}
h2.folder{margin-top:1.6rem;text-transform:none;letter-spacing:0;font-size:.98rem;color:var(--fg)}
.grid{list-style:none;margin:0;padding:0;display:grid;gap:12px;
grid-template-columns:repeat(auto-fill,minmax(min(150px,40vw),1fr))}
.grid li{min-width:0}
.grid a{position:relative;display:block;aspect-ratio:1/1;overflow:hidden;border-radius:10px;
background:var(--tile);box-shadow:var(--shadow)}
.grid img{display:block;width:100%;height:100%;object-fit:cover;transition:transform .3s ease}
.grid a:hover img,.grid a:focus-visible img{transform:scale(1.05)}
.grid a:focus-visible{outline:3px solid var(--accent);outline-offset:2px}
.cap{display:block;margin-top:.3rem;font-size:.78rem;line-height:1.3;color:var(--muted);
white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.broken img{visibility:hidden}
.broken a::after{content:attr(data-ext);position:absolute;inset:0;display:grid;place-items:center;
font-weight:700;font-size:1.1rem;letter-spacing:.08em;color:var(--muted)}
.docs{background:var(--card);border-radius:10px;box-shadow:var(--shadow);font-size:.93rem;
overflow:hidden}
.docs .row{display:grid;grid-template-columns:minmax(0,1fr) 6.5rem 12rem;gap:.1rem 1rem;
padding:.55rem .9rem;border-bottom:1px solid var(--line);align-items:baseline}
.docs .blk:last-child .row:last-child{border-bottom:0}
.docs .head{font-weight:600;color:var(--muted);font-size:.78rem;letter-spacing:.05em;
text-transform:uppercase;padding:.6rem .9rem}
.docs .row:not(.head):hover{background:color-mix(in srgb,var(--accent) 7%,transparent)}
.docs .name{min-width:0;overflow-wrap:break-word}
.docs .name a{text-decoration:none}
.docs .name a:hover{text-decoration:underline}
.dir{color:var(--muted)}
.num,.when{white-space:nowrap;color:var(--muted);font-variant-numeric:tabular-nums}
.num{text-align:right}
@media (max-width:560px){.docs .row{grid-template-columns:minmax(0,1fr) auto;padding:.5rem .75rem}
.docs .name{grid-column:1/-1}.docs .num{text-align:left;font-size:.85rem}
.docs .when{text-align:right;font-size:.85rem}.docs .head{display:none}}
.tag{margin-left:.5rem;padding:.05rem .45rem;border-radius:999px;font-size:.72rem;
background:var(--accent);color:var(--accent-fg);vertical-align:1px}
.empty{color:var(--muted);margin:2rem 0}
.damaged{margin:1rem 0;padding:.2rem 1rem .6rem;border-radius:10px;background:var(--card);
border-left:4px solid #c9372c;box-shadow:var(--shadow)}
.damaged h2{color:#c9372c}
.damaged p{margin:.2rem 0}
.damaged ul{margin:.3rem 0;padding-left:1.2rem;overflow-wrap:anywhere}
footer{padding:0 clamp(1rem,3vw,2.5rem) 2rem;color:var(--muted);font-size:.8rem;overflow-wrap:anywhere}
.lb{position:fixed;inset:0;z-index:10;display:flex;flex-direction:column;align-items:center;
justify-content:center;gap:.7rem;padding:1.2rem 4.2rem;background:rgba(12,12,14,.96);color:#eee}
.lb[hidden]{display:none}
.lb img{width:100%;height:calc(100vh - 6rem);object-fit:contain;image-rendering:auto}
.lb p{margin:0;font-size:.9rem;text-align:center;overflow-wrap:anywhere}
.lb p a{color:#9cc0ff;margin-left:.8rem}
.lb .pos{color:#aaa;margin-left:.6rem}
.lb button{position:absolute;border:0;background:rgba(255,255,255,.1);color:#fff;width:2.8rem;
height:2.8rem;border-radius:50%;font-size:1.5rem;line-height:1;cursor:pointer}
.lb button:hover{background:rgba(255,255,255,.22)}
.lb .prev{left:.8rem;top:50%;transform:translateY(-50%)}
.lb .next{right:.8rem;top:50%;transform:translateY(-50%)}
.lb .close{right:.8rem;top:.8rem}
body.noscroll{overflow:hidden}
)CSS";

// In the head, so that a picture failing before the page's end still gets
// its placeholder (the browser cannot show every format: TIFF, for one).
const char kHeadScript[] = R"JS(
document.addEventListener('error',function(e){var t=e.target;
if(t&&t.tagName==='IMG'&&t.closest){var li=t.closest('.grid li');if(li)li.classList.add('broken');}},true);
)JS";

// The lists are drawn from the page's data in blocks, each drawn when it
// comes near the screen and emptied (keeping its height) when it is far
// away, so that a package of many thousand files opens at once.
const char kScript[] = R"JS(
(function(){
var el=document.getElementById('data');if(!el)return;
var D=JSON.parse(el.textContent),base=D.href,dirs=D.dirs,pics=D.pics,docs=D.docs;
var list=document.getElementById('list');
function esc(s){return s.replace(/[&<>"']/g,function(c){return '&#'+c.charCodeAt(0)+';';});}
// Breaks offered after separators only, so a name wraps between its parts.
function brk(s){return esc(s).replace(/([\/_.\-]+)/g,'$1<wbr>');}
function enc(s){return encodeURIComponent(s);}
function href(f,n){return base+(f[n]!==undefined?f[n]:(dirs[f[0]][1]?dirs[f[0]][1]+'/':'')+enc(f[1]));}
function path(f){return (dirs[f[0]][0]?dirs[f[0]][0]+'/':'')+f[1];}
function size(b){if(b<1000)return b+(b===1?' byte':' bytes');var u=['kB','MB','GB','TB','PB','EB'],
v=b/1000,i=0;while(v>=999.95&&i<5){v/=1000;i++;}return v.toFixed(1)+' '+u[i];}
var fmt=null;try{fmt=new Intl.DateTimeFormat(undefined,{dateStyle:'medium',timeStyle:'short'});}catch(e){}
function when(t){var d=new Date(t*1000);if(isNaN(d))return '';return fmt?fmt.format(d):d.toISOString();}
function ext(n){var i=n.lastIndexOf('.');return i>0?n.slice(i+1).toUpperCase():'';}
function tiles(a,b){var h='';for(var i=a;i<b;i++){var f=pics[i],u=esc(href(f,2)),n=esc(f[1]);
h+='<li><a href="'+u+'" data-i="'+i+'" data-ext="'+esc(ext(f[1]))+'"><img src="'+u+'" alt="'+n+
'" loading="lazy" decoding="async"></a><span class="cap" title="'+n+'">'+n+'</span></li>';}return h;}
function rows(a,b){var h='';for(var i=a;i<b;i++){var f=docs[i],d=dirs[f[0]][0];
h+='<div class="row"><span class="name"><a href="'+esc(href(f,4))+'">'+
(d?'<span class="dir">'+brk(d+'/')+'</span>':'')+brk(f[1])+'</a>'+
(D.doc&&path(f)===D.doc?'<span class="tag">opens first</span>':'')+
'</span><span class="num">'+size(f[2])+'</span><span class="when">'+esc(when(f[3]))+'</span></div>';}
return h;}
var blocks=[],rowH=0,tileRow=0,cols=0;
function estimate(b){if(b.kind==='r')return (b.b-b.a)*(rowH||(innerWidth<=560?62:38));
var w=b.el.parentNode.clientWidth||innerWidth,m=Math.min(150,innerWidth*0.4),
c=cols||Math.max(1,Math.floor((w+12)/(m+12))),t=tileRow||((w-12*(c-1))/c+12+22);
return Math.ceil((b.b-b.a)/c)*t;}
function fill(b){b.el.innerHTML=b.kind==='r'?rows(b.a,b.b):tiles(b.a,b.b);b.el.style.height='';b.on=true;
if(b.kind==='r'&&!rowH&&b.b>b.a)rowH=b.el.offsetHeight/(b.b-b.a);
if(b.kind==='t'&&!tileRow&&b.b>b.a){var li=b.el.children,top=li[0].offsetTop,n=0;
while(n<li.length&&li[n].offsetTop===top)n++;cols=n;tileRow=li[0].offsetHeight+12;}}
function empty(b){b.el.style.height=b.el.offsetHeight+'px';b.el.innerHTML='';b.on=false;}
var io='IntersectionObserver' in window?new IntersectionObserver(function(es){
es.forEach(function(e){var b=e.target._b;if(e.isIntersecting){if(!b.on)fill(b);}else if(b.on)empty(b);});
},{rootMargin:'1500px 0px'}):null;
function block(parent,tag,cls,kind,a,b){var x=document.createElement(tag);x.className=cls;parent.appendChild(x);
var k={el:x,kind:kind,a:a,b:b,on:false};x._b=k;blocks.push(k);return k;}
function heading(text,n,folder){var h=document.createElement('h2');if(folder)h.className='folder';
h.innerHTML=esc(text)+' <span class="n">'+n+'</span>';list.appendChild(h);}
var TILES=840,ROWS=400;  // 840 tiles fill whole rows of 1 to 8, 10, 12, 14 or 15 columns
for(var i=0;i<pics.length;){var d=pics[i][0],e=i;while(e<pics.length&&pics[e][0]===d)e++;
heading(dirs[d][0]||'Pictures',e-i,!!dirs[d][0]);
for(var a=i;a<e;a+=TILES)block(list,'ul','grid','t',a,Math.min(e,a+TILES));i=e;}
if(docs.length){heading('Documents',docs.length,false);var t=document.createElement('div');
t.className='docs';t.innerHTML='<div class="row head"><span>Name</span><span class="num">Size</span>'+
'<span>Modified</span></div>';list.appendChild(t);
for(var r=0;r<docs.length;r+=ROWS)block(t,'div','blk','r',r,Math.min(docs.length,r+ROWS));}
// The first blocks are drawn now (their sizes measured), the rest given
// their estimated height until they come near.
blocks.forEach(function(b,n){if(!io||n<2)fill(b);else b.el.style.height=estimate(b)+'px';});
blocks.forEach(function(b){if(io)io.observe(b.el);});
var lb=document.getElementById('lb');if(!lb)return;
var img=lb.querySelector('img'),name=lb.querySelector('.name'),pos=lb.querySelector('.pos'),
file=lb.querySelector('.file'),cur=-1,from=null;
function show(i){cur=(i+pics.length)%pics.length;var f=pics[cur],u=href(f,2);
img.src=u;img.alt=f[1];name.textContent=f[1];pos.textContent=(cur+1)+' / '+pics.length;
file.href=u;lb.hidden=false;document.body.classList.add('noscroll');lb.querySelector('.close').focus();}
function hide(){if(lb.hidden)return;lb.hidden=true;img.removeAttribute('src');
document.body.classList.remove('noscroll');var a=document.querySelector('.grid a[data-i="'+cur+'"]');
if(a)a.focus();}
document.addEventListener('click',function(e){
var a=e.target.closest&&e.target.closest('.grid a');
if(!a||e.button!==0||e.ctrlKey||e.metaKey||e.shiftKey||e.altKey)return;
if(a.parentNode.classList.contains('broken'))return;
e.preventDefault();show(+a.getAttribute('data-i'));});
lb.addEventListener('click',function(e){if(e.target===lb||e.target===img)hide();});
lb.querySelector('.close').addEventListener('click',hide);
lb.querySelector('.prev').addEventListener('click',function(){show(cur-1);});
lb.querySelector('.next').addEventListener('click',function(){show(cur+1);});
document.addEventListener('keydown',function(e){if(lb.hidden)return;
if(e.key==='Escape')hide();else if(e.key==='ArrowLeft')show(cur-1);
else if(e.key==='ArrowRight')show(cur+1);});
})();
)JS";

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// s as a JSON string that is safe inside a script element: '<', '>' and '&'
// escaped, so that no "</script>" or comment can end it; bytes that are not
// UTF-8 become U+FFFD (*lossy then set).
void AppendJson(std::string* to, const char* s, size_t size, bool* lossy) {
  static const char hex[] = "0123456789abcdef";
  std::string& out = *to;
  out += '"';
  for (size_t i = 0; i < size;) {
    // A run of plain ASCII at once: a page holds every name of a view.
    size_t end = i;
    for (unsigned char a; end < size && (a = static_cast<unsigned char>(s[end])) >= 0x20 && a < 0x7F && a != '"' &&
                          a != '\\' && a != '<' && a != '>' && a != '&';)
      ++end;
    out.append(s + i, end - i);
    if ((i = end) == size) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = Utf8Length(s, size, i);
    if (n == 0) {
      out += "\\ufffd";
      *lossy = true;
      ++i;
      continue;
    }
    if (n == 1 && (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' ||
                   c == 0x7F)) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s + i, n);
    }
    i += n;
  }
  out += '"';
}

void AppendJson(std::string* to, const std::string& s, bool* lossy) { AppendJson(to, s.data(), s.size(), lossy); }

// Appends the page's data to *out: the folders (as shown, and as a URL), the
// pictures [folder, name, URL?] and the documents [folder, name, size, time,
// URL?]; the URL only where the name is not UTF-8 and the page cannot make it.
void AppendPageData(std::string* out, const std::vector<const ListedFile*>& pictures,
                    const std::vector<const ListedFile*>& docs, const IndexPage& page) {
  std::vector<std::string> folders;
  std::map<std::string, size_t> index;
  // The files come in order of their folders: the last one found is asked for most.
  std::string lastFolder;
  size_t lastIndex = SIZE_MAX;
  auto folderOf = [&](const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t length = slash == std::string::npos ? 0 : slash;
    if (lastIndex != SIZE_MAX && lastFolder.size() == length && path.compare(0, length, lastFolder) == 0)
      return lastIndex;
    lastFolder.assign(path, 0, length);
    auto at = index.find(lastFolder);
    if (at == index.end()) {
      at = index.emplace(lastFolder, folders.size()).first;
      folders.push_back(lastFolder);
    }
    return lastIndex = at->second;
  };
  // The folders are numbered first (pictures, then documents), as they come
  // before the files on the page; each file's is found again after.
  for (const ListedFile* f : pictures) folderOf(f->path);
  for (const ListedFile* f : docs) folderOf(f->path);
  bool lossy = false;
  *out += "{\"href\":";
  AppendJson(out, page.filesHref, &lossy);
  *out += ",\"doc\":";
  AppendJson(out, page.document, &lossy);
  *out += ",\n\"dirs\":[";
  for (size_t k = 0; k < folders.size(); ++k) {
    *out += k ? ",[" : "[";
    AppendJson(out, folders[k], &lossy);
    *out += ',';
    AppendJson(out, UrlPath(folders[k]), &lossy);
    *out += ']';
  }
  for (int part = 0; part < 2; ++part) {
    const bool sized = part == 1;  // the documents
    const std::vector<const ListedFile*>& list = sized ? docs : pictures;
    *out += sized ? "],\n\"docs\":[" : "],\n\"pics\":[";
    for (size_t k = 0; k < list.size(); ++k) {
      const ListedFile* f = list[k];
      bool unnamed = false;  // the name is not UTF-8
      *out += k ? ",\n[" : "[";
      *out += std::to_string(folderOf(f->path));
      *out += ',';
      const size_t name = f->path.rfind('/') + 1;  // 0 for none
      AppendJson(out, f->path.data() + name, f->path.size() - name, &unnamed);
      if (sized) {
        *out += ',';
        *out += std::to_string(f->size);
        *out += ',';
        *out += std::to_string(f->modTime);
      }
      if (unnamed) {
        *out += ',';
        AppendJson(out, UrlPath(f->path), &unnamed);
      }
      *out += ']';
    }
  }
  *out += "]}";
}

}  // namespace

// ---------------------------------------------------------------- public

bool NaturalLess(const std::string& a, const std::string& b) {
  int c = NaturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

void SortNaturally(std::vector<ListedFile>* files) {
  // The folder is the path up to its last '/', the name what follows it.
  std::sort(files->begin(), files->end(), [](const ListedFile& a, const ListedFile& b) {
    const size_t sa = a.path.rfind('/'), sb = b.path.rfind('/');
    const size_t fa = sa == std::string::npos ? 0 : sa, fb = sb == std::string::npos ? 0 : sb;
    const size_t na = sa == std::string::npos ? 0 : sa + 1, nb = sb == std::string::npos ? 0 : sb + 1;
    // Files of one folder, as a folder's own sort has them, skip the folder's walk.
    int c = fa == fb && std::memcmp(a.path.data(), b.path.data(), fa) == 0 ? 0
                                                                       : FolderCompare(a.path.data(), fa, b.path.data(), fb);
    if (c != 0) return c < 0;
    c = NaturalCompare(a.path.data() + na, a.path.size() - na, b.path.data() + nb, b.path.size() - nb);
    return c != 0 ? c < 0 : a.path < b.path;
  });
}

bool IsPictureName(const std::string& name) {
  return OneOf(Extension(name), {"png", "jpg", "jpeg", "jpe", "jfif", "gif", "bmp", "webp", "web",
                                 "tif", "tiff", "svg", "avif", "ico"});
}

bool IsPictureContent(const void* head, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(head);
  if (StartsWith(p, n, "\x89PNG\r\n\x1a\n", 8)) return true;
  if (StartsWith(p, n, "\xFF\xD8\xFF", 3)) return true;
  if (StartsWith(p, n, "GIF87a", 6) || StartsWith(p, n, "GIF89a", 6)) return true;
  if (StartsWith(p, n, "II*\0", 4) || StartsWith(p, n, "MM\0*", 4)) return true;
  if (n >= 12 && StartsWith(p, n, "RIFF", 4) && std::memcmp(p + 8, "WEBP", 4) == 0) return true;
  if (n >= 12 && std::memcmp(p + 4, "ftypavif", 8) == 0) return true;
  if (n >= 18 && StartsWith(p, n, "BM", 2)) {
    // "BM" alone is too common a start: the info header's size must be a known one.
    uint32_t info = plat::Load32(p + 14);
    return info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
           info == 124;
  }
  return LooksLikeSvg(p, n);
}

bool IsOpenableDocument(const std::string& name) {
  return IsPictureName(name) ||
         OneOf(Extension(name), {"html", "htm", "txt", "pdf", "text", "md", "csv", "rtf"});
}

std::vector<ListedFile> ListFiles(const std::string& folder, bool pictures) {
  std::vector<ListedFile> files;
  Sniff run;
  ListTree(folder, pictures, &files, &run.unnamed);
  run.base = &folder;
  run.files = &files;
  const size_t runs = (run.unnamed.size() + kSniffRun - 1) / kSniffRun;
  if (runs) plat::RunWorkers(WorkerCount(runs), SniffSome, &run);
  return files;
}

namespace {

// Whether a listing names rel as it is: not below the deepest folder listed,
// each name one an entry holds; where names are not bytes, ASCII alone (no
// case to fold but ASCII's, no code to convert) and no name ending in '.' or
// ' ', which the system may drop.
bool Listable(const std::string& rel, bool bytes) {
  int depth = 0;
  for (size_t start = 0, i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    const size_t length = i - start;
    if (length == 0 || length >= sizeof(plat::FindData::name)) return false;
    if (!bytes && (rel[i - 1] == '.' || rel[i - 1] == ' ')) return false;
    start = i + 1;
    depth += i < rel.size() ? 1 : 0;
  }
  for (size_t i = 0; !bytes && i < rel.size(); ++i)
    if (static_cast<unsigned char>(rel[i]) >= 0x80) return false;
  return depth <= kMostDepth;
}

}  // namespace

bool ListWritten(const std::string& folder, std::vector<ListedFile> files, std::vector<ListedFile>* out) {
  const bool bytes = plat::NamesAreBytes();
  for (const ListedFile& f : files)
    if (!Listable(f.path, bytes)) return false;
  // Each folder's files together, as a listing of it gives them: they come
  // in runs of a folder, so the folder is looked up once a run.
  std::vector<Listed> folders;
  std::map<std::string, size_t> at;
  size_t last = SIZE_MAX;
  for (ListedFile& f : files) {
    const size_t slash = f.path.rfind('/');
    const size_t length = slash == std::string::npos ? 0 : slash;
    if (last == SIZE_MAX || folders[last].rel.size() != length || f.path.compare(0, length, folders[last].rel) != 0) {
      auto found = at.emplace(f.path.substr(0, length), folders.size());
      if (found.second) {
        Listed l;
        l.rel = found.first->first;
        l.sniffed = true;
        folders.push_back(std::move(l));
      }
      last = found.first->second;
    }
    folders[last].files.push_back(std::move(f));
  }
  // The folders' sorts on the workers, the one with most files first (the
  // others in any order: they are put in order below).
  struct Sorts {
    std::vector<Listed>* folders;
    std::atomic<size_t> next{0};
    static void Some(uint32_t, void* context) {
      Sorts* run = static_cast<Sorts*>(context);
      for (size_t k; (k = run->next.fetch_add(1)) < run->folders->size();) SortNaturally(&(*run->folders)[k].files);
    }
  } sorts;
  sorts.folders = &folders;
  for (size_t g = 1; g < folders.size(); ++g)
    if (folders[g].files.size() > folders[0].files.size()) std::swap(folders[0], folders[g]);
  plat::RunWorkers(WorkerCount(folders.size()), Sorts::Some, &sorts);
  std::vector<ListedFile> listed;
  Gather(&folders, false, &listed, nullptr);
  // A picture by its bytes alone is sniffed from the file, as the listing
  // does (a file it cannot read is none).
  Sniff run;
  run.base = &folder;
  run.files = &listed;
  for (size_t k = 0; k < listed.size(); ++k) {
    ListedFile& f = listed[k];
    const bool byBytes = f.picture;
    f.picture = IsPictureName(f.path);
    if (byBytes && !f.picture) run.unnamed.push_back(k);
  }
  const size_t runs = (run.unnamed.size() + kSniffRun - 1) / kSniffRun;
  if (runs) plat::RunWorkers(WorkerCount(runs), SniffSome, &run);
  *out = std::move(listed);
  return true;
}

void MarkPictures(const std::string& folder, std::vector<ListedFile>* files) {
  Sniff run;
  run.base = &folder;
  run.files = files;
  for (size_t k = 0; k < files->size(); ++k) {
    if (IsPictureName((*files)[k].path))
      (*files)[k].picture = true;
    else
      run.unnamed.push_back(k);
  }
  const size_t runs = (run.unnamed.size() + kSniffRun - 1) / kSniffRun;
  if (runs) plat::RunWorkers(WorkerCount(runs), SniffSome, &run);
}

std::string HtmlEscape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    size_t n = Utf8Length(s, i);
    if (n == 0 || (n == 1 && static_cast<unsigned char>(c) < 0x20) || c == 0x7F) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const char* entity = c == '&'    ? "&amp;"
                         : c == '<'  ? "&lt;"
                         : c == '>'  ? "&gt;"
                         : c == '"'  ? "&quot;"
                         : c == '\'' ? "&#39;"
                                     : nullptr;
    if (entity)
      out += entity;
    else
      out.append(s, i, n);
    i += n;
  }
  return out;
}

std::string UrlPath(const std::string& path) {
  std::string out;
  AppendUrlPath(&out, path);
  return out;
}

void AppendUrlPath(std::string* to, const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
           c == '_' || c == '.' || c == '~';
  };
  // Runs of plain bytes go at once: a stamp holds every path of a view.
  for (size_t i = 0; i < path.size();) {
    size_t end = i;
    while (end < path.size() && plain(static_cast<unsigned char>(path[end]))) ++end;
    to->append(path, i, end - i);
    if (end == path.size()) break;
    const unsigned char c = static_cast<unsigned char>(path[end]);
    const char escaped[3] = {'%', hex[c >> 4], hex[c & 15]};
    to->append(escaped, 3);
    i = end + 1;
  }
}

std::string IndexHtml(const std::vector<ListedFile>& files, const IndexPage& page) {
  std::vector<const ListedFile*> pictures, docs;
  uint64_t total = 0;
  for (const ListedFile& f : files) {
    (f.picture ? pictures : docs).push_back(&f);
    total += f.size;
  }
  std::string title = HtmlEscape(page.title.empty() ? "Package" : page.title);

  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Room for the whole page at once: a large view's is megabytes.
  size_t room = sizeof kStyle + sizeof kScript + sizeof kHeadScript + 4096;
  for (const ListedFile& f : files) room += f.path.size() + 48;
  html.reserve(room);
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<meta name=\"color-scheme\" content=\"light dark\">\n";
  html += "<title>" + title + "</title>\n";
  html += std::string("<style>") + kStyle + "</style>\n";
  html += std::string("<script>") + kHeadScript + "</script>\n</head>\n<body>\n";

  html += "<header>\n<div>\n<h1>" + title + "</h1>\n<p class=\"meta\">";
  std::string meta;
  if (!pictures.empty()) meta += Plural(pictures.size(), "picture", "pictures");
  if (!docs.empty())
    meta += (meta.empty() ? "" : " \xC2\xB7 ") + Plural(docs.size(), "document", "documents");
  if (files.empty())
    meta = "no files";
  else
    meta += " \xC2\xB7 " + HumanSize(total);
  html += meta + "</p>\n</div>\n";
  if (!page.document.empty())
    html += "<a class=\"open\" href=\"" + page.filesHref + UrlPath(page.document) + "\">Open " +
            HtmlEscape(EntryName(page.document)) + "</a>\n";
  html += "</header>\n<main>\n";

  if (!page.damaged.empty()) {
    html += "<section class=\"damaged\"><h2>Damaged <span class=\"n\">" +
            std::to_string(page.damaged.size()) +
            "</span></h2>\n<p>These files arrived damaged and were not extracted; ask the sender "
            "for them again:</p>\n<ul>\n";
    for (const std::string& d : page.damaged) html += "<li>" + HtmlEscape(d) + "</li>\n";
    html += "</ul></section>\n";
  }
  if (files.empty()) html += "<p class=\"empty\">This package holds no files.</p>\n";
  html += "<div id=\"list\"></div>\n";
  if (!files.empty())
    html += "<noscript><p>This page lists the files with a script, which your browser does not "
            "run: <a href=\"" + page.filesHref + "\">open the files folder</a>.</p></noscript>\n";
  html += "</main>\n";
  if (!page.location.empty())
    html += "<footer>The files are in " + HtmlEscape(page.location) + "</footer>\n";
  if (!pictures.empty())
    html +=
        "<div class=\"lb\" id=\"lb\" hidden role=\"dialog\" aria-modal=\"true\" "
        "aria-label=\"Picture\">\n"
        "<img alt=\"\">\n<p><span class=\"name\"></span><span class=\"pos\"></span>"
        "<a class=\"file\">Open the file</a></p>\n"
        "<button class=\"prev\" type=\"button\" aria-label=\"Previous picture\">&#8249;</button>\n"
        "<button class=\"next\" type=\"button\" aria-label=\"Next picture\">&#8250;</button>\n"
        "<button class=\"close\" type=\"button\" aria-label=\"Close\">&#215;</button>\n</div>\n";
  html += "<script type=\"application/json\" id=\"data\">";
  AppendPageData(&html, pictures, docs, page);
  html += "</script>\n";
  html += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

bool WriteIndex(const std::string& path, const std::string& text, std::string* error) {
  plat::FileHandle h = plat::CreateAlways(path.c_str());
  if (h == plat::kInvalidFile) {
    *error = "cannot write " + path + ": " + plat::ErrorText();
    return false;
  }
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(text.size() - done, 1u << 20));
    uint32_t put = 0;
    ok = plat::WriteBytes(h, text.data() + done, chunk, &put);
    done += put;
  }
  std::string why = ok ? "" : plat::ErrorText();
  ok = plat::CloseFile(h) && ok;
  if (!ok) {
    plat::DeletePath(path.c_str());
    *error = "cannot write " + path + (why.empty() ? "" : ": " + why);
  }
  return ok;
}

}  // namespace viewer
