/*
 * Exercises reading, changing and resolving the stored settings against real files, with expected
 * bytes, modes and error texts spelled out. The fixture points HOME at a temporary directory, so
 * the calls under test find their file there without being passed a path, and a test can move them
 * elsewhere by changing HOME. Warnings gather in a vector that the fixture hands to each change as
 * its callback. Cases that depend on permission bits run the change in a forked child, which sends
 * its outcome back as text, while the parent inspects the files afterwards. Table-driven tests
 * share one home across their rows, so each row resets what the previous one left.
 */
#include "config/config.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

namespace keld::config {
namespace {

namespace fs = std::filesystem;

// A fresh home directory and a clean environment for every test.
class ConfigTest : public ::testing::Test {
 protected:
  // The variables are cleared because they outrank the file, so a value from the caller's shell
  // would change the results. The umask is fixed at 022, under which plain creation gives 0755 and
  // 0644; the 0700 and 0600 expected below therefore have to come from the saving code.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/keld-config-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    for (const char* v : {"KORVANE_API_KEY", "KORVANE_API_URL", "KORVANE_DEFAULT_PERSONA",
                          "KORVANE_DEFAULT_COUNTRY", "KORVANE_DEFAULT_GENDER"}) {
      unsetenv(v);
    }
    old_umask_ = umask(022);
  }
  // Works from home_ and not from HOME, which a test may have changed or unset. Write permission
  // comes back first, since a directory left at 0500 would not let its owner delete the entries
  // inside.
  void TearDown() override {
    umask(old_umask_);
    fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add);
    if (fs::exists(Dir())) {
      fs::permissions(Dir(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(home_);
  }
  fs::path Dir() const { return fs::path(home_) / ".config" / "keld"; }
  fs::path File() const { return Dir() / "config.json"; }
  // A missing file reads as an empty string, which lets a test compare "no file" with an empty
  // expected text.
  std::string ReadFile() const {
    std::ifstream in(File());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call. Writing over an existing file keeps its mode.
  void WriteFile(const std::string& s) const {
    fs::create_directories(Dir());
    std::ofstream(File()) << s;
  }
  // Follows symbolic links, so a link reports its target's mode. The mask drops the file type and
  // keeps the permission, set-id and sticky bits.
  static mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string home_;
  mode_t old_umask_ = 0;
  std::vector<std::string> warnings_;
  // Copies the text, because the view is only good for the length of the call. It captures this,
  // so in a forked child it fills the child's own vector and the parent's stays as it was.
  Notify warn_ = [this](std::string_view w) { warnings_.emplace_back(w); };
};

TEST_F(ConfigTest, NoFileGivesDefaults) {
  EXPECT_EQ(Get("api_url").value(), kDefaultAPIURL);
  EXPECT_EQ(Get("defaults.persona").value(), "false");
  EXPECT_EQ(Get("api_key").value(), "");
  EXPECT_EQ(ResolveAPIKey(""), "");
  EXPECT_EQ(ResolveAPIURL(""), kDefaultAPIURL);
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigTest, SaveWritesExactLayoutAndModes) {
  ASSERT_TRUE(Save(Config{}));
  // An empty record still writes "defaults", the one member declared without the omit rule. The
  // layout has no newline at the end.
  EXPECT_EQ(ReadFile(), "{\n  \"defaults\": {}\n}");
  EXPECT_EQ(Mode(Dir()), 0700u);
  EXPECT_EQ(Mode(File()), 0600u);

  Config c;
  c.APIKey = "kv_<secret>&";
  c.Defaults.Persona = true;
  ASSERT_TRUE(Save(c));
  EXPECT_EQ(ReadFile(),
            "{\n  \"api_key\": \"kv_\\u003csecret\\u003e\\u0026\",\n  \"defaults\": {\n    "
            "\"persona\": true\n  }\n}");
  EXPECT_EQ(Load().APIKey, "kv_<secret>&");
}

TEST_F(ConfigTest, RewriteKeepsAnExistingMode) {
  ASSERT_TRUE(Set("api_key", "one", warn_));
  // 0640 differs from the 0600 of a new file. A save normally renames a new file over the old one,
  // so the mode survives only if it is carried across.
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(Set("api_key", "two", warn_));
  EXPECT_EQ(Mode(File()), 0640u);
  EXPECT_EQ(Get("api_key").value(), "two");
}

TEST_F(ConfigTest, KeysSetGetUnset) {
  struct Case {
    const char* key;
    const char* value;
    const char* want;
  };
  // The rows run in order on one file. A switch is stored as a bool: "yes" and "TRUE" store false,
  // which is left out and reads as the fallback "false", while "1" reads back as "true". The last
  // row writes an empty text over "female" and gets the empty fallback.
  const Case cases[] = {
      {"api_key", "kv_123", "kv_123"},
      {"api_url", "http://127.0.0.1:9/api", "http://127.0.0.1:9/api"},
      {"defaults.persona", "yes", "false"},
      {"defaults.persona", "TRUE", "false"},
      {"defaults.persona", "1", "true"},
      {"defaults.persona", "true", "true"},
      {"defaults.country", "US", "US"},
      {"defaults.gender", "female", "female"},
      {"defaults.gender", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Set(c.key, c.value, warn_)) << c.key;
    EXPECT_EQ(Get(c.key).value(), c.want) << c.key << "=" << c.value;
  }
  // Walks the table itself, so a setting added there is covered here too. With each one cleared,
  // the file is back to the layout of an empty record.
  for (const Setting& s : kSettings) {
    ASSERT_TRUE(Unset(s.key, warn_));
  }
  EXPECT_EQ(ReadFile(), "{\n  \"defaults\": {}\n}");
  EXPECT_EQ(Get("api_url").value(), kDefaultAPIURL);
}

TEST_F(ConfigTest, UnknownKeyWritesNothing) {
  // std::function gives the two lambdas one type, which the braced list needs. One key differs
  // from a real one only in case, and "defaults" names a group and not a setting, so matching has
  // to be exact.
  for (const auto& op :
       {std::function<Status()>([&] { return Set("Defaults.Country", "US", warn_); }),
        std::function<Status()>([&] { return Unset("defaults", warn_); })}) {
    auto st = op();
    ASSERT_FALSE(st);
    ASSERT_NE(st.error().Find<ErrUnknownKey>(), nullptr);
  }
  auto st = Set("Defaults.Country", "US", warn_);
  EXPECT_EQ(st.error().text(), "unknown config key: Defaults.Country");
  EXPECT_EQ(st.error().Find<ErrUnknownKey>()->Key, "Defaults.Country");
  EXPECT_EQ(Get("nope").error().text(), "unknown config key: nope");
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigTest, MalformedFiles) {
  WriteFile("this is not json");
  setenv("KORVANE_API_KEY", "from-env", 1);
  // The environment answers for the key although the file is broken, and the URL falls through the
  // unreadable file to its default.
  EXPECT_EQ(ResolveAPIKey(""), "from-env");
  EXPECT_EQ(ResolveAPIURL(""), kDefaultAPIURL);
  unsetenv("KORVANE_API_KEY");
  // Nothing could be read from the old text, so the new file holds the country alone.
  ASSERT_TRUE(Set("defaults.country", "DE", warn_));
  EXPECT_EQ(ReadFile(), "{\n  \"defaults\": {\n    \"country\": \"DE\"\n  }\n}");

  // A member of the wrong type is skipped; the others are still taken.
  WriteFile(
      R"({"api_key": 42, "api_url": "http://x/api", "defaults": {"persona": "yes", "gender": "m"}})");
  Config c = Load();
  EXPECT_EQ(c.APIKey, "");
  EXPECT_EQ(c.APIURL, "http://x/api");
  EXPECT_FALSE(c.Defaults.Persona);
  EXPECT_EQ(c.Defaults.Gender, "m");
}

// Numbers no 64-bit integer holds, lone surrogates and invalid UTF-8 read as a standard decoder
// reads them: the key beside them stays readable, and a save keeps it.
TEST_F(ConfigTest, WhatAStandardDecoderReadsKeepsTheKey) {
  WriteFile(
      "{\"api_key\": \"kv_keep\", \"note\": 12345678901234567890123, \"ratio\": 1e400,\n"
      " \"defaults\": {\"country\": \"DE\", \"x\": \"\\ud83d\", \"gender\": \"f\xE9\"}}");
  Config c = Load();
  EXPECT_EQ(c.APIKey, "kv_keep");
  EXPECT_EQ(c.Defaults.Country, "DE");
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(c.Defaults.Gender, "f\xEF\xBF\xBD");
  EXPECT_EQ(ResolveAPIKey(""), "kv_keep");
  ASSERT_TRUE(Set("defaults.persona", "true", warn_));
  EXPECT_EQ(Get("api_key").value(), "kv_keep");
  EXPECT_EQ(Get("defaults.country").value(), "DE");
  // The file read whole, so the save kept no backup and warned of nothing.
  EXPECT_TRUE(warnings_.empty());
  EXPECT_FALSE(fs::exists(File().string() + ".bak"));
}

TEST_F(ConfigTest, ResolutionOrder) {
  // The sources are stacked: the file first, then the environment, then options, with the lower
  // ones left in place. Each group of checks thus shows that the higher source wins over a value
  // that is really there.
  ASSERT_TRUE(Set("api_key", "file-key", warn_));
  ASSERT_TRUE(Set("api_url", "http://file/api", warn_));
  ASSERT_TRUE(Set("defaults.persona", "true", warn_));
  ASSERT_TRUE(Set("defaults.country", "FR", warn_));
  ASSERT_TRUE(Set("defaults.gender", "male", warn_));

  EXPECT_EQ(ResolveAPIKey(""), "file-key");
  EXPECT_EQ(ResolveAPIURL(""), "http://file/api");
  // The second argument says whether the user gave the option at all. With false the first
  // argument is ignored, so the file's "true" comes through.
  EXPECT_TRUE(ResolvePersona(false, false));
  EXPECT_EQ(ResolveCountry(""), "FR");
  EXPECT_EQ(ResolveGender(""), "male");

  setenv("KORVANE_API_KEY", "env-key", 1);
  setenv("KORVANE_API_URL", "http://env/api", 1);
  setenv("KORVANE_DEFAULT_PERSONA", "TRUE", 1);  // not "true" or "1": false, over the file
  setenv("KORVANE_DEFAULT_COUNTRY", "US", 1);
  setenv("KORVANE_DEFAULT_GENDER", "female", 1);
  EXPECT_EQ(ResolveAPIKey(""), "env-key");
  EXPECT_EQ(ResolveAPIURL(""), "http://env/api");
  EXPECT_FALSE(ResolvePersona(false, false));
  EXPECT_EQ(ResolveCountry(""), "US");
  EXPECT_EQ(ResolveGender(""), "female");
  // Get reads the file only.
  EXPECT_EQ(Get("api_key").value(), "file-key");

  EXPECT_EQ(ResolveAPIKey("opt-key"), "opt-key");
  EXPECT_EQ(ResolveAPIURL("http://opt/api"), "http://opt/api");
  EXPECT_TRUE(ResolvePersona(true, true));
  // An explicit no is a value in its own right and does not count as "not given".
  EXPECT_FALSE(ResolvePersona(false, true));
  EXPECT_EQ(ResolveCountry("GB"), "GB");
  EXPECT_EQ(ResolveGender("x"), "x");

  setenv("KORVANE_DEFAULT_PERSONA", "1", 1);
  EXPECT_TRUE(ResolvePersona(false, false));
  setenv("KORVANE_API_URL", "", 1);  // empty counts as not set
  EXPECT_EQ(ResolveAPIURL(""), "http://file/api");
}

// Every setting walks the same ladder, and says where its value came from.
TEST_F(ConfigTest, ResolutionSources) {
  struct Case {
    Key id;
    const char* key;  // in the file
    const char* env;
    const char* stored;  // a value the file keeps
    const char* fallback;
  };
  // Each stored text must read back unchanged: a persona stored as "1" would come back as "true"
  // and fail the comparison. The URL's fallback is written out, so a change to the constant shows
  // up here.
  const Case cases[] = {
      {Key::kAPIKey, "api_key", "KORVANE_API_KEY", "file-key", ""},
      {Key::kAPIURL, "api_url", "KORVANE_API_URL", "http://file/api", "https://korvane.ai/api"},
      {Key::kPersona, "defaults.persona", "KORVANE_DEFAULT_PERSONA", "true", "false"},
      {Key::kCountry, "defaults.country", "KORVANE_DEFAULT_COUNTRY", "FR", ""},
      {Key::kGender, "defaults.gender", "KORVANE_DEFAULT_GENDER", "male", ""},
  };
  auto Is = [](const Resolved& r, std::string_view value, Source source) {
    return r.value == value && r.source == source;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingOf(c.id).key, c.key);
    EXPECT_TRUE(Is(Resolve(c.id, ""), c.fallback, Source::kDefault)) << c.key;
    ASSERT_TRUE(Set(c.key, c.stored, warn_));
    EXPECT_TRUE(Is(Resolve(c.id, ""), c.stored, Source::kFile)) << c.key;
    // Resolve hands back the raw text even for the switch, so persona yields "from-env" here;
    // turning text into yes or no is left to ResolvePersona.
    setenv(c.env, "from-env", 1);
    EXPECT_TRUE(Is(Resolve(c.id, ""), "from-env", Source::kEnvironment)) << c.key;
    EXPECT_TRUE(Is(Resolve(c.id, "opt"), "opt", Source::kOption)) << c.key;
    setenv(c.env, "", 1);  // empty counts as not set
    EXPECT_TRUE(Is(Resolve(c.id, ""), c.stored, Source::kFile)) << c.key;
    // The variable and the stored value are both removed, so the last check sees the fallback
    // again and the next row starts from an empty ladder.
    unsetenv(c.env);
    ASSERT_TRUE(Unset(c.key, warn_));
    EXPECT_TRUE(Is(Resolve(c.id, ""), c.fallback, Source::kDefault)) << c.key;
  }
}

TEST_F(ConfigTest, ABlockedDirectoryKeepsTheOldFile) {
  ASSERT_TRUE(Set("api_key", "keep-me", warn_));
  // Where a directory is needed there is a regular file: this fails for root too.
  fs::path blocker = fs::path(home_) / "blocked";
  std::ofstream(blocker) << "x";
  // The path now runs through a regular file, so the first directory to be created, blocked/sub,
  // fails with "not a directory". The error names that directory and not the whole config path.
  setenv("HOME", (blocker / "sub").c_str(), 1);
  auto st = Set("api_key", "new", warn_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "mkdir " + (blocker / "sub").string() + ": not a directory");
  // The path is worked out anew on each call, so putting HOME back is enough to reach the first
  // file again.
  setenv("HOME", home_.c_str(), 1);
  EXPECT_EQ(Get("api_key").value(), "keep-me");
}

// The outcome of a save as one line: "ok" or the error, then any warnings.
std::string Outcome(const Status& st, const std::vector<std::string>& warnings) {
  std::string out = st ? "ok" : st.error().text();
  for (const auto& w : warnings) {
    out += "\nwarning: " + w;
  }
  return out;
}

// Runs `body` in a child process as nobody (65534) when this process is root, whom permission
// bits do not stop, and returns what it returned. The home directory is handed to that user.
class AsUserTest : public ConfigTest {
 protected:
  static constexpr uid_t kNobody = 65534;

  // The body runs in a copy of the process: what it does to warnings_, limits or signal handlers
  // is lost when the child exits, and a failed EXPECT inside it would not fail the test. Whatever
  // matters has to be in the returned string. Changes to files do last, and the parent checks
  // those.
  std::string AsUser(const std::function<std::string()>& body) {
    if (geteuid() == 0) {
      // lchown changes a link itself and not what it points to. The iterator does not yield home_,
      // which is why it gets its own chown below.
      for (const auto& e : fs::recursive_directory_iterator(home_)) {
        EXPECT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
      }
      EXPECT_EQ(chown(home_.c_str(), kNobody, kNobody), 0);
    }
    int fds[2];
    if (pipe(fds) != 0) {
      return "pipe failed";
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string result;
      // Groups go first and the user id last, since a process that has given up root may no longer
      // change its groups.
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        result = std::string("cannot drop privileges: ") + std::strerror(errno);
      } else {
        result = body();
      }
      (void)!write(fds[1], result.data(), result.size());
      // _exit skips the exit handlers and the flushing of output buffers inherited from the test
      // runner, which would otherwise happen twice.
      _exit(0);
    }
    // The parent's copy of the write end must be closed, or the read below would never see the end
    // of the data.
    close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    // An interrupted read returns -1 with EINTR and is tried again; the max turns that -1 into an
    // append of zero bytes. The pipe is drained before waitpid, so a child with more output than
    // the pipe holds cannot block for ever.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      result.append(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return result;
  }

  // A change through each of the ways the commands save.
  std::string SetGender() {
    return AsUser([this] { return Outcome(Set("defaults.gender", "male", warn_), warnings_); });
  }

  // Tells the two ways of saving apart: a write in place keeps the inode, a rename over the file
  // brings a new one.
  static ino_t Inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_ino;
  }
};

// Written on one line, unlike the indented layout of Save, so even a save that changed no value
// would show in a byte comparison.
const char kStored[] = R"({"api_key": "kv_keep", "defaults": {"country": "US"}})";

TEST_F(AsUserTest, AFileThatCannotBeReadOrWrittenIsNeverReplaced) {
  struct Case {
    const char* name;
    fs::perms mode;
    bool readable;  // what reading-only commands still find
  };
  const Case cases[] = {
      {"unreadable", fs::perms::none, false},
      {"owner read-only", fs::perms::owner_read, true},
      {"read-only for all", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
       true},
  };
  // Each operation runs against each mode. The last one only loads, which shows that the refusal
  // comes at the read, before anything is edited or written.
  const std::pair<const char*, std::function<Status()>> ops[] = {
      {"set", [this] { return Set("defaults.gender", "male", warn_); }},
      {"unset", [this] { return Unset("defaults.country", warn_); }},
      {"update",
       [this] {
         return Update(
             [](Config& c) {
               c.APIKey.clear();
               return Change::kSave;
             },
             warn_);
       }},
      {"load for a change",
       []() -> Status {
         auto c = LoadForChange();
         return c ? Status() : Fail(c.error());
       }},
  };
  for (const auto& c : cases) {
    for (const auto& [op_name, op] : ops) {
      SCOPED_TRACE(std::string(c.name) + ", " + op_name);
      WriteFile(kStored);
      fs::permissions(File(), c.mode);
      std::string got = AsUser([&] {
        // Load runs in the child before the operation, so it meets the same permissions. A
        // read-only file still yields its key, while an unreadable one reads as empty without an
        // error.
        std::string key = Load().APIKey;  // what reading-only commands see
        return Outcome(op(), warnings_) + "\nread: " + key;
      });
      EXPECT_EQ(got, "open " + File().string() +
                         ": permission denied\nread: " + (c.readable ? "kv_keep" : ""));
      EXPECT_EQ(ReadFile(), kStored);
      EXPECT_EQ(Mode(File()), static_cast<mode_t>(c.mode));
      EXPECT_FALSE(fs::exists(File().string() + ".bak"));
    }
  }
}

TEST_F(ConfigTest, AMalformedFileIsKeptBesideTheNewOne) {
  struct Case {
    const char* name;
    std::string old;
    std::string saved;  // the new file after setting defaults.gender
    bool kept;          // whether the old bytes had to be kept
  };
  // With the trailing comma the text as a whole is not JSON, so even the visible api_key is not
  // carried over and survives only in the copy. Empty and blank files hold nothing worth keeping.
  const Case cases[] = {
      {"trailing comma", R"({"api_key": "kv_keep", "defaults": {"country": "US"},})",
       "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}", true},
      {"not json", "api_key = kv_keep\n", "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}",
       true},
      // What could be read is saved again; the member that could not is kept in the copy.
      {"wrong type", R"({"api_key": 42, "api_url": "http://x/api"})",
       "{\n  \"api_url\": \"http://x/api\",\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}",
       true},
      {"empty", "", "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}", false},
      {"blank", " \n\t\n", "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}", false},
      {"valid", R"({"api_key": "kv_keep"})",
       "{\n  \"api_key\": \"kv_keep\",\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}",
       false},
  };
  const fs::path backup = File().string() + ".bak";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all rows, and the count below expects only this row's warning.
    warnings_.clear();
    WriteFile(c.old);
    // An older copy is replaced, and the new one is the owner's alone whatever the old one was.
    std::ofstream(backup) << "an older copy";
    // Set to 0604 in each row, so a copy that merely kept the old mode would fail the 0600 check.
    fs::permissions(backup,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(Set("defaults.gender", "male", warn_));
    EXPECT_EQ(ReadFile(), c.saved);
    std::ifstream in(backup);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!c.kept) {
      // The seeded text is still there, which shows that a file that read well, or held nothing,
      // leaves an earlier copy alone.
      EXPECT_EQ(kept, "an older copy");
      EXPECT_TRUE(warnings_.empty());
      continue;
    }
    EXPECT_EQ(kept, c.old);
    EXPECT_EQ(Mode(backup), 0600u);
    ASSERT_EQ(warnings_.size(), 1u);
    const std::string& w = warnings_[0];
    // Only the frame of the message is compared; the reason in parentheses may vary but must not
    // break the line.
    EXPECT_TRUE(w.starts_with("could not read " + File().string() + " (")) << w;
    EXPECT_TRUE(w.ends_with("); its old content is kept in " + backup.string())) << w;
    EXPECT_EQ(w.find('\n'), std::string::npos) << w;
  }
}

TEST_F(ConfigTest, ASymbolicLinkStaysALink) {
  const fs::path dotfiles = fs::path(home_) / "dotfiles";
  const fs::path target = dotfiles / "keld.json";
  struct Case {
    const char* name;
    std::string link;    // what config.json points to
    bool target_exists;  // a link to nowhere is saved where it points
  };
  // The relative link is resolved from the directory that holds it: two levels up from
  // .config/keld is the home directory. In the last row config.json leads to hop, and hop to the
  // target.
  const Case cases[] = {
      {"absolute", target.string(), true},
      {"relative", "../../dotfiles/keld.json", true},
      {"to nowhere yet", target.string(), false},
      {"through a second link", (fs::path(home_) / "hop").string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from nothing. Removing a link or the directory around it does not touch the
    // target, so dotfiles is cleared separately.
    fs::remove_all(dotfiles);
    fs::remove_all(Dir());
    fs::remove(fs::path(home_) / "hop");
    fs::create_directories(dotfiles);
    fs::create_directories(Dir());
    fs::create_symlink(target, fs::path(home_) / "hop");
    if (c.target_exists) {
      std::ofstream(target) << kStored;
      // Creation under umask 022 would give 0644; with 0600 set here, the mode check below holds
      // for an existing target and a new one alike.
      fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::create_symlink(c.link, File());

    ASSERT_TRUE(Set("defaults.gender", "male", warn_));
    EXPECT_TRUE(fs::is_symlink(File()));
    // The link's own text must be unchanged too: a relative link may not come back as an absolute
    // one.
    EXPECT_EQ(fs::read_symlink(File()), c.link);
    std::ifstream in(target);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, c.target_exists ? "{\n  \"api_key\": \"kv_keep\",\n  \"defaults\": {\n    "
                                       "\"country\": \"US\",\n    \"gender\": \"male\"\n  }\n}"
                                     : "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}");
    EXPECT_EQ(Mode(target), 0600u);
    // The temporary file was made beside the target, and nothing is left of it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dotfiles)) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"keld.json"});
  }
}

TEST_F(AsUserTest, ADirectoryThatTakesNoNewFilesIsWrittenInPlace) {
  WriteFile(kStored);
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const ino_t inode = Inode(File());
  // 0500 lets the owner enter and list the directory but not add or rename entries, so no
  // temporary file can be made, while the file itself stays writable.
  fs::permissions(Dir(), fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(SetGender(), "ok");
  EXPECT_EQ(ReadFile(),
            "{\n  \"api_key\": \"kv_keep\",\n  \"defaults\": {\n    \"country\": \"US\",\n    "
            "\"gender\": \"male\"\n  }\n}");
  EXPECT_EQ(Inode(File()), inode);
  EXPECT_EQ(Mode(File()), 0640u);

  // A shorter text leaves nothing of the longer one behind.
  EXPECT_EQ(AsUser([this] { return Outcome(Unset("api_key", warn_), warnings_); }), "ok");
  EXPECT_EQ(ReadFile(),
            "{\n  \"defaults\": {\n    \"country\": \"US\",\n    \"gender\": \"male\"\n  }\n}");

  // A write that fails half-way puts the old text back: here the file may not grow.
  const std::string before = ReadFile();
  std::string got = AsUser([&] {
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default; ignored,
    // the write fails with "file too large" instead. This is set in the child so that the parent
    // keeps no limit.
    signal(SIGXFSZ, SIG_IGN);
    // The old text is 65 bytes and the new one, with its api_url line, 115. The write can
    // therefore get no further than byte 65, and putting the old text back just fits.
    rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    setrlimit(RLIMIT_FSIZE, &limit);
    return Outcome(Set("api_url", "http://a-long-address.example/api", warn_), warnings_);
  });
  EXPECT_EQ(got, "write " + File().string() + ": file too large");
  EXPECT_EQ(ReadFile(), before);
}

TEST_F(AsUserTest, ADirectoryThatTakesNoNewFilesAndNoFileToWriteIsAnError) {
  struct Case {
    const char* name;
    std::string file;    // empty: none
    bool backup_exists;  // a malformed file needs its copy written first
    std::string error;   // the file that could not be opened
  };
  const std::string file = File().string();
  // The copy comes before the save, so when it cannot be created the error names the .bak file and
  // the malformed text stays untouched. Where both files already exist, both can be written over
  // and the change succeeds.
  const Case cases[] = {
      {"no file", "", false, file},
      {"malformed, no older copy", "{,}", false, file + ".bak"},
      {"malformed, an older copy to write over", "{,}", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the first row the directory does not exist yet, and the error code keeps that from
    // throwing. In later rows it is at 0500 and must be writable again before it can be cleared.
    std::error_code ec;  // the previous case's directory, if any, can be cleared again
    fs::permissions(Dir(), fs::perms::owner_all, ec);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    if (!c.file.empty()) {
      WriteFile(c.file);
    }
    if (c.backup_exists) {
      std::ofstream(file + ".bak") << "older";
    }
    fs::permissions(Dir(), fs::perms::owner_read | fs::perms::owner_exec);
    std::string got = SetGender();
    if (c.error.empty()) {
      EXPECT_TRUE(got.starts_with("ok\nwarning: could not read ")) << got;
      EXPECT_EQ(ReadFile(), "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}");
      continue;
    }
    EXPECT_EQ(got, "open " + c.error + ": permission denied");
    // After a failure the old content is unchanged; in the row without a file, the empty text
    // matches the missing file.
    EXPECT_EQ(ReadFile(), c.file);
  }
}

TEST_F(ConfigTest, NoTemporaryFilesLeftBehind) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Set("api_key", std::to_string(i), warn_));
  }
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir())) {
    ++files;
  }
  // Only config.json may remain: no temporary file, and no .bak either, since each save found a
  // file it could read.
  EXPECT_EQ(files, 1);
}

TEST_F(ConfigTest, HomeFallsBackToThePasswordDatabase) {
  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // Only the path is asked for, because it now lies in the real home directory of the user running
  // the tests, where nothing may be written.
  auto path = configPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::string(pw->pw_dir) + "/.config/keld/config.json");
  // An empty HOME counts as not set; taken literally, it would put the file under the root
  // directory.
  setenv("HOME", "", 1);
  EXPECT_EQ(configPath().value(), std::string(pw->pw_dir) + "/.config/keld/config.json");
}

}  // namespace
}  // namespace keld::config
