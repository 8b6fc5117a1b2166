#pragma once
// Where the firmware finds its board: the device files and sysfs roots of the i.MX6 board by
// default; tests and the simulated front end point them at a scratch folder.
#include <string>

struct BoardPaths {
    std::string streamDevice = "/dev/xillybus_read_32";
    std::string i2cBusPattern = "/dev/i2c-%d";  // a path naming a Unix socket is served there
    std::string gadgetPort = "/dev/ttyGS0";
    std::string gpioRoot = "/sys/class/gpio";
    std::string thermalRoot = "/sys/class/thermal";
    std::string workingFolder = "/home/root";
    std::string listenAddress = "0.0.0.0";  // the TCP servers' local address
    std::string interfacesFile = "/etc/network/interfaces";
    std::string carrierFile = "/sys/class/net/eth0/carrier";
    std::string adapter = "eth0";  // whose address discovery announces and start-up checks
    std::string toolsFolder;
    // What tells the detector board from another machine: its device tree names an i.MX6.
    std::string boardMarker = "/proc/device-tree/compatible";
    // Discovery: the UDP port and multicast group of searches, the HTTP port of the
    // description (loopback ports in tests; the responders bind listenAddress).
    int discoveryPort = 1900;
    std::string discoveryGroup = "239.255.255.240";
    int descriptionPort = 39152;  // where the board's tools (reboot, ifup, ...) are; empty: PATH

    // A board tool's path: the name inside toolsFolder, or the bare name for PATH.
    std::string Tool(const std::string& name) const;

    // "--stream PATH" and the like, and "--board FILE" of key=value lines with the same keys
    // ("stream=PATH"); false (with a message) for an unknown or incomplete one.
    bool FromArguments(int argc, char** argv);
    // The I2C device file of a bus.
    std::string I2CDevice(int bus) const;
    // Whether the firmware may change the network (rewrite the interfaces file, take the
    // adapter down and up, add a route, reboot): on the detector board, or where the
    // interfaces file, the carrier file and the tools are all stand-ins given to it. False
    // on any other machine, with the reason in `why`.
    bool MayChangeNetwork(std::string* why = nullptr) const;
};

// The one instance the firmware's objects read; set before they are built.
BoardPaths& boardPaths();
