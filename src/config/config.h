// The configuration store: ~/.config/keld/config.json and the resolution of every setting
// from option, environment variable, file and built-in default. Nothing is cached.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/error.h"
#include "json/fields.h"

namespace keld::config {

/// The service's public API base URL, used when nothing else names one.
inline constexpr std::string_view kDefaultAPIURL = "https://korvane.ai/api";

/// Defaults for new identities.
struct Defaults {
  bool Persona = false;
  std::string Country{};
  std::string Gender{};
  static constexpr auto Fields() {
    return std::make_tuple(json::F("persona", &Defaults::Persona, json::Omit::kWhenZero),
                           json::F("country", &Defaults::Country, json::Omit::kWhenZero),
                           json::F("gender", &Defaults::Gender, json::Omit::kWhenZero));
  }
};

/// The file's content.
struct Config {
  std::string APIKey{};
  std::string APIURL{};
  config::Defaults Defaults{};
  static constexpr auto Fields() {
    return std::make_tuple(json::F("api_key", &Config::APIKey, json::Omit::kWhenZero),
                           json::F("api_url", &Config::APIURL, json::Omit::kWhenZero),
                           json::F("defaults", &Config::Defaults));
  }
};

/// The detail of the error for a key outside the known ones.
struct ErrUnknownKey {
  std::string Key;
};

/// The file's path: the home directory (HOME, else the password database), then
/// .config/keld/config.json. Fails when no home directory can be found.
Result<std::string> configPath();

/// The file's content; a missing, unreadable or malformed file reads as far as it can (or empty).
Config Load();

/// Writes the whole file, creating its directory: atomically (temporary file, flush, rename) in
/// the directory of the file a symbolic link leads to, so the link stays; in place (the new text
/// over the old, the rest cut off, flushed; the old text put back if that fails) when that
/// directory refuses new files. A file that exists but may not be written is refused, as a write
/// in place would be.
Status Save(const Config& c);

/// Receives the one-line warning of a save that kept a copy of a file it could not read.
using Notify = std::function<void(std::string_view)>;

/// What an edit of the stored record asks for.
enum class Change { kSave, kKeep };

/// The file read for a change. Unlike Load, a file that exists but cannot be read or may not be
/// written is an error: saving over it would lose what it holds, or be refused anyway.
Result<Config> LoadForChange();

/// Reads the file as LoadForChange does, lets `edit` change the record, and saves it unless
/// `edit` answers kKeep. The bytes of a file that did not read whole as a record (not JSON, or a
/// member of the wrong type) are first kept in config.json.bak (0600), and `warn` says so.
Status Update(const std::function<Change(Config&)>& edit, const Notify& warn);

/// The settings, one row each in the table below.
enum class Key { kAPIKey, kAPIURL, kPersona, kCountry, kGender };

/// Where a setting lives in the file: a text member of Config, or a text or switch member of its
/// Defaults. A switch is on when set to "true" or "1"; off, it is left out of the file and reads
/// as its fallback, "false".
using Member = std::variant<std::string Config::*, std::string Defaults::*, bool Defaults::*>;

/// One setting: its name in the file and to `keld config`, the option and the environment
/// variable that name it first, its member, its value when nothing names it, and its line in
/// `keld config --help`.
struct Setting {
  Key id;
  std::string_view key;
  std::string_view option;
  std::string_view env;
  Member member;
  std::string_view fallback;
  std::string_view help;
};

/// Every setting, in the order `config list` and `config --help` show them.
inline constexpr Setting kSettings[] = {
    {Key::kAPIKey, "api_key", "--api-key", "KORVANE_API_KEY", &Config::APIKey, "",
     "API key for authentication"},
    {Key::kAPIURL, "api_url", "--api-url", "KORVANE_API_URL", &Config::APIURL, kDefaultAPIURL,
     "API base URL"},
    {Key::kPersona, "defaults.persona", "--persona", "KORVANE_DEFAULT_PERSONA", &Defaults::Persona,
     "false", "Always generate a persona on create (true/false)"},
    {Key::kCountry, "defaults.country", "--country", "KORVANE_DEFAULT_COUNTRY", &Defaults::Country,
     "", "Default country code for personas (e.g. US, UK, JP)"},
    {Key::kGender, "defaults.gender", "--gender", "KORVANE_DEFAULT_GENDER", &Defaults::Gender, "",
     "Default gender for personas (male, female)"},
};

/// The row of a setting.
const Setting& SettingOf(Key id);

/// Where a resolved value came from.
enum class Source { kOption, kEnvironment, kFile, kDefault };

/// A setting's value and where it came from.
struct Resolved {
  std::string value;
  Source source = Source::kDefault;
};

/// A setting's value: `option` (the command line's text) when not empty, else its environment
/// variable when not empty, else the file's when not empty, else its fallback. The file is read
/// only when it is needed.
Resolved Resolve(Key id, std::string_view option);

/// The API key: the option, else KORVANE_API_KEY, else the file's (possibly empty).
std::string ResolveAPIKey(std::string_view option);
/// The base URL: the option, else KORVANE_API_URL, else the file's, else the default.
std::string ResolveAPIURL(std::string_view option);
/// The country default: the option, else KORVANE_DEFAULT_COUNTRY, else the file's.
std::string ResolveCountry(std::string_view option);
/// The gender default: the option, else KORVANE_DEFAULT_GENDER, else the file's.
std::string ResolveGender(std::string_view option);
/// Whether to ask for a persona: `value` when the user said so, else the environment, else the
/// file.
bool ResolvePersona(bool value, bool explicitly);

/// A key's stored value, or its fallback when that is empty; only the file is consulted.
Result<std::string> Get(std::string_view key);
/// What Get reads for a setting, from a record already loaded.
std::string ValueIn(const Config& c, const Setting& s);
/// Stores a key's value and saves through Update; an unknown key writes nothing.
Status Set(std::string_view key, std::string_view value, const Notify& warn);
/// Clears a key and saves through Update; an unknown key writes nothing.
Status Unset(std::string_view key, const Notify& warn);

}  // namespace keld::config
