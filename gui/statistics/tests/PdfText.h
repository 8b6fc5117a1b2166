#pragma once
// Draws on one A4 PDF page at 96 dpi and reads the page's text back with pdftotext: lines
// top to bottom, blank lines dropped, runs of blanks as one, ligatures as their letters.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace pdftext {
// The text lines of a PDF file, as above.
std::vector<std::string> Read(const std::string& pdf);
std::vector<std::string>
DrawAndRead(const std::function<void(Gdiplus::Graphics&, const CRect& page)>& draw);
}  // namespace pdftext
