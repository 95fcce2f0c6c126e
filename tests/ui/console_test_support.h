#pragma once
// Finding and focusing visitors' rows in the console window, as the operator sees the list (filtered and
// sorted).
#include <QTreeView>
#include <string>
#include <vector>

#include "ui/console/customer_form.h"
#include "ui/console/visitor_list_model.h"
#include "ui/console/visitor_list_view.h"

namespace velquor::test {

// The row `visitor` shows in, or -1 when the list does not show it.
inline int VisibleRowOf(const TCustomerForm& form, const Visitor* visitor) {
  for (int row = 0; row < form.VisitorList()->VisibleRowCount(); ++row)
    if (form.VisitorList()->VisibleVisitorAt(row) == visitor) return row;
  return -1;
}

// Selects the visitor's row as a click would; true when the console now has it in focus.
inline bool FocusVisitor(TCustomerForm& form, const Visitor* visitor) {
  const int row = VisibleRowOf(form, visitor);
  if (row >= 0) form.VisitorList()->View()->setCurrentIndex(form.VisitorList()->Proxy()->index(row, 0));
  return form.FocusedVisitor() == visitor;
}

// The state of the session's visitor `vid`, or -1 when the session has no such visitor.
inline int StateOf(const Client& client, const std::string& vid) {
  const Visitor* visitor = client.VisitorByVid(vid);
  return visitor ? visitor->state : -1;
}

// The visitors' ids in the order the list shows them.
inline std::vector<std::string> VisibleVids(const TCustomerForm& form) {
  std::vector<std::string> vids;
  for (int row = 0; row < form.VisitorList()->VisibleRowCount(); ++row)
    vids.push_back(form.VisitorList()->VisibleVisitorAt(row)->vid);
  return vids;
}

}  // namespace velquor::test
