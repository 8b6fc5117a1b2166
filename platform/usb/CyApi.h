#pragma once
// The USB controller class library as the detector libraries use it: devices of a driver
// interface class counted and opened by index, port reset and cycle, vendor requests on the
// control endpoint, and bulk-in reads that are begun, waited for, finished or aborted, with
// several in flight. Built on plat::usb (served devices first, then those on the buses).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/usb/Usb.h"

struct CyGuid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
// The driver's interface class that the bracket-command detectors are listed under.
constexpr CyGuid kCyUsbDriverGuid = {0xAE18AA60, 0x7F6A, 0x11D4,
                                     {0x97, 0xDD, 0x00, 0x01, 0x02, 0x29, 0xB9, 0x59}};

enum CTL_XFER_TGT_TYPE { TGT_DEVICE, TGT_INTFC, TGT_ENDPT, TGT_OTHER };
enum CTL_XFER_REQ_TYPE { REQ_STD, REQ_CLASS, REQ_VENDOR };
enum CTL_XFER_DIR_TYPE { DIR_TO_DEVICE, DIR_FROM_DEVICE };

class CCyUSBDevice;

// A read begun on a bulk endpoint; the caller owns it, and the data land in the buffer given
// to BeginDataXfer, until FinishDataXfer (or Abort and FinishDataXfer) has returned.
struct CyOverlapped {
    CyOverlapped();
    ~CyOverlapped();
    CyOverlapped(const CyOverlapped&) = delete;
    CyOverlapped& operator=(const CyOverlapped&) = delete;
    struct State;
    std::unique_ptr<State> state;
};

class CCyUSBEndPoint {
public:
    virtual ~CCyUSBEndPoint() = default;
    uint8_t Address = 0;
    uint32_t TimeOut = 10000;  // ms
    // Synchronous transfer of len bytes; len becomes the bytes moved.
    virtual bool XferData(uint8_t* buf, long& len) = 0;

protected:
    explicit CCyUSBEndPoint(CCyUSBDevice* device) : device_(device) {}
    CCyUSBDevice* device_;
};

class CCyControlEndPoint : public CCyUSBEndPoint {
public:
    explicit CCyControlEndPoint(CCyUSBDevice* device) : CCyUSBEndPoint(device) {}
    CTL_XFER_TGT_TYPE Target = TGT_DEVICE;
    CTL_XFER_REQ_TYPE ReqType = REQ_VENDOR;
    CTL_XFER_DIR_TYPE Direction = DIR_TO_DEVICE;
    uint8_t ReqCode = 0;
    uint16_t Value = 0;
    uint16_t Index = 0;
    bool XferData(uint8_t* buf, long& len) override;
    // The plat::usb result of the last transfer (kErrorNoDevice: the device is gone).
    int LastResult() const { return lastResult_; }

private:
    int lastResult_ = 0;
};

class CCyBulkEndPoint : public CCyUSBEndPoint {
public:
    CCyBulkEndPoint(CCyUSBDevice* device, uint8_t address, uint16_t maxPacket);
    ~CCyBulkEndPoint() override;
    uint16_t MaxPktSize;
    bool XferData(uint8_t* buf, long& len) override;
    // Rounded up to whole packets.
    void SetXferSize(uint32_t bytes);
    uint32_t GetXferSize() const { return xferSize_; }
    // Queues a read of up to len bytes into buf; the context is handed to FinishDataXfer.
    uint8_t* BeginDataXfer(uint8_t* buf, long len, CyOverlapped* ov);
    // True when the read is done (with data or failed) within ms.
    bool WaitForXfer(CyOverlapped* ov, uint32_t ms);
    // True on success; len gets the bytes received. Waits for the read to end.
    bool FinishDataXfer(uint8_t* buf, long& len, CyOverlapped* ov, uint8_t* context);
    // Cancels every pending read; each then ends as failed.
    bool Abort();
    // Aborts and waits until no read of this endpoint touches the device any more.
    void AbortAndDrain();

private:
    void Serve();
    int Transfer(CyOverlapped::State& read);

    // Reads complete in the order they were begun, as a bus serves its queued transfers: one
    // service thread takes them from this chain (linked through the callers' records, so
    // queuing allocates nothing) and only the oldest pending read takes data from the device.
    std::mutex lock_;
    std::condition_variable queued_;  // for the service thread: a read queued, or stopping
    std::condition_variable idle_;    // for AbortAndDrain: nothing in flight
    CyOverlapped::State* head_ = nullptr;
    CyOverlapped::State* tail_ = nullptr;
    int inFlight_ = 0;
    uint64_t abortGeneration_ = 0;
    bool stopping_ = false;
    std::thread service_;
    uint32_t xferSize_ = 0;
};

class CCyUSBDevice {
public:
    // handle: the window for device notifications (unused here, may be null).
    CCyUSBDevice(void* handle = nullptr, CyGuid guid = kCyUsbDriverGuid, bool open = true);
    ~CCyUSBDevice();
    CCyUSBDevice(const CCyUSBDevice&) = delete;
    CCyUSBDevice& operator=(const CCyUSBDevice&) = delete;

    uint8_t DeviceCount();
    bool Open(uint8_t index);
    void Close();
    bool IsOpen() const;
    bool Reset();      // port reset: the device is opened anew at its index
    bool ReConnect();  // port cycle: the same, after the device is given up
    bool SetConfig(uint8_t config);
    bool SetAltIntfc(uint8_t alt);

    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    char SerialNumber[256] = {};  // the device's serial number string
    CCyControlEndPoint* ControlEndPt = nullptr;
    CCyBulkEndPoint* BulkInEndPt = nullptr;

    // For the endpoints: the opened device.
    plat::usb::Device& Raw() { return device_; }

private:
    plat::usb::Filter filter_;
    plat::usb::Device device_;
    int index_ = -1;
    uint8_t config_ = 1, alt_ = 0;
    std::unique_ptr<CCyControlEndPoint> control_;
    std::unique_ptr<CCyBulkEndPoint> bulkIn_;
};
