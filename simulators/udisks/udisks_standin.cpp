// A stand-in for udisks2 on a bus of the test's own, for the eject of a loop-mounted image:
// the few calls the program makes (Manager.ResolveDevice, Filesystem.Unmount, the Block's
// Drive property), the unmount done with the stand-in's own (root) rights for any caller, a
// busy file system refused as udisks2 refuses it. The real udisks2 needs the system's udev
// database to know a device, which a test machine without udevd does not have.
//   udisks-standin BUS_ADDRESS   (prints "udisks stand-in ready" once it serves)
#include <sys/mount.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const QString kBlocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");

// The mount points of a device, from the mount table (escapes of blanks undone).
std::vector<std::string> MountPointsOf(const std::string& device) {
    std::vector<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, numbers, root, point, options, field, type, source;
        f >> id >> parent >> numbers >> root >> point >> options;
        while (f >> field && field != "-") {}
        f >> type >> source;
        if (source != device) continue;
        std::string plain;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain += char(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                plain += point[i];
            }
        }
        out.push_back(plain);
    }
    return out;
}

class UDisks : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        const QString path = m.path(), member = m.member(), interface = m.interface();
        if (path.endsWith(QLatin1String("/Manager")) && member == QLatin1String("ResolveDevice")) {
            const QVariantMap spec = qdbus_cast<QVariantMap>(m.arguments().value(0));
            const QFileInfo device(spec.value(QStringLiteral("path")).toString());
            QList<QDBusObjectPath> found;
            if (device.exists() && device.canonicalFilePath().startsWith(QLatin1String("/dev/")))
                found.append(QDBusObjectPath(kBlocks + QFileInfo(device.canonicalFilePath()).fileName()));
            bus.send(m.createReply(QVariant::fromValue(found)));
            return true;
        }
        if (!path.startsWith(kBlocks)) return false;
        const std::string device = "/dev/" + path.mid(kBlocks.size()).toStdString();
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") &&
            member == QLatin1String("Get")) {
            bus.send(m.createReply(QVariant::fromValue(
                    QDBusVariant(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))))));
            return true;
        }
        if (member == QLatin1String("Unmount")) {
            const std::vector<std::string> points = MountPointsOf(device);
            if (points.empty()) {
                bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.NotMounted"),
                                            QString::fromStdString("Device " + device + " is not mounted")));
                return true;
            }
            for (const std::string& p : points)
                if (umount2(p.c_str(), 0) != 0) {
                    const bool busy = errno == EBUSY;
                    bus.send(m.createErrorReply(
                            busy ? QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy")
                                 : QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                            QString::fromStdString("Error unmounting " + device + ": " +
                                                   std::strerror(errno))));
                    return true;
                }
            bus.send(m.createReply());
            return true;
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: udisks-standin BUS_ADDRESS\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), "udisks");
    UDisks udisks;
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &udisks,
                                   QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.UDisks2"))) {
        std::fprintf(stderr, "udisks-standin: cannot serve on %s\n", argv[1]);
        return 1;
    }
    std::printf("udisks stand-in ready\n");
    std::fflush(stdout);
    return app.exec();
}
