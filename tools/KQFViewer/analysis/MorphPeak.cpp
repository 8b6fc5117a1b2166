/*
 * Keeps spots of an image as boxes in groups, which are edited by pointer and keys, written as XML
 * and drawn over the image. RunDetection drops the earlier automatic boxes, takes peak positions
 * row by row from the scan and passes points with a new label to AddAuto, which narrows an
 * overlapping box or hands a new one to AddElement; clicks reach AddElement too. Hit flags and the
 * selected index come from OnPointerMove, so it has to run before clicks and keys can act on a box
 * or group. The static point measures serve the statistics text and the report, not the detection.
 */
#include "tools/KQFViewer/analysis/MorphPeak.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>

#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "tools/KQFViewer/analysis/ObjectInfo.h"

namespace kqfv {

namespace {

// No bounds check: callers test Inside or the row and column limits first.
inline int P(const Layer16& l, int x, int y) { return l.pixels[size_t(y) * size_t(l.width) + size_t(x)]; }
inline bool Inside(const Layer16& l, int x, int y) {
    return x >= 0 && y >= 0 && x < l.width && y < l.height;
}
// Right and bottom are exclusive, and the halving drops the odd half, so a box built around a
// point gives that point back: x = 10 with box 4 .. 17 gives 21 / 2 = 10.
CPoint Centre(const CRect& r) { return CPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
// The result is written even when it is empty. Boxes that merely touch have no common area and
// give false.
bool Intersect(const CRect& a, const CRect& b, CRect& out) {
    out = CRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
    return !out.IsRectEmpty();
}
// Beyond this the point statistics of every pointer move would stall the window.
constexpr int kMaxStatsRadius = 200;

}  // namespace

bool MorphPeakDetector::Before(const CRect& a, const CRect& b) {
    if (a.bottom < b.top) return true;
    // Rows overlap when the joint height is less than the sum of both heights: rows 0 .. 13 and 10
    // .. 23 span 23, less than 26, so the columns decide. Boxes that just touch, 0 .. 13 and 13 ..
    // 26, give 26 and do not overlap.
    const bool overlap = std::max(a.bottom, b.bottom) - std::min(a.top, b.top) <
                         (a.bottom - a.top) + (b.bottom - b.top);
    return overlap && a.right < b.left;
}

// Has to follow each change to a group's element list: it restores the order, which gives the
// element numbers in overlay and report, and rebuilds the bounding box from nothing so that it can
// shrink after a removal. A group without elements gets an empty rectangle.
void MorphPeakDetector::Refresh(MPGroup& g) {
    std::sort(g.elements.begin(), g.elements.end(),
              [](const MPElement& a, const MPElement& b) { return Before(a.rect, b.rect); });
    g.rect = CRect(0, 0, 0, 0);
    for (size_t i = 0; i < g.elements.size(); ++i) {
        const CRect& r = g.elements[i].rect;
        g.rect = i == 0 ? r
                        : CRect(std::min(g.rect.left, r.left), std::min(g.rect.top, r.top),
                                std::max(g.rect.right, r.right), std::max(g.rect.bottom, r.bottom));
    }
}

void MorphPeakDetector::SortGroups() {
    std::sort(groups_.begin(), groups_.end(),
              [](const MPGroup& a, const MPGroup& b) { return Before(a.rect, b.rect); });
}

// An unchanged value starts no detection, even if the layer is a different one; after a change of
// image RunDetection has to be called directly.
bool MorphPeakDetector::SetThreshold(uint16_t value, const Layer16& layer) {
    if (value == threshold_) return false;
    threshold_ = value;
    RunDetection(layer);
    return true;
}

bool MorphPeakDetector::SetContrast(uint16_t value, const Layer16& layer) {
    if (value == contrast_) return false;
    contrast_ = value;
    RunDetection(layer);
    return true;
}

// The comparison comes after the clamp, so asking for 250 while 200 is set counts as unchanged. No
// detection runs, because the radius is used by the point statistics alone.
bool MorphPeakDetector::SetStatsRadius(int radius) {
    radius = std::clamp(radius, 0, kMaxStatsRadius);
    if (radius == statsRadius_) return false;
    statsRadius_ = radius;
    return true;
}

void MorphPeakDetector::RunDetection(const Layer16& l) {
    ClearAutoDetections();
    // If the scan does not start, the automatic boxes are already gone and the manual ones remain.
    if (!scan_.Start(l, threshold_, contrast_)) return;
    static_assert(kRingRadius == RingPeakRows::kRadius);
    const int e = kRingRadius;
    // A label looks back one row only: the rows above and at the point suffice.
    const size_t w = size_t(l.width);
    labelRows_.assign(2 * w, 0);
    uint16_t* above = labelRows_.data();
    uint16_t* here = above + w;
    bool aboveUsed = false, hereUsed = false;
    int counter = 1;
    // The margin of 6 rows at top and bottom keeps the ring of a point inside the image
    // vertically.
    for (int y = e; y <= l.height - 1 - e; ++y) {
        const std::span<const int32_t> peaks = scan_.Row(y);
        // The flags travel with their buffers through the swap, so a row is zeroed only if it
        // holds labels from two rows ago; stale labels would join points that are not neighbours.
        if (hereUsed) std::fill(here, here + w, uint16_t(0));
        hereUsed = !peaks.empty();
        for (const int32_t x : peaks) {
            int n = 0;
            // The first labelled neighbour wins, in the order above left, above, above right,
            // left. The columns x - 1 and x + 1 are read unchecked, so the scan must yield x from
            // 1 to width - 2.
            for (const uint16_t q : {above[x - 1], above[x], above[x + 1], here[x - 1]})
                if (q != 0) {
                    n = q;
                    break;
                }
            // True for a point without a labelled neighbour and also for one that touches an older
            // region; both get a fresh label. A point that continues the newest region adds no
            // box.
            if (n != counter) {
                ++counter;
                // The first label given is 2, so labels 2 .. 499 allow at most 498 calls of
                // AddAuto per run, which bounds the work on a noisy image.
                if (counter < kLabelLimit) AddAuto(x, y);
            }
            here[x] = uint16_t(counter);
        }
        std::swap(above, here);
        std::swap(aboveUsed, hereUsed);
    }
}

// The box is 13 x 13 with the point in the middle. The first element it overlaps, manual or
// automatic, is cut down to the common part instead of a new one being added: columns 94 .. 107
// and a point at x = 103 (97 .. 110) leave 97 .. 107.
void MorphPeakDetector::AddAuto(int x, int y) {
    const CRect box(x - 6, y - 6, x + 7, y + 7);
    for (MPGroup& g : groups_)
        for (MPElement& el : g.elements) {
            CRect common;
            if (Intersect(el.rect, box, common)) {
                el.rect = common;
                SortGroups();
                return;
            }
        }
    AddElement(box, true);
}

void MorphPeakDetector::AddElement(const CRect& box, bool automatic) {
    const CPoint c = Centre(box);
    for (MPGroup& g : groups_)
        for (const MPElement& el : g.elements) {
            const CPoint d(Centre(el.rect).x - c.x, Centre(el.rect).y - c.y);
            // The distance is cut to a whole number, so 49.9 still joins and 50 does not. It is
            // taken to single elements, not to the group's centre, so a group can grow as a chain:
            // centres at x = 0, 40 and 80 end up together.
            if (int(std::sqrt(double(d.x) * d.x + double(d.y) * d.y)) < groupDistance_) {
                g.elements.push_back({box, automatic, false});
                Refresh(g);
                SortGroups();
                // The return is essential: push_back and the sort both invalidate the references
                // and iterators of these loops.
                return;
            }
        }
    MPGroup g;
    g.elements.push_back({box, automatic, false});
    g.rect = box;
    groups_.push_back(std::move(g));
    SortGroups();
}

// Manual elements survive, and with them the name of their group. A group that held automatic
// elements alone disappears together with its name.
void MorphPeakDetector::ClearAutoDetections() {
    for (MPGroup& g : groups_) {
        const size_t before = g.elements.size();
        std::erase_if(g.elements, [](const MPElement& e) { return e.autoDetected; });
        if (g.elements.size() != before) Refresh(g);
    }
    std::erase_if(groups_, [](const MPGroup& g) { return g.elements.empty(); });
    SortGroups();
}

void MorphPeakDetector::OnPointerMove(int x, int y) {
    elementHit_ = false;
    for (MPGroup& g : groups_)
        for (MPElement& el : g.elements) {
            const CPoint c = Centre(el.rect);
            // The hit area is 10 x 10 around the centre whatever the size of the box: a centre at
            // 100 is hit from 95 to 104. Several close elements can be selected at once.
            el.selected = c.x - kHitHalf <= x && x < c.x + kHitHalf && c.y - kHitHalf <= y &&
                          y < c.y + kHitHalf;
            elementHit_ = elementHit_ || el.selected;
        }
    bool inside = false;
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (!groups_[i].rect.PtInRect(CPoint(x, y))) continue;
        inside = true;
        if (int(i) != selectedGroup_) {
            // The index left behind lets OnKey notice that the group is new. Coming back from
            // outside all groups stores -1 here, so the next character replaces the name even in
            // the group that was edited before.
            previousGroup_ = selectedGroup_;
            selectedGroup_ = int(i);
            return;
        }
    }
    if (!inside) selectedGroup_ = -1;
}

// Whether the click deletes or adds depends on the flags of the last pointer move, not on x and y.
// Of several selected elements the first one goes. The closing OnPointerMove renews flags and
// index, since the sort may have moved the groups.
void MorphPeakDetector::OnLeftClick(int x, int y) {
    bool deleted = false;
    if (elementHit_)
        for (auto g = groups_.begin(); g != groups_.end() && !deleted; ++g)
            for (auto el = g->elements.begin(); el != g->elements.end(); ++el)
                if (el->selected) {
                    g->elements.erase(el);
                    Refresh(*g);
                    if (g->elements.empty()) groups_.erase(g);
                    SortGroups();
                    deleted = true;
                    break;
                }
    if (!deleted) AddElement(CRect(x - 3, y - 3, x + 4, y + 4), false);
    OnPointerMove(x, y);
}

void MorphPeakDetector::OnKey(unsigned key) {
    if (selectedGroup_ >= 0 && selectedGroup_ < int(groups_.size())) {
        std::string& name = groups_[size_t(selectedGroup_)].name;
        char c = 0;
        if (key >= 65 && key <= 90) c = char(key + 32);
        if (key >= 48 && key <= 57) c = char(key);
        if (c) {
            // The first character after a change of group replaces the name, later ones are
            // appended: over "MPGroup" the keys 65 and 66 give "a", then "ab". Any other key also
            // ends the fresh state, so after a backspace characters are appended to what is left.
            if (selectedGroup_ == previousGroup_)
                name += c;
            else
                name.assign(1, c);
        } else if (key == 8 && !name.empty()) {
            name.pop_back();
        }
    }
    previousGroup_ = selectedGroup_;
}

// --- point measures -----------------------------------------------------------------

double MorphPeakDetector::SquareMean(const Layer16& l, int x, int y, int r) {
    if (r < 0) return 0;
    double m = 0;
    long k = 0;
    for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j, ++k) {
            const double v = Inside(l, x + i, y + j) ? P(l, x + i, y + j) : 0;
            m = (m * double(k) + v) / double(k + 1);
        }
    return m;
}

// The mean must come from SquareMean with the same point and radius. The sum is divided by the
// full count of points: for the corner with mean 40 it is 4 * 2500 + 5 * 1600 = 18000, over 9
// gives 2000, and the root is 44.72.
double MorphPeakDetector::SquareStdDev(const Layer16& l, int x, int y, double mean, int r) {
    if (r < 0) return 0;
    double s = 0;
    for (int i = -r; i <= r; ++i)
        for (int j = -r; j <= r; ++j) {
            const double v = Inside(l, x + i, y + j) ? P(l, x + i, y + j) : 0;
            s += (v - mean) * (v - mean);
        }
    const double n = double(2 * r + 1) * double(2 * r + 1);
    return std::sqrt(std::fabs(s) / n);
}

namespace {
// The ring's point-symmetric pairs with the substitution of the centre value c for points
// off the image; f gets each pair's two values.
template <typename F>
void RingPairs(const Layer16& l, int x, int y, int r, int c, F&& f) {
    // If one of the two columns is off the image, both are replaced by c, so no half of a pair is
    // compared alone along that side.
    const bool columnsOut = x - r < 0 || x + r >= l.width;
    for (int k = 0; k <= 2 * r; ++k) {
        const int y1 = y - r + k, y2 = y + r - k;
        const int p1 = columnsOut || y1 < 0 || y1 >= l.height ? c : P(l, x - r, y1);
        const int p2 = columnsOut || y2 < 0 || y2 >= l.height ? c : P(l, x + r, y2);
        f(p1, p2);
    }
    const bool rowsOut = y - r < 0 || y + r >= l.height;
    // The corners belong to the column loop, so this one stops one short at each end. Together
    // they make 4 * r pairs, each ring point once: r = 1 gives 3 + 1 pairs for 8 neighbours.
    for (int k = -(r - 1); k <= r - 1; ++k) {
        const int x1 = x + k, x2 = x - k;
        const int p1 = rowsOut || x1 < 0 || x1 >= l.width ? c : P(l, x1, y - r);
        const int p2 = rowsOut || x2 < 0 || x2 >= l.width ? c : P(l, x2, y + r);
        f(p1, p2);
    }
}
}  // namespace

int32_t MorphPeakDetector::RingContrastSum(const Layer16& l, int x, int y, int r) {
    if (!Inside(l, x, y)) return 0;
    const int c = P(l, x, y);
    int32_t sum = 0;
    // Positive when the centre is higher than its ring; substituted points add 0. With r = 1,
    // centre 100 and all neighbours 90 the sum is 4 * (200 - 180) = 80.
    RingPairs(l, x, y, r, c, [&](int p1, int p2) { sum += 2 * c - p1 - p2; });
    return sum;
}

uint16_t MorphPeakDetector::RingContrastMax(const Layer16& l, int x, int y, int r) {
    if (!Inside(l, x, y)) return 0;
    const int c = P(l, x, y);
    int best = 0;
    RingPairs(l, x, y, r, c, [&](int p1, int p2) {
        for (int p : {p1, p2})
            if (p < c) best = std::max(best, c - p);
    });
    return uint16_t(best);
}

// Tries the 81 centres within 4 pixels, so a point slightly beside the peak still gets the peak's
// value. Negative sums come out as 0.
int32_t MorphPeakDetector::MaxRingContrastSum(const Layer16& l, int x, int y, int r) {
    int32_t best = 0;
    for (int i = -4; i <= 4; ++i)
        for (int j = -4; j <= 4; ++j) best = std::max(best, RingContrastSum(l, x + i, y + j, r));
    return best;
}

std::string MorphPeakDetector::FormatPointStatistics(int x, int y, const Layer16& l) const {
    if (!l.pixels) return {};
    const double m = SquareMean(l, x, y, statsRadius_);
    const double s = SquareStdDev(l, x, y, m, statsRadius_);
    std::string text = plat::FormatString("Std dev: %.2f; Avg: %.2f", s, m);
    for (int k = 1; k <= 20; ++k)
        text += plat::FormatString("; fom%d: %d", k, int(MaxRingContrastSum(l, x, y, k)));
    return text;
}

// --- report -------------------------------------------------------------------------

std::string MorphPeakDetector::Base64(const uint8_t* d, size_t n) {
    static const char* const kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes make four characters; missing bytes count as zero bits and their characters
        // become '='. The single byte 77 gives 19 and 16, that is "TQ==".
        const uint32_t v = uint32_t(d[i]) << 16 | (i + 1 < n ? uint32_t(d[i + 1]) << 8 : 0) |
                           (i + 2 < n ? d[i + 2] : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::wstring MorphPeakDetector::ReportPath(const std::wstring& imagePath) {
    std::filesystem::path p(imagePath);
    p.replace_extension(L".xml");
    return p.wstring();
}

bool MorphPeakDetector::WriteReport(const std::wstring& imagePath, const Layer16& l) const {
    std::string out = "<CONTAMINANT>\r\n";
    for (size_t g = 0; g < groups_.size(); ++g) {
        const MPGroup& gr = groups_[g];
        // The name goes in without XML escaping, which works because names consist of the default
        // text and the letters and digits OnKey accepts. Admitting other characters there needs
        // escaping here.
        out += plat::FormatString(
                "\t<MPGROUP idx=\"%d\" name=\"%s\" l=\"%d\" t=\"%d\" r=\"%d\" b=\"%d\" "
                "elemCount=\"%d\">\r\n",
                int(g), gr.name.c_str(), int(gr.rect.left), int(gr.rect.top), int(gr.rect.right),
                int(gr.rect.bottom), int(gr.elements.size()));
        for (size_t j = 0; j < gr.elements.size(); ++j) {
            const MPElement& el = gr.elements[j];
            const CPoint c = Centre(el.rect);
            out += plat::FormatString(
                    "\t\t<MPELEMENT idx=\"%d\" autoDet=\"%d\" l=\"%d\" t=\"%d\" r=\"%d\" b=\"%d\" "
                    "cx=\"%d\" cy=\"%d\">\r\n",
                    int(j), el.autoDetected ? 1 : 0, int(el.rect.left), int(el.rect.top),
                    int(el.rect.right), int(el.rect.bottom), int(c.x), int(c.y));
            // Low byte first, row by row, with 0 for points off the image. The centre pixel is
            // value 25 * 51 + 25 = 1300, at bytes 2600 and 2601.
            uint8_t patch[51 * 51 * 2] = {};
            for (int k = 0; k < 51; ++k)
                for (int i = 0; i < 51; ++i) {
                    const int x = c.x - 25 + i, y = c.y - 25 + k;
                    const int v = l.pixels && Inside(l, x, y) ? P(l, x, y) : 0;
                    patch[(k * 51 + i) * 2] = uint8_t(v & 0xFF);
                    patch[(k * 51 + i) * 2 + 1] = uint8_t(v >> 8);
                }
            out += "\t\t\t<MPBMP w=\"51\" h=\"51\">" + Base64(patch, sizeof patch) +
                   "</MPBMP>\r\n";
            for (int r = 1; r <= 20; ++r)
                out += plat::FormatString(
                        "\t\t\t<MPCONTRAST radius=\"%d\" cmax=\"%d\" csum=\"%d\"/>\r\n", r,
                        int(l.pixels ? RingContrastMax(l, c.x, c.y, r) : 0),
                        int(l.pixels ? MaxRingContrastSum(l, c.x, c.y, r) : 0));
            out += "\t\t</MPELEMENT>\r\n";
        }
        out += "\t</MPGROUP>\r\n";
    }
    out += "</CONTAMINANT>\r\n";
    FILE* f = std::fopen(plat::WideToUtf8(ReportPath(imagePath)).c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The close comes first in the expression so that it happens after a failed write too. Its
    // result counts because buffered data may reach the disk only then.
    return std::fclose(f) == 0 && written;
}

// --- overlay ------------------------------------------------------------------------

void MorphPeakDetector::DrawOverlay(CDC* dc, float zoom, int xOffset) {
    if (groups_.empty()) return;
    // The offset is added before scaling, so it is in image pixels, while the margins of 4 below
    // are in drawing units and do not grow with the zoom.
    auto sx = [&](int x) { return int((xOffset + x) * zoom); };
    auto sy = [&](int y) { return int(y * zoom); };
    for (size_t g = 0; g < groups_.size(); ++g) {
        const COLORREF colour = OverlayBackground(int(g % 16));
        for (size_t j = 0; j < groups_[g].elements.size(); ++j) {
            const MPElement& el = groups_[g].elements[j];
            int x1 = sx(el.rect.left), y1 = sy(el.rect.top), x2 = sx(el.rect.right),
                y2 = sy(el.rect.bottom);
            int width = 1;
            double h = zoom * 5.0;
            if (el.selected) {
                x1 -= 4, y1 -= 4, x2 += 4, y2 += 4;
                width = 3;
                h = zoom * 8.0;
            }
            const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, ih = int(h);
            CPen pen(PS_SOLID, width, colour);
            CPen* old = dc->SelectObject(&pen);
            dc->MoveTo(cx - ih, cy);
            dc->LineTo(cx + ih, cy);
            dc->MoveTo(cx, cy - ih);
            dc->LineTo(cx, cy + ih);
            // The old pen has to be back in the context before the local pen is destroyed; the
            // fonts below follow the same rule.
            dc->SelectObject(old);
            if (int(g) == selectedGroup_) {
                CFont font;
                font.CreateFont(-8, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
                CFont* oldFont = dc->SelectObject(&font);
                dc->SetBkMode(TRANSPARENT);
                dc->SetTextColor(RGB(255, 255, 255));
                const int mx = x1 + (x2 - x1) / 2, my = y2 + 6;
                CRect r(mx - 20, my - 6, mx + 20, my + 6);
                dc->DrawText(plat::FormatWString(L"%d", int(j)), &r,
                             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
                dc->SelectObject(oldFont);
            }
        }
    }
    if (selectedGroup_ >= 0 && selectedGroup_ < int(groups_.size())) {
        const MPGroup& s = groups_[size_t(selectedGroup_)];
        const int entry = selectedGroup_ % 16;
        const int x1 = sx(s.rect.left) - 4, y1 = sy(s.rect.top) - 4, x2 = sx(s.rect.right) + 4,
                  y2 = sy(s.rect.bottom) + 4;
        CPen pen(PS_DOT, 2, OverlayBackground(entry));
        CPen* old = dc->SelectObject(&pen);
        dc->MoveTo(x1, y1);
        dc->LineTo(x2, y1);
        dc->LineTo(x2, y2);
        dc->LineTo(x1, y2);
        dc->LineTo(x1, y1);
        dc->SelectObject(old);
        if (!s.name.empty()) {
            CFont font;
            font.CreateFont(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
            CFont* oldFont = dc->SelectObject(&font);
            const std::wstring name = plat::Utf8ToWide(s.name);
            CRect box(x1, y1 - 12, x1 + 300, y1 + 2);
            // The first call only measures and fits the box to the text; the fill then covers just
            // the name, and the second call draws on top of it.
            dc->DrawText(name, &box, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_CALCRECT);
            dc->FillSolidRect(&box, OverlayBackground(entry));
            dc->SetBkMode(TRANSPARENT);
            dc->SetTextColor(OverlayText(entry));
            dc->DrawText(name, &box, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
            dc->SelectObject(oldFont);
        }
    } else if (selectedGroup_ >= 0) {
        // The index can outlive its group when a detection run removes groups; it is dropped at
        // the next drawing.
        selectedGroup_ = -1;
    }
}

}  // namespace kqfv
