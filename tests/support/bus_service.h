#pragma once
// A D-Bus service of a test on the session bus: its own connection, its own name and one object that
// answers in a thread of its own, so that code under test may wait for its answers on the main thread.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <functional>

namespace velquor::test {

class BusService {
 public:
  // `handle` answers each call to the object (in the service's thread); `introspection` is the
  // object's <interface> elements.
  using Handler = std::function<bool(const QDBusMessage&, const QDBusConnection&)>;

  BusService(QString service, QString path, QString introspection, Handler handle)
      : service_(std::move(service)), path_(std::move(path)), connectionName_([] {
          static std::atomic<int> count{0};
          return QStringLiteral("velquor-test-service-%1").arg(++count);
        }()) {
    object_ = new Object(std::move(introspection), std::move(handle));
    thread_.start();
    object_->moveToThread(&thread_);
    bus_ = QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                         connectionName_);
    bus_.registerVirtualObject(path_, object_);
  }
  virtual ~BusService() {
    Release();
    bus_.unregisterObject(path_);
    QDBusConnection::disconnectFromBus(connectionName_);
    object_->deleteLater();
    thread_.quit();
    thread_.wait();
  }

  // Takes the well-known name; false when another owns it or there is no bus.
  bool Claim() { return bus_.isConnected() && bus_.registerService(service_); }
  void Release() {
    if (bus_.isConnected()) bus_.unregisterService(service_);
  }
  void Emit(const QString& interface, const QString& name, const QVariantList& args) {
    QDBusMessage signal = QDBusMessage::createSignal(path_, interface, name);
    signal.setArguments(args);
    bus_.send(signal);
  }
  QDBusConnection& Bus() { return bus_; }

 private:
  class Object : public QDBusVirtualObject {
   public:
    Object(QString introspection, Handler handle)
        : introspection_(std::move(introspection)), handle_(std::move(handle)) {}
    QString introspect(const QString&) const override { return introspection_; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      // Every call of a virtual object comes here, the introspection too.
      if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable")) {
        connection.send(
            message.createReply(QStringLiteral("<node>") + introspection_ + QStringLiteral("</node>")));
        return true;
      }
      return handle_(message, connection);
    }

   private:
    QString introspection_;
    Handler handle_;
  };

  QString service_;
  QString path_;
  QString connectionName_;
  QThread thread_;
  Object* object_ = nullptr;
  QDBusConnection bus_{QString()};
};

}  // namespace velquor::test
