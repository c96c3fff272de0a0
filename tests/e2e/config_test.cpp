// keld config: list, get, set and unset against a temporary home directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/unprivileged.h"

namespace keld::e2e {
namespace {

namespace fs = std::filesystem;

TEST(ConfigCommand, ListWithNoFile) {
  TempHome home;
  RunResult r = RunKeld({"config", "list"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "  api_key       (not set)\n"
            "  api_url       https://korvane.ai/api\n"
            "  defaults.persona  false\n"
            "  defaults.country  (not set)\n"
            "  defaults.gender  (not set)\n");
  EXPECT_EQ(RunKeld({"config", "ls", "--quiet"}, home.path()).out, r.out);
  EXPECT_EQ(RunKeld({"--json", "config", "list"}, home.path()).out, "{\n  \"defaults\": {}\n}\n");
}

TEST(ConfigCommand, ListMasksTheKey) {
  struct Case {
    std::string key, shown;
  };
  const Case cases[] = {
      {"123456789", "1234...6789"},
      {"12345678", "****"},  // never shown whole, however short
      {"kv_live_abcdefghijkl", "kv_l...ijkl"},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.WriteConfig("{\"api_key\": \"" + c.key + "\", \"api_url\": \"http://x/api\"}");
    RunResult r = RunKeld({"config", "list"}, home.path());
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "  api_key       " + c.shown);
    // JSON shows the stored record whole.
    RunResult j = RunKeld({"config", "list", "--json"}, home.path());
    EXPECT_EQ(j.out, "{\n  \"api_key\": \"" + c.key +
                         "\",\n  \"api_url\": \"http://x/api\",\n  \"defaults\": {}\n}\n");
  }
}

TEST(ConfigCommand, ListStyledCard) {
  TempHome home;
  RunResult r = RunKeld({"config", "list", "-i"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("╭"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Configuration"), std::string::npos);
  // RenderKV pads labels to 14; a longer one runs straight into its value.
  EXPECT_NE(r.out.find("    defaults.personafalse "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(ConfigCommand, SetGetUnset) {
  TempHome home;
  struct Step {
    std::vector<std::string> args;
    std::string out;
  };
  const Step steps[] = {
      {{"config", "set", "defaults.persona", "yes"}, "✓ Set defaults.persona = yes\n"},
      {{"config", "get", "defaults.persona"}, "false\n"},
      {{"config", "set", "defaults.persona", "1"}, "✓ Set defaults.persona = 1\n"},
      {{"config", "get", "defaults.persona"}, "true\n"},
      {{"config", "get", "defaults.country"}, "\n"},
      {{"config", "set", "defaults.country", "US", "--quiet"}, ""},
      {{"config", "get", "defaults.country", "--json"}, "US\n"},
      {{"config", "set", "api_key", "kv_secret_1234"}, "✓ Set api_key = kv_s...1234\n"},
      {{"config", "set", "api_key", "short"}, "✓ Set api_key = ****\n"},
      {{"config", "get", "api_key"}, "short\n"},
      {{"config", "unset", "defaults.country"}, "✓ Unset defaults.country\n"},
      {{"config", "unset", "api_key", "-q"}, ""},
  };
  for (const auto& s : steps) {
    RunResult r = RunKeld(s.args, home.path());
    EXPECT_EQ(r.status, 0) << s.args[1] << " " << s.args[2] << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << s.args[1] << " " << s.args[2];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(home.ReadConfig(), "{\n  \"defaults\": {\n    \"persona\": true\n  }\n}");
}

TEST(ConfigCommand, Failures) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"config", "get", "nope"}, "✗ unknown config key: nope\n"},
      {{"config", "set", "Defaults.Country", "US"}, "✗ unknown config key: Defaults.Country\n"},
      {{"config", "unset", "x"}, "✗ unknown config key: x\n"},
      {{"config", "set", "api_key"}, "✗ accepts 2 arg(s), received 1\n"},
      {{"config", "get"}, "✗ accepts 1 arg(s), received 0\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunKeld(c.args, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(home.ReadConfig(), "");  // never created

  // A group followed by an unknown word shows its help and succeeds.
  RunResult help = RunKeld({"config", "frobnicate"}, home.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("View and modify persistent CLI configuration.\n", 0), 0u);
}

TEST(ConfigCommand, SaveErrorKeepsTheOldFile) {
  TempHome home;
  ASSERT_EQ(RunKeld({"config", "set", "defaults.gender", "female"}, home.path()).status, 0);
  // Make the directory unusable for the temporary file: replace it with a read-only copy for
  // non-root users, or point HOME below a regular file (root ignores permissions).
  RunResult r = RunKeld({"config", "set", "defaults.gender", "male"},
                        home.path() + "/.config/keld/config.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a directory"), std::string::npos) << r.err;
  EXPECT_EQ(RunKeld({"config", "get", "defaults.gender"}, home.path()).out, "female\n");
}

// What the configuration tests store before a command runs: a key and a default beside it.
const char kStored[] = R"({"api_key": "kv_keep_0123456789", "defaults": {"country": "US"}})";

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every command that saves, each of which would otherwise write over the file.
const std::vector<std::vector<std::string>> kSavingCommands = {
    {"config", "set", "defaults.gender", "male"},
    {"config", "unset", "defaults.country"},
    {"auth", "logout"},
};

TEST(ConfigFile, SavesRefuseAFileTheyCannotReadOrWrite) {
  struct Case {
    const char* name;
    mode_t mode;
    std::string key_read;  // what reading-only commands find
  };
  const Case cases[] = {
      {"unreadable", 0000, ""},
      {"owner read-only", 0400, "kv_keep_0123456789"},
      {"read-only for all", 0444, "kv_keep_0123456789"},
  };
  for (const auto& c : cases) {
    for (const auto& command : kSavingCommands) {
      SCOPED_TRACE(std::string(c.name) + ": " + command[0] + " " + command[1]);
      TempHome home;
      home.WriteConfig(kStored);
      ASSERT_EQ(chmod(home.ConfigFile().c_str(), c.mode), 0);
      RunResult r = RunKeldUnprivileged(command, home.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "✗ save config: open " + home.ConfigFile() + ": permission denied\n");
      EXPECT_EQ(Read(home.ConfigFile()), kStored);
      EXPECT_EQ(Stat(home.ConfigFile()).st_mode & 07777, c.mode);
      EXPECT_EQ(Entries(home.path() + "/.config/keld"), std::vector<std::string>{"config.json"});
    }
    // Commands that only read take an unreadable file for no file.
    SCOPED_TRACE(c.name);
    TempHome home;
    home.WriteConfig(kStored);
    ASSERT_EQ(chmod(home.ConfigFile().c_str(), c.mode), 0);
    RunResult get = RunKeldUnprivileged({"config", "get", "api_key"}, home.path());
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, c.key_read + "\n");
    RunResult status = RunKeldUnprivileged({"auth", "status"}, home.path());
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.err, c.key_read.empty() ? "✗ Not authenticated\n" : "");
  }
}

TEST(ConfigFile, AMalformedFileIsKeptAsABackupBeforeTheSave) {
  const std::string old = std::string(kStored).insert(std::string(kStored).size() - 1, ",") + "\n";
  TempHome home;
  home.WriteConfig(old);
  const std::string backup = home.ConfigFile() + ".bak";
  std::ofstream(backup) << "an older copy";
  ASSERT_EQ(chmod(backup.c_str(), 0644), 0);
  // Reading takes it for an empty file.
  EXPECT_EQ(RunKeld({"config", "get", "defaults.country"}, home.path()).out, "\n");

  RunResult r = RunKeld({"config", "set", "defaults.gender", "male"}, home.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Set defaults.gender = male\n");
  // One warning line that names both files.
  EXPECT_TRUE(r.err.starts_with("! could not read " + home.ConfigFile() + " (")) << r.err;
  EXPECT_TRUE(r.err.ends_with("); its old content is kept in " + backup + "\n")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(Read(backup), old);
  EXPECT_EQ(Stat(backup).st_mode & 07777, 0600u);
  EXPECT_EQ(home.ReadConfig(), "{\n  \"defaults\": {\n    \"gender\": \"male\"\n  }\n}");

  // A file that reads well makes no copy and no warning.
  r = RunKeld({"config", "unset", "defaults.gender"}, home.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read(backup), old);
}

TEST(ConfigFile, ASymbolicLinkIsSavedThroughAndStays) {
  for (const auto& command : kSavingCommands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    TempHome home;
    const std::string dotfiles = home.path() + "/dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(home.path() + "/.config/keld");
    std::ofstream(dotfiles + "/keld.json") << kStored;
    ASSERT_EQ(chmod((dotfiles + "/keld.json").c_str(), 0640), 0);
    fs::create_symlink(dotfiles + "/keld.json", home.ConfigFile());

    RunResult r = RunKeld(command, home.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_symlink(home.ConfigFile()));
    EXPECT_EQ(fs::read_symlink(home.ConfigFile()).string(), dotfiles + "/keld.json");
    EXPECT_NE(Read(dotfiles + "/keld.json"), kStored);
    EXPECT_EQ(Read(dotfiles + "/keld.json"), home.ReadConfig());
    EXPECT_EQ(Stat(dotfiles + "/keld.json").st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dotfiles), std::vector<std::string>{"keld.json"});
  }
}

TEST(ConfigFile, ADirectoryThatTakesNoNewFilesGetsTheFileWrittenInPlace) {
  const std::string saved[] = {
      "{\n  \"api_key\": \"kv_keep_0123456789\",\n  \"defaults\": {\n    \"country\": \"US\",\n"
      "    \"gender\": \"male\"\n  }\n}",
      "{\n  \"api_key\": \"kv_keep_0123456789\",\n  \"defaults\": {}\n}",
      "{\n  \"defaults\": {\n    \"country\": \"US\"\n  }\n}",
  };
  for (std::size_t i = 0; i < kSavingCommands.size(); ++i) {
    SCOPED_TRACE(kSavingCommands[i][0] + " " + kSavingCommands[i][1]);
    TempHome home;
    home.WriteConfig(kStored);
    const std::string dir = home.path() + "/.config/keld";
    const ino_t inode = Stat(home.ConfigFile()).st_ino;
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    RunResult r = RunKeldUnprivileged(kSavingCommands[i], home.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(home.ReadConfig(), saved[i]);
    EXPECT_EQ(Stat(home.ConfigFile()).st_ino, inode);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"config.json"});
  }
  // Without a file to write there, the save fails naming the file it could not create.
  TempHome home;
  const std::string dir = home.path() + "/.config/keld";
  fs::create_directories(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
  RunResult r = RunKeldUnprivileged(kSavingCommands[0], home.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ save config: open " + home.ConfigFile() + ": permission denied\n");
  EXPECT_TRUE(Entries(dir).empty());
}

}  // namespace
}  // namespace keld::e2e
