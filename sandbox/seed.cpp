/*
 * Fills a sandbox from two fixed tables through the service's own Create and Deliver calls. The
 * identities come first, because a mail finds its recipient by position among those just made. The
 * first failure ends the run with an error, and nothing made before it is undone here.
 */
#include "sandbox/seed.h"

#include <string>

namespace keld::sandbox {
namespace {

struct SeedIdentity {
  const char* prefix;
  const char* label;
  bool persona;
  const char* country;
  const char* gender;
};

struct SeedMail {
  int identity;  // index into kIdentities
  const char* from;
  const char* from_name;
  const char* subject;
  const char* text;
  const char* html;  // nullptr for a text-only mail
};

// The order is part of the data: kMails names these rows by position and Seed returns them in this
// order. Row 2 is named by no mail, which keeps its inbox empty.
constexpr SeedIdentity kIdentities[] = {
    {"demo", "newsletter-signup", true, "US", "female"},
    {"signup-bot", "github-signup", true, "DE", "male"},
    {"scratch", "scratchpad", false, "", ""},
};

// The link in the last mail's HTML has one more query parameter than the link in its text, with
// the ampersand escaped as HTML needs, so the two forms do not hold the same string.
constexpr SeedMail kMails[] = {
    {0, "hello@acme-news.example", "Acme News", "Welcome to Acme News",
     "Hi there,\n\nThanks for subscribing to Acme News. Every Friday we send the week's five "
     "best stories on robotics and AI.\n\nSee you on Friday,\nThe Acme News team\n",
     nullptr},
    {0, "no-reply@acme-news.example", "Acme Accounts", "Your Acme verification code",
     "Your verification code is 482913.\n\nIt expires in 10 minutes. If you did not ask for "
     "it, you can ignore this mail.\n",
     "<p>Your verification code is <b>482913</b>.</p><p>It expires in 10 minutes. If you did "
     "not ask for it, you can ignore this mail.</p>"},
    {1, "noreply@git.example", "Git Example", "Please confirm your email address",
     "Almost done! Confirm your email address to finish creating your account:\n\n"
     "https://git.example/account/confirm?token=8f14e45fceea167a5a36dedd4bea2543\n\n"
     "This link expires in 24 hours.\n",
     "<p>Almost done! Confirm your email address to finish creating your account:</p>"
     "<p><a href=\"https://git.example/account/confirm?token=8f14e45fceea167a5a36dedd4bea2543"
     "&amp;utm_source=mail\">Confirm email address</a></p><p>This link expires in 24 hours.</p>"},
};

}  // namespace

Result<std::vector<api::Identity>> Seed(Service& service) {
  std::vector<api::Identity> made;
  // Needs at least one configured domain, since front() on an empty list is undefined.
  const std::string domain = service.config().domains.front();
  for (const SeedIdentity& s : kIdentities) {
    api::CreateParams p;
    p.Prefix = s.prefix;
    p.Domain = domain;
    p.Label = s.label;
    p.Persona = s.persona;
    p.Country = s.country;
    p.Gender = s.gender;
    auto identity = service.Create(p);
    if (!identity) {
      return std::unexpected(
          Error::Wrap("seed identity " + std::string(s.prefix), identity.error()));
    }
    // One push for each row keeps made[i] in step with kIdentities[i]; a skipped row would send
    // later mails to the wrong inbox.
    made.push_back(std::move(*identity));
  }
  for (const SeedMail& m : kMails) {
    Delivery d;
    d.To = made[static_cast<std::size_t>(m.identity)].Email;
    d.From = m.from;
    d.FromName = m.from_name;
    d.Subject = m.subject;
    d.Text = m.text;
    // A text-only mail leaves HTML at its default value.
    if (m.html != nullptr) {
      d.HTML = m.html;
    }
    if (auto st = service.Deliver(d); !st) {
      return std::unexpected(Error::Wrap("seed mail", st.error()));
    }
  }
  return made;
}

}  // namespace keld::sandbox
