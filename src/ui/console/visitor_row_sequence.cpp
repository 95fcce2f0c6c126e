#include "ui/console/visitor_row_sequence.h"

#include <algorithm>
#include <cassert>

namespace velquor {

namespace {

// A block is split when it grows to twice this. Small enough that moving rows inside one block is a short
// copy, large enough that the array of block starts stays short at fifty thousand rows.
constexpr size_t kBlockRows = 128;

}  // namespace

size_t VisitorRowSequence::BlockAt(int row) const {
  // The last block that starts at or before the row.
  auto after = std::upper_bound(starts_.begin(), starts_.end(), row);
  return after == starts_.begin() ? 0 : static_cast<size_t>(after - starts_.begin()) - 1;
}

const VisitorRowSequence::Row& VisitorRowSequence::RowAt(int row) const {
  assert(row >= 0 && row < size_);
  size_t block = BlockAt(row);
  return blocks_[block]->rows[static_cast<size_t>(row - starts_[block])];
}

int VisitorRowSequence::RowOf(const Visitor* visitor) const {
  auto found = blockOf_.find(visitor);
  if (found == blockOf_.end()) return -1;
  const Block* block = found->second;
  auto at = std::find_if(block->rows.begin(), block->rows.end(),
                         [visitor](const Row& row) { return row.visitor == visitor; });
  return starts_[block->index] + static_cast<int>(at - block->rows.begin());
}

void VisitorRowSequence::Renumber() {
  int start = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    blocks_[i]->index = i;
    starts_[i] = start;
    start += static_cast<int>(blocks_[i]->rows.size());
  }
}

void VisitorRowSequence::Split(size_t block) {
  std::vector<Row>& rows = blocks_[block]->rows;
  auto second = std::make_unique<Block>();
  second->rows.reserve(2 * kBlockRows);
  auto half = rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2);
  second->rows.assign(half, rows.end());
  rows.erase(half, rows.end());
  for (const Row& row : second->rows) blockOf_[row.visitor] = second.get();
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block) + 1, std::move(second));
  starts_.push_back(0);
  Renumber();
}

void VisitorRowSequence::Insert(int row, const Row& entry) {
  assert(row >= 0 && row <= size_ && !Contains(entry.visitor));
  if (blocks_.empty()) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->rows.reserve(2 * kBlockRows);
    starts_.push_back(0);
  }
  size_t block = BlockAt(row);
  std::vector<Row>& rows = blocks_[block]->rows;
  rows.insert(rows.begin() + (row - starts_[block]), entry);
  blockOf_[entry.visitor] = blocks_[block].get();
  ++size_;
  for (size_t i = block + 1; i < starts_.size(); ++i) ++starts_[i];
  if (rows.size() >= 2 * kBlockRows) Split(block);
}

void VisitorRowSequence::Erase(int row) {
  assert(row >= 0 && row < size_);
  size_t block = BlockAt(row);
  std::vector<Row>& rows = blocks_[block]->rows;
  auto at = rows.begin() + (row - starts_[block]);
  blockOf_.erase(at->visitor);
  rows.erase(at);
  --size_;
  for (size_t i = block + 1; i < starts_.size(); ++i) --starts_[i];
  if (rows.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
    starts_.pop_back();
    Renumber();
  }
}

void VisitorRowSequence::Replace(int row, const Row& entry) {
  assert(row >= 0 && row < size_);
  size_t block = BlockAt(row);
  Row& at = blocks_[block]->rows[static_cast<size_t>(row - starts_[block])];
  assert(at.visitor == entry.visitor);
  at = entry;
}

void VisitorRowSequence::Assign(const std::vector<Row>& rows) {
  blocks_.clear();
  starts_.clear();
  blockOf_.clear();
  blockOf_.reserve(rows.size());
  size_ = static_cast<int>(rows.size());
  for (size_t first = 0; first < rows.size(); first += kBlockRows) {
    auto block = std::make_unique<Block>();
    size_t last = std::min(rows.size(), first + kBlockRows);
    block->rows.reserve(2 * kBlockRows);
    block->rows.assign(rows.begin() + static_cast<std::ptrdiff_t>(first),
                       rows.begin() + static_cast<std::ptrdiff_t>(last));
    for (const Row& row : block->rows) blockOf_[row.visitor] = block.get();
    blocks_.push_back(std::move(block));
    starts_.push_back(0);
  }
  Renumber();
}

std::vector<VisitorRowSequence::Row> VisitorRowSequence::ToVector() const {
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(size_));
  for (const auto& block : blocks_) rows.insert(rows.end(), block->rows.begin(), block->rows.end());
  return rows;
}

}  // namespace velquor
