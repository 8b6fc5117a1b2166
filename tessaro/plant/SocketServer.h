#pragma once
// A TCP server of one client at a time, optionally over TLS: received blocks go to OnData on
// the serving thread, and any thread may Send a whole message to the connected client.
#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <chrono>

#include "platform/net/Io.h"
#include "platform/net/Net.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// The server's certificate and its encrypted PKCS#8 key as PEM text with the key's pass
// phrase, and the CA file that signs the clients' certificates.
struct TlsSettings {
    std::string certificatePem;
    std::string keyPem;
    std::string passPhrase;  // never logged
    std::string clientCaFile;
    bool requireClientCertificate = true;

    ~TlsSettings();
    // Reads the three files; each must belong to the program's user and be readable by no
    // one else. False with a message naming the file (never its content) in *error.
    bool ReadFiles(const std::string& certificateFile, const std::string& keyFile,
                   const std::string& passPhraseFile, std::string* error);
};

class SocketServer {
public:
    explicit SocketServer(bool useTls, TlsSettings tls = {});
    virtual ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // 1 when the serving thread runs on address:port (port 0 picks one), else 0.
    int Listen(uint16_t port, const std::string& address = "0.0.0.0");
    // Ends the serving thread; the server is not restarted.
    void Stop();
    // The whole message to the connected client: 1 when sent, 0 when no client is connected
    // or the send failed (the message is lost). Messages never interleave. A client that
    // takes no data for the stall time (10 s) is logged and closed.
    int Send(const void* data, size_t length);
    void SetSendStallTime(int milliseconds) { sendStallMs_ = milliseconds; }
    // A TLS client has this long (10 s) for its handshake, which runs beside the served
    // client; one that does not finish in time is logged and closed.
    void SetHandshakeTime(int milliseconds) { handshakeMs_ = milliseconds; }
    // A served client that sends nothing for this long is closed (with a NOTE line), so that
    // the next client in the backlog is served; 0 (the default) lets it stay silent for ever.
    void SetIdleTime(int milliseconds) { idleMs_ = milliseconds > 0 ? milliseconds : 0; }
    uint16_t LocalPort() const { return listener_.LocalPort(); }
    bool IsClientConnected() const { return clientConnected_; }

protected:
    // On the serving thread, with each block received (at most 256 bytes).
    virtual void OnData(const char* data, int length);
    // On the serving thread, after a served client has gone.
    virtual void OnClientClosed() {}

private:
    // A TLS client from its accept to the end of its handshake.
    struct Handshake {
        int fd = -1;
        SSL_CTX* context = nullptr;
        SSL* session = nullptr;
        short events = plat::net::kReadable;
        std::chrono::steady_clock::time_point deadline;
    };
    static void Drop(Handshake& h);

    void ServingThread();
    // TLS: accepts clients and runs their handshakes side by side, each within its time;
    // finished ones wait for the serving thread.
    void HandshakeThread();
    // The accepted client's context and session; false (logged) when they cannot be made.
    bool PrepareTls(Handshake& h);
    // One handshake step: 1 done, 0 wants more, -1 failed (logged).
    int StepTls(Handshake& h);
    void LogTlsErrors();
    enum class Wait { Readable, Stopped, Idle };
    // Until the client's socket is readable, a stop came or the idle deadline passed (none
    // when idleMs is 0).
    Wait WaitReadable(int fd, std::chrono::steady_clock::time_point deadline, int idleMs);
    // One block into buffer: its length, 0 when the client has ended, -1 when it was silent
    // for the idle time.
    int Read(int fd, char* buffer, int size);
    bool SendTls(const char* data, size_t length);
    // Until the client's socket is ready for events; false on a stop, a closed client or one
    // that stalled (then shut down).
    bool WaitWritable(int fd, short events);
    void CloseClient();

    const bool useTls_;
    TlsSettings tls_;
    plat::net::Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> clientConnected_{false};
    plat::net::WakeSignal wake_;  // raised once stopped
    std::atomic<int> sendStallMs_{10000};
    std::atomic<int> handshakeMs_{10000};
    std::atomic<int> idleMs_{0};
    std::thread thread_;
    std::thread handshakeThread_;
    std::mutex readyLock_;  // handshaken clients for the serving thread
    std::condition_variable readyChanged_;
    std::deque<Handshake> ready_;
    std::mutex clientLock_;  // the client descriptor against Stop's shutdown
    int clientFd_ = -1;
    std::mutex sendLock_;  // one message at a time
    std::mutex ioLock_;    // the TLS session: reads and writes never overlap
    SSL_CTX* context_ = nullptr;
    SSL* session_ = nullptr;
    std::once_flag stopOnce_;
};
