#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "json/reader_impl.h"  // Config is read only here, so its reader is instantiated here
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

// The directory part of a path: "." for a bare name, "/" for a name in the root.
std::string DirOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status WriteAll(int fd, std::string_view data, off_t offset, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(SystemError("write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string data;
  char buf[1024];  // small: a larger one would reach into fresh pages of stack at every start
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Fail(SystemError("read", path, errno));
    }
    if (n == 0) {
      return data;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether an open failed only because the file is not there (nor the directory it would be in).
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The file's bytes, or nothing when there is no file (a link to nowhere counts as none).
Result<std::optional<std::string>> ReadBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (Missing(errno)) {
      return std::optional<std::string>();
    }
    return Fail(SystemError("open", path, errno));
  }
  auto data = ReadAll(fd, path);
  close(fd);
  if (!data) {
    return Fail(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

// Where a save writes: the path itself, or the file its symbolic links end at (which need not
// exist yet), so a link into a dotfiles folder stays a link.
Result<std::string> Target(std::string path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      if (Missing(errno)) {
        return path;
      }
      return Fail(SystemError("stat", path, errno));
    }
    if (!S_ISLNK(st.st_mode)) {
      return path;
    }
    std::string link(PATH_MAX, '\0');
    ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
      return Fail(SystemError("readlink", path, errno));
    }
    link.resize(static_cast<std::size_t>(n));
    path = link.starts_with('/') ? link : DirOf(path) + "/" + link;
  }
  return Fail(SystemError("open", path, ELOOP));
}

// Refuses a file that exists but may not be written, as a write in place would: replacing it
// through a rename would get past its permissions.
Status CheckWritable(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return Missing(errno) ? Status() : Fail(SystemError("open", path, errno));
  }
  close(fd);
  return {};
}

// The permission a written file gets: an existing file's own, or owner-only.
enum class Mode { kKeepExisting, kOwnerOnly };

mode_t ModeFor(const std::string& path, Mode mode) {
  struct stat old {};
  if (mode == Mode::kKeepExisting && stat(path.c_str(), &old) == 0) {
    return old.st_mode & 07777;
  }
  return 0600;
}

// Finishes a save through the temporary file `fd` at `tmp`: readers see the old file or the new
// one, never a half-written one, and a full disk leaves the old file intact.
Status ReplaceThrough(int fd, const std::string& tmp, const std::string& path,
                      std::string_view data, mode_t mode) {
  auto fail = [&](Error e) -> Status {
    close(fd);
    unlink(tmp.c_str());
    return Fail(std::move(e));
  };
  if (fchmod(fd, mode) != 0) {
    return fail(SystemError("chmod", tmp, errno));
  }
  if (auto st = WriteAll(fd, data, 0, tmp); !st) {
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
  if (int dfd = open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);  // make the rename itself durable; failure here loses nothing already written
    close(dfd);
  }
  return {};
}

// Rewrites `path` where it is, for a directory that takes no new files. The new text goes over
// the old before the rest is cut off, and a failed write puts the old text back, so even a full
// disk leaves the file whole.
Status WriteInPlace(const std::string& path, std::string_view data, Mode mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    return Fail(SystemError("open", path, errno));
  }
  auto old = ReadAll(fd, path);
  if (!old) {
    close(fd);
    return Fail(old.error());
  }
  Status st = mode == Mode::kOwnerOnly && fchmod(fd, 0600) != 0
                  ? Fail(SystemError("chmod", path, errno))
                  : WriteAll(fd, data, 0, path);
  if (st && ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    st = Fail(SystemError("truncate", path, errno));
  }
  if (st && fsync(fd) != 0) {
    st = Fail(SystemError("sync", path, errno));
  }
  if (!st && WriteAll(fd, *old, 0, path)) {
    // Put the old text back; should that fail too, the error already says the save failed.
    (void)!ftruncate(fd, static_cast<off_t>(old->size()));
    (void)fsync(fd);
  }
  if (close(fd) != 0 && st) {
    st = Fail(SystemError("close", path, errno));
  }
  return st;
}

// Writes `data` to `path` through a temporary file in the same directory; when that directory
// refuses the temporary file, in place.
Status WriteFile(const std::string& path, std::string_view data, Mode mode) {
  mode_t wanted = ModeFor(path, mode);
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM) {
      return WriteInPlace(path, data, mode);
    }
    return Fail(SystemError("open", path + ".tmp", err));
  }
  return ReplaceThrough(fd, tmp, path, data, wanted);
}

// Whether a file holds nothing but blanks, so keeping a copy of it would keep nothing.
bool Blank(std::string_view data) {
  return data.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The file as a change finds it.
struct Stored {
  std::string path;    // the configuration file's own path
  std::string target;  // where a save writes (the end of its symbolic links)
  std::optional<std::string> bytes;
  Config config;
  std::optional<Error> unread;  // why the bytes did not read whole into the record
};

Result<Stored> ReadForChange() {
  Stored s;
  auto path = configPath();
  if (!path) {
    return Fail(path.error());
  }
  s.path = std::move(*path);
  auto bytes = ReadBytes(s.path);
  if (!bytes) {
    return Fail(bytes.error());
  }
  s.bytes = std::move(*bytes);
  auto target = Target(s.path);
  if (!target) {
    return Fail(target.error());
  }
  s.target = std::move(*target);
  if (auto st = CheckWritable(s.target); !st) {
    return Fail(st.error());
  }
  if (s.bytes && !Blank(*s.bytes)) {
    if (auto st = json::ReadInto(s.config, *s.bytes); !st) {
      s.unread = st.error();
    }
  }
  return s;
}

// Saves `c` at `target`, the end of the links from `path`.
Status SaveTo(const std::string& path, const std::string& target, const Config& c) {
  if (auto st = MakeDirs(DirOf(path)); !st) {
    return st;
  }
  if (auto st = CheckWritable(target); !st) {
    return st;
  }
  return WriteFile(target, json::Write(c, json::Layout::kIndented), Mode::kKeepExisting);
}

bool SwitchValue(std::string_view v) { return v == "true" || v == "1"; }

// Overloaded lambdas for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17, the fuzz build's).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A setting's stored value as text: a switch that is on reads as "true"; one that is off reads as
// empty, as the file leaves it out, so its fallback stands in for it.
std::string Read(const Config& c, const Member& member) {
  return std::visit(Overloaded{
                        [&](std::string Config::*m) { return c.*m; },
                        [&](std::string Defaults::*m) { return c.Defaults.*m; },
                        [&](bool Defaults::*m) { return std::string(c.Defaults.*m ? "true" : ""); },
                    },
                    member);
}

// Stores a setting's value from text; an empty text clears it (a switch turns off).
void Write(Config& c, const Member& member, std::string_view v) {
  std::visit(Overloaded{
                 [&](std::string Config::*m) { c.*m = v; },
                 [&](std::string Defaults::*m) { c.Defaults.*m = v; },
                 [&](bool Defaults::*m) { c.Defaults.*m = SwitchValue(v); },
             },
             member);
}

// SettingOf finds a row by its place in the table.
constexpr bool InKeyOrder() {
  for (std::size_t i = 0; i < std::size(kSettings); ++i) {
    if (kSettings[i].id != static_cast<Key>(i)) {
      return false;
    }
  }
  return true;
}
static_assert(InKeyOrder(), "kSettings lists the settings in the order of Key");

const Setting* FindKey(std::string_view key) {
  for (const Setting& s : kSettings) {
    if (s.key == key) {
      return &s;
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
  // A missing or unreadable file reads as empty; so does a malformed one, while a member of the
  // wrong type is skipped and the rest taken.
  if (auto bytes = ReadBytes(*path); bytes && *bytes) {
    (void)json::ReadInto(c, **bytes);
  }
  return c;
}

Status Save(const Config& c) {
  auto path = configPath();
  if (!path) {
    return Fail(path.error());
  }
  auto target = Target(*path);
  if (!target) {
    return Fail(target.error());
  }
  return SaveTo(*path, *target, c);
}

Result<Config> LoadForChange() {
  auto s = ReadForChange();
  if (!s) {
    return Fail(s.error());
  }
  return std::move(s->config);
}

Status Update(const std::function<Change(Config&)>& edit, const Notify& warn) {
  auto s = ReadForChange();
  if (!s) {
    return Fail(s.error());
  }
  if (edit(s->config) == Change::kKeep) {
    return {};
  }
  if (s->unread) {
    // The save keeps only what could be read; the rest must not vanish with the old file.
    std::string backup = s->path + ".bak";
    if (auto st = WriteFile(backup, *s->bytes, Mode::kOwnerOnly); !st) {
      return st;
    }
    warn("could not read " + s->path + " (" + s->unread->text() + "); its old content is kept in " +
         backup);
  }
  return SaveTo(s->path, s->target, s->config);
}

const Setting& SettingOf(Key id) { return kSettings[static_cast<std::size_t>(id)]; }

Resolved Resolve(Key id, std::string_view option) {
  const Setting& s = SettingOf(id);
  if (!option.empty()) {
    return {std::string(option), Source::kOption};
  }
  if (std::string v = Env(std::string(s.env).c_str()); !v.empty()) {
    return {std::move(v), Source::kEnvironment};
  }
  if (std::string v = Read(Load(), s.member); !v.empty()) {
    return {std::move(v), Source::kFile};
  }
  return {std::string(s.fallback), Source::kDefault};
}

std::string ResolveAPIKey(std::string_view option) { return Resolve(Key::kAPIKey, option).value; }

std::string ResolveAPIURL(std::string_view option) { return Resolve(Key::kAPIURL, option).value; }

std::string ResolveCountry(std::string_view option) { return Resolve(Key::kCountry, option).value; }

std::string ResolveGender(std::string_view option) { return Resolve(Key::kGender, option).value; }

bool ResolvePersona(bool value, bool explicitly) {
  std::string_view option = !explicitly ? "" : value ? "true" : "false";
  return SwitchValue(Resolve(Key::kPersona, option).value);
}

Result<std::string> Get(std::string_view key) {
  const Setting* s = FindKey(key);
  if (s == nullptr) {
    return Fail(UnknownKey(key));
  }
  return ValueIn(Load(), *s);
}

std::string ValueIn(const Config& c, const Setting& s) {
  std::string v = Read(c, s.member);
  return v.empty() ? std::string(s.fallback) : v;
}

Status Set(std::string_view key, std::string_view value, const Notify& warn) {
  const Setting* s = FindKey(key);
  if (s == nullptr) {
    return Fail(UnknownKey(key));
  }
  return Update(
      [&](Config& c) {
        Write(c, s->member, value);
        return Change::kSave;
      },
      warn);
}

Status Unset(std::string_view key, const Notify& warn) {
  const Setting* s = FindKey(key);
  if (s == nullptr) {
    return Fail(UnknownKey(key));
  }
  return Update(
      [&](Config& c) {
        Write(c, s->member, "");
        return Change::kSave;
      },
      warn);
}

}  // namespace keld::config
