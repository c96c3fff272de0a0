// Reading a reply that carries one long list while its bytes arrive: the list's items are read in
// batches and handed on in order, so neither the whole text nor all the records are in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/fields.h"

namespace keld::json {

namespace detail {
struct Parser;       // json/reader_impl.h
struct SyntaxError;  // json/reader_impl.h
}  // namespace detail

/// Splits a JSON text fed in pieces into the items of one array member of the root object and
/// everything else. Item text is gathered into batches of whole items; the rest of the document is
/// kept with that array emptied ("[]"), to be read as usual at the end.
///
/// A batch is the JSON text of an array whose first element is a stand-in 0 followed by the items
/// (`[0,a,b]`): the comma between two batches starts the next one, so every comma of the list
/// reaches the parser and an empty item ("[1,,2]", "[1,]") is refused there. Inside the list only
/// brackets count (and commas, when a batch is due), found 64 bytes at a time.
class ListSplitter {
 public:
  /// Gets a batch (see above), with spare capacity after it.
  using OnBatch = std::function<Status(std::string& batch)>;

  /// `is_list_key` says whether a member name of the root object (unescaped) names the list;
  /// batches are handed on once they hold `batch_bytes` or more.
  ListSplitter(std::function<bool(std::string_view)> is_list_key, std::size_t batch_bytes,
               OnBatch on_batch);

  /// Takes the next bytes of the document.
  Status Feed(std::string_view bytes);
  /// After the last bytes: checks that the document ended whole.
  Status Finish();

  /// Whether the list's array was found (and its items handed on or about to be).
  bool ListStarted() const { return list_state_ != ListState::kNotYet; }
  /// Called when the list's array opens, before any of its batches.
  void OnOpen(std::function<void()> on_open) { on_open_ = std::move(on_open); }
  /// The document without the list's items; the whole document when no list was found.
  const std::string& Rest() const { return rest_; }

  /// The offset in the document of byte `at` of the batch being handed on.
  std::size_t BatchOffset(std::size_t at) const { return batch_base_ + at; }
  /// The offset in the document of byte `at` of Rest(), once the document ended whole.
  std::size_t RestOffset(std::size_t at) const { return at < rest_cut_ ? at : at + removed_; }

 private:
  enum class ListState { kNotYet, kInside, kDone };

  // A syntax error at byte `at` of the document.
  Status Fail(std::size_t at, std::string reason) const;
  Status Cut(std::string_view piece, bool last);
  Status KeyEnded();
  // Reads list text from p[i, n) until the list closes (returns the closing bracket's index) or
  // the piece ends (returns n); `run` is where the bytes not yet copied start.
  Result<std::size_t> ScanList(const char* p, std::size_t i, std::size_t n, std::size_t& run);

  std::function<bool(std::string_view)> is_list_key_;
  std::size_t batch_bytes_;
  OnBatch on_batch_;
  std::function<void()> on_open_;

  std::string rest_;
  std::string items_;  // the batch being gathered
  std::string key_;    // the raw text of the root member name being read
  std::string stack_;  // the open brackets outside the list, outermost first

  bool in_string_ = false;
  bool escaped_ = false;        // the next byte follows an unpaired backslash
  bool in_key_ = false;         // the string being read is a member name of the root object
  bool expect_key_ = false;     // the next string at the root object's level is a member name
  bool value_pending_ = false;  // a ":" at the root object's level awaits its value
  bool key_is_list_ = false;    // the member whose value comes next names the list
  bool root_done_ = false;
  bool first_batch_ = true;
  std::size_t list_depth_ = 0;  // brackets open inside the list, its own included
  ListState list_state_ = ListState::kNotYet;

  // Where things sit in the document, for error texts.
  std::size_t fed_ = 0;         // the document's bytes before the piece being read
  std::size_t key_at_ = 0;      // the first byte of the root member name being read
  std::size_t batch_base_ = 0;  // items_[k] past "[0" or "[0," is byte batch_base_ + k
  std::size_t rest_cut_ = 0;    // the bytes of rest_ before the list's items
  std::size_t removed_ = 0;     // the bytes of the list's items, left out of rest_
};

/// Reads a document of record R whose member `list` may be long, as its bytes arrive: `open` runs
/// once the document is found to carry the list, then `items` gets each batch of items, in order
/// (it may take them out of the vector). The items come out exactly as reading the whole document
/// would make them, and the errors are the same, with one exception: a second member naming the
/// list after the list was read is an error, as its items have been handed on already.
/// The members that read JSON are in json/list_stream_impl.h, instantiated beside the records
/// (api/records.cpp).
template <class R, class T>
class ListReader {
 public:
  /// The size of a batch of item text.
  static constexpr std::size_t kBatchBytes = std::size_t{64} << 10;

  ListReader(std::optional<std::vector<T>> R::*list, std::function<void()> open,
             std::function<void(std::vector<T>&)> items, std::size_t batch_bytes = kBatchBytes);
  ~ListReader();
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  /// Takes the next bytes of the document.
  Status Feed(std::string_view bytes) { return splitter_.Feed(bytes); }

  /// After the last bytes: reads and checks the rest of the document. True when the document
  /// carries the list (even an empty one), false when the list is absent or null.
  Result<bool> Finish();

 private:
  template <class F>
  void Name(const F& f);
  bool IsListKey(std::string_view key) const;
  // A syntax error of a part of the document, its offset made the document's.
  Error At(detail::SyntaxError e, std::size_t (ListSplitter::*offset)(std::size_t) const) const;
  Status Batch(std::string& text);

  std::optional<std::vector<T>> R::*list_;
  std::string_view name_;
  std::function<void()> open_;
  std::function<void(std::vector<T>&)> items_;
  ListSplitter splitter_;
  std::unique_ptr<detail::Parser> parser_;  // behind a pointer: this header needs no simdjson
  std::vector<T> batch_;
};

}  // namespace keld::json
