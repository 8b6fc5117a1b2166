/*
 * Serves one client at a time on a thread of its own: it takes a connection, reads blocks of up to
 * 256 bytes into OnData until the client ends, idles out or a stop comes, then closes it and takes
 * the next. With TLS a second thread accepts clients and steps their handshakes without blocking,
 * passing finished ones through ready_ under readyLock_. Send runs on the callers' threads, so
 * sendLock_, ioLock_ and clientLock_ divide the message, the TLS session and the descriptor
 * between them. Listen works once at most, and Stop is final: it sets stop_, wakes the waiting
 * threads and joins them before it releases what is left.
 */
#include "tessaro/plant/SocketServer.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/Trace.h"
#include "platform/file/File.h"

namespace {

constexpr int kBlockSize = 256;
// TLS clients in their handshake or waiting to be served; further clients wait in the
// listener's backlog meanwhile.
constexpr size_t kMaxHandshakes = 8;


// A file of the program's user that no one else may read; its text.
bool ReadPrivateFile(const std::string& path, std::string& text, std::string* error) {
    FILE* f = plat::OpenPrivateFile(path, error);
    if (!f) return false;
    text.clear();
    bool ok = true;
    char buffer[4096];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.append(buffer, n);
        // A short read means the end or an error, so only a full block reads on. A file of exactly
        // 4096 bytes takes a second read, which returns 0 and ends the loop.
        if (n == sizeof buffer) continue;
        if (std::ferror(f)) {
            *error = "cannot read \"" + path + "\": " + std::strerror(errno);
            ok = false;
        }
        break;
    }
    // The buffer may still hold key or pass phrase text. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory that is not read again.
    OPENSSL_cleanse(buffer, sizeof buffer);
    std::fclose(f);
    return ok;
}

int PassPhraseCallback(char* buffer, int size, int /*writing*/, void* context) {
    const std::string& phrase = *static_cast<const std::string*>(context);
    // A phrase that does not fit is refused with 0, never cut short. The result is a length, so no
    // terminating zero is written.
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
    // Editors end the file with a newline that is not part of the phrase: "abc\r\n" becomes "abc".
    // Blanks at the end are kept.
    while (!passPhrase.empty() && (passPhrase.back() == '\n' || passPhrase.back() == '\r'))
        passPhrase.pop_back();
    return true;
}

SocketServer::SocketServer(bool useTls, TlsSettings tls) : useTls_(useTls), tls_(std::move(tls)) {
    if (useTls_) {
        OPENSSL_init_ssl(0, nullptr);
        // OpenSSL writes the socket with write(): a client that has gone would end the whole
        // program with SIGPIPE instead of failing the write.
        plat::net::IgnoreBrokenPipes();
    }
}

SocketServer::~SocketServer() {
    // The serving thread calls virtual methods, and the derived part is already gone here. A
    // derived class whose overrides use its own members must therefore call Stop in its own
    // destructor.
    Stop();
}

void SocketServer::OnData(const char*, int) {}

int SocketServer::Listen(uint16_t port, const std::string& address) {
    // A stopped server is refused because stopOnce_ is spent and its threads could not be ended
    // again; a joinable thread_ means it already listens.
    if (!wake_.Valid() || stop_ || thread_.joinable()) return 0;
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
    // Set before the thread starts, since the thread clears it at its end; set afterwards, it
    // could overwrite that with true.
    running_ = true;
    thread_ = std::thread([this] { ServingThread(); });
    if (useTls_) handshakeThread_ = std::thread([this] { HandshakeThread(); });
    return 1;
}

// A second caller blocks in call_once until the first has finished, so both return with the
// threads ended. It must not be called from OnData or OnClientClosed, which run on a thread it
// joins.
void SocketServer::Stop() {
    std::call_once(stopOnce_, [this] {
        // The flag comes before the wake-ups, so that a thread they wake finds it set and does not
        // go back to waiting.
        stop_ = true;
        listener_.Interrupt();
        wake_.Raise();
        {
            // CloseClient closes the descriptor and sets it to -1 under this lock, so the number
            // cannot have been closed and given to another connection when it is shut down here.
            std::lock_guard<std::mutex> guard(clientLock_);
            if (clientFd_ >= 0) plat::net::ShutdownBoth(clientFd_);
        }
        { std::lock_guard<std::mutex> lock(readyLock_); }  // a waiter sees the stop
        readyChanged_.notify_all();
        if (handshakeThread_.joinable()) handshakeThread_.join();
        if (thread_.joinable()) thread_.join();
        // Clients that finished their handshake but were never served. Both threads are joined by
        // now, so ready_ needs no lock.
        for (Handshake& h : ready_) Drop(h);
        ready_.clear();
        listener_.Close();
    });
}

void SocketServer::ServingThread() {
    char buffer[kBlockSize];
    while (!stop_) {
        clientConnected_ = false;
        int fd = -1;
        if (useTls_) {
            Handshake h;
            {
                std::unique_lock<std::mutex> lock(readyLock_);
                readyChanged_.wait(lock, [this] { return stop_ || !ready_.empty(); });
                if (stop_) break;
                h = ready_.front();
                ready_.pop_front();
            }
            readyChanged_.notify_all();
            fd = h.fd;
            // Sending threads use session_ under ioLock_. The session is in place before clientFd_
            // and clientConnected_ are set, so a Send that gets past its checks finds it.
            std::lock_guard<std::mutex> io(ioLock_);
            context_ = h.context;
            session_ = h.session;
        } else {
            plat::net::Socket client = listener_.Accept();
            if (!client.Valid()) {
                if (stop_) break;
                continue;
            }
            // From here the descriptor is owned by hand, and CloseClient is what closes it.
            fd = client.Release();
        }
        {
            std::lock_guard<std::mutex> guard(clientLock_);
            clientFd_ = fd;
        }
        // Stop may have looked at clientFd_ before it was set and so shut nothing down. In that
        // case stop_ was already true and is seen here; otherwise Stop finds the descriptor
        // itself. OnClientClosed is not called, as this client was never served.
        if (stop_) {
            CloseClient();
            continue;
        }
        clientConnected_ = true;
        for (;;) {
            const int n = Read(fd, buffer, kBlockSize);
            if (n < 0)
                TraceFormat(
                        "NOTE: SocketServer: No data from the client for %d ms; it is closed so "
                        "that the next client is served.",
                        idleMs_.load());
            if (n <= 0 || stop_) break;
            OnData(buffer, n);
            if (stop_) break;
        }
        // Closed before the hook runs, so a Send from within OnClientClosed returns 0 instead of
        // reaching the old client.
        CloseClient();
        OnClientClosed();
    }
    clientConnected_ = false;
    running_ = false;
}

// Builds a context for this one client, parsing the certificate and decrypting the key anew. On
// failure h may be partly filled, and the caller has to Drop it.
bool SocketServer::PrepareTls(Handshake& h) {
    ERR_clear_error();
    h.context = SSL_CTX_new(TLS_server_method());
    bool ok = h.context && SSL_CTX_set_min_proto_version(h.context, TLS1_2_VERSION) == 1;
    if (ok) {
        SSL_CTX_set_options(h.context, SSL_OP_SINGLE_DH_USE);
        // The memory BIO reads the string in place without copying it, so tls_ must stay unchanged
        // meanwhile.
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                BIO_new_mem_buf(tls_.certificatePem.data(),
                                static_cast<int>(tls_.certificatePem.size())),
                &BIO_free);
        // Only the first certificate in the text is read; others after it are not sent to the
        // client.
        X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
        ok = certificate && SSL_CTX_use_certificate(h.context, certificate) == 1;
        // The context holds its own reference, so this one is given back in either case; freeing
        // null does nothing. The key below is handled the same way.
        X509_free(certificate);
    }
    if (ok) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
                BIO_new_mem_buf(tls_.keyPem.data(), static_cast<int>(tls_.keyPem.size())),
                &BIO_free);
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &PassPhraseCallback,
                                                      &tls_.passPhrase)
                            : nullptr;
        // The check compares the key with the certificate loaded above, so the certificate has to
        // come first.
        ok = key && SSL_CTX_use_PrivateKey(h.context, key) == 1 &&
             SSL_CTX_check_private_key(h.context) == 1;
        EVP_PKEY_free(key);
    }
    if (ok && tls_.requireClientCertificate) {
        ok = SSL_CTX_load_verify_locations(h.context, tls_.clientCaFile.c_str(), nullptr) == 1;
        if (ok) {
            // The CA file serves twice: above to verify the client's certificate, here for the CA
            // names the server sends when it asks for one. The context takes over the list.
            SSL_CTX_set_client_CA_list(h.context,
                                       SSL_load_client_CA_file(tls_.clientCaFile.c_str()));
            // SSL_VERIFY_PEER alone would let a client without a certificate through; the second
            // flag makes that fail the handshake.
            SSL_CTX_set_verify(h.context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                               nullptr);
        }
    }
    if (ok) {
        h.session = SSL_new(h.context);
        // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and Drop or
        // CloseClient closes it.
        ok = h.session && SSL_set_fd(h.session, h.fd) == 1;
    }
    if (!ok) LogTlsErrors();
    return ok;
}

int SocketServer::StepTls(Handshake& h) {
    // SSL_get_error also looks at this thread's error queue, so an entry left by another client
    // would make a mere "wants more" look like a failure.
    ERR_clear_error();
    const int result = SSL_accept(h.session);
    if (result == 1) return 1;
    const int error = SSL_get_error(h.session, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // A handshake step can be held up by writing as well as reading. The events kept here
        // decide what the next wait watches for this client.
        h.events = error == SSL_ERROR_WANT_READ ? plat::net::kReadable : plat::net::kWritable;
        return 0;
    }
    TraceFormat("ERROR: SSL_accept returned error %d!", error);
    LogTlsErrors();
    return -1;
}

// Handshake is copied as plain handles, so only the copy that still owns them may be dropped. The
// OpenSSL calls accept null, which a client that failed early in PrepareTls has.
void SocketServer::Drop(Handshake& h) {
    SSL_free(h.session);
    SSL_CTX_free(h.context);
    plat::net::CloseDescriptor(h.fd);
    h = Handshake{};
}

// One silent or slow client must not hold up the others: the handshakes run here, none of
// them blocking, each given up at its deadline.
void SocketServer::HandshakeThread() {
    std::vector<Handshake> pending;
    bool fullLogged = false;
    // Reads and writes then share the session under ioLock_ and never block in it.
    auto handOver = [this](const Handshake& h) {
        {
            std::lock_guard<std::mutex> lock(readyLock_);
            ready_.push_back(h);
        }
        readyChanged_.notify_all();
    };
    while (!stop_) {
        size_t waiting;
        {
            std::lock_guard<std::mutex> lock(readyLock_);
            waiting = ready_.size();
        }
        // Finished but unserved clients count too: 5 in their handshake and 3 in ready_ make 8,
        // and no more are accepted.
        const bool room = pending.size() + waiting < kMaxHandshakes;
        if (!room && !fullLogged)
            TraceFormat("WARNING: SocketServer: %d TLS clients are in their handshake or waiting; "
                        "further clients wait",
                        static_cast<int>(kMaxHandshakes));
        fullLogged = !room;
        // Slot 0 is the wake signal, slot 1 the listener, and pending[i] has slot i + 2. A full
        // house puts -1 in slot 1, so that waiting connections do not end the wait at once, again
        // and again.
        std::vector<plat::net::WaitItem> fds = {{wake_.Handle(), plat::net::kReadable, 0},
                                                {room ? listener_.Handle() : -1, plat::net::kReadable, 0}};
        const auto now = std::chrono::steady_clock::now();
        int timeout = room ? -1 : 50;  // a full house looks again when a client is served
        for (const Handshake& h : pending) {
            fds.push_back({h.fd, h.events, 0});
            const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(h.deadline - now).count();
            // The cast cuts off fractions: 0.4 ms left would give 0 and a busy loop, so 1 is
            // added. With room and clients that have 3000 and 1200 ms left, the timeout is 1201.
            const int ms = static_cast<int>(std::max<long long>(0, left) + 1);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (plat::net::WaitReady(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (stop_ || (fds[0].revents & plat::net::kReadable)) break;
        const auto after = std::chrono::steady_clock::now();
        std::vector<Handshake> still;
        for (size_t i = 0; i < pending.size(); ++i) {
            Handshake& h = pending[i];
            // Ready clients get their step before the deadline is looked at, so one that finishes
            // on this very step is still handed over.
            const int step = fds[i + 2].revents ? StepTls(h) : 0;
            if (step == 1) {
                handOver(h);
            } else if (step < 0) {
                Drop(h);
            } else if (after >= h.deadline) {
                TraceFormat("ERROR: SocketServer: A client did not finish its TLS handshake "
                            "within %d ms; it is closed.",
                            handshakeMs_.load());
                Drop(h);
            } else {
                still.push_back(h);
            }
        }
        // Swapped only after the loop, because the slots in fds match the old order. A newly
        // accepted client is added later and has no slot in this round.
        pending.swap(still);
        if (room && (fds[1].revents & plat::net::kReadable)) {
            plat::net::Socket client = listener_.Accept();
            if (!client.Valid()) continue;
            Handshake h;
            h.fd = client.Release();
            // Without this, SSL_accept would wait for a silent client and hold up the others.
            plat::net::SetNonBlocking(h.fd);
            // Fixed once at accept, so a client that sends its handshake in small pieces gains no
            // time by it.
            h.deadline = after + std::chrono::milliseconds(handshakeMs_.load());
            if (!PrepareTls(h)) {
                Drop(h);
                continue;
            }
            const int step = StepTls(h);
            if (step < 0) {
                Drop(h);
            } else if (step == 1) {
                handOver(h);
            } else {
                pending.push_back(h);
            }
        }
    }
    // Clients already in ready_ are not touched here; the serving thread or Stop has them.
    for (Handshake& h : pending) Drop(h);
}

void SocketServer::LogTlsErrors() {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio) return;
    ERR_print_errors(bio.get());
    char* text = nullptr;
    // The text belongs to the BIO, so it is copied into message while the BIO still lives.
    const long size = BIO_get_mem_data(bio.get(), &text);
    std::string message(text ? text : "", size > 0 ? static_cast<size_t>(size) : 0);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // The queue can be empty after a failed step, for instance when the client just hung up.
    if (message.empty()) message = "the connection ended";
    TraceFormat("ERROR: SocketServer: %s", message.c_str());
}

SocketServer::Wait
SocketServer::WaitReadable(int fd, std::chrono::steady_clock::time_point deadline, int idleMs) {
    plat::net::WaitItem fds[2] = {{fd, plat::net::kReadable, 0},
                                  {wake_.Handle(), plat::net::kReadable, 0}};
    for (;;) {
        int timeout = -1;
        if (idleMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
            if (left <= 0) return Wait::Idle;
            timeout = static_cast<int>(std::min<long long>(left, idleMs));
        }
        const int n = plat::net::WaitReady(fds, 2, timeout);
        if (n < 0 && errno == EINTR) continue;
        // A stop wins over data that is ready as well. A failed wait counts as a stop, so Read
        // returns 0 and the client is closed.
        if (n < 0 || stop_ || (fds[1].revents & plat::net::kReadable)) return Wait::Stopped;
        if (n == 0) continue;  // the deadline is looked at again
        // A hang-up or socket error arrives here too; the read that follows reports it.
        return Wait::Readable;
    }
}

int SocketServer::Read(int fd, char* buffer, int size) {
    // The idle time runs from the last block on, over TLS records that come in pieces too.
    const int idleMs = idleMs_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs);
    const auto wait = [&] {
        const Wait w = WaitReadable(fd, deadline, idleMs);
        return w == Wait::Readable ? 1 : w == Wait::Idle ? -1 : 0;
    };
    if (!useTls_) {
        for (;;) {
            if (const int w = wait(); w <= 0) return w;
            const ssize_t n = plat::net::Receive(fd, buffer, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<int>(n) : 0;
        }
    }
    // SSL_read comes before the wait because OpenSSL may hold bytes already taken off the socket.
    // A record of 1000 bytes comes out as 256, 256, 256 and 232 while the socket stays silent;
    // waiting first would leave the last 744 lying there.
    for (;;) {
        {
            // Let go before the wait below, otherwise a silent client would keep senders out of
            // the session.
            std::lock_guard<std::mutex> guard(ioLock_);
            ERR_clear_error();
            const int n = SSL_read(session_, buffer, size);
            if (n > 0) return n;
            const int error = SSL_get_error(session_, n);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return 0;
        }
        if (const int w = wait(); w <= 0) return w;
    }
}

int SocketServer::Send(const void* data, size_t length) {
    // Held for the whole message. CloseClient takes it before it closes the descriptor, so the
    // copy in fd stays valid until this call returns.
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
        // Not waiting in the call leaves the stall limit to WaitWritable. If 600 of 1000 bytes are
        // taken, the next round sends 400 from offset 600.
        const ssize_t n = plat::net::Send(fd, bytes + done, length - done,
                                          plat::net::kNoSignal | plat::net::kDontWait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitWritable(fd, plat::net::kWritable)) return 0;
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
    plat::net::WaitItem fds[2] = {{fd, events, 0}, {wake_.Handle(), plat::net::kReadable, 0}};
    // The limit applies to each wait, not to the message: a slow client that keeps taking data is
    // not closed by it.
    const int stall = sendStallMs_;
    int ready;
    do { ready = plat::net::WaitReady(fds, 2, stall); } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        TraceFormat("ERROR: SocketServer: The client took no data for %d ms; it is closed.", stall);
        // Only shut down, not closed: the serving thread owns the descriptor, and its read now
        // ends and leads to CloseClient.
        plat::net::ShutdownBoth(fd);
        return false;
    }
    return ready > 0 && !stop_ && !(fds[0].revents & (plat::net::kFailed | plat::net::kHungUp)) &&
           !(fds[1].revents & plat::net::kReadable);
}

bool SocketServer::SendTls(const char* data, size_t length) {
    // Held over the waits as well, so reading pauses while a message is stuck. CloseClient and
    // Stop shut the socket down without this lock and can therefore end such a wait.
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
        if (!WaitWritable(fd, error == SSL_ERROR_WANT_READ ? plat::net::kReadable
                                                           : plat::net::kWritable))
            return false;
    }
    return true;
}

// The order matters: new sends are refused, one in progress is made to fail, sendLock_ waits until
// it has left, and only then are the session and the descriptor released.
void SocketServer::CloseClient() {
    clientConnected_ = false;
    int fd = -1;
    {
        // Let go before sendLock_ is taken, because Send takes clientLock_ while it holds
        // sendLock_; keeping it here could deadlock.
        std::lock_guard<std::mutex> guard(clientLock_);
        fd = clientFd_;
    }
    if (fd >= 0) plat::net::ShutdownBoth(fd);  // a send in progress fails at once
    std::lock_guard<std::mutex> sending(sendLock_);
    {
        std::lock_guard<std::mutex> guard(ioLock_);
        // Both are null for a plain client, and freeing null does nothing.
        SSL_free(session_);
        session_ = nullptr;
        SSL_CTX_free(context_);
        context_ = nullptr;
    }
    std::lock_guard<std::mutex> guard(clientLock_);
    plat::net::CloseDescriptor(clientFd_);
    clientFd_ = -1;
}
