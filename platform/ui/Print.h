#pragma once
// Printing: the default printer and one-page jobs drawn through a device context. The
// setting TESSARO_DEFAULT_PRINTER "pdf:<name>:<folder>" names a printer that writes each job
// as a PDF file into the folder; without it the print system's default printer is used.
#include <memory>
#include <string>

#include "platform/ui/Dc.h"

namespace ui {
// The default printer's device name; empty when none is configured.
std::wstring DefaultPrinterName();

class PrintJob {
public:
    PrintJob();
    ~PrintJob();
    PrintJob(const PrintJob&) = delete;
    PrintJob& operator=(const PrintJob&) = delete;

    // Starts a job of one page on the default printer; false when it has no device.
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
