// ListReader's members that read JSON, simdjson's DOM underneath: included only where a list
// reader is instantiated (api/records.cpp); callers include json/list_stream.h.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/list_stream.h"
#include "json/reader_impl.h"

namespace keld::json {

// Turns the text that the splitter cuts out into records. Feed drives the splitter, which calls
// back into IsListKey, open_ and Batch; Batch parses one piece of the list, fills batch_ and
// passes it to items_. Finish then reads what remained of the document. Both parse with the same
// parser_, so a parsed document is good only until the next parse. The callbacks hold `this`, so
// the reader must stay where it was built.
template <class R, class T>
ListReader<R, T>::ListReader(std::optional<std::vector<T>> R::*list, std::function<void()> open,
                             std::function<void(std::vector<T>&)> items, std::size_t batch_bytes)
    : list_(list),
      open_(std::move(open)),
      items_(std::move(items)),
      splitter_([this](std::string_view key) { return IsListKey(key); }, batch_bytes,
                [this](std::string& batch) { return Batch(batch); }),
      parser_(std::make_unique<detail::Parser>()) {
  // Must run before the first Feed, as IsListKey compares against name_.
  std::apply([this](const auto&... f) { (this->Name(f), ...); }, R::Fields());
  splitter_.OnOpen([this] { open_(); });
}

template <class R, class T>
ListReader<R, T>::~ListReader() = default;

template <class R, class T>
Result<bool> ListReader<R, T>::Finish() {
  if (auto st = splitter_.Finish(); !st) {
    return std::unexpected(st.error());
  }
  R rec{};
  const std::string& rest = splitter_.Rest();
  auto doc = detail::ParseDocument(parser_->dom, rest,
                                   rest.capacity() - rest.size() >= simdjson::SIMDJSON_PADDING);
  if (!doc) {
    return std::unexpected(At(doc.error(), &ListSplitter::RestOffset));
  }
  // Type errors in the members around the list surface here, after its items were handed on.
  if (auto st = detail::FillFrom(rec, *doc); !st) {
    return std::unexpected(st.error());
  }
  // The list in rec is empty in this case, since Rest() holds it as "[]".
  if (splitter_.ListStarted()) {
    return true;
  }
  // Without an array to stream (the list is null or absent, or the root is no object) the
  // whole document was kept and has just been read as usual.
  auto& items = rec.*list_;
  if (!items) {
    return false;
  }
  open_();
  items_(*items);
  return true;
}

template <class R, class T>
template <class F>
void ListReader<R, T>::Name(const F& f) {
  // Fields of other types are dropped at compile time, as their member pointers cannot be compared
  // with list_.
  if constexpr (std::is_same_v<decltype(f.member), decltype(list_)>) {
    if (f.member == list_) {
      name_ = f.name;
    }
  }
}

template <class R, class T>
bool ListReader<R, T>::IsListKey(std::string_view key) const {
  // An index equal to the size means no field matched.
  std::size_t index = detail::FindField(detail::kNames<R>, key, 0);
  return index < detail::kNames<R>.size() && detail::kNames<R>[index] == name_;
}

template <class R, class T>
Error ListReader<R, T>::At(detail::SyntaxError e,
                           std::size_t (ListSplitter::*offset)(std::size_t) const) const {
  // With `{"items":[{"id":"a"},{"id":"b"}],"where":{"city":tru}}` the rest fails at 31; 21 bytes
  // of items were cut at 10, so the error names 52.
  if (e.offset != std::string_view::npos) {
    e.offset = (splitter_.*offset)(e.offset);
  }
  return e.ToError();
}

template <class R, class T>
Status ListReader<R, T>::Batch(std::string& text) {
  auto doc = detail::ParseDocument(parser_->dom, text,
                                   text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING);
  if (!doc) {
    return std::unexpected(At(doc.error(), &ListSplitter::BatchOffset));
  }
  // Makes an item's error read as "items.ttlMinutes", not just "ttlMinutes".
  const detail::Path path{nullptr, name_};
  detail::Filler filler(doc->out_of_range);
  // The callback may have moved records out, so the vector is emptied before reuse.
  batch_.clear();
  bool stand_in = true;  // the batch's first element only holds its place
  simdjson::dom::array items;
  if (doc->root.get_array().get(items) != simdjson::SUCCESS) {
    return Fail("invalid JSON: a batch of the list is no array");  // cannot be: it is "[...]"
  }
  for (simdjson::dom::element item : items) {
    if (!std::exchange(stand_in, false)) {
      filler.Fill(batch_.emplace_back(), item, &path);
    }
  }
  // Checked before handing on, so one bad item withholds its whole batch; earlier batches are
  // already out.
  if (filler.error()) {
    return std::unexpected(*filler.error());
  }
  items_(batch_);
  return {};
}

}  // namespace keld::json
