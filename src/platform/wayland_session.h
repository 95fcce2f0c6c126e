#pragma once
// What a Wayland desktop allows: no program may grab keys system-wide, look at other programs' windows or
// type into them. Under Wayland even a console run through XWayland cannot reach the operator's other
// (native Wayland) programs, so the session type decides, not the Qt platform plugin.
#include <QDBusConnection>
#include <QString>

namespace velquor {

// WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland".
bool IsWaylandSession();

// True where synthesised key presses reach other programs' windows (an X11 session).
bool KeysReachOtherWindows();

// A short desktop notification through org.freedesktop.Notifications, replacing the one this call showed
// before. Returns at once; without a notification server nothing is shown.
void ShowDesktopNotice(const QString& summary, const QString& body,
                       QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace velquor
