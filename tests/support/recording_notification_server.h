/*
 * Plays the desktop's notification service for a test: calls arriving through the bus service base
 * go to one handler, which matches method and signature, records the call and replies. The records
 * and the id counter are guarded by one mutex, and the test reads copies of them. Signals go the
 * other way, when the test presses a button or the program closes a notification.
 */
#pragma once
// A notification server on the test's session bus that keeps every call, answers as the freedesktop
// notification interface asks, and lets a test press a notification's button (ActionInvoked). A call
// with the wrong signature or to a method the interface does not have is kept in `Errors()`.
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QImage>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "support/bus_service.h"

namespace velquor::test {

class RecordingNotificationServer : public BusService {
 public:
  // One recorded call. Handle fills it by position, so a field added or moved here needs the same
  // change in the initializer there.
  struct Notify {
    QString appName;
    uint replacesId;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    int urgency;  // -1 when the hint is missing
    QString desktopEntry;
    QSize imageSize;  // of the image-data hint, empty when missing
    int timeout;
    uint id;  // the answer
  };

  // `markup`: whether the server says it reads markup in the body.
  explicit RecordingNotificationServer(bool markup = true)
      : BusService(QStringLiteral("org.freedesktop.Notifications"),
                   QStringLiteral("/org/freedesktop/Notifications"),
                   QStringLiteral(R"(<interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/><arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface>)"),
                   [this](const QDBusMessage& m, const QDBusConnection& c) { return Handle(m, c); }),
        markup_(markup) {}
  // Release is called here, while the mutex and lists that Handle uses still exist; in the base
  // destructor they would already be gone.
  ~RecordingNotificationServer() override { Release(); }

  // Returns a copy made under the lock, so the test can walk it while further calls come in.
  std::vector<Notify> Notifies() const {
    QMutexLocker lock(&mutex_);
    return notifies_;
  }
  std::vector<uint> Closes() const {
    QMutexLocker lock(&mutex_);
    return closes_;
  }
  QStringList Errors() const {
    QMutexLocker lock(&mutex_);
    return errors_;
  }
  // The id is not compared with the recorded notifications, so a test can also send an action for
  // one that was never shown.
  void InvokeAction(uint id, const QString& key) {
    Emit(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"),
         {QVariant::fromValue(id), key});
  }

 private:
  // Returns false only for a foreign interface, which is noted but gets no reply here. Every other
  // call is answered, if need be with an error, and returns true.
  bool Handle(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString method = message.member();
    const QString sig = message.signature();
    QMutexLocker lock(&mutex_);
    if (message.interface() != QLatin1String("org.freedesktop.Notifications")) {
      errors_ << message.interface() + QLatin1Char('.') + method;
      return false;
    }
    if (method == QLatin1String("GetCapabilities") && sig.isEmpty()) {
      QStringList caps{QStringLiteral("actions"), QStringLiteral("body")};
      if (markup_) caps << QStringLiteral("body-markup");
      // The QVariant makes the list a single argument of type "as".
      connection.send(message.createReply(QVariant(caps)));
      return true;
    }
    if (method == QLatin1String("GetServerInformation") && sig.isEmpty()) {
      connection.send(message.createReply({QStringLiteral("recorder"), QStringLiteral("velquor"),
                                           QStringLiteral("1"), QStringLiteral("1.2")}));
      return true;
    }
    if (method == QLatin1String("CloseNotification") && sig == QLatin1String("u")) {
      const uint id = message.arguments().at(0).toUInt();
      closes_.push_back(id);
      connection.send(message.createReply());
      // The reply goes out before the signal. Reason 3 is the notification specification's code
      // for a notification closed by CloseNotification.
      Emit(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("NotificationClosed"),
           {QVariant::fromValue(id), QVariant::fromValue(3u)});
      return true;
    }
    if (method == QLatin1String("Notify") && sig == QLatin1String("susssasa{sv}i")) {
      // The signature check above guarantees eight arguments, so a[0] to a[7] exist.
      const QVariantList a = message.arguments();
      Notify n{a[0].toString(),
               a[1].toUInt(),
               a[2].toString(),
               a[3].toString(),
               a[4].toString(),
               a[5].toStringList(),
               -1,
               QString(),
               QSize(),
               a[7].toInt(),
               0};
      const QVariantMap hints = qdbus_cast<QVariantMap>(a[6]);
      // Urgency 0 is a valid value (low), so a missing hint has to stay at -1.
      if (hints.contains(QStringLiteral("urgency")))
        n.urgency = hints.value(QStringLiteral("urgency")).toInt();
      n.desktopEntry = hints.value(QStringLiteral("desktop-entry")).toString();
      if (hints.contains(QStringLiteral("image-data"))) {
        // Must be const: on a non-const QDBusArgument beginStructure would pick the overload that
        // writes instead of the one that reads.
        const QDBusArgument image = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray bytes;
        image.beginStructure();
        image >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
        image.endStructure();
        // The picture counts only if its numbers agree: 16 x 16 with alpha and stride 64 needs
        // 1024 bytes, 8 bits and 4 channels. Otherwise the size stays empty and an error is noted,
        // but the notification is still recorded.
        if (bytes.size() == qsizetype(stride) * height && bits == 8 && channels == (alpha ? 4 : 3))
          n.imageSize = QSize(width, height);
        else
          errors_ << QStringLiteral("image-data");
      }
      // A replacement keeps the id it replaces. Two new notifications get 1 and 2; replacing 1
      // answers 1 again, and the next new one gets 3. Counting starts at 1 because 0 means
      // "replaces nothing".
      n.id = n.replacesId != 0 ? n.replacesId : ++lastId_;
      notifies_.push_back(n);
      connection.send(message.createReply(QVariant::fromValue(n.id)));
      return true;
    }
    // A known method with the wrong arguments ends here too: CloseNotification called with a
    // string is noted as "CloseNotification(s)".
    errors_ << method + QLatin1Char('(') + sig + QLatin1Char(')');
    connection.send(
        message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), method));
    return true;
  }

  bool markup_;
  mutable QMutex mutex_;
  std::vector<Notify> notifies_;
  std::vector<uint> closes_;
  QStringList errors_;
  uint lastId_ = 0;
};

}  // namespace velquor::test
