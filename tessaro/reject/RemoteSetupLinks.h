#pragma once
// The serial links on which a plant system switches the lane's setup: RS232SetupSwitch (a
// barcode per frame, optional operator confirmation and acknowledges) and
// RS232VeltamorSerialCom ("SETUP<id>" and "READSTATUS"). Neither switches itself: the main
// frame does, on the GUI thread, when it gets TESSARO_INTERNMESSAGE.
#include <atomic>
#include <string>

#include "tessaro/reject/SerialLink.h"

// Asks the main frame to switch the lane to the setup and waits (bounded) for its answer;
// true only when it reports the switch performed.
bool RequestSetupSwitch(int laneIndex, int setupIndex);
// The lane's setup for a received text: -1 none, -2 several; a text holding a NUL is none.
int FindSetupForText(SwitchLaneIfc* lane, const std::string& text);

class RS232SetupSwitch : public SerialLink {
public:
    RS232SetupSwitch(const std::wstring& path, SwitchLaneIfc* lane);
    ~RS232SetupSwitch() override;

    // The operator's answers to event 231, on the GUI thread.
    static void OnConfirmAccepted(void* link);
    static void OnConfirmDeclined(void* link);
    bool IsConfirmationPending() const { return pending_; }

protected:
    void OnFrame(const unsigned char* frame, int length) override;
    void ReadOwnSettings(IniFile* file) override;
    void BeforeClose() override;

private:
    void SendReply(int code);
    void ReportLookupError(int result, const std::string& text);
    // Asks for the switch and answers OK, or E0006 when it was not performed.
    void Switch(int setup);

    std::atomic<bool> verbose_{false};
    std::atomic<bool> sendAcknowledges_{false};
    std::atomic<bool> confirmationDialog_{false};
    std::atomic<bool> pending_{false};
    std::atomic<int> pendingSetup_{-1};
};

class RS232VeltamorSerialCom : public SerialLink {
public:
    RS232VeltamorSerialCom(const std::wstring& path, SwitchLaneIfc* lane);
    ~RS232VeltamorSerialCom() override;

protected:
    void OnFrame(const unsigned char* frame, int length) override;
    void ReadOwnSettings(IniFile* file) override;

private:
    void SendReply(int code);
    void SwitchToSetup(const unsigned char* frame, int length, const std::string& text);
    void SendStatus();

    std::atomic<bool> verbose_{false};
};
