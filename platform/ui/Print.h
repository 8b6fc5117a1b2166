#pragma once
// Printing: the default printer and one-page jobs drawn through a device context. The
// setting TESSARO_DEFAULT_PRINTER "pdf:<name>:<folder>" names a printer that writes each job
// as a PDF file into the folder; without it the print system's default printer is used.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Dc.h"

namespace ui {
// The default printer's device name; empty when none is configured.
std::wstring DefaultPrinterName();
// The printers a job may go to: the configured PDF printer alone, else the print system's.
std::vector<std::wstring> PrinterNames();
// The program's choice for its later jobs (print setup): a printer of PrinterNames (empty:
// the default) and the page's orientation.
struct PrintSetup {
    std::wstring printer;
    bool landscape = false;
};
void SetPrintSetup(const PrintSetup& setup);
PrintSetup GetPrintSetup();

class PrintJob {
public:
    PrintJob();
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Starts a job of one page on the chosen (else the default) printer, in the chosen
    // orientation; false when it has no device.
    bool Start(const std::wstring& documentName);
    CDC* GetDC();
    // The printable area in device pixels.
    int GetPageWidth() const;
    int GetPageHeight() const;
    // Ends the page and starts the next one; false when the device refuses.
    bool NewPage();
    // The device's vertical resolution in pixels per inch.
    int GetDpiY() const;
    // Ends the page and the job (the PDF printer's file is complete then).
    bool End();
    // The file a PDF printer wrote or writes; empty for other printers.
    std::wstring GetOutputPath() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};
}  // namespace ui

class CToolBar;

namespace ui {
// The size in device pixels of a page of the chosen (else the default) printer in the chosen
// orientation (a PDF printer's: A4 at 300 dpi); A4 at 300 dpi when there is no printer.
void DefaultPageSize(int& width, int& height);

// The print preview: a window over its owner's that shows the page as the default printer
// would print it, white on grey, with its tool row ("&Print...", "&Next Page", "Pre&v Page",
// "&Two Page", "Zoom &In", "Zoom &Out", "&Close"). A one-page document leaves the page buttons
// off. Zoom 0 shows the whole page, 1 and 2 twice and four times as large with scroll bars.
// "&Print..." closes the preview and prints; "&Close" and Escape close it.
class PrintPreview {
public:
    using DrawPage = std::function<void(CDC* dc, int pageWidth, int pageHeight)>;
    PrintPreview();
    ~PrintPreview();
    PrintPreview(const PrintPreview&) = delete;
    PrintPreview& operator=(const PrintPreview&) = delete;
    static constexpr UINT ID_PREVIEW_CLOSE = 0xE300, ID_PREVIEW_NEXT = 0xE302,
                          ID_PREVIEW_PREV = 0xE303, ID_PREVIEW_PRINT = 0xE304,
                          ID_PREVIEW_ZOOMIN = 0xE305, ID_PREVIEW_ZOOMOUT = 0xE306,
                          ID_PREVIEW_NUMPAGE = 0xE301;
    // Draws the page once and shows it; false when the window cannot be made.
    bool Open(CWnd* owner, const std::wstring& title, DrawPage draw, std::function<void()> print);
    void Close();
    bool IsOpen() const;
    CWnd* GetWindow() const;
    CToolBar* GetToolBar() const;
    int GetZoom() const;
    // Where the page shows in the window's client area (screen pixels, scrolled).
    CRect GetPageRect() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};
}  // namespace ui
