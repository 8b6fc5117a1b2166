#pragma once
// Base of the two TCP servers: one listening socket, one thread, one client at a time (a new
// connection always wins). Read-only mode hands the client's bytes to ReadFromClient;
// read-and-write mode also calls WriteToClient whenever the client can take data.
#include <netinet/in.h>

#include <atomic>

#include "Brisal/src/Thread.h"

class LEDs;
class Settings;
class XillyBus;

class TCPServer {
public:
    TCPServer(int port, const char* name, Settings* settings, XillyBus* xillyBus);
    // Ends the thread (it sees the alive flag within a second) and joins it.
    virtual ~TCPServer();
    virtual bool WriteToClient(int sd);
    virtual bool ReadFromClient(int sd);
    // Called on the server's thread when a client is accepted (it replaces any other).
    virtual void NewClient() {}

    void InitSocket(bool readOnly) { bReadOnly = readOnly; }
    void StartThread();
    bool ShutdownAndClose(int sd);
    void error(const char* msg);
    // The port actually bound (the constructor's, or the system's pick for 0); 0 until the
    // listener is up. WaitListening waits for it.
    int BoundPort() const { return boundPort; }
    bool WaitListening(int timeoutMs) const;
    // Sends all of a record, waiting while the socket is full and giving up when the server
    // is stopped; false on an error of the connection.
    bool SendAll(int sd, const void* data, size_t size);

    bool bHasError = false;
    LEDs* led = nullptr;
    std::atomic<bool> bIsAlive{false};

protected:
    void EndThread();  // subclasses with their own loop state call it first in their destructor

    int port;
    char name[20] = {};
    Settings* settings;
    XillyBus* xillyBus;
    static constexpr int max_clients = 1;
    int client_socket[max_clients] = {};
    sockaddr_in address{};
    int master_socket = 0;
    int addrlen = 0;
    Thread _thread;
    bool bReadOnly = false;

private:
    static PVOID _threadStartProc(PVOID self);
    void Execute();
    void Accept(const char* mode);
    std::atomic<int> boundPort{0};
    std::atomic<bool> stopping{false};
};
