#pragma once
// Reads the full visitor list that the service sends as XML: one child element of the root per visitor, its
// attributes read by position (their names are not looked at). The document is read in one streaming pass
// straight into Visitor objects; nothing of it is copied or kept as a tree.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/visitor.h"

namespace velquor {

struct VisitorListRead {
  // False when the text is not a well-formed XML document: the model must stay as it was.
  bool read = false;
  // One visitor per element in document order, up to the first bad element.
  std::vector<std::unique_ptr<Visitor>> visitors;
  // Why the document could not be read, or why reading stopped at an element (an attribute missing, a time
  // that is not a number); empty when every element was read.
  std::string error;
};

// The text is already UTF-8, whatever its declaration says; entities of the document's own DTD are resolved,
// and nothing outside the text is ever loaded (no network, no external entity, no external DTD). A visitor
// whose chat runs with `myOpid` gets state 5, one with another operator state 4.
VisitorListRead ReadVisitorList(std::string_view xml, const std::string& myOpid);

// The same read by libxml2 alone. ReadVisitorList reads the plain documents the service sends by itself and
// hands every other document to this one, which must then give what it gives; the fuzz target holds the two
// to that.
VisitorListRead ReadVisitorListWithLibxml(std::string_view xml, const std::string& myOpid);

}  // namespace velquor
