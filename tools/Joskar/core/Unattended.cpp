#include "tools/Joskar/core/Unattended.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace joskar {

namespace {

// The run has no window: the step reports are not shown, a failure's reason is printed.
class ConsoleSink : public Sink {
public:
    explicit ConsoleSink(std::FILE* out) : out_(out) {}
    void Started(const std::string&) override {}
    void Completed(const std::string&, Comm::ErrorCode, double) override {}
    void Append(const std::string&) override {}
    void Progress(int) override {}
    void Reason(const std::string& line) override {
        std::fprintf(out_, "  %s\n", line.c_str());
        std::fflush(out_);
    }

private:
    std::FILE* out_;
};

}  // namespace

bool ParseUsbId(const std::string& text, uint16_t* id) {
    if (text.size() != 4 && text.size() != 6) return false;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    if (digits.empty()) return false;
    unsigned long value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        value = value * 16 + static_cast<unsigned long>(d);
        if (value > 0xFFFF) return false;
    }
    *id = static_cast<uint16_t>(value);
    return true;
}

bool IsHexPath(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".hex";
}

int RunUnattended(const UnattendedRun& run, std::FILE* out) {
    Comm comm;
    comm.SetLog(run.log);
    comm.SetWindowMs(run.windowMs);
    DeviceProfile profile;
    ExtendedQueryInfo extended;
    RegionList image;
    WriteOptions options = run.options;
    options.writeConfig = false;  // every start begins with it off

    comm.PollUsb(run.vendorId, run.productId);
    if (!comm.IsConnected()) {
        std::fputs("\r\nDevice was not found.  Exiting application...\n", out);
        std::fflush(out);
        return kExitNoDevice;
    }
    comm.LogWarning("Attempting to open device...");
    comm.Open(run.vendorId, run.productId);
    uint8_t reply[Comm::kReportSize] = {};
    const Comm::ErrorCode queried = comm.QueryDevice(reply);
    if (queried == Comm::Ok || queried == Comm::TimedOut)
        BuildProfile(reply, profile, extended, comm);

    // A failed import leaves a blank image: running the sequence would erase the board and
    // verify the erased board as good, so nothing is sent.
    image = BlankImage(profile.regions);
    HexImporter importer(run.log);
    const HexImporter::Result imported = importer.ImportHexFile(run.path, image, profile);
    if (imported != HexImporter::Imported) {
        std::fputs(ImportMessage(imported, run.path).c_str(), out);
        std::fflush(out);
        comm.Close();
        return kExitFailed;
    }
    if (options.preserveEeprom) ReadBoardEeprom(comm, profile, image);
    std::fputs("Found device and hex file.  Programming device...\n", out);
    std::fflush(out);

    ConsoleSink sink(out);
    Programmer programmer(comm, profile, image, extended, options, sink);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        programmer.WriteDevice();
        done = true;
    });
    while (!done && !programmer.SequenceFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    worker.join();
    std::fputs("\r\nFinished erase/program/verify sequence.\n", out);
    int code;
    if (programmer.SequenceSuccessful()) {
        std::fputs("  Operation successful.\n", out);
        comm.ResetDevice();
        code = 0;
    } else {
        std::fputs("  Operation FAILED!\n", out);
        code = kExitFailed;
    }
    std::fflush(out);
    comm.Close();
    return code;
}

}  // namespace joskar
