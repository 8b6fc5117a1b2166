#pragma once
// The louver plates' RFID codes: a Balluff reader with two heads (C620) or four (V610, on
// machine type 29) on the COM port of the device's ini file, polled head after head every
// two seconds. The board object's louver-plate check asks it for the codes; a head that
// cannot be read has the code -1.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "IOBMachine/devices/BalluffRFID.h"
#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"

class IniFile;

class RFIDPlateCodeReader : public IniObserver {
public:
    explicit RFIDPlateCodeReader(const std::wstring& iniPath);
    virtual ~RFIDPlateCodeReader();
    RFIDPlateCodeReader(const RFIDPlateCodeReader&) = delete;
    RFIDPlateCodeReader& operator=(const RFIDPlateCodeReader&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;
    // Connected: the four codes (the third and fourth -2 with two heads) and true; else all
    // -1 and false.
    virtual bool GetPlateCodes(int& a, int& b, int& c, int& d);
    virtual void ReadSettings();
    virtual bool Connect();
    virtual void Disconnect();

    int GetHeadCount() const { return heads_; }
    // The pause between two heads' reads (2000 ms) and between two open attempts (250 ms);
    // tests shorten them.
    static void SetPauses(uint32_t pollMs, uint32_t openMs);

private:
    uint32_t PollThread();
    void ReadNextHead();
    void StopThread();

    IniFile* ini_ = nullptr;
    std::wstring iniPath_;
    std::atomic<bool> connected_{false}, verbose_{false};
    std::atomic<int> codes_[4] = {-1, -1, -1, -1};
    int comPort_ = 4;
    std::atomic<int> heads_{2};
    std::unique_ptr<BalluffRFID> reader_;
    plat::EventObject stop_{true, false};
    std::unique_ptr<plat::Thread> thread_;
};
