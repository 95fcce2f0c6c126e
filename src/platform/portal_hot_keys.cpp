/*
 * Binds hot keys through the desktop portal's GlobalShortcuts interface, where each request is
 * answered later by a Response signal. Register and Unregister only change the key map and start a
 * timer; Bind then closes the old session and asks for a new one, SessionCreated sends all keys in
 * one request, and ShortcutsBound records which were granted. From then on OnActivated runs the
 * handlers. One request is in flight at a time, and a change of keys during it is postponed until
 * the answer is in.
 */
#include "platform/portal_hot_keys.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include "app/app_config.h"
#include "app/log.h"

namespace velquor {

// One element of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

// The order of the fields must give the D-Bus signature (sa{sv}).
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace velquor

// Must stand outside the namespace and before the first QVariant::fromValue that uses the type.
Q_DECLARE_METATYPE(velquor::PortalShortcut)

namespace velquor {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// A method call gets its answer at once; only the Response may wait for the operator.
constexpr int kCallTimeoutMs = 10000;
// Opening a session asks nobody, so a portal that keeps quiet longer than this has stalled.
constexpr int kSessionResponseTimeoutMs = 30000;

QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Description(const std::string& name) {
  if (name == "HotKeyNewMsg") return QString::fromUtf8("提取新消息");
  if (name == "HotKeyFAQ") return QString::fromUtf8("显示快捷回复");
  return Q(name);
}

// The request object a call will answer through, as the portal documents it: the caller's unique bus name
// without its ':' and with '.' as '_', then the token.
QString RequestPath(const QDBusConnection& bus, const QString& token) {
  // A bus name of ":1.42" and the token "velquor1_7" give a path ending in
  // "/request/1_42/velquor1_7".
  QString sender = bus.baseService();
  if (sender.startsWith(u':')) sender.remove(0, 1);
  sender.replace(u'.', u'_');
  return kPortalPath + QStringLiteral("/request/") + sender + u'/' + token;
}

void RegisterTypes() {
  // Qt must know both types before they can be sent or read; the static makes the registration run
  // once.
  static const bool done = [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return true;
  }();
  (void)done;
}

}  // namespace

// The modifier order is fixed, so equal shortcuts give equal strings, which Register and Bind rely
// on when they compare triggers. The result is empty when the shortcut has no key or the key has
// no name.
std::string PortalTrigger(int32_t shortcut) {
  ShortcutParts parts = SplitShortcut(shortcut);
  if (parts.virtualKey == 0) return {};
  std::string key = KeySymName(VirtualKeyToKeySym(parts.virtualKey));
  if (key.empty()) return {};
  std::string trigger;
  if (parts.ctrl) trigger += "CTRL+";
  if (parts.alt) trigger += "ALT+";
  if (parts.shift) trigger += "SHIFT+";
  return trigger + key;
}

PortalHotKeys::PortalHotKeys(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  RegisterTypes();
  // Both keys are registered one after the other; one request to the desktop binds them together.
  bindTimer_.setSingleShot(true);
  bindTimer_.setInterval(0);
  connect(&bindTimer_, &QTimer::timeout, this, &PortalHotKeys::Bind);
  responseTimer_.setSingleShot(true);
  responseTimer_.setInterval(kSessionResponseTimeoutMs);
  connect(&responseTimer_, &QTimer::timeout, this, &PortalHotKeys::OnResponseOverdue);
  // Subscribed for the object's lifetime rather than per session; OnActivated sorts the signals by
  // session handle.
  bus_.connect(kService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
               SLOT(OnActivated(QDBusMessage)));
}

PortalHotKeys::~PortalHotKeys() {
  StopListening();
  CloseSession();
}

// True only means that nothing has been refused so far: a new key starts as Waiting, and the
// desktop's answer shows up later in its status.
bool PortalHotKeys::Register(const std::string& name, int32_t shortcut, std::function<void()> onPressed) {
  std::string trigger = PortalTrigger(shortcut);
  if (trigger.empty()) {
    Unregister(name);
    return false;
  }
  auto it = keys_.find(name);
  // With an unchanged trigger only the handler and number are replaced; the status stays, so a key
  // refused earlier still returns false here.
  if (it != keys_.end() && it->second.trigger == trigger) {
    it->second.onPressed = std::move(onPressed);
    it->second.shortcut = shortcut;
  } else {
    Key& key = keys_[name];
    key = Key{shortcut, trigger, std::move(onPressed), Status{State::Waiting, {}}};
  }
  ScheduleBind();
  State state = keys_[name].status.state;
  return state != State::Refused && state != State::NotOffered;
}

void PortalHotKeys::Unregister(const std::string& name) {
  if (keys_.erase(name) == 0) return;
  ScheduleBind();
  Changed();
}

HotKeys::Status PortalHotKeys::KeyStatus(const std::string& name) const {
  auto it = keys_.find(name);
  if (it == keys_.end()) return Status{State::NotOffered, {}};
  return it->second.status;
}

// Starting a running timer restarts it, so several changes made before the event loop runs again
// lead to one Bind.
void PortalHotKeys::ScheduleBind() {
  bindTimer_.start();
}

void PortalHotKeys::Bind() {
  std::map<std::string, std::string> wanted;
  for (const auto& [name, key] : keys_) wanted[name] = key.trigger;
  // Nothing to do when the same keys already have a session or are being asked for. With neither a
  // session nor a pending request, as after a failed CreateSession, the same keys are asked for
  // again.
  if (wanted == requested_ && (!sessionHandle_.isEmpty() || pending_ != nullptr)) return;
  if (pending_ != nullptr) {
    // The desktop is still answering the last request; ask again once it has.
    bindAgain_ = true;
    return;
  }
  // The portal binds the shortcuts of a session only once: a change of keys needs a new session.
  CloseSession();
  requested_ = wanted;
  if (keys_.empty()) return;
  SetAll(State::Waiting);
  QVariantMap options;
  options.insert(QStringLiteral("session_handle_token"),
                 QStringLiteral("velquor_%1").arg(QRandomGenerator::global()->generate()));
  Ask(QStringLiteral("CreateSession"), {}, options, &PortalHotKeys::SessionCreated);
}

void PortalHotKeys::CloseSession() {
  if (sessionHandle_.isEmpty()) return;
  QDBusMessage close =
      QDBusMessage::createMethodCall(kService, sessionHandle_, kSessionInterface, QStringLiteral("Close"));
  // The reply is not awaited; clearing the handle at once makes OnActivated drop signals still on
  // their way from this session.
  bus_.asyncCall(close, kCallTimeoutMs);
  sessionHandle_.clear();
}

// Sends one portal request and returns at once; the handler runs later from OnResponse. The caller
// must make sure that no other request is pending, since pending_ and requestPath_ hold a single
// one.
void PortalHotKeys::Ask(const QString& method, QVariantList arguments, QVariantMap options,
                        ResponseHandler handler) {
  QString token =
      QStringLiteral("velquor%1_%2").arg(++tokenCount_).arg(QRandomGenerator::global()->generate());
  options.insert(QStringLiteral("handle_token"), token);
  arguments.append(options);
  // Listen before calling: the answer may come before the call returns.
  ListenTo(RequestPath(bus_, token));
  pending_ = handler;
  // BindShortcuts gets no time limit here because it may wait for the operator.
  if (handler == &PortalHotKeys::SessionCreated) responseTimer_.start();

  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPortalPath, kShortcutsInterface, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, method, expected = requestPath_](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QDBusObjectPath> reply = *w;
            // A changed path means that the request was answered, ran out of time or gave way to
            // another, so a late reply must not touch the current state.
            if (requestPath_ != expected) return;  // answered already
            if (reply.isError()) {
              Log::Info("HotKey", "[PortalHotKeys] " + method.toStdString() + ": " +
                                      reply.error().name().toStdString() + " " +
                                      reply.error().message().toStdString());
              StopListening();
              pending_ = nullptr;
              bindAgain_ = false;
              SetAll(State::NotOffered);
              return;
            }
            // Portals older than the handle_token option answer on a path of their own choosing.
            QString path = reply.value().path();
            if (path != requestPath_) ListenTo(path);
          });
}

void PortalHotKeys::ListenTo(const QString& requestPath) {
  StopListening();
  requestPath_ = requestPath;
  bus_.connect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
               SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
}

void PortalHotKeys::StopListening() {
  if (requestPath_.isEmpty()) return;
  // The arguments must match those of the connect call, so this has to run before the path is
  // cleared.
  bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
  requestPath_.clear();
}

void PortalHotKeys::OnResponse(uint response, const QVariantMap& results, const QDBusMessage& message) {
  if (message.path() != requestPath_ || pending_ == nullptr) return;
  ResponseHandler handler = pending_;
  // Cleared before the handler runs, because SessionCreated sets the pending handler and the path
  // anew when it asks for BindShortcuts; clearing them afterwards would lose that answer.
  pending_ = nullptr;
  responseTimer_.stop();
  StopListening();
  (this->*handler)(response, results);
  // After a session is created the bind request is pending here, so a postponed Bind waits until
  // that has been answered too.
  if (pending_ == nullptr && bindAgain_) {
    bindAgain_ = false;
    Bind();
  }
}

void PortalHotKeys::OnResponseOverdue() {
  // The timer keeps running after a call that failed outright, so it may fire with nothing
  // pending.
  if (pending_ == nullptr) return;
  Log::Info("HotKey", "[PortalHotKeys] the desktop portal did not answer");
  pending_ = nullptr;
  StopListening();
  SetAll(State::NotOffered);
}

void PortalHotKeys::SessionCreated(uint response, const QVariantMap& results) {
  // The session handle is an object path that the interface sends as a string; accept either.
  QVariant handle = results.value(QStringLiteral("session_handle"));
  QString session =
      handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
          ? handle.value<QDBusObjectPath>().path()
          : handle.toString();
  // A portal response of 0 means success; any other value leaves no session open, so the next
  // change of keys starts afresh.
  if (response != 0 || session.isEmpty()) {
    Log::Info("HotKey", "[PortalHotKeys] no session, response " + std::to_string(response));
    SetAll(State::Refused);
    return;
  }
  sessionHandle_ = session;
  QList<PortalShortcut> shortcuts;
  for (const auto& [name, key] : keys_) {
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), Description(name));
    properties.insert(QStringLiteral("preferred_trigger"), Q(key.trigger));
    // The name serves as the shortcut id, which comes back in the bound list and in Activated.
    shortcuts.append(PortalShortcut{Q(name), properties});
  }
  QVariantList arguments{QVariant::fromValue(QDBusObjectPath(sessionHandle_)), QVariant::fromValue(shortcuts),
                         QString()};
  Ask(QStringLiteral("BindShortcuts"), arguments, {}, &PortalHotKeys::ShortcutsBound);
}

void PortalHotKeys::ShortcutsBound(uint response, const QVariantMap& results) {
  if (response != 0) {
    Log::Info("HotKey", "[PortalHotKeys] shortcuts refused, response " + std::to_string(response));
    SetAll(State::Refused);
    return;
  }
  QList<PortalShortcut> bound;
  QVariant list = results.value(QStringLiteral("shortcuts"));
  // Qt hands over the nested list still packed as a QDBusArgument. Checking the signature first
  // avoids unpacking some other type; a mismatch leaves the list empty and so every key Refused.
  if (list.userType() == qMetaTypeId<QDBusArgument>()) {
    const QDBusArgument argument = list.value<QDBusArgument>();
    if (argument.currentSignature() == QStringLiteral("a(sa{sv})")) argument >> bound;
  }
  // The desktop returns the subset it bound; the others the operator or the desktop turned down.
  for (auto& [name, key] : keys_) {
    // Refused unless found below: with two keys asked for and one returned, one ends as Bound and
    // the other as Refused.
    key.status = Status{State::Refused, {}};
    for (const PortalShortcut& shortcut : bound) {
      if (shortcut.id == Q(name)) {
        key.status.state = State::Bound;
        key.status.trigger =
            shortcut.properties.value(QStringLiteral("trigger_description")).toString().toStdString();
      }
    }
  }
  Changed();
}

void PortalHotKeys::OnActivated(const QDBusMessage& message) {
  // Activated (o session_handle, s shortcut_id, t timestamp, a{sv} options).
  const QList<QVariant> args = message.arguments();
  // The signature check guarantees four arguments, so the reads by index below stay in range.
  if (message.signature() != QLatin1String("osta{sv}") || sessionHandle_.isEmpty()) return;
  if (args.at(0).value<QDBusObjectPath>().path() != sessionHandle_) return;
  auto it = keys_.find(args.at(1).toString().toStdString());
  if (it == keys_.end() || it->second.status.state != State::Bound) return;
  // The handler may register keys again; call a copy.
  std::function<void()> handler = it->second.onPressed;
  if (handler) handler();
}

void PortalHotKeys::SetAll(State state) {
  // This also drops the trigger descriptions. The listener is called after the loop, so it may
  // change the keys without disturbing it.
  for (auto& [name, key] : keys_) key.status = Status{state, {}};
  Changed();
}

void PortalHotKeys::Changed() {
  if (statusListener_) {
    // A copy, so that the listener can be replaced or removed while it runs.
    std::function<void()> listener = statusListener_;
    listener();
  }
}

}  // namespace velquor
