// NorvoNotify: hands one UPS event code to the main program's UPS pipe (a Unix-domain socket
// in the runtime folder), or queues the codes that must not be lost for its next start.
//
//   NorvoNotify <UpsEventCode>        0 to 11; exit code 0 once the code is delivered
//
// The queue file is the main program's [UPS] QueueFile; TESSARO_UPS_QUEUE names it when it is
// not the default "c:\dorvik4\UpsQueue" (/dorvik4/UpsQueue here).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/file/File.h"
#include "platform/net/Io.h"
#include "platform/net/Local.h"
#include "platform/sync/NamedSync.h"
#include "platform/text/Text.h"

namespace {

constexpr const char* kPipeName = "NorvoUpsPipe";
constexpr const char* kQueueDefault = "c:\\dorvik4\\UpsQueue";
constexpr const char* kQueueVariable = "TESSARO_UPS_QUEUE";
constexpr int kLastCode = 11;
constexpr int kAttempts = 6;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

void Say(const std::string& line) { std::printf("NORVO NOTIFY: %s\n", line.c_str()); }

// Every failure ends with a pause, so a console the agent opened stays readable, and an
// exit code the agent's command file can test.
int Fail() {
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return 1;
}

// The whole argument as a decimal number; false for anything else (an empty text, letters,
// trailing characters, a value beyond int).
bool ParseCode(const char* text, int& code) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L)
        return false;
    code = int(value);
    return true;
}


// Replace battery and battery not connected survive a main program that is not listening;
// the staff at the console is told whether the code waits for the next start or is lost.
// True when the code waits in the queue file.
bool Queue(int code) {
    const std::string number = std::to_string(code);
    if (code != 1 && code != 11) {
        Say("Code " + number + " is not queued (only 1 and 11 wait for the next start).");
        return false;
    }
    const char* own = std::getenv(kQueueVariable);
    const std::wstring name = plat::Utf8ToWide(own && *own ? own : kQueueDefault);
    // The file as this system names it: "c:\dorvik4\UpsQueue" is /dorvik4/UpsQueue.
    const std::string path = plat::NativePath(name);
    FILE* f = plat::OpenFile(name, "a");
    if (!f) {
        Say("Queue file " + path + " could not be opened: " + plat::ErrorText(errno));
        return false;
    }
    std::fprintf(f, "%d\n", code);
    if (std::fclose(f) != 0) {
        Say("Queue file " + path + " could not be written!");
        return false;
    }
    Say("Code " + number + " queued in " + path + " for the main program's next start.");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Say("Program started WITHOUT parameter!");
        Say("Usage: norvonotify.exe <UpsEventCode>");
        return Fail();
    }
    int code = -1;
    // Text that is no number is refused like an undefined code: read as 0 it would report
    // "power failed" and shut the machine down.
    if (!ParseCode(argv[1], code) || code < 0 || code > kLastCode) {
        Say(std::string("Undefined Ups code passed with value: ") + argv[1]);
        Say("Legal eventcodes have values between 0 and " + std::to_string(kLastCode) + ".");
        Say("Maybe check Ups command files located in the Ups agent's directory!");
        return Fail();
    }
    const std::string path = plat::RuntimeFolder() + "/" + kPipeName;
    plat::net::Socket pipe;
    int error = 0;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        pipe = plat::net::ConnectLocal(path, &error);
        if (pipe.Valid()) break;
        if (attempt < kAttempts) std::this_thread::sleep_for(kRetryPause);
    }
    if (!pipe.Valid()) {
        // No listener on the pipe: the main program is not running (or not serving its pipe).
        if (error == ENOENT || error == ECONNREFUSED)
            Say("The main program is not running (nobody serves " + path + ").");
        else
            Say("The main program's pipe " + path + " cannot be reached: " +
                plat::ErrorText(error));
        const bool queued = Queue(code);
        Say("INVALID HANDLE VALUE!");
        Say("Exiting with error named pipe error code: " + std::to_string(error));
        // The two lines above speak of a Windows pipe handle; what they mean here.
        Say("That is: the pipe " + path + " could not be opened (" + plat::ErrorText(error) +
            "); " +
            (queued ? "the code waits for the main program's next start."
                    : "the code was not delivered. Start the main program and send it again."));
        return Fail();
    }
    const unsigned char message[2] = {static_cast<unsigned char>(code), 0};
    ssize_t sent;
    do {
        sent = plat::net::Send(pipe.Handle(), message, sizeof message, plat::net::kNoSignal);
    } while (sent < 0 && errno == EINTR);
    bool ok = sent == ssize_t(sizeof message);
    if (!ok) Say("Failed to write in pipe!");
    if (!pipe.Close()) {
        Say("PIPE HANDLE CLOSE FAIL!");
        ok = false;
    }
    return ok ? 0 : Fail();
}
