/*
 * Connects the tool windows to the console through a set of factory functions, so a window is
 * built at the moment it is asked for. Setup works on a local set: it is fetched, some members are
 * assigned, and the whole set is handed back. The screen capture differs in that its window owns
 * itself and answers through a callback, so Capture returns before the operator has chosen
 * anything.
 */
#include "ui/tools/tool_windows.h"

#include <QTimer>

#include "session/client.h"
#include "ui/app/load_form.h"
#include "ui/tools/debug_form.h"
#include "ui/tools/guest_name_form.h"
#include "ui/tools/msgbox_unread_form.h"
#include "ui/tools/picture_form.h"
#include "ui/tools/screen_snap_form.h"
#include "ui/tools/transfer_form.h"

namespace velquor {

void ScreenSnapTool::Capture(QWidget*, std::function<void(bool ok, const std::string& jpegPath)> done) {
  // The form frees itself once it has reported; it is a desktop-wide window of its own, not the console's.
  auto* form = new TScreenSnapForm();
  form->OnSnapDone = [done = std::move(done)](TScreenSnapForm& snap, bool sent) {
    // A cancel passes an empty path. The path has to be read here, while the form that holds
    // SnapFile still exists.
    if (done) done(sent, sent ? snap.SnapFile : std::string());
  };
  form->show();
}

void InstallVisitorDialogs() {
  ConsoleWindowFactories factories = GetConsoleWindowFactories();
  factories.guestName = [](Client& client, QWidget* owner) -> std::unique_ptr<GuestNameView> {
    return std::make_unique<TGuestNameForm>(client, owner);
  };
  factories.transfer = [](QWidget* owner) -> std::unique_ptr<TransferView> {
    return std::make_unique<TTransferForm>(owner);
  };
  factories.unreadBox = [](Client& client, QWidget* owner) -> std::unique_ptr<UnreadBoxView> {
    return std::make_unique<TMsgboxUnreadForm>(client, owner);
  };
  factories.showPicture = [](QWidget* owner, const QString& path) { TPictureForm::Open(owner, path); };
  SetConsoleWindowFactories(std::move(factories));
}

void InstallToolWindows() {
  InstallVisitorDialogs();
  // The set is fetched again after InstallVisitorDialogs; a set fetched before that call would
  // lack the dialogs when handed back here.
  ConsoleWindowFactories factories = GetConsoleWindowFactories();
  factories.screenCapture = [] { return std::make_unique<ScreenSnapTool>(); };
  SetConsoleWindowFactories(std::move(factories));

  TLoadForm::SetDebugWindowFactory([](TLoadForm& owner, QWidget* console) -> QWidget* {
    // The console names its self-update timer so that the debug window can show and drive it.
    QTimer* updateTimer =
        console ? console->findChild<QTimer*>(QStringLiteral("tmrAutoUpdate"), Qt::FindDirectChildrenOnly)
                : nullptr;
    return new TDebugForm(owner.GetClient(), updateTimer);
  });
}

}  // namespace velquor
