#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace keld::config {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "op path: reason", with the system's reason in lower case like the rest of the program's errors.
Error SystemError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return Error(std::string(op) + " " + path + ": " + reason);
}

Result<std::string> HomeDir() {
  if (std::string home = Env("HOME"); !home.empty()) {
    return home;
  }
  // Without HOME the password database still knows where the user lives; a path relative
  // to the current directory would scatter configuration files around.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir && *pw->pw_dir) {
    return std::string(pw->pw_dir);
  }
  return Fail("cannot determine the home directory: HOME is not set");
}

Status MakeDirs(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') {
      continue;
    }
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(SystemError("mkdir", part, errno));
    }
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    return Fail(SystemError("mkdir", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Fail(SystemError("mkdir", dir, ENOTDIR));
  }
  return {};
}

Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(SystemError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes `data` to `path` through a temporary file in the same directory, so readers see the
// old file or the new one, never a half-written one, and a full disk leaves the old file intact.
Status ReplaceFile(const std::string& path, std::string_view data) {
  std::string dir = path.substr(0, path.rfind('/'));
  mode_t mode = 0600;
  struct stat old {};
  if (stat(path.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  }
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    return Fail(SystemError("open", tmp.substr(0, tmp.size() - 7) + ".tmp", errno));
  }
  auto fail = [&](Error e) -> Status {
    close(fd);
    unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (fchmod(fd, mode) != 0) {
    return fail(SystemError("chmod", tmp, errno));
  }
  if (auto st = WriteAll(fd, data, tmp); !st) {
    return fail(st.error());
  }
  if (fsync(fd) != 0) {
    return fail(SystemError("sync", tmp, errno));
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(SystemError("close", tmp, err));
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return Fail(SystemError("rename", path, err));
  }
  if (int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    fsync(dfd);  // make the rename itself durable; failure here loses nothing already written
    close(dfd);
  }
  return {};
}

bool PersonaValue(std::string_view v) { return v == "true" || v == "1"; }

// The field behind each key, as a setter and a getter.
struct KeyOps {
  std::string_view key;
  std::string (*get)(const Config&);
  void (*set)(Config&, std::string_view);
};

const KeyOps kOps[] = {
    {"api_key", [](const Config& c) { return c.APIKey; },
     [](Config& c, std::string_view v) { c.APIKey = v; }},
    {"api_url",
     [](const Config& c) { return c.APIURL.empty() ? std::string(kDefaultAPIURL) : c.APIURL; },
     [](Config& c, std::string_view v) { c.APIURL = v; }},
    {"defaults.persona",
     [](const Config& c) { return std::string(c.Defaults.Persona ? "true" : "false"); },
     [](Config& c, std::string_view v) { c.Defaults.Persona = PersonaValue(v); }},
    {"defaults.country", [](const Config& c) { return c.Defaults.Country; },
     [](Config& c, std::string_view v) { c.Defaults.Country = v; }},
    {"defaults.gender", [](const Config& c) { return c.Defaults.Gender; },
     [](Config& c, std::string_view v) { c.Defaults.Gender = v; }},
};

const KeyOps* FindKey(std::string_view key) {
  for (const auto& op : kOps) {
    if (op.key == key) {
      return &op;
    }
  }
  return nullptr;
}

Error UnknownKey(std::string_view key) {
  return Error::With("unknown config key: " + std::string(key), ErrUnknownKey{std::string(key)});
}

}  // namespace

Result<std::string> configPath() {
  auto home = HomeDir();
  if (!home) {
    return home;
  }
  return *home + "/.config/keld/config.json";
}

Config Load() {
  Config c;
  auto path = configPath();
  if (!path) {
    return c;
  }
  int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return c;
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n < 0) {
        data.clear();  // unreadable: treat as missing
      }
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  // A malformed file reads as empty; a member of the wrong type is skipped, the rest taken.
  (void)json::ReadInto(c, data);
  return c;
}

Status Save(const Config& c) {
  auto path = configPath();
  if (!path) {
    return Fail(path.error());
  }
  if (auto st = MakeDirs(path->substr(0, path->rfind('/'))); !st) {
    return st;
  }
  return ReplaceFile(*path, json::Write(c, json::Layout::kIndented));
}

std::string ResolveAPIKey(std::string_view option) {
  if (!option.empty()) {
    return std::string(option);
  }
  if (std::string v = Env("KORVANE_API_KEY"); !v.empty()) {
    return v;
  }
  return Load().APIKey;
}

std::string ResolveAPIURL(std::string_view option) {
  if (!option.empty()) {
    return std::string(option);
  }
  if (std::string v = Env("KORVANE_API_URL"); !v.empty()) {
    return v;
  }
  if (std::string v = Load().APIURL; !v.empty()) {
    return v;
  }
  return std::string(kDefaultAPIURL);
}

std::string ResolveCountry(std::string_view option) {
  if (!option.empty()) {
    return std::string(option);
  }
  if (std::string v = Env("KORVANE_DEFAULT_COUNTRY"); !v.empty()) {
    return v;
  }
  return Load().Defaults.Country;
}

std::string ResolveGender(std::string_view option) {
  if (!option.empty()) {
    return std::string(option);
  }
  if (std::string v = Env("KORVANE_DEFAULT_GENDER"); !v.empty()) {
    return v;
  }
  return Load().Defaults.Gender;
}

bool ResolvePersona(bool value, bool explicitly) {
  if (explicitly) {
    return value;
  }
  if (std::string v = Env("KORVANE_DEFAULT_PERSONA"); !v.empty()) {
    return PersonaValue(v);
  }
  return Load().Defaults.Persona;
}

Result<std::string> Get(std::string_view key) {
  const KeyOps* op = FindKey(key);
  if (op == nullptr) {
    return Fail(UnknownKey(key));
  }
  return op->get(Load());
}

Status Set(std::string_view key, std::string_view value) {
  const KeyOps* op = FindKey(key);
  if (op == nullptr) {
    return Fail(UnknownKey(key));
  }
  Config c = Load();
  op->set(c, value);
  return Save(c);
}

Status Unset(std::string_view key) {
  const KeyOps* op = FindKey(key);
  if (op == nullptr) {
    return Fail(UnknownKey(key));
  }
  Config c = Load();
  op->set(c, key == "defaults.persona" ? "false" : "");
  return Save(c);
}

}  // namespace keld::config
