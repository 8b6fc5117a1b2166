#include "simulators/kyusb/KyCommandTable.h"

#include <cstdio>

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
    commands_.push_back(command);
    for (const std::string& r : refused_)
        if (command.rfind(r, 0) == 0) return "[ 1]";
    if (command == "[RI]" && !infoReply_.empty()) return infoReply_;
    if (command == "[SF,0]" || command == "[SF,1]" ||
        (direct_ && (command.rfind("[SF,", 0) == 0 || command.rfind("[RC,", 0) == 0))) {
        settings_[command.substr(1, 2)] = command.substr(4, command.size() - 5);
        return "[ 0]";
    }
    if (command == "[RI]")
        return "[ 0," + serial_ + ",5,KYF5," + "1," + std::to_string(pixels_) + "]";
    if (command.size() < 6 || command.front() != '[' || command.back() != ']') return "[ 2]";
    const std::string key = command.substr(1, 2);
    const std::string body = command.substr(4, command.size() - 5);
    if (body == "R" || body.rfind("R,", 0) == 0) return "[ 0," + settings_[key] + "]";
    if (body == "S") return "[ 0]";
    if (body.rfind("W,", 0) == 0) {
        settings_[key] = body.substr(body.rfind(',') + 1);
        return "[ 0]";
    }
    return "[ 2]";
}

}  // namespace sim
