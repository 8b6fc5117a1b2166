/*
 * Exports repositories of 0, 16 and 17 runs as HTML and checks the pages, their links and the
 * files they load. Sixteen runs fill a page, so these counts cover the empty page, a full one and
 * the step to a second. The text checks compare exact markup, while outside programs judge the
 * rest: xmllint the structure, node the scripts, ImageMagick the pictures and Chromium the pages
 * in use. Each test records and ends its runs first and then calls ExportHtml(), which writes
 * below Folder().
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/repository/ImageRepository.h"
#include "gui/repository/tests/FileText.h"

namespace fs = std::filesystem;

namespace {

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What libxml2's HTML parser says about the page's structure (an independent reader).
std::string StructureErrors(const fs::path& page) {
    // xmllint reports on stderr, and popen() reads only stdout, so the two are joined. The quotes
    // keep a path with blanks in one piece.
    std::string cmd = "xmllint --html --noout '" + page.string() + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    // Only complaints about the nesting of tags are kept; others that the parser may have, such as
    // on unknown tags, do not count as errors here.
    std::string errors;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("mismatch") != std::string::npos ||
            line.find("Unexpected end tag") != std::string::npos ||
            line.find("not closed") != std::string::npos)
            errors += line + "\n";
    return errors;
}

class Pages : public ::testing::Test {
protected:
    fs::path Folder() const { return work_ / "_repository"; }
    testsupport::ScratchFolder work_{"pages"};
};

TEST_F(Pages, SeventeenRunsMakeTwoLinkedPagesWithEveryTextEscaped) {
    ImageRepository repo(work_.SystemPath());
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 2, 3, L"Lane <i>", L"Ham & \"Eggs\"", L""));
        // Only run 0 gets a charge text. As the run that ended first it comes last in the export,
        // alone on the second page, where its block is looked for below.
        ASSERT_TRUE(repo.EndProductRun(i, 2, 3, i == 0 ? L"<script>alert(1)</script>" : L""));
    }
    repo.AddEvent(L"<script>alert(2)</script>");
    std::vector<int> progress;
    repo.ExportHtml(-1, [&](int p) { progress.push_back(p); });
    EXPECT_FALSE(repo.ExportPending());
    // One call for each run, not for each page.
    ASSERT_EQ(progress.size(), 17u);
    EXPECT_EQ(progress.back(), 100);

    std::string p0 = FileText(Folder() / "repository0.html"),
                p1 = FileText(Folder() / "repository1.html");
    EXPECT_FALSE(fs::exists(Folder() / "repository2.html"));
    EXPECT_EQ(Count(p0, "<div class=\"productRun\">"), 16u);
    EXPECT_EQ(Count(p1, "<div class=\"productRun\">"), 1u);
    EXPECT_NE(p0.find("Repository 1/2"), std::string::npos);
    // The first page has no link to the first page, and the last page none to the last. Previous
    // and next go round in a ring instead: with two pages both lead to the other page, from either
    // side.
    EXPECT_EQ(p0.find("id =\"firstPage\""), std::string::npos);
    EXPECT_NE(p0.find("id =\"prevPage\" class=\"menubutton\"><a href=\"repository1.html\""),
              std::string::npos);
    EXPECT_NE(p0.find("id =\"nextPage\" class=\"menubutton\"><a href=\"repository1.html\""),
              std::string::npos);
    EXPECT_NE(p0.find("id =\"lastPage\""), std::string::npos);
    EXPECT_NE(p1.find("id =\"firstPage\" class=\"menubutton\"><a href=\"repository0.html\""),
              std::string::npos);
    EXPECT_NE(p1.find("id =\"prevPage\" class=\"menubutton\"><a href=\"repository0.html\""),
              std::string::npos);
    EXPECT_NE(p1.find("id =\"nextPage\" class=\"menubutton\"><a href=\"repository0.html\""),
              std::string::npos);
    EXPECT_EQ(p1.find("id =\"lastPage\""), std::string::npos);

    // The first run ended last: its block with the charge number is the second page's.
    EXPECT_NE(p1.find(" (&#60;script&#62;alert(1)&#60;/script&#62;) : <i class=\"product\">Ham "
                      "&#38; &#34;Eggs&#34;</i> : Lane &#60;i&#62;</div>"),
              std::string::npos);
    // The checks above prove one place each; these two search both pages for text that slipped
    // through unescaped. The search includes "alert" because a script tag alone may be the page's
    // own.
    EXPECT_EQ((p0 + p1).find("<script>alert"), std::string::npos);
    EXPECT_EQ((p0 + p1).find("Lane <i>"), std::string::npos);
    std::string events = FileText(Folder() / "events.html");
    EXPECT_NE(events.find("<td class=\"event\">&#60;script&#62;alert(2)&#60;/script&#62;</td>"),
              std::string::npos);
    EXPECT_NE(events.find("<td class=\"event\">Tessaro started</td>"), std::string::npos);
    for (const char* page : {"repository0.html", "repository1.html", "events.html"})
        EXPECT_EQ(StructureErrors(Folder() / page), "") << page;

    // Nothing changed since: nothing is written again, progress hears 100 at once.
    fs::remove(Folder() / "repository1.html");
    progress.clear();
    // The deleted page does not come back: what decides is whether the repository changed, not
    // whether the files are there.
    repo.ExportHtml(-1, [&](int p) { progress.push_back(p); });
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_FALSE(fs::exists(Folder() / "repository1.html"));
}

// Sixteen is the limit: one run more would start a second page.
TEST_F(Pages, SixteenRunsMakeOnePageAndNoRunTheEmptyPage) {
    ImageRepository repo(work_.SystemPath());
    repo.ExportHtml(-1);
    EXPECT_NE(FileText(Folder() / "repository0.html").find("Repository empty!"), std::string::npos);
    // Writing the empty page does not settle the export; it stays pending.
    EXPECT_TRUE(repo.ExportPending());
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 0, 0, L"L", L"P", L""));
        ASSERT_TRUE(repo.EndProductRun(i, 0, 0, L""));
    }
    repo.ExportHtml(-1);
    std::string p0 = FileText(Folder() / "repository0.html");
    // The line ends right after the word, so a single page carries no count such as 1/2.
    EXPECT_NE(p0.find("<div id=\"headingFloating\">Repository\r\n"), std::string::npos);
    EXPECT_EQ(p0.find("menubutton\"><a href=\"repository"), std::string::npos);
    // One link to a reject box for each run, even though no rejects were stored.
    EXPECT_EQ(Count(p0, "inlineId=rej"), 16u);
    EXPECT_EQ(p0.find("Reject-Report</a>"), std::string::npos);  // no report was written
    EXPECT_FALSE(fs::exists(Folder() / "repository1.html"));
    EXPECT_EQ(StructureErrors(Folder() / "repository0.html"), "");
    // The support files the pages name are there; the scripts parse (node as the reader).
    for (const char* file : {"repository.js", "repository.css", "jquery.js", "thickbox.js",
                             "thickbox.css", "table.css", "fixed.js"}) {
        fs::path path = Folder() / "src" / file;
        EXPECT_TRUE(fs::exists(path)) << file;
        if (path.extension() == ".js") {
            // With --check node parses the script without running it, so names that exist only in
            // a browser, such as document, do no harm.
            std::string cmd = "node --check '" + path.string() + "' 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << file;
        }
    }
    // The pictures, as ImageMagick reads them: kind, size and frames.
    const std::pair<const char*, const char*> pictures[] = {
            {"loadingAnimation.gif", "GIF 208x13 GIF 208x13 GIF 208x13 GIF 208x13"},
            {"macFFBgHack.png", "PNG 25x25"}, {"scrollDown.png", "PNG 38x38"},
            {"scrollUp.png", "PNG 38x38"}, {"scrollBegin.png", "PNG 38x38"},
            {"expand.png", "PNG 38x38"}, {"collapse.png", "PNG 38x38"},
            {"events.png", "PNG 97x38"}, {"firstPage.png", "PNG 38x38"},
            {"prevPage.png", "PNG 38x38"}, {"nextPage.png", "PNG 38x38"},
            {"lastPage.png", "PNG 38x38"}, {"closebutton.png", "PNG 40x40"}};
    for (const auto& [file, kind] : pictures) {
        // identify prints the format once for each frame, so the GIF gives its text four times.
        // The blank at the end of the format parts the frames, and the last one is trimmed before
        // the comparison. Joining stderr makes an error message show up as a mismatch.
        const std::string cmd = "identify -format '%m %wx%h ' '" + (Folder() / "src" / file).string() + "' 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[256];
            while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
            pclose(p);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        EXPECT_EQ(out, kind) << file;
    }
}

// The pages as an operator reads them, in Debian's Chromium driven by playwright-core (pinned
// by browser/package-lock.json): links, one run open at a time, the events box, and a reject
// text shown as text with no dialog. The screenshots stay in the build folder.
TEST_F(Pages, ChromiumShowsLinksRunsEventsAndRejectTextsAsText) {
    const fs::path browser = fs::path(REPOSITORY_TEST_SOURCE_DIR) / "browser";
    // The browser is optional for a build: without it the test counts as skipped, not as failed.
    if (!fs::exists("/usr/bin/chromium") || !fs::exists(browser / "node_modules/playwright-core"))
        GTEST_SKIP() << "needs chromium and playwright-core (scripts/install-deps)";
    ImageRepository repo(work_.SystemPath());
    // Seventeen runs again, so that there is a second page to follow links to. Each has a reject
    // whose text would open a dialog if the page ran it.
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(repo.StoreProductRun(i, 0, 0, L"Lane 1", L"Ham", L""));
        ASSERT_TRUE(repo.StoreRejectImage(i, 0, 0, 1, nullptr, L"<script>alert(1)</script>"));
        ASSERT_TRUE(repo.EndProductRun(i, 0, 0, L""));
    }
    repo.ExportHtml(-1);
    const fs::path shots = fs::path(REPOSITORY_TEST_BINARY_DIR) / "browser_shots";
    fs::create_directories(shots);
    const std::string cmd = "node '" + (browser / "pages_check.js").string() + "' '" +
                            Folder().string() + "' '" + shots.string() + "' 2>&1";
    std::string out;
    // Stays -1 if the program cannot be started, so that the check for 0 below fails.
    int status = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        status = pclose(p);
    }
    EXPECT_EQ(status, 0) << out;
    // The exit status alone would also accept a script that ended early without an error; the
    // count proves that all eleven steps reported.
    EXPECT_EQ(Count(out, "ok "), 11u) << out;
    // The size tells a real picture from an empty or cut off file; what it shows is not compared.
    for (const char* shot : {"run-open.png", "events.png", "rejects.png"})
        EXPECT_GT(fs::file_size(shots / shot), 1000u) << shot;
}

}  // namespace
