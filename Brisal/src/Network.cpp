#include "Brisal/src/Network.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/Files.h"
#include "platform/process/Spawn.h"

namespace {
constexpr int kAttempts = 20;
const char* const kDHCP = "0.0.0.0";

void Sleep(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }
}  // namespace

int RunBoardTool(const std::string& tool, std::vector<std::string> args) {
    const std::string path = boardPaths().Tool(tool);
    args.insert(args.begin(), path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (const int error = plat::SpawnProgram(pid, argv[0], nullptr, argv.data(), 0, true)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    return plat::WaitProgram(pid);
}

bool NetworkMayChange(const char* leftUndone) {
    std::string why;
    if (boardPaths().MayChangeNetwork(&why)) return true;
    std::printf("Network left alone: %s, so %s.\n", why.c_str(), leftUndone);
    return false;
}

int isNetworkUp(bool bChangeState) {
    int last = -1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        FILE* f = std::fopen(boardPaths().carrierFile.c_str(), "r");
        if (!f) {
            std::perror(boardPaths().carrierFile.c_str());
            Sleep(1);
            continue;
        }
        const int c = std::fgetc(f);
        std::fclose(f);
        if (c != '0' && c != '1') return -1;
        const int state = c - '0';
        if (!bChangeState) return state;
        if (last >= 0 && state != last) return state;
        last = state;
        Sleep(1);
    }
    return -1;
}

bool NetworkAdapterUp() {
    if (!boardPaths().MayChangeNetwork()) return false;  // the callers have said why
    RunBoardTool("ifup", {"-a"});
    if (isNetworkUp(false) == 1 && isNetworkUp(true) == 0 && isNetworkUp(true) == 1) {
        std::printf("OK:isNetwork(up)\n");
        return true;
    }
    std::printf("ERROR: isNetwork(up)\n");
    return false;
}

bool NetworkAdapterDown() {
    if (!boardPaths().MayChangeNetwork()) return false;
    RunBoardTool("ifdown", {"-a"});
    if (isNetworkUp(false) == 0) {
        std::printf("ERROR: isNetwork(down)\n");
        return false;
    }
    std::printf("OK:isNetwork(down)\n");
    return true;
}

bool IsDottedIPv4(const std::string& text) {
    int groups = 0, digits = 0, value = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else if (c == '.' && digits > 0 && groups < 3) {
            ++groups;
            digits = value = 0;
        } else {
            return false;
        }
    }
    return groups == 3 && digits > 0;
}

std::string InterfacesText(const std::string& ip, const std::string& subnet,
                           const std::string& gateway) {
    std::string t = "# /etc/network/interfaces -- configuration file for ifup(8), ifdown(8)\n"
                    "\n# The loopback interface\nauto lo\niface lo inet loopback\n\n"
                    "# Wired\nauto eth0\n";
    if (ip != kDHCP) {
        t += "iface eth0 inet static\n\taddress " + ip + "\n\tnetmask " + subnet + "\n";
        if (!gateway.empty() && gateway != kDHCP) t += "\tgateway " + gateway + "\n";
    } else {
        t += "iface eth0 inet dhcp\n";
    }
    return t + "\n\n";
}

bool SystemChangeIPAddress(const std::string& ip, const std::string& subnet,
                           const std::string& gateway) {
    if (ip.empty()) return false;
    // Each value becomes a line of a file that ifup runs as root: only a dotted address
    // passes (a line break would add a command of the sender's choice).
    for (const std::string* value : {&ip, &subnet, &gateway}) {
        if (value == &gateway && value->empty()) continue;
        if (value != &ip && ip == kDHCP) continue;  // a DHCP file names neither
        if (!IsDottedIPv4(*value)) {
            std::printf("invalid ip address format: [%s]\n", value->c_str());
            return false;
        }
    }
    if (!NetworkMayChange("the interfaces file is not changed and the device does not reboot"))
        return false;
    NetworkAdapterDown();
    const std::string& path = boardPaths().interfacesFile;
    // The old file stays when this fails; no reboot into a half-written configuration.
    if (!ReplaceFileText(path, InterfacesText(ip, subnet, gateway))) return false;
    std::printf("%s changing ip address: [%s]\n", path.c_str(), ip.c_str());
    std::printf("[======================]\n[++ REBOOTING DEVICE ++]\n[======================]\n");
    Sleep(2);
    RunBoardTool("reboot", {});
    return true;
}

void AddMulticastRoute() {
    if (!NetworkMayChange("no multicast route is added")) return;
    NetworkAdapterDown();
    Sleep(1);
    std::printf("route add -net 224.0.0.0 netmask 224.0.0.0 eth0\n");
    RunBoardTool("route", {"add", "-net", "224.0.0.0", "netmask", "224.0.0.0", "eth0"});
    Sleep(1);
    NetworkAdapterUp();
}
