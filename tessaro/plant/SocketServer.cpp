#include "tessaro/plant/SocketServer.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "Base/Trace.h"

namespace {

constexpr int kBlockSize = 256;


// A file of the program's user that no one else may read; its text.
bool ReadPrivateFile(const std::string& path, std::string& text, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = "cannot open \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    struct stat info = {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        *error = "\"" + path + "\" is not a regular file";
    } else if (info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        *error =
                "\"" + path + "\" must belong to the program's user and be readable by no one else";
        ok = false;
    }
    text.clear();
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read \"" + path + "\": " + std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    close(fd);
    return ok;
}

int PassPhraseCallback(char* buffer, int size, int /*writing*/, void* context) {
    const std::string& phrase = *static_cast<const std::string*>(context);
    if (size <= 0 || phrase.size() > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, phrase.data(), phrase.size());
    return static_cast<int>(phrase.size());
}

}  // namespace

TlsSettings::~TlsSettings() {
    if (!passPhrase.empty()) OPENSSL_cleanse(passPhrase.data(), passPhrase.size());
    if (!keyPem.empty()) OPENSSL_cleanse(keyPem.data(), keyPem.size());
}

bool TlsSettings::ReadFiles(const std::string& certificateFile, const std::string& keyFile,
                            const std::string& passPhraseFile, std::string* error) {
    if (!ReadPrivateFile(certificateFile, certificatePem, error) ||
        !ReadPrivateFile(keyFile, keyPem, error) ||
        !ReadPrivateFile(passPhraseFile, passPhrase, error))
        return false;
    while (!passPhrase.empty() && (passPhrase.back() == '\n' || passPhrase.back() == '\r'))
        passPhrase.pop_back();
    return true;
}

SocketServer::SocketServer(bool useTls, TlsSettings tls) : useTls_(useTls), tls_(std::move(tls)) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (useTls_) {
        OPENSSL_init_ssl(0, nullptr);
        // OpenSSL writes the socket with write(): a client that has gone would end the whole
        // program with SIGPIPE instead of failing the write.
        static std::once_flag ignorePipe;
        std::call_once(ignorePipe, [] { signal(SIGPIPE, SIG_IGN); });
    }
}

SocketServer::~SocketServer() {
    Stop();
    if (wake_ >= 0) close(wake_);
}

void SocketServer::OnData(const char*, int) {}

int SocketServer::Listen(uint16_t port, const std::string& address) {
    if (wake_ < 0 || stop_ || thread_.joinable()) return 0;
    if (!listener_.Create()) {
        TraceFormat("SocketServer: Couldn't create a socket for port %u (%s)", unsigned{port},
                    std::strerror(errno));
        return 0;
    }
    if (!listener_.Bind(address, port) || !listener_.Listen(1)) {
        TraceFormat("SocketServer: Couldn't listen on %s port %u (%s)", address.c_str(),
                    unsigned{port}, std::strerror(errno));
        listener_.Close();
        return 0;
    }
    if (useTls_ && !tls_.requireClientCertificate)
        TraceText("WARNING: SocketServer: any client is served without a certificate");
    running_ = true;
    thread_ = std::thread([this] { ServingThread(); });
    return 1;
}

void SocketServer::Stop() {
    std::call_once(stopOnce_, [this] {
        stop_ = true;
        listener_.Interrupt();
        const uint64_t one = 1;
        if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
        {
            std::lock_guard<std::mutex> guard(clientLock_);
            if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
        }
        if (thread_.joinable()) thread_.join();
        listener_.Close();
    });
}

void SocketServer::ServingThread() {
    char buffer[kBlockSize];
    while (!stop_) {
        clientConnected_ = false;
        plat::net::Socket client = listener_.Accept();
        if (!client.Valid()) {
            if (stop_) break;
            continue;
        }
        const int fd = client.Release();
        {
            std::lock_guard<std::mutex> guard(clientLock_);
            clientFd_ = fd;
        }
        if (stop_ || (useTls_ && !AcceptTls(fd))) {
            CloseClient();
            continue;
        }
        clientConnected_ = true;
        for (;;) {
            const int n = Read(fd, buffer, kBlockSize);
            if (n <= 0 || stop_) break;
            OnData(buffer, n);
            if (stop_) break;
        }
        CloseClient();
        OnClientClosed();
    }
    clientConnected_ = false;
    running_ = false;
}

bool SocketServer::AcceptTls(int fd) {
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_server_method());
    bool ok = context_ && SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION) == 1;
    if (ok) {
        SSL_CTX_set_options(context_, SSL_OP_SINGLE_DH_USE);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                BIO_new_mem_buf(tls_.certificatePem.data(),
                                static_cast<int>(tls_.certificatePem.size())),
                &BIO_free);
        X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        ok = certificate && SSL_CTX_use_certificate(context_, certificate) == 1;
        X509_free(certificate);
    }
    if (ok) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                BIO_new_mem_buf(tls_.keyPem.data(), static_cast<int>(tls_.keyPem.size())),
                &BIO_free);
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &PassPhraseCallback,
                                                      &tls_.passPhrase)
                            : nullptr;
        ok = key && SSL_CTX_use_PrivateKey(context_, key) == 1 &&
             SSL_CTX_check_private_key(context_) == 1;
        EVP_PKEY_free(key);
    }
    if (ok && tls_.requireClientCertificate) {
        ok = SSL_CTX_load_verify_locations(context_, tls_.clientCaFile.c_str(), nullptr) == 1;
        if (ok) {
            SSL_CTX_set_client_CA_list(context_,
                                       SSL_load_client_CA_file(tls_.clientCaFile.c_str()));
            SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               nullptr);
        }
    }
    if (ok) {
        session_ = SSL_new(context_);
        ok = session_ && SSL_set_fd(session_, fd) == 1;
    }
    if (!ok) {
        LogTlsErrors();
        return false;
    }
    const int result = SSL_accept(session_);
    if (result < 1) {
        TraceFormat("ERROR: SSL_accept returned error %d!", SSL_get_error(session_, result));
        LogTlsErrors();
        return false;
    }
    // From here on reads and writes share the session under ioLock_ and never block in it.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

void SocketServer::LogTlsErrors() {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) return;
    ERR_print_errors(bio.get());
    char* text = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &text);
    std::string message(text ? text : "", size > 0 ? static_cast<size_t>(size) : 0);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (message.empty()) message = "the connection ended";
    TraceFormat("ERROR: SocketServer: %s", message.c_str());
}

bool SocketServer::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || stop_ || (fds[1].revents & POLLIN)) return false;
        return true;
    }
}

int SocketServer::Read(int fd, char* buffer, int size) {
    if (!useTls_) {
        for (;;) {
            if (!WaitReadable(fd)) return 0;
            const ssize_t n = recv(fd, buffer, static_cast<size_t>(size), 0);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<int>(n) : 0;
        }
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(ioLock_);
            ERR_clear_error();
            const int n = SSL_read(session_, buffer, size);
            if (n > 0) return n;
            const int error = SSL_get_error(session_, n);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return 0;
        }
        if (!WaitReadable(fd)) return 0;
    }
}

int SocketServer::Send(const void* data, size_t length) {
    std::lock_guard<std::mutex> sending(sendLock_);
    if (!running_ || !clientConnected_) return 0;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        fd = clientFd_;
    }
    if (fd < 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    if (useTls_) return SendTls(bytes, length) ? 1 : 0;
    size_t done = 0;
    while (done < length) {
        const ssize_t n = send(fd, bytes + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(fd, POLLOUT)) return 0;
            continue;
        }
        if (n < 0) return 0;
        done += static_cast<size_t>(n);
    }
    return 1;
}

// The senders are the machine's poller and the lanes' callback threads, which must not hang
// on a client that stopped reading.
bool SocketServer::WaitWritable(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {wake_, POLLIN, 0}};
    const int stall = sendStallMs_;
    int ready;
    do { ready = poll(fds, 2, stall); } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        TraceFormat("ERROR: SocketServer: The client took no data for %d ms; it is closed.", stall);
        shutdown(fd, SHUT_RDWR);
        return false;
    }
    return ready > 0 && !stop_ && !(fds[0].revents & (POLLERR | POLLHUP)) &&
           !(fds[1].revents & POLLIN);
}

bool SocketServer::SendTls(const char* data, size_t length) {
    std::lock_guard<std::mutex> guard(ioLock_);
    if (!session_) return false;
    const int fd = SSL_get_fd(session_);
    size_t done = 0;
    while (done < length) {
        ERR_clear_error();
        size_t written = 0;
        if (SSL_write_ex(session_, data + done, length - done, &written) == 1) {
            done += written;
            continue;
        }
        const int error = SSL_get_error(session_, 0);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return false;
        // The same buffer again once the socket is ready; a stop, a closed client or one that
        // takes nothing ends it.
        if (!WaitWritable(fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return false;
    }
    return true;
}

void SocketServer::CloseClient() {
    clientConnected_ = false;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(clientLock_);
        fd = clientFd_;
    }
    if (fd >= 0) shutdown(fd, SHUT_RDWR);  // a send in progress fails at once
    std::lock_guard<std::mutex> sending(sendLock_);
    {
        std::lock_guard<std::mutex> guard(ioLock_);
        SSL_free(session_);
        session_ = nullptr;
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    std::lock_guard<std::mutex> guard(clientLock_);
    if (clientFd_ >= 0) close(clientFd_);
    clientFd_ = -1;
}
