#pragma once
// What a lane builds of this folder: the barcode reader, the customer code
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

namespace plat {
class CriticalSection;
}

// What the switches and serial links need of their lane.
class SwitchLaneIfc {
public:
    virtual ~SwitchLaneIfc() = default;
    // Index of the only setup whose [Setup] Barcode equals the text; -2 for more, -1 for none.
    virtual int FindSetupByBarcode(const char* barcode) = 0;
    // The lane's position in the core's lane list; -1 when absent.
    virtual int GetCoreLaneIndex() = 0;
    // Lets the loop finish the queued images and waits for its end; true when a loop was
    // queued or running.
    virtual bool StopImageProcessing() = 0;
    virtual void StartImageProcessing() = 0;
    // The core's lock, under which the core's commands reach a lane's pipes.
    virtual plat::CriticalSection& GetCoreLock() = 0;
};

// A setup switch (tessaro/stages/SetupSwitch.h): one pipe per product of its own file; it
// picks the pipe for each image.
class SetupSwitch;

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

// The serial barcode reader (SickSerialLink).
BarcodeReader* CreateSickSerialLink(const std::wstring& path);
ImageCodeCheck* CreatePlimsarCode128(const std::wstring& path, TessaroResourceServer* resources);
ImageResultLink* CreateDrusselSocketServerLink(const std::wstring& path);
ImageResultLink* CreateDrusselSerialServerLink(const std::wstring& path);
LaneSerialLink* CreateRS232SetupSwitch(const std::wstring& path, SwitchLaneIfc* lane);
LaneSerialLink* CreateRS232VeltamorSerialCom(const std::wstring& path, SwitchLaneIfc* lane);
