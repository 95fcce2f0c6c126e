#pragma once
// Working the console without a mouse: the keys that reach the list and the editor, the key of the
// transcript's newest message, the F1 list of the console's keys and the global hot keys as set.
#include <QObject>
#include <initializer_list>

class QAction;
class QWidget;

namespace velquor {

class TFileConfig;
class TKeyHelpForm;

class ConsoleKeyboard : public QObject {
  Q_OBJECT
 public:
  ConsoleKeyboard(QWidget* window, const TFileConfig& config);

  // The actions' keys work anywhere in the window, and the menus that hold them show them.
  void AddWindowKeys(std::initializer_list<QAction*> actions);
  void ShowKeyHelp();
  // Each run grabs the global hot keys as they are now set; a key that changed lets go of the old one.
  // "HotKeyFAQ" only `withFaq`, when there are floating quick replies to bring up.
  void RegisterHotKeys(bool withFaq);
  void UnregisterHotKeys();
  TKeyHelpForm* KeyHelp() const { return keyHelp_; }
  QAction* NewestMessageItem() const { return newestMsg_; }

 signals:
  void visitorListKey();
  void editorKey();
  void newestMessageKey();
  void newMessageHotKey();
  void faqHotKey();

 private:
  QWidget* window_;
  const TFileConfig& config_;
  TKeyHelpForm* keyHelp_ = nullptr;
  QAction* newestMsg_ = nullptr;
};

}  // namespace velquor
