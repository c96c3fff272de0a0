/*
 * Exercises a sandbox mail service through its public calls: identities with a lifetime, mail
 * delivered to them, long polls that wait for mail, verification lookups and device logins. A
 * fixture builds a new service per test on a fake clock and a seeded random source, so lifetimes
 * move when a test advances the clock and not as real time passes. Tests with a parked long poll
 * start a second thread, wait until the service counts it as waiting, then act, and join before
 * they read its result. Failures are compared as a pair of HTTP-like status and code. Tests near
 * the end use a second fixture with a small mail cap to check eviction and byte accounting.
 */
#include "sandbox/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace keld::sandbox {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// 2025-03-01T12:00:00Z
const Time kStart{std::chrono::seconds(1740830400)};

// A long poll that only a delivery, deletion or shutdown ends: were a wake-up lost, the test would
// hang until CTest's timeout for sandbox_test fails it, instead of passing late.
constexpr auto kLongWait = 1h;

// GoogleTest constructs this anew for each test, so identities, mail and clock shifts never carry
// over from one test to the next.
class ServiceTest : public ::testing::Test {
 protected:
  // The config is a parameter so that derived fixtures can pass a changed one. The default runs
  // Base().
  explicit ServiceTest(Config config = Base()) : service_(std::move(config), clock_, random_) {}

  // Static, because derived fixtures call it while computing the constructor argument, before any
  // fixture object exists. The limit of 3 inboxes is small enough for a test to fill the plan with
  // a few calls.
  static Config Base() {
    Config c;
    c.api_key = "ksb_test_key_0123456789";
    c.plan.max_inboxes = 3;
    return c;
  }

  // For creations that must succeed. A failure is recorded without ending the test, which goes on
  // with an empty Identity. The error() in the streamed text is evaluated only when the check
  // fails, so it is not read from a successful result. Tests that expect a refusal call
  // service_.Create directly.
  api::Identity Create(api::CreateParams p = {}) {
    auto made = service_.Create(p);
    EXPECT_TRUE(made.has_value()) << made.error().text();
    return made.value_or(api::Identity{});
  }

  // Delivers a plain text mail that must be accepted, and returns the stored message so that
  // callers can compare its ID. HTML and sender name stay unset. Like Create, it records a failure
  // and returns an empty value.
  api::Message Send(const std::string& to, std::string subject, std::string text) {
    Delivery d;
    d.To = to;
    d.From = "noreply@service.example";
    d.Subject = std::move(subject);
    d.Text = std::move(text);
    auto m = service_.Deliver(d);
    EXPECT_TRUE(m.has_value()) << m.error().text();
    return m.value_or(api::Message{});
  }

  // Blocks until `n` long polls are parked on the service, so a delivery reaches a sleeper.
  void AwaitWaiters(int n) {
    // Spins until the count reaches n. More waiters than n also satisfy it, so callers pass the
    // number they expect to be parked at that moment.
    while (service_.waiting() < n) {
      std::this_thread::yield();
    }
  }

  // The order of these members matters: the service is built from the clock and the random source,
  // so both are declared before it and are destroyed after it.
  FakeClock clock_{kStart};
  SeededRandom random_{42};
  Service service_;
};

// The refusal inside an error: status and code.
std::pair<int, std::string> Refused(const Error& e) {
  const Refusal* r = e.Find<Refusal>();
  return r ? std::pair{r->status, r->code} : std::pair{0, std::string("(no refusal)")};
}

// With no parameters set, the lifetime is 60 minutes: created at 12:00, expiring at 13:00.
TEST_F(ServiceTest, CreateWithDefaults) {
  api::Identity id = Create();
  EXPECT_EQ(id.ID.size(), 12u);
  EXPECT_TRUE(id.InboxID.starts_with("inbox_"));
  EXPECT_EQ(id.TTL, 60);
  EXPECT_EQ(id.CreatedAt, "2025-03-01T12:00:00Z");
  EXPECT_EQ(id.ExpiresAt, "2025-03-01T13:00:00Z");
  EXPECT_FALSE(id.Expired);
  EXPECT_FALSE(id.Label.has_value());
  EXPECT_FALSE(id.Persona.has_value());
  // The part after the @ must be one of the default domains. Which one is left open, so the test
  // does not depend on the draw.
  std::string domain = id.Email.substr(id.Email.find('@') + 1);
  EXPECT_THAT(Config::DefaultDomains(), ::testing::Contains(domain));
  ASSERT_TRUE(id.Password.has_value());
  EXPECT_EQ(id.Password->size(), 16u);
}

// The password is in the result of Create alone; reading the identity back by Get or List leaves
// the field empty.
TEST_F(ServiceTest, PasswordIsShownOnlyAtCreation) {
  api::Identity id = Create();
  EXPECT_FALSE(service_.Get(id.ID)->Password.has_value());
  EXPECT_FALSE(service_.List().front().Password.has_value());
}

TEST_F(ServiceTest, PasswordLengthAndCharacterKinds) {
  // 8 and 128 are the shortest and longest lengths accepted; CreateRefusesBadParameters tries 7
  // and 129.
  for (std::int64_t length : {8, 16, 33, 128}) {
    SCOPED_TRACE(length);
    api::CreateParams p;
    p.PasswordLength = length;
    api::Identity id = Create(p);
    ASSERT_TRUE(id.Password.has_value());
    const std::string& pw = *id.Password;
    EXPECT_EQ(static_cast<std::int64_t>(pw.size()), length);
    // One character of every kind must be present at any length, even at 8, where a plain random
    // draw could easily miss a digit or a symbol.
    EXPECT_NE(pw.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(pw.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    EXPECT_NE(pw.find_first_of("0123456789"), std::string::npos);
    EXPECT_NE(pw.find_first_of("!@#$%^&*-_+="), std::string::npos);
    // Nothing outside the four kinds may appear: 26 + 26 + 10 + 12 = 74 permitted characters.
    EXPECT_EQ(pw.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789!@#$%^&*-_+="),
              std::string::npos);
    // The loop makes four identities but the plan holds three, so each one is deleted before the
    // next. Otherwise the fourth Create would be refused for the limit.
    ASSERT_TRUE(service_.Delete(id.ID).has_value());
  }
}

// Each row breaks one rule, and the refusal must name that rule by its code.
TEST_F(ServiceTest, CreateRefusesBadParameters) {
  struct Case {
    const char* name;
    api::CreateParams params;
    int status;
    const char* code;
  };
  // Starts from default parameters and lets the row change what it needs, so nothing else in them
  // can cause the refusal.
  auto with = [](auto set) {
    api::CreateParams p;
    set(p);
    return p;
  };
  // Numeric rows sit one step outside the range where there is a bound: 7 and 129 for passwords, 7
  // * 24 * 60 + 1 = 10081 minutes for the lifetime.
  const Case cases[] = {
      {"short password", with([](auto& p) { p.PasswordLength = 7; }), 400,
       "invalid_password_length"},
      {"long password", with([](auto& p) { p.PasswordLength = 129; }), 400,
       "invalid_password_length"},
      {"negative password", with([](auto& p) { p.PasswordLength = -1; }), 400,
       "invalid_password_length"},
      {"negative ttl", with([](auto& p) { p.TTLMinutes = -5; }), 400, "invalid_ttl"},
      {"ttl beyond a week", with([](auto& p) { p.TTLMinutes = 7 * 24 * 60 + 1; }), 400,
       "invalid_ttl"},
      {"prefix with a space", with([](auto& p) { p.Prefix = "bad prefix"; }), 400,
       "invalid_prefix"},
      {"prefix ending in a dot", with([](auto& p) { p.Prefix = "bot."; }), 400, "invalid_prefix"},
      {"prefix too long", with([](auto& p) { p.Prefix = std::string(65, 'a'); }), 400,
       "invalid_prefix"},
      {"unknown domain", with([](auto& p) { p.Domain = "gmail.com"; }), 400, "invalid_domain"},
      {"unknown country", with([](auto& p) {
         // Persona has to be on here, because a country without a persona is ignored and "XX"
         // would pass.
         p.Persona = true;
         p.Country = "XX";
       }),
       400, "invalid_persona"},
      {"unknown gender", with([](auto& p) {
         p.Persona = true;
         p.Gender = "other";
       }),
       400, "invalid_persona"},
      {"long label", with([](auto& p) { p.Label = std::string(201, 'l'); }), 400, "invalid_label"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure below, as the checks share the same lines for all rows.
    SCOPED_TRACE(c.name);
    auto r = service_.Create(c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Refused(r.error()), (std::pair{c.status, std::string(c.code)}));
    EXPECT_FALSE(r.error().text().empty());
  }
  // A refused creation must leave no identity behind, not even a partly built one.
  EXPECT_TRUE(service_.List().empty());
}

// Input is accepted in any case and stored in one form: prefix, domain and gender in lower case,
// country in upper case.
TEST_F(ServiceTest, CreateHonoursPrefixDomainLabelTTLAndPersona) {
  api::CreateParams p;
  p.Prefix = "Signup.Bot-1";
  p.Domain = "INBOX.keld-sandbox.test";
  p.Label = "twitter-signup";
  p.TTLMinutes = 90;
  p.Persona = true;
  p.Country = "de";
  p.Gender = "MALE";
  api::Identity id = Create(p);
  EXPECT_EQ(id.Email, "signup.bot-1@inbox.keld-sandbox.test");
  EXPECT_EQ(id.Label, "twitter-signup");
  EXPECT_EQ(id.TTL, 90);
  // 12:00 + 90 minutes.
  EXPECT_EQ(id.ExpiresAt, "2025-03-01T13:30:00Z");
  ASSERT_TRUE(id.Persona.has_value());
  EXPECT_EQ(id.Persona->Country, "DE");
  EXPECT_EQ(id.Persona->Gender, "male");
  // The persona stays with the identity.
  EXPECT_EQ(service_.Get(id.ID)->Persona->FullName, id.Persona->FullName);

  // The same parameters ask for the same address while its first owner is still live, which is a
  // conflict (409) and not a bad request.
  auto again = service_.Create(p);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(Refused(again.error()), (std::pair{409, std::string("address_taken")}));
}

TEST_F(ServiceTest, CountryWithoutPersonaIsIgnored) {
  api::CreateParams p;
  p.Country = "XX";  // keld sends the configured country even without --persona
  EXPECT_FALSE(Create(p).Persona.has_value());
}

// The expiry instant itself counts as expired: at 9:59 after creation the identity is live, at
// 10:00 it is not.
TEST_F(ServiceTest, ExpiryFollowsTheClock) {
  api::CreateParams p;
  p.TTLMinutes = 10;
  api::Identity id = Create(p);
  Send(id.Email, "before", "hello");

  clock_.Advance(10min - 1s);
  EXPECT_FALSE(service_.Get(id.ID)->Expired);
  EXPECT_EQ(service_.Account().Agents.Active, 1);

  clock_.Advance(1s);
  auto got = service_.Get(id.ID);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Expired);
  EXPECT_EQ(got->MessageCount, 1);  // the inbox stays readable
  EXPECT_TRUE(service_.List().front().Expired);
  // An expired identity no longer takes a place in the plan, so all three are free again although
  // it is still listed.
  EXPECT_EQ(service_.Account().Agents.Active, 0);
  EXPECT_EQ(service_.Account().Agents.Remaining, 3);

  // Built by hand because Send would record the expected refusal as a test failure.
  Delivery d;
  d.To = id.Email;
  d.Text = "too late";
  auto refused = service_.Deliver(d);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Refused(refused.error()), (std::pair{410, std::string("identity_expired")}));
  // Still 1: the refused mail was not stored.
  EXPECT_EQ(service_.Get(id.ID)->MessageCount, 1);
}

// A new TTL is counted from the moment of the call, and a field left unset keeps its old value.
TEST_F(ServiceTest, ExtendSetsTTLFromNowAndLabel) {
  api::Identity id = Create();
  clock_.Advance(45min);

  api::ExtendParams both{.Label = "renamed", .TTLMinutes = 30};
  auto r = service_.Extend(id.ID, both);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->ID, id.ID);
  EXPECT_EQ(r->ExpiresAt, "2025-03-01T13:15:00Z");  // 12:45 + 30 min, not 13:00 + 30 min
  EXPECT_EQ(r->TTL, 30);
  EXPECT_EQ(r->Label, "renamed");

  // No TTL given, so expiry and TTL must stay as the previous call set them, even though the label
  // changes.
  auto label_only = service_.Extend(id.ID, api::ExtendParams{.Label = "again"});
  ASSERT_TRUE(label_only.has_value());
  EXPECT_EQ(label_only->ExpiresAt, "2025-03-01T13:15:00Z");
  EXPECT_EQ(label_only->TTL, 30);
  EXPECT_EQ(service_.Get(id.ID)->Label, "again");

  // An expired identity comes back to life with a new TTL.
  clock_.Advance(1h);
  EXPECT_TRUE(service_.Get(id.ID)->Expired);
  // The clock stands at 13:45 here, half an hour past the expiry at 13:15, so this call has to
  // revive the identity and not merely lengthen its life.
  ASSERT_TRUE(service_.Extend(id.ID, api::ExtendParams{.TTLMinutes = 60}).has_value());
  EXPECT_FALSE(service_.Get(id.ID)->Expired);
}

TEST_F(ServiceTest, ExtendRefusals) {
  api::Identity id = Create();
  struct Case {
    const char* name;
    std::string id;
    api::ExtendParams params;
    int status;
    const char* code;
  };
  // The unknown identity comes with a valid TTL, so 404 can come only from the ID. The first row
  // sets neither label nor TTL and is refused, not accepted as a change of nothing.
  const Case cases[] = {
      {"nothing to change", id.ID, {}, 400, "invalid_request"},
      {"zero ttl", id.ID, {.TTLMinutes = 0}, 400, "invalid_ttl"},
      {"negative ttl", id.ID, {.TTLMinutes = -5}, 400, "invalid_ttl"},
      {"unknown identity", "nope", {.TTLMinutes = 60}, 404, "not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = service_.Extend(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(Refused(r.error()), (std::pair{c.status, std::string(c.code)}));
  }
}

// The limit applies to live identities, not to those listed. It is checked both when one is
// created and when an expired one is extended.
TEST_F(ServiceTest, PlanLimitCountsLiveIdentities) {
  api::CreateParams short_lived;
  short_lived.TTLMinutes = 5;
  // Five minutes against the hour of the other two, so this one alone expires when the clock
  // advances below.
  api::Identity first = Create(short_lived);
  Create();
  Create();
  EXPECT_EQ(service_.Account().Agents.Active, 3);
  EXPECT_EQ(service_.Account().Agents.Remaining, 0);

  // A fourth live identity against a plan of three.
  auto over = service_.Create({});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(Refused(over.error()), (std::pair{403, std::string("limit_reached")}));
  EXPECT_THAT(over.error().text(), HasSubstr("limit"));

  // Reviving the expired one while the others fill the plan is refused as well.
  clock_.Advance(5min);
  Create();  // takes the place the expired one left
  // Live now are the two from the start and the one just created, so the plan is full and reviving
  // the first would make four.
  auto revive = service_.Extend(first.ID, api::ExtendParams{.TTLMinutes = 60});
  ASSERT_FALSE(revive.has_value());
  EXPECT_EQ(Refused(revive.error()).first, 403);

  // The entry at the back has to be a live one: deleting the expired identity would free no place,
  // and the creation after it would be refused.
  ASSERT_TRUE(service_.Delete(service_.List().back().ID).has_value());
  EXPECT_TRUE(service_.Create({}).has_value());
}

// The clock does not move between the two deliveries, so both carry the same time and the order
// must come from arrival.
TEST_F(ServiceTest, MessagesNewestFirstWithBodies) {
  api::Identity id = Create();
  api::Message first = Send(id.Email, "first", "one");
  api::Message second = Send(id.Email, "second", "two");

  auto list = service_.Messages(id.ID);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, second.ID);
  EXPECT_EQ((*list)[1].ID, first.ID);
  EXPECT_EQ(service_.Get(id.ID)->MessageCount, 2);

  auto full = service_.GetMessage(id.ID, first.ID);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->Subject, "first");
  EXPECT_EQ(full->BodyText, "one");
  // Sent as text alone, so the HTML body is absent and not an empty string.
  EXPECT_FALSE(full->BodyHTML.has_value());
  EXPECT_EQ(full->ReceivedAt, "2025-03-01T12:00:00Z");

  auto missing = service_.GetMessage(id.ID, "msg_nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(Refused(missing.error()), (std::pair{404, std::string("not_found")}));
  // An unknown identity is an error, where an inbox without mail would give an empty list.
  EXPECT_EQ(Refused(service_.Messages("nope").error()).first, 404);
}

// Calls Deliver directly, since the Send helper fills in the sender and subject whose absence is
// tested here.
TEST_F(ServiceTest, DeliveryFillsDefaultsAndSnippets) {
  api::CreateParams p;
  p.Prefix = "mixed";
  api::Identity id = Create(p);
  Delivery d;
  d.To = "MIXED@" + id.Email.substr(id.Email.find('@') + 1);  // addresses match in any case
  // With no text part the snippet is made from the HTML. Tags, the non-breaking space and runs of
  // white space become single spaces, which is why a space remains between 123456 and the full
  // stop after the closing tag.
  d.HTML = "<p>Hello&nbsp;there,</p>\n<p>your   code is <b>123456</b>.</p>";
  auto m = service_.Deliver(d);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->From, "sender@example.com");
  EXPECT_FALSE(m->Subject.has_value());
  EXPECT_FALSE(m->FromName.has_value());
  EXPECT_EQ(m->Snippet, "Hello there, your code is 123456 .");

  Delivery long_text;
  long_text.To = id.Email;
  // In UTF-8 the é takes two bytes, the 100th and 101st here, so the snippet ends after the 99
  // letters.
  long_text.Text = std::string(99, 'a') + "é and more";  // the cut must not split the é
  EXPECT_EQ(service_.Deliver(long_text)->Snippet, std::string(99, 'a'));

  // A well-formed address that nobody owns gives 404; a delivery without a recipient is malformed
  // and gives 400.
  Delivery nobody;
  nobody.To = "nobody@keld-sandbox.test";
  EXPECT_EQ(Refused(service_.Deliver(nobody).error()), (std::pair{404, std::string("not_found")}));
  EXPECT_EQ(Refused(service_.Deliver(Delivery{}).error()),
            (std::pair{400, std::string("invalid_request")}));
}

// Wait remembers per inbox what it has handed out, so mail that came before the call is returned
// once and not again.
TEST_F(ServiceTest, WaitHandsOutEachMessageOnceThenTimesOut) {
  api::Identity id = Create();
  api::Message early = Send(id.Email, "early", "arrived before the wait");

  // A zero timeout still returns mail that is already there; it just does not block.
  auto first = service_.Wait(id.ID, 0ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->TimedOut);
  ASSERT_TRUE(first->Message.has_value());
  EXPECT_EQ(first->Message->ID, early.ID);

  // The early message is used up, so this runs into its timeout. That is a normal result with
  // TimedOut set, not an error.
  auto second = service_.Wait(id.ID, 5ms);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->TimedOut);
  EXPECT_FALSE(second->Message.has_value());

  EXPECT_EQ(Refused(service_.Wait("nope", 5ms).error()).first, 404);
}

TEST_F(ServiceTest, WaitWakesOnDeliveryFromAnotherThread) {
  api::Identity id = Create();
  // Written by the waiting thread and read here only after join, so it needs no lock.
  Result<api::WaitResult> got;
  std::thread waiter([&] { got = service_.Wait(id.ID, kLongWait); });
  // Sending before the wait is parked would test mail that is already there, as in the previous
  // test, and not the wake-up.
  AwaitWaiters(1);
  api::Message m = Send(id.Email, "hello", "body");
  waiter.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->TimedOut);
  ASSERT_TRUE(got->Message.has_value());
  EXPECT_EQ(got->Message->ID, m.ID);
  EXPECT_EQ(got->Message->Subject, "hello");
}

// A wait must not end, or hand out anything, because of mail for a different identity.
TEST_F(ServiceTest, DeliveryToAnotherInboxDoesNotEndTheWait) {
  api::Identity mine = Create();
  api::Identity other = Create();
  Result<api::WaitResult> got;
  std::thread waiter([&] { got = service_.Wait(mine.ID, kLongWait); });
  AwaitWaiters(1);
  Send(other.Email, "not yours", "x");
  // The waiter woke, found nothing of its own and sleeps again.
  AwaitWaiters(1);
  api::Message m = Send(mine.Email, "yours", "y");
  waiter.join();
  ASSERT_TRUE(got.has_value() && got->Message.has_value());
  EXPECT_EQ(got->Message->ID, m.ID);
}

// The two endings differ: deletion turns the wait into a 404 error, while shutdown gives an
// ordinary result marked as timed out.
TEST_F(ServiceTest, DeletingOrShuttingDownEndsAWait) {
  api::Identity a = Create();
  api::Identity b = Create();
  Result<api::WaitResult> on_deleted, on_shutdown;
  std::thread t1([&] { on_deleted = service_.Wait(a.ID, kLongWait); });
  std::thread t2([&] { on_shutdown = service_.Wait(b.ID, kLongWait); });
  // Both must be parked first, or the deletion could come before the wait on it had begun.
  AwaitWaiters(2);
  ASSERT_TRUE(service_.Delete(a.ID).has_value());
  t1.join();
  ASSERT_FALSE(on_deleted.has_value());
  EXPECT_EQ(Refused(on_deleted.error()).first, 404);

  // Deleting one identity must leave the wait on the other parked.
  AwaitWaiters(1);
  service_.Shutdown();
  t2.join();
  ASSERT_TRUE(on_shutdown.has_value());
  EXPECT_TRUE(on_shutdown->TimedOut);
  // After shutdown a wait no longer blocks.
  EXPECT_TRUE(service_.Wait(b.ID, kLongWait)->TimedOut);
}

// All calls pass a zero timeout, so they judge what is in the inbox now. Finding nothing is a
// successful result with Found unset.
TEST_F(ServiceTest, VerifyScansTheInbox) {
  api::Identity id = Create();
  auto empty = service_.Verify(id.ID, 0ms, "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->Found);

  api::Message m = Send(id.Email, "Your code", "Your verification code is 482913.");
  auto found = service_.Verify(id.ID, 0ms, "");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->Value, "482913");
  EXPECT_EQ(found->Source->MessageID, m.ID);

  // With a pattern of the caller's own, the value is what its group captured: "is 482" matches,
  // and "482" is returned.
  auto custom = service_.Verify(id.ID, 0ms, R"(is (\d{3}))");
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->Value, "482");
  EXPECT_EQ(custom->Type, "custom");
}

// The pattern is checked before any waiting. The inbox is empty and the timeout an hour, so a
// check made later would leave the test hanging.
TEST_F(ServiceTest, VerifyRefusesABadPatternAtOnce) {
  api::Identity id = Create();
  auto r = service_.Verify(id.ID, kLongWait, "code: (\\d{6}");  // would wait if it got that far
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Refused(r.error()), (std::pair{400, std::string("invalid_pattern")}));
  EXPECT_THAT(r.error().text(), HasSubstr("invalid pattern: missing closing parenthesis"));
  EXPECT_EQ(Refused(service_.Verify("nope", 0ms, "").error()).first, 404);
}

// Verify parks like Wait while the inbox is empty, and the mail that wakes it is then scanned. It
// holds a link and no numeric code, hence the type.
TEST_F(ServiceTest, VerifyWithTimeoutWaitsForAFirstMail) {
  api::Identity id = Create();
  Result<api::VerificationResult> got;
  std::thread waiter([&] { got = service_.Verify(id.ID, kLongWait, ""); });
  AwaitWaiters(1);
  Send(id.Email, "Confirm", "Open https://app.example/confirm/abc to finish.");
  waiter.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Found);
  EXPECT_EQ(got->Type, "link");
}

TEST_F(ServiceTest, AccountReportsThePlan) {
  Create();
  api::AccountResponse a = service_.Account();
  EXPECT_EQ(a.User.Tier, "sandbox");
  EXPECT_EQ(a.User.Status, "active");
  EXPECT_EQ(a.Agents.Active, 1);
  EXPECT_EQ(a.Agents.Max, 3);
  // Max less Active: 3 - 1.
  EXPECT_EQ(a.Agents.Remaining, 2);
  EXPECT_EQ(a.Plan.MaxInboxes, 3);
  EXPECT_EQ(a.Plan.InboxDurationMinutes, 60);
  EXPECT_EQ(a.Plan.AgentWaitTimeoutSeconds, 300);
  EXPECT_TRUE(a.Plan.AgentIdentities);
  // Checks that the three numbers agree with each other without fixing their values.
  EXPECT_EQ(a.APIKeys.Count + a.APIKeys.Remaining, a.APIKeys.Max);
}

// The near misses are a key with its last character changed and one that is a character short, so
// neither a prefix nor equal length is enough.
TEST_F(ServiceTest, CheckKey) {
  EXPECT_TRUE(service_.CheckKey("ksb_test_key_0123456789"));
  EXPECT_FALSE(service_.CheckKey("ksb_test_key_0123456788"));
  EXPECT_FALSE(service_.CheckKey("ksb_test_key_012345678"));
  EXPECT_FALSE(service_.CheckKey(""));
}

// A device code goes from pending to approved to used up, and the key is given out once.
TEST_F(ServiceTest, DeviceLoginPendingThenApprovedThenUsedUp) {
  api::DeviceAuthorization dc = service_.StartDevice("http://127.0.0.1:1/device");
  EXPECT_EQ(dc.VerificationURL, "http://127.0.0.1:1/device");
  EXPECT_EQ(dc.ExpiresIn, 600);
  EXPECT_EQ(dc.Interval, 3);
  // Two groups of four with a hyphen between them: 4 + 1 + 4.
  ASSERT_EQ(dc.UserCode.size(), 9u);
  EXPECT_EQ(dc.UserCode[4], '-');

  auto pending = service_.Token(dc.DeviceCode);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(Refused(pending.error()), (std::pair{400, std::string("authorization_pending")}));

  // People type codes in lower case and without the hyphen.
  std::string typed = dc.UserCode.substr(0, 4) + dc.UserCode.substr(5);
  for (char& c : typed) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and plain char may be signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  ASSERT_TRUE(service_.Approve(typed).has_value());

  auto key = service_.Token(dc.DeviceCode);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->APIKey, "ksb_test_key_0123456789");

  // The successful call consumed the grant, so the same device code is now invalid.
  auto again = service_.Token(dc.DeviceCode);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(Refused(again.error()), (std::pair{400, std::string("invalid_grant")}));
}

// The login is valid for 600 seconds: still pending at 599, expired at exactly 600. The error then
// depends on who asks: 400 for the polling device, 410 for the person approving.
TEST_F(ServiceTest, DeviceLoginExpires) {
  api::DeviceAuthorization dc = service_.StartDevice("u");
  clock_.Advance(599s);
  EXPECT_EQ(Refused(service_.Token(dc.DeviceCode).error()).second, "authorization_pending");
  clock_.Advance(1s);
  EXPECT_EQ(Refused(service_.Token(dc.DeviceCode).error()),
            (std::pair{400, std::string("expired_token")}));
  EXPECT_EQ(Refused(service_.Approve(dc.UserCode).error()).first, 410);
  // A later login clears grants long expired; then the old code is merely unknown.
  clock_.Advance(601s);
  // At 1201 seconds the first grant is 601 seconds past its expiry. Starting a login removes it,
  // and the answer changes from expired_token to invalid_grant.
  service_.StartDevice("u");
  EXPECT_EQ(Refused(service_.Token(dc.DeviceCode).error()).second, "invalid_grant");
}

// No login is started in this test, so there is no grant that a code could match.
TEST_F(ServiceTest, DeviceRefusals) {
  EXPECT_EQ(Refused(service_.Token("").error()), (std::pair{400, std::string("invalid_request")}));
  EXPECT_EQ(Refused(service_.Token("nope").error()),
            (std::pair{400, std::string("invalid_grant")}));
  EXPECT_EQ(Refused(service_.Approve("BCDF-GHJK").error()),
            (std::pair{404, std::string("not_found")}));
  EXPECT_EQ(Refused(service_.Approve("").error()).first, 404);
}

// The same fixture with approval switched on in the config. The change is made in a lambda because
// the base class needs the finished config in its constructor.
class AutoApproveTest : public ServiceTest {
 protected:
  AutoApproveTest()
      : ServiceTest([] {
          Config c = Base();
          c.auto_approve = true;
          return c;
        }()) {}
};

TEST_F(AutoApproveTest, TokenAtOnce) {
  api::DeviceAuthorization dc = service_.StartDevice("u");
  // No Approve call comes before this; the first poll already gets the key.
  auto key = service_.Token(dc.DeviceCode);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->APIKey, "ksb_test_key_0123456789");
}

// An error that carries no Refusal is reported under the general code "internal" with status 500.
TEST(DescribeError, RefusalsKeepStatusCodeAndMessageOthersAre500) {
  auto [status, body] = DescribeError(Refuse(403, "limit_reached", "full"));
  EXPECT_EQ(status, 403);
  EXPECT_EQ(body.Error, "limit_reached");
  EXPECT_EQ(body.Message, "full");
  auto [s500, b500] = DescribeError(Error("boom"));
  EXPECT_EQ(s500, 500);
  EXPECT_EQ(b500.Error, "internal");
}

// The prefix of 4 characters and 40 more make 44. Two keys drawn from one source must differ.
TEST(NewAPIKey, LooksLikeAKey) {
  SystemRandom random;
  std::string a = NewAPIKey(random);
  EXPECT_TRUE(a.starts_with("ksb_"));
  EXPECT_EQ(a.size(), 44u);
  EXPECT_NE(a, NewAPIKey(random));
}

}  // namespace
}  // namespace keld::sandbox

namespace keld::sandbox {
namespace {

// A service that keeps little mail: about four messages of kBody.
class BoundedServiceTest : public ServiceTest {
 protected:
  static constexpr std::size_t kText = 1000;
  BoundedServiceTest() : ServiceTest(Small()) {}
  static Config Small() {
    Config c = Base();
    // The cap is 4 * 1400 = 5600 bytes. Four messages of about 1160 bytes take 4640 and fit; a
    // fifth would bring it to 5800, so one has to go.
    c.max_mail_bytes = 4 * (kText + 400);  // a message is kText and some 160 bytes more
    return c;
  }
  // The subjects in an inbox, oldest first.
  std::vector<std::string> Subjects(const std::string& id) {
    std::vector<std::string> out;
    auto messages = service_.Messages(id).value();
    for (const api::Message& m : messages) {
      // Messages come newest first, so inserting each at the front turns the order round.
      out.insert(out.begin(), m.Subject.value_or(""));
    }
    return out;
  }
};

// The cap is shared by all inboxes: the message evicted is the oldest in the service, whichever
// inbox receives the new one.
TEST_F(BoundedServiceTest, MailBeyondTheCapEvictsTheOldestOfAll) {
  api::Identity a = Create(), b = Create();
  std::string text(kText, 'x');
  for (const char* s : {"a1", "b1", "a2", "b2"}) {
    Send(s[0] == 'a' ? a.Email : b.Email, s, text);
  }
  EXPECT_EQ(Subjects(a.ID), (std::vector<std::string>{"a1", "a2"}));
  // Kept for the last check, where one message must weigh a quarter of this. That is why all four
  // have bodies and subjects of equal length.
  std::size_t four = service_.mail_bytes();
  EXPECT_GT(four, 4 * kText);

  Send(a.Email, "a3", text);  // a1 goes: the oldest of all
  EXPECT_EQ(Subjects(a.ID), (std::vector<std::string>{"a2", "a3"}));
  EXPECT_EQ(Subjects(b.ID), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_LE(service_.mail_bytes(), BoundedServiceTest::Small().max_mail_bytes);
  EXPECT_EQ(service_.Get(a.ID)->MessageCount, 2);

  // A wait that handed out b1 goes on with b2 after b1 is evicted.
  EXPECT_EQ(service_.Wait(b.ID, 0ms)->Message->Subject, "b1");
  // Kept in order of arrival are b1, a2, b2 and a3, so these two sends push out b1 first and then
  // a2, leaving b2, a3, a4 and a5.
  Send(a.Email, "a4", text);  // a2 goes
  Send(a.Email, "a5", text);  // b1 goes
  EXPECT_EQ(Subjects(b.ID), (std::vector<std::string>{"b2"}));
  // Eviction must not disturb the place the wait has reached: b2 is neither skipped nor treated as
  // already handed out.
  EXPECT_EQ(service_.Wait(b.ID, 0ms)->Message->Subject, "b2");
  EXPECT_TRUE(service_.Wait(b.ID, 0ms)->TimedOut);

  // A message larger than all the mail kept is refused, and nothing is evicted for it.
  Delivery whale;
  whale.To = a.Email;
  // The text alone is as large as the cap, so with the message's other bytes it could not fit even
  // in an empty store.
  whale.Text = std::string(BoundedServiceTest::Small().max_mail_bytes, 'w');
  auto refused = service_.Deliver(whale);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Refused(refused.error()), (std::pair{507, std::string("storage_full")}));
  EXPECT_EQ(Subjects(b.ID), (std::vector<std::string>{"b2"}));

  // Deleting an identity gives its mail's bytes back.
  ASSERT_TRUE(service_.Delete(a.ID).has_value());
  // The a3, a4 and a5 messages went with their identity, which leaves b2 alone.
  EXPECT_EQ(service_.mail_bytes(), four / 4);
}

// The limit covers more than the body: a text of exactly kMaxMessageBytes is already too large,
// while 200 bytes less leaves room for the other fields.
TEST_F(ServiceTest, AMessageOverOneMiBIsRefused) {
  api::Identity id = Create();
  Delivery d;
  d.To = id.Email;
  d.Text = std::string(kMaxMessageBytes, 'x');
  auto r = service_.Deliver(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Refused(r.error()), (std::pair{413, std::string("message_too_large")}));
  // The refusal comes before anything is stored, so neither the message count nor the byte total
  // moves.
  EXPECT_EQ(service_.Get(id.ID)->MessageCount, 0);
  EXPECT_EQ(service_.mail_bytes(), 0u);
  d.Text = std::string(kMaxMessageBytes - 200, 'x');
  EXPECT_TRUE(service_.Deliver(d).has_value());
}

// An expired identity stays readable for an hour and is then removed with its messages, which also
// ends a wait parked on it.
TEST_F(ServiceTest, IdentitiesExpiredForAnHourGoWithTheirMail) {
  api::CreateParams p;
  p.TTLMinutes = 10;
  api::Identity gone = Create(p);
  api::Identity kept = Create();
  Send(gone.Email, "s", "hello");
  EXPECT_FALSE(service_.Wait(gone.ID, 0ms)->TimedOut);  // handed out: the next wait parks
  Result<api::WaitResult> parked;
  std::thread waiter([&] { parked = service_.Wait(gone.ID, kLongWait); });
  AwaitWaiters(1);

  // 69 minutes after creation: the first identity expired at 10 and is due to go at 70. The other
  // expired at 60 and is kept until 120.
  clock_.Advance(10min + 59min);
  ASSERT_EQ(service_.List().size(), 2u);  // expired, still listed
  EXPECT_TRUE(service_.Get(gone.ID)->Expired);

  clock_.Advance(1min);
  auto list = service_.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().ID, kept.ID);
  EXPECT_EQ(Refused(service_.Get(gone.ID).error()).first, 404);
  EXPECT_EQ(service_.mail_bytes(), 0u);
  waiter.join();  // the wait on it ends: its identity is gone
  ASSERT_FALSE(parked.has_value());
  EXPECT_EQ(Refused(parked.error()).first, 404);
  EXPECT_EQ(service_.waiting(), 0);
}

// The live count is kept between changes: each change must show at once.
TEST_F(ServiceTest, LiveCountFollowsEveryChange) {
  // Asks the service again at each use, so every check sees the count as it is after the step
  // before it.
  auto active = [&] { return service_.Account().Agents.Active; };
  api::CreateParams ten;
  ten.TTLMinutes = 10;
  api::Identity a = Create(ten);
  EXPECT_EQ(active(), 1);
  api::Identity b = Create();  // an hour
  EXPECT_EQ(active(), 2);
  // Ten minutes reach the first identity's expiry exactly; the other has 50 left.
  clock_.Advance(10min);
  EXPECT_EQ(active(), 1);
  ASSERT_TRUE(service_.Extend(a.ID, api::ExtendParams{.TTLMinutes = 5}).has_value());
  EXPECT_EQ(active(), 2);
  ASSERT_TRUE(service_.Delete(a.ID).has_value());
  EXPECT_EQ(active(), 1);
  // Cuts the remaining 50 minutes to 5, so the expiry to watch for moves earlier and the count
  // must fall to 0 at the new time.
  ASSERT_TRUE(service_.Extend(b.ID, api::ExtendParams{.TTLMinutes = 5}).has_value());
  clock_.Advance(5min);
  EXPECT_EQ(active(), 0);
}

// Removal follows the new expiry: 5 minutes plus the hour is 65 minutes, not the 120 that held at
// creation.
TEST_F(ServiceTest, AShortenedIdentityGoesAnHourAfterItsNewExpiry) {
  api::Identity b = Create();  // an hour: it would go at two hours
  ASSERT_TRUE(service_.Extend(b.ID, api::ExtendParams{.TTLMinutes = 5}).has_value());
  clock_.Advance(1h + 5min - 1s);
  EXPECT_EQ(service_.List().size(), 1u);
  clock_.Advance(1s);
  EXPECT_TRUE(service_.List().empty());
}

TEST_F(ServiceTest, VerifyLooksAtTheNewestFiftyMessages) {
  api::Identity id = Create();
  Send(id.Email, "Your code", "Your verification code is 482913");
  // Starts at 1 because the mail with the code is one of the fifty: 49 more make it the oldest
  // message still scanned.
  for (std::size_t i = 1; i < kVerifyScan; ++i) {
    Send(id.Email, "news", "nothing to see");
  }
  auto within = service_.Verify(id.ID, 0ms, "");
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(within->Value, "482913");
  Send(id.Email, "news", "nothing to see");  // the code is now the 51st newest
  auto beyond = service_.Verify(id.ID, 0ms, "");
  ASSERT_TRUE(beyond.has_value());
  EXPECT_FALSE(beyond->Found);
  // A caller's own pattern is held to the same fifty messages.
  EXPECT_FALSE(service_.Verify(id.ID, 0ms, "(\\d{6})")->Found);
}

}  // namespace
}  // namespace keld::sandbox
