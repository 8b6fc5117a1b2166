// The gateway's image push (a 1 MB image file, Base64 in the XML) to a TLS reader on
// loopback, against a plain SSL_write loop of the same number of bytes to another reader
// (counter vs_ssl_write; 1.25 or less is 80 % of its speed). The bitmap export of a
// 2048 x 4000 view against cv::imwrite of the same 8-bit pixels (counter vs_imwrite); the
// export also waits for its file and folder to reach the disk, which imwrite does not.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "bench/support/SideBySide.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/plant/Gateway.h"
#include "tessaro/plant/ImageExports.h"
#include "tessaro/plant/tests/TlsCertificates.h"

// Compares the gateway's image push and the bitmap export each with a peer, run through
// SideBySide, and times the push alone when nobody is connected. BenchCore takes the place of the
// plant: it keeps the callback registered with it, and the benchmarks call that callback
// themselves to play the pipe delivering an image. Each TLS connection ends in a DrainingReader,
// whose thread keeps emptying the socket so that a writer is not left blocked on a full one. The
// order of setup matters: core, gateway, reader, first push, and only then the plain connection.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

// One lane with one pipe whose image file is 1 MB of noise.
class BenchCore : public PlantCore {
public:
    int32_t GetLaneCount() override { return 1; }
    // Entering succeeds for every caller and locks nothing. The image file is therefore filled
    // before the gateway exists and left unchanged afterwards.
    bool TryEnterCore() override { return true; }
    void LeaveCore() override {}
    bool GetLaneView(int, plant::LaneView&) override { return false; }
    bool GetLaneCurrentSetup(int, int32_t&, int32_t&) override { return false; }
    int32_t GetCurrentProductIds(int, int32_t*, int32_t) override { return 0; }
    int GetLanePipeCount(int lane) override { return lane == 0 ? 1 : 0; }
    bool ResetLanePipe(int, unsigned) override { return false; }
    bool SwitchLaneSetup(int, int) override { return false; }
    void SetLanePartitionId(int, const char*) override {}
    void AddLaneCallback(int, LaneFn, void*) override {}
    void RemoveLaneCallback(int, LaneFn) override {}
    // Keeps the callback and its context so that a benchmark can raise the image event itself. A
    // second registration would replace the first. The benchmarks call function without a null
    // check, so registration must have happened by then. The returned pointer is only a non-null
    // token: no object lies behind it, and it must not be dereferenced or deleted.
    ClientCallbackWorker* AddClientCallback(int, unsigned, ClientFn f, int32_t, void* c) override {
        function = f;
        context = c;
        return reinterpret_cast<ClientCallbackWorker*>(0x10);
    }
    bool RemoveClientCallback(int, unsigned, ClientCallbackWorker*) override { return true; }
    bool GetPipeCounts(int, unsigned, int32_t&, int32_t&) override { return false; }
    int32_t GetPipeBatchNumber(int, unsigned) override { return 0; }
    std::vector<plant::ValueDescription> GetPipeValueDescriptions(int, unsigned) override {
        return {};
    }
    // Grows the caller's buffer when needed but never shrinks it, so length marks the end of the
    // file, not buffer.size(). With a 1,048,576-byte file, a buffer of 2,000,000 bytes keeps its
    // size and length becomes 1,048,576. A buffer that is already large enough costs no
    // allocation.
    bool SaveImageFile(const ImageInfo&, std::vector<uint8_t>& buffer, size_t& length) override {
        if (buffer.size() < file.size()) buffer.resize(file.size());
        std::copy(file.begin(), file.end(), buffer.begin());
        length = file.size();
        return true;
    }
    ClientFn function = nullptr;
    void* context = nullptr;
    std::vector<uint8_t> file;
};

// A TLS client that drains everything it gets and counts the bytes.
class DrainingReader {
public:
    // Connects and completes the handshake before returning, so the server side has to be
    // accepting on another thread. The handshake is skipped when the connect fails, and the
    // draining thread starts only when both succeed. Callers test ok.
    explicit DrainingReader(uint16_t port) {
        const Certificates& c = Certificates::Get();
        context_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_use_certificate_file(context_, c.Path("client.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context_, c.Path("client.key").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(context_, c.Path("ca.pem").c_str(), nullptr);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        session_ = SSL_new(context_);
        SSL_set_fd(session_, fd_);
        ok = ok && SSL_connect(session_) == 1;
        if (ok)
            thread_ = std::thread([this] {
                std::vector<char> buffer(1 << 16);
                int n;
                while ((n = SSL_read(session_, buffer.data(), int(buffer.size()))) > 0) bytes += n;
            });
    }
    // The order matters. Shutting the socket down ends a blocked SSL_read, which lets the thread
    // leave its loop and be joined. Only then may the session and the descriptor go, because the
    // thread uses both until it ends.
    ~DrainingReader() {
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        SSL_free(session_);
        close(fd_);
        SSL_CTX_free(context_);
    }
    bool ok = false;
    // Written by the draining thread and polled by the benchmark's thread, hence atomic. It counts
    // decrypted bytes, without the TLS record overhead, so it compares directly with the size of a
    // string given to SSL_write.
    std::atomic<uint64_t> bytes{0};

private:
    SSL_CTX* context_ = nullptr;
    SSL* session_ = nullptr;
    int fd_ = -1;
    std::thread thread_;
};

// The server side of a plain TLS connection on loopback, with its reader.
class PlainTlsWriter {
public:
    // Builds both ends of the connection in one process. SSL_accept and the reader's SSL_connect
    // each wait for the other, so the reader is made on a thread of its own. That thread fills
    // reader_ and reads address by reference, so it is joined before the constructor returns.
    PlainTlsWriter() {
        const Certificates& c = Certificates::Get();
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
        SSL_CTX_use_certificate_file(context_, c.Path("server.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context_, c.Path("server0.key").c_str(), SSL_FILETYPE_PEM);
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        // The address was bound with port 0, which lets the kernel pick a free port; this reads
        // the choice back. It has to come before the connector thread starts, since that thread
        // takes the port from address. Listening has begun too, so a connection made before accept
        // simply waits in the queue.
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        std::thread connector(
                [&] { reader_ = std::make_unique<DrainingReader>(ntohs(address.sin_port)); });
        fd_ = accept(listener, nullptr, nullptr);
        session_ = SSL_new(context_);
        SSL_set_fd(session_, fd_);
        ok = SSL_accept(session_) == 1;
        connector.join();
        close(listener);
    }
    // The shutdown makes the reader see the end of the stream, and resetting it joins its thread
    // before this side's session is freed.
    ~PlainTlsWriter() {
        shutdown(fd_, SHUT_RDWR);
        reader_.reset();
        SSL_free(session_);
        close(fd_);
        SSL_CTX_free(context_);
    }
    // Returns once the bytes are handed to the socket, not once the reader has them. An error ends
    // the write early without a report, and an empty string writes nothing.
    void Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = SSL_write(session_, bytes.data() + done, int(bytes.size() - done));
            if (n <= 0) return;
            done += size_t(n);
        }
    }
    bool ok = false;

private:
    SSL_CTX* context_ = nullptr;
    SSL* session_ = nullptr;
    int fd_ = -1;
    std::unique_ptr<DrainingReader> reader_;
};

void BM_GatewayImagePush(benchmark::State& state) {
    if (!Certificates::Get().ok) {
        state.SkipWithError("openssl could not make the key material");
        return;
    }
    // Declared before the gateway and so destroyed after it, because the gateway works on this
    // object and does not own it.
    BenchCore core;
    core.file.resize(1 << 20);
    // A fixed seed gives the same noise in every run. In Base64 the 1,048,576 bytes become 349,526
    // groups of four, so 1,398,104 characters before the surrounding XML.
    std::mt19937 rng(7);
    for (uint8_t& b : core.file) b = uint8_t(rng());
    const Certificates& c = Certificates::Get();
    GatewaySettings settings;
    // Port 0 leaves the choice of a free port to the system; the reader asks LocalPort for it.
    settings.port = 0;
    settings.address = "127.0.0.1";
    std::string error;
    settings.tls.ReadFiles(c.Path("server.pem"), c.Path("server.key"), c.Path("phrase"), &error);
    settings.tls.clientCaFile = c.Path("ca.pem");
    Gateway gateway(core, 1, std::move(settings));
    gateway.SetSendImages(true);
    // The reader's handshake can finish before the gateway has noted the client. The wait below
    // closes that gap: a push made too early would reach nobody, and the wait for the first bytes
    // would not end.
    DrainingReader reader(gateway.LocalPort());
    while (reader.ok && !gateway.IsClientConnected()) std::this_thread::yield();
    ImageInfo image;
    image.productCount = 5;
    // One push to learn its size: the peer writes as many bytes.
    core.function(plant::kImageEvent, &image, core.context);
    while (reader.bytes.load() == 0) std::this_thread::yield();
    PlainTlsWriter plain;
    if (!reader.ok || !plain.ok) {
        state.SkipWithError("TLS connections failed");
        return;
    }
    const std::string same(size_t(reader.bytes.load()), 'x');
    SideBySide run;
    run.Run(
            state, [&] { core.function(plant::kImageEvent, &image, core.context); },
            [&] { plain.Write(same); });
    run.Report(state, "ssl_write", false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(same.size()));
}
// The loop runs the peer as well, so the time is supplied by hand; the wall clock would charge the
// push for both.
BENCHMARK(BM_GatewayImagePush)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same push built and dropped with no client connected: what the push costs beside TLS.
void BM_GatewayImagePushWithoutClient(benchmark::State& state) {
    if (!Certificates::Get().ok) {
        state.SkipWithError("openssl could not make the key material");
        return;
    }
    BenchCore core;
    core.file.resize(1 << 20);
    std::mt19937 rng(7);
    for (uint8_t& b : core.file) b = uint8_t(rng());
    const Certificates& c = Certificates::Get();
    GatewaySettings settings;
    settings.port = 0;
    settings.address = "127.0.0.1";
    std::string error;
    settings.tls.ReadFiles(c.Path("server.pem"), c.Path("server.key"), c.Path("phrase"), &error);
    Gateway gateway(core, 1, std::move(settings));
    gateway.SetSendImages(true);
    ImageInfo image;
    for (auto _ : state) core.function(plant::kImageEvent, &image, core.context);
}
// No peer runs here, so the library's own timer measures the loop.
BENCHMARK(BM_GatewayImagePushWithoutClient)->Unit(benchmark::kMillisecond);

void BM_BmpExport(benchmark::State& state) {
    constexpr int kWidth = 2048, kLines = 4000;
    testsupport::ScratchFolder folder("bmpbench");
    std::filesystem::create_directories(folder / "out");
    std::wstring settingsPath = plat::Utf8ToWide((folder / "bmp.ini").string());
    // The settings path is passed with backslashes: /tmp/a/bmp.ini becomes \tmp\a\bmp.ini. The
    // directory inside the file keeps its forward slashes.
    std::replace(settingsPath.begin(), settingsPath.end(), L'/', L'\\');
    {
        // UTF-16LE with a byte-order mark, as the system's ini files are.
        const std::u16string text = plat::Utf8ToUtf16(
                "[BMPExport]\r\nDirectoryPath=" + (folder / "out").string() + "\r\n");
        // The enclosing block closes this stream, so the text is flushed to the file before
        // CreateBMPExport is given its path.
        std::ofstream out(folder / "bmp.ini", std::ios::binary);
        out.write("\xFF\xFE", 2);
        out.write(reinterpret_cast<const char*>(text.data()), std::streamsize(text.size() * 2));
    }
    auto* data = new ImageData(nullptr, kWidth, kLines, 1);
    // The peer reads the pixels through a raw pointer, so this function holds a reference of its
    // own besides whatever the image does.
    data->AddRef();
    std::mt19937 rng(3);
    uint16_t* pixels = data->GetLayer(0);
    for (size_t i = 0; i < size_t(kWidth) * kLines; ++i) pixels[i] = uint16_t(rng());
    data->firstLine = 0, data->lastLine = kLines - 1, data->firstColumn = 0,
    data->lastColumn = kWidth - 1;
    ImageInfo image;
    image.SetImage(0, data);
    std::unique_ptr<ImageExport> bmp(CreateBMPExport(settingsPath));
    bmp->Export(&image);  // the first image sizes the buffer
    cv::Mat grey(kLines, kWidth, CV_8UC1);
    const std::string peerPath = (folder / "out" / "opencv.bmp").string();
    // imwrite picks the format from the extension, so the temporary name must end in .bmp as well.
    // It lies in the same folder as the target, which lets rename replace the old file in one
    // step.
    const std::string peerTemp = peerPath + ".new.bmp";
    // Syncing a folder needs a descriptor of it. It is opened once, outside the measured work; if
    // that fails, the peer skips the folder's sync.
    const int folderFd = open((folder / "out").c_str(), O_RDONLY | O_DIRECTORY);
    SideBySide run;
    run.Run(
            state, [&] { bmp->Export(&image); },
            [&] {
                // The same pixels as the export writes them: 255 minus the high byte.
                for (int y = 0; y < kLines; ++y) {
                    uint8_t* row = grey.ptr<uint8_t>(y);
                    const uint16_t* src = pixels + size_t(y) * kWidth;
                    // For example 0x1234 has the high byte 18 and gives 237; 0 gives 255 and
                    // 0xFFFF gives 0.
                    for (int x = 0; x < kWidth; ++x) row[x] = uint8_t(255 - (src[x] >> 8));
                }
                // As durably as the export writes it: a new file synced, moved over the old
                // one, the folder synced.
                cv::imwrite(peerTemp, grey);
                // imwrite has closed its own handle, so the file is opened again. A read-only
                // descriptor is enough, as fsync flushes the file's data whichever descriptor
                // wrote it.
                const int file = open(peerTemp.c_str(), O_RDONLY);
                if (file >= 0) fsync(file), close(file);
                std::rename(peerTemp.c_str(), peerPath.c_str());
                if (folderFd >= 0) fsync(folderFd);
            });
    if (folderFd >= 0) close(folderFd);
    // Past the first image the export must not touch the heap.
    run.Report(state, "imwrite", true);
}
BENCHMARK(BM_BmpExport)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
