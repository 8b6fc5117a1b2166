#pragma once
// The command channel to one bracket-command line detector: serial port, USB vendor
// requests, TCP or UDP. One ASCII command in square brackets goes out ("[ST,R]"), the
// detector's bracketed answer comes back. A detector that answers on TCP but not in bracket
// text is register based: its commands are then translated into register frames and the
// answers back into bracket replies. Results of type int are 1 for success; the reason of a
// failure is the last error id (KYError.h). A reply buffer holds 200 characters.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CCyUSBDevice;
class CCyControlEndPoint;
class CSocket;
class CSerial;
namespace plat::usb {
class Device;
}

class CKYDetector {
public:
    using Callback = void (*)(long id, char* message);
    static constexpr unsigned kReplySize = 200;

    CKYDetector();
    ~CKYDetector();
    CKYDetector(const CKYDetector&) = delete;
    CKYDetector& operator=(const CKYDetector&) = delete;

    void PutChannelType(unsigned long type) { channelType_ = static_cast<uint8_t>(type); }
    unsigned long GetChannelType() const { return channelType_; }
    // A text of 20 characters or more is refused and the address kept.
    void PutIPAddress(const char* address);
    const char* GetIPAddress() const { return ipAddress_; }
    void PutCmdPort(unsigned long port) { cmdPort_ = port; }
    unsigned long GetCmdPort() const { return cmdPort_; }
    void PutSerialPort(unsigned long port) { serialPort_ = port; }
    unsigned long GetSerialPort() const { return serialPort_; }
    void PutBaudRate(unsigned long baud) { baudRate_ = baud; }
    unsigned long GetBaudRate() const { return baudRate_; }
    void PutUsbPort(unsigned long port) { usbPort_ = port; }
    unsigned long GetUsbPort() const { return usbPort_; }
    void PutCmdTimeOut(unsigned long ms) { cmdTimeOut_ = ms; }
    unsigned long GetCmdTimeOut() const { return cmdTimeOut_; }
    // The file name is the library's and takes effect when the next Open creates the file.
    void PutEnableLog(int enable, const char* fileName);
    int GetEnableLog() const { return enableLog_; }
    void SetCallback(Callback callback) { callback_ = callback; }

    int GetIsOpened() const { return opened_.load(); }
    unsigned long GetLastErrID() const { return lastError_.load(); }
    int GetIsMENDRIK() const { return mendrik_.load(); }
    int GetDCULineTrigger() const { return dcuLineTrigger_.load(); }
    static const char* GetErrMsg(long id);

    int Open();
    void Close();
    int SendCommandA(const char* command, char* reply);
    int StartPing(unsigned long period);
    void StopPing();

    // The image channel reads the same device's bulk endpoint.
    plat::usb::Device* UsbDevice();

    // Hexadecimal field n of a bracket text (after n commas; 0 when missing).
    static unsigned long GetNumber(const char* text, long n);

    // The readers of what the detector sends back, each on bytes already received.
    // Collects a bracket reply from pieces: bytes before "[" are skipped, the first "]" ends it.
    // Overflow: more than `max` - 1 characters would be needed.
    struct ReplyCollector {
        char* reply;
        size_t max;
        size_t have = 0;
        bool started = false;
        bool overflow = false;
        // True when the reply is complete.
        bool Add(const char* data, size_t n);
    };
    // The status field of a bracket reply: the first character after "[" and its spaces.
    static char ReplyStatus(const char* reply);
    // The bracket reply that a register answer of n bytes stands for (at most kReplySize - 1
    // characters).
    static std::string RegisterAnswerText(const uint8_t* answer, int n);

private:
    int TestConnection();
    unsigned long SendSerialData(const char* command);
    int RevSerialData(char* reply, unsigned short max);
    bool SendUSBData(const char* command);
    bool RevUSBData(char* reply);
    int SendNETData(const char* command);
    int RevNETData(char* reply, unsigned short max);
    int RevFirstNETData(char* reply, unsigned short max);
    static void ThreadFunc(void* self);
    void ThreadMemberFunc();

    // Register translation of a bracket command into the frame; false: none exists.
    bool TranslateCommand(const char* command);
    int SendRegisterFrame();
    int RevRegisterAnswer(char* reply);
    // One receive that waits up to the command time-out for data.
    int ReceiveWithin(char* buffer, uint32_t length);
    void DropStaleInput();

    void Fail(unsigned long id);
    void Report(long id, const char* message);
    bool IsNet() const { return channelType_ == 2 || channelType_ == 6; }

    uint8_t channelType_ = 1;
    char ipAddress_[20] = {};
    unsigned long serialPort_ = 0;
    std::atomic<int> opened_{0};
    unsigned long cmdPort_ = 3000;
    std::atomic<unsigned long> lastError_{0};
    unsigned long baudRate_ = 19200;
    unsigned long cmdTimeOut_ = 10000;
    unsigned long usbPort_ = 0;
    std::atomic<int> mendrik_{0};
    uint8_t frame_[200] = {};
    uint8_t frameLength_ = 0;
    int verifiedWrite_ = 0;
    uint8_t ack_[64] = {};
    std::atomic<int> dcuLineTrigger_{1};
    std::atomic<int> pingRunning_{0};
    int enableLog_ = 1;
    std::recursive_mutex lock_;
    std::unique_ptr<CCyUSBDevice> usb_;
    CCyControlEndPoint* control_ = nullptr;
    std::unique_ptr<CSocket> socket_;
    std::unique_ptr<CSerial> serial_;
    std::thread ping_;
    std::mutex pingLock_;
    std::condition_variable pingWake_;
    Callback callback_ = nullptr;
};
