/*
 * Registers typed command-line options and converts the strings given for them into values. Text,
 * Int and Switch each create a Flag through Add, store its default, call Reset to make that the
 * current value, and return a pointer to the member holding it. Set later writes to that same
 * member, using ParseInt or ParseSwitch for kinds that need conversion, so the caller's pointer
 * shows the parsed value without another lookup.
 */
#include "cli/flag.h"

#include <charconv>
#include <utility>

#include "cli/quote.h"

namespace keld::cli {

Flag::Flag(FlagKind kind, std::string name, char short_name, std::string help)
    : kind_(kind), name_(std::move(name)), short_name_(short_name), help_(std::move(help)) {}

Flag& Flag::SetCompletion(std::function<std::vector<std::string>()> values) {
  completion_ = std::move(values);
  return *this;
}

std::vector<std::string> Flag::CompletionValues() const {
  // Calling an empty std::function throws std::bad_function_call, so an option without a
  // completion yields an empty list here.
  return completion_ ? completion_() : std::vector<std::string>{};
}

std::string Flag::DefaultText() const {
  switch (kind_) {
    case FlagKind::kText:
      return text_default_;
    case FlagKind::kInt:
      return std::to_string(int_default_);
    case FlagKind::kSwitch:
      return on_default_ ? "true" : "false";
  }
  return {};
}

bool Flag::DefaultIsZero() const {
  switch (kind_) {
    case FlagKind::kText:
      return text_default_.empty();
    case FlagKind::kInt:
      return int_default_ == 0;
    case FlagKind::kSwitch:
      return !on_default_;
  }
  return true;
}

std::string_view Flag::TypeName() const {
  switch (kind_) {
    case FlagKind::kText:
      return "string";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kSwitch:
      return "";
  }
  return "";
}

std::string Flag::Spelling() const {
  std::string out;
  if (short_name_ != '\0') {
    out = std::string("-") + short_name_ + ", ";
  }
  return out + "--" + name_;
}

// Int and switch values are parsed into a local first, and a failure returns before any member is
// written. A rejected value therefore leaves both the current value and changed_ as they were.
Status Flag::Set(std::string_view value) {
  auto invalid = [&](const Error& why) {
    return Fail("invalid argument " + Quote(value) + " for " + Quote(Spelling()) +
                " flag: " + why.text());
  };
  switch (kind_) {
    case FlagKind::kText:
      text_ = std::string(value);
      break;
    case FlagKind::kInt: {
      auto v = ParseInt(value);
      if (!v) {
        return invalid(v.error());
      }
      int_ = *v;
      break;
    }
    case FlagKind::kSwitch: {
      auto v = ParseSwitch(value);
      if (!v) {
        return invalid(v.error());
      }
      on_ = *v;
      break;
    }
  }
  changed_ = true;
  return {};
}

void Flag::Reset() {
  text_ = text_default_;
  int_ = int_default_;
  on_ = on_default_;
  changed_ = false;
}

Flag& FlagSet::Add(FlagKind kind, std::string name, char short_name, std::string help) {
  // Each Flag has its own heap allocation, so growing the vector moves only the unique_ptrs. The
  // value pointers already handed out stay valid for as long as the set owns the flags.
  flags_.push_back(std::make_unique<Flag>(kind, std::move(name), short_name, std::move(help)));
  return *flags_.back();
}

const std::string* FlagSet::Text(std::string name, char short_name, std::string default_value,
                                 std::string help) {
  Flag& f = Add(FlagKind::kText, std::move(name), short_name, std::move(help));
  f.text_default_ = std::move(default_value);
  // Copies the default into text_; without this the returned pointer would show an empty string
  // until the first Set or Reset.
  f.Reset();
  return &f.text_;
}

const std::int64_t* FlagSet::Int(std::string name, char short_name, std::int64_t default_value,
                                 std::string help) {
  Flag& f = Add(FlagKind::kInt, std::move(name), short_name, std::move(help));
  f.int_default_ = default_value;
  f.Reset();
  return &f.int_;
}

const bool* FlagSet::Switch(std::string name, char short_name, bool default_value,
                            std::string help) {
  Flag& f = Add(FlagKind::kSwitch, std::move(name), short_name, std::move(help));
  f.on_default_ = default_value;
  f.Reset();
  return &f.on_;
}

// Add does not check for duplicates, so if two options share a name the one registered first is
// found.
Flag* FlagSet::Find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name() == name) {
      return f.get();
    }
  }
  return nullptr;
}

Flag* FlagSet::FindShort(char short_name) const {
  // '\0' marks an option without a short form; without this check the search would return the
  // first such option.
  if (short_name == '\0') {
    return nullptr;
  }
  for (const auto& f : flags_) {
    if (f->short_name() == short_name) {
      return f.get();
    }
  }
  return nullptr;
}

Result<bool> ParseSwitch(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) {
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) {
      return false;
    }
  }
  return Fail("not a boolean (use true or false)");
}

Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  // from_chars takes a leading minus but not a plus; both are fine on a command line.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // With the plus removed, "+-1" would otherwise be read as -1.
    if (digits.starts_with('-')) {
      return Fail("not an integer");
    }
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
  // Checked before the range, so "99999999999999999999x" is reported as not an integer: from_chars
  // stops at the x, short of the end. For "9223372036854775808" it consumes every digit, and the
  // range error below applies.
  if (end != digits.data() + digits.size() || digits.empty() || ec == std::errc::invalid_argument) {
    return Fail("not an integer");
  }
  if (ec == std::errc::result_out_of_range) {
    return Fail("integer out of range");
  }
  return v;
}

}  // namespace keld::cli
