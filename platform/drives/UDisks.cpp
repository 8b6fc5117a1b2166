/*
 * Ejects a device through a chain of blocking D-Bus calls: the path is resolved to a udisks2
 * object, its file system is unmounted, and on request the drive behind it is looked up and
 * powered off. Each step needs the reply of the one before. Up to and including the unmount a
 * failure is returned as an error number; after it the result is 0 whatever happens.
 */
#include "platform/drives/UDisks.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>
#include <cerrno>

namespace plat {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
constexpr int kCallTimeoutMs = 20000;  // an unmount flushes the drive's caches first

// Sorts by the error's name: "org.freedesktop.UDisks2.Error.DeviceBusy" gives EBUSY. NotAuthorized
// is searched for anywhere in the name because longer variants of it exist. Anything else, a
// timeout included, becomes EIO.
int ErrorOf(const QDBusMessage& reply, std::string* why) {
    if (why) *why = reply.errorMessage().toStdString();
    const QString name = reply.errorName();
    if (name.endsWith(QLatin1String(".DeviceBusy"))) return EBUSY;
    if (name.contains(QLatin1String("NotAuthorized"))) return EACCES;
    if (name.endsWith(QLatin1String(".NotFound"))) return ENOENT;
    return EIO;
}

// Blocks the calling thread until the reply or the timeout.
QDBusMessage Call(QDBusConnection& bus, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, interface, method);
    m.setArguments(args);
    m.setInteractiveAuthorizationAllowed(false);  // no password prompt on a touch panel
    return bus.call(m, QDBus::Block, kCallTimeoutMs);
}

}  // namespace

int UDisksUnmount(const std::string& device, bool powerOff, std::string* why) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) return kNoUDisks;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(kService);
    if (!registered.isValid() || !registered.value()) return kNoUDisks;

    const QVariantMap spec{{QStringLiteral("path"), QString::fromStdString(device)}};
    QDBusMessage reply = Call(bus, QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                              QStringLiteral("org.freedesktop.UDisks2.Manager"),
                              QStringLiteral("ResolveDevice"), {spec, QVariantMap()});
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorOf(reply, why);
    const QList<QDBusObjectPath> objects =
            qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    // A reply without a usable list also ends up empty here. When several objects match, the first
    // is used.
    if (objects.isEmpty()) return ENOENT;
    const QString block = objects.first().path();

    reply = Call(bus, block, QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                 QStringLiteral("Unmount"), {QVariantMap()});
    if (reply.type() != QDBusMessage::ReplyMessage) return ErrorOf(reply, why);
    if (!powerOff) return 0;

    // The drive the block device belongs to ("/" for none, such as a loop device).
    reply = Call(bus, block, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"),
                 {QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive")});
    // The unmount has already succeeded, so a failed lookup only skips the power-off.
    if (reply.type() != QDBusMessage::ReplyMessage) return 0;
    // Get wraps the property in a variant, so the variant is unpacked first and then the object
    // path inside it.
    const QString drive =
            qdbus_cast<QDBusObjectPath>(qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant())
                    .path();
    if (drive.isEmpty() || drive == QLatin1String("/")) return 0;
    // The file system is let go; a drive that refuses the power-off (a hub) stays on.
    Call(bus, drive, QStringLiteral("org.freedesktop.UDisks2.Drive"), QStringLiteral("PowerOff"),
         {QVariantMap()});
    return 0;
}

}  // namespace plat
