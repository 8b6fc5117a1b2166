#pragma once
// The drive lists of the drive dialogs: one row per drive, its picture (removable stick, disk
// on the USB bus, network share) before its name, white on the list's colour.
#include <memory>
#include <string>
#include <vector>

#include "gui/controls/PngBitmap.h"
#include "platform/ui/CommonControls.h"

class CDriveList : public CListCtrl {
public:
    // The pictures of the drive kinds 0, 1 and 2.
    static constexpr UINT kPictures[3] = {6201, 6202, 6203};

    CDriveList();
    ~CDriveList() override;
    void PreSubclassWindow() override;
    // A row for a drive of the kind (0 removable, 1 USB disk, 2 network share).
    int InsertDrive(int index, const std::wstring& name, int kind);
    BOOL DeleteAllItems();
    int GetDriveKind(int item) const;
    void DrawItem(DRAWITEMSTRUCT* dis) override;

private:
    std::vector<int> kinds_;
    PngBitmap pictures_[3];
};
