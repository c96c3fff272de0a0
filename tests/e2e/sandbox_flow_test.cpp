// An agent's whole flow against keld-sandbox, the local stand-in service: log in, create,
// receive mail, wait, verify, read, extend, delete — through the built keld and nothing else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "api/records.h"
#include "e2e/harness.h"
#include "e2e/sandbox.h"
#include "json/reader.h"

namespace keld::e2e {
namespace {

class SandboxFlow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(sandbox_.url().empty()) << "keld-sandbox did not start"; }

  // Runs keld with the home's configuration only (no key or URL in the environment).
  RunResult Keld(const std::vector<std::string>& args) {
    return RunKeld(args, home_.path(), {{"PATH", home_.path()}, {"KELD_POLL_UNIT_MS", "5"}});
  }

  Sandbox sandbox_;
  TempHome home_;
};

TEST_F(SandboxFlow, AnAgentsWholeFlow) {
  // Log in: the device request is approved at once, and the key and URL are saved.
  RunResult login = Keld({"auth", "login", "--api-url", sandbox_.url()});
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  EXPECT_NE(login.out.find("✓ Authenticated successfully"), std::string::npos) << login.out;
  EXPECT_NE(home_.ReadConfig().find("\"api_key\": \"" + sandbox_.key() + "\""), std::string::npos);
  EXPECT_NE(home_.ReadConfig().find("\"api_url\": \"" + sandbox_.url() + "\""), std::string::npos);

  // Create an identity with a persona; the password is in this reply only.
  RunResult created = Keld({"create", "--persona", "--country", "DE", "--label", "flow", "--json"});
  ASSERT_EQ(created.status, 0) << created.err;
  auto identity = json::Read<api::Identity>(created.out);
  ASSERT_TRUE(identity) << created.out;
  ASSERT_TRUE(identity->Password.has_value());
  ASSERT_TRUE(identity->Persona.has_value());
  EXPECT_EQ(identity->Persona->Country, "DE");
  EXPECT_EQ(identity->Label, "flow");
  const std::string id = identity->ID;

  RunResult listed = Keld({"list", "--quiet"});
  EXPECT_EQ(listed.out, id + "\n");

  // A mail with a code arrives while keld waits for it.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sandbox_.Deliver(identity->Email, "Confirm your account",
                               "Welcome! Your verification code is 739201. It expires soon."),
              0);
  });
  RunResult waited = Keld({"wait", id, "--timeout", "20", "--json"});
  sender.join();
  ASSERT_EQ(waited.status, 0) << waited.err;
  auto result = json::Read<api::WaitResult>(waited.out);
  ASSERT_TRUE(result) << waited.out;
  EXPECT_FALSE(result->TimedOut);
  ASSERT_TRUE(result->Message.has_value());
  EXPECT_EQ(result->Message->Subject, "Confirm your account");

  RunResult code = Keld({"verify", id, "--quiet"});
  EXPECT_EQ(code.status, 0) << code.err;
  EXPECT_EQ(code.out, "739201\n");

  RunResult custom = Keld({"verify", id, "--pattern", "expires (\\w+)", "--quiet"});
  EXPECT_EQ(custom.out, "soon\n") << custom.err;

  RunResult messages = Keld({"messages", id, "--quiet"});
  EXPECT_EQ(messages.out, result->Message->ID + "\n");
  RunResult message = Keld({"message", id, result->Message->ID});
  EXPECT_EQ(message.status, 0);
  EXPECT_NE(message.out.find("Your verification code is 739201"), std::string::npos) << message.out;

  RunResult extended = Keld({"extend", id, "--ttl", "90", "--label", "renamed", "--json"});
  EXPECT_EQ(extended.status, 0) << extended.err;
  auto ext = json::Read<api::ExtendResult>(extended.out);
  ASSERT_TRUE(ext) << extended.out;
  EXPECT_EQ(ext->TTL, 90);
  EXPECT_EQ(ext->Label, "renamed");

  RunResult account = Keld({"account", "--json"});
  auto acct = json::Read<api::AccountResponse>(account.out);
  ASSERT_TRUE(acct) << account.out;
  EXPECT_EQ(acct->Agents.Active, 1);

  RunResult deleted = Keld({"delete", id});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  RunResult gone = Keld({"get", id});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("✗ get identity: "), std::string::npos) << gone.err;
  EXPECT_NE(gone.err.find("(HTTP 404)"), std::string::npos) << gone.err;
  EXPECT_EQ(Keld({"list", "--quiet"}).err, "! No active identities\n");
}

TEST_F(SandboxFlow, AWaitThatTimesOut) {
  RunResult created =
      RunKeld({"create", "--json"}, home_.path(),
              {{"KORVANE_API_URL", sandbox_.url()}, {"KORVANE_API_KEY", sandbox_.key()}});
  ASSERT_EQ(created.status, 0) << created.err;
  auto identity = json::Read<api::Identity>(created.out);
  ASSERT_TRUE(identity) << created.out;
  const std::string id = identity->ID;
  RunResult waited =
      RunKeld({"wait", id, "--timeout", "1"}, home_.path(),
              {{"KORVANE_API_URL", sandbox_.url()}, {"KORVANE_API_KEY", sandbox_.key()}});
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.out, "⏳ Waiting for email (timeout: 1s)...\n");
  EXPECT_EQ(waited.err, "! Timed out — no email received\n");
}

// An application's sign-up mail arrives over SMTP while keld waits: HTML only, quoted-printable.
TEST_F(SandboxFlow, MailOverSmtpReachesWaitAndVerify) {
  ASSERT_FALSE(sandbox_.smtp().empty());
  std::map<std::string, std::string> env = {{"KORVANE_API_URL", sandbox_.url()},
                                            {"KORVANE_API_KEY", sandbox_.key()}};
  RunResult created = RunKeld({"create", "--json"}, home_.path(), env);
  ASSERT_EQ(created.status, 0) << created.err;
  auto identity = json::Read<api::Identity>(created.out);
  ASSERT_TRUE(identity) << created.out;
  const std::string raw =
      "From: App <noreply@app.example>\r\nTo: " + identity->Email +
      "\r\nSubject: =?UTF-8?Q?Best=C3=A4tigen?=\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n"
      "\r\n<p style=3D\"color:#333\">Your verification code is <b>583014</b>.</p>=\r\n"
      "<p>Thanks</p>\r\n";
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sandbox_.SendSmtp(identity->Email, raw), 0);
  });
  RunResult waited =
      RunKeld({"wait", identity->ID, "--timeout", "20", "--json"}, home_.path(), env);
  sender.join();
  ASSERT_EQ(waited.status, 0) << waited.err;
  auto result = json::Read<api::WaitResult>(waited.out);
  ASSERT_TRUE(result) << waited.out;
  EXPECT_FALSE(result->TimedOut);
  RunResult code = RunKeld({"verify", identity->ID, "--quiet"}, home_.path(), env);
  EXPECT_EQ(code.status, 0) << code.err;
  EXPECT_EQ(code.out, "583014\n");
}

// swaks sends one mail to two identities and names an unknown third: each identity gets its copy.
TEST_F(SandboxFlow, SwaksMailReachesEveryRecipient) {
  ASSERT_FALSE(sandbox_.smtp().empty());
  std::map<std::string, std::string> env = {{"KORVANE_API_URL", sandbox_.url()},
                                            {"KORVANE_API_KEY", sandbox_.key()}};
  std::vector<api::Identity> ids;
  for (int i = 0; i < 2; ++i) {
    RunResult created = RunKeld({"create", "--json"}, home_.path(), env);
    ASSERT_EQ(created.status, 0) << created.err;
    auto identity = json::Read<api::Identity>(created.out);
    ASSERT_TRUE(identity) << created.out;
    ids.push_back(*identity);
  }
  std::string domain = ids[0].Email.substr(ids[0].Email.find('@'));
  // The unknown recipient is refused at RCPT; the mail still goes to the two others.
  EXPECT_EQ(sandbox_.Swaks({"--from", "app@example.com", "--to",
                            ids[0].Email + "," + ids[1].Email + ",nobody" + domain, "--header",
                            "Subject: Welcome", "--body", "Your verification code is 246810."}),
            0);
  for (const api::Identity& id : ids) {
    RunResult code = RunKeld({"verify", id.ID, "--quiet"}, home_.path(), env);
    EXPECT_EQ(code.status, 0) << id.Email << ": " << code.err;
    EXPECT_EQ(code.out, "246810\n") << id.Email;
  }
}

}  // namespace
}  // namespace keld::e2e
