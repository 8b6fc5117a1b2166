#include "detectors/link/MX6USBCommandProcessor.h"

#include "detectors/link/DescriptionText.h"
#include "detectors/link/LinkLog.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>


namespace MX6USB {

CommandProcessor::CommandProcessor() {
    Port.ReadBufferSize = 1024;
    ReplyReceived.Create();
    Port.DataReceived.Subscribe(this, &CommandProcessor::OnDataReceived);
    Receiver.NewLine.Subscribe(this, &CommandProcessor::OnReceiverLine);
}

CommandProcessor::~CommandProcessor() { Detach(); }

bool CommandProcessor::Connect(const std::wstring& portName, std::string* description,
                               CVNQ::Detector* detector) {
    Detector = detector;
    return Connect(portName, description, detector != nullptr);
}

bool CommandProcessor::Connect(const std::wstring& portName, std::string* description, bool keepOpen) {
    Streaming = false;
    int baud = 0, dataBits = 0, stopBits = 0;
    char parity = 'n';
    std::sscanf("115200,n,8,1", "%d,%c,%d,%d", &baud, &parity, &dataBits, &stopBits);
    Port.BaudRate = baud;
    Port.Parity = parity == 'e' ? 0 : parity == 'o' ? 3 : 2;
    Port.DataBits = uint8_t(dataBits);
    Port.StopBits = stopBits;
    Port.PortName = portName;
    if (!Port.Open()) return false;
    if (!SetValue("DetectorScanning", "0", false)) {
        Port.Close();
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string text;
    if (!Query(DescriptionQuery, text)) {
        Port.Close();
        return false;
    }
    text = DecodeHtmlEntities(text);
    if (description) *description = text;
    Query("DetectorFirmwareVersion", FirmwareVersion);
    if (!keepOpen) Port.Close();
    return true;
}

void CommandProcessor::SetStreaming(bool on) {
    std::lock_guard<std::mutex> hold(Lock);
    Streaming = on;
    ReplyLine.clear();
    overlong_ = false;
    if (on) Receiver.DropRecord();
}

bool CommandProcessor::SetValue(const std::string& name, const std::string& value, bool wait) {
    if (!Port.IsOpen) return false;
    LastCommandName = name;
    WriteLine(name + "=" + value);
    return wait ? WaitReply() : true;
}

bool CommandProcessor::Query(const std::string& name, std::string& value) {
    if (!Port.IsOpen) return false;
    LastCommandName = name;
    WriteLine(name + "?");
    if (!WaitReply()) return false;
    std::string reply;
    {
        std::lock_guard<std::mutex> hold(Lock);
        reply = LastReply;
    }
    const size_t eq = reply.find('=');
    if (eq == std::string::npos) return false;
    value = reply.substr(eq + 1);
    return true;
}

void CommandProcessor::WriteLine(const std::string& text) {
    {
        // A reply to an earlier command, read or not, never counts as this one's.
        std::lock_guard<std::mutex> hold(Lock);
        LastReply.clear();
    }
    const std::string line = text + "\r";
    Port.Write(line.data(), line.size());
}

bool CommandProcessor::WaitReply() {
    if (Streaming) return true;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        const int left = ReplyMs - int(passed.count());
        if (left > 0 && ReplyReceived.Handle()->Wait(uint32_t(left)) == plat::WAIT_OBJECT_0) {
            // The detector may still send line records after it confirmed that scanning is
            // off: their bytes run into the next reply's line, which then starts at the name.
            std::lock_guard<std::mutex> hold(Lock);
            const size_t at = LastReply.find(LastCommandName);
            if (at != std::string::npos) {
                LastReply.erase(0, at);
                return true;
            }
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(ReplyMs - 1))
            return false;
    }
}

void CommandProcessor::Close() {
    Port.Close();
    SetStreaming(false);
}

void CommandProcessor::Detach() {
    Port.Close();
    std::lock_guard<std::mutex> hold(Lock);
    if (detached_) return;
    detached_ = true;
    Port.DataReceived.Unsubscribe(this, &CommandProcessor::OnDataReceived);
    Receiver.NewLine.Unsubscribe(this, &CommandProcessor::OnReceiverLine);
}

void CommandProcessor::OnDataReceived(System::IO::Ports::SerialPort*,
                                      System::IO::Ports::SerialDataReceivedEventArgs* args) {
    std::lock_guard<std::mutex> hold(Lock);
    if (Streaming) {
        Receiver.Receive(args->Data.data(), int32_t(args->Data.size()));
        return;
    }
    for (const uint8_t byte : args->Data) {
        if (byte >= 0x20 && byte <= 0x7A) {
            if (ReplyLine.size() < MaxReplyChars)
                ReplyLine += char(byte);
            else
                overlong_ = true;
        } else if (byte == '\r') {
            if (overlong_) {
                // Dropped whole: its cut-off start must not pass for a reply.
                overlong_ = false;
                ReplyLine.clear();
                dlink::Log(1, "MX6USB", "REPLY TOO LONG dropped");
                continue;
            }
            LastReply = ReplyLine;
            ReplyLine.clear();
            ReplyReceived.Handle()->Set();
        }
    }
}

void CommandProcessor::OnReceiverLine(::Detector::DiodeLineReceiver*, ::Detector::NewLineEventArgs* args) {
    NewLine.Raise(this, args);
}

}  // namespace MX6USB

std::string DecodeHtmlEntities(const std::string& text) {
    static const std::pair<const char*, const char*> entities[] = {
            {"&amp;", "&"}, {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}};
    std::string out = text;
    for (const auto& [entity, character] : entities) {
        const size_t length = std::char_traits<char>::length(entity);
        for (size_t at = out.find(entity); at != std::string::npos; at = out.find(entity, at)) {
            out.replace(at, length, character);
            at += 1;
        }
    }
    return out;
}
