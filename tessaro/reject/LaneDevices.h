#pragma once
// What a lane builds of this folder: setup switches, the barcode reader, the customer code
// check, the customer result links and the lane-level serial links. A lane reaches each
// through its small interface and creates it with the factory named after its class.
//
// Factories return null while the class is not part of the program (the lane then logs
// which section named it) and throw std::bad_alloc when memory runs out.
#include <string>

class BarcodeReader;
class ImageInfo;
class Pipe;
class PipeCoreIfc;
class PipeLaneIfc;
class TessaroResourceServer;

// What the switches and serial links need of their lane.
class SwitchLaneIfc {
public:
    virtual ~SwitchLaneIfc() = default;
    // Index of the only setup whose [Setup] Barcode equals the text; -2 for more, -1 for none.
    virtual int FindSetupByBarcode(const char* barcode) = 0;
    // The lane's position in the core's lane list; -1 when absent.
    virtual int GetCoreLaneIndex() = 0;
};

// A setup switch: one pipe per product of its own file; it picks the pipe for each image.
class SetupSwitch {
public:
    enum Kind { Size, Barcode, AvgMat, BarcodeAvgMat };

    virtual ~SetupSwitch() = default;
    // Index of the pipe for the image; may lie beyond the pipes.
    virtual unsigned SelectProduct(ImageInfo* image) = 0;
    // The pipe to use when SelectProduct's index is invalid.
    virtual unsigned GetDefaultProduct() = 0;
    // Resets every pipe whose reset is pending.
    virtual void ResetPendingPipes() = 0;
    virtual bool HasNeighbourRejectPipes() = 0;
    virtual unsigned GetPipeCount() = 0;
    // Null when i is out of range. The switch owns its pipes.
    virtual Pipe* GetPipe(unsigned i) = 0;
};

// The customer code check: attaches the customer values of the image's barcode.
class ImageCodeCheck {
public:
    virtual ~ImageCodeCheck() = default;
    virtual void CheckImage(ImageInfo* image) = 0;
};

// A customer result link, told of every processed image.
class ImageResultLink {
public:
    virtual ~ImageResultLink() = default;
    virtual void ReportImage(ImageInfo* image) = 0;
};

// A lane-level serial link; it works on its own threads and only needs to live.
class LaneSerialLink {
public:
    virtual ~LaneSerialLink() = default;
};

// core and pipeLane are handed on to each Pipe the switch builds.
SetupSwitch* CreateSetupSwitch(SetupSwitch::Kind kind, const std::wstring& setupFolder,
                               const std::wstring& file, PipeCoreIfc* core, int viewCount,
                               PipeLaneIfc* pipeLane, SwitchLaneIfc* lane);
// The serial barcode reader (SickSerialLink).
BarcodeReader* CreateSickSerialLink(const std::wstring& path);
ImageCodeCheck* CreatePlimsarCode128(const std::wstring& path, TessaroResourceServer* resources);
ImageResultLink* CreateDrusselSocketServerLink(const std::wstring& path);
ImageResultLink* CreateDrusselSerialServerLink(const std::wstring& path);
LaneSerialLink* CreateRS232SetupSwitch(const std::wstring& path, SwitchLaneIfc* lane);
LaneSerialLink* CreateRS232VeltamorSerialCom(const std::wstring& path, SwitchLaneIfc* lane);
