// A list the tabs keep as part of their value: copied with the view at every update, so it
// shares one immutable vector instead of copying its items.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace keld::tui::views {

/// An immutable list whose copies share their items; copying costs the same at any length.
template <class T>
class SharedList {
 public:
  /// An empty list.
  SharedList() : items_(std::make_shared<const std::vector<T>>()) {}
  /// A list of `items`.
  explicit SharedList(std::vector<T> items)
      : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}

  /// The items.
  const std::vector<T>& operator*() const { return *items_; }
  /// The number of items.
  std::size_t size() const { return items_->size(); }
  /// True when there are no items.
  bool empty() const { return items_->empty(); }
  /// Item `i` (below size()).
  const T& operator[](std::size_t i) const { return (*items_)[i]; }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace keld::tui::views
