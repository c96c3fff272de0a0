// keld auth: the device-authorization login, the status of the key in effect, and logout.
#include "cmd/auth.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "api/device_login.h"
#include "cmd/commands.h"
#include "cmd/root.h"
#include "config/config.h"
#include "output/output.h"
#include "text/strings.h"
#include "text/utf8.h"
#include "tui/theme.h"

extern char** environ;

namespace keld::cmd {
namespace {

constexpr const char* kLoginLong =
    "Authenticate via your browser using the device authorization flow.\n\n"
    "This command will:\n"
    "  1. Generate a one-time code\n"
    "  2. Open your browser to approve it\n"
    "  3. Automatically save your API key\n\n"
    "The key is stored at ~/.config/keld/config.json";

constexpr const char* kSavedTo = "~/.config/keld/config.json";

// Testing hook: the length in milliseconds of one second of the device flow's clock (the poll
// interval and the code's lifetime), so tests can poll without waiting seconds. 1 to 1000.
constexpr const char* kPollUnitEnv = "KELD_POLL_UNIT_MS";

std::chrono::milliseconds PollUnit() {
  const char* v = std::getenv(kPollUnitEnv);
  if (v != nullptr && *v != '\0') {
    char* end = nullptr;
    errno = 0;
    long ms = std::strtol(v, &end, 10);
    if (errno == 0 && *end == '\0' && ms >= 1 && ms <= 1000) {
      return std::chrono::milliseconds(ms);
    }
  }
  return std::chrono::seconds(1);
}

Result<std::string> Poll(const std::string& root, const api::DeviceAuthorization& device) {
  return api::WaitForKey(root, device, PollUnit());
}

Status SaveKey(const std::string& key, const std::string& url_option) {
  auto st = config::Update(
      [&](config::Config& c) {
        c.APIKey = key;
        if (!url_option.empty()) {
          c.APIURL = config::ResolveAPIURL(url_option);
        }
        return config::Change::kSave;
      },
      output::Warn);
  if (!st) {
    return Fail("save config", st.error());
  }
  return {};
}

// The existing-key question; true when the user wants a new key.
bool ReplaceExistingKey(const std::string& key) {
  output::Out().Write("  Existing key: " + output::Dim(MaskKey(key, 12, 4)) + "\n");
  output::Out().Write("  Replace with a new key? [y/N]: ");
  output::FlushAll();
  // One line of standard input, read through stdio: the iostreams would set up every locale
  // facet at each start of keld.
  std::string line;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    line += static_cast<char>(c);
  }
  std::string answer = FirstWord(line);
  return answer == "y" || answer == "Y";
}

Status LoginStyled(const Context& ctx, const std::string& root,
                   const api::DeviceAuthorization& device, const std::string& approval) {
  output::Stream& out = output::Out();
  out.Write("\n");
  out.Write(tui::RenderCard("Authorize This Device",
                            tui::RenderKVBlock({{"Code", tui::AccentStyle.Render(device.UserCode)},
                                                {"URL", approval}})) +
            "\n");
  out.Write("\n");
  (void)openBrowser(approval);

  auto key = Call<std::string>(Form::kStyled, {"Waiting for browser authorization..."},
                               [root, device] { return Poll(root, device); });
  if (!key) {
    return std::unexpected(key.error());
  }
  if (Status st = SaveKey(*key, ctx.api_url); !st) {
    return st;
  }
  out.Write(tui::RenderSuccess("Authenticated successfully") + "\n");
  out.Write(tui::RenderKV("Key", MaskKey(*key, 12, 4)) + "\n");
  out.Write(tui::RenderKV("Saved to", kSavedTo) + "\n");
  return {};
}

Status LoginPlain(const Context& ctx, const std::string& root,
                  const api::DeviceAuthorization& device, const std::string& approval) {
  output::Stream& out = output::Out();
  out.Write("\n");
  output::Header("  Authorize this device");
  out.Write("\n");
  out.Write("  Your one-time code:  " + output::Bold(output::OneLine(device.UserCode)) + "\n");
  out.Write("\n");
  out.Write("  " + output::Dim("Open:") + " " + output::OneLine(approval) + "\n");
  out.Write("\n");
  if (openBrowser(approval)) {
    out.Write("  " + output::Dim("Browser opened automatically") + "\n");
  } else {
    out.Write("  " + output::Dim("Open the URL above in your browser") + "\n");
  }
  out.Write("\n");
  out.Write("  " + output::Dim("Waiting for approval..."));
  out.Flush();

  auto key = Poll(root, device);
  Status st = key ? SaveKey(*key, ctx.api_url) : Status(std::unexpected(key.error()));
  if (!st) {
    out.Write("\n");  // so the error line starts on a line of its own
    return st;
  }
  out.Write("\r\n");
  output::Success("Authenticated successfully");
  output::KV("Key", MaskKey(*key, 12, 4));
  output::KV("Saved to", kSavedTo);
  return {};
}

Status Login(const Context& ctx) {
  // Only a key in the file counts: one from the option or environment is not replaced here.
  if (std::string existing = config::Load().APIKey; !existing.empty()) {
    if (!ReplaceExistingKey(existing)) {
      output::Out().Write("\n");
      output::Success("Keeping existing key");
      return {};
    }
  }
  // A file that cannot be saved over is refused before the service hands out a key that would
  // then be lost.
  if (auto stored = config::LoadForChange(); !stored) {
    return Fail("save config", stored.error());
  }
  std::string root = api::ServiceRoot(config::ResolveAPIURL(ctx.api_url));
  auto device = api::RequestDeviceCode(root);
  if (!device) {
    return std::unexpected(device.error());
  }
  std::string approval = api::ApprovalURL(device->VerificationURL, device->UserCode);
  // There is no JSON form: --json and --quiet only rule out the styled one.
  if (ctx.form == Form::kStyled) {
    return LoginStyled(ctx, root, *device, approval);
  }
  return LoginPlain(ctx, root, *device, approval);
}

// Where a resolved setting came from, as `auth status` names it.
std::string SourceName(const config::Setting& setting, config::Source source) {
  switch (source) {
    case config::Source::kOption:
      return std::string(setting.option) + " flag";
    case config::Source::kEnvironment:
      return std::string(setting.env) + " env var";
    case config::Source::kFile:
      return "config file";
    case config::Source::kDefault:
      break;
  }
  return "default";
}

Status AuthStatus(const Context& ctx) {
  config::Resolved key = config::Resolve(config::Key::kAPIKey, ctx.api_key);
  if (key.value.empty()) {
    output::Error("Not authenticated");
    output::Out().Write("  Run: keld auth login\n");
    return {};
  }
  output::Success("Authenticated");
  output::KV("Key", MaskKey(key.value, 8, 4));
  output::KV("Source", SourceName(config::SettingOf(config::Key::kAPIKey), key.source));
  output::KV("API URL", config::ResolveAPIURL(ctx.api_url));
  return {};
}

Status Logout(const Context&) {
  bool removed = false;
  auto st = config::Update(
      [&](config::Config& c) {
        removed = !c.APIKey.empty();
        c.APIKey.clear();
        return removed ? config::Change::kSave : config::Change::kKeep;
      },
      output::Warn);
  if (!st) {
    return Fail("save config", st.error());
  }
  if (!removed) {
    output::Warn("No saved API key found");
    return {};
  }
  output::Success("API key removed");
  return {};
}

}  // namespace

std::string FirstWord(std::string_view line) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) {
    ++start;
  }
  std::size_t end = start;
  while (end < line.size() && !blank(line[end]) && line[end] != '\n') {
    ++end;
  }
  return std::string(line.substr(start, end - start));
}

bool IsWebURL(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  std::string scheme = text::AsciiLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

bool HasControlCharacter(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    text::Decoded d = text::DecodeAt(s, i);
    if (d.valid && (d.cp < 0x20 || (d.cp >= 0x7f && d.cp <= 0x9f))) {
      return true;
    }
    i += static_cast<std::size_t>(d.len);
  }
  return false;
}

Status openBrowser(const std::string& url) {
  // Anything but a web page (file:, javascript:, an option-like "-x") is not handed on, nor a
  // URL with control characters, which the opener could take for more than one.
  if (!IsWebURL(url)) {
    return Fail("not an http or https URL");
  }
  if (HasControlCharacter(url)) {
    return Fail("the URL holds a control character");
  }
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own process group, so ctrl+c on keld does not reach the browser; plain signal handling.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &files, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    return Fail("start xdg-open: " + std::string(std::strerror(rc)));
  }
  // Not waited for, but reaped whenever it ends, so no zombie stays behind. Without a thread
  // to spare it stays a zombie until keld exits, which is soon.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
  }
  return {};
}

void BuildAuth(cli::Command& group) {
  group.SetLong("Configure your KORVANE API key for CLI access.");
  group.AddCommand("login", "Authenticate with KORVANE")
      .SetLong(kLoginLong)
      .SetHandler(WithContext(Login));
  group.AddCommand("status", "Show authentication status").SetHandler(WithContext(AuthStatus));
  group.AddCommand("logout", "Remove saved API key").SetHandler(WithContext(Logout));
}

}  // namespace keld::cmd
