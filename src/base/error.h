// Error values shared by every layer: a text, the error it wraps, and an optional typed detail.
// Owns Error, Result<T>, Status and the helpers to wrap errors and find a detail in a chain.
#pragma once

#include <any>
#include <cctype>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace keld {

/// An error: its full text, the error it wraps (if any) and a typed detail (if any).
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  /// An error that carries a typed detail, so callers can recognise it through wrapping.
  template <class Detail>
  static Error With(std::string text, Detail detail) {
    Error e(std::move(text));
    e.detail_ = std::move(detail);
    return e;
  }

  /// "prefix: cause", keeping `cause` reachable for Find.
  static Error Wrap(std::string_view prefix, Error cause) {
    Error e(std::string(prefix) + ": " + cause.text_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  /// The first detail of type D along the chain of wrapped errors, or nullptr.
  template <class D>
  const D* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (const D* d = std::any_cast<D>(&e->detail_)) {
        return d;
      }
    }
    return nullptr;
  }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::any detail_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> Fail(std::string_view prefix, Error cause) {
  return std::unexpected(Error::Wrap(prefix, std::move(cause)));
}

/// The system's text for an errno value in the program's error style, first letter in lower case
/// ("no space left on device").
inline std::string SystemReason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

}  // namespace keld
