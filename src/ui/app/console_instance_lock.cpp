#include "ui/app/console_instance_lock.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalSocket>

#include "app/log.h"
#include "app/text_utils.h"

namespace velquor {
namespace {

// A local connection is answered at once or not at all; this bound only guards against a hung holder.
constexpr int kConnectTimeoutMs = 1000;

}  // namespace

ConsoleInstanceLock::~ConsoleInstanceLock() {
  Release();
}

QString ConsoleInstanceLock::SocketName(const std::string& site, const std::string& oplogin) {
  // Hashed, so that any site or operator text gives a short, safe socket file name.
  QByteArray key = QByteArray::fromStdString(LowerAscii(site) + "\n" + LowerAscii(oplogin));
  QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(24);
  return QStringLiteral("velquor-console-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool ConsoleInstanceLock::IsRunning(const std::string& site, const std::string& oplogin) {
  QLocalSocket socket;
  socket.connectToServer(SocketName(site, oplogin));
  bool running = socket.waitForConnected(kConnectTimeoutMs);
  socket.abort();
  return running;
}

bool ConsoleInstanceLock::Acquire(const std::string& site, const std::string& oplogin) {
  Release();
  if (IsRunning(site, oplogin)) return false;
  QString name = SocketName(site, oplogin);
  // Nobody answers: a socket file left by a console that crashed is stale.
  QLocalServer::removeServer(name);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    Log::Warning("LoadForm", "[ConsoleInstanceLock::Acquire] " + server->errorString().toStdString());
    return false;
  }
  // Callers only probe; drop every connection at once.
  QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [s = server.get()] {
    while (QLocalSocket* c = s->nextPendingConnection()) {
      c->abort();
      c->deleteLater();
    }
  });
  server_ = std::move(server);
  return true;
}

void ConsoleInstanceLock::Release() {
  if (server_) server_->close();
  server_.reset();
}

}  // namespace velquor
