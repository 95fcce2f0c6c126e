#pragma once
// Tells whether a console of a given operator already runs for this user. The console that has logged in
// holds a local socket named after the user, the site and the operator; a second start that finds it
// answering does not log the same operator in again.
#include <QLocalServer>
#include <memory>
#include <string>

namespace velquor {

class ConsoleInstanceLock {
 public:
  ConsoleInstanceLock() = default;
  ~ConsoleInstanceLock();

  // Claims the name for this process; false when another console holds it.
  bool Acquire(const std::string& site, const std::string& oplogin);
  void Release();
  bool Held() const { return server_ != nullptr; }

  // True when a running console holds the name of this site and operator.
  static bool IsRunning(const std::string& site, const std::string& oplogin);
  // The socket name: per user, and the same for the same site and operator whatever their case.
  static QString SocketName(const std::string& site, const std::string& oplogin);

 private:
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace velquor
