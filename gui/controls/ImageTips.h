#pragma once
// The two tips of the service-level image view: `CRoiToolTip` lists the grey-value statistics
// of the ROI (low layer, high layer and their composition ratio), `CSetupImgToolTip` the measured
// data of the labelled object under the pointer while a setup image is shown. What they read of
// the frames, documents and images comes through `ImageTipSource`, which the program gives.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/controls/NorvoToolTip.h"

class ImageTipSource {
public:
    // The frame's ROI over its displayed image, the pixels read under the core's lock.
    struct Roi {
        CRect rect;         // the tracker's rectangle, image coordinates
        bool clip = false;  // the frame's clip flag
        CPoint validOrigin;  // first column and first line of the image's valid region
        int layers = 0;
        // Column by column, each from the top: layer 0 and (two layers) layer 1, 0 outside
        // the valid region.
        std::vector<uint16_t> lo, hi;
    };
    // One object of a setup image.
    struct Object {
        int label = 0;
        int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
        unsigned size = 0;
        int min = 0, max = 0, minHi = 0, maxHi = 0;
        double sum = 0, mean = 0, stdDev = 0, sumHi = 0, meanHi = 0;
        int material = 0;
    };
    virtual ~ImageTipSource() = default;
    // False without a displayed image.
    virtual bool ReadRoi(CNorvoDoc* document, CWnd* frame, Roi& roi) = 0;
    // The ROI in screen coordinates (through the frame's active view when it has one).
    virtual CRect RoiOnScreen(CWnd* frame) = 0;
    // The label under the view's client point (clamped to the clip rectangle) in the label
    // image of the frame's setup image, and that setup image's objects; false when the image,
    // the setup image or its label image is missing.
    virtual bool ReadLabel(POINT client, CNorvoDoc* document, CWnd* frame, int view, int& label,
                           std::vector<Object>& objects) = 0;
    virtual CWnd* ActiveView(CWnd* frame) = 0;
    virtual CRect ViewArea() = 0;
};
void SetImageTipSource(ImageTipSource* source);

class CRoiToolTip : public CNorvoToolTip {
public:
    // Rebuilds the lines from the frame's ROI and shows the tip beside it.
    void Update(CNorvoDoc* document, CWnd* frame);
    void Place(CWnd* frame);
    // The lines of a ROI (pairs of label and value), as the tip lists them.
    static std::vector<std::wstring> Lines(const ImageTipSource::Roi& roi);
    // Where a tip of `size` goes beside the ROI `q` (screen) inside the view area `a`.
    static CPoint PlaceBeside(const CRect& q, CSize size, const CRect& a);
};

class CSetupImgToolTip : public CNorvoToolTip {
public:
    // A pointer move over the view (client point of the frame's view).
    void Update(POINT point, CNorvoDoc* document, CWnd* frame, int view);
    virtual void ShowNear(POINT point, CWnd* frame);
    int LabelId() const { return labelId_; }
    // How often the visible tip was drawn anew.
    int Repaints() const { return repaints_; }
    static std::wstring Text(const ImageTipSource::Object& o);

protected:
    void OnPaint() override;

private:
    int labelId_ = 0;
    bool labelChanged_ = true;
    int repaints_ = 0;
};
