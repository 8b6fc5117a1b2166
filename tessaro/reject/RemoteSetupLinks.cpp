#include "tessaro/reject/RemoteSetupLinks.h"

#include <cstring>
#include <new>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "platform/ui/Wnd.h"

namespace {

// A switch rebuilds the lane's setup; the plant waits for its answer meanwhile.
constexpr UINT kSwitchAnswerMs = 10000;
constexpr unsigned char STX = 0x02, ETX = 0x03;

const char* const kReplies[] = {"OK", "E0001", "E0002", "E0003", "E0004", "E0005", "E0006"};

// The reply frame of a code: STX, text, ETX; its length, 0 for a code without one.
int ReplyFrame(int code, unsigned char (&frame)[8]) {
    if (code < 0 || code > 6) return 0;
    const size_t n = std::strlen(kReplies[code]);
    frame[0] = STX;
    std::memcpy(frame + 1, kReplies[code], n);
    frame[n + 1] = ETX;
    return int(n + 2);
}

// The port hands over bytes from an STX to the next ETX; after a frame too long for its
// buffer it starts over mid-frame, and such a piece is no request.
bool IsWholeFrame(const unsigned char* frame, int length) {
    return length >= 2 && frame[0] == STX && frame[length - 1] == ETX;
}

}  // namespace

bool RequestSetupSwitch(int laneIndex, int setupIndex) {
    static const UINT message = RegisterWindowMessage(L"TESSARO_INTERNMESSAGE");
    uintptr_t performed = 0;
    const LRESULT answered =
            SendMessageTimeout(HWND_BROADCAST, message, WPARAM(laneIndex), LPARAM(setupIndex),
                               SMTO_ABORTIFHUNG, kSwitchAnswerMs, &performed);
    return answered != 0 && performed != 0;
}

int FindSetupForText(SwitchLaneIfc* lane, const std::string& text) {
    // The lookup compares C strings: the part before a NUL could name another setup.
    if (!lane || text.find('\0') != std::string::npos) return -1;
    return lane->FindSetupByBarcode(text.c_str());
}

// ---- RS232SetupSwitch -------------------------------------------------------------------

RS232SetupSwitch::RS232SetupSwitch(const std::wstring& path, SwitchLaneIfc* lane)
    : SerialLink(path, lane, 8, "RS232SetupSwitch: ") {
    Start();
}

RS232SetupSwitch::~RS232SetupSwitch() { Stop(); }

void RS232SetupSwitch::ReadOwnSettings(IniFile* file) {
    const wchar_t* s = L"RS232SetupSwitch";
    verbose_ = file && file->ReadInt(s, L"Verbose", 0) != 0;
    sendAcknowledges_ = file && file->ReadInt(s, L"SendAcknowledges", 0) != 0;
    confirmationDialog_ = file && file->ReadInt(s, L"ConfirmationDialog", 0) != 0;
}

void RS232SetupSwitch::BeforeClose() {
    if (pending_.exchange(false)) ClearEvent(EVENT_REMOTE_PRODUCT_SWITCH_CONFIRM);
}

void RS232SetupSwitch::SendReply(int code) {
    unsigned char frame[8];
    const int n = ReplyFrame(code, frame);
    if (n == 0) {
        TraceText("ERROR: RS232SetupSwitch: Unknown reponse code!");
        return;
    }
    Send(frame, n);
}

void RS232SetupSwitch::ReportLookupError(int result, const std::string& text) {
    int code = 6;
    if (result == -1) {
        TraceFormat("ERROR: RS232SetupSwitch: Could not switch setup. Unknown barcode '%s'!",
                    text.c_str());
        code = 1;
    } else if (result == -2) {
        TraceFormat("ERROR: RS232SetupSwitch: Could not switch setup. More than one setup with "
                    "barcode '%s'!",
                    text.c_str());
        code = 2;
    } else {
        TraceText("ERROR: RS232SetupSwitch: Unknown return code from setup switch!");
    }
    if (sendAcknowledges_) SendReply(code);
}

void RS232SetupSwitch::Switch(int setup) {
    const int lane = lane_ ? lane_->GetCoreLaneIndex() : -1;
    // OK only for a switch that happened: the plant would run on with the old setup.
    if (RequestSetupSwitch(lane, setup)) {
        if (sendAcknowledges_) SendReply(0);
        return;
    }
    TraceFormat("ERROR: RS232SetupSwitch: Setup switch not performed (lane idx: %d, setup idx: "
                "%d)!",
                lane, setup);
    if (sendAcknowledges_) SendReply(6);
}

void RS232SetupSwitch::OnFrame(const unsigned char* frame, int length) {
    if (!IsWholeFrame(frame, length)) {
        TraceText("ERROR: RS232SetupSwitch: Incomplete frame ignored!");
        return;
    }
    if (length >= 64) {
        TraceText("ERROR: RS232SetupSwitch: Buffer overflow! The received string exceeded the "
                  "maximum length!");
        if (sendAcknowledges_) SendReply(3);
        return;
    }
    const std::string text(reinterpret_cast<const char*>(frame + 1), size_t(length - 2));
    if (verbose_) TraceFormat("NOTE: RS232SetupSwitch received '%s'", text.c_str());
    if (pending_) {
        TraceFormat("ERROR: RS232SetupSwitch: Switching setup still in progress! Ignoring "
                    "received string ('%s')!",
                    text.c_str());
        if (sendAcknowledges_) SendReply(5);
        return;
    }
    const int setup = FindSetupForText(lane_, text);
    if (setup < 0) {
        ReportLookupError(setup, text);
        return;
    }
    if (confirmationDialog_) {
        pendingSetup_ = setup;
        pending_ = true;
        if (EventSinkFn sink = EventSink)
            sink(EVENT_REMOTE_PRODUCT_SWITCH_CONFIRM, 50, &RS232SetupSwitch::OnConfirmAccepted,
                 nullptr, &RS232SetupSwitch::OnConfirmDeclined, 0, this);
        return;
    }
    Switch(setup);
}

void RS232SetupSwitch::OnConfirmAccepted(void* link) {
    auto* self = static_cast<RS232SetupSwitch*>(link);
    if (!self->pending_) return;  // withdrawn meanwhile
    self->Switch(self->pendingSetup_);
    self->pending_ = false;
}

void RS232SetupSwitch::OnConfirmDeclined(void* link) {
    auto* self = static_cast<RS232SetupSwitch*>(link);
    if (!self->pending_) return;
    TraceText("ERROR: RS232SetupSwitch: Setup switch aborted by user!");
    if (self->sendAcknowledges_) self->SendReply(4);
    self->pending_ = false;
}

// ---- RS232VeltamorSerialCom ---------------------------------------------------------------

RS232VeltamorSerialCom::RS232VeltamorSerialCom(const std::wstring& path, SwitchLaneIfc* lane)
    : SerialLink(path, lane, 8, "ERROR: RS232VeltamorSerialCom: ") {
    Start();
}

RS232VeltamorSerialCom::~RS232VeltamorSerialCom() { Stop(); }

void RS232VeltamorSerialCom::ReadOwnSettings(IniFile* file) {
    verbose_ = file && file->ReadInt(L"RS232VeltamorSerialCom", L"Verbose", 0) != 0;
}

void RS232VeltamorSerialCom::SendReply(int code) {
    unsigned char frame[8];
    const int n = code == 0 || code == 5 ? 0 : ReplyFrame(code, frame);
    if (n == 0) {
        TraceText("ERROR: RS232VeltamorSerialCom: Unknown response code!");
        return;
    }
    Send(frame, n);
}

void RS232VeltamorSerialCom::OnFrame(const unsigned char* frame, int length) {
    if (!IsWholeFrame(frame, length)) {
        TraceText("ERROR: RS232VeltamorSerialCom: Incomplete frame ignored!");
        return;
    }
    if (length >= 136) {
        TraceText("ERROR: RS232VeltamorSerialCom: Buffer overflow! The received string exceeded "
                  "the maximum length!");
        SendReply(4);
        return;
    }
    const std::string text(reinterpret_cast<const char*>(frame + 1), size_t(length - 2));
    if (verbose_) TraceFormat("NOTE: RS232VeltamorSerialCom received '%s'", text.c_str());
    if (length >= 7 && text.compare(0, 5, "SETUP") == 0) {
        SwitchToSetup(frame, length, text);
    } else if (length >= 12 && text.compare(0, 10, "READSTATUS") == 0) {
        SendStatus();
    } else {
        TraceFormat("NOTE: RS232VeltamorSerialCom received unknown request: '%s'", text.c_str());
        SendReply(1);
    }
}

void RS232VeltamorSerialCom::SwitchToSetup(const unsigned char* frame, int length,
                                           const std::string& text) {
    const std::string id = text.substr(5);
    // The lookup compares 127 characters: a longer id cut to them could name another setup.
    if (id.size() > 127) {
        TraceText("ERROR: RS232VeltamorSerialCom: Buffer overflow! The received string exceeded "
                  "the maximum length!");
        SendReply(4);
        return;
    }
    if (verbose_)
        TraceFormat("NOTE: RS232VeltamorSerialCom: Switching to setup with id '%s'", id.c_str());
    const int setup = FindSetupForText(lane_, id);
    if (setup == -1) {
        TraceFormat("ERROR: RS232VeltamorSerialCom: Could not switch setup. Unknown setup id "
                    "'%s'!",
                    id.c_str());
        SendReply(2);
        return;
    }
    if (setup == -2) {
        TraceFormat("ERROR: RS232VeltamorSerialCom: Could not switch setup. More than one setup "
                    "with id '%s'!",
                    id.c_str());
        SendReply(3);
        return;
    }
    if (setup < 0) {
        TraceText("ERROR: RS232VeltamorSerialCom: Unknown return code from setup switch!");
        SendReply(6);
        return;
    }
    const int lane = lane_ ? lane_->GetCoreLaneIndex() : -1;
    // The echo confirms the switch, so it goes out only for one that happened.
    if (!RequestSetupSwitch(lane, setup)) {
        TraceFormat("ERROR: RS232VeltamorSerialCom: Setup switch not performed (lane idx: %d, "
                    "setup idx: %d)!",
                    lane, setup);
        SendReply(6);
        return;
    }
    const int result = Send(frame, length);
    if (result != 0)
        TraceFormat("ERROR: RS232VeltamorSerialCom: WriteData returned error code %d! (1)", result);
}

void RS232VeltamorSerialCom::SendStatus() {
    Machine* machine = GetMachine();
    if (!machine) {
        TraceText("ERROR: RS232VeltamorSerialCom: No machine to report the status of!");
        SendReply(6);
        return;
    }
    char frame[32];
    const int n = std::snprintf(frame, sizeof frame, "%cSTATUS%d%c", STX,
                                machine->GetMachineStatus(), ETX);
    const int result = Send(frame, n);
    if (result != 0)
        TraceFormat("ERROR: RS232VeltamorSerialCom: WriteData returned error code %d! (2)", result);
}

// ---- factories --------------------------------------------------------------------------

LaneSerialLink* CreateRS232SetupSwitch(const std::wstring& path, SwitchLaneIfc* lane) {
    return new RS232SetupSwitch(path, lane);
}

LaneSerialLink* CreateRS232VeltamorSerialCom(const std::wstring& path, SwitchLaneIfc* lane) {
    return new RS232VeltamorSerialCom(path, lane);
}
