// keld config: list, get, set and unset against a temporary home directory.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

TEST(ConfigCommand, ListWithNoFile) {
  TempHome home;
  // A new TempHome holds no configuration file, so list falls back to the built-in address and to
  // false for persona, marks the other three keys as not set, and still exits with 0.
  RunResult r = RunKeld({"config", "list"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "  api_key       (not set)\n"
            "  api_url       https://korvane.ai/api\n"
            "  defaults.persona  false\n"
            "  defaults.country  (not set)\n"
            "  defaults.gender  (not set)\n");
  // ls is another name for list, and --quiet does not silence it: the same text must come out.
  EXPECT_EQ(RunKeld({"config", "ls", "--quiet"}, home.path()).out, r.out);
  // JSON shows only what is stored, so the default address printed by the text form is absent
  // here.
  EXPECT_EQ(RunKeld({"--json", "config", "list"}, home.path()).out, "{\n  \"defaults\": {}\n}\n");
}

TEST(ConfigCommand, ListMasksTheKey) {
  struct Case {
    std::string key, shown;
  };
  // Masking keeps the first four and the last four characters. With nine, 1234...6789 hides just
  // the 5; with eight, the two halves would spell out the whole key, so four stars replace it.
  const Case cases[] = {
      {"123456789", "1234...6789"},
      {"12345678", "****"},  // never shown whole, however short
      {"kv_live_abcdefghijkl", "kv_l...ijkl"},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.WriteConfig("{\"api_key\": \"" + c.key + "\", \"api_url\": \"http://x/api\"}");
    RunResult r = RunKeld({"config", "list"}, home.path());
    // The key row comes first, so the output is cut at its first newline and the other rows are
    // left out of the comparison.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "  api_key       " + c.shown);
    // JSON shows the stored record whole.
    RunResult j = RunKeld({"config", "list", "--json"}, home.path());
    // The defaults object is printed although the file written above has none.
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
  // The steps share one home and depend on this order, as each sees what earlier ones stored. The
  // reply to set repeats the typed text, but persona is stored as a boolean: yes reads back as
  // false, 1 as true. Reading a country that is not set gives an empty line.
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
  // Unset removes the member itself, so neither api_key nor country is left behind, and persona is
  // a JSON boolean, not the typed 1.
  EXPECT_EQ(home.ReadConfig(), "{\n  \"defaults\": {\n    \"persona\": true\n  }\n}");
}

TEST(ConfigCommand, Failures) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Key names are case-sensitive. The argument count leaves out the command words, so "config set
  // api_key" has received 1.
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
  // rfind with position 0 can match only at the very start, which makes this a starts-with test.
  EXPECT_EQ(help.out.rfind("View and modify persistent CLI configuration.\n", 0), 0u);
}

TEST(ConfigCommand, SaveErrorKeepsTheOldFile) {
  TempHome home;
  // ASSERT stops the test here if nothing was stored, since the last check reads this value back.
  ASSERT_EQ(RunKeld({"config", "set", "defaults.gender", "female"}, home.path()).status, 0);
  // Make the directory unusable for the temporary file: replace it with a read-only copy for
  // non-root users, or point HOME below a regular file (root ignores permissions).
  RunResult r = RunKeld({"config", "set", "defaults.gender", "male"},
                        home.path() + "/.config/keld/config.json");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a directory"), std::string::npos) << r.err;
  // Read through the real home again, the file still holds the value from before the failed set.
  EXPECT_EQ(RunKeld({"config", "get", "defaults.gender"}, home.path()).out, "female\n");
}

}  // namespace
}  // namespace keld::e2e
