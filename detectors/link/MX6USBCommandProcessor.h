#pragma once
// One USB-serial detector's port: text commands with CR and their replies while the stream is
// in command mode, line records into a DiodeLineReceiver while it streams. The diagnostics
// tool and the detector library both use it; the library reads the detector's short
// configuration ("DetectorConfig") where the tool reads its description.
#include <atomic>
#include <mutex>
#include <string>

#include "detectors/link/DiodeLineReceiver.h"
#include "detectors/link/SerialPort.h"
#include "detectors/link/WaitHandle.h"

namespace CVNQ {
class Detector;
}

namespace MX6USB {

class CommandProcessor {
public:
    // How long a command waits for its reply.
    static constexpr int ReplyMs = 500;
    // A reply line's bound, as the network detector's: a longer line is dropped whole.
    static constexpr size_t MaxReplyChars = 5000;

    CommandProcessor();
    ~CommandProcessor();
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    // With a null detector a probe: the port is closed again before it returns.
    bool Connect(const std::wstring& portName, std::string* description, CVNQ::Detector* detector);
    // The same for an owner that is no detector object: keepOpen false is a probe.
    bool Connect(const std::wstring& portName, std::string* description, bool keepOpen);
    // Switches between reply text and line records; the reply text begun is dropped, and a
    // line record begun before streaming stopped is never completed by later bytes.
    void SetStreaming(bool on);
    bool SetValue(const std::string& name, const std::string& value, bool wait);
    bool Query(const std::string& name, std::string& value);
    void WriteLine(const std::string& text);
    bool WaitReply();
    // Closes the port and unsubscribes; the processor is not used again.
    void Detach();
    // Closes the port and leaves streaming; a later Connect works as the first.
    void Close();

    EventSource<CommandProcessor*, Detector::NewLineEventArgs*> NewLine;
    CVNQ::Detector* Detector = nullptr;
    System::IO::Ports::SerialPort Port;
    std::string LastCommandName;
    std::string LastReply;
    std::string ReplyLine;
    Utils::AutoResetEvent ReplyReceived;
    std::atomic<bool> Streaming{false};
    ::Detector::DiodeLineReceiver Receiver;
    std::string FirmwareVersion;
    std::mutex Lock;
    // What Connect queries for the description text.
    std::string DescriptionQuery = "DetectorDescription";

private:
    void OnDataReceived(System::IO::Ports::SerialPort* port,
                        System::IO::Ports::SerialDataReceivedEventArgs* args);
    void OnReceiverLine(::Detector::DiodeLineReceiver* receiver, ::Detector::NewLineEventArgs* args);

    bool detached_ = false;
    bool overlong_ = false;
};

}  // namespace MX6USB
