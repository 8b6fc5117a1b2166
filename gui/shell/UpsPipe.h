#pragma once
// UPS events: the codes the UPS notifier hands over, the pipe it writes them to (a Unix-domain
// socket in the runtime folder, one code per connection) and the queue file it appends to
// while the program is not running.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Io.h"
#include "platform/net/Net.h"

constexpr int UPS_SHUTDOWN_EVENT_FLAGS = 274;  // raise, with a count-down
constexpr int UPS_SHUTDOWN_COUNTDOWN_SECONDS = 10;
constexpr const char* UPS_PIPE_NAME = "NorvoUpsPipe";
constexpr const wchar_t* UPS_QUEUE_FILE_DEFAULT = L"c:\\dorvik4\\UpsQueue";

struct UpsCodeInfo {
    const char* logLine;
    int event;
    bool shutdown;  // starts the ordered close after the count-down
};
// The code's row; null for a code outside 0..11.
const UpsCodeInfo* FindUpsCode(int code);

// What a shut-down event's end (count-down or OK) acts on: the main frame.
class UpsShutdownTarget {
public:
    virtual ~UpsShutdownTarget() = default;
    // Clears the machine's run output when a machine exists.
    virtual void ClearRunOutput() = 0;
    // Posts the close request that runs the ordered close; must only post.
    virtual void PostClose() = 0;
};

// The balloon's callback of a shut-down event; context is the UpsShutdownTarget.
void UpsShutdownCallback(void* context);

// Raises the code's event through the event sink and logs its line; unknown codes do nothing.
// Safe from any thread: touches only the event and trace sinks.
void OnUpsEvent(int code, UpsShutdownTarget* target);

// Hands each line of the queue file to the handler as a decimal number, in file order, then
// deletes the file. A missing file does nothing; a line without a number is logged and skipped.
void ReplayUpsQueue(const std::wstring& path, const std::function<void(int)>& handler);

// Who may write to the pipe: user names, and group names whose members may (by the peer's
// group or the user's supplementary groups).
struct UpsPipeAccounts {
    std::vector<std::string> users{"root"};
    std::vector<std::string> groups{"sudo"};
};
bool UpsPeerAllowed(uint32_t uid, uint32_t gid, const UpsPipeAccounts& accounts);

// The runtime folder's socket path of the pipe.
std::string DefaultUpsPipePath();

// Serves the pipe on its own thread from Start to Stop (or destruction): one client at a
// time, at most 8 bytes each, byte 0 handed to the handler when at least one byte came.
class UpsPipeServer {
public:
    UpsPipeServer(std::string path, UpsPipeAccounts accounts, std::function<void(int)> handler);
    ~UpsPipeServer();
    UpsPipeServer(const UpsPipeServer&) = delete;
    UpsPipeServer& operator=(const UpsPipeServer&) = delete;

    // Creates the socket and starts the thread; false (logged) when the socket cannot be made.
    bool Start();
    // Ends the thread and removes the socket.
    void Stop();

private:
    // Until fd is readable (true) or a stop is requested (false).
    bool WaitReadable(int fd);
    void Run();
    void Serve(const plat::net::Socket& client);

    std::string path_;
    UpsPipeAccounts accounts_;
    std::function<void(int)> handler_;
    plat::net::Socket listener_;
    plat::net::WakeSignal stop_;
    std::thread thread_;
};
