#include "detectors/link/SerialPort.h"


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "detectors/link/LinkLog.h"
#include "platform/file/File.h"
#include "platform/serial/SerialPort.h"

namespace System::IO::Ports {

namespace {

namespace fs = std::filesystem;

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
    return s.substr(start);
}

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// "COMn" in the upper case the system lists it; empty for other keys.
std::string ComKey(const std::string& key) {
    if (key.size() < 4) return "";
    std::string upper = key;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.compare(0, 3, "COM") != 0) return "";
    for (size_t i = 3; i < upper.size(); ++i)
        if (upper[i] < '0' || upper[i] > '9') return "";
    return upper;
}

// The product text of the USB device above a terminal device, as udev names it.
std::string UsbProductOf(const std::string& path) {
    std::error_code ec;
    const fs::path device = fs::canonical(path, ec);
    if (ec) return "";
    fs::path dir = fs::canonical("/sys/class/tty" / device.filename() / "device", ec);
    if (ec) return "";
    for (; dir.has_parent_path() && dir != dir.parent_path(); dir = dir.parent_path()) {
        if (!fs::exists(dir / "idVendor", ec)) continue;
        std::ifstream in(dir / "product");
        std::string product;
        std::getline(in, product);
        return Trim(product);
    }
    return "";
}

}  // namespace

SerialPort::SerialPort() : port_(std::make_unique<plat::SerialPort>()) {}

SerialPort::~SerialPort() { Close(); }

std::wstring SerialPort::PortNameFromFriendlyName(const std::wstring& friendlyName) {
    const size_t open = friendlyName.find(L"(COM");
    if (open == std::wstring::npos) return L"";
    const size_t close = friendlyName.find(L')', open);
    if (close == std::wstring::npos) return L"";
    return friendlyName.substr(open + 1, close - open - 1);
}

std::vector<std::wstring> SerialPort::FilterFriendlyNames(const std::vector<std::wstring>& names) {
    std::vector<std::wstring> listed;
    for (const std::wstring& name : names)
        if (!PortNameFromFriendlyName(name).empty()) listed.push_back(name);
    return listed;
}

std::vector<std::string> SerialPort::MappedPorts(const std::string& mapFile) {
    std::ifstream in(mapFile);
    std::vector<std::string> ports;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string port = ComKey(Trim(line.substr(0, eq)));
        if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    return ports;
}

std::vector<std::wstring> SerialPort::GetPortNames() { return GetPortNames(plat::SerialPortMapFile()); }

// The map's "COMn=path" lines are the ports; one is present while its path exists. Its
// friendly name is the map's "COMn.name=text" line, else the USB product udev knows, else
// "Communications Port".
std::vector<std::wstring> SerialPort::GetPortNames(const std::string& mapFile) {
    std::ifstream in(mapFile);
    std::vector<std::pair<std::string, std::string>> ports;  // port name, path
    std::vector<std::pair<std::string, std::string>> names;  // port name, friendly text
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        const size_t dot = key.find('.');
        if (dot != std::string::npos) {
            const std::string port = ComKey(key.substr(0, dot));
            if (!port.empty() && key.substr(dot + 1) == "name") names.emplace_back(port, value);
            continue;
        }
        const std::string port = ComKey(key);
        if (!port.empty() && std::none_of(ports.begin(), ports.end(),
                                          [&](const auto& p) { return p.first == port; }))
            ports.emplace_back(port, value);
    }
    std::vector<std::wstring> friendly;
    for (const auto& [port, path] : ports) {
        if (!plat::ExistsNative(path)) continue;
        std::string text;
        for (const auto& [named, given] : names)
            if (named == port) text = given;
        if (text.empty()) text = UsbProductOf(path);
        if (text.empty()) text = "Communications Port";
        friendly.push_back(Widen(text + " (" + port + ")"));
    }
    return FilterFriendlyNames(friendly);
}

bool SerialPort::Open() {
    if (IsOpen) return false;
    if (!port_->HasEvents() && !port_->CreateEvents()) return false;
    const std::string name(PortName.begin(), PortName.end());
    // A port name ("COM7") in the device namespace; a device path as it is.
    if (!port_->Open(name.rfind('/', 0) == 0 ? name : "\\\\.\\" + name)) return false;
    plat::SerialLineSettings line;
    line.baudRate = uint32_t(BaudRate);
    line.dataBits = DataBits;
    line.parity = Parity == 0 ? 2 : Parity == 3 ? 1 : 0;
    line.parityCheck = Parity == 0 || Parity == 3;
    line.stopBits = StopBits == 1 ? 2 : StopBits == 2 ? 1 : 0;
    if (!port_->Configure(line)) {
        port_->Close();
        return false;
    }
    port_->Purge(true, true);
    port_->ClearStop();
    IsOpen = true;
    reader_ = std::thread(&SerialPort::ReaderThread, this);
    port_->SetModemLines(true, false);  // a pseudo-terminal may refuse DTR
    return true;
}

void SerialPort::Close() {
    if (!IsOpen && !reader_.joinable()) return;
    if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) {
        dlink::Log(2, "SerialPort", "Close refused on the port's own reader thread");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(pauseLock_);
        IsOpen = false;
    }
    pauseWake_.notify_all();
    port_->Stop();
    if (reader_.joinable()) reader_.join();
    port_->SetModemLines(false, false);
    port_->Purge(true, true);
    std::lock_guard<std::mutex> hold(writeLock_);
    port_->Close();
    port_->ClearStop();
}

void SerialPort::Write(const void* buffer, size_t count) {
    std::lock_guard<std::mutex> hold(writeLock_);
    if (!IsOpen || !port_->IsOpen()) return;
    size_t written = 0;
    port_->Write(buffer, count, &written, int(10 * count + 10));
    BytesWritten += uint32_t(written);
}

void SerialPort::Pause(int ms) {
    std::unique_lock<std::mutex> hold(pauseLock_);
    pauseWake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return !IsOpen; });
}

void SerialPort::ReaderThread() {
    std::vector<uint8_t> buffer(std::max<uint64_t>(ReadBufferSize, 1));
    while (IsOpen) {
        const plat::SerialResult waited = port_->WaitInput(100, false);
        if (waited == plat::SerialResult::Timeout || waited == plat::SerialResult::Stopped) continue;
        if (waited != plat::SerialResult::Ok) {
            // A device gone stays gone until the owner closes; retry without spinning.
            Pause(100);
            continue;
        }
        size_t got = 0;
        const plat::SerialResult read = port_->Read(buffer.data(), buffer.size(), &got, 0);
        if (got > 0) {
            BytesRead += uint32_t(got);
            SerialDataReceivedEventArgs args;
            args.Data.assign(buffer.begin(), buffer.begin() + long(got));
            DataReceived.Raise(this, &args);
        } else if (read != plat::SerialResult::Ok && read != plat::SerialResult::Timeout) {
            Pause(100);
        }
    }
}

}  // namespace System::IO::Ports
