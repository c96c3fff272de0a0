// Command-line options ("flags"): one typed value with its names, default and help text.
// Owns Flag, FlagKind and FlagSet, the list of options that one command registers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace keld::cli {

/// The value kinds an option can hold.
enum class FlagKind { kText, kInt, kSwitch };

/// One option: kind, long name, optional one-letter short form, default, help and current value.
class Flag {
 public:
  /// An option holding its default; `short_name` is '\0' when it has no short form.
  Flag(FlagKind kind, std::string name, char short_name, std::string help);

  /// The option's value kind.
  FlagKind kind() const { return kind_; }
  /// The long name, without dashes.
  const std::string& name() const { return name_; }
  /// The one-letter short form, or '\0'.
  char short_name() const { return short_name_; }
  /// The help text shown in help pages.
  const std::string& help() const { return help_; }
  /// Sets where completion finds candidates for the option's value; a failure offers nothing.
  Flag& SetCompletion(std::function<std::vector<std::string>()> values);
  /// The candidates for the option's value, none when no completion is set.
  std::vector<std::string> CompletionValues() const;

  /// True when the command line gave this option (even with its default value).
  bool changed() const { return changed_; }

  /// The current value of a text option.
  const std::string& text() const { return text_; }
  /// The current value of an integer option.
  std::int64_t integer() const { return int_; }
  /// The current value of a switch.
  bool on() const { return on_; }

  /// The default as help pages print it ("30", "true", "us").
  std::string DefaultText() const;
  /// True when the default is 0, empty or off (help pages then omit it).
  bool DefaultIsZero() const;
  /// The value-type word of help pages: "string", "int", or empty for a switch.
  std::string_view TypeName() const;
  /// How error messages name the option: "-t, --timeout", or "--name" without a short form.
  std::string Spelling() const;

  /// Parses `value` by the option's kind, stores it and marks the option changed.
  Status Set(std::string_view value);
  /// Back to the default, not changed.
  void Reset();

 private:
  friend class FlagSet;

  FlagKind kind_;
  std::string name_;
  char short_name_;
  std::string help_;
  std::function<std::vector<std::string>()> completion_;
  bool changed_ = false;
  std::string text_, text_default_;
  std::int64_t int_ = 0, int_default_ = 0;
  bool on_ = false, on_default_ = false;
};

/// The options one command registers, in registration order; their addresses never change.
class FlagSet {
 public:
  /// Registers a text option; the returned pointer always shows its current value.
  const std::string* Text(std::string name, char short_name, std::string default_value,
                          std::string help);
  /// Registers a 64-bit signed decimal integer option.
  const std::int64_t* Int(std::string name, char short_name, std::int64_t default_value,
                          std::string help);
  /// Registers a switch: given alone it turns on; "--name=false" sets it explicitly.
  const bool* Switch(std::string name, char short_name, bool default_value, std::string help);

  /// The option with this long name, or nullptr.
  Flag* Find(std::string_view name) const;
  /// The option with this short form, or nullptr.
  Flag* FindShort(char short_name) const;
  /// Every option, in registration order.
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

 private:
  Flag& Add(FlagKind kind, std::string name, char short_name, std::string help);

  std::vector<std::unique_ptr<Flag>> flags_;
};

/// Parses a switch value: 1, t, T, TRUE, true, True and their false counterparts 0, f, F, ...
Result<bool> ParseSwitch(std::string_view s);

/// Parses an optionally signed decimal 64-bit integer.
Result<std::int64_t> ParseInt(std::string_view s);

}  // namespace keld::cli
