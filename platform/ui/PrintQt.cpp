#include "platform/ui/Print.h"

#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/text/Text.h"
#include "platform/ui/DcQt.h"

namespace {
struct PdfPrinter {
    std::wstring name;
    std::filesystem::path folder;
};

// "pdf:<name>:<folder>"; the folder may itself hold colons.
bool ParsePdfPrinter(PdfPrinter& out) {
    const char* setting = std::getenv("TESSARO_DEFAULT_PRINTER");
    if (!setting) return false;
    const std::string s = setting;
    if (s.rfind("pdf:", 0) != 0) return false;
    const size_t colon = s.find(':', 4);
    if (colon == std::string::npos || colon + 1 >= s.size()) return false;
    out.name = plat::Utf8ToWide(s.substr(4, colon - 4));
    out.folder = std::filesystem::path(s.substr(colon + 1));
    return !out.name.empty();
}

// A job's name as a file name: letters, digits, '-' and '_' only, so a title can never
// leave the printer's folder.
std::string SafeFileName(const std::wstring& name) {
    std::string out;
    for (wchar_t c : name)
        out += (c < 128 && (std::isalnum(int(c)) || c == L'-' || c == L'_')) ? char(c) : '_';
    return out.empty() ? std::string("job") : out;
}
}  // namespace

struct ui::PrintJob::Data {
    std::unique_ptr<QPdfWriter> pdf;
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<CDC> dc;
    bool started = false;
    std::wstring path;
};

namespace {
std::mutex g_setupLock;
ui::PrintSetup g_setup;

// The chosen printer when the print system has it, else the default one.
QPrinterInfo ChosenPrinter() {
    const std::wstring name = ui::GetPrintSetup().printer;
    if (!name.empty()) {
        const QPrinterInfo chosen = QPrinterInfo::printerInfo(QString::fromStdWString(name));
        if (!chosen.isNull()) return chosen;
    }
    return QPrinterInfo::defaultPrinter();
}
}  // namespace

std::vector<std::wstring> ui::PrinterNames() {
    PdfPrinter pdf;
    if (ParsePdfPrinter(pdf)) return {pdf.name};
    if (std::getenv("TESSARO_DEFAULT_PRINTER")) return {};
    std::vector<std::wstring> names;
    for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(name.toStdWString());
    return names;
}

void ui::SetPrintSetup(const PrintSetup& setup) {
    std::lock_guard<std::mutex> hold(g_setupLock);
    g_setup = setup;
}

ui::PrintSetup ui::GetPrintSetup() {
    std::lock_guard<std::mutex> hold(g_setupLock);
    return g_setup;
}

std::wstring ui::DefaultPrinterName() {
    PdfPrinter pdf;
    if (ParsePdfPrinter(pdf)) return pdf.name;
    if (std::getenv("TESSARO_DEFAULT_PRINTER")) return L"";  // set, but not a printer
    return QPrinterInfo::defaultPrinter().printerName().toStdWString();
}

ui::PrintJob::PrintJob() : data_(std::make_unique<Data>()) {}

ui::PrintJob::~PrintJob() { End(); }

bool ui::PrintJob::Start(const std::wstring& documentName) {
    if (data_->started) return false;
    PdfPrinter pdf;
    QPagedPaintDevice* device = nullptr;
    if (ParsePdfPrinter(pdf)) {
        static std::atomic<int> serial{0};
        std::error_code ec;
        std::filesystem::create_directories(pdf.folder, ec);
        const std::filesystem::path file =
                pdf.folder / (SafeFileName(documentName) + "-" + std::to_string(++serial) + ".pdf");
        data_->path = file.wstring();
        data_->pdf = std::make_unique<QPdfWriter>(QString::fromStdWString(data_->path));
        data_->pdf->setResolution(300);
        data_->pdf->setPageSize(QPageSize(QPageSize::A4));
        if (GetPrintSetup().landscape) data_->pdf->setPageOrientation(QPageLayout::Landscape);
        data_->pdf->setTitle(QString::fromStdWString(documentName));
        device = data_->pdf.get();
    } else {
        const QPrinterInfo info = ChosenPrinter();
        if (info.isNull()) return false;
        data_->printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        data_->printer->setDocName(QString::fromStdWString(documentName));
        if (GetPrintSetup().landscape) data_->printer->setPageOrientation(QPageLayout::Landscape);
        if (!data_->printer->isValid()) return false;
        device = data_->printer.get();
    }
    data_->dc = std::make_unique<CDC>();
    AttachPaintDevice(*data_->dc, device);
    if (!PainterOf(*data_->dc) || !PainterOf(*data_->dc)->isActive()) return false;
    data_->started = true;
    return true;
}

CDC* ui::PrintJob::GetDC() { return data_->started ? data_->dc.get() : nullptr; }

int ui::PrintJob::GetPageWidth() const {
    if (data_->pdf) return data_->pdf->width();
    return data_->printer ? data_->printer->width() : 0;
}

int ui::PrintJob::GetPageHeight() const {
    if (data_->pdf) return data_->pdf->height();
    return data_->printer ? data_->printer->height() : 0;
}

bool ui::PrintJob::NewPage() {
    if (!data_->started) return false;
    if (data_->pdf) return data_->pdf->newPage();
    return data_->printer && data_->printer->newPage();
}

int ui::PrintJob::GetDpiY() const {
    if (data_->pdf) return data_->pdf->resolution();
    return data_->printer ? data_->printer->resolution() : 0;
}

bool ui::PrintJob::End() {
    if (!data_->started) return false;
    data_->started = false;
    // Ending the context ends the painter, which finishes the page and the job.
    data_->dc.reset();
    data_->pdf.reset();
    data_->printer.reset();
    return true;
}

std::wstring ui::PrintJob::GetOutputPath() const { return data_->path; }
