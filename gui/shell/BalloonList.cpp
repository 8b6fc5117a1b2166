#include "gui/shell/BalloonList.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gui/shell/EventTable.h"
#include "gui/shell/StatusBarEventHandler.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace {

// 8-bit text in the Latin code page; characters beyond it become '?'.
std::string Narrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    return out;
}

std::wstring TexEscaped(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\\')
            out += L"\\textbackslash ";
        else if (c == L'%')
            out += L"\\%";
        else if (c == L'&')
            out += L"\\&";
        else if (c == 0xB5)
            out += L"u";
        else
            out.push_back(c);
    }
    return out;
}

const char* const kTexHeader[] = {
        "\\documentclass[pdftex]",
        "{scrartcl}",
        "\\usepackage[T1]{fontenc}",
        "\\usepackage[ansinew]{inputenc}",
        "\\usepackage{lmodern}",
        "\\usepackage{palatino}",
        "\\usepackage{longtable}",
        "\\usepackage{graphicx}",
        "\\usepackage{calc}",
        "\\usepackage{color}",
        "\\definecolor{norvo-red}{rgb}{0.93,0.09,0.31}",
        "\\definecolor{norvo-grey}{rgb}{0.47,0.47,0.48}",
        "\\usepackage{scrlayer-scrpage}",
        "\\lohead*{\\begin{addmargin}[-1.5in]{0in}",
        "\\begin{minipage}{1.5in}",
        "\\rotatebox{90}{",
        "\\colorbox{norvo-red}{",
        "\\begin{minipage}{16em}",
        "\\vspace{7em}",
        "\\textcolor{white}{\\normalsize Tessaro %s }",
        "\\end{minipage}",
        "} }",
        "\\end{minipage}",
        "\\vspace{-16em}",
        "\\end{addmargin}",
        "}",
        "\\rohead[ {\\includegraphics[scale=.1]{logo.png}}]{}",
        "\\lofoot*{\\begin{addmargin}[-1.5in]{0in}",
        "\\begin{minipage}{1.5in}",
        "\\textcolor{norvo-red}{\\rule{.8\\linewidth}{3em} }",
        "\\end{minipage}%",
        "\\begin{minipage}{\\linewidth}",
        "\\textcolor{norvo-red}{NORVO} \\\\ ",
        "\\textcolor{norvo-grey}{Service department}",
        "\\textcolor{norvo-red}{$|$} ",
        "\\textcolor{norvo-grey}{Tel. see service contract}",
        "\\textcolor{norvo-red}{$|$} ",
        "\\textcolor{norvo-grey}{Fax. see service contract}",
        "\\textcolor{norvo-red}{$|$} ",
        "\\textcolor{norvo-grey}{see service contract} \\\\ ",
        "\\rule{\\linewidth-1.5in}{.25pt} ",
        "\\end{minipage}",
        "\\end{addmargin}",
        "}",
        "\\rofoot*{\\thepage}",
        "\\cofoot*{}",
        "\\pagestyle{scrheadings}",
        "\\setkomafont{pageheadfoot}{\\tiny\\sffamily\\bfseries}",
        "\\begin{document}",
        "\\title{List of Tessaro Balloon Messages}",
        "\\author{Version %s}",
        "\\maketitle",
        "\\begin{longtable}{|l|l|p{\\columnwidth*2/3}|}\\hline ",
};

}  // namespace

bool DumpBalloonList(bool tex, const std::wstring& folder, const std::wstring& version,
                     const EventTable& table, const int* codes, size_t count) {
    std::vector<std::pair<int, int>> rows;  // code, priority
    for (size_t i = 0; i < count; ++i) rows.emplace_back(codes[i], static_cast<int>(i) + 1);
    std::sort(rows.begin(), rows.end());
    const std::wstring name =
            L"Tessaro" + version + (tex ? L"_BalloonMessages.tex" : L"_BalloonMessages.csv");
    FILE* f = plat::OpenFile(plat::JoinPath(folder, name), "wb");
    if (!f) return false;
    const std::string v = Narrow(version);
    if (tex) {
        for (const char* line : kTexHeader) {
            std::string text = line;
            if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, v);
            std::fprintf(f, "%s\r\n", text.c_str());
        }
        std::fputs("Balloon Number & Priority & Message \\\\ \\hline\r\n", f);
    } else {
        std::fputs("balloon number;priority;message\r\n", f);
    }
    for (const auto& [code, priority] : rows) {
        std::wstring message = table.LoadText(EVENT_TEXT_BASE_ID + code);
        for (wchar_t& c : message)
            if (c == L'\n' || c == L'\r') c = L' ';
        if (tex)
            std::fprintf(f, "%d & %d & %s \\\\ \\hline\r\n", code, priority,
                         Narrow(TexEscaped(message)).c_str());
        else
            std::fprintf(f, "%d;%d;%s\r\n", code, priority, Narrow(message).c_str());
    }
    if (tex) std::fputs("\\end{longtable}\r\n\\end{document}\r\n", f);
    return plat::FlushAndClose(f);
}
