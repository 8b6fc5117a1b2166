#include "Brisal/src/TCPServerData.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "Brisal/src/LEDs.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/XillyBus.h"

TCPServerData::TCPServerData(int port, const char* name, Settings* settings, XillyBus* xillyBus)
    : TCPServer(port, name, settings, xillyBus) {
    InitSocket(false);
}

TCPServerData::~TCPServerData() { EndThread(); }

bool TCPServerData::WriteToClient(int sd) {
    {
        std::unique_lock<std::mutex> lock(xillyBus->m);
        // A time-out sends nothing; the overflow test below still runs, as an overflow
        // leaves the ring without records.
        xillyBus->cv.wait_for(lock, std::chrono::milliseconds(200),
                              [this] { return xillyBus->HasItems() || !bIsAlive; });
    }
    if (!bIsAlive) return false;
    if (!bIsActive || !settings->IsScanning) return true;
    std::lock_guard<std::mutex> drain(xillyBus->DrainLock());
    while (xillyBus->HasItems() && !xillyBus->Yielding()) {
        if (led) led->bFlagFourTicks = true;
        // The record stays in its slot until it is sent: the reader cannot reuse it.
        const uint8_t* record = xillyBus->GetCurrent();
        if (!record) return true;
        if (!SendAll(sd, record, xillyBus->ElementSize())) {
            error("ERROR writing to socket");
            return false;
        }
        xillyBus->Advance();
    }
    if (!xillyBus->HasItems() && xillyBus->isFull) {
        std::printf("[%s] Lost connection to host. Pulling plug on future scanning. [IsScanning = "
                    "false].\n",
                    name);
        settings->IsScanning = false;
    }
    return true;
}
