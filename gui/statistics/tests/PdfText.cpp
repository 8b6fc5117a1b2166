/*
 * Turns a drawing callback into a temporary one-page PDF and returns the page's text as cleaned
 * lines. DrawAndRead finishes the file and passes its path to Read, which runs pdftotext and hands
 * the output to Lines. The file is removed once it has been read.
 */
#include "gui/statistics/tests/PdfText.h"

#include <QPageSize>
#include <QPdfWriter>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "platform/ui/DcQt.h"

namespace {
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string squeezed;
        for (char c : line) {
            if (c == '\f') continue;
            if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
            squeezed += c;
        }
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        // Each ligature is three bytes in UTF-8, hence the fixed length of 3; its replacement
        // holds no ligature, so the inner loop ends.
        for (auto [lig, letters] : {std::pair{"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}})
            for (size_t at; (at = squeezed.find(lig)) != std::string::npos;)
                squeezed.replace(at, 3, letters);
        if (!squeezed.empty()) lines.push_back(squeezed);
    }
    return lines;
}
}  // namespace

std::vector<std::string>
pdftext::DrawAndRead(const std::function<void(Gdiplus::Graphics&, const CRect& page)>& draw) {
    static std::atomic<int> serial{0};
    const std::string pdf =
            (std::filesystem::temp_directory_path() /
             ("pdftext_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".pdf"))
                    .string();
    {
        // QPdfWriter completes the file when it is destroyed, so this block has to close before
        // Read opens the PDF.
        QPdfWriter writer(QString::fromStdString(pdf));
        writer.setResolution(96);
        writer.setPageSize(QPageSize(QPageSize::A4));
        CDC dc;
        ui::AttachPaintDevice(dc, &writer);
        Gdiplus::Graphics g(&dc);
        draw(g, CRect(0, 0, writer.width(), writer.height()));
    }
    std::vector<std::string> lines = Read(pdf);
    std::filesystem::remove(pdf);
    return lines;
}

std::vector<std::string> pdftext::Read(const std::string& pdf) {
    std::string text;
    // If popen fails, the text stays empty and the caller gets an empty list.
    if (FILE* p = popen(("pdftotext -layout '" + pdf + "' -").c_str(), "r")) {
        char buf[4096];
        for (size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, k);
        pclose(p);
    }
    return Lines(text);
}
