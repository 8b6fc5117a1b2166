/*
 * Emulates a bootloader behind a Unix-domain socket. The constructor fills the memory, binds the
 * socket and starts one thread; Serve takes one connection at a time there and passes full-size
 * reports to Handle, which logs them, changes memory and answers the queries and reads. Memory,
 * log and stuck byte are shared with the calling threads under m_, while the other faults are
 * atomics that take effect at the next request. Unplug ends the thread and leaves memory and log
 * readable.
 */
#include "simulators/genboot/GenBootSim.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/hid/Hid.h"
#include "platform/sync/NamedSync.h"

namespace sim {

namespace {

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The casts come before the shifts: a byte of 0x80 or more, shifted by 24 as a signed int, would
// overflow.
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Lengths count device addresses, not bytes; BytesPerAddress converts them.
GenBootSim::Layout GenBootSim::DefaultLayout() {
    Layout l;
    l.regions = {{1, 0x1000, 0x7000}, {2, 0xF00000, 256}, {3, 0x300000, 14}};
    return l;
}

// EEPROM has one byte per address in every family. In family 2 the other types have two, so 0x100
// addresses of program memory take 512 bytes.
uint32_t GenBootSim::BytesPerAddress(uint8_t type) const {
    if (type == 2) return 1;
    return layout_.family == 2 ? 2 : 1;
}

GenBootSim::GenBootSim(Layout layout, const std::string& serial) : layout_(std::move(layout)) {
    // memory_ runs parallel to layout_.regions: Find returns an index that Handle uses for both.
    // 0xFF is the erased state.
    for (const Region& r : layout_.regions)
        memory_.emplace_back(static_cast<size_t>(r.length) * BytesPerAddress(r.type), 0xFF);
    path_ = plat::RuntimeFolder(true) + "/" + plat::hid::DeviceSocketName(0x04d8, 0x003c, serial);
    ::unlink(path_.c_str());
    // SEQPACKET keeps message boundaries, so one recv yields one report. A socket file left at the
    // path was unlinked above, as bind fails on an existing name.
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    // On failure listen_ goes back to -1, which makes Unplug do nothing; no thread runs.
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 4) != 0) {
        close(listen_);
        listen_ = -1;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

// The order matters: stop_ is set before the shutdowns wake the thread out of accept or recv, and
// the listening socket is closed after the join, so the thread cannot use a reused descriptor. A
// second call returns at once.
void GenBootSim::Unplug() {
    if (listen_ < 0) return;
    stop_ = true;
    ::unlink(path_.c_str());
    shutdown(listen_, SHUT_RDWR);
    const int c = conn_.load();
    if (c >= 0) shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_);
    listen_ = -1;
}

std::vector<uint8_t> GenBootSim::Memory(size_t region) {
    std::lock_guard<std::mutex> g(m_);
    return region < memory_.size() ? memory_[region] : std::vector<uint8_t>{};
}

// The index counts bytes within the region, not device addresses. The value is stored as given,
// without the bit-clearing rule of PROGRAM_DEVICE.
void GenBootSim::SetMemory(size_t region, size_t index, uint8_t value) {
    std::lock_guard<std::mutex> g(m_);
    if (region < memory_.size() && index < memory_[region].size()) memory_[region][index] = value;
}

std::vector<GenBootSim::Command> GenBootSim::Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
}

int GenBootSim::Find(uint32_t address, uint32_t* index) {
    for (size_t i = 0; i < layout_.regions.size(); ++i) {
        const Region& r = layout_.regions[i];
        // The first test keeps the subtraction from wrapping, and comparing the difference avoids
        // overflow in start + length. In the default layout 0xF00010 gives region 1, index 16; in
        // family 2, 0x1010 of program memory gives index 0x20.
        if (address >= r.start && address - r.start < r.length) {
            *index = (address - r.start) * BytesPerAddress(r.type);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void GenBootSim::Serve() {
    while (!stop_) {
        const int conn = accept(listen_, nullptr, nullptr);
        if (conn < 0) return;
        conn_ = conn;
        uint8_t in[plat::hid::kReportSize];
        for (;;) {
            // Looks at the stop mark between reports, so that a connection accepted while
            // unplugging cannot keep the thread.
            pollfd p{conn, POLLIN, 0};
            if (stop_) break;
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(conn, in, sizeof in, 0);
            if (n <= 0) break;
            // A message of another size is dropped without counting as a request.
            if (n != static_cast<ssize_t>(sizeof in)) continue;
            if (!Handle(conn, in)) break;
        }
        // Cleared before the close, so that Unplug does not pick up a number that is already free.
        conn_ = -1;
        close(conn);
        if (!stop_ && unplugAfter_ >= 0 && requests_ >= unplugAfter_) {
            // Pulled out: the device is gone until the simulator is made again.
            ::unlink(path_.c_str());
            return;
        }
    }
}

bool GenBootSim::Handle(int conn, const uint8_t* in) {
    ++requests_;
    // With UnplugAfter(3) three requests are handled and the fourth drops the link; Serve then
    // removes the socket path and ends.
    if (unplugAfter_ >= 0 && requests_ > unplugAfter_) return false;
    // Silent requests are counted but neither logged nor carried out.
    if (silentAfter_ >= 0 && requests_ > silentAfter_) return true;
    const uint8_t code = in[1];
    const uint32_t address = U32(in + 2);
    const uint8_t size = in[6];
    std::lock_guard<std::mutex> g(m_);
    Command logged{code, address, size, {}};
    std::memcpy(logged.report.data(), in, logged.report.size());
    log_.push_back(logged);
    uint8_t out[plat::hid::kReportSize] = {};
    bool reply = false;
    switch (code) {
    case 2: {  // QUERY_DEVICE
        out[1] = 2;
        out[2] = layout_.bytesPerPacket;
        out[3] = layout_.family;
        size_t i = 0;
        // Six records of nine bytes fill out[4] to out[57], just below the extended flag at
        // out[58]. The 0xFF end mark is written when fewer than six leave room for it.
        for (; i < layout_.regions.size() && i < 6; ++i) {
            uint8_t* rec = out + 1 + 3 + 9 * i;
            rec[0] = layout_.regions[i].type;
            PutU32(rec + 1, layout_.regions[i].start);
            PutU32(rec + 5, layout_.regions[i].length);
        }
        if (i < 6) out[1 + 3 + 9 * i] = 0xFF;
        out[1 + 57] = layout_.extended ? 0xA5 : 0;
        reply = true;
        break;
    }
    case 12: {  // QUERY_EXTENDED_INFO
        out[1] = 12;
        out[2] = static_cast<uint8_t>(layout_.version);
        out[3] = static_cast<uint8_t>(layout_.version >> 8);
        PutU32(out + 1 + 5, layout_.signatureAddress);
        out[1 + 9] = static_cast<uint8_t>(layout_.signatureValue);
        out[1 + 10] = static_cast<uint8_t>(layout_.signatureValue >> 8);
        PutU32(out + 1 + 11, layout_.erasePageSize);
        reply = true;
        break;
    }
    case 4:  // ERASE_DEVICE: program memory only
        for (size_t i = 0; i < layout_.regions.size(); ++i)
            if (layout_.regions[i].type == 1) memory_[i].assign(memory_[i].size(), 0xFF);
        break;
    case 5: {  // PROGRAM_DEVICE: flash bits only clear
        if (size > 58) break;
        uint32_t index = 0;
        const int r = Find(address, &index);
        if (r < 0) break;
        // The payload is right-aligned in the 65-byte report: 4 bytes sit at 61 to 64, and the
        // largest size, 58, starts at 7, right after the size byte.
        const uint8_t* payload = in + 65 - size;
        for (uint8_t k = 0; k < size && index + k < memory_[r].size(); ++k) {
            if (static_cast<size_t>(r) == stuckRegion_ && stuckIndex_ == static_cast<long>(index + k))
                continue;
            // Writing 0xF0 over 0x0F leaves 0x00, so program memory must be erased before new data
            // reads back correctly.
            if (layout_.regions[r].type == 1)
                memory_[r][index + k] &= payload[k];
            else
                memory_[r][index + k] = payload[k];
        }
        break;
    }
    case 7: {  // GET_DATA
        uint32_t index = 0;
        const int r = Find(address, &index);
        const uint8_t n = size > 58 ? 58 : size;
        out[1] = 7;
        PutU32(out + 2, address);
        // ReplySize changes the claimed size alone; the data stays placed for n bytes.
        out[6] = replySize_ >= 0 ? static_cast<uint8_t>(replySize_) : n;
        for (uint8_t k = 0; k < n; ++k) {
            // An address outside the regions still gets a reply, filled with 0xFF.
            const bool inside = r >= 0 && index + k < memory_[r].size();
            out[65 - n + k] = inside ? memory_[r][index + k] : 0xFF;
        }
        reply = true;
        break;
    }
    case 9: {  // SIGN_FLASH
        uint32_t index = 0;
        const int r = Find(layout_.signatureAddress, &index);
        if (r >= 0 && index + 1 < memory_[r].size()) {
            // Low byte first, and with AND as in flash: over erased memory 0x600D is stored as 0D
            // 60.
            memory_[r][index] &= static_cast<uint8_t>(layout_.signatureValue);
            memory_[r][index + 1] &= static_cast<uint8_t>(layout_.signatureValue >> 8);
        }
        break;
    }
    case 8: reset_ = true; break;
    default: break;  // UNLOCK_CONFIG, PROGRAM_COMPLETE: nothing to answer
    }
    if (reply) {
        if (wrongCommand_) out[1] ^= 0x40;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        send(conn, out, sizeof out, MSG_NOSIGNAL);
    }
    return true;
}

}  // namespace sim
