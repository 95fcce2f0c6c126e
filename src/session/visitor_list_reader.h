#pragma once
// Reads the full visitor list that the service sends as XML: one child element of the root per visitor, its
// attributes read by position (their names are not looked at).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/visitor.h"

namespace velquor {

class VisitorListReader {
 public:
  // Parses the document. The text is already UTF-8, whatever its declaration says; entities are resolved,
  // and nothing outside the text is ever loaded (no network, no external entity, no external DTD).
  explicit VisitorListReader(std::string_view xml);
  ~VisitorListReader();
  VisitorListReader(const VisitorListReader&) = delete;
  VisitorListReader& operator=(const VisitorListReader&) = delete;

  // False when the text is not an XML document with a root element; Error() says why.
  bool IsRead() const { return doc_ != nullptr; }
  const std::string& Error() const { return error_; }

  // Appends one visitor per element in document order. A visitor whose chat runs with `myOpid` gets state 5,
  // one with another operator state 4. A bad element (an attribute missing, a time that is not a number)
  // stops the reading: the visitors before it stay appended and the error's message is returned; empty
  // when every element was read.
  std::string AppendVisitors(const std::string& myOpid, std::vector<std::unique_ptr<Visitor>>& out) const;

 private:
  struct DocDeleter {
    void operator()(void* doc) const;
  };
  std::unique_ptr<void, DocDeleter> doc_;
  std::string error_;
};

}  // namespace velquor
