#pragma once
// The second document type: a bitmap file (".bmp") in a window of its own. The document holds
// nothing; its view is a scroll area of 100 x 100 that draws nothing.
#include <string>

#include "platform/ui/DocView.h"

class CBitmapMaskDoc : public CDocument {
public:
    // The file must be readable; its name becomes the title.
    bool OnOpenDocument(const std::wstring& path);
    const std::wstring& GetPathName() const { return path_; }

private:
    std::wstring path_;
};

class CBitmapMaskFrame : public CMDIChildWnd {
public:
    CBitmapMaskFrame();
};

class CBitmapMaskView : public CScrollView {
public:
    void OnInitialUpdate() override;
    void OnDraw(CDC*) override {}
};

namespace kqfv {
// True for a path the bitmap-mask template takes (its extension ".bmp", in any case).
bool IsBitmapMaskPath(const std::wstring& path);
}  // namespace kqfv
