#pragma once
// The visitor detail tabs beside the chat: 信息 and 轨迹 are pages built here, 记录, 页面 and 会员 are loaded
// from the service or the visitor's page, all in one view. Each Show* function shows the visitor it is given,
// and only when its tab is the one shown.
#include <QWidget>
#include <string>

class QTabBar;

namespace velquor {

class Client;
class TBrowserForm;
class Visitor;

// Detail tabs.
enum DetailTab : int { TabInfo = 0, TabTrack = 1, TabRecords = 2, TabPage = 3, TabMember = 4 };

class VisitorDetailPane : public QWidget {
  Q_OBJECT
 public:
  VisitorDetailPane(Client& client, QWidget* parent);

  // None (nullptr) empties the view.
  void ShowVisitorInfo(const Visitor* visitor);
  void ShowVisitorTrack(const Visitor* visitor);
  void ShowChatRecords(const Visitor* visitor);
  void ShowVisitorPage(const Visitor* visitor);
  void ShowMemberInfo(const Visitor* visitor);
  // The shown tab, whichever it is.
  void ShowTab(const Visitor* visitor);

  // The 会员 tab, for sites whose login says they have member data.
  void AddMemberTab();
  // The width the tab strip needs to show every tab without scroll arrows.
  int TabsWidth() const;

  QTabBar* Tabs() const { return tbcVisitorDetail; }
  TBrowserForm* View() const { return detailView; }

 signals:
  // Another tab was chosen, or the shown one clicked again: the window shows its visitor there.
  void tabShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowHtml(const std::string& html);
  void ShowUrl(const std::string& url, bool progress);
  bool IsShown(DetailTab tab) const;

  Client& client_;
  QTabBar* tbcVisitorDetail = nullptr;
  TBrowserForm* detailView = nullptr;
};

}  // namespace velquor
