#pragma once
// The SICK barcode scanner before the beam: every barcode it reads arrives as one frame
// STX text ETX and waits in a FIFO until the lane cuts the object image it belongs to. Over-
// and underflows are raised as events and can switch a reserved output until the operator
// closes the message.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "tessaro/core/records/BarcodeReader.h"

class IniFile;
class SerialComm;

class SickSerialLink : public BarcodeReader, public IniObserver {
public:
    static constexpr int kMaxBarcode = 63;
    static constexpr int kMaxBufferSize = 128;  // the registered range's end

    explicit SickSerialLink(const std::wstring& path);
    ~SickSerialLink() override;
    SickSerialLink(const SickSerialLink&) = delete;
    SickSerialLink& operator=(const SickSerialLink&) = delete;

    bool GetBarcode(char* text, size_t size) override;
    void Clear() override;
    void OnAcquisitionEvent(int kind) override;
    void OnIniFileChanged(IniFile* file, void* originator) override;

    // The balloon's close handler: the error output goes off.
    static void ResetErrorOutput(void* link);
    // From the input poller: 0 when the clearing input became active.
    void OnInputSignal(int edge);
    int GetBufferSize() const { return bufferSize_; }

protected:
    // One frame from the port's receive buffer, on its reader thread.
    void OnFrame(const unsigned char* frame, int length);

private:
    void ReadSettings();
    void Open();
    void Close();
    void ConnectInput();
    void DisconnectInput();
    // Overflow or underflow: logged, raised, and the error output switched on once.
    void Flow(int event, const char* text);
    void SwitchErrorOutput(bool on);
    static void OnReceive(void* user, int count);
    static void OnTrigger(void* user);
    static void OnClosed(void* user);

    std::wstring path_;
    IniFile* file_ = nullptr;
    std::unique_ptr<SerialComm> port_;

    int bufferSize_ = 0;
    bool verbose_ = false;
    bool clearOnStop_ = false;
    bool clearOnNormalizeEnd_ = false;
    int clearInput_ = -1;
    int errorOutput_ = 0;

    // The FIFO lock guards the slots; the output lock the error output. Taken in that order.
    std::mutex fifoLock_;
    std::vector<std::array<char, kMaxBarcode + 1>> slots_;
    int first_ = 0;  // oldest filled slot
    int count_ = 0;
    std::mutex outputLock_;
    bool outputSet_ = false;
    uint64_t inputConnection_ = 0;
};
