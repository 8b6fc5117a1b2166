#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cstdlib>

#include "platform/ui/DcQt.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Print.h"

void ui::DefaultPageSize(int& width, int& height) {
    const char* setting = std::getenv("TESSARO_DEFAULT_PRINTER");
    const bool pdf = setting && std::string(setting).rfind("pdf:", 0) == 0;
    const PrintSetup setup = GetPrintSetup();
    if (!pdf && !setting) {
        QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdWString(setup.printer));
        if (info.isNull()) info = QPrinterInfo::defaultPrinter();
        if (!info.isNull()) {
            QPrinter printer(info, QPrinter::HighResolution);
            if (setup.landscape) printer.setPageOrientation(QPageLayout::Landscape);
            if (printer.isValid() && printer.width() > 0 && printer.height() > 0) {
                width = printer.width();
                height = printer.height();
                return;
            }
        }
    }
    // The PDF printer's page: nothing is written while nobody paints.
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QPdfWriter writer(&sink);
    writer.setResolution(300);
    writer.setPageSize(QPageSize(QPageSize::A4));
    if (setup.landscape) writer.setPageOrientation(QPageLayout::Landscape);
    width = writer.width();
    height = writer.height();
}

namespace {

constexpr COLORREF kBackground = RGB(128, 128, 128);
constexpr int kMargin = 12, kShadow = 3;

// The grey area with the page; scroll bars when the zoomed page is larger.
class PreviewArea : public CWnd {
public:
    QImage page;
    int zoom = 0;
    CPoint scroll;
    double fit = 0;  // the whole page's scale, taken without the bars

    // The page's rectangle in the area's client coordinates.
    CRect PageRect() const {
        CRect client;
        GetClientRect(&client);
        if (page.isNull()) return CRect();
        const double scale = std::max(0.01, fit) * (1 << zoom);
        const int w = std::max(1, int(page.width() * scale)), h = std::max(1, int(page.height() * scale));
        const int x = w + 2 * kMargin <= client.Width() ? (client.Width() - w) / 2 : kMargin - scroll.x;
        const int y = h + 2 * kMargin <= client.Height() ? (client.Height() - h) / 2 : kMargin - scroll.y;
        return CRect(x, y, x + w, y + h);
    }
    void Rescroll() {
        scroll = CPoint(0, 0);
        // The whole page needs no bars.
        ShowScrollBar(SB_HORZ, zoom > 0);
        ShowScrollBar(SB_VERT, zoom > 0);
        CRect client;
        GetClientRect(&client);
        if (zoom == 0 && !page.isNull())
            fit = std::min(double(client.Width() - 2 * kMargin) / page.width(),
                           double(client.Height() - 2 * kMargin) / page.height());
        const CRect p = PageRect();
        for (int bar : {SB_HORZ, SB_VERT}) {
            SCROLLINFO si;
            si.fMask = SIF_ALL;
            si.nMax = (bar == SB_HORZ ? p.Width() : p.Height()) + 2 * kMargin - 1;
            si.nPage = UINT(bar == SB_HORZ ? client.Width() : client.Height());
            SetScrollInfo(bar, &si);
        }
        Invalidate();
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_HSCROLL || message == WM_VSCROLL) {
            const int bar = message == WM_HSCROLL ? SB_HORZ : SB_VERT;
            SCROLLINFO si;
            GetScrollInfo(bar, &si);
            int pos = si.nPos;
            switch (LOWORD(wParam)) {
            case SB_LINEUP: pos -= 20; break;
            case SB_LINEDOWN: pos += 20; break;
            case SB_PAGEUP: pos -= int(si.nPage); break;
            case SB_PAGEDOWN: pos += int(si.nPage); break;
            case SB_THUMBPOSITION:
            case SB_THUMBTRACK: pos = int(HIWORD(wParam)); break;
            default: break;
            }
            pos = std::clamp(pos, 0, std::max(0, si.nMax + 1 - int(si.nPage)));
            SetScrollPos(bar, pos);
            (bar == SB_HORZ ? scroll.x : scroll.y) = pos;
            Invalidate();
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    BOOL OnEraseBkgnd(CDC*) override { return 1; }
    void OnSize(UINT, int, int) override {
        if (zoom != 0 || resizing_) return;
        resizing_ = true;
        Rescroll();
        resizing_ = false;
    }
    bool resizing_ = false;
    void OnPaint() override {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, kBackground);
        const CRect p = PageRect();
        if (p.IsRectEmpty()) return;
        dc.FillSolidRect(p.left + kShadow, p.top + kShadow, p.Width(), p.Height(), RGB(0, 0, 0));
        if (QPainter* painter = ui::PainterOf(dc)) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform);
            painter->drawImage(QRect(p.left, p.top, p.Width(), p.Height()), page);
        }
        CBrush edge(RGB(0, 0, 0));
        dc.FrameRect(&p, &edge);
    }
};

class PreviewFrame : public CFrameWnd {
public:
    std::function<void(UINT)> onCommand;
    static constexpr UINT kLater = WM_APP + 0x300;
    void Wire(PreviewArea* a, std::function<void(UINT)> command) {
        using P = ui::PrintPreview;
        onCommand = std::move(command);
        // The document has one page: the page buttons stay off.
        MapUpdateCommandUI(P::ID_PREVIEW_NUMPAGE, P::ID_PREVIEW_NEXT, [](CCmdUI* ui) { ui->Enable(false); });
        MapUpdateCommandUI(P::ID_PREVIEW_PREV, P::ID_PREVIEW_PREV, [](CCmdUI* ui) { ui->Enable(false); });
        MapUpdateCommandUI(P::ID_PREVIEW_ZOOMIN, P::ID_PREVIEW_ZOOMIN, [a](CCmdUI* ui) { ui->Enable(a->zoom < 2); });
        MapUpdateCommandUI(P::ID_PREVIEW_ZOOMOUT, P::ID_PREVIEW_ZOOMOUT, [a](CCmdUI* ui) { ui->Enable(a->zoom > 0); });
        // Handled after the button's own message returns: closing destroys the button.
        for (UINT id : {P::ID_PREVIEW_PRINT, P::ID_PREVIEW_ZOOMIN, P::ID_PREVIEW_ZOOMOUT, P::ID_PREVIEW_CLOSE})
            MapCommand(id, [this](UINT which) { PostMessage(kLater, which, 0); });
        MapMessage(kLater, [this](WPARAM id, LPARAM) -> LRESULT {
            if (onCommand) onCommand(UINT(id));
            return 0;
        });
        MapMessage(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT {
            PostMessage(kLater, P::ID_PREVIEW_CLOSE, 0);
            return 0;
        });
    }
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
            PostMessage(kLater, ui::PrintPreview::ID_PREVIEW_CLOSE, 0);
            return 1;
        }
        return CFrameWnd::PreTranslateMessage(msg);
    }
};

}  // namespace

struct ui::PrintPreview::Data {
    std::unique_ptr<PreviewFrame> frame;
    std::unique_ptr<CToolBar> tools;
    std::unique_ptr<PreviewArea> area;
    std::function<void()> print;
};

ui::PrintPreview::PrintPreview() : data_(std::make_unique<Data>()) {}
ui::PrintPreview::~PrintPreview() {
    Close();
    data_->area.reset();
    data_->tools.reset();
}

bool ui::PrintPreview::Open(CWnd* owner, const std::wstring& title, DrawPage draw,
                            std::function<void()> print) {
    Close();
    data_->area.reset();
    data_->tools.reset();
    data_->frame.reset();
    int w = 0, h = 0;
    DefaultPageSize(w, h);
    if (w <= 0 || h <= 0) return false;
    auto area = std::make_unique<PreviewArea>();
    area->page = QImage(w, h, QImage::Format_RGB32);
    area->page.fill(Qt::white);
    {
        CDC dc;
        AttachImage(dc, &area->page);
        if (draw) draw(&dc, w, h);
    }
    CRect r(0, 0, 800, 600);
    if (CWnd* top = owner ? owner->GetTopLevelParent() : nullptr) top->GetWindowRect(&r);
    auto frame = std::make_unique<PreviewFrame>();
    if (!frame->CreateEx(0, title, WS_OVERLAPPEDWINDOW, r, nullptr, 0)) return false;
    auto tools = std::make_unique<CToolBar>();
    tools->Create(frame.get());
    tools->SetButtons({ID_PREVIEW_PRINT, ID_PREVIEW_NEXT, ID_PREVIEW_PREV, ID_PREVIEW_NUMPAGE,
                       ID_PREVIEW_ZOOMIN, ID_PREVIEW_ZOOMOUT, ID_PREVIEW_CLOSE},
                      {L"&Print...", L"&Next Page", L"Pre&v Page", L"&Two Page", L"Zoom &In",
                       L"Zoom &Out", L"&Close"});
    CRect client;
    frame->GetClientRect(&client);
    if (!area->CreateEx(0, L"", WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL, client, frame.get(), 0xE900))
        return false;
    frame->SetContent(area.get());
    PreviewArea* a = area.get();
    Data* d = data_.get();
    frame->Wire(a, [this, d, a](UINT id) {
        if (id == ID_PREVIEW_ZOOMIN || id == ID_PREVIEW_ZOOMOUT) {
            a->zoom = std::clamp(a->zoom + (id == ID_PREVIEW_ZOOMIN ? 1 : -1), 0, 2);
            a->Rescroll();
            if (d->tools) d->tools->UpdateButtons();
        } else if (id == ID_PREVIEW_PRINT) {
            // The preview goes first, as the page is printed from the document.
            std::function<void()> job = d->print;
            Close();
            if (job) job();
        } else if (id == ID_PREVIEW_CLOSE) {
            Close();
        }
    });
    d->print = std::move(print);
    d->frame = std::move(frame);
    d->tools = std::move(tools);
    d->area = std::move(area);
    d->frame->RecalcLayout();
    d->area->Rescroll();
    d->tools->UpdateButtons();
    d->frame->ShowWindow(SW_SHOW);
    d->area->SetFocus();  // its keys (Escape) reach the preview
    return true;
}

void ui::PrintPreview::Close() {
    // The objects stay until the next preview or the end: Close may run in their handlers.
    if (data_->frame && data_->frame->GetSafeHwnd()) data_->frame->DestroyWindow();
}

bool ui::PrintPreview::IsOpen() const { return data_->frame && data_->frame->GetSafeHwnd(); }
CWnd* ui::PrintPreview::GetWindow() const { return IsOpen() ? data_->frame.get() : nullptr; }
CToolBar* ui::PrintPreview::GetToolBar() const { return IsOpen() ? data_->tools.get() : nullptr; }
int ui::PrintPreview::GetZoom() const { return data_->area ? data_->area->zoom : 0; }

CRect ui::PrintPreview::GetPageRect() const {
    if (!data_->area) return CRect();
    CRect p = data_->area->PageRect();
    data_->area->ClientToScreen(&p);
    return p;
}
