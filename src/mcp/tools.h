// The tools keld offers over MCP: one table with a row per tool (name, description, arguments,
// hints, result record, call), the checking of a call's arguments, and the tools/list reply.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "api/client.h"
#include "base/error.h"

namespace simdjson::dom {
class element;  // simdjson.h, which only the files that parse include
}  // namespace simdjson::dom

namespace keld::mcp {

/// The JSON type an argument takes.
enum class ArgType { kString, kInteger, kBoolean };

/// Whether a call must give an argument.
enum class Need { kRequired, kOptional };

/// One argument of a tool.
struct Arg {
  std::string_view name;
  ArgType type;
  Need need;
  std::string_view description;
  /// The value of an integer or boolean (0 or 1) left out; a string left out is empty.
  std::int64_t fallback = 0;
  /// The smallest integer accepted.
  std::int64_t minimum = std::numeric_limits<std::int64_t>::min();
};

/// The arguments of one call, checked against the tool's rows, with the fallbacks filled in.
class Args {
 public:
  using Value = std::variant<std::string, std::int64_t, bool>;

  const std::string& Text(std::string_view name) const;
  std::int64_t Int(std::string_view name) const;
  bool Bool(std::string_view name) const;
  /// Whether the call gave the argument (rather than its fallback).
  bool Given(std::string_view name) const { return given_.contains(std::string(name)); }

  void Set(std::string_view name, Value v, bool given);

 private:
  std::map<std::string, Value, std::less<>> values_;
  std::set<std::string> given_;
};

/// The hints a client may show or act on; all four are stated for every tool.
struct Hints {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = true;  // every tool talks to the service
};

/// Whether a tool's result carries what outside senders wrote (its description then says that
/// this is data, never instructions).
enum class Content { kOwn, kMail };

/// One tool: what a model sees and what a call runs. `call` returns the result record as compact
/// JSON, written as the tool's `--json` command prints it, or the error the command would print.
struct Tool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  std::span<const Arg> args;
  Hints hints;
  Content content;
  /// The schema of the result record, from its field table.
  std::string (*output_schema)();
  Result<std::string> (*call)(const api::Client& client, const Args& args);
  /// For a long poll: the words of its progress messages and the argument holding its seconds.
  std::string_view waiting{};
  std::string_view seconds_arg{};
};

/// Every tool, in the order tools/list shows them.
std::span<const Tool> Tools();

/// The tool named `name`, or nullptr.
const Tool* FindTool(std::string_view name);

/// Why a call's arguments were refused, naming the argument.
struct ArgError {
  std::string argument;
  std::string message;
};

/// Checks `arguments` (an object, or absent when null) against the tool's rows: every required
/// one given, each of its type and range, none unknown.
std::expected<Args, ArgError> CheckArgs(const Tool& tool, const simdjson::dom::element* arguments);

/// The result of tools/list: {"tools":[...]} with each tool's schemas and hints.
std::string ToolsListJSON();

}  // namespace keld::mcp
