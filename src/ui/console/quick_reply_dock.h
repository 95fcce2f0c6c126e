#pragma once
// The quick replies of the console: one view docked at the left of the chat pane and one floating window,
// only one of them shown at a time. A reply chosen in either goes to the chat pane's editor.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace velquor {

class QuickReplyView;

class QuickReplyDock : public QWidget {
  Q_OBJECT
 public:
  explicit QuickReplyDock(QWidget* parent);
  ~QuickReplyDock() override;

  // Makes both views; the floating one belongs to `floatingOwner`. `floating` shows that one first.
  void Build(QWidget* floatingOwner, bool floating,
             std::function<void(bool send, const std::string&)> insert);
  void SetDocked(bool docked);
  void ReloadFAQ(const std::string& path);
  void SetFontSize(int size);
  // The operator is editing a reply in either.
  bool IsEditing() const;
  // The "HotKeyFAQ" hot key: the floating window comes up.
  void HotKeyFAQ();
  bool HasFloating() const;
  void HideFloating();
  void CloseAll();

  QuickReplyView* Docked() const { return faqDocked.get(); }
  QuickReplyView* Floating() const { return faqFloating.get(); }

 private:
  std::unique_ptr<QuickReplyView> faqDocked;
  std::unique_ptr<QuickReplyView> faqFloating;
};

}  // namespace velquor
