#pragma once
// A D-Bus session bus of the test's own: a `dbus-daemon --session` started for the test and stopped with
// this object, so that fakes of desktop services can own their well-known names without meeting the real
// desktop's. Qt only (header-only, so that the core-only build of the support library never sees Qt).
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>

namespace velquor::test {

class PrivateDBus {
 public:
  PrivateDBus() {
    // No service directories: a name nobody owns stays unowned instead of starting the machine's own
    // desktop services.
    QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write("<busconfig><type>session</type><listen>unix:dir=" + dir_.path().toUtf8() +
               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    file.close();
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return;
    QElapsedTimer waited;
    waited.start();
    while (!daemon_.canReadLine() && waited.elapsed() < 10000) daemon_.waitForReadyRead(200);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateDBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) {
      daemon_.kill();
      daemon_.waitForFinished(3000);
    }
  }
  PrivateDBus(const PrivateDBus&) = delete;
  PrivateDBus& operator=(const PrivateDBus&) = delete;

  bool IsRunning() const { return !address_.isEmpty(); }
  const QString& Address() const { return address_; }
  // A new connection of its own to the bus (each fake service and the program under test have one).
  QDBusConnection Connect() {
    QString name = QStringLiteral("velquor-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace velquor::test
