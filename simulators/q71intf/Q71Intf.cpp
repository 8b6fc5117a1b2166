// A simulated camera interface library with the ten entry points the line-scan toolkit binds:
// a register file per module address behind the ASCII protocol ("%x %x %x\r" writes,
// "%x %x ?\r" asks, the reply is "%02x\r"), and frames of lines in a known pattern with the
// line counter where the library's own configuration file puts it. Tests steer it through
// the q71sim_* calls: a reply of their own, a failing entry point, what was sent.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#define Q71_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Camera {
    std::map<std::pair<unsigned, unsigned>, unsigned> registers;
    std::deque<std::string> replies;
    std::string override;  // the next reply instead of the register's
    bool overridden = false;
    std::string failing;   // an entry point that fails
    std::vector<std::string> sent;
    uint32_t bytesPerLine = 0;
    int counterLo = -1, counterHi = -1;
    uint32_t line = 0;     // lines delivered since the start
    bool running = false;
    int frames = 0;
    std::string error = "no error";
};
Camera g_camera;
bool g_open = false;

bool Fails(const char* entry) {
    if (g_camera.failing != entry) return false;
    g_camera.error = std::string("simulated failure of ") + entry;
    return true;
}

// The library's configuration: lines "bytes_per_line N" and "counter LO HI"; a missing file
// leaves the pattern without counters.
void ReadConfig(const char* path) {
    std::string p = path ? path : "";
    FILE* file = std::fopen(p.c_str(), "r");
    if (!file) return;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        unsigned a = 0, b = 0;
        if (std::sscanf(line, "bytes_per_line %u", &a) == 1) g_camera.bytesPerLine = a;
        if (std::sscanf(line, "counter %u %u", &a, &b) == 2) g_camera.counterLo = int(a), g_camera.counterHi = int(b);
    }
    std::fclose(file);
}

}  // namespace

// Byte `position` of line `line` of the pattern (counters not included).
Q71_EXPORT uint8_t q71sim_pattern(uint32_t line, uint32_t position) {
    return uint8_t(position * 7u + line * 3u + 1u);
}
Q71_EXPORT void q71sim_set_reply(const char* reply) {
    g_camera.override = reply ? reply : "";
    g_camera.overridden = reply != nullptr;
}
Q71_EXPORT void q71sim_fail(const char* entry) { g_camera.failing = entry ? entry : ""; }
Q71_EXPORT int q71sim_sent_count() { return int(g_camera.sent.size()); }
Q71_EXPORT const char* q71sim_sent(int i) {
    return i >= 0 && size_t(i) < g_camera.sent.size() ? g_camera.sent[size_t(i)].c_str() : "";
}
Q71_EXPORT int q71sim_register(unsigned module, unsigned reg) {
    auto it = g_camera.registers.find({module, reg});
    return it == g_camera.registers.end() ? -1 : int(it->second);
}
Q71_EXPORT void q71sim_set_register(unsigned module, unsigned reg, unsigned value) {
    g_camera.registers[{module, reg}] = value & 0xFF;
}
Q71_EXPORT int q71sim_frames() { return g_camera.frames; }
Q71_EXPORT int q71sim_is_open() { return g_open; }

Q71_EXPORT void* intf_init(const char* config_path, int32_t unit) {
    if (Fails("intf_init") || unit < 0) return nullptr;
    const std::string failing = g_camera.failing;
    g_camera = Camera();
    g_camera.failing = failing;
    ReadConfig(config_path);
    g_open = true;
    return &g_camera;
}

Q71_EXPORT int32_t intf_serial_write(void* handle, const char* bytes, int32_t* count, uint32_t) {
    if (handle != &g_camera || !bytes || !count || *count < 0 || Fails("intf_serial_write")) return 1;
    const std::string text(bytes, size_t(*count));
    g_camera.sent.push_back(text);
    unsigned module = 0, reg = 0, value = 0;
    char ask = 0;
    if (std::sscanf(text.c_str(), "%x %x %c", &module, &reg, &ask) == 3 && ask == '?') {
        char reply[16];
        const auto it = g_camera.registers.find({module, reg});
        std::snprintf(reply, sizeof reply, "%02x\r", it == g_camera.registers.end() ? 0u : it->second);
        g_camera.replies.push_back(g_camera.overridden ? g_camera.override : reply);
        g_camera.overridden = false;
        return 0;
    }
    if (std::sscanf(text.c_str(), "%x %x %x", &module, &reg, &value) != 3 || text.back() != '\r') return 1;
    g_camera.registers[{module, reg}] = value & 0xFF;
    return 0;
}

Q71_EXPORT int32_t intf_serial_read(void* handle, char* buffer, int32_t* count, uint32_t) {
    if (handle != &g_camera || !buffer || !count || Fails("intf_serial_read")) return 1;
    if (g_camera.replies.empty()) {
        g_camera.error = "no reply";
        return 1;
    }
    const std::string reply = g_camera.replies.front();
    g_camera.replies.pop_front();
    const size_t n = reply.size() < size_t(*count) ? reply.size() : size_t(*count);
    std::memcpy(buffer, reply.data(), n);
    *count = int32_t(n);
    return 0;
}

Q71_EXPORT int32_t intf_set_frame_size(void* handle, uint32_t, uint32_t) {
    return handle == &g_camera ? 0 : 1;
}

Q71_EXPORT int32_t intf_flush_frame(void* handle) {
    return handle == &g_camera && !Fails("intf_flush_frame") ? 0 : 1;
}

Q71_EXPORT int32_t intf_daq_start(void* handle) {
    if (handle != &g_camera || Fails("intf_daq_start")) return 1;
    g_camera.running = true;
    return 0;
}

Q71_EXPORT int32_t intf_daq_get_frame(void* handle, void* buffer, uint32_t size) {
    if (handle != &g_camera || !buffer || Fails("intf_daq_get_frame")) return 1;
    if (!g_camera.running) {
        g_camera.error = "acquisition not started";
        return 1;
    }
    ++g_camera.frames;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t perLine = g_camera.bytesPerLine ? g_camera.bytesPerLine : size;
    for (uint32_t at = 0; at < size; at += perLine, ++g_camera.line) {
        const uint32_t n = size - at < perLine ? size - at : perLine;
        for (uint32_t j = 0; j < n; ++j) out[at + j] = q71sim_pattern(g_camera.line, j);
        if (g_camera.counterLo >= 0 && uint32_t(g_camera.counterLo) < n)
            out[at + uint32_t(g_camera.counterLo)] = uint8_t(g_camera.line);
        if (g_camera.counterHi >= 0 && uint32_t(g_camera.counterHi) < n)
            out[at + uint32_t(g_camera.counterHi)] = uint8_t(g_camera.line >> 8);
    }
    return 0;
}

#ifndef Q71SIM_WITHOUT_DAQ_STOP
Q71_EXPORT int32_t intf_daq_stop(void* handle) {
    if (handle != &g_camera || Fails("intf_daq_stop")) return 1;
    g_camera.running = false;
    return 0;
}
#endif

Q71_EXPORT int32_t intf_close(void* handle) {
    if (handle != &g_camera || Fails("intf_close")) return 1;
    g_open = false;
    return 0;
}

Q71_EXPORT const char* intf_get_error_msg(void* handle) {
    return handle == &g_camera ? g_camera.error.c_str() : "bad handle";
}
