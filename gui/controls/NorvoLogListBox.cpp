#include "gui/controls/NorvoLogListBox.h"

#include "platform/ui/Dc.h"

namespace {
constexpr int kLineHeight = 16;

struct Rule {
    const wchar_t* word;
    COLORREF colour;
    bool marker;  // a marker: the line loses as many of its first characters
};
constexpr Rule kRules[] = {
        {L"ERROR", RGB(255, 0, 0), false},    {L"WARNING", RGB(255, 130, 0), false},
        {L"NOTE", RGB(0, 192, 0), false},     {L"/red", RGB(192, 0, 0), true},
        {L"/green", RGB(0, 192, 0), true},    {L"/blue", RGB(0, 0, 192), true},
        {L"/yellow", RGB(255, 130, 0), true}, {L"/violet", RGB(255, 0, 130), true}};
}  // namespace

void CNorvoLogListBox::PreSubclassWindow() { m_style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS; }

void CNorvoLogListBox::MeasureItem(MEASUREITEMSTRUCT* mis) { mis->itemHeight = kLineHeight; }

COLORREF CNorvoLogListBox::LineColour(const std::wstring& line, COLORREF plain,
                                      std::wstring* shown) {
    *shown = line;
    for (const Rule& r : kRules) {
        const std::wstring word(r.word);
        if (line.find(word) == std::wstring::npos) continue;
        // The marker is found anywhere, but the characters removed are the line's first ones.
        if (r.marker) *shown = line.size() > word.size() ? line.substr(word.size()) : L"";
        return r.colour;
    }
    return plain;
}

void CNorvoLogListBox::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    const int index = static_cast<int>(dis->itemID);
    if (!dc || index < 0) return;
    CRect r(dis->rcItem);
    std::wstring shown;
    const COLORREF old = dc->GetTextColor();
    dc->SetTextColor(LineColour(GetText(index), old, &shown));
    dc->FillSolidRect(&r, index % 2 == 0 ? RGB(222, 222, 222) : RGB(255, 255, 255));
    dc->SetBkMode(TRANSPARENT);
    r.left += 5;
    dc->DrawText(shown, &r, 0);
    dc->SetTextColor(old);
}
