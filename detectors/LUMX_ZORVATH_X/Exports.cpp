// The exports that are single exchanges, temporary connections, the error text and the dump.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "detectors/LUMX_ZORVATH_X/Library.h"

using namespace zorvath;

namespace {
constexpr int kVersion = 1000001;
constexpr uint32_t kAliveRegister = 0x50000F08;
}  // namespace

LUMX_API int LUMX_GetVersion() { return kVersion; }

LUMX_API int LUMX_GetDetectorType(const char* address) {
    char host[100] = {};
    int port = 0;
    SplitDetectorAddress(address, host, &port);
    if (port <= 0) port = 45001;
    auto* c = new (std::nothrow) DetectorConnection;
    uint32_t model = 0;
    bool ok = c && OpenConnection(c, host, "0.0.0.0", port) == 1;
    if (ok) ok = Rd(c, 1, 8, &model) == 1;
    DropConnection(c);
    if (!ok) {
        SetLastErrorF(200, "Could not connect to IP%s:%d", host, port);
        return 0;
    }
    return static_cast<int>(model);
}

LUMX_API int LUMX_ConnectAndReadRegister(const char* host, const char* localAddress, int port,
                                         uint32_t address, uint32_t* value) {
    auto* c = new (std::nothrow) DetectorConnection;
    if (!c) return LUMX_NOT_SET_UP;
    const char* local = localAddress && *localAddress ? localAddress : "0.0.0.0";
    if (OpenConnection(c, host ? host : "", local, port) != 1) {
        DropConnection(c);
        SetLastError("Connection failed");
        return LUMX_TCP_CONNECT_FAILED;
    }
    uint32_t v = 0;
    const int r = Rd(c, 1, address, &v);
    if (r == 1 && value) *value = v;
    DropConnection(c);
    return r;
}

LUMX_API bool LUMX_Zorvath_X_IsAlive(void* handle, const char* host) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return false;
    bool answered = false;
    for (int i = 0; i < 4 && !answered; ++i) {
        if (i) Pause(10);
        answered = PingDetector(host) != 0;
    }
    if (!answered) return false;
    for (int i = 0; i < 11; ++i) {
        if (i) Pause(2);
        uint32_t v = 0;
        if (Rd(c, 1, kAliveRegister, &v, false) == 1) return true;
    }
    return false;
}

LUMX_API int LUMX_GetStatus(void* handle) { return handle ? -1 : LUMX_NO_CONNECTION; }

LUMX_API int LUMX_Zorvath_X_GetLastErrorMessage(void*, char* buffer, int length) {
    CopyLastError(buffer, length);
    return 1;
}

LUMX_API int LUMX_Zorvath_X_DumpCommunicationToFile(const char* path) {
    try {
        const std::string name = path ? path : "";
        if (name.empty()) {
            SetDumpPath("");
            return LUMX_DUMP_SET;
        }
        FILE* f = std::fopen(name.c_str(), "w");
        if (!f) {
            // The dump is off; the one line says why.
            std::fprintf(stderr, "LUMX_ZORVATH_X: cannot create the communication dump %s: %s\n",
                         name.c_str(), std::strerror(errno));
            SetDumpPath("");
            return LUMX_DUMP_SET;
        }
        std::fclose(f);
        SetDumpPath(name.c_str());
        return LUMX_DUMP_SET;
    } catch (const std::bad_alloc&) {
        return LUMX_FAILED;
    }
}

LUMX_API int LUMX_DetectorRead(void* handle, uint8_t board, uint32_t address, uint32_t* value) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    return Rd(c, board, address, value);
}

LUMX_API int LUMX_DetectorWrite(void* handle, uint8_t board, uint32_t address, uint32_t value) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    return Wr(c, board, address, value);
}

LUMX_API int LUMX_DetectorGeneralCMD(void* handle, uint8_t number, uint32_t address, uint8_t id,
                                     const uint32_t* data) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return LUMX_NO_CONNECTION;
    std::lock_guard<std::mutex> lock(CommandLock());
    return SendGeneralCommand(c, 1, number, id, address, data);
}

LUMX_API int LUMX_HVPower(void* handle, int on) {
    auto* c = static_cast<DetectorConnection*>(handle);
    if (!c) return 0;
    if (on) return Cmd(c, 3, 27, static_cast<uint32_t>(on));
    const int r = Cmd(c, 38, 38, 0);
    if (r != 1) SetLastError("Asic master reset failed");
    return r;
}

LUMX_API int LUMX_ASICPower() { return 0; }
