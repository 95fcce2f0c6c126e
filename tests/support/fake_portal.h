/*
 * Messages arrive in handleMessage, which records each one and then closes a session, creates one,
 * binds shortcuts or sends an error. CreateSession stores a session path that BindShortcuts and
 * Close must name later, so a caller has to follow that order. An accepted call gets its request
 * path at once and its outcome afterwards from a zero timer, which needs a running event loop. A
 * test steers the outcome through `answer` and reads `calls` and `closed`; no lock guards these
 * members.
 */
#pragma once
// The XDG desktop portal as far as global shortcuts go, on a private bus: it owns
// org.freedesktop.portal.Desktop, answers GlobalShortcuts.CreateSession and BindShortcuts through Request
// objects' Response signals exactly as the published interface description gives them (argument
// signatures checked, request paths built from the caller's name and handle_token), records every call,
// and lets the test press a bound shortcut (the Activated signal). Header-only, Qt only.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantMap>
#include <set>
#include <vector>

namespace velquor::test {

// One element of the a(sa{sv}) lists: offered shortcuts come in this form and bound ones go back
// in it.
struct FakePortalShortcut {
  QString id;
  QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}). The field order is the wire format, so operator>> has to
// read in the same order.
inline QDBusArgument& operator<<(QDBusArgument& argument, const FakePortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, FakePortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace velquor::test

// Has to stand at global scope, hence the namespace closed above and reopened below, and ahead of
// the code that puts the type into a QVariant.
Q_DECLARE_METATYPE(velquor::test::FakePortalShortcut)

namespace velquor::test {

class FakePortal : public QDBusVirtualObject {
 public:
  // BindAll: the operator accepts every shortcut; BindFirst: only the first one offered; Refuse: the
  // operator cancels the dialog (response 1); NoShortcuts: a portal whose desktop has no GlobalShortcuts.
  enum class Answer { BindAll, BindFirst, Refuse, NoShortcuts };

  // One received message. The first four fields are filled for any message, `options` only by the
  // two GlobalShortcuts methods, `session` and `shortcuts` only by BindShortcuts.
  struct Call {
    QString interface;
    QString member;
    QString path;
    QString signature;
    QVariantMap options;
    QString session;
    std::vector<FakePortalShortcut> shortcuts;
  };

  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

  // The types are registered first, since Qt cannot marshal them otherwise. SubPath brings calls
  // on session paths below kPath here too. The object precedes the name, so whoever sees the name
  // finds the object already there; if the object fails, the name is not requested.
  explicit FakePortal(QDBusConnection bus) : bus_(bus) {
    qDBusRegisterMetaType<FakePortalShortcut>();
    qDBusRegisterMetaType<QList<FakePortalShortcut>>();
    registered_ = bus_.registerVirtualObject(QString::fromLatin1(kPath), this, QDBusConnection::SubPath) &&
                  bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
  }
  ~FakePortal() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(QString::fromLatin1(kPath), QDBusConnection::UnregisterTree);
  }

  // False when either the object or the name could not be registered, for instance because another
  // owner holds the name.
  bool IsRegistered() const { return registered_; }

  // Calls of one member, in order.
  std::vector<Call> CallsOf(const QString& member) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
      if (call.member == member) found.push_back(call);
    }
    return found;
  }

  // Presses a shortcut of a session, as the desktop does when the operator types the bound keys.
  void Activate(const QString& session, const QString& id) {
    // The signal has no destination, so it goes to whoever listens on the bus. Neither the session
    // nor the id is checked against what was bound.
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                     QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                     QStringLiteral("Activated"));
    // The wrappers fix the signature at osta{sv}: a plain QString would travel as s instead of o,
    // and the timestamp must be a 64-bit t.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << QVariant::fromValue(qulonglong(1234))
           << QVariantMap();
    bus_.send(signal);
  }

  // The "in" arguments here, joined in order, are the signatures that handleMessage compares, so
  // both places have to change together.
  QString introspect(const QString& path) const override {
    if (path != QLatin1String(kPath) || answer == Answer::NoShortcuts) return {};
    return QStringLiteral(
        "<interface name=\"org.freedesktop.portal.GlobalShortcuts\">"
        "<method name=\"CreateSession\"><arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
        "<arg type=\"o\" name=\"handle\" direction=\"out\"/></method>"
        "<method name=\"BindShortcuts\"><arg type=\"o\" name=\"session_handle\" direction=\"in\"/>"
        "<arg type=\"a(sa{sv})\" name=\"shortcuts\" direction=\"in\"/>"
        "<arg type=\"s\" name=\"parent_window\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>"
        "<arg type=\"o\" name=\"request_handle\" direction=\"out\"/></method>"
        "<signal name=\"Activated\"><arg type=\"o\" name=\"session_handle\"/><arg type=\"s\" "
        "name=\"shortcut_id\"/>"
        "<arg type=\"t\" name=\"timestamp\"/><arg type=\"a{sv}\" name=\"options\"/></signal>"
        "<property name=\"version\" type=\"u\" access=\"read\"/></interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    Call call{message.interface(), message.member(), message.path(), message.signature(), {}, {}, {}};
    const QList<QVariant> args = message.arguments();
    // Recorded before any check, so rejected and unknown calls show up in `calls` as well. The
    // reference below stays valid because nothing else is appended during this call.
    calls.push_back(call);
    Call& recorded = calls.back();
    // Close is sent to the session's own path. A second Close no longer finds it and ends in the
    // UnknownMethod error below.
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") &&
        message.member() == QLatin1String("Close") && sessions_.count(message.path())) {
      sessions_.erase(message.path());
      closed.push_back(message.path());
      connection.send(message.createReply());
      return true;
    }
    // With NoShortcuts this is false, so both methods fail as unknown, as on a desktop without the
    // interface.
    bool shortcutsCall = message.interface() == QLatin1String("org.freedesktop.portal.GlobalShortcuts") &&
                         message.path() == QLatin1String(kPath) && answer != Answer::NoShortcuts;
    if (shortcutsCall && message.member() == QLatin1String("CreateSession") &&
        message.signature() == "a{sv}") {
      // The signature test above guarantees that the argument exists and is a map.
      recorded.options = qdbus_cast<QVariantMap>(args.at(0));
      QString token = recorded.options.value(QStringLiteral("handle_token")).toString();
      QString sessionToken = recorded.options.value(QStringLiteral("session_handle_token")).toString();
      if (token.isEmpty() || sessionToken.isEmpty()) return Fail(message, connection);
      QString session = Element(QStringLiteral("session"), message.service(), sessionToken);
      sessions_.insert(session);
      QVariantMap results;
      // The interface sends the session handle as a string, not an object path.
      results.insert(QStringLiteral("session_handle"), session);
      // Creation succeeds with response 0 even when `answer` is Refuse; the refusal comes only
      // with BindShortcuts.
      Respond(message, connection, Element(QStringLiteral("request"), message.service(), token), 0, results);
      return true;
    }
    if (shortcutsCall && message.member() == QLatin1String("BindShortcuts") &&
        message.signature() == "oa(sa{sv})sa{sv}") {
      recorded.session = qdbus_cast<QDBusObjectPath>(args.at(0)).path();
      // Qt hands over an array of structures still marshalled, so it is streamed out through
      // operator>> above.
      const QDBusArgument list = args.at(1).value<QDBusArgument>();
      QList<FakePortalShortcut> offered;
      list >> offered;
      recorded.shortcuts.assign(offered.begin(), offered.end());
      recorded.options = qdbus_cast<QVariantMap>(args.at(3));
      QString token = recorded.options.value(QStringLiteral("handle_token")).toString();
      // The session must have been created here and not closed since. The fields recorded so far
      // remain in `calls` even if this fails.
      if (token.isEmpty() || !sessions_.count(recorded.session)) return Fail(message, connection);
      QList<FakePortalShortcut> bound;
      for (const FakePortalShortcut& shortcut : offered) {
        // With three shortcuts offered, BindFirst stops at the second pass and reports one.
        if (answer == Answer::BindFirst && !bound.isEmpty()) break;
        QVariantMap properties;
        properties.insert(QStringLiteral("description"),
                          shortcut.properties.value(QStringLiteral("description")));
        // A preferred trigger of CTRL+K is reported as "Press CTRL+K"; without one only "Press "
        // remains.
        properties.insert(QStringLiteral("trigger_description"),
                          QStringLiteral("Press ") +
                              shortcut.properties.value(QStringLiteral("preferred_trigger")).toString());
        bound.append(FakePortalShortcut{shortcut.id, properties});
      }
      QVariantMap results;
      // A refusal carries response 1 and no "shortcuts" entry, whatever the loop collected.
      if (answer != Answer::Refuse) results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
      Respond(message, connection, Element(QStringLiteral("request"), message.service(), token),
              answer == Answer::Refuse ? 1u : 0u, results);
      return true;
    }
    // Also reached by a known method with the wrong signature. Returning true tells Qt that the
    // message has been answered.
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("No such interface or method")));
    return true;
  }

  // Read anew for each message, so a test can change it between calls.
  Answer answer = Answer::BindAll;
  std::vector<Call> calls;
  // Paths of sessions ended by the caller's Close, in order.
  std::vector<QString> closed;

 private:
  // The object path of a request or session: the caller's unique name without ':' and with '.' as '_'.
  static QString Element(const QString& kind, QString sender, const QString& token) {
    // Sender ":1.42" with kind "request" and token "t1" gives
    // /org/freedesktop/portal/desktop/request/1_42/t1, which a caller can work out beforehand to
    // subscribe in time.
    if (sender.startsWith(u':')) sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return QString::fromLatin1(kPath) + u'/' + kind + u'/' + sender + u'/' + token;
  }

  // Returns true because the error reply already answers the call.
  bool Fail(const QDBusMessage& message, const QDBusConnection& connection) {
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                             QStringLiteral("missing token or unknown session")));
    return true;
  }

  // The reply first, the Response after it, as a portal does once the dialog is answered.
  void Respond(const QDBusMessage& message, const QDBusConnection& connection, const QString& request,
               uint response, const QVariantMap& results) {
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusConnection bus = connection;
    // The timer fires after this call has returned, so the lambda holds copies and no `this`; it
    // stays valid even if the portal is gone by then.
    QTimer::singleShot(0, [bus, request, response, results]() mutable {
      QDBusMessage signal = QDBusMessage::createSignal(
          request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
      signal << response << results;
      bus.send(signal);
    });
  }

  QDBusConnection bus_;
  bool registered_ = false;
  // Paths of the open sessions: CreateSession adds, Close removes, BindShortcuts requires
  // membership.
  std::set<QString> sessions_;
};

}  // namespace velquor::test
