/*
 * Hands product results to a polling plant computer over TCP or a serial port. ReportImage turns
 * each image into a barcode or product count, a lean value and a contamination flag, and queues
 * them in the link's ring. A poll is answered with the oldest record not yet acknowledged, and the
 * same record goes out again on later polls until an acknowledgement with its field arrives.
 * Reporting, receiving and settings changes may run on different threads, so each link guards its
 * ring and settings with its own lock_, which is not re-entrant and must not be held when calling
 * a method that takes it. The ring itself does no locking.
 */
#include "tessaro/plant/ResultLinks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/reject/SerialLink.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// The narrow barcode of an image, at most the field's 63 characters.
std::string NarrowBarcode(const std::wstring& barcode) {
    // The limit counts UTF-8 bytes, so a barcode with non-ASCII letters reaches it with fewer than
    // 63 characters.
    std::string text = plat::WideToUtf8(barcode);
    if (text.size() > ResultRecordRing::kFieldSize) text.resize(ResultRecordRing::kFieldSize);
    return text;
}

}  // namespace

// --- the ring ----------------------------------------------------------------------------

void ResultRecordRing::Build(int size) {
    // Every slot starts as Empty, which is how Queue and Walk tell an empty ring from a full one:
    // in both cases write_ equals oldest_. A negative size gives a ring without slots.
    entries_.assign(static_cast<size_t>(std::max(size, 0)), Entry{});
    write_ = oldest_ = 0;
}

// Drops all records, the unacknowledged ones too, and keeps the ring's size.
void ResultRecordRing::Clear() { Build(Size()); }

// Stores the record in the slot at write_. Once the ring has filled, write_ and oldest_ move on
// together and it stays full until the next Build. With 3 slots, the fourth record finds both at
// 0, replaces the first one and leaves both at 1. A ring without slots keeps nothing and reports
// no loss.
bool ResultRecordRing::Queue(const char* text, double chemicalLean, int contamination,
                             char* lostField) {
    const int n = Size();
    if (n == 0) return false;
    bool lost = false;
    if (write_ == oldest_ && entries_[write_].state != Empty) {
        // An acknowledged record has done its work and may be overwritten silently. For a queued
        // or sent one the field must be copied out now, because the slot is refilled below.
        // lostField is written in this case only.
        if (entries_[oldest_].state != Acknowledged) {
            std::memcpy(lostField, entries_[oldest_].field, kFieldSize + 1);
            lost = true;
        }
        oldest_ = (oldest_ + 1) % n;
    }
    Entry& e = entries_[write_];
    // The field is padded with spaces to its full 63 bytes, so "ABC" becomes ABC and 60 spaces.
    // Form and Acknowledge both work on fixed widths and rely on this padding; the closing zero
    // lets the field be logged as a string.
    std::memset(e.field, ' ', kFieldSize);
    e.field[kFieldSize] = 0;
    std::memcpy(e.field, text, std::min(std::strlen(text), size_t{kFieldSize}));
    e.state = Queued;
    e.chemicalLean = chemicalLean;
    e.contamination = contamination;
    write_ = (write_ + 1) % n;
    return lost;
}

// Visits the used slots from oldest to newest and returns the first that matches, so the order of
// arrival decides between equal candidates. Acknowledged entries stay in their slots until
// overwritten, so the match has to skip them itself. The pointer refers into the ring and holds
// only until the next Queue or Build.
template <class F>
ResultRecordRing::Entry* ResultRecordRing::Walk(F match) {
    const int n = Size();
    if (n == 0) return nullptr;
    const bool full = write_ == oldest_ && entries_[oldest_].state != Empty;
    // For a full ring the difference of the indexes is 0, hence the separate case. With 4 slots,
    // oldest_ 0 and write_ 2 it gives (2 - 0 + 4) % 4 = 2 entries.
    const int count = full ? n : (write_ - oldest_ + n) % n;
    for (int i = 0; i < count; ++i) {
        Entry& e = entries_[(oldest_ + i) % n];
        if (match(e)) return &e;
    }
    return nullptr;
}

// Sent entries count as pending as well: a record whose acknowledgement was lost is found again
// and blocks the newer ones until it is acknowledged, overwritten or cleared.
ResultRecordRing::Entry* ResultRecordRing::Pending() {
    return Walk([](const Entry& e) { return e.state == Queued || e.state == Sent; });
}

// Exactly width bytes are read from field. Entries that agree in these bytes are acknowledged one
// per call, oldest first. A width of 0 compares nothing and so takes the oldest unacknowledged
// entry. An entry need not have been sent to match.
bool ResultRecordRing::Acknowledge(const char* field, int width) {
    Entry* e = Walk([&](const Entry& entry) {
        if (entry.state == Acknowledged || entry.state == Empty) return false;
        // Fields wider than the stored 63 characters start with spaces on the wire.
        const int pad = std::max(width - kFieldSize, 0);
        // With a width of 70, for example, 7 leading spaces are required and the remaining 63
        // bytes are compared with the stored field.
        for (int i = 0; i < pad; ++i)
            if (field[i] != ' ') return false;
        return std::memcmp(entry.field, field + pad, size_t(width - pad)) == 0;
    });
    if (!e) return false;
    e->state = Acknowledged;
    return true;
}

// Layout: STX, 'X', the field, five digits, one flag, ETX. With a width of 46 the digits start at
// offset 48, the flag is at 53 and ETX at 54, 55 bytes in all. The caller's buffer must hold width
// + 9 bytes; kMaxWidth keeps that within kMaxRecord. No terminating zero is written.
int ResultRecordRing::Form(const Entry* entry, int width, char* out) {
    const int size = width + 9;
    out[0] = kStx;
    out[1] = 'X';
    if (!entry) {
        // The zeros cover the field, the digits and the flag, so an empty record differs from a
        // real one also in its flag, which is '0' instead of 'Y' or 'N'.
        std::memset(out + 2, '0', size_t(width + 6));
    } else {
        const int pad = std::max(width - kFieldSize, 0);
        std::memset(out + 2, ' ', size_t(pad));
        // A width below 63 sends only the start of the stored field; a larger one sends all of it
        // behind the spaces.
        std::memcpy(out + 2 + pad, entry->field, size_t(width - pad));
        // Five digits always: a value that does not fit goes as the nearest that does.
        double hundredths =
                entry->chemicalLean == -1.0 ? 0.0 : std::trunc(entry->chemicalLean * 100.0);
        // Written as a negation so that NaN, which fails every comparison, also becomes 0. The
        // bounds must be applied before the cast, since converting a double outside the int range
        // is undefined. A lean of 12.345 goes out as 01234, cut and not rounded.
        if (!(hundredths >= 0.0)) hundredths = 0.0;
        const int value = hundredths > 99999.0 ? 99999 : static_cast<int>(hundredths);
        char digits[6];
        std::snprintf(digits, sizeof digits, "%05d", value);
        std::memcpy(out + 2 + width, digits, 5);
        out[7 + width] = entry->contamination != 0 ? 'Y' : 'N';
    }
    out[size - 1] = kEtx;
    return size;
}

std::string ResultRecordRing::Show(const char* bytes, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        text += c == kStx ? '<' : c == kEtx ? '>' : c;
    }
    return text;
}

// --- settings ----------------------------------------------------------------------------

void ResultLinkSettings::Read(IniFile* file, const char* name) {
    // Without a file each setting takes its fallback, so the link still gets a usable
    // configuration. Values out of range are logged and replaced, never refused.
    const std::wstring section = plat::Utf8ToWide(name);
    const std::string where = file ? plat::WideToUtf8(file->GetPath()) : std::string("(none)");
    const auto read = [&](const wchar_t* key, int fallback) {
        return file ? file->ReadInt(section, key, fallback) : fallback;
    };
    bufferSize = read(L"BarcodeBufferSize", 32);
    if (bufferSize < 1) {
        TraceFormat("WARNING: %s: BarcodeBufferSize %d too small! Using 1.", name, bufferSize);
        bufferSize = 1;
    } else if (bufferSize > kMaxBufferSize) {
        TraceFormat("WARNING: %s: BarcodeBufferSize %d in %s above %d; using %d.", name, bufferSize,
                    where.c_str(), kMaxBufferSize, kMaxBufferSize);
        bufferSize = kMaxBufferSize;
    }
    verbose = read(L"Verbose", 0) != 0;
    ignoreRejects = read(L"IgnoreRejects", 0) != 0;
    // Compared as read: the record size is only formed from a width already bounded.
    fieldWidth = read(L"BarcodeFieldLen", 46);
    // The upper limit of 119 makes the largest record exactly 128 bytes, the size of the buffers
    // that assemble and send it. The receive loops depend on this bound.
    if (fieldWidth > ResultRecordRing::kMaxWidth) {
        TraceFormat("ERROR: %s: BarcodeFieldLen too big for RecordSize!", name);
        TraceFormat("%s: BarcodeFieldLen %d in %s above %d; using %d.", name, fieldWidth,
                    where.c_str(), ResultRecordRing::kMaxWidth, ResultRecordRing::kMaxWidth);
        fieldWidth = ResultRecordRing::kMaxWidth;
    } else if (fieldWidth < 0) {
        TraceFormat("ERROR: %s: BarcodeFieldLen %d in %s below 0; using 0.", name, fieldWidth,
                    where.c_str());
        fieldWidth = 0;
    }
    throughputAsBarcode = read(L"UseThroughputAsBarcode", 0) != 0;
    port = read(L"Port", 5001);
    int idle = read(L"ClientIdleTime", 60);
    if (idle < 0 || idle > kMaxIdleSeconds) {
        const int used = std::clamp(idle, 0, kMaxIdleSeconds);
        TraceFormat("WARNING: %s: ClientIdleTime %d in %s outside 0 to %d s; using %d.", name, idle,
                    where.c_str(), kMaxIdleSeconds, used);
        idle = used;
    }
    // The limit of one day keeps the product at 86,400,000 ms at most, well inside an int.
    idleMs = idle * 1000;
}

// Returns 1 for a rejected image, with two exceptions that report 0: rejects are ignored by
// setting, or the image's customer code marks a product with bone. Only the first customer code
// container is looked at. The image must not be null.
int ResultContamination(ImageInfo* image, bool ignoreRejects) {
    if (ignoreRejects) return 0;
    for (const InfoContainer* c : image->GetInfoContainers())
        if (c->kind == InfoContainer::KindCustomerCode) {
            if (c->payload.customerCode.boneInProduct) return 0;
            break;
        }
    return image->rejected ? 1 : 0;
}

// --- socket link -------------------------------------------------------------------------

DrusselSocketServerLink::DrusselSocketServerLink(const std::wstring& path) : path_(path) {
    // The link registers itself as observer of the file; the destructor releases it with the same
    // path and observer.
    file_ = GetIniManager()->OpenFile(path_, this);
    settings_.Read(file_, "DrusselSocketServerLink");
    portInUse_ = settings_.port;
    Start();
}

DrusselSocketServerLink::~DrusselSocketServerLink() {
    if (file_) GetIniManager()->ReleaseFile(path_, this);
    file_ = nullptr;
    // Members are destroyed in reverse order of declaration, which would leave server_ until after
    // the ring, the lock and the assembly buffer that its thread uses. It is therefore stopped
    // here by hand.
    server_.reset();  // its thread ends before the ring goes
}

void DrusselSocketServerLink::Start() {
    {
        // The lock is released before Listen, which takes it again. Listening goes ahead even when
        // the ring could not be allocated; a ring without slots answers polls with the empty
        // record.
        std::lock_guard<std::mutex> guard(lock_);
        try {
            ring_.Build(settings_.bufferSize);
        } catch (const std::bad_alloc&) {
            TraceText("ERROR: DrusselSocketServerLink: Out of memory.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
        }
    }
    Listen(portInUse_);
}

// Must be called without lock_ held, both because it takes the lock and because destroying the old
// server waits for a thread that may need it.
void DrusselSocketServerLink::Listen(int port) {
    // The old server's thread has ended: the assembly buffer starts empty for the new one.
    server_.reset();
    fill_ = 0;
    server_ = std::make_unique<Server>(*this);
    {
        std::lock_guard<std::mutex> guard(lock_);
        server_->SetIdleTime(settings_.idleMs);
    }
    // The range is checked first because the cast to 16 bits would turn a port such as 65537 into
    // 1. On failure the server object stays in place without listening, and the port is reported
    // in the log and as an event.
    if (port >= 1 && port <= 65535 && server_->Listen(static_cast<uint16_t>(port))) return;
    TraceFormat("ERROR: DrusselSocketServerLink: Cannot listen to port %d.", port);
    if (EventSink)
        EventSink(EVENT_DRUSSEL_SOCKET_CANNOT_LISTEN, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr,
                  0, nullptr, port);
}

void DrusselSocketServerLink::OnIniFileChanged(IniFile* /*file*/, void* /*originator*/) {
    int port = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The ring is left alone here, so waiting records survive the change. A new field width
        // applies to the next record formed, since the width is read from the settings each time.
        settings_.Read(file_, "DrusselSocketServerLink");
        port = settings_.port;
        if (server_) server_->SetIdleTime(settings_.idleMs);
    }
    // Outside the lock: the serving thread takes it in OnData while it is being stopped.
    if (port != portInUse_) Listen(port);
    portInUse_ = port;
}

void DrusselSocketServerLink::ReportImage(ImageInfo* image) {
    if (!image) return;
    bool ignore;
    {
        // The flag is copied and the lock released at once: setCLAndContamination locks the same
        // mutex, and holding it across the call would deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        ignore = settings_.ignoreRejects;
    }
    setCLAndContamination(NarrowBarcode(image->barcode).c_str(), image->chemicalLean,
                          ResultContamination(image, ignore), image->productCount);
}

void DrusselSocketServerLink::setCLAndContamination(const char* barcode, double chemicalLean,
                                                    int contamination, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (settings_.verbose)
        TraceFormat("NOTE: DrusselSocketServerLink::setCLAndContamination( %s, %.2f, %c, %d )",
                    barcode, chemicalLean, contamination ? 'Y' : 'N', count);
    // Declared outside the if because barcode may point into it until the record is queued. A
    // count of 123 then takes the place of the barcode as the text "123".
    char number[32];
    if (settings_.throughputAsBarcode) {
        std::snprintf(number, sizeof number, "%d", count);
        barcode = number;
    }
    char lost[ResultRecordRing::kFieldSize + 1];
    if (ring_.Queue(barcode, chemicalLean, contamination, lost)) {
        TraceFormat("ERROR: DrusselSocketServerLink: Buffer overflow. Discarding barcode \"%s\"",
                    lost);
        const std::wstring wide = plat::Utf8ToWide(lost);
        if (EventSink)
            EventSink(EVENT_DRUSSEL_SOCKET_BUFFER_OVERFLOW, EVENT_FLAGS_RAISE, nullptr, nullptr,
                      nullptr, 0, nullptr, wide.c_str());
    }
}

// The lock is held from the choice of the entry until its state is set. Otherwise a new product
// could overwrite the slot during the send, and the wrong record would be marked as sent. The
// caller must not hold it.
void DrusselSocketServerLink::AnswerPoll(SocketServer& server) {
    std::lock_guard<std::mutex> guard(lock_);
    ResultRecordRing::Entry* entry = ring_.Pending();
    if (entry && entry->state == ResultRecordRing::Sent)
        TraceFormat("WARNING: DrusselSocketServerLink: No acknowlegde for barcode '%s'! Sending "
                    "again.",
                    entry->field);
    char record[ResultRecordRing::kMaxRecord];
    const int size = ResultRecordRing::Form(entry, settings_.fieldWidth, record);
    if (settings_.verbose)
        TraceFormat("DrusselSocketServerLink: Sending %s.",
                    ResultRecordRing::Show(record, size).c_str());
    // After a failed send the entry keeps its state, so the next poll picks the same record again.
    if (server.Send(record, size_t(size)) != 1) {
        TraceText("ERROR: DrusselSocketServerLink: WriteData failed.");
        RaiseEvent(EVENT_DRUSSEL_SOCKET_WRITE_FAILED);
        return;
    }
    if (entry) entry->state = ResultRecordRing::Sent;
}

// TCP delivers a byte stream, so a message may arrive in pieces or several at once. Bytes are
// gathered in assembly_, complete messages are taken from its front, and a partial one waits for
// the next call. For a record size of 55, 60 bytes made of a poll, an acknowledgement and 2 more
// bytes are handled as 3, then 55, and fill_ ends at 2.
void DrusselSocketServerLink::OnData(SocketServer& server, const char* data, int length) {
    while (length > 0) {
        // There is always room for at least one byte: the inner loop stops only with fewer bytes
        // than a record, and a record has at most 128. Without that, take could be 0 and this loop
        // would not end.
        const int take = std::min(length, ResultRecordRing::kMaxRecord - fill_);
        std::memcpy(assembly_ + fill_, data, size_t(take));
        fill_ += take;
        data += take;
        length -= take;
        int recordSize;
        bool verbose;
        {
            std::lock_guard<std::mutex> guard(lock_);
            recordSize = settings_.RecordSize();
            verbose = settings_.verbose;
        }
        if (verbose)
            TraceFormat("NOTE: DrusselSocketServerLink: Receiving '%s'",
                        ResultRecordRing::Show(assembly_ + fill_ - take, take).c_str());
        while (fill_ > 0) {
            if (assembly_[0] != kStx) {
                if (verbose)
                    TraceFormat("WARNING: DrusselSocketServerLink: No STX at start of %s. "
                                "Searching for STX.",
                                ResultRecordRing::Show(assembly_, fill_).c_str());
                const char* stx =
                        static_cast<const char*>(std::memchr(assembly_, kStx, size_t(fill_)));
                if (!stx) {
                    if (verbose)
                        TraceFormat("WARNING: DrusselSocketServerLink: Ignoring %s (no STX).",
                                    ResultRecordRing::Show(assembly_, fill_).c_str());
                    fill_ = 0;
                    break;
                }
                const int skip = static_cast<int>(stx - assembly_);
                std::memmove(assembly_, stx, size_t(fill_ - skip));
                fill_ -= skip;
            }
            // Three bytes are needed to tell a poll, which is STX, 'X' and ETX, from the longer
            // acknowledgement.
            if (fill_ < 3) break;
            int used;
            if (assembly_[1] == 'X' && assembly_[2] == kEtx) {
                // Called without lock_, which AnswerPoll takes itself.
                AnswerPoll(server);
                used = 3;
            } else {
                if (fill_ < recordSize) break;
                if (assembly_[recordSize - 1] == kEtx) {
                    std::lock_guard<std::mutex> guard(lock_);
                    ring_.Acknowledge(assembly_ + 2, settings_.fieldWidth);
                } else if (verbose) {
                    TraceFormat("WARNING: DrusselSocketServerLink: Ignoring %s (no ETX).",
                                ResultRecordRing::Show(assembly_, recordSize).c_str());
                }
                // A block without ETX at its end is skipped at full length as well; the search for
                // STX then resumes behind it.
                used = recordSize;
            }
            std::memmove(assembly_, assembly_ + used, size_t(fill_ - used));
            fill_ -= used;
        }
    }
}

// --- serial link -------------------------------------------------------------------------

DrusselSerialServerLink::DrusselSerialServerLink(const std::wstring& path) : path_(path) {
    file_ = GetIniManager()->OpenFile(path_, this);
    // The port must exist before ReadSettings, which stores the communication parameters in it. If
    // it cannot be allocated the link keeps running without a connection: records are still
    // queued, and opening and closing do nothing.
    port_.reset(new (std::nothrow) SerialComm());
    ReadSettings();
    Open();
}

DrusselSerialServerLink::~DrusselSerialServerLink() {
    // The file is released before the port is closed, since a settings change ends by opening the
    // port again.
    if (file_) GetIniManager()->ReleaseFile(path_, this);
    file_ = nullptr;
    Close();
}

void DrusselSerialServerLink::ReadSettings() {
    std::lock_guard<std::mutex> guard(lock_);
    settings_.Read(file_, "DrusselSerialServerLink");
    if (port_) ReadCommunicationParameters(file_, 1, *port_);
}

void DrusselSerialServerLink::Open() {
    if (!port_) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Records not yet acknowledged survive a settings change of the same ring size.
        if (ring_.Size() != settings_.bufferSize) {
            try {
                ring_.Build(settings_.bufferSize);
            } catch (const std::bad_alloc&) {
                TraceText("DrusselSerialServerLink: Out of memory.");
                // Size 0 differs from any permitted buffer size, so the next settings change tries
                // the allocation again.
                ring_.Build(0);
            }
        }
    }
    port_->framedMode = 0;
    // The handlers are set before the port opens, so input that arrives at once already finds
    // them. Each gets this link as its user pointer, which the static functions cast back.
    port_->SetReceiveCallback(OnReceive, this);
    port_->SetSignalCallback(OnTrigger, this);
    port_->SetErrorCallback(OnClosed, this);
    const int result = port_->Open();
    if (result != SC_OK) {
        TraceFormat("DrusselSerialServerLink: OpenConnection returned error code %d.", result);
        port_->Close();
    }
}

void DrusselSerialServerLink::Close() {
    if (port_) port_->Close();
}

void DrusselSerialServerLink::OnIniFileChanged(IniFile* /*file*/, void* /*originator*/) {
    // The port is closed while its parameters are rewritten, and opened again with the new ones.
    // Unlike the socket link, this also happens when the port settings did not change.
    Close();
    ReadSettings();
    Open();
}

void DrusselSerialServerLink::OnReceive(void* user, int /*count*/) {
    static_cast<DrusselSerialServerLink*>(user)->HandleInput();
}

void DrusselSerialServerLink::OnTrigger(void* user) {
    static_cast<DrusselSerialServerLink*>(user)->SendNextRecord();
}

void DrusselSerialServerLink::OnClosed(void* user) {
    auto* link = static_cast<DrusselSerialServerLink*>(user);
    TraceFormat("DrusselSerialServerLink: Connection Closed. Error code %d.",
                link->port_->lastError.load());
}

bool DrusselSerialServerLink::ReadBytes(unsigned char* into, int length) {
    int done = 0;
    const int result = port_->Read(into, length, &done);
    // A read that succeeds with fewer bytes than asked for is treated as a time-out. The bytes
    // already received are then dropped by the caller, which gives up the message.
    if (result == SC_OK && done == length) return true;
    if (result == SC_TIMEOUT || result == SC_OK)
        TraceText("DrusselSerialServerLink: read timeout.");
    else
        TraceFormat("DrusselSerialServerLink: ReadData returned error code %d.", result);
    return false;
}

// Reads one message per call. Three bytes are read first, the length of a poll or a short reset;
// if the third is not ETX, the rest of a full record follows, 52 more bytes for a width of 46. Any
// failure abandons the message.
void DrusselSerialServerLink::HandleInput() {
    int recordSize;
    bool verbose;
    {
        std::lock_guard<std::mutex> guard(lock_);
        recordSize = settings_.RecordSize();
        verbose = settings_.verbose;
    }
    unsigned char* m = receive_;
    const char* text = reinterpret_cast<const char*>(m);
    if (!ReadBytes(m, 3)) return;
    if (m[0] != kStx) {
        if (verbose)
            TraceFormat("DrusselSerialServerLink: No STX at start of %s. Searching for STX.",
                        ResultRecordRing::Show(text, 3).c_str());
        // Looks for STX in the other two bytes and also gives up at a zero byte. If it is found at
        // offset 1, two bytes move to the front and one more is read, so that three valid bytes
        // are there again.
        int k = 1;
        while (k < 3 && m[k] != 0 && m[k] != kStx) ++k;
        if (k >= 3 || m[k] != kStx) {
            if (verbose)
                TraceFormat("DrusselSerialServerLink: Ignoring %s (no STX).",
                            ResultRecordRing::Show(text, 3).c_str());
            return;
        }
        if (verbose) TraceFormat("DrusselSerialServerLink: STX found at offset %d.", k);
        std::memmove(m, m + k, size_t(3 - k));
        if (!ReadBytes(m + 3 - k, k)) return;
    }
    int length = 3;
    if (m[2] != kEtx) {
        // The record size is at least 9, so the remaining length is always positive, and at most
        // 128, which fits receive_.
        if (!ReadBytes(m + 3, recordSize - 3)) return;
        length = recordSize;
        if (m[recordSize - 1] != kEtx) {
            if (verbose)
                TraceFormat("DrusselSerialServerLink: Ignoring %s (no ETX at end of ack).",
                            ResultRecordRing::Show(text, length).c_str());
            return;
        }
    }
    if (verbose)
        TraceFormat("DrusselSerialServerLink: Receiving %s.",
                    ResultRecordRing::Show(text, length).c_str());
    if (m[1] == 'X') {
        if (length == 3) {
            // The answer is not written here but requested through the port's signal, whose
            // handler is OnTrigger. lock_ is not held at this point because SendNextRecord takes
            // it. A refused signal is tried once more after 100 ms, then the poll goes unanswered.
            if (port_->Signal() != SC_OK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (port_->Signal() != SC_OK)
                    TraceText("DrusselSerialLink: Timeout writing record.");
            }
        } else {
            std::lock_guard<std::mutex> guard(lock_);
            ring_.Acknowledge(text + 2, settings_.fieldWidth);
        }
    } else if (m[1] == 'R') {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A reset from the plant computer discards the waiting records too. One that comes in
            // the long form is still carried out, with a warning.
            ring_.Clear();
        }
        if (length > 3) {
            TraceText("DrusselSerialServerLink: Warning: Reset Message with additional data "
                      "received!");
            TraceFormat("DrusselSerialServerLink: Receiving %s.",
                        ResultRecordRing::Show(text, length).c_str());
        }
    } else {
        TraceFormat("DrusselSerialServerLink: Message with unknown type '%c' received.",
                    static_cast<char>(m[1]));
        TraceFormat("DrusselSerialServerLink: Receiving %s.",
                    ResultRecordRing::Show(text, length).c_str());
    }
}

void DrusselSerialServerLink::SendNextRecord() {
    // Held through the write, so that the entry cannot be overwritten before it is marked and
    // send_ is used by one caller at a time. New products wait for the lock meanwhile.
    std::lock_guard<std::mutex> guard(lock_);
    ResultRecordRing::Entry* entry = ring_.Pending();
    if (entry && entry->state == ResultRecordRing::Sent)
        TraceFormat("DrusselSerialServerLink: No acknowlegde for barcode '%.46s'! Sending again.",
                    entry->field);
    const int size = ResultRecordRing::Form(entry, settings_.fieldWidth, send_);
    if (settings_.verbose)
        TraceFormat("DrusselSerialServerLink: Sending %s.",
                    ResultRecordRing::Show(send_, size).c_str());
    int written = 0;
    const int result = port_->Write(send_, size, &written);
    // Only a successful write marks the entry as sent; after an error the next poll finds it in
    // its former state.
    if (result != SC_OK) {
        TraceFormat("DrusselSerialServerLink: WriteData returned error code %d.", result);
        return;
    }
    if (entry) entry->state = ResultRecordRing::Sent;
}

void DrusselSerialServerLink::ReportImage(ImageInfo* image) {
    if (!image) return;
    bool ignore;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ignore = settings_.ignoreRejects;
    }
    // The temporary string lives until the call returns, and Queue copies the text, so the pointer
    // need not last longer.
    setCLAndContamination(NarrowBarcode(image->barcode).c_str(), image->chemicalLean,
                          ResultContamination(image, ignore), image->productCount);
}

void DrusselSerialServerLink::setCLAndContamination(const char* barcode, double chemicalLean,
                                                    int contamination, int count) {
    std::lock_guard<std::mutex> guard(lock_);
    if (settings_.verbose)
        TraceFormat("DrusselSerialServerLink::setCLAndContamination( %s, %.2f, %c, %d)", barcode,
                    chemicalLean, contamination ? 'Y' : 'N', count);
    char number[32];
    if (settings_.throughputAsBarcode) {
        std::snprintf(number, sizeof number, "%d", count);
        barcode = number;
    }
    char lost[ResultRecordRing::kFieldSize + 1];
    // An overflow is only logged here, while the socket link also raises an event.
    if (ring_.Queue(barcode, chemicalLean, contamination, lost))
        TraceFormat("DrusselSerialServerLink: Buffer overflow. Discarding (oldest) "
                    "barcode/throughput %s",
                    lost);
}

// --- factories ---------------------------------------------------------------------------

ImageResultLink* CreateDrusselSocketServerLink(const std::wstring& path) {
    // The link is already working when it is returned. A port that cannot be listened to does not
    // make the creation fail; it is reported from within.
    return new DrusselSocketServerLink(path);
}

ImageResultLink* CreateDrusselSerialServerLink(const std::wstring& path) {
    // As above, a serial port that fails to open is logged and the link is returned all the same;
    // a later settings change tries to open it again.
    return new DrusselSerialServerLink(path);
}
