#include "tools/KQFViewer/docview/BitmapMask.h"

#include <cwctype>
#include <fstream>

#include "platform/text/Text.h"
#include "tools/KQFViewer/docview/WindowTabs.h"

bool CBitmapMaskDoc::OnOpenDocument(const std::wstring& path) {
    std::ifstream in(plat::WideToUtf8(path), std::ios::binary);
    if (!in) return false;
    path_ = path;
    const size_t slash = path.find_last_of(L'/');
    SetTitle(slash == std::wstring::npos ? path : path.substr(slash + 1));
    return true;
}

CBitmapMaskFrame::CBitmapMaskFrame() { SetIcon(kqfv::ChildWindowIcon(true), 0); }

void CBitmapMaskView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    SetScrollSizes(MM_TEXT, CSize(100, 100));
}

bool kqfv::IsBitmapMaskPath(const std::wstring& path) {
    if (path.size() < 4) return false;
    std::wstring ext = path.substr(path.size() - 4);
    for (wchar_t& c : ext) c = wchar_t(std::towlower(c));
    return ext == L".bmp";
}
