/*
 * Pins down the exact JSON text of the API records and how replies are read back into them. The
 * writing tests are tables that pair a record with its expected text and compare whole strings, so
 * a change in member order, spacing, escaping or null handling fails a case. The reading tests
 * parse literal JSON and check the members, or write the result again to show what survived the
 * round trip. A last test covers the text form of an API error.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/api_error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keld::api {
namespace {

std::string Indented(const auto& v) { return json::Write(v, json::Layout::kIndented); }

TEST(Records, PrintIndented) {
  // Only these four members are set. The unset ones print in two ways: password, label and persona
  // appear as null, while ttlMinutes, expired and createdAt are left out.
  Identity bare{
      .ID = "id1", .Email = "a@x.io", .InboxID = "in1", .ExpiresAt = "2030-01-01T00:00:00Z"};

  Identity full = bare;
  // An empty password that is present prints as "", not as null.
  full.Password = "";
  full.TTL = 60;
  full.Label = "signup";
  full.Expired = true;
  full.CreatedAt = "2029-12-31T23:00:00Z";
  // Once a persona is present, its unset strings print as "" and its address is written with all
  // its members.
  full.Persona = Persona{.FirstName = "Ada", .Country = "US", .Phone = "+1"};

  IdentityDetail detail;
  // Assigns just the Identity part of the detail, so messageCount is set separately and prints
  // after the inherited members at the same level.
  static_cast<Identity&>(detail) = bare;
  detail.MessageCount = 3;

  MessageFull message;
  message.ID = "m1";
  message.From = "x@y.z";
  message.Subject = "Hi <you> & me";
  message.BodyHTML = "<p>";

  VerificationResult none;
  VerificationResult some{.Found = true,
                          .Confidence = 0.5,
                          .RawMatches = std::vector<VerificationMatch>{VerificationMatch{}}};

  struct Case {
    const char* name;
    // A callable lets records of different types share one table; it runs while the locals it
    // captures by reference are still alive.
    std::function<std::string()> print;
    const char* want;
  };
  const Case cases[] = {
      {"identity without optionals", [&] { return Indented(bare); },
       R"({
  "id": "id1",
  "email": "a@x.io",
  "password": null,
  "inboxId": "in1",
  "expiresAt": "2030-01-01T00:00:00Z",
  "label": null,
  "persona": null
})"},
      {"identity with everything", [&] { return Indented(full); },
       R"({
  "id": "id1",
  "email": "a@x.io",
  "password": "",
  "inboxId": "in1",
  "expiresAt": "2030-01-01T00:00:00Z",
  "ttlMinutes": 60,
  "label": "signup",
  "expired": true,
  "createdAt": "2029-12-31T23:00:00Z",
  "persona": {
    "firstName": "Ada",
    "lastName": "",
    "fullName": "",
    "gender": "",
    "country": "US",
    "username": "",
    "dateOfBirth": "",
    "address": {
      "street": "",
      "city": "",
      "state": "",
      "zip": "",
      "formatted": ""
    },
    "phone": "+1"
  }
})"},
      {"identity detail is flat", [&] { return Indented(detail); },
       R"({
  "id": "id1",
  "email": "a@x.io",
  "password": null,
  "inboxId": "in1",
  "expiresAt": "2030-01-01T00:00:00Z",
  "label": null,
  "persona": null,
  "messageCount": 3
})"},
      {"full message is flat", [&] { return Indented(message); },
       R"({
  "id": "m1",
  "from": "x@y.z",
  "fromName": null,
  "subject": "Hi \u003cyou\u003e \u0026 me",
  "snippet": null,
  "receivedAt": "",
  "bodyText": null,
  "bodyHtml": "\u003cp\u003e"
})"},
      {"extend result always has ttlMinutes", [] { return Indented(ExtendResult{.ID = "i"}); },
       R"({
  "id": "i",
  "expiresAt": "",
  "ttlMinutes": 0,
  "label": null
})"},
      {"verification without matches", [&] { return Indented(none); },
       R"({
  "found": false,
  "type": null,
  "value": null,
  "confidence": 0,
  "source": null,
  "rawMatches": null
})"},
      {"verification with a match", [&] { return Indented(some); },
       R"({
  "found": true,
  "type": null,
  "value": null,
  "confidence": 0.5,
  "source": null,
  "rawMatches": [
    {
      "type": "",
      "value": "",
      "confidence": 0
    }
  ]
})"},
      {"wait without message", [] { return Indented(WaitResult{.TimedOut = true}); },
       R"({
  "timedOut": true,
  "message": null
})"},
      {"account objects always written",
       [] { return json::Write(AccountResponse{}, json::Layout::kCompact); },
       R"({"user":{"email":"","tier":"","status":""},"apiKeys":{"count":0,"max":0,"remaining":0},)"
       R"("rateLimit":{"requestsPerMinute":0},"agents":{"active":0,"max":0,"remaining":0},)"
       R"("plan":{"maxInboxes":0,"inboxDurationMinutes":0,"webhooks":false,)"
       R"("agentIdentities":false,)"
       R"("agentWaitTimeoutSeconds":0}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.print(), c.want) << c.name;
  }
}

TEST(Records, CreateParamsLeaveOutZeroMembers) {
  struct Case {
    CreateParams params;
    const char* want;
  };
  // Designated initializers must follow declaration order, and the third case shows the JSON
  // keeping that same order.
  const Case cases[] = {
      {{}, "{}"},
      {{.Persona = true, .Country = "US"}, R"({"persona":true,"country":"US"})"},
      {{.TTLMinutes = 30,
        .Prefix = "p",
        .Domain = "d.io",
        .Label = "l",
        .PasswordLength = 20,
        .Persona = true,
        .Country = "DE",
        .Gender = "female"},
       R"({"ttlMinutes":30,"prefix":"p","domain":"d.io","label":"l","passwordLength":20,)"
       R"("persona":true,"country":"DE","gender":"female"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::Write(c.params, json::Layout::kCompact), c.want);
  }
}

TEST(Records, ReadIdentityDetailFlatWithNestedPersona) {
  // "EMAIL" still fills Email, so keys match regardless of case; "extra" and "unknown" are skipped
  // with their nested values.
  auto r = json::Read<IdentityDetail>(R"({
    "id": "i1", "EMAIL": "a@x.io", "password": null, "ttlMinutes": 15, "label": "",
    "persona": {"firstName": "Ada", "address": {"city": "Paris"}, "extra": [1]},
    "messageCount": 2, "unknown": {"x": 1}})");
  // Stops here on a failed parse, since the lines below dereference the result.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ID, "i1");
  EXPECT_EQ(r->Email, "a@x.io");
  EXPECT_FALSE(r->Password.has_value());
  EXPECT_EQ(r->TTL, 15);
  ASSERT_TRUE(r->Label.has_value());  // present but empty is not absent
  EXPECT_EQ(*r->Label, "");
  ASSERT_TRUE(r->Persona.has_value());
  EXPECT_EQ(r->Persona->FirstName, "Ada");
  EXPECT_EQ(r->Persona->Address.City, "Paris");
  EXPECT_EQ(r->MessageCount, 2);
}

// An absent list and a null one both print as null, but an empty list stays [], so "none given"
// and "given but empty" remain distinct.
TEST(Records, VerificationMatchesAbsentNullOrEmpty) {
  struct Case {
    const char* json;
    const char* printed;
  };
  const Case cases[] = {
      {R"({"found":false})", "null"},
      {R"({"found":false,"rawMatches":null})", "null"},
      {R"({"found":false,"rawMatches":[]})", "[]"},
      {R"({"found":true,"rawMatches":[{"type":"code","value":"123456","confidence":1}]})",
       R"([{"type":"code","value":"123456","confidence":1}])"},
  };
  for (const auto& c : cases) {
    auto r = json::Read<VerificationResult>(c.json);
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(json::Write(r->RawMatches, json::Layout::kCompact), c.printed) << c.json;
  }
}

TEST(APIErrorText, WithAndWithoutMessage) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  // Code shows up in neither text: without a message only "HTTP 502" remains.
  EXPECT_EQ((APIError{.Status = 404, .Code = "not_found", .Message = "Identity not found"}.Text()),
            "Identity not found (HTTP 404)");
  EXPECT_EQ((APIError{.Status = 502, .Code = "bad_gateway"}.Text()), "HTTP 502");
}

}  // namespace
}  // namespace keld::api
