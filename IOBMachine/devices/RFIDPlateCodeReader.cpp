/*
 * Opens a Balluff reader and keeps the latest plate codes in atomics, so that a caller gets them
 * without waiting for the serial line. Connect chooses the reader by machine type, opens the port
 * and starts the poll thread, which reads one head per turn into codes_. Disconnect undoes this in
 * the reverse order, and a changed port in the ini file runs the two one after the other. The poll
 * thread works through reader_, so it has to be stopped before reader_ is closed or replaced.
 */
#include "IOBMachine/devices/RFIDPlateCodeReader.h"

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

namespace {

constexpr wchar_t kRfidSection[] = L"RFIDPlateCodeReader";
constexpr int kOpenAttempts = 10;
constexpr uint32_t kStopWaitMs = 15000;
std::atomic<uint32_t> g_pollPauseMs{2000};
std::atomic<uint32_t> g_openPauseMs{250};

// The poll state of the process (one reader): the next head and the heads whose missing
// carrier has been reported.
std::atomic<int> g_nextHead{1};
// Indexed by head number, 1 to 4; entry 0 is unused. The flags outlive a reconnect, so a carrier
// still missing afterwards is not reported again.
std::atomic<bool> g_reported[5] = {};

}  // namespace

void RFIDPlateCodeReader::SetPauses(uint32_t pollMs, uint32_t openMs) {
    g_pollPauseMs = pollMs;
    g_openPauseMs = openMs;
}

RFIDPlateCodeReader::RFIDPlateCodeReader(const std::wstring& iniPath) : iniPath_(iniPath) {
    ini_ = GetIniManager()->OpenFile(iniPath_, this);
    ReadSettings();
    Connect();
}

RFIDPlateCodeReader::~RFIDPlateCodeReader() {
    StopThread();
    if (connected_) Disconnect();
    reader_.reset();
    if (ini_) GetIniManager()->ReleaseFile(iniPath_, this);
    ini_ = nullptr;
}

void RFIDPlateCodeReader::ReadSettings() {
    if (!ini_) return;
    verbose_ = ini_->ReadInt(kRfidSection, L"Verbose", 0) != 0;
    comPort_ = ini_->ReadInt(kRfidSection, L"COM-Port", 4);
}

void RFIDPlateCodeReader::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    // Kept before ReadSettings overwrites it: only a changed port costs a reconnect, while Verbose
    // takes effect at the next read.
    const int port = comPort_;
    ReadSettings();
    if (port != comPort_) {
        Disconnect();
        Connect();
    }
}

void RFIDPlateCodeReader::StopThread() {
    // Also wakes the thread from its pause, so the join waits at most for a read under way.
    stop_.Set();
    if (thread_ && thread_->Join(kStopWaitMs) != plat::WAIT_OBJECT_0) {
        TraceText("ERROR: RFIDPlateCodeReader: poll thread did not end within 15000 ms; it is "
                  "left to run out.");
        thread_->Abandon();
    }
    thread_.reset();
}

bool RFIDPlateCodeReader::Connect() {
    ClearEvent(EVENT_PLATE_CODE_READER_CONNECTION);
    if (reader_) reader_->Close();
    reader_.reset();
    Machine* machine = GetMachine();
    // Without a machine the two-head reader is chosen.
    const bool fourHeads = machine && machine->GetMachineConfig()->GetMachineType() == 29;
    if (fourHeads) {
        reader_ = std::make_unique<BalluffBisV610RFID>();
        reader_->SetBaudRate(57600);
        reader_->SetParity(0);
        heads_ = 4;
    } else {
        reader_ = std::make_unique<BalluffBisC620RFID>();
        reader_->SetBaudRate(9600);
        reader_->SetParity(2);
        heads_ = 2;
    }
    reader_->SetPort(comPort_);
    reader_->SetDataBits(8);
    reader_->SetStopBits(0);
    int status = 0;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // No pause before the first attempt: ten failures add 9 x 250 = 2250 ms to the caller's
        // wait.
        if (attempt > 0) plat::Sleep(g_openPauseMs);
        status = reader_->Open();
        if (status == 0) break;
    }
    if (status != 0) {
        connected_ = false;
        TraceFormat("ERROR: Could not connect to RFID reader! (%s)", reader_->GetErrorText(status));
        RaiseEvent(EVENT_PLATE_CODE_READER_CONNECTION);
        return false;
    }
    connected_ = true;
    // StopThread leaves the event set; without the reset a new poll thread would end at once.
    stop_.Reset();
    thread_ = std::make_unique<plat::Thread>();
    if (!thread_->Create([this] { return PollThread(); })) {
        TraceText("ERROR: RFIDPlateCodeReader::ctor: Could not create thread!");
        thread_.reset();
    } else {
        thread_->SetName("RFID poll");
    }
    return true;
}

void RFIDPlateCodeReader::Disconnect() {
    ClearEvent(EVENT_PLATE_CODE_READER_CONNECTION);
    connected_ = false;
    StopThread();
    if (reader_) reader_->Close();
    reader_.reset();
    for (auto& code : codes_) code = -1;
}

bool RFIDPlateCodeReader::GetPlateCodes(int& a, int& b, int& c, int& d) {
    if (!connected_) {
        a = b = c = d = -1;
        return false;
    }
    a = codes_[0];
    b = codes_[1];
    c = heads_ < 3 ? -2 : codes_[2].load();
    d = heads_ < 3 ? -2 : codes_[3].load();
    return true;
}

void RFIDPlateCodeReader::ReadNextHead() {
    // The turn of a reader with more heads, left behind by a reconnect, starts over at 1.
    const int head = g_nextHead > heads_ ? 1 : g_nextHead.load();
    // Moved on before the read, so a failing head does not hold up the others. With two heads and
    // a leftover turn of 4, head 1 is read now and head 2 next.
    g_nextHead = head >= heads_ ? 1 : head + 1;
    // Head 1 first code; head 2 the second with two heads, the third with four; head 3 the
    // second; head 4 the fourth.
    const int slot = head == 1 ? 0 : head == 2 ? (heads_ == 4 ? 2 : 1) : head == 3 ? 1 : 3;
    uint8_t data[2] = {};
    int status = 0;
    switch (head) {
    case 1: status = reader_->ReadHead1(data, 1); break;
    case 2: status = reader_->ReadHead2(data, 1); break;
    case 3: status = reader_->ReadHead3(data, 1); break;
    default: status = reader_->ReadHead4(data, 1); break;
    }
    if (status == 0) {
        // Signed: byte 0x04 gives code 4, traced as plate 5, and 0xFF gives -1, the same as an
        // unread head.
        codes_[slot] = static_cast<int8_t>(data[0]);
        g_reported[head] = false;
        if (verbose_) TraceFormat("NOTE: RFID head %d: Plate no. %d", head, codes_[slot] + 1);
        return;
    }
    codes_[slot] = -1;
    const bool noCarrier = status == BalluffRFID::kNoCarrier;
    // A missing carrier is traced once until the head reads well again; other errors are traced at
    // every read and leave the flag alone. No carrier, no carrier, other error, no carrier traces
    // the first and third.
    if (!(noCarrier && g_reported[head]))
        TraceFormat("ERROR: RFID reader error head %d! (%s)", head, reader_->GetErrorText(status));
    g_reported[head] = noCarrier || g_reported[head];
    if (verbose_) TraceFormat("ERROR: RFID head %d: %s", head, reader_->GetErrorText(status));
}

uint32_t RFIDPlateCodeReader::PollThread() {
    while (!stop_.IsSet()) {
        if (connected_) ReadNextHead();
        // One pause per head: with four heads a code is renewed about every 8 s, with two about
        // every 4 s.
        stop_.Wait(g_pollPauseMs);
    }
    return 0;
}
