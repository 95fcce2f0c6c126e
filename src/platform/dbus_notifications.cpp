#include "platform/dbus_notifications.h"

#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <atomic>

namespace velquor {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The name of the installed desktop entry and its icon.
const QString kDesktopEntry = QStringLiteral("velquor");

// The picture as the "image-data" hint carries it: width, height, row stride, alpha, bits per sample,
// samples per pixel, the bytes.
QVariant ImageHint(const QImage& source) {
  QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument argument;
  argument.beginStructure();
  argument << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
           << QByteArray(reinterpret_cast<const char*>(image.constBits()),
                         static_cast<qsizetype>(image.sizeInBytes()));
  argument.endStructure();
  return QVariant::fromValue(argument);
}

QDBusConnection SessionBus(const QString& name) {
  const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
  if (address.isEmpty()) return QDBusConnection(name);  // not connected
  return QDBusConnection::connectToBus(address, name);
}

}  // namespace

DbusNotifications::DbusNotifications(QObject* parent)
    : QObject(parent),
      connectionName_([] {
        static std::atomic<int> count{0};
        return QStringLiteral("velquor-notifications-%1").arg(++count);
      }()),
      bus_(SessionBus(connectionName_)) {
  if (!bus_.isConnected()) return;
  auto* watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  // A server that starts, stops or is replaced is asked afresh; what it showed is gone with it.
  connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& newOwner) {
            // The news may come after we already asked the new server; it changes nothing then.
            if (known_ && newOwner == owner_) return;
            known_ = false;
            shown_ = 0;
          });
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(OnClosed(uint, uint)));
}

DbusNotifications::~DbusNotifications() {
  QDBusConnection::disconnectFromBus(connectionName_);
}

QDBusMessage DbusNotifications::Call(const QString& service, const QString& path, const QString& interface,
                                     const QString& method, const QVariantList& args) {
  QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
  message.setArguments(args);
  return bus_.call(message, QDBus::Block, kCallTimeoutMs);
}

bool DbusNotifications::Available() {
  if (!bus_.isConnected()) return false;
  // A server found stays until its name changes hands; the absence of one is asked again each time, since
  // a server may start at any moment and the bus answers at once.
  if (known_ && present_) return true;
  // Only a server already running counts: asking the bus to start one could wait on a desktop that has none.
  QDBusMessage owner =
      Call(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"), {kService});
  present_ = owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty();
  owner_ = present_ ? owner.arguments().first().toString() : QString();
  markup_ = false;
  if (present_) {
    QDBusMessage caps = Call(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    if (caps.type() == QDBusMessage::ReplyMessage && !caps.arguments().isEmpty()) {
      markup_ = caps.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    } else {
      present_ = false;  // a server that does not answer shows nothing either
    }
  }
  known_ = true;
  return present_;
}

QString DbusNotifications::BodyFor(const QString& text, bool markup) {
  QString body = text;
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return markup ? body.toHtmlEscaped() : body;
}

bool DbusNotifications::Show(const Notice& notice) {
  if (!Available()) return false;
  QStringList actions{QStringLiteral("default"), QString()};
  for (const auto& [key, label] : notice.actions) actions << key << label;
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.critical ? 2 : 1)));
  hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
  if (!notice.image.isNull()) hints.insert(QStringLiteral("image-data"), ImageHint(notice.image));
  QString summary = notice.title;
  summary.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  QDBusMessage message =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  message.setArguments({notice.appName, QVariant::fromValue(shown_), kDesktopEntry, summary,
                        BodyFor(notice.text, markup_), actions, hints, notice.milliseconds});
  // Waited for: the answer is the number a newer notification replaces, and a server that does not answer
  // in time leaves the balloon to the tray.
  QDBusMessage reply = bus_.call(message, QDBus::Block, kCallTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    known_ = false;
    present_ = false;
    return false;
  }
  shown_ = reply.arguments().first().toUInt();
  return true;
}

void DbusNotifications::Close() {
  if (shown_ == 0 || !bus_.isConnected()) return;
  QDBusMessage message =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  message.setArguments({QVariant::fromValue(shown_)});
  bus_.asyncCall(message, kCallTimeoutMs);
  shown_ = 0;
}

void DbusNotifications::OnActionInvoked(uint id, const QString& key) {
  if (id == 0 || id != shown_) return;
  if (onAction) onAction(key);
}

void DbusNotifications::OnClosed(uint id, uint /*reason*/) {
  if (id != 0 && id == shown_) shown_ = 0;
}

}  // namespace velquor
