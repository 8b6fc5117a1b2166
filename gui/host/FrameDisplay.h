#pragma once
// How an image frame draws its lane's X-ray image, as the contrast and brightness panel edits
// it. The application's image frame implements it. GUI thread only.
#include <cstdint>

class LaneDoc;

// The grey-value window, the shape of the display curve, grey or colour palette, inversion,
// brightness, contrast and the colour palette's divider.
struct FrameDisplaySettings {
    double Brightness = 50.0, Contrast = 50.0, Divider = 50.0;
    int PaletteShape = 0, PaletteType = 0;
    bool Invert = true;
    double IntensityLo = 0.0, IntensityHi = 65535.0;
    int AutoAdjustMode = 0;
};

class FrameDisplay {
public:
    // The settings the frame draws with; the caller changes them in place.
    virtual FrameDisplaySettings& GetDisplaySettings() = 0;
    // The settings handed on to the document's other frames when the document keeps them alike.
    virtual void PropagateSettings() = 0;
    // The settings stored in the product file of the document; false when it was not written.
    virtual bool SaveSettings(LaneDoc& doc) = 0;
    // The grey-value window fitted to the shown image as AutoAdjustMode says; false when the
    // frame could not.
    virtual bool AutoAdjust() = 0;
    // The grey-level table of the shown image; null without one.
    virtual const uint8_t* GetLevelTable() const = 0;

protected:
    ~FrameDisplay() = default;
};
