#pragma once
// The push button of the touch panels: a bevelled plate in the GUI colours showing a caption,
// a picture with grey and amber silhouettes, one of several state pictures, or the user-level
// glyph; it can be latched in the pressed look.
#include <memory>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoToolTip.h"
#include "gui/controls/PngBitmap.h"
#include "platform/ui/Controls.h"

class CNorvoButton : public CButton, public CAccessItem {
public:
    CNorvoButton();
    ~CNorvoButton() override;

    BOOL SetPngImage(UINT resourceId);
    // The same for a picture the program draws.
    BOOL SetPicture(std::unique_ptr<Gdiplus::Bitmap> image);
    BOOL SetStatePictures(const UINT* resourceIds, int count);
    void SetStateIndex(int index);
    int GetStateIndex() const { return stateIndex_; }
    void NextState();
    void SetPressed(bool latched, bool redraw);
    bool IsPressed() const { return latched_; }
    void SetFontSize(int points) { fontSize_ = points; }
    int GetFontSize() const { return fontSize_; }

    void DrawItem(DRAWITEMSTRUCT* dis) override;
    void PreSubclassWindow() override;
    // The reflected colour request: a transparent text background and the null brush, since
    // the drawing covers the whole button.
    CBrush* CtlColor(CDC* dc, UINT ctlColor) override;

    bool m_userLevelGlyph = false;
    bool m_multiLine = false;

    // A finger held this long on a button whose caption is not seen in full (a picture in its
    // place, or cut) shows the caption and its help text beside the button until it lifts.
    static constexpr UINT kHoldTipMs = 600;
    static constexpr uintptr_t kHoldTimer = 0x4854;
    // The caption is not seen in full: a picture or the glyph shows, or the last drawing cut it.
    bool CaptionHidden() const;
    // The hold tip, null until the first one.
    const CNorvoToolTip* HoldTip() const { return tip_.get(); }

    // The bevel width for a client size and a pressed (or latched) look.
    static int Bevel(int w, int h, bool pressed) {
        return pressed ? 1 : (w > 30 && h > 30 ? 3 : 2);
    }

private:
    void DrawGlyph(Gdiplus::Graphics& g, int w, int h, Gdiplus::ARGB colour) const;
    void ShowHoldTip();
    void EndHold();
    PngBitmap picture_;
    std::vector<std::unique_ptr<PngBitmap>> states_;
    int stateIndex_ = 0;
    bool latched_ = false;
    int fontSize_ = 12;
    bool captionCut_ = false;
    std::unique_ptr<CNorvoToolTip> tip_;
};
