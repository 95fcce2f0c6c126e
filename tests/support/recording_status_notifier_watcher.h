/*
 * Provides both ends that a tray icon needs in a test. The watcher takes registrations over the
 * bus and tells callers that a host is present; its handler and the test share the item and error
 * lists under a mutex. The host is a plain client: given a connection and a registered item's bus
 * name, it fetches properties and the menu layout by blocking calls and unpacks the D-Bus
 * structures into Qt values. A test takes a name from the watcher's items and passes it to the
 * host.
 */
#pragma once
// A StatusNotifierWatcher on the test's session bus with a host registered, so that Qt shows its tray icons
// as status-notifier items; it keeps the items that register. StatusNotifierHost reads an item as a panel
// would: its properties and its menu's layout.
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QImage>
#include <QStringList>

#include "support/bus_service.h"

namespace velquor::test {

class RecordingStatusNotifierWatcher : public BusService {
 public:
  RecordingStatusNotifierWatcher()
      : BusService(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                   QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>)"),
                   [this](const QDBusMessage& m, const QDBusConnection& c) { return Handle(m, c); }) {}
  // Ends the service while the members that Handle uses still exist.
  ~RecordingStatusNotifierWatcher() override { Release(); }

  // The bus names of the items registered, in order.
  QStringList Items() const {
    QMutexLocker lock(&mutex_);
    return items_;
  }
  QStringList Errors() const {
    QMutexLocker lock(&mutex_);
    return errors_;
  }

 private:
  // Takes no lock, because Handle calls it with mutex_ held and a QMutex cannot be locked twice by
  // one thread. An unknown name gives an invalid QVariant, by which Handle notices it.
  QVariant Property(const QString& name) const {
    if (name == QLatin1String("RegisteredStatusNotifierItems")) return items_;
    if (name == QLatin1String("IsStatusNotifierHostRegistered")) return true;
    if (name == QLatin1String("ProtocolVersion")) return 0;
    return {};
  }

  bool Handle(const QDBusMessage& message, const QDBusConnection& connection) {
    QMutexLocker lock(&mutex_);
    const QString method = message.member();
    const QVariantList args = message.arguments();
    // The interface name in args[0] is not looked at; the property name alone decides.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
        method == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
      QVariant value = Property(args[1].toString());
      if (!value.isValid()) errors_ << QStringLiteral("Get ") + args[1].toString();
      // Get is declared to return a variant, so the value is wrapped in a QDBusVariant rather than
      // sent with its bare type.
      connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
      return true;
    }
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
        method == QLatin1String("GetAll")) {
      QVariantMap all;
      for (const char* name :
           {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
        all.insert(QLatin1String(name), Property(QLatin1String(name)));
      connection.send(message.createReply(QVariant::fromValue(all)));
      return true;
    }
    if (method == QLatin1String("RegisterStatusNotifierItem") && message.signature() == QLatin1String("s")) {
      // An item may give its object path instead of its name; then the caller's name is the item.
      QString item = args[0].toString();
      // An item registering as "/StatusNotifierItem" from the connection ":1.7" is thus kept as
      // ":1.7", a name that StatusNotifierHost can call.
      if (item.startsWith(QLatin1Char('/'))) item = message.service();
      items_ << item;
      connection.send(message.createReply());
      Emit(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("StatusNotifierItemRegistered"),
           {item});
      return true;
    }
    // Nothing is stored, since the property already reports a host as registered whether or not
    // one has called this.
    if (method == QLatin1String("RegisterStatusNotifierHost")) {
      connection.send(message.createReply());
      return true;
    }
    // Also reached by RegisterStatusNotifierItem with other arguments than one string; the
    // signature in the entry shows which came.
    errors_ << method + QLatin1Char('(') + message.signature() + QLatin1Char(')');
    connection.send(
        message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), method));
    return true;
  }

  mutable QMutex mutex_;
  QStringList items_;
  QStringList errors_;
};

// Reads a status-notifier item the way a panel does. The calls let the caller's event loop run, so an item
// of the same process answers.
class StatusNotifierHost {
 public:
  StatusNotifierHost(QDBusConnection bus, QString item) : bus_(std::move(bus)), item_(std::move(item)) {}

  // A call that fails or gets no answer within 5 seconds comes back as an error message, so
  // callers check the reply's type before reading arguments.
  QDBusMessage Call(const QString& path, const QString& interface, const QString& method,
                    const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(item_, path, interface, method);
    message.setArguments(args);
    return bus_.call(message, QDBus::BlockWithGui, 5000);
  }
  // The reply holds one variant, which is unwrapped here to the value itself. On a failed call the
  // result is an invalid QVariant.
  QVariant Property(const QString& name) {
    QDBusMessage reply =
        Call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
  }
  // The largest picture of IconPixmap, as ARGB32.
  QImage Icon() {
    QImage best;
    // Const selects the reading overloads of QDBusArgument; the non-const ones would start
    // writing. The same holds for the tool tip below.
    const QDBusArgument pixmaps = Property(QStringLiteral("IconPixmap")).value<QDBusArgument>();
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
      int width = 0, height = 0;
      QByteArray bytes;
      pixmaps.beginStructure();
      pixmaps >> width >> height >> bytes;
      pixmaps.endStructure();
      // A 22 x 22 picture must have 22 * 22 * 4 = 1936 bytes. A null image has width 0, so the
      // first valid picture is taken, and of two equally wide ones the earlier stays. The check
      // comes after endStructure, so skipping a picture leaves the reader at the next one.
      if (width * height * 4 != bytes.size() || width <= best.width()) continue;
      QImage image(width, height, QImage::Format_ARGB32);
      // Network byte order: A, R, G, B.
      for (int i = 0; i < width * height; ++i) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 4 * i;
        // Building the value with qRgba makes the result independent of the machine's byte order:
        // the bytes FF 10 20 30 become 0xFF102030. One index can run over all rows because 32-bit
        // rows have no padding.
        reinterpret_cast<QRgb*>(image.bits())[i] = qRgba(p[1], p[2], p[3], p[0]);
      }
      best = image;
    }
    pixmaps.endArray();
    return best;
  }
  // The tool tip's title and text.
  QStringList ToolTip() {
    const QDBusArgument tip = Property(QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString icon, title, text;
    tip.beginStructure();
    tip >> icon;
    // The pictures are read only to be dropped: D-Bus arguments come in sequence, and the title
    // and text lie behind them.
    tip.beginArray();
    while (!tip.atEnd()) {
      int w = 0, h = 0;
      QByteArray bytes;
      tip.beginStructure();
      tip >> w >> h >> bytes;
      tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return {title, text};
  }
  // The labels of the item's menu, depth first.
  QStringList MenuLabels() {
    QString path = Property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    // In the menu protocol 0 is the root entry, -1 asks for all levels below it and the empty list
    // for all properties. The answer is a revision number followed by the layout, hence argument
    // 1.
    QDBusMessage reply = Call(path, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                              {0, -1, QStringList{}});
    QStringList labels;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return labels;
    Collect(reply.arguments().at(1).value<QDBusArgument>(), labels);
    return labels;
  }

 private:
  // Each node is an id, its properties and an array of children. A node's own label is added
  // before its children's, so "File" with the entries "Open" and "Quit" gives File, Open, Quit.
  // Nodes without a label, such as separators, add nothing.
  static void Collect(const QDBusArgument& node, QStringList& labels) {
    int id = 0;
    QVariantMap properties;
    node.beginStructure();
    node >> id >> properties;
    if (properties.contains(QStringLiteral("label")))
      labels << properties.value(QStringLiteral("label")).toString();
    node.beginArray();
    while (!node.atEnd()) {
      // Children come wrapped in variants, so each is unwrapped before it is read as a node of the
      // same form.
      QDBusVariant child;
      node >> child;
      Collect(child.variant().value<QDBusArgument>(), labels);
    }
    node.endArray();
    node.endStructure();
  }

  QDBusConnection bus_;
  QString item_;
};

}  // namespace velquor::test
