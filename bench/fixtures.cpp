/*
 * Builds benchmark records from their index alone, so the same count gives the same bytes in each
 * run. Small helpers shape IDs and times, remainders of the index pick names and decide which
 * optional fields are filled, and the reply functions wrap the lists and write them as compact
 * JSON. Nothing is kept between calls.
 */
#include "bench/fixtures.h"

#include <array>
#include <cstdio>

#include "json/writer.h"

namespace keld::bench {
namespace {

// A UUID-shaped text made from `seed`, as the service's IDs are.
std::string UUID(unsigned seed, unsigned salt) {
  // The products wrap modulo 2^32, and the odd multiplier keeps `a` distinct for distinct seeds
  // under one salt. Seed 0 with salt 1 gives 00000001-9e37-4000-a000-00009e360000.
  unsigned a = seed * 2654435761u ^ salt;
  unsigned b = (seed + salt) * 40503u;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-a%03x-%08x%04x", a, b & 0xFFFF, seed & 0xFFF,
                (a >> 8) & 0xFFF, a ^ b, seed & 0xFFFF);
  return buf;
}

// The day stays within 1 to 28. Index 61 at hour 18 gives 2025-03-06T18:01:07Z, and later indexes
// are not always later times.
std::string Timestamp(int i, int hour) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2025-03-%02dT%02d:%02d:%02dZ", 1 + i % 28, hour % 24, i % 60,
                (i * 7) % 60);
  return buf;
}

constexpr std::array kFirst = {"Ada", "Björn", "Chloé", "Dmitri", "Emeka", "Fatima", "Grace"};
constexpr std::array kLast = {"Lovelace", "Østergaard", "Moreau", "Ivanov", "Okafor", "Haddad"};
constexpr std::array kCities = {"Portland", "Zürich", "Lyon", "Austin", "Osaka", "Lagos"};
constexpr std::array kSenders = {"noreply@github.com", "Security <security@bank.example>",
                                 "hello@shop.test", "verify@accounts.example.org"};
constexpr std::array kSubjects = {"Your verification code is 482913", "Confirm your e-mail address",
                                  "Welcome to Example — let's get you started",
                                  "Reset your password", "Receipt #10442 from Shop & Co"};

}  // namespace

std::vector<api::Identity> Identities(int n) {
  std::vector<api::Identity> out;
  // `n` must not be negative, since the cast would make it a huge size and reserve would throw.
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto u = static_cast<unsigned>(i);
    api::Identity x;
    // Salts 1 and 2 here and 3 for messages keep the IDs of one index apart.
    x.ID = UUID(u, 1);
    x.Email = "agent-" + std::to_string(i) + "@korvane-mail.com";
    x.InboxID = UUID(u, 2);
    x.ExpiresAt = Timestamp(i, 18);
    x.TTL = 60 * (1 + i % 24);
    // Every fourth identity goes without a label. Multiples of 50 are even, so none of them falls
    // in that quarter.
    if (i % 4 != 3) {
      x.Label = i % 50 == 0 ? "sign-ups <staging> & tests" : "agent run " + std::to_string(i);
    }
    x.CreatedAt = Timestamp(i, 6);
    if (i % 2 == 0) {
      api::Persona p;
      p.FirstName = kFirst[u % kFirst.size()];
      p.LastName = kLast[u % kLast.size()];
      p.FullName = p.FirstName + " " + p.LastName;
      p.Gender = i % 4 == 0 ? "female" : "male";
      p.Country = "US";
      p.Username = p.FirstName + std::to_string(1000 + i);
      // The month is 1 to 9, so the fixed "0" before it keeps two digits.
      p.DateOfBirth = "19" + std::to_string(60 + i % 40) + "-0" + std::to_string(1 + i % 9) + "-15";
      p.Address.Street = std::to_string(100 + i % 900) + " Maple Street";
      p.Address.City = kCities[u % kCities.size()];
      p.Address.State = "OR";
      p.Address.Zip = std::to_string(97000 + i % 999);
      p.Address.Formatted = p.Address.Street + ", " + p.Address.City + ", OR " + p.Address.Zip;
      p.Phone = "+1-503-555-" + std::to_string(1000 + i % 9000);
      x.Persona = std::move(p);
    }
    out.push_back(std::move(x));
  }
  return out;
}

std::vector<api::Message> Messages(int n) {
  std::vector<api::Message> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto u = static_cast<unsigned>(i);
    api::Message m;
    m.ID = UUID(u, 3);
    m.From = kSenders[u % kSenders.size()];
    // Leaving out some sender names and subjects makes the records differ in shape, as well as in
    // text.
    if (i % 3 != 0) {
      m.FromName = "Example Notifications";
    }
    if (i % 10 != 9) {
      m.Subject = kSubjects[u % kSubjects.size()];
    }
    m.Snippet =
        "Hi there, use the code below to finish signing in. It expires in 10 minutes. "
        "If you did not ask for it, ignore this message.";
    m.ReceivedAt = Timestamp(i, 12);
    out.push_back(std::move(m));
  }
  return out;
}

std::string IdentitiesReply(int n) {
  return json::Write(api::IdentityList{Identities(n)}, json::Layout::kCompact);
}

std::string IdentityReply() {
  api::IdentityDetail d;
  // The cast assigns only the Identity part of the detail, leaving its other fields alone. Index 0
  // has a persona and the label with characters to escape.
  static_cast<api::Identity&>(d) = Identities(1)[0];
  d.MessageCount = 3;
  return json::Write(d, json::Layout::kCompact);
}

std::string MessagesReply(int n) {
  return json::Write(api::MessageList{Messages(n)}, json::Layout::kCompact);
}

}  // namespace keld::bench
