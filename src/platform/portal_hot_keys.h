#pragma once
// Global hot keys on Wayland, where no program may grab keys for itself: the desktop binds them for us
// through the XDG desktop portal's GlobalShortcuts interface (usually after asking the operator) and tells
// us of each press. The stored keys go to the desktop as preferred triggers; what it finally binds is its
// choice, and its answer is kept per key for the options window.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <map>
#include <string>

#include "platform/hot_keys.h"

namespace velquor {

class PortalHotKeys : public QObject, public HotKeys {
  Q_OBJECT
 public:
  explicit PortalHotKeys(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  ~PortalHotKeys() override;

  bool Register(const std::string& name, int32_t shortcut, std::function<void()> onPressed) override;
  void Unregister(const std::string& name) override;
  Status KeyStatus(const std::string& name) const override;
  void SetStatusListener(std::function<void()> listener) override { statusListener_ = std::move(listener); }

  // The portal session the keys are bound in; empty before the desktop opened one.
  const QString& SessionHandle() const { return sessionHandle_; }

 private slots:
  void OnResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
  void OnActivated(const QDBusMessage& message);
  void OnResponseOverdue();

 private:
  struct Key {
    int32_t shortcut = 0;
    std::string trigger;
    std::function<void()> onPressed;
    Status status;
  };
  using ResponseHandler = void (PortalHotKeys::*)(uint, const QVariantMap&);

  void ScheduleBind();
  void Bind();
  void CloseSession();
  void Ask(const QString& method, QVariantList arguments, QVariantMap options, ResponseHandler handler);
  void ListenTo(const QString& requestPath);
  void StopListening();
  void SessionCreated(uint response, const QVariantMap& results);
  void ShortcutsBound(uint response, const QVariantMap& results);
  void SetAll(State state);
  void Changed();

  QDBusConnection bus_;
  std::map<std::string, Key> keys_;
  // The names and triggers of the last request to the desktop: a new request asks the operator again, so
  // settings saved without a change of key must not make one.
  std::map<std::string, std::string> requested_;
  QString sessionHandle_;
  QString requestPath_;
  ResponseHandler pending_ = nullptr;
  bool bindAgain_ = false;
  unsigned tokenCount_ = 0;
  QTimer bindTimer_;
  QTimer responseTimer_;
  std::function<void()> statusListener_;
};

// `shortcut` as a trigger in the notation of the freedesktop shortcuts specification ("ALT+F2",
// "CTRL+SHIFT+a"); empty for a shortcut without a key, or with a key the desktop has no name for.
std::string PortalTrigger(int32_t shortcut);

// The X key symbol's name ("F2", "a", "Return"); empty when it has none.
std::string KeySymName(uint32_t keysym);

}  // namespace velquor
