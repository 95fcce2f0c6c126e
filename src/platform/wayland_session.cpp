/*
 * Tells from environment variables whether programs are cut off from each other's windows, and
 * sends notices over D-Bus without waiting. The reply to a notice comes later and leaves its ID
 * for the next call.
 */
#include "platform/wayland_session.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <cstdlib>
#include <cstring>

namespace velquor {

bool IsWaylandSession() {
  // An empty WAYLAND_DISPLAY counts as unset; the session type then decides.
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display != nullptr && *display != '\0') return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && std::strcmp(type, "wayland") == 0;
}

bool KeysReachOtherWindows() {
  return !IsWaylandSession();
}

void ShowDesktopNotice(const QString& summary, const QString& body, QDBusConnection bus) {
  // One notice at a time: the next copy replaces the last one instead of stacking up.
  static uint lastId = 0;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
  // The second argument is the ID to replace; 0, before any reply came, asks for a new notice.
  call.setArguments({QStringLiteral("velquor"), lastId, QStringLiteral("velquor"), summary, body,
                     QStringList(), hints, 3000});
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  // This runs after the function returned, so it uses only the static ID. The watcher has no
  // parent and must delete itself.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (!reply.isError()) lastId = reply.value();
  });
}

}  // namespace velquor
