// The HTML pages over the repository: run list pages, the event journal, the empty page.
// Every text from outside (names, charge numbers, events) reaches a page escaped.
#include <filesystem>

#include "gui/repository/ImageRepository.h"
#include "gui/repository/RepositoryDetail.h"

using namespace repository_detail;

namespace {

constexpr int kRunsPerPage = 16;

// The src/ paths start from the folder the list pages lie in; kPageHead reaches the same folder
// with ../src from one level further down.
const wchar_t* const kListHead =
        L"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
        L"\"http://www.w3.org/TR/html4/strict.dtd\">\n"
        L"<HEAD>\n"
        L"<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
        L"<link rel=\"stylesheet\" href=\"src/repository.css\" type=\"text/css\" media=\"screen\" "
        L"/>\n"
        L"<script type=\"text/javascript\" src=\"src/jquery.js\"></script>\n"
        L"<script type=\"text/javascript\" src=\"src/thickbox.js\"></script>\n"
        L"<link rel=\"stylesheet\" href=\"src/thickbox.css\" type=\"text/css\" media=\"screen\" "
        L"/>\n"
        L"<script type=\"text/javascript\" src=\"src/repository.js\"></script>\n"
        L"<script type=\"text/javascript\" src=\"src/fixed.js\"></script>\n"
        L"</HEAD>\n"
        L"<BODY>\n";

// inlineId=events must match the id of the hidden event box that WriteRunPages writes after the
// menu.
const wchar_t* const kMenu =
        L"<div id=\"scrollDown\" class=\"menubutton\"><img src=\"src/scrollDown.png\" /></div>\n"
        L"<div id=\"scrollUp\" class=\"menubutton\"><img src=\"src/scrollUp.png\" /></div>\n"
        L"<div id=\"scrollBegin\" class=\"menubutton\"><img src=\"src/scrollBegin.png\" /></div>\n"
        L"<div id=\"showAll\" class= \"menubutton\"><img src=\"src/expand.png\" /></div>\n"
        L"<div id=\"hideAll\" class=\"menubutton\"><img src=\"src/collapse.png\" /></div>\n"
        L"<div id=\"showEvents\" class=\"menubutton\"><a "
        L"href=\"#TB_inline?height=600&width=800&inlineId=events&modal=true\" "
        L"class=\"thickbox\"><img class=\"linkimage\" src=\"src/events.png\" /></a></div>\n";

const wchar_t* const kClose =
        L"<div class=\"closebutton\" onClick=\"self.parent.tb_remove();\"><img "
        L"src=\"src/closebutton.png\"/></div>";

// Keeps three buttons at a fixed distance from the right edge: at a width of 1000, showEvents lies
// at 765, nextPage at 894 and lastPage at 944. showEvents is part of kMenu and always there; the
// other two are missing on some pages and so tested first. The script runs where it stands, so it
// has to follow the buttons.
const wchar_t* const kPositioning =
        L"<script type=\"text/javascript\">\n"
        L"var eventOffset =235;\n"
        L"var nextOffset = 106;\n"
        L"var lastOffset = 56;\n"
        L"function placeButtons() {\n"
        L"  var w = document.documentElement.clientWidth;\n"
        L"  document.getElementById('showEvents').style.left = (w - eventOffset) + 'px';\n"
        L"  var n = document.getElementById('nextPage');\n"
        L"  if (n) n.style.left = (w - nextOffset) + 'px';\n"
        L"  var l = document.getElementById('lastPage');\n"
        L"  if (l) l.style.left = (w - lastOffset) + 'px';\n"
        L"}\n"
        L"placeButtons();\n"
        L"window.onresize = placeButtons;\n"
        L"</script>\n";

// k counts from 0, while the heading shows k + 1. ExportHtml and CopyToDrive find the pages by the
// prefix "repository".
std::wstring PageName(int k) { return L"repository" + std::to_wstring(k) + L".html"; }

// The id also names the picture: nextPage shows src/nextPage.png. kPositioning looks up nextPage
// and lastPage by it.
std::wstring PageLink(const wchar_t* id, int k) {
    return std::wstring(L"<div id =\"") + id + L"\" class=\"menubutton\"><a href=\"" + PageName(k) +
           L"\"><img class=\"linkimage\" src=\"src/" + id + L".png\"></a></div>\n";
}

// Two runs of the same product on the same lane and setup share this text, so WriteRunBlock adds
// the run's index to keep the ids on a page apart.
std::wstring IdText(const ProductRun& r) {
    return std::to_wstring(r.laneUid) + L"_" + std::to_wstring(r.setupUid) + L"_" +
           std::to_wstring(r.productUid);
}

// Hidden until a Link() with the same id opens it. title and src go in as they are, so the caller
// escapes them.
std::wstring Box(const std::wstring& id, const std::wstring& title, const std::wstring& src) {
    return L"<div id=\"" + id + L"\" style=\"display:none\">" + kClose +
           L"<div class=\"subPageHead\">" + title + L"</div><iframe class=\"eif\" src=\"" + src +
           L"\" width=\"100%\" height=\"560px\">Your Browser does not support "
           L"iframes</iframe></div>";
}

std::wstring Link(const std::wstring& id, const wchar_t* text) {
    return L"<td class=\"tdLinks2\">\n<a href=\"#TB_inline?height=600&width=800&inlineId=" + id +
           L"&modal=true\" class=\"thickbox\">" + text + L"</a>\n</td>\n";
}

}  // namespace

// Builds the run's whole block in memory and writes it in one go. i is the run's index over all
// pages, not within its page. The values come from the run's own database, the .edb file beside
// its folder; without it the block keeps its head and an empty table.
void ImageRepository::WriteRunBlock(FILE* page, const ProductRun& run, int i) {
    const std::wstring id = IdText(run), idx = std::to_wstring(i);
    const std::wstring start = TimeText(run.start), end = TimeText(run.end);
    const std::wstring product = EscapeHtml(run.productName), lane = EscapeHtml(run.laneName);
    std::wstring out =
            L"<div class=\"productRun\">\n<div class=\"productRunHead\">" + start + L" - " + end;
    if (!run.chargeNumber.empty()) out += L" (" + EscapeHtml(run.chargeNumber) + L")";
    out += L" : <i class=\"product\">" + product + L"</i> : " + lane + L"</div>\n" +
           L"<div class=\"productRunBody\" style=\"display:none;\">\n<table border=\"0\">\n";
    const std::wstring title = start + L" - " + end + L" : " + product;
    const std::wstring runDir = plat::JoinPath(folder_, run.runName);
    sqlite3* rdb = nullptr;
    // Stays false when the file is missing, does not open or lacks the table, and then the links
    // under Misc are left out too.
    bool readable = false;
    std::wstring dbPath = runDir + L".edb";
    if (plat::FileExists(dbPath) &&
        sqlite3_open_v2(Native(dbPath).c_str(), &rdb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The column numbers in cells count on this order; 0 is the name.
        Stmt s(rdb, "SELECT pvname, timelinepath, histogrampath, reportpath FROM physicalvalues "
                    "ORDER BY pvid");
        // Set by the preparing alone: a run without values still gets its Misc row.
        readable = s.Ok();
        for (int j = 0; s.Row(); ++j) {
            // Run 1_2_3 at index 17 gives 1_2_3_17_0 for its first value; the letter then tells
            // its three boxes apart, so the id of the timeline box ends in 17_0t.
            const std::wstring cellId = id + L"_" + idx + L"_" + std::to_wstring(j);
            out += L"<tr>\n<td class=\"tdTitle\">" + EscapeHtml(s.Text(0)) + L"</td>";
            struct {
                const wchar_t *letter, *upper, *caption, *link;
                int column;
            } cells[] = {{L"t", L"TIMELINE", L"Timeline: ", L"Timeline", 1},
                         {L"h", L"HISTOGRAM", L"Histogram: ", L"Histogram", 2},
                         {L"r", L"REPORT", L"Report: ", L"Report", 3}};
            for (auto& c : cells) {
                std::wstring modal = L"hiddenModalContent_" + cellId + c.letter;
                out += L"<div id=\"" + modal + L"\" style=\"display:none\">" + c.upper + kClose +
                       L"<div class=\"subPageHead\">" + c.caption + title + L"</div><img src=\"" +
                       EscapeHtml(s.Text(c.column)) + L"\" /></div><td class=\"tdLinks\"><a " +
                       L"href=\"#TB_inline?height=570&width=730&inlineId=" + modal +
                       L"&modal=true\" class=\"thickbox\">" + c.link + L"</a></td>\n";
            }
            out += L"</tr>\n";
        }
    }
    // SQLite may hand out a handle even when opening fails, so it is closed in each case; null
    // does nothing. The statement is finalized by then, as its scope has ended.
    sqlite3_close_v2(rdb);
    if (readable) {
        const std::wstring name = EscapeHtml(run.runName);
        out += Box(L"img" + id + L"_" + idx, L"Images: " + title, name + L"\\images.html") +
               Box(L"rej" + id + L"_" + idx, L"Rejects: " + title, name + L"\\rejects.html") +
               Box(L"rejRep" + id + L"_" + idx, L"Reject-Report: " + title,
                   name + L"\\rejectreport.html");
        out += L"<tr>\n<td class=\"tdTitle2\">Misc</td>\n" +
               Link(L"img" + id + L"_" + idx, L"Images") +
               Link(L"rej" + id + L"_" + idx, L"Rejects");
        // Looked up in the repository itself even when the pages go to an export folder, because
        // the run folders are copied there only afterwards.
        if (plat::FileExists(plat::JoinPath(runDir, L"rejectreport.html")))
            out += Link(L"rejRep" + id + L"_" + idx, L"Reject-Report");
        out += L"</tr>\n";
    }
    // Closed also for a run whose own store could not be read: the page stays well formed.
    out += L"</table>\n</div>\n</div>\n";
    WritePage(page, out);
}

// folder must end in a separator. An empty list writes no page and returns true, so the callers
// use WriteEmptyPage for it.
bool ImageRepository::WriteRunPages(const std::wstring& folder, const std::vector<ProductRun>& runs,
                                    const std::function<void(int)>& progress) {
    // ExportHtml holds this lock already when it calls here, so it has to be a recursive one.
    std::lock_guard lock(RepositoryLock());
    const int total = int(runs.size());
    // Rounds up: 33 runs give (33 + 15) / 16 = 3 pages, the last with one run.
    const int n = (total + kRunsPerPage - 1) / kRunsPerPage;
    for (int k = 0; k < n; ++k) {
        FILE* page = OpenPage(folder + PageName(k));
        if (!page) return false;
        std::wstring out = std::wstring(kListHead) + L"<div id=\"heading\"></div>\n";
        out += n == 1 ? std::wstring(L"<div id=\"headingFloating\">Repository\n")
                      : L"<div id=\"headingFloating\">Repository " + std::to_wstring(k + 1) + L"/" +
                                std::to_wstring(n) + L"\n";
        out += kMenu;
        // Paging wraps around: of three pages, the first leads back to the third and the third on
        // to the first. The jumps to the first and last page are left out on that page itself.
        if (n > 1) {
            if (k > 0) out += PageLink(L"firstPage", 0);
            out += PageLink(L"prevPage", k > 0 ? k - 1 : n - 1);
            out += PageLink(L"nextPage", k + 1 < n ? k + 1 : 0);
            if (k + 1 < n) out += PageLink(L"lastPage", n - 1);
        }
        // Closes the floating heading, which stays open so far to take in the menu and the page
        // links.
        out += L"</div>\n<div id=\"events\" style=\"display:none\">" + std::wstring(kClose) +
               L"<div class=\"subPageHead\">Events</div><iframe class=\"eif\" src=\"events.html\" "
               L"width=\"100%\" height=\"560px\">Your Browser does not support "
               L"iframes</iframe></div>\n";
        // Must go out before the loop, since WriteRunBlock writes straight to the page.
        WritePage(page, out);
        for (int i = k * kRunsPerPage; i < std::min(total, (k + 1) * kRunsPerPage); ++i) {
            WriteRunBlock(page, runs[size_t(i)], i);
            // Counts over all pages: the fifth of 20 runs reports 25.
            if (progress) progress(100 * (i + 1) / total);
        }
        WritePage(page, std::wstring(kPositioning) + L"</BODY>");
        fclose(page);
    }
    return true;
}

// Takes the whole journal unless both limits are given. from is included and to is not, so an
// event at midnight belongs to one day's export only.
bool ImageRepository::WriteEventsPage(const std::wstring& folder, const SYSTEMTIME* from,
                                      const SYSTEMTIME* to) {
    std::lock_guard lock(RepositoryLock());
    if (!db_) return false;
    FILE* page = OpenPage(folder + L"events.html");
    if (!page) return false;
    std::wstring out =
            L"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
            L"\"http://www.w3.org/TR/html4/strict.dtd\">\n<HEAD>\n"
            L"<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
            L"<link rel=\"stylesheet\" href=\"src/table.css\" type=\"text/css\" media=\"screen\" "
            L"/>\n"
            L"<script type=\"text/javascript\" src=\"src/fixed.js\"></script>\n</HEAD>\n<BODY>\n"
            L"<TABLE>\n<TR class=\"tablehead\"><TD>#</TD><TD>Time</TD><TD>Event</TD></TR>\n";
    Stmt s(db_, from && to ? "SELECT * FROM events WHERE eventtime >= ?1 AND eventtime < ?2 "
                             "ORDER BY eventtime DESC"
                           : "SELECT * FROM events ORDER BY eventtime DESC");
    // Only the statement with limits has parameters to bind.
    if (from && to)
        s.Bind(1, int64_t(SystemTimeToUInt64(*from))).Bind(2, int64_t(SystemTimeToUInt64(*to)));
    while (s.Row()) {
        SYSTEMTIME t{};
        UInt64ToSystemTime(uint64_t(s.Int(1)), t);
        // Stored escaped; escaping the text again would show the references themselves.
        out += L"<tr>\n<td class=\"eventnumber\">" + std::to_wstring(s.Int(0)) +
               L"</td>\n<td class=\"eventtime\">" + TimeText(t) + L"</td>\n<td class=\"event\">" +
               s.Text(2) + L"</td>\n</tr>\n";
    }
    out += L"</TABLE>\n</BODY>";
    WritePage(page, out);
    fclose(page);
    return true;
}

// Takes the name of the first list page, so the repository opens under the same name with or
// without runs.
bool ImageRepository::WriteEmptyPage(const std::wstring& folder) {
    FILE* page = OpenPage(folder + PageName(0));
    if (!page) return false;
    WritePage(page,
              L"<HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
              L"<link rel=\"stylesheet\" href=\"src/repository.css\" type=\"text/css\" "
              L"media=\"screen\" />\n"
              L"<style type=\"text/css\">div { font-family: Arial; font-size: 20pt; color: "
              L"#FFBB33; text-align: center; top: 0; width: 100%; padding: 8px; background-color: "
              L"#444444; position: fixed; height: 45px; overflow: hidden; }</style>\n"
              L"</HEAD>\n<BODY style=\"background-color: #CCCCCC\"><div>Repository "
              L"empty!</div></BODY>");
    fclose(page);
    return true;
}

// Renews the pages in the repository folder, but only when exportPending_ is set. The flag is
// cleared only after both the run pages and the event page were written, so a failure there is
// made up by the next call.
void ImageRepository::ExportHtml(int days, const std::function<void(int)>& progress) {
    std::lock_guard lock(RepositoryLock());
    if (!exportPending_) {
        if (progress) progress(100);
        return;
    }
    if (!db_) return;
    std::error_code ec;
    // Old pages go first: with fewer runs than last time, the surplus ones would stay behind.
    for (auto& e : std::filesystem::directory_iterator(Native(folder_), ec)) {
        std::string name = e.path().filename().string();
        // "repository" and ".html" make 15 characters, so at least one more must lie between them:
        // repository0.html is removed, repository.html stays.
        if (name.rfind("repository", 0) == 0 && name.size() > 15 &&
            name.compare(name.size() - 5, 5, ".html") == 0)
            std::filesystem::remove(e.path(), ec);
    }
    const std::wstring folder = folder_ + L"\\";
    WriteStaticFiles(folder);  // a file that fails is not reported
    std::vector<ProductRun> runs;
    ReadRecentRuns(runs, days);
    if (runs.empty()) {
        WriteEmptyPage(folder);
        return;
    }
    if (!WriteRunPages(folder, runs, progress)) return;
    if (WriteEventsPage(folder, nullptr, nullptr)) exportPending_ = false;
}
