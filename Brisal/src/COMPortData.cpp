#include "Brisal/src/COMPortData.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "Brisal/src/LEDs.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/XillyBus.h"

COMPortData::~COMPortData() { EndThread(); }

bool COMPortData::WriteToClient() {
    bool woke;
    {
        std::unique_lock<std::mutex> lock(xillyBus->m);
        woke = xillyBus->cv.wait_for(lock, std::chrono::milliseconds(200),
                                     [this] { return xillyBus->HasItems() || !bIsAlive; });
    }
    if (!bIsAlive) {
        std::printf("COMPortData: died.");
        return false;
    }
    if (!bIsActive || !settings->IsScanning) return true;
    std::lock_guard<std::mutex> drain(xillyBus->DrainLock());
    if (woke) {
        int queued = BytesInBuffer();
        int lines = 0;
        while (queued < kQueueLimit && xillyBus->HasItems() && !xillyBus->Yielding() && bIsAlive) {
            if (led) led->bFlagFourTicks = true;
            const uint8_t* record = xillyBus->GetCurrent();
            if (!record) break;
            if (Write(record, xillyBus->ElementSize()) <= 0) std::printf("Cannot WriteLine()");
            xillyBus->Advance();
            queued = BytesInBuffer();
            ++lines;
            if (queued >= kQueueLimit)
                std::printf("[%s] WARNING! BytesInComBuffer [%d] after [%d] lines, XillyBusLines "
                            "[%d].\n",
                            name, queued, lines, xillyBus->Count());
        }
    }
    if (!xillyBus->HasItems() && xillyBus->isFull) {
        std::printf("[%s] Lost connection to host. Pulling plug on future scanning. [IsScanning = "
                    "false].\n",
                    name);
        settings->IsScanning = false;
    }
    return true;
}
