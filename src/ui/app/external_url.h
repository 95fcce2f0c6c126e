#pragma once
// Opening a link in the system browser. Links come from the service and from pages, so only http and https
// ever leave the program; the start-up windows and every browser view share this one gate.
#include <QUrl>
#include <functional>

namespace velquor {

// Opens the URL in the system browser, for http and https only. False when refused.
bool OpenExternalUrl(const QUrl& url);
// Replaces the system browser (tests record what would open); nullptr restores it.
void SetExternalUrlOpener(std::function<void(const QUrl&)> opener);

}  // namespace velquor
