#pragma once
// Dialog templates of the diagnostic pages, laid out in rows and columns in code. Every page
// fills the sheet's page area of a 1024 x 768 panel.
#include <string>

#include "platform/ui/Dialog.h"
#include "platform/ui/Resources.h"

namespace diag {

constexpr int kPageCx = 666, kPageCy = 410;  // dialog units
constexpr UINT kNoId = 0xFFFF;

class TemplateBuilder {
public:
    explicit TemplateBuilder(const wchar_t* caption) {
        t_.caption = caption;
        t_.style = WS_CHILD;
        t_.cx = kPageCx, t_.cy = kPageCy;
    }
    // A modal dialog of its own size in place of a page.
    void Popup(int cx, int cy) {
        t_.style = WS_POPUP | WS_CAPTION;
        t_.cx = cx, t_.cy = cy;
    }
    void Label(const std::wstring& text, int x, int y, int w, int h = 10) {
        Add(L"STATIC", kNoId, text, 0, x, y, w, h);
    }
    void Edit(UINT id, int x, int y, int w, const std::wstring& text = L"n/a",
              bool readOnly = true) {
        Add(L"EDIT", id, text, readOnly ? ES_READONLY : 0, x, y - 2, w, 12);
    }
    void Button(UINT id, const std::wstring& text, int x, int y, int w, int h = 14) {
        Add(L"BUTTON", id, text, BS_PUSHBUTTON, x, y - 3, w, h);
    }
    void Check(UINT id, const std::wstring& text, int x, int y, int w) {
        Add(L"BUTTON", id, text, BS_AUTOCHECKBOX, x, y - 2, w, 12);
    }
    void Radio(UINT id, const std::wstring& text, int x, int y, int w) {
        Add(L"BUTTON", id, text, BS_AUTORADIOBUTTON, x, y - 2, w, 12);
    }
    void Group(const std::wstring& text, int x, int y, int w, int h) {
        Add(L"BUTTON", kNoId, text, BS_GROUPBOX, x, y, w, h);
    }
    void Add(const wchar_t* cls, UINT id, const std::wstring& text, DWORD style, int x, int y,
             int w, int h) {
        t_.items.push_back({cls, id, text, style | WS_CHILD | WS_VISIBLE, 0, x, y, w, h});
    }
    void Register(UINT id) {
        if (!ui::AppModule().FindDialog(id)) ui::AppModule().AddDialog(id, t_);
    }

private:
    ui::DialogTemplate t_;
};

// printf-style text for a field.
std::wstring Format(const char* format, double value);
std::wstring FormatInt(const char* format, long long value);
// An 8-bit (Latin-1) text of a device or the trace as a field's text.
std::wstring Widen(const std::string& text);
// The local time now in an strftime format.
std::string LocalTime(const char* format);

}  // namespace diag
