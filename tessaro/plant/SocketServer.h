#pragma once
// A TCP server of one client at a time, optionally over TLS: received blocks go to OnData on
// the serving thread, and any thread may Send a whole message to the connected client.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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
    uint16_t LocalPort() const { return listener_.LocalPort(); }
    bool IsClientConnected() const { return clientConnected_; }

protected:
    // On the serving thread, with each block received (at most 256 bytes).
    virtual void OnData(const char* data, int length);
    // On the serving thread, after a served client has gone.
    virtual void OnClientClosed() {}

private:
    void ServingThread();
    bool AcceptTls(int fd);
    void LogTlsErrors();
    // Waits until the client's socket is readable (true) or a stop came (false).
    bool WaitReadable(int fd);
    // One block into buffer: its length, or 0 when the client has ended.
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
    int wake_ = -1;  // eventfd, readable once stopped
    std::atomic<int> sendStallMs_{10000};
    std::thread thread_;
    std::mutex clientLock_;  // the client descriptor against Stop's shutdown
    int clientFd_ = -1;
    std::mutex sendLock_;  // one message at a time
    std::mutex ioLock_;    // the TLS session: reads and writes never overlap
    SSL_CTX* context_ = nullptr;
    SSL* session_ = nullptr;
    std::once_flag stopOnce_;
};
