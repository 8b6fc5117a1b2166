// The operator screen of the image view: the picture of a lane on the touch screen with its
// header, notices, queue indicator, reject frame and physical values.
#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <iterator>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/app/NorvoView.h"
#include "gui/statistics/ValueBarPainter.h"
#include "gui/controls/GuiColors.h"
#include "gui/services/GuiConfig.h"
#include "imagefile/CDib.h"
#include "platform/sync/Sync.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/reject/BlendBatch.h"

namespace gp = Gdiplus;

namespace {

// Colours are ARGB, with alpha in the top byte. 0x80 is about half opaque, so the picture shows
// through bands and frames in these colours, while 0xFF in the label grey is opaque. None of them
// is 0, which lets DrawRejectFrame use 0 for "no frame".
constexpr gp::ARGB kHalfBlack = 0x80000000;
constexpr gp::ARGB kHalfGreen = 0x8000FF00;
constexpr gp::ARGB kHalfRed = 0x80FF0000;
constexpr gp::ARGB kLabelGrey = 0xFFC0C0C0;

// Falls back to the built-in English text when the string resource is missing or empty, so a label
// is not blank for lack of a translation. The fallback must not be null.
std::wstring Res(UINT id, const wchar_t* fallback) {
    std::wstring text = ui::LoadStringRes(id);
    return text.empty() ? std::wstring(fallback) : text;
}

// RectF takes x, y, width and height, not right and bottom. A combined rectangle may start at a
// negative left or top, and these pass through unchanged.
gp::RectF ToF(const CRect& r) {
    return gp::RectF(float(r.left), float(r.top), float(r.Width()), float(r.Height()));
}

// Runs the callback under the core's critical section (or without, when there is no core).
template <typename F>
auto UnderCore(F&& f) {
    GuiCore* core = GetGuiCore();
    std::unique_ptr<plat::CriticalSectionLock> guard;
    // The guard lives until the callback's result has been formed, so what f returns was read
    // under the lock. The result is returned by value; a pointer in it would outlive the lock,
    // which is why the callers copy out plain values or whole records.
    if (core) guard = std::make_unique<plat::CriticalSectionLock>(core->GetCoreLock());
    return f();
}

}  // namespace

// Assumes that the frames have equal size and touch: side by side for two or three views, in a 2 x
// 2 grid for four. Coordinates stay relative to this frame. With a client of 0..100 and two views,
// index 0 gets 0..200 and index 1 gets -100..100, so both describe the same area on the screen.
// Another view count or index leaves the rectangle as it is.
CRect CNorvoView::CombineRect(CRect r, int views, int index) {
    const CRect o = r;
    if (views == 2) {
        if (index == 0) r.right = 2 * o.right - o.left;
        if (index == 1) r.left = 2 * o.left - o.right;
    } else if (views == 3) {
        if (index == 0) r.right = 3 * o.right - 2 * o.left;
        if (index == 1) {
            r.left = 2 * o.left - o.right;
            r.right = 2 * o.right - o.left;
        }
        // Two frames lie to the left: a client of 0..100 becomes -200..100.
        if (index == 2) r.left = 3 * o.left - 2 * o.right;
    } else if (views == 4) {
        if (index == 0 || index == 2) r.right = 2 * o.right - o.left;
        if (index == 1 || index == 3) r.left = 2 * o.left - o.right;
        if (index == 0 || index == 1) r.bottom = 2 * o.bottom - o.top;
        if (index == 2 || index == 3) r.top = 2 * o.top - o.bottom;
    }
    return r;
}

// Leaves rect untouched without a document or frame, so callers fill it with their client
// rectangle first. What is drawn in the result is cut off at this window's edge, and the
// neighbouring frames draw the remaining parts themselves.
void CNorvoView::GetCombinedRect(CRect& rect) const {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (doc && frame) rect = CombineRect(rect, doc->GetViewCount(), frame->m_viewIndex);
}

// Squares are one size wide with a gap of the same size. For width 1000 and n = 5, size is 10 and
// x0 is (1000 - 80) / 2 - 5 = 455, so the squares start at 455, 475 up to 535 and the row is
// centred on 500. The row ends one square's size above the bottom edge.
CNorvoView::QueueGeometry CNorvoView::GetQueueGeometry(int width, int height, int n) {
    QueueGeometry q;
    q.size = std::max(width / 100, 3);
    // The drawing loop in DrawQueueIndicator steps by 2 * size, so this spacing and that step have
    // to be changed together.
    q.x0 = (width - (n - 1) * width / 50) / 2 - q.size / 2;
    q.y = height - 2 * q.size;
    return q;
}

CNorvoView::ValueRows CNorvoView::GetValueRows(int width, int height, int rows) {
    ValueRows v;
    v.margin = width / 20;
    v.bar = height / 15.0;
    v.text = v.bar / 1.2;
    // Each row takes a text and a bar. For 1000 x 600 and 10 rows, margin is 50, bar 40 and text
    // 33.3; the 733 needed exceed the 500 available, so the bar shrinks to 27.27 and the text to
    // 22.7, together 499.95 for ten rows.
    if (rows > 0 && (v.text + v.bar) * rows > height - 2 * v.margin) {
        // With text = bar / 1.2 a row is 1.8333 bars high, so the bar's share of a row is 1 /
        // 1.8333 = 0.54545. The factor is rounded down so that the rows stay just inside the
        // margins. It must change if the 1.2 does.
        v.bar = (height - 2 * v.margin) * 0.5454 / rows;
        v.text = v.bar / 1.2;
    }
    return v;
}

// The result is cast to BYTE by DrawNotice: an intensity of -5 would become 251 there, but is
// clamped to 0 here.
int CNorvoView::NoticeAlpha(int intensity, bool acquisitionOff) {
    return acquisitionOff ? 255 : std::clamp(intensity, 0, 255);
}

// Paints in layers, so the order of the calls matters: the picture, the header, the banner below
// it, then the smaller marks, and the batch panel last because its veil covers the whole client
// area.
void CNorvoView::DrawOperatorScreen(CDC* dc) {
    CNorvoDoc* doc = GetNorvoDoc();
    CRect client;
    GetClientRect(&client);
    gp::Graphics g(dc);
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAliasGridFit);
    const CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    // Image type 5 shows the product photo instead of the lane's picture. The header gets no
    // repaint callback here, since the photo carries no object marks; banner, view number, notice,
    // barcode and queue are left out.
    if (doc && settings.showImageType == 5) {
        DrawProductPhoto(g);
        // DrawHeader may return early without setting this, and is not called for other title
        // types. The client's top is then the right limit for DrawRejectFrame.
        int top = client.top;
        if (settings.showTitleType == 0 || settings.showTitleType == 1) DrawHeader(g, {}, &top);
        DrawRejectFrame(g, top);
        DrawPhysicalValues(g);
        DrawBatchPanel(g);
        return;
    }
    // The picture is stretched over the whole client area without keeping its proportions.
    const dib::Rect whole{client.left, client.top, client.right, client.bottom};
    if (dib_ && dibWidth_ > 0 && dibHeight_ > 0) {
        dib_->Draw(dc, whole, dib::Rect{0, 0, dibWidth_, dibHeight_}, 0, 1);
    } else {
        gp::SolidBrush white{gp::Color(GuiColorWhite)};
        g.FillRectangle(&white, ToF(client));
    }
    // Without a document the background is still painted, so the window does not keep old pixels.
    if (!doc) return;
    // The object marks stay below the header band: its text is never crossed by them.
    const auto unmarked = [&](int bottom) {
        if (!dib_ || !unmarkedDib_) return;
        // The clip is narrowed on the shared DC, so it has to be restored, or later drawing would
        // be confined to the header's strip.
        const int saved = dc->SaveDC();
        dc->IntersectClipRect(client.left, client.top, client.right, bottom);
        // Uses the same source and target rectangles as the marked picture, so the two line up
        // pixel for pixel at the lower edge of the band. This needs both bitmaps to have the same
        // size.
        unmarkedDib_->Draw(dc, whole, dib::Rect{0, 0, dibWidth_, dibHeight_}, 0, 1);
        dc->RestoreDC(saved);
    };
    int top = client.top;
    // y is the header's height and places the banner directly below it; it is 0 when there is no
    // header.
    const int y = settings.showTitleType == 0 || settings.showTitleType == 1
                          ? DrawHeader(g, unmarked, &top)
                          : 0;
    GuiCore* core = GetGuiCore();
    if (core && core->IsLanePipeActive(doc->GetLaneIndex()))
        DrawRejectNextBanner(g, y);
    else if (cancel_)
        cancel_->ShowWindow(SW_HIDE);
    DrawViewNumber(g);
    CNorvoAppDocs* app = GetAppDocs();
    // With acquisition off the notice appears even if the document has none to show, because
    // DrawNotice then uses its own text.
    if (doc->IsNoticeShown() || (app && !app->IsAcquisitionRunning())) DrawNotice(g);
    if (doc->GetCurrentImage() && !doc->GetCurrentImage()->barcode.empty()) DrawBarcode(g);
    DrawQueueIndicator(g);
    DrawRejectFrame(g, top);
    DrawPhysicalValues(g);
    DrawBatchPanel(g);
}

void CNorvoView::DrawProductPhoto(gp::Graphics& g) {
    CRect client;
    GetClientRect(&client);
    gp::SolidBrush white{gp::Color(GuiColorWhite)};
    // The photo rarely fills both dimensions, so the white fill provides the strips beside or
    // above and below it.
    g.FillRectangle(&white, ToF(client));
    CNorvoDoc* doc = GetNorvoDoc();
    gp::Bitmap* photo = doc ? doc->GetProductPhoto() : nullptr;
    if (!photo || photo->GetWidth() == 0 || photo->GetHeight() == 0) return;
    CRect rect = client;
    // With several views the photo spans all of them and this frame shows its own part.
    GetCombinedRect(rect);
    const double pw = photo->GetWidth(), ph = photo->GetHeight();
    const double w = rect.Width(), h = rect.Height();
    // Protects the division below; a minimised or very flat window has no height.
    if (h <= 0) return;
    // As large as fits, centred across the other dimension.
    if (w / h > pw / ph) {
        // The area is wider than the photo, so height decides. A 400 x 300 photo in 1000 x 600 is
        // drawn 800 wide, with 100 left free on either side.
        const double drawn = h / ph * pw;
        g.DrawImage(photo, gp::RectF(float(rect.left + (w - drawn) / 2), float(rect.top),
                                     float(drawn), float(h)));
    } else {
        const double drawn = w / pw * ph;
        g.DrawImage(photo, gp::RectF(float(rect.left), float(rect.top + (h - drawn) / 2), float(w),
                                     float(drawn)));
    }
}

// Returns the band's height, or 0 when nothing is drawn. In that case `under` is not called and
// *bottom keeps its value, so the caller must initialise it.
int CNorvoView::DrawHeader(gp::Graphics& g, const std::function<void(int bottom)>& under,
                           int* bottom) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame) return 0;
    // With four views the band runs across the upper two frames; the lower two have none.
    if (doc->GetViewCount() == 4 && frame->m_viewIndex >= 2) return 0;
    CRect rect;
    GetClientRect(&rect);
    GetCombinedRect(rect);
    // The division is done in integers: a shorter side of 600 gives 600 / 48 + 9 = 21 pixels.
    const gp::Font font(GUI_FONT_NAME, float(std::min(rect.Width(), rect.Height()) / 48 + 9),
                        gp::FontStyleRegular, gp::UnitPixel);
    // Labels (with their colon and blank, the circle with its blank) light grey, names white.
    struct Run {
        std::wstring text;
        bool label;
    };
    const std::wstring product = Res(3235, L"Product") + L": ";
    std::vector<Run> runs;
    CNorvoAppDocs* app = GetAppDocs();
    // The lane is named only when there are at least two to tell apart.
    if (!app || app->GetLaneCount() < 2) {
        runs = {{product, true}, {doc->GetProductName(), false}};
    } else {
        runs = {{Res(3231, L"Lane") + L": ", true},
                {doc->GetLaneName() + L" ", false},
                {std::wstring(1, wchar_t(9679)) + L" ", true},
                {product, true},
                {doc->GetProductName(), false}};
    }
    std::wstring text;
    std::vector<gp::CharacterRange> labels, names;
    int at = 0;  // character ranges count UTF-16 units
    // Builds the text and its ranges together, so the ranges follow each other without gaps. With
    // the fallback texts, "Lane: " is label range (0, 6) and a lane name "A " is name range (6,
    // 2). A run added above needs no further bookkeeping.
    for (const Run& run : runs) {
        const int length = int(plat::WideToUtf16(run.text).size());
        (run.label ? labels : names).emplace_back(at, length);
        text += run.text;
        at += length;
    }
    // The first match wins: validation is shown green even while only rejects are displayed, and
    // red hides the colour for position 0.
    gp::ARGB band = kHalfBlack;
    if (doc->IsValidation())
        band = kHalfGreen;
    else if (GetGuiConfig().GetShowJustRejectImages() || doc->IsRejectShown())
        band = kHalfRed;
    else if (doc->GetPosition() == 0)
        band = GuiColorMedium;
    // Several runs end in a blank. GDI+ leaves trailing blanks out of its measurements unless told
    // otherwise, and NoWrap keeps the header on one line.
    const int flags = gp::StringFormatFlagsNoWrap | gp::StringFormatFlagsMeasureTrailingSpaces;
    gp::StringFormat format(flags);
    const gp::RectF layout = ToF(rect);
    gp::RectF measured;
    g.MeasureString(text, -1, &font, layout, &format, &measured);
    // Rounded up, so that a pixel row the band covers only in part is repainted as well.
    const int bandBottom = int(std::ceil(measured.Y + measured.Height));
    // Must come before the band is filled: the half-transparent band would let the object marks
    // shine through, and a later repaint would erase the band.
    if (under) under(bandBottom);
    if (bottom) *bottom = bandBottom;
    gp::SolidBrush bandBrush{gp::Color(band)};
    g.FillRectangle(&bandBrush, gp::RectF(layout.X, measured.Y, layout.Width, measured.Height));
    // The whole text each time, so both colours keep one layout; only the clip differs.
    const auto drawParts = [&](const std::vector<gp::CharacterRange>& ranges, gp::ARGB colour) {
        gp::StringFormat measuring(flags);
        measuring.SetMeasurableCharacterRanges(int(ranges.size()), ranges.data());
        std::vector<gp::Region> parts(ranges.size());
        g.MeasureCharacterRanges(text, -1, &font, layout, &measuring, int(parts.size()),
                                 parts.data());
        gp::Region clip;
        for (const gp::Region& part : parts) clip.Union(&part);
        gp::SolidBrush brush{gp::Color(colour)};
        g.SetClip(&clip);
        g.DrawString(text, -1, &font, layout, &format, &brush);
        g.ResetClip();
    };
    drawParts(labels, kLabelGrey);
    drawParts(names, GuiColorWhite);
    return int(measured.Height);
}

void CNorvoView::DrawRejectNextBanner(gp::Graphics& g, int y) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame) return;
    if (doc->GetViewCount() == 4 && frame->m_viewIndex >= 2) return;
    CRect client;
    GetClientRect(&client);
    const std::wstring text = Res(4032, L"Next object will be rejected!");
    // A client height of 600 gives 50 * 0.75 = 37.5 pixels; below 360 the minimum of 30 applies
    // and the font stays at 22.5.
    const gp::Font font(GUI_FONT_NAME, float(std::max(client.Height() / 12, 30)) * 0.75f,
                        gp::FontStyleRegular, gp::UnitPixel);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::RectF measured;
    g.MeasureString(text, -1, &font, ToF(client), &format, &measured);
    // Only the height is taken from the measured text; the band itself runs over this frame's full
    // client width, not over the combined rectangle.
    const gp::RectF band(measured.X, float(y), float(client.Width()), measured.Height);
    gp::SolidBrush black{gp::Color(kHalfBlack)}, white{gp::Color(GuiColorWhite)};
    g.FillRectangle(&black, band);
    g.DrawString(text, -1, &font, band, &format, &white);
    // The banner may appear in several frames, but the button is placed in one: the sole view, or
    // the one with index 1. It is 80 x 28, ends 10 pixels before the right edge and is centred on
    // the band. It is only positioned here, not shown.
    if (cancel_ && (doc->GetViewCount() <= 1 || frame->m_viewIndex == 1))
        cancel_->MoveWindow(int(band.X) + client.Width() - 90, y + int(band.Height) / 2 - 14, 80,
                            28);
}

void CNorvoView::DrawViewNumber(gp::Graphics& g) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame || doc->GetViewCount() <= 1) return;
    CRect client;
    GetClientRect(&client);
    // A 16 pixel circle that keeps 5 pixels from the right and bottom edges.
    const gp::RectF circle(float(client.right - 21), float(client.bottom - 21), 16, 16);
    g.SetSmoothingMode(gp::SmoothingModeHighQuality);
    gp::SolidBrush black{gp::Color(kHalfBlack)}, white{gp::Color(GuiColorWhite)};
    g.FillEllipse(&black, circle);
    const gp::Font font(GUI_FONT_NAME, 13, gp::FontStyleBold, gp::UnitPixel);
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetAlignment(gp::StringAlignmentCenter);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    // The index counts from 0, the number shown from 1.
    g.DrawString(std::to_wstring(frame->m_viewIndex + 1), -1, &font, circle, &format, &white);
    g.SetSmoothingMode(gp::SmoothingModeHighSpeed);
}

void CNorvoView::DrawNotice(gp::Graphics& g) {
    CNorvoDoc* doc = GetNorvoDoc();
    if (!doc) return;
    CRect rect;
    GetClientRect(&rect);
    GetCombinedRect(rect);
    CNorvoAppDocs* app = GetAppDocs();
    // A missing application object counts as running, in line with the test in DrawOperatorScreen.
    const bool off = app && !app->IsAcquisitionRunning();
    const std::wstring text = off ? Res(3247, L"Acquisition off") : doc->GetNotice();
    const BYTE a = BYTE(NoticeAlpha(doc->GetNoticeIntensity(), off));
    // Takes red, green and blue from the constant but replaces its alpha, so the fill fades
    // together with the outline.
    gp::Color fill(a, BYTE(GuiColorMedium >> 16), BYTE(GuiColorMedium >> 8), BYTE(GuiColorMedium));
    if (doc->IsValidation())
        fill = gp::Color(a, 0, 255, 0);
    else if (doc->IsRejectShown())
        fill = gp::Color(a, 255, 0, 0);
    const gp::Pen outline(gp::Color(a, 255, 255, 255), 2);
    const gp::FontFamily family(GUI_FONT_NAME);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentCenter);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::GraphicsPath path;
    // The text is turned into a path so that it can have an outline. It is centred in the combined
    // rectangle, so each frame shows its part of one text across all views.
    path.AddString(text, -1, &family, gp::FontStyleBold, float(rect.Width() / 20 + 9), ToF(rect),
                   &format);
    g.SetSmoothingMode(gp::SmoothingModeAntiAlias);
    // Outline first, fill second: the fill covers the inner half of the 2 pixel stroke, which
    // keeps the letters at full weight.
    g.DrawPath(&outline, &path);
    gp::SolidBrush brush(fill);
    g.FillPath(&brush, &path);
    g.SetSmoothingMode(gp::SmoothingModeDefault);
}

void CNorvoView::DrawBarcode(gp::Graphics& g) {
    CNorvoDoc* doc = GetNorvoDoc();
    if (!doc || !doc->GetCurrentImage()) return;
    CRect client;
    GetClientRect(&client);
    // Landscape goes by height, portrait by width: 1024 x 768 gives 768 / 40 + 9 = 28, while 768 x
    // 1024 gives 768 / 20 + 9 = 47.
    const int size =
            client.Width() > client.Height() ? client.Height() / 40 + 9 : client.Width() / 20 + 9;
    const gp::Font font(GUI_FONT_NAME, float(size), gp::FontStyleBold, gp::UnitPixel);
    // A reference into the current image, not a copy: that image has to stay alive until the text
    // is drawn.
    const std::wstring& text = doc->GetCurrentImage()->barcode;
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    gp::RectF measured;
    g.MeasureString(text, -1, &font, ToF(client), &format, &measured);
    // The box is as large as the measured text and sits in the lower left corner.
    const gp::RectF box(float(client.left), float(client.bottom) - measured.Height, measured.Width,
                        measured.Height);
    gp::SolidBrush black{gp::Color(kHalfBlack)}, white{gp::Color(GuiColorWhite)};
    g.FillRectangle(&black, box);
    g.DrawString(text, -1, &font, box, &format, &white);
}

void CNorvoView::DrawQueueIndicator(gp::Graphics& g) {
    CNorvoDoc* doc = GetNorvoDoc();
    if (!doc) return;
    const bool rejectsOnly = GetGuiConfig().GetShowJustRejectImages();
    // Without a processor the count is 0 and nothing is drawn.
    const int n = UnderCore([&] {
        GuiIfc* gui = doc->GetGuiProcessor();
        return gui ? (rejectsOnly ? gui->GetRejectFill() : gui->GetImageFill()) : 0;
    });
    if (n <= 0) return;
    if (doc->GetPosition() != 0) g.SetSmoothingMode(gp::SmoothingModeHighQuality);
    CRect client;
    GetClientRect(&client);
    const QueueGeometry q = GetQueueGeometry(client.Width(), client.Height(), n);
    // Offset 0 marks the rightmost square, the latest image, and negative offsets move left: with
    // n = 5 and offset -2, square 2 is filled. An offset outside the row fills none.
    const int current = n - 1 + (rejectsOnly ? doc->GetRejectOffset() : doc->GetImageOffset());
    for (int i = 0; i < n; ++i) {
        // The lock is taken afresh for each square and released in between, so the processor is
        // fetched and tested again rather than kept from the count above.
        const gp::ARGB colour = UnderCore([&] {
            GuiIfc* gui = doc->GetGuiProcessor();
            if (!gui) return GuiColorMedium;
            // The queue is a ring. The rightmost square, i = n - 1, is the latest index and the
            // others go back from it. With latest index 2, n = 5 and a queue of 20, square 0 gives
            // -2, which wraps to 18.
            int k = i + (rejectsOnly ? gui->GetLatestRejectIndex() : gui->GetLatestImageIndex()) -
                    n + 1;
            if (k < 0) k += gui->GetQueueSize();
            ImageInfo* image = rejectsOnly ? gui->GetRejectImage(k) : gui->GetImage(k);
            // The flag must be read before the reference is given back, as the image may be gone
            // after Release.
            const bool rejected = image && image->rejected;
            if (image) image->Release();
            if (rejected) return gp::ARGB{0xFFFF0000};
            return doc->GetPosition() != 0 ? GuiColorGray : GuiColorMedium;
        });
        const float x = float(client.left + q.x0 + 2 * q.size * i), y = float(q.y);
        if (i == current) {
            gp::SolidBrush brush{gp::Color(colour)};
            // Half a pixel larger on each side, so the filled square covers the same area as an
            // outlined one with its 1 pixel pen.
            g.FillRectangle(&brush, x - 0.5f, y - 0.5f, float(q.size + 1), float(q.size + 1));
        } else {
            const gp::Pen pen(gp::Color(colour), 1);
            g.DrawRectangle(&pen, x, y, float(q.size), float(q.size));
        }
    }
    g.SetSmoothingMode(gp::SmoothingModeDefault);
}

void CNorvoView::DrawRejectFrame(gp::Graphics& g, int top) {
    CNorvoDoc* doc = GetNorvoDoc();
    if (!doc) return;
    const CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    const bool titled = settings.showTitleType == 0 || settings.showTitleType == 1;
    // With a title the header band already carries the colour; the frame is then drawn only if the
    // product photo setting is on.
    if (titled && !settings.showProductPhoto) return;
    gp::ARGB colour = 0;
    if (doc->IsValidation())
        colour = kHalfGreen;
    else if (settings.showJustRejectImages || doc->IsRejectShown())
        colour = kHalfRed;
    if (!colour) return;
    CRect rect;
    GetClientRect(&rect);
    GetCombinedRect(rect);
    // GDI+ centres the pen on the line, so 4 pixels wide and inset by 2 puts the stroke exactly
    // along the edge. As the rectangle is the combined one, the frame surrounds all views
    // together, without lines between them.
    const gp::Pen pen{gp::Color(colour), 4};
    CRect client;
    GetClientRect(&client);
    g.SetClip(gp::RectF(float(client.left), float(top), float(client.Width()),
                        float(client.bottom - top)));
    g.DrawRectangle(&pen, float(rect.left + 2), float(rect.top + 2), float(rect.Width() - 4),
                    float(rect.Height() - 4));
    g.ResetClip();
}

namespace {

// The name of a second value's kind; the means of the content values are weighted.
std::wstring SecondValueName(int kind, int valueType) {
    // Only kinds 0 to 2 have weighted names. With value type 5, kind 1 gives resource 3901, but
    // kind 4 still gives the plain "sum accepted", 3885.
    const bool weighted = valueType == 5 || valueType == 6 || valueType == 7 || valueType == 11;
    if (weighted && kind >= 0 && kind <= 2) {
        static const wchar_t* const means[] = {L"weighted avg", L"weighted avg accepted",
                                               L"weighted avg rejected"};
        return Res(UINT(3900 + kind), means[kind]);
    }
    static const wchar_t* const names[] = {
            L"average",       L"average accepted", L"average rejected",
            L"sum",           L"sum accepted",     L"sum rejected",
            L"std dev",       L"std dev accepted", L"std dev rejected",
            L"min",           L"min accepted",     L"min rejected",
            L"max",           L"max accepted",     L"max rejected",
            L"last accepted", L"last rejected",    L"last too low",
            L"last too high"};
    // The table has 19 entries and kind is its index, so the limit has to grow with the table. An
    // unknown kind gives an empty name.
    if (kind < 0 || kind > 18) return {};
    return Res(UINT(3881 + kind), names[kind]);
}

}  // namespace

void CNorvoView::DrawPhysicalValues(gp::Graphics& g) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    CNorvoAppDocs* app = GetAppDocs();
    if (!doc || !frame || !doc->GetCurrentImage() || (app && app->IsEditMode())) return;
    const int titleType = GetGuiConfig().GetDocSettings().showTitleType;
    if (titleType != 0 && titleType != 2) return;
    // With four views the values belong to the lower two frames, as the header belongs to the
    // upper two.
    if (doc->GetViewCount() >= 4 && frame->m_viewIndex < 2) return;
    // The statistics are copied under the lock and painted after it is released, so the core is
    // not held up by the drawing.
    std::vector<std::unique_ptr<StatisticInfo>> copies;
    UnderCore([&] {
        StatisticIfc* stats = doc->GetStatisticProcessor();
        if (!stats) return 0;
        std::set<int32_t> keys;
        stats->GetDisplayedKeys(keys);
        // Lines are filled from the bottom up. Going through the keys from the largest to the
        // smallest therefore makes them read in ascending order from the top.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            auto copy = std::make_unique<StatisticInfo>();
            if (stats->GetStatistic(*it, *copy)) copies.push_back(std::move(copy));
        }
        return 0;
    });
    int rows = 0;
    // A record can take two lines, one for its value and one for its second value. The count must
    // match the draw calls below, since GetValueRows sizes the rows by it.
    for (const auto& c : copies)
        rows += (c->showOnXRayImage ? 1 : 0) + (c->show2ndValueOnXRayImage ? 1 : 0);
    if (rows == 0) return;
    CRect rect;
    GetClientRect(&rect);
    GetCombinedRect(rect);
    const ValueRows v = GetValueRows(rect.Width(), rect.Height(), rows);
    // Cut down to whole pixels, so rounding can never make the rows higher than GetValueRows
    // planned.
    const int k = int(v.bar), t = int(v.text);
    const gp::FontFamily family(GUI_FONT_NAME);
    const gp::Pen outline(gp::Color(GuiColorWhite), 2);
    gp::SolidBrush black{gp::Color(GuiColorBlack)};
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentFar);
    ImageInfo* image = doc->GetCurrentImage();
    int line = 0;
    const auto draw = [&](const StatisticInfo& info, bool second) {
        g.SetSmoothingMode(gp::SmoothingModeAntiAlias);
        std::wstring text = info.name;
        if (second) text += L" " + SecondValueName(info.display2ndValue, info.setupPage);
        const int bottom = rect.bottom - v.margin - (line + 1) * k - line * t;
        const gp::RectF box(float(rect.left + v.margin), float(bottom - t),
                            float(rect.Width() - 2 * v.margin), float(t));
        gp::GraphicsPath path;
        // The lower limit of 1 keeps the font size positive when many rows share a small window.
        path.AddString(text, -1, &family, gp::FontStyleBold, std::max(1.0f, float(v.text / 1.8)),
                       box, &format);
        g.DrawPath(&outline, &path);
        g.FillPath(&black, &path);
        const int barBottom = rect.bottom - v.margin - line * (k + t);
        const CRect bar(rect.left + v.margin, barBottom - k, rect.right - v.margin, barBottom);
        ValueBarPainter().Paint(g, bar, &info, image, false, second, info.display2ndValue);
        ++line;
    };
    for (const auto& c : copies) {
        // The second value goes first and so ends up below the record's own value.
        if (c->show2ndValueOnXRayImage) draw(*c, true);
        if (c->showOnXRayImage) draw(*c, false);
    }
    g.SetSmoothingMode(gp::SmoothingModeDefault);
}

namespace {

// The arguments are not checked against the format: wide strings need %ls and must be passed as
// c_str().
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[256];
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, std::size(buffer), format, args);
    va_end(args);
    return buffer;
}

// Local date or time of a record; empty before 1900 (a time never set).
std::wstring DateOf(const SYSTEMTIME& t) {
    // Month first: 5 March 2024 becomes 03/05/2024. A zeroed time has year 0 and gives an empty
    // text, so its label stays without a value.
    return t.wYear > 1899 ? Format(L"%02u/%02u/%04u", t.wMonth, t.wDay, t.wYear) : L"";
}
std::wstring TimeOf(const SYSTEMTIME& t) {
    return t.wYear > 1899 ? Format(L"%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond) : L"";
}

}  // namespace

std::vector<std::wstring> CNorvoView::BatchPanelLines(const BlendBatch& b, bool current, int passes,
                                                      int rejects) {
    std::vector<std::wstring> l(30);
    // A batch that was switched counts as local too, whatever its mode.
    const bool local = b.mode == 1 || b.switched == 1;
    l[0] = current ? L"Currently active Batch" : L"Last Batch";
    // The tab separates label and value; DrawBatchPanel splits there, so a line should hold just
    // one.
    l[2] = local ? L"Mode:\tBATCH" : L"Mode:\tBLEND";
    l[3] = Format(L"Name:\t%ls", b.name.c_str());
    l[4] = Format(L"Queue Position:\t%d", b.queuePosition);
    l[5] = Format(L"Combo #:\t%d", b.comboNo);
    l[6] = Format(L"Blender #:\t%d", b.blenderNo);
    l[8] = L"Date started:\t" + DateOf(b.datetimeQueued);
    l[9] = L"Time started:\t" + TimeOf(b.datetimeQueued);
    if (!current) {
        l[10] = L"Date finished:\t" + DateOf(b.datetimeProcessed);
        l[11] = L"Time finished:\t" + TimeOf(b.datetimeProcessed);
    }
    l[13] = Format(L"Passes:\t%d", passes);
    l[14] = Format(L"Rejects:\t%d", rejects);
    l[16] = Format(L"Target Weight:\t%.2f", b.targetWeight);
    l[17] = Format(L"Target Fat:\t%.2f", b.targetFat);
    l[18] = Format(L"Partition:\t%.2f", b.batchPartition);
    l[20] = Format(L"Correction Min:\t%.2f", b.correctionWeightMin);
    l[21] = Format(L"Correction Max:\t%.2f", b.correctionWeightMax);
    l[22] = Format(L"Correction Fat:\t%.2f", b.correctionFat);
    l[24] = Format(current ? L"Current Weight:\t%.2f" : L"Processed Weight:\t%.2f",
                   b.processedWeight);
    l[25] = Format(current ? L"Current Fat:\t%.2f" : L"Processed Fat:\t%.2f", b.processedFat);
    l[27] = Format(L"Result Weight:\t%.2f", b.resultWeight);
    l[28] = Format(L"Result Fat:\t%.2f", b.resultFat);
    l[29] = Format(L"Result Correction:\t%.2f", b.resultCorrectionWeight);
    // Replaces lines already filled above, so this has to stay last. A local batch keeps its name
    // if it has one, as well as its target weight, partition and processed values.
    if (local) {
        if (b.name.empty()) l[3] = L"Name:\tn/a";
        l[4] = L"Queue Position:\tn/a";
        l[5] = L"Combo #:\tn/a";
        l[6] = L"Blender #:\tn/a";
        l[17] = L"Target Fat:\tn/a";
        l[20] = L"Correction Min:\tn/a";
        l[21] = L"Correction Max:\tn/a";
        l[22] = L"Correction Fat:\tn/a";
        l[27] = L"Result Weight:\tn/a";
        l[28] = L"Result Fat:\tn/a";
        l[29] = L"Result Correction:\tn/a";
    }
    return l;
}

void CNorvoView::DrawBatchPanel(gp::Graphics& g) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoAppDocs* app = GetAppDocs();
    GuiCore* core = GetGuiCore();
    // Only the active document's view shows the panel.
    if (!doc || !app || !core || app->GetActiveDoc() != doc) return;
    const int titleType = GetGuiConfig().GetDocSettings().showTitleType;
    if (titleType == 0 || titleType == 1) return;
    std::vector<std::wstring> columns[2];
    UnderCore([&] {
        if (!core->HasBatchProcessor(doc->GetLaneIndex())) return 0;
        BlendBatch last, now;
        // Cleared first, so both records hold defined values even if the processor has no batch to
        // report.
        StatisticSnapshot::Reset(last);
        StatisticSnapshot::Reset(now);
        StatisticIfc* stats = doc->GetStatisticProcessor();
        if (!stats) return 0;
        stats->GetLastBatch(last);
        stats->GetCurrentBatch(now);
        const int lastCount = stats->GetLastImageCount(), lastRejects = stats->GetLastRejectCount();
        GuiIfc* gui = doc->GetGuiProcessor();
        // Passes are what remains after the rejects: 120 images with 7 rejects give 113.
        columns[0] = BatchPanelLines(last, false, lastCount - lastRejects, lastRejects);
        columns[1] = BatchPanelLines(now, true, gui ? gui->GetImageCount() : 0,
                                     gui ? gui->GetRejectCount() : 0);
        return 0;
    });
    // Both columns are filled together or not at all, so testing the first is enough.
    if (columns[0].empty()) return;
    CRect client;
    GetClientRect(&client);
    // Alpha 0xC0 is about three quarters: the picture stays faintly visible while black text
    // remains readable.
    gp::SolidBrush veil{gp::Color(0xC0FFFFFF)}, black{gp::Color(GuiColorBlack)};
    g.FillRectangle(&veil, ToF(client));
    const gp::Pen line(gp::Color(GuiColorBlack), 1);
    const float middle = float(client.left + client.Width() / 2);
    g.DrawLine(&line, middle, float(client.top), middle, float(client.bottom));
    const float size = std::max(1.0f, float(client.Width()) / 40);
    const gp::Font title(GUI_FONT_NAME, size, gp::FontStyleUnderline, gp::UnitPixel);
    const gp::Font regular(GUI_FONT_NAME, size, gp::FontStyleRegular, gp::UnitPixel);
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    // For a client of 1000 x 600 each column is 500 wide, values start 250 into it, and each of
    // the 30 lines is 20 high.
    const float tab = float(client.Width()) / 4;
    const float colWidth = float(client.Width()) / 2, lineHeight = float(client.Height()) / 30;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 30; ++j) {
            const std::wstring& text = columns[c][size_t(j)];
            if (text.empty()) continue;
            const float x = float(client.left) + float(c) * colWidth;
            const float y = float(client.top) + float(j) * lineHeight;
            // One tab stop: the value starts a quarter of the width in.
            const size_t t = text.find(L'\t');
            const gp::Font* font = j == 0 ? &title : &regular;
            g.DrawString(text.substr(0, t), -1, font, gp::RectF(x, y, colWidth, lineHeight),
                         &format, &black);
            if (t != std::wstring::npos)
                g.DrawString(text.substr(t + 1), -1, font,
                             gp::RectF(x + tab, y, colWidth - tab, lineHeight), &format, &black);
        }
}
