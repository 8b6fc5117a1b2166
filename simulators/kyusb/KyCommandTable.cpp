/*
 * Turns bracket commands into replies from a small key-value store, with refusals, the stream
 * switch and the module state checked in front of it. Answer takes the command text and the first
 * matching case wins; ModuleCommand handles the forms the generic read and write rules would get
 * wrong. ApplyModules works the other way, turning the state those commands left into pixel
 * values. One non-recursive mutex guards everything: the public methods take it, so they must not
 * call each other, and ModuleCommand relies on its caller holding it.
 */
#include "simulators/kyusb/KyCommandTable.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

KyCommandTable::KyCommandTable(std::string serial, int pixels)
    : serial_(std::move(serial)), pixels_(pixels) {
    settings_ = {{"SD", "1"}, {"EL", "0"}};
}

void KyCommandTable::Refuse(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(lock_);
    refused_.push_back(prefix);
}

void KyCommandTable::ClearRefusals() {
    std::lock_guard<std::mutex> hold(lock_);
    refused_.clear();
}

void KyCommandTable::SetInfoReply(const std::string& reply) {
    std::lock_guard<std::mutex> hold(lock_);
    infoReply_ = reply;
}

void KyCommandTable::SetDirect(int) {
    std::lock_guard<std::mutex> hold(lock_);
    direct_ = true;
    char info[160];
    // The division rounds up: 640 pixels give 5 and 700 give 6. The pixel count itself goes out in
    // hexadecimal, 640 as 280.
    std::snprintf(info, sizeof info, "[ 0,%s,KY-USB,KYM1,%d,%X,C8,1,105,64,FFFF,0,0,%X]",
                  serial_.c_str(), (pixels_ + 127) / 128, pixels_, 128);
    infoReply_ = info;
    settings_["ST"] = "3E8";
}

std::string KyCommandTable::Setting(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = settings_.find(key);
    return it == settings_.end() ? "" : it->second;
}

void KyCommandTable::SetSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(lock_);
    settings_[key] = value;
}

std::vector<std::string> KyCommandTable::Commands() {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_;
}

void KyCommandTable::ClearCommands() {
    std::lock_guard<std::mutex> hold(lock_);
    commands_.clear();
}

std::string KyCommandTable::Answer(const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    // Logged before any check, so refused and unknown commands appear in Commands too.
    commands_.push_back(command);
    // Refusals match by prefix and come before any state change: a refused "[SF,1]" leaves the
    // stream as it was.
    for (const std::string& r : refused_)
        if (command.rfind(r, 0) == 0) return "[ 1]";
    // An empty replacement brings back the built-in reply further down.
    if (command == "[RI]" && !infoReply_.empty()) return infoReply_;
    // Only these two exact forms switch the stream; index 4 is the digit after the comma.
    if (command == "[SF,0]" || command == "[SF,1]") streamOn_ = command[4] == '1';
    // Must precede the generic rules, which would read "[CS,R]" as a plain setting and keep only
    // the last field of "[SG,W,…]".
    if (const std::string answer = ModuleCommand(command); !answer.empty()) return answer;
    if (command == "[SF,0]" || command == "[SF,1]" ||
        (direct_ && (command.rfind("[SF,", 0) == 0 || command.rfind("[RC,", 0) == 0))) {
        // Keeps everything between the comma and the closing bracket: "[RC,12]" stores "12" under
        // "RC".
        settings_[command.substr(1, 2)] = command.substr(4, command.size() - 5);
        return "[ 0]";
    }
    if (command == "[RI]")
        return "[ 0," + serial_ + ",5,KYF5," + "1," + std::to_string(pixels_) + "]";
    // Six characters is the shortest generic form, "[XX,R]"; the check also keeps the offsets
    // below within the string.
    if (command.size() < 6 || command.front() != '[' || command.back() != ']') return "[ 2]";
    const std::string key = command.substr(1, 2);
    const std::string body = command.substr(4, command.size() - 5);
    // A key never written is created empty here and answers "[ 0,]".
    if (body == "R" || body.rfind("R,", 0) == 0) return "[ 0," + settings_[key] + "]";
    if (body == "S") return "[ 0]";
    if (body.rfind("W,", 0) == 0) {
        // Only the last field is kept: "[SD,W,1,25]" stores "25".
        settings_[key] = body.substr(body.rfind(',') + 1);
        return "[ 0]";
    }
    return "[ 2]";
}

bool KyCommandTable::StreamOn() {
    std::lock_guard<std::mutex> hold(lock_);
    return streamOn_;
}

void KyCommandTable::SetStreamOn(bool on) {
    std::lock_guard<std::mutex> hold(lock_);
    streamOn_ = on;
}

void KyCommandTable::SetModuleFault(int module, ModuleFault fault) {
    std::lock_guard<std::mutex> hold(lock_);
    modules_[module].fault = fault;
}

int KyCommandTable::ModuleMode(int module) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = modules_.find(module);
    return it == modules_.end() ? 0 : it->second.mode;
}

// Called with the lock held.
std::string KyCommandTable::ModuleCommand(const std::string& command) {
    unsigned a = 0, b = 0, c = 0;
    char op = 0;
    // Normal mode 0 and the loopback test mode 7; the table knows no other.
    if (std::sscanf(command.c_str(), "[DT,%x,%u]", &a, &b) == 2 && a > 0 && (b == 0 || b == 7)) {
        Module& m = modules_[static_cast<int>(a) - 1];
        // The command is acknowledged although the mode stays, so only the pixels show the fault.
        if (m.fault == ModuleFault::IgnoresTestMode) return "[ 0]";
        if (m.fault == ModuleFault::StaysInTestMode && m.mode == 7) return "[ 0]";
        m.mode = static_cast<int>(b);
        return "[ 0]";
    }
    if (std::sscanf(command.c_str(), "[SG,W,%x,%u,%x]", &a, &b, &c) == 3 && a > 0 && b < 2) {
        Module& m = modules_[static_cast<int>(a) - 1];
        // Gains have six bits: hexadecimal 45 is kept as 5.
        if (m.fault != ModuleFault::GainsIgnored) m.gain[b] = c & 0x3F;
        return "[ 0]";
    }
    if (command == "[CS,R]") {
        char reply[48];
        std::snprintf(reply, sizeof reply, "[ 0,%X,%X,%X]", correction_[0], correction_[1],
                      correction_[2]);
        return reply;
    }
    if (std::sscanf(command.c_str(), "[CS,W,%c,%x]", &op, &a) == 2) {
        // The indexes follow the order in which "[CS,R]" prints the switches: G, O, B.
        const int k = op == 'G' ? 0 : op == 'O' ? 1 : op == 'B' ? 2 : -1;
        if (k < 0) return "[ 2]";
        correction_[k] = a;
        return "[ 0]";
    }
    return "";
}

void KyCommandTable::ApplyModules(uint16_t* line, int pixels) {
    std::lock_guard<std::mutex> hold(lock_);
    // Without a "DA" setting the text is empty and strtoul gives 0.
    const unsigned filter = static_cast<unsigned>(std::strtoul(settings_["DA"].c_str(), nullptr, 16)) & 3;
    for (const auto& [index, m] : modules_) {
        const int first = 32 * index;
        // A module that does not fit whole is skipped: with 100 pixels, module 3 would need pixels
        // 96 to 127.
        if (first + 32 > pixels) continue;
        if (m.fault == ModuleFault::Disconnected) {
            for (int k = 0; k < 32; ++k) line[first + k] = 0xFFFF;
            continue;
        }
        if (m.mode != 7) continue;
        // Filter 2 with gains 5 and 3 gives 0x2000 | 0xC0 | 5 = 0x20C5.
        const uint16_t echo = static_cast<uint16_t>(filter << 12 | m.gain[1] << 6 | m.gain[0]);
        for (int k = 0; k < 32; ++k) line[first + k] = k < 2 ? echo : 0;
    }
}

}  // namespace sim
