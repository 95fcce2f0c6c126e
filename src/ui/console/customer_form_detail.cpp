// The visitor detail tabs: two pages built here and three loaded from elsewhere, all in one view.
#include <QTabBar>

#include "ui/browser/browser_form.h"
#include "ui/console/customer_form.h"
#include "ui/console/visitor_detail_pages.h"

namespace velquor {

// Fills the single detail view with the page of the current tab. Each Show method returns at once
// unless its own tab is current, then draws curVisitor, not its unnamed argument, and clears the
// view when there is no visitor or no usable address. Built pages go through ShowDetailHtml and
// loaded ones through ShowDetailUrl, which both set the progress display before the content.
void TCustomerForm::ShowDetailHtml(const std::string& html) {
  detailView->SetProgressDisplay(false);
  detailView->SetFileContent(html);
}

void TCustomerForm::ShowDetailUrl(const std::string& url, bool progress) {
  detailView->SetProgressDisplay(progress);
  detailView->Navigate(url);
}

void TCustomerForm::ClearDetail() {
  detailView->Clear();
}

void TCustomerForm::ShowVisitorInfo(const Visitor*) {
  if (tbcVisitorDetail->currentIndex() != TabInfo) return;
  if (curVisitor == nullptr) return ClearDetail();
  ShowDetailHtml(BuildVisitorInfoPage(*curVisitor));
}

void TCustomerForm::ShowVisitorTrack(const Visitor*) {
  if (tbcVisitorDetail->currentIndex() != TabTrack) return;
  if (curVisitor == nullptr) return ClearDetail();
  ShowDetailHtml(BuildVisitorTrackPage(*curVisitor));
}

void TCustomerForm::ShowChatRecords(const Visitor*) {
  if (tbcVisitorDetail->currentIndex() != TabRecords) return;
  if (curVisitor == nullptr) return ClearDetail();
  std::string url = ChatRecordsUrl(client.ServerUrl(), *curVisitor);
  // An empty address means there is nothing to load for this visitor, so the previous visitor's
  // records are cleared away.
  if (url.empty()) return ClearDetail();
  ShowDetailUrl(url, false);
}

void TCustomerForm::ShowVisitorPage(const Visitor*) {
  if (tbcVisitorDetail->currentIndex() != TabPage) return;
  if (curVisitor == nullptr) return ClearDetail();
  // Only web pages: the address comes from whatever the visitor's browser reported.
  std::string url = VisitorPageUrl(curVisitor->pageUrl);
  if (url.empty()) return ClearDetail();
  ShowDetailUrl(url, true);
}

void TCustomerForm::ShowMemberInfo(const Visitor*) {
  if (tbcVisitorDetail->currentIndex() != TabMember) return;
  if (curVisitor == nullptr) return ClearDetail();
  std::string url = MemberInfoUrl(client.ServerUrl(), client.CurrentUser().sessionId, *curVisitor);
  if (url.empty()) {
    // ClearDetail leaves the progress display as it was, so it is switched off here first.
    detailView->SetProgressDisplay(false);
    return ClearDetail();
  }
  ShowDetailUrl(url, true);
}

void TCustomerForm::RefreshShownTab() {
  // All five can be called in a row because at most one matches the current tab; the others return
  // without touching the view.
  ShowVisitorInfo(curVisitor);
  ShowVisitorTrack(curVisitor);
  ShowChatRecords(curVisitor);
  ShowVisitorPage(curVisitor);
  ShowMemberInfo(curVisitor);
}

void TCustomerForm::tbcVisitorDetailChange() {
  RefreshShownTab();
}

}  // namespace velquor
