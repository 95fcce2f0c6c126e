#pragma once
// The rows the visitor list shows, in the order it shows them. Kept in blocks of a few hundred rows, so that
// the row at a place, the place of a visitor, and putting a row in or taking it out cost about the same with
// fifty thousand visitors as with a thousand: a plain vector would move every row behind the change.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/visitor.h"

namespace velquor {

class VisitorRowSequence {
 public:
  struct Row {
    const Visitor* visitor = nullptr;
    // The visitor's arrival number, which orders rows whose sort keys are equal.
    uint64_t arrival = 0;
    // What the sort column read of the visitor when the row was placed (VisitorSortNumber or
    // VisitorSortText): the rows stay in order by it while a changed visitor waits to be placed again, and
    // comparing rows reads no visitor.
    int64_t key = 0;
    std::string text;
  };

  int Size() const { return size_; }
  // The row at the place (0 <= row < Size()).
  const Row& RowAt(int row) const;
  const Visitor* At(int row) const { return RowAt(row).visitor; }
  // The visitor's row, or -1 when it is not in the sequence.
  int RowOf(const Visitor* visitor) const;
  bool Contains(const Visitor* visitor) const { return blockOf_.count(visitor) != 0; }
  // Puts the row before the place (Size(): at the end). Its visitor must not be in the sequence yet.
  void Insert(int row, const Row& entry);
  void Erase(int row);
  // Puts another row of the same visitor in the place.
  void Replace(int row, const Row& entry);
  // Replaces every row.
  void Assign(const std::vector<Row>& rows);
  std::vector<Row> ToVector() const;

 private:
  struct Block {
    std::vector<Row> rows;
    size_t index = 0;  // the place in blocks_ and starts_
  };
  // The place in blocks_ of the block holding the row; row == Size() gives the last block.
  size_t BlockAt(int row) const;
  // Renumbers every block after blocks were added or taken out.
  void Renumber();
  void Split(size_t block);

  std::vector<std::unique_ptr<Block>> blocks_;
  // The first row of each block, kept apart so that finding a row reads one short array.
  std::vector<int> starts_;
  std::unordered_map<const Visitor*, Block*> blockOf_;
  int size_ = 0;
};

}  // namespace velquor
