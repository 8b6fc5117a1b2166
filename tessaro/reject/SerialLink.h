#pragma once
// The serial-port side of the lane's serial links: the block [CommunicationParameters] of the
// link's module file, the port's handlers bound to the link, framed reception, and closing
// and opening again when the module file changes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "IniManager/IniObserver.h"
#include "tessaro/reject/LaneDevices.h"

class IniFile;
class SerialComm;

// Reads [CommunicationParameters] into the port; `defaultPort` when ComPortNumber is missing.
void ReadCommunicationParameters(IniFile* file, int defaultPort, SerialComm& port);

class SerialLink : public IniObserver, public LaneSerialLink {
public:
    // prefix starts the link's port lines ("RS232SetupSwitch: ", "ERROR: ...: ").
    SerialLink(const std::wstring& path, SwitchLaneIfc* lane, int defaultPort, const char* prefix);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void OnIniFileChanged(IniFile* file, void* originator) override;

protected:
    // The derived link's constructor ends with Start: settings, handlers, open.
    void Start();
    // The derived link's destructor begins with Stop, so no handler runs on a half-gone link.
    void Stop();
    // One frame, STX and ETX included, on the port's reader thread.
    virtual void OnFrame(const unsigned char* frame, int length) = 0;
    // The link's own section of the module file.
    virtual void ReadOwnSettings(IniFile* file) = 0;
    // Before the port closes (a pending confirmation is withdrawn).
    virtual void BeforeClose() {}
    // Writes the bytes unless the port is closed or closing; the port's status.
    int Send(const void* bytes, int length);

    SwitchLaneIfc* lane_;
    IniFile* file_ = nullptr;

private:
    void ReadSettings();
    void Open();
    void Close();
    static void OnReceive(void* user, int count);
    static void OnSignal(void* user);
    static void OnError(void* user);

    std::wstring path_;
    int defaultPort_;
    const char* prefix_;
    std::unique_ptr<SerialComm> port_;
    // Guards writes against a close: the reader's replies, the GUI thread's confirmations
    // and a reconfiguration on the saving thread.
    std::mutex sendLock_;
    bool writable_ = false;
};
