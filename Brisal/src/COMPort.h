#pragma once
// Base of the two objects on the USB gadget serial port (raw mode): the command reader and
// the line writer share one open device; each has its own thread. The shared descriptor is
// replaced on a hang-up under a lock that no write holds.
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "Brisal/src/Thread.h"

class LEDs;
class Settings;
class XillyBus;

enum ECOMPortType { ECOMPortType_None = 0, ECOMPortType_Read = 1, ECOMPortType_Write = 2 };

class COMPort {
public:
    COMPort();
    virtual ~COMPort();
    virtual bool WriteToClient() { return true; }
    virtual bool ReadFromClient() { return true; }

    // Opens the shared device; false (after the message) when it cannot be opened. The
    // start-up ends the program with status -2 then.
    static bool InitDevice(Settings* settings, XillyBus* xillyBus, const char* dev, int flags);
    static bool OpenCOMPort();
    static int SetCOMPortAttribs();
    static void CloseDevice();

    void Init(const char* name, ECOMPortType type);
    int Read(void* buffer, unsigned long size);
    // Writes all `size` bytes (a short write is completed); the count written, or the
    // failing call's result when nothing could be written.
    int Write(const void* buffer, unsigned long size);
    int BytesInBuffer();
    void StartThread();
    void error(const char* msg);
    // After a hang-up (a read of 0 bytes or EIO): waits a pause, then reopens the device.
    bool ReopenAfterHangUp();

    bool bHasError = false;
    LEDs* led = nullptr;
    std::atomic<bool> bIsAlive{true};

protected:
    void EndThread();  // subclasses call it first in their destructor

    static Settings* settings;
    static XillyBus* xillyBus;
    char name[20] = {};
    ECOMPortType comPortType = ECOMPortType_None;
    bool bCanRead = false, bCanWrite = false;
    static int fp;
    static char dev[64];
    static int flags;
    static std::shared_mutex fpLock;  // writers of fp take it exclusively
    Thread _thread;
    std::mutex mutexRead, mutexWrite;

private:
    static PVOID _threadStartProc(PVOID self);
    void Execute();
    std::atomic<bool> ended{false};
};
