#pragma once
// The customer result links: a plant computer polls one record per product (barcode or
// product count, chemical lean, contamination flag) and acknowledges it, over a serial port
// or a TCP port. Both keep the latest products in a ring and answer each poll with the
// oldest record not yet acknowledged.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "tessaro/plant/SocketServer.h"
#include "tessaro/reject/LaneDevices.h"

class IniFile;
class SerialComm;

// The records of one link and their wire form. Not locked: the link holds its lock.
class ResultRecordRing {
public:
    enum State { Empty, Queued, Sent, Acknowledged };
    static constexpr int kFieldSize = 63;
    static constexpr int kMaxRecord = 128;
    static constexpr int kMaxWidth = kMaxRecord - 9;

    struct Entry {
        char field[kFieldSize + 1];
        State state = Empty;
        int contamination = 0;
        double chemicalLean = 0.0;
    };

    // An empty ring of `size` entries; none for size 0.
    void Build(int size);
    int Size() const { return static_cast<int>(entries_.size()); }
    void Clear();
    // Queues a record; when it overwrites one that was not acknowledged, that record's
    // field is copied to lostField (kFieldSize + 1 bytes) and the result is true.
    bool Queue(const char* text, double chemicalLean, int contamination, char* lostField);
    // The oldest queued or sent entry, or none.
    Entry* Pending();
    // Marks the first unacknowledged entry whose field starts with the width bytes; false
    // when none matches.
    bool Acknowledge(const char* field, int width);

    // The record of an entry (the empty record for none) in R = width + 9 bytes.
    static int Form(const Entry* entry, int width, char* out);
    // Bytes as the log shows them: '<' for STX, '>' for ETX.
    static std::string Show(const char* bytes, int length);

private:
    template <class F>
    Entry* Walk(F match);

    std::vector<Entry> entries_;
    int write_ = 0;
    int oldest_ = 0;
};

// Settings both links read from their own section.
struct ResultLinkSettings {
    int bufferSize = 32;
    bool verbose = false;
    bool ignoreRejects = false;
    int fieldWidth = 46;
    bool throughputAsBarcode = false;
    int port = 5001;
    // ClientIdleTime, in seconds there; 0 never. The socket link closes a client that sends
    // nothing for this long, so that the next client in the backlog is served.
    int idleMs = 60000;
    static constexpr int kMaxBufferSize = 1024;
    static constexpr int kMaxIdleSeconds = 86400;
    int RecordSize() const { return fieldWidth + 9; }
    // `name` names the link in the error lines and is its section.
    void Read(IniFile* file, const char* name);
};

// The contamination of an image as the links report it.
int ResultContamination(ImageInfo* image, bool ignoreRejects);

// Its TCP side is a one-client socket server (no TLS), replaced by a new one when the
// module file names another port: a stopped server does not listen again.
class DrusselSocketServerLink : public IniObserver, public ImageResultLink {
public:
    explicit DrusselSocketServerLink(const std::wstring& path);
    ~DrusselSocketServerLink() override;

    void ReportImage(ImageInfo* image) override;
    void setCLAndContamination(const char* barcode, double chemicalLean, int contamination,
                               int count);
    void OnIniFileChanged(IniFile* file, void* originator) override;
    void Start();
    int PortInUse() const { return portInUse_; }

protected:
    // On the serving thread of `server`.
    void OnData(SocketServer& server, const char* data, int length);

private:
    class Server : public SocketServer {
    public:
        explicit Server(DrusselSocketServerLink& link) : SocketServer(false), link_(link) {}
        ~Server() override { Stop(); }

    protected:
        void OnData(const char* data, int length) override { link_.OnData(*this, data, length); }

    private:
        DrusselSocketServerLink& link_;
    };

    void AnswerPoll(SocketServer& server);
    void Listen(int port);

    std::unique_ptr<Server> server_;
    std::wstring path_;
    IniFile* file_ = nullptr;
    std::mutex lock_;  // the ring and the settings
    ResultLinkSettings settings_;
    ResultRecordRing ring_;
    char assembly_[ResultRecordRing::kMaxRecord] = {};
    int fill_ = 0;
    int portInUse_ = 0;
};

class DrusselSerialServerLink : public IniObserver, public ImageResultLink {
public:
    explicit DrusselSerialServerLink(const std::wstring& path);
    ~DrusselSerialServerLink() override;

    void ReportImage(ImageInfo* image) override;
    void setCLAndContamination(const char* barcode, double chemicalLean, int contamination,
                               int count);
    void OnIniFileChanged(IniFile* file, void* originator) override;

protected:
    // Its handlers are bound to the port on each open.
    std::unique_ptr<SerialComm> port_;

private:
    void ReadSettings();
    void Open();
    void Close();
    // One read of `length` bytes; false (logged) on an error or a time-out.
    bool ReadBytes(unsigned char* into, int length);
    void HandleInput();
    void SendNextRecord();
    static void OnReceive(void* user, int count);
    static void OnTrigger(void* user);
    static void OnClosed(void* user);

    std::wstring path_;
    IniFile* file_ = nullptr;
    std::mutex lock_;  // the ring and the settings
    ResultLinkSettings settings_;
    ResultRecordRing ring_;
    unsigned char receive_[ResultRecordRing::kMaxRecord + 1] = {};
    char send_[ResultRecordRing::kMaxRecord] = {};
};
