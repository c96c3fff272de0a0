// Writing records as JSON exactly as the program prints them and sends them.
// Member order from the field tables, null for absent optionals, omit-when-zero, HTML-safe escapes.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/fields.h"

namespace keld::json {

/// Compact (request bodies) or indented by two spaces (printed output, the configuration file).
enum class Layout { kCompact, kIndented };

/// Appends s as a JSON string: <, > and & as \u003c \u003e \u0026, U+2028/U+2029 escaped,
/// invalid UTF-8 as \ufffd.
void AppendString(std::string& out, std::string_view s);

/// Appends d in the shortest form that reads back to the same value: plain notation from 1e-6
/// up to below 1e21 (0.95, 1, 100), exponent notation outside it (1e+21, 1e-7).
void AppendNumber(std::string& out, double d);

/// Takes JSON text piece by piece, in order.
using Sink = std::function<void(std::string_view)>;

/// Builds JSON text with the layout's whitespace; the record walker drives it.
class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) { Reserve(); }
  /// A writer that hands its text to `sink` whenever a list item ends with kPiece bytes or more
  /// pending, so a long list is never whole in memory; Take() returns what is left.
  Writer(Layout layout, Sink sink) : layout_(layout), sink_(std::move(sink)) { Reserve(); }

  /// The size of the pieces handed to a sink.
  static constexpr std::size_t kPiece = std::size_t{1} << 16;

  template <class T>
  void Value(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      AppendString(out_, v);
    } else if constexpr (std::is_same_v<T, bool>) {
      out_ += v ? std::string_view("true") : std::string_view("false");
    } else if constexpr (std::is_integral_v<T>) {
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      out_.append(buf, end);
    } else if constexpr (std::is_floating_point_v<T>) {
      AppendNumber(out_, static_cast<double>(v));
    } else if constexpr (IsOptional<T>::value) {
      if (v.has_value()) {
        Value(*v);
      } else {
        out_ += std::string_view("null");
      }
    } else if constexpr (IsVector<T>::value) {
      OpenList();
      for (const auto& item : v) {
        ListItem(item);
      }
      CloseList();
    } else {
      static_assert(Record<T>, "json: type has no field table");
      Open('{');
      std::apply([&](const auto&... f) { (Member(v, f), ...); }, T::Fields());
      Close('}');
    }
  }

  /// A list written as its items arrive: OpenList, ListItem for each item, then CloseList.
  void OpenList() { Open('['); }
  template <class T>
  void ListItem(const T& item) {
    Item();
    Value(item);
    if (sink_ && out_.size() >= kPiece) {
      sink_(out_);
      out_.clear();
    }
  }
  void CloseList() { Close(']'); }

  std::string Take() { return std::move(out_); }

 private:
  template <class R, class F>
  void Member(const R& rec, const F& f) {
    const auto& v = rec.*(f.member);
    if (f.omit == Omit::kWhenZero && IsZero(v)) {
      return;
    }
    Item();
    // Member names are the program's own plain ASCII: nothing in them needs escaping.
    out_ += '"';
    out_ += f.name;
    out_ += layout_ == Layout::kIndented ? std::string_view("\": ") : std::string_view("\":");
    Value(v);
  }

  // Room for a typical record and its nesting up front: growing from nothing reallocates and
  // copies the text several times over, which a small reply pays on every write.
  void Reserve() {
    out_.reserve(512);
    counts_.reserve(8);
  }
  void Open(char c);
  void Close(char c);
  void Item();
  void NewLine();

  Layout layout_;
  Sink sink_;
  std::string out_;
  // One entry per open container: how many items it holds so far.
  std::vector<int> counts_;
};

/// The JSON text of v (no trailing line break).
template <class T>
std::string Write(const T& v, Layout layout) {
  Writer w(layout);
  w.Value(v);
  return w.Take();
}

/// Hands the JSON text of v (no trailing line break) to `sink` in pieces, in order.
template <class T>
void WriteTo(const T& v, Layout layout, const Sink& sink) {
  Writer w(layout, sink);
  w.Value(v);
  sink(w.Take());
}

}  // namespace keld::json
