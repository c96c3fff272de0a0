#include "config/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace keld::config {
namespace {

namespace fs = std::filesystem;

// A fresh home directory and a clean environment for every test.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/keld-config-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    for (const char* v : {"KORVANE_API_KEY", "KORVANE_API_URL", "KORVANE_DEFAULT_PERSONA",
                          "KORVANE_DEFAULT_COUNTRY", "KORVANE_DEFAULT_GENDER"}) {
      unsetenv(v);
    }
    old_umask_ = umask(022);
  }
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
  std::string ReadFile() const {
    std::ifstream in(File());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteFile(const std::string& s) const {
    fs::create_directories(Dir());
    std::ofstream(File()) << s;
  }
  static mode_t Mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  std::string home_;
  mode_t old_umask_ = 0;
};

TEST_F(ConfigTest, NoFileGivesDefaults) {
  EXPECT_EQ(Get("api_url").value(), kDefaultAPIURL);
  EXPECT_EQ(Get("defaults.persona").value(), "false");
  EXPECT_EQ(Get("api_key").value(), "");
  EXPECT_EQ(ResolveAPIKey(""), "");
  EXPECT_EQ(ResolveAPIURL(""), kDefaultAPIURL);
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigTest, SaveWritesExactLayoutAndModes) {
  ASSERT_TRUE(Save(Config{}));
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
  ASSERT_TRUE(Set("api_key", "one"));
  fs::permissions(File(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(Set("api_key", "two"));
  EXPECT_EQ(Mode(File()), 0640u);
  EXPECT_EQ(Get("api_key").value(), "two");
}

TEST_F(ConfigTest, KeysSetGetUnset) {
  struct Case {
    const char* key;
    const char* value;
    const char* want;
  };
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
    ASSERT_TRUE(Set(c.key, c.value)) << c.key;
    EXPECT_EQ(Get(c.key).value(), c.want) << c.key << "=" << c.value;
  }
  for (auto key : kKeys) {
    ASSERT_TRUE(Unset(key));
  }
  EXPECT_EQ(ReadFile(), "{\n  \"defaults\": {}\n}");
  EXPECT_EQ(Get("api_url").value(), kDefaultAPIURL);
}

TEST_F(ConfigTest, UnknownKeyWritesNothing) {
  for (auto op : {+[] { return Set("Defaults.Country", "US"); },
                  +[] { return Unset("defaults"); }}) {
    auto st = op();
    ASSERT_FALSE(st);
    ASSERT_NE(st.error().Find<ErrUnknownKey>(), nullptr);
  }
  auto st = Set("Defaults.Country", "US");
  EXPECT_EQ(st.error().text(), "unknown config key: Defaults.Country");
  EXPECT_EQ(st.error().Find<ErrUnknownKey>()->Key, "Defaults.Country");
  EXPECT_EQ(Get("nope").error().text(), "unknown config key: nope");
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigTest, MalformedFiles) {
  WriteFile("this is not json");
  setenv("KORVANE_API_KEY", "from-env", 1);
  EXPECT_EQ(ResolveAPIKey(""), "from-env");
  EXPECT_EQ(ResolveAPIURL(""), kDefaultAPIURL);
  unsetenv("KORVANE_API_KEY");
  ASSERT_TRUE(Set("defaults.country", "DE"));
  EXPECT_EQ(ReadFile(), "{\n  \"defaults\": {\n    \"country\": \"DE\"\n  }\n}");

  // A member of the wrong type is skipped; the others are still taken.
  WriteFile(R"({"api_key": 42, "api_url": "http://x/api", "defaults": {"persona": "yes", "gender": "m"}})");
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
  EXPECT_EQ(c.Defaults.Gender, "f\xEF\xBF\xBD");
  EXPECT_EQ(ResolveAPIKey(""), "kv_keep");
  ASSERT_TRUE(Set("defaults.persona", "true"));
  EXPECT_EQ(Get("api_key").value(), "kv_keep");
  EXPECT_EQ(Get("defaults.country").value(), "DE");
}

TEST_F(ConfigTest, ResolutionOrder) {
  ASSERT_TRUE(Set("api_key", "file-key"));
  ASSERT_TRUE(Set("api_url", "http://file/api"));
  ASSERT_TRUE(Set("defaults.persona", "true"));
  ASSERT_TRUE(Set("defaults.country", "FR"));
  ASSERT_TRUE(Set("defaults.gender", "male"));

  EXPECT_EQ(ResolveAPIKey(""), "file-key");
  EXPECT_EQ(ResolveAPIURL(""), "http://file/api");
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
  EXPECT_FALSE(ResolvePersona(false, true));
  EXPECT_EQ(ResolveCountry("GB"), "GB");
  EXPECT_EQ(ResolveGender("x"), "x");

  setenv("KORVANE_DEFAULT_PERSONA", "1", 1);
  EXPECT_TRUE(ResolvePersona(false, false));
  setenv("KORVANE_API_URL", "", 1);  // empty counts as not set
  EXPECT_EQ(ResolveAPIURL(""), "http://file/api");
}

TEST_F(ConfigTest, UnwritableDirectoryKeepsTheOldFile) {
  if (geteuid() == 0) {
    // root ignores directory permissions; make the directory path a file instead.
    ASSERT_TRUE(Set("api_key", "keep-me"));
    fs::path blocker = fs::path(home_) / "blocked";
    std::ofstream(blocker) << "x";
    setenv("HOME", (blocker / "sub").c_str(), 1);
    auto st = Set("api_key", "new");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().text().find("not a directory"), std::string::npos) << st.error().text();
    setenv("HOME", home_.c_str(), 1);
    EXPECT_EQ(Get("api_key").value(), "keep-me");
    return;
  }
  ASSERT_TRUE(Set("api_key", "keep-me"));
  fs::permissions(Dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto st = Set("api_key", "new");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("permission denied"), std::string::npos) << st.error().text();
  EXPECT_EQ(Get("api_key").value(), "keep-me");
}

TEST_F(ConfigTest, NoTemporaryFilesLeftBehind) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Set("api_key", std::to_string(i)));
  }
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Dir())) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ConfigTest, HomeFallsBackToThePasswordDatabase) {
  unsetenv("HOME");
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  auto path = configPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, std::string(pw->pw_dir) + "/.config/keld/config.json");
  setenv("HOME", "", 1);
  EXPECT_EQ(configPath().value(), std::string(pw->pw_dir) + "/.config/keld/config.json");
}

}  // namespace
}  // namespace keld::config
