#pragma once
// Desktop notifications through the notification server of the session bus (org.freedesktop.Notifications).
// Desktops without an XEmbed tray show no tray balloons at all; their notification server shows these
// instead. One notification is shown at a time: a newer one replaces it in place.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

namespace velquor {

class DbusNotifications : public QObject {
  Q_OBJECT

 public:
  // Connects to the bus that DBUS_SESSION_BUS_ADDRESS names; without it nothing is available (no bus is
  // started on our behalf).
  explicit DbusNotifications(QObject* parent = nullptr);
  ~DbusNotifications() override;

  // A notification server owns its name on the bus now.
  bool Available();

  struct Notice {
    QString appName;
    QImage image;
    QString title;
    // Plain text; "\r\n" line ends are accepted.
    QString text;
    int milliseconds = 5000;
    // Key and label of each button besides the click on the body ("default").
    std::vector<std::pair<QString, QString>> actions;
    bool critical = false;
  };
  // False when no server takes it; the caller then shows it another way.
  bool Show(const Notice& notice);
  // Takes down the one shown, if any.
  void Close();

  // The key of the action the operator chose, "default" for a click on the notification itself.
  std::function<void(const QString& key)> onAction;

  // The server's time to answer a call; longer waits count as no server.
  static constexpr int kCallTimeoutMs = 2000;
  // Markup-capable servers read the body as a subset of HTML; the body is escaped for them.
  static QString BodyFor(const QString& text, bool markup);

 private slots:
  void OnActionInvoked(uint id, const QString& key);
  void OnClosed(uint id, uint reason);

 private:
  QDBusMessage Call(const QString& service, const QString& path, const QString& interface,
                    const QString& method, const QVariantList& args = {});

  QString connectionName_;
  QDBusConnection bus_;
  bool known_ = false;
  // The unique bus name of the server asked last.
  QString owner_;
  bool present_ = false;
  bool markup_ = false;
  uint shown_ = 0;
};

}  // namespace velquor
