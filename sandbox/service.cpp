/*
 * Keeps identities, their mail and pending device logins in memory and answers the calls that
 * create, read, fill and expire them. Operations on that shared state lock mu_ themselves, while
 * private helpers such as Find, Park, WakeAll, Remove and LiveCount expect it held. Deliver stores
 * a mail, evicts the oldest mail when the byte limit is passed and fires the wakes parked on that
 * inbox. Wait and Verify go through Block, which repeats LookWait or LookVerify until one answers.
 * Expired identities go lazily, when a call such as Create, List or Deliver runs PurgeExpired.
 * Refusals travel as Errors that DescribeError maps to a status and body.
 */
#include "sandbox/service.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <utility>

#include "sandbox/finder.h"
#include "sandbox/persona.h"
#include "text/strings.h"
#include "text/width.h"

namespace keld::sandbox {
namespace {

constexpr std::string_view kIDAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// No 0/O, 1/l/I: the generated local parts and codes are read and typed by people.
constexpr std::string_view kLocalAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";
// Upper-case consonants only. Approve upper-cases what the user typed and drops hyphens and spaces
// before comparing, so a lower-case letter, hyphen or space added here would break or blur the
// match.
constexpr std::string_view kUserCodeAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
constexpr std::string_view kKeyAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The four password sets must not overlap and none may be empty: MakePassword draws from their
// union and loops until each has contributed a character.
constexpr std::string_view kPasswordLower = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kPasswordUpper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view kPasswordDigits = "23456789";
constexpr std::string_view kPasswordSymbols = "!@#$%^&*-_+=";

constexpr std::int64_t kDefaultPasswordLength = 16;
constexpr std::int64_t kMinPasswordLength = 8;
constexpr std::int64_t kMaxPasswordLength = 128;
constexpr std::size_t kMaxPrefix = 64;
constexpr std::size_t kMaxLabel = 200;
constexpr std::size_t kSnippetBytes = 100;

// Size of a message as the limits count it: the bytes of its texts, with absent optional fields as
// 0. Deliver stores the result in Mail, so that removal later subtracts exactly what was added to
// mail_bytes_.
std::size_t Bytes(const api::MessageFull& m) {
  auto opt = [](const std::optional<std::string>& s) { return s ? s->size() : 0; };
  return m.ID.size() + m.From.size() + opt(m.FromName) + opt(m.Subject) + opt(m.Snippet) +
         m.ReceivedAt.size() + opt(m.BodyText) + opt(m.BodyHTML);
}

// Appended in order: GCC 12 takes "literal" + temporary for an overlapping copy (-Wrestrict).
std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Caps how much caller input an error message echoes back, at 80 bytes.
  out += text::CutBytes(s, 80);
  out += '"';
  return out;
}

Error NotFound(std::string_view what, std::string_view id) {
  return Refuse(404, "not_found", std::string(what) + " " + Quote(id) + " not found");
}

// Accepts lower-case letters only, so the caller must lower-case first: "a.b" passes, while "A.b",
// ".ab" and "ab-" fail.
bool ValidLocalPart(std::string_view p) {
  if (p.empty() || p.size() > kMaxPrefix) {
    return false;
  }
  // Compares ranges directly instead of using isalnum, so the result depends on no locale and
  // bytes above 127 are refused.
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(p.front()) || !alnum(p.back())) {
    return false;
  }
  return std::all_of(p.begin(), p.end(),
                     [&](char c) { return alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// A password of `length` characters with at least one of each kind.
std::string MakePassword(std::size_t length, Random& random) {
  std::string all = std::string(kPasswordLower) + std::string(kPasswordUpper) +
                    std::string(kPasswordDigits) + std::string(kPasswordSymbols);
  auto has = [](const std::string& s, std::string_view set) {
    return s.find_first_of(set) != std::string::npos;
  };
  // Redraws the whole password when a kind is missing rather than patching one in, so no position
  // is tied to a kind. A length below 4 could never hold all four kinds and would loop forever;
  // Create's minimum of 8 rules that out.
  for (;;) {
    std::string p = random.Text(length, all);
    if (has(p, kPasswordLower) && has(p, kPasswordUpper) && has(p, kPasswordDigits) &&
        has(p, kPasswordSymbols)) {
      return p;
    }
  }
}

// Builds the one-line preview of a mail: the text body, or the HTML turned to text when the text
// is absent or empty. A mail with neither body has no snippet, but one with an empty text and no
// HTML gets an empty snippet.
std::optional<std::string> Snippet(const Delivery& mail) {
  std::string source = mail.Text.value_or("");
  if (source.empty() && mail.HTML) {
    source = HtmlToText(*mail.HTML);
  }
  if (!mail.Text && !mail.HTML) {
    return std::nullopt;
  }
  std::string out;
  bool space = false;
  for (char c : source) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      // A run of white space is only remembered here and written as one space before the next
      // visible character. Leading and trailing white space therefore vanish: "  a \n b " becomes
      // "a b".
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      space = false;
    }
    out += c;
    // Stops a few bytes past the limit, so a large body is not copied whole and CutBytes still has
    // something beyond the cut to look at.
    if (out.size() > kSnippetBytes + 4) {
      break;
    }
  }
  return std::string(text::CutBytes(out, kSnippetBytes));
}

// Accepts 1 up to the plan's maximum, both ends included; with the default plan that is 1 to 10080
// minutes. Create sends the plan's own default through here too, so a default above the maximum is
// refused.
Result<std::int64_t> CheckTTL(std::int64_t ttl, const Plan& plan) {
  if (ttl < 1 || ttl > plan.max_ttl_minutes) {
    return std::unexpected(
        Refuse(400, "invalid_ttl",
               "ttlMinutes must be between 1 and " + std::to_string(plan.max_ttl_minutes)));
  }
  return ttl;
}

Status CheckLabel(const std::string& label) {
  if (label.size() > kMaxLabel) {
    return std::unexpected(Refuse(400, "invalid_label",
                                  "label must be at most " + std::to_string(kMaxLabel) + " bytes"));
  }
  return {};
}

}  // namespace

Error Refuse(int status, std::string code, std::string message) {
  return Error::With(std::move(message), Refusal{status, std::move(code)});
}

// An error without a Refusal in it becomes a 500 with the code "internal"; its text is sent to the
// client in both cases.
std::pair<int, api::ErrorBody> DescribeError(const Error& e) {
  if (const Refusal* r = e.Find<Refusal>()) {
    return {r->status, api::ErrorBody{r->code, e.text()}};
  }
  return {500, api::ErrorBody{"internal", e.text()}};
}

std::vector<std::string> Config::DefaultDomains() {
  return {"keld-sandbox.test", "inbox.keld-sandbox.test", "agents.keld-sandbox.test"};
}

std::string NewAPIKey(Random& random) { return "ksb_" + random.Text(40, kKeyAlphabet); }

Service::Service(Config config, Clock& clock, Random& random)
    : config_(std::move(config)), clock_(clock), random_(random) {
  // Create picks a random index below domains.size(), so the list must never be empty.
  if (config_.domains.empty()) {
    config_.domains = Config::DefaultDomains();
  }
}

bool Service::CheckKey(std::string_view key) const {
  const std::string& want = config_.api_key;
  // An empty configured key matches nothing, not even an empty key from the caller. Equal sizes
  // are also what lets the loop index both strings.
  if (key.size() != want.size() || want.empty()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Collects the differences of all bytes instead of returning at the first one, so the time
    // taken does not tell how many leading bytes were right.
    diff |= static_cast<unsigned char>(key[i] ^ want[i]);
  }
  return diff == 0;
}

// The expiry instant itself already counts as expired.
bool Service::Live(const Stored& s) const { return clock_.Now() < s.expires; }

std::int64_t Service::LiveCount() const {
  // The account reply counts on every request: the count is kept until it can change.
  const Time now = clock_.Now();
  // The lower bound matters if the clock steps back: an identity that had expired at live_from_
  // could be live at an earlier time, so the kept count would not hold.
  if (live_from_ <= now && now < live_until_) {
    return live_count_;
  }
  live_count_ = 0;
  live_from_ = now;
  live_until_ = Time::max();
  for (const auto& [id, s] : identities_) {
    if (now < s.expires) {
      ++live_count_;
      // The count can first fall at the earliest expiry among the live identities. With expiries
      // at 12:10 and 12:30, a count of 2 holds until 12:10 and is then made again. With none live,
      // it holds until something resets it.
      live_until_ = std::min(live_until_, s.expires);
    }
  }
  return live_count_;
}

// Expired is worked out at each read, so the value in the stored identity is not kept up to date
// and should not be relied on.
api::Identity Service::View(const Stored& s) const {
  api::Identity out = s.identity;
  out.Expired = !Live(s);
  return out;
}

Result<Service::Stored*> Service::Find(std::string_view id) {
  auto it = identities_.find(id);
  if (it == identities_.end()) {
    return std::unexpected(NotFound("identity", id));
  }
  // Points into the map node, which stays put while other identities come and go. It is valid only
  // until this identity is removed, so use it under the same lock and do not keep it.
  return &it->second;
}

Result<const Service::Stored*> Service::Find(std::string_view id) const {
  auto it = identities_.find(id);
  if (it == identities_.end()) {
    return std::unexpected(NotFound("identity", id));
  }
  return &it->second;
}

std::string Service::NewID(std::string_view prefix) {
  return std::string(prefix) + random_.Text(12, kIDAlphabet);
}

Result<api::Identity> Service::Create(const api::CreateParams& params) {
  const Plan& plan = config_.plan;
  // A TTL of 0 means none was given and takes the plan's default; the password length below treats
  // 0 the same way.
  auto ttl =
      CheckTTL(params.TTLMinutes == 0 ? plan.inbox_duration_minutes : params.TTLMinutes, plan);
  if (!ttl) {
    return std::unexpected(ttl.error());
  }
  std::int64_t length = params.PasswordLength == 0 ? kDefaultPasswordLength : params.PasswordLength;
  if (length < kMinPasswordLength || length > kMaxPasswordLength) {
    return std::unexpected(Refuse(400, "invalid_password_length",
                                  "passwordLength must be between " +
                                      std::to_string(kMinPasswordLength) + " and " +
                                      std::to_string(kMaxPasswordLength)));
  }
  // Addresses are stored in lower case, and Deliver lower-cases the recipient before comparing, so
  // "Bob" and "bob" are one address.
  std::string prefix = text::AsciiLower(params.Prefix);
  if (!params.Prefix.empty() && !ValidLocalPart(prefix)) {
    return std::unexpected(
        Refuse(400, "invalid_prefix",
               "prefix " + Quote(params.Prefix) +
                   " must be 1 to 64 letters, digits, dots, hyphens or underscores, starting and "
                   "ending with a letter or digit"));
  }
  if (auto st = CheckLabel(params.Label); !st) {
    return std::unexpected(st.error());
  }

  std::unique_lock lock(mu_);
  // Runs before the address check, so that an identity past its keeping time no longer blocks its
  // address.
  PurgeExpired();
  std::string domain = text::AsciiLower(params.Domain);
  if (domain.empty()) {
    domain = config_.domains[random_.Below(config_.domains.size())];
  } else if (std::find(config_.domains.begin(), config_.domains.end(), domain) ==
             config_.domains.end()) {
    std::string list;
    for (const std::string& d : config_.domains) {
      list += (list.empty() ? "" : ", ") + d;
    }
    return std::unexpected(
        Refuse(400, "invalid_domain",
               "unknown domain " + Quote(params.Domain) + " (sandbox domains: " + list + ")"));
  }
  std::optional<api::Persona> persona;
  if (params.Persona) {
    auto made = MakePersona(params.Country, params.Gender, clock_.Now(), random_);
    if (!made) {
      return std::unexpected(Refuse(400, "invalid_persona", made.error().text()));
    }
    persona = std::move(*made);
  }
  // Counts live identities only; expired ones still being kept do not use up a place.
  if (LiveCount() >= plan.max_inboxes) {
    return std::unexpected(Refuse(403, "limit_reached",
                                  "identity limit reached: " + std::to_string(plan.max_inboxes) +
                                      " of " + std::to_string(plan.max_inboxes) +
                                      " active on the sandbox plan; delete one or wait for one "
                                      "to expire"));
  }
  // Looks at expired identities too: their address stays taken until they are removed, so that one
  // address never belongs to two stored identities. Deliver and Extend's revival both depend on
  // this.
  auto taken = [&](const std::string& address) {
    return std::any_of(identities_.begin(), identities_.end(),
                       [&](const auto& kv) { return kv.second.identity.Email == address; });
  };
  std::string email;
  if (!prefix.empty()) {
    email = prefix + "@" + domain;
    if (taken(email)) {
      return std::unexpected(Refuse(409, "address_taken", "the address " + email + " is taken"));
    }
  } else {
    do {
      email = random_.Text(10, kLocalAlphabet) + "@" + domain;
    } while (taken(email));
  }
  std::string id;
  do {
    id = NewID("");
  } while (identities_.contains(id));

  // Read once, so that CreatedAt and ExpiresAt are based on the same instant and lie exactly the
  // TTL apart.
  Time now = clock_.Now();
  Stored s;
  s.seq = next_seq_++;
  s.expires = now + std::chrono::minutes(*ttl);
  // Pulls the next purge forward if this identity is due first. Without this a short-lived
  // identity could outstay its time, since PurgeExpired returns early before purge_at_.
  purge_at_ = std::min(purge_at_, s.expires + kKeepExpired);
  s.identity.ID = id;
  s.identity.Email = email;
  s.identity.InboxID = NewID("inbox_");
  s.identity.ExpiresAt = FormatRFC3339(s.expires);
  s.identity.TTL = *ttl;
  if (!params.Label.empty()) {
    s.identity.Label = params.Label;
  }
  s.identity.CreatedAt = FormatRFC3339(now);
  s.identity.Persona = std::move(persona);
  api::Identity reply = View(s);
  // Set on the reply only, after View has copied the stored identity, so the password is never
  // kept and List or Get cannot return it.
  reply.Password = MakePassword(static_cast<std::size_t>(length), random_);
  identities_.emplace(id, std::move(s));
  // The LiveCount call above has just refreshed the kept count without this identity, so it must
  // be made invalid again.
  live_until_ = Time::min();
  return reply;
}

std::vector<api::Identity> Service::List() {
  std::lock_guard lock(mu_);
  PurgeExpired();
  std::vector<const Stored*> all;
  for (const auto& [id, s] : identities_) {
    all.push_back(&s);
  }
  // The map is ordered by random ID, so creation order has to be restored from seq.
  std::sort(all.begin(), all.end(),
            [](const Stored* a, const Stored* b) { return a->seq < b->seq; });
  std::vector<api::Identity> out;
  for (const Stored* s : all) {
    out.push_back(View(*s));
  }
  return out;
}

Result<api::IdentityDetail> Service::Get(std::string_view id) {
  std::lock_guard lock(mu_);
  PurgeExpired();
  auto s = Find(id);
  if (!s) {
    return std::unexpected(s.error());
  }
  api::IdentityDetail out;
  // Assigns only the Identity part of the detail; the message count is filled in separately.
  static_cast<api::Identity&>(out) = View(**s);
  out.MessageCount = static_cast<std::int64_t>((*s)->messages.size());
  return out;
}

Status Service::Delete(std::string_view id) {
  std::lock_guard lock(mu_);
  PurgeExpired();
  auto it = identities_.find(id);
  if (it == identities_.end()) {
    return std::unexpected(NotFound("identity", id));
  }
  Remove(it);
  return {};
}

void Service::Remove(std::map<std::string, Stored, std::less<>>::iterator it) {
  Stored& s = it->second;
  // Must come before the erase, which destroys the parked wakes. The woken polls look again once
  // the lock is free and then get not-found.
  WakeAll(s);
  for (const Mail& m : s.messages) {
    // Deliver follows mail_order_ to the owner without checking that it exists, so no entry may
    // outlive its identity.
    mail_order_.erase(m.seq);
    mail_bytes_ -= m.bytes;
  }
  identities_.erase(it);
  live_until_ = Time::min();
}

void Service::PurgeExpired() {
  const Time now = clock_.Now();
  if (now < purge_at_) {
    return;
  }
  // Recomputed from the identities that stay. Delete and Extend can leave purge_at_ earlier than
  // needed, which costs one extra walk and is corrected here.
  purge_at_ = Time::max();
  for (auto it = identities_.begin(); it != identities_.end();) {
    // Taken before Remove, which erases the element that `it` points to; erasing from a map leaves
    // the other iterators valid.
    auto next = std::next(it);
    // An identity that expired at 12:00 goes at the first purge at or after 13:00, given the
    // one-hour kKeepExpired.
    if (it->second.expires + kKeepExpired <= now) {
      Remove(it);
    } else {
      purge_at_ = std::min(purge_at_, it->second.expires + kKeepExpired);
    }
    it = next;
  }
}

// Calls and forgets the wakes parked on one inbox. It runs under mu_, so a wake that called back
// into the Service would deadlock. Removing the tickets from parked_on_ turns a later Drop into a
// no-op.
void Service::WakeAll(Stored& s) {
  for (auto& [ticket, wake] : s.parked) {
    parked_on_.erase(ticket);
    wake();
  }
  s.parked.clear();
}

// Records the poll in two maps that must stay in step: the wake with its inbox, and the ticket
// with its identity so that Drop can find the inbox from the ticket alone.
Ticket Service::Park(Stored& s, Wake wake) {
  Ticket t = next_ticket_++;
  s.parked.emplace(t, std::move(wake));
  parked_on_.emplace(t, s.identity.ID);
  return t;
}

void Service::Drop(Ticket ticket) {
  // Wakes run under this same lock, so once it is held no wake is in progress, and after the erase
  // none can start for this ticket.
  std::lock_guard lock(mu_);
  auto it = parked_on_.find(ticket);
  if (it == parked_on_.end()) {
    return;
  }
  if (auto s = identities_.find(it->second); s != identities_.end()) {
    s->second.parked.erase(ticket);
  }
  parked_on_.erase(it);
}

Result<api::ExtendResult> Service::Extend(std::string_view id, const api::ExtendParams& params) {
  if (!params.TTLMinutes && !params.Label) {
    return std::unexpected(
        Refuse(400, "invalid_request", "nothing to change: give ttlMinutes, label or both"));
  }
  if (params.TTLMinutes) {
    if (auto ttl = CheckTTL(*params.TTLMinutes, config_.plan); !ttl) {
      return std::unexpected(ttl.error());
    }
  }
  if (params.Label) {
    if (auto st = CheckLabel(*params.Label); !st) {
      return std::unexpected(st.error());
    }
  }
  std::lock_guard lock(mu_);
  PurgeExpired();
  auto found = Find(id);
  if (!found) {
    return std::unexpected(found.error());
  }
  Stored& s = **found;
  // The TTL goes first because reviving can be refused, and a refused call must leave the label
  // unchanged as well.
  if (params.TTLMinutes) {
    // Bringing an expired identity back makes it count against the plan again.
    if (!Live(s) && LiveCount() >= config_.plan.max_inboxes) {
      return std::unexpected(Refuse(403, "limit_reached",
                                    "identity limit reached: cannot revive an expired identity "
                                    "while " +
                                        std::to_string(config_.plan.max_inboxes) + " are active"));
    }
    // Replaces the time left instead of adding to it: with 50 minutes remaining, a TTL of 30
    // shortens the life to 30 minutes.
    s.expires = clock_.Now() + std::chrono::minutes(*params.TTLMinutes);
    purge_at_ = std::min(purge_at_, s.expires + kKeepExpired);
    live_until_ = Time::min();
    s.identity.ExpiresAt = FormatRFC3339(s.expires);
    s.identity.TTL = *params.TTLMinutes;
  }
  // An empty label is accepted and replaces the old one; only an absent label leaves it as it was.
  if (params.Label) {
    s.identity.Label = *params.Label;
  }
  return api::ExtendResult{s.identity.ID, s.identity.ExpiresAt, s.identity.TTL, s.identity.Label};
}

Result<std::vector<api::Message>> Service::Messages(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto s = Find(id);
  if (!s) {
    return std::unexpected(s.error());
  }
  std::vector<api::Message> out;
  const auto& messages = (*s)->messages;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    // Copies only the api::Message part of each stored MessageFull.
    out.push_back(static_cast<const api::Message&>(it->message));
  }
  return out;
}

Result<api::MessageFull> Service::GetMessage(std::string_view id,
                                             std::string_view message_id) const {
  std::lock_guard lock(mu_);
  auto s = Find(id);
  if (!s) {
    return std::unexpected(s.error());
  }
  // Searches this identity's inbox alone, so the ID of a message held by another identity is
  // reported as not found.
  for (const Mail& m : (*s)->messages) {
    if (m.message.ID == message_id) {
      return m.message;
    }
  }
  return std::unexpected(NotFound("message", message_id));
}

Result<api::Message> Service::Deliver(const Delivery& mail) {
  if (mail.To.empty()) {
    return std::unexpected(Refuse(400, "invalid_request", "\"to\" is required"));
  }
  std::string to = text::AsciiLower(mail.To);
  std::lock_guard lock(mu_);
  PurgeExpired();
  Stored* target = nullptr;
  for (auto& [id, s] : identities_) {
    if (s.identity.Email == to) {
      target = &s;
    }
  }
  if (target == nullptr) {
    return std::unexpected(
        Refuse(404, "not_found", "no identity has the address " + Quote(mail.To)));
  }
  // Mail to an expired identity gets 410 while it is kept and 404 once it has been purged.
  if (!Live(*target)) {
    return std::unexpected(Refuse(410, "identity_expired",
                                  target->identity.Email + " expired at " +
                                      target->identity.ExpiresAt + " and takes no more mail"));
  }
  if (static_cast<std::int64_t>(target->messages.size()) >= config_.plan.max_messages) {
    return std::unexpected(Refuse(507, "inbox_full",
                                  "the inbox of " + target->identity.Email + " holds " +
                                      std::to_string(config_.plan.max_messages) +
                                      " messages, the most it takes"));
  }
  api::MessageFull m;
  m.ID = NewID("msg_");
  m.From = mail.From.empty() ? "sender@example.com" : mail.From;
  m.FromName = mail.FromName;
  m.Subject = mail.Subject;
  m.Snippet = Snippet(mail);
  m.ReceivedAt = FormatRFC3339(clock_.Now());
  m.BodyText = mail.Text;
  m.BodyHTML = mail.HTML;
  std::size_t bytes = Bytes(m);
  if (bytes > kMaxMessageBytes) {
    return std::unexpected(
        Refuse(413, "message_too_large",
               "the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes"));
  }
  if (bytes > config_.max_mail_bytes) {
    // It would evict everything, itself included: refuse it rather than report a lost message.
    return std::unexpected(Refuse(507, "storage_full",
                                  "the message is larger than all the mail the sandbox keeps (" +
                                      std::to_string(config_.max_mail_bytes) + " bytes)"));
  }
  // Copied before m is moved into the inbox below.
  api::Message reply = m;
  std::uint64_t seq = next_mail_++;
  target->messages.push_back(Mail{seq, bytes, std::move(m)});
  mail_order_.emplace(seq, target->identity.ID);
  mail_bytes_ += bytes;
  // The oldest mail of all goes first; it is always the front of its own inbox.
  while (mail_bytes_ > config_.max_mail_bytes && !mail_order_.empty()) {
    // The lowest seq is the oldest mail of all inboxes. With a limit of 100 bytes, 90 held and 30
    // arriving, the total is 120; evicting a 40-byte mail leaves 80 and the loop stops. The new
    // mail has the highest seq and fits the limit alone, so it is never evicted here.
    auto oldest = mail_order_.begin();
    Stored& owner = identities_.find(oldest->second)->second;
    mail_bytes_ -= owner.messages.front().bytes;
    owner.messages.pop_front();
    // handed is an index into messages, so it must shift with them. With 5 messages and 3 handed
    // out, the next is index 3; after the front goes, that same message is at index 2. At 0 the
    // evicted message was never returned by a wait.
    if (owner.handed > 0) {
      --owner.handed;
    }
    mail_order_.erase(oldest);
  }
  // Only the recipient's polls have something new to see; inboxes that merely lost mail are left
  // parked.
  WakeAll(*target);
  return reply;
}

// Turns a non-blocking look into a blocking call: look, sleep until woken or out of time, drop the
// ticket, look again. It ends because both looks always answer when told that the look is the
// last. Neither mu_ nor the signal's mutex may be held on entry to a look.
template <class T, class Look>
Result<T> Service::Block(Look look, std::chrono::milliseconds timeout) {
  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool woke = false;
  };
  // Shared with the parked wake, so the signal lives as long as either side can still reach it.
  auto signal = std::make_shared<Signal>();
  // Measured on the steady clock, not clock_, because the condition variable sleeps in real time.
  // A timeout of 0 makes the first look the last, so nothing is parked.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Final last = std::chrono::steady_clock::now() >= deadline ? Final::kYes : Final::kNo;
    Ticket ticket = 0;
    {
      std::lock_guard lock(signal->mu);
      // Cleared before the look, not after it: a delivery may fire the wake between parking and
      // sleeping, and clearing later would lose it. The wait then finds woke already true and
      // returns at once.
      signal->woke = false;
    }
    auto got = look(
        last,
        [signal] {
          std::lock_guard lock(signal->mu);
          signal->woke = true;
          signal->cv.notify_all();
        },
        &ticket);
    if (got) {
      return std::move(*got);
    }
    {
      std::unique_lock lock(signal->mu);
      signal->cv.wait_until(lock, deadline, [&] { return signal->woke; });
    }
    // After a timeout the wake is still parked and must go before the next look parks another;
    // after a wake-up the ticket is already spent.
    Drop(ticket);
  }
}

Result<api::WaitResult> Service::Wait(std::string_view id, std::chrono::milliseconds timeout) {
  return Block<api::WaitResult>(
      [&](Final last, Wake wake, Ticket* ticket) { return LookWait(id, last, wake, ticket); },
      timeout);
}

std::optional<Result<api::WaitResult>> Service::LookWait(std::string_view id, Final last, Wake wake,
                                                         Ticket* ticket) {
  std::lock_guard lock(mu_);
  auto found = Find(id);
  if (!found) {
    return std::unexpected(found.error());
  }
  Stored& s = **found;
  // Checked before shutdown and timeout, so a message that is already there is returned even on
  // the last look.
  if (s.handed < s.messages.size()) {
    // Advancing handed under the lock gives each message to one waiter only. When one delivery
    // wakes two polls, the first to look takes the message and the other finds nothing and parks
    // again.
    api::Message m = s.messages[s.handed++].message;
    return api::WaitResult{false, std::move(m)};
  }
  if (shutdown_ || last == Final::kYes) {
    return api::WaitResult{true, std::nullopt};
  }
  *ticket = Park(s, std::move(wake));
  return std::nullopt;
}

// The outer Result tells whether the pattern was valid, the inner optional whether there was one
// at all.
Result<std::optional<Pattern>> Service::CompilePattern(std::string_view pattern) {
  if (pattern.empty()) {
    return std::optional<Pattern>();
  }
  auto p = Pattern::Compile(pattern);
  if (!p) {
    return std::unexpected(Refuse(400, "invalid_pattern", "invalid pattern: " + p.error().text()));
  }
  return std::optional<Pattern>(std::move(*p));
}

Result<api::VerificationResult> Service::Verify(std::string_view id,
                                                std::chrono::milliseconds timeout,
                                                std::string_view pattern) {
  auto compiled = CompilePattern(pattern);
  if (!compiled) {
    return std::unexpected(compiled.error());
  }
  // Points into `compiled`, which stays in this frame until Block has returned.
  const Pattern* p = *compiled ? &**compiled : nullptr;
  return Block<api::VerificationResult>(
      [&](Final last, Wake wake, Ticket* ticket) { return LookVerify(id, p, last, wake, ticket); },
      timeout);
}

std::optional<Result<api::VerificationResult>> Service::LookVerify(std::string_view id,
                                                                   const Pattern* pattern,
                                                                   Final last, Wake wake,
                                                                   Ticket* ticket) {
  std::vector<api::MessageFull> newest_first;
  {
    std::lock_guard lock(mu_);
    auto found = Find(id);
    if (!found) {
      return std::unexpected(found.error());
    }
    Stored& s = **found;
    // Waits for a first message only, not for a matching one: as soon as the inbox holds any mail,
    // the scan's outcome is the answer.
    if (s.messages.empty() && !shutdown_ && last == Final::kNo) {
      *ticket = Park(s, std::move(wake));
      return std::nullopt;
    }
    // Copies at most kVerifyScan messages: 50 of 120, or all 3 of 3. The count also stops the
    // reverse iterator at the end of the inbox. Copies are needed because the lock is released
    // before the scan.
    std::size_t n = std::min(s.messages.size(), kVerifyScan);
    for (auto it = s.messages.rbegin(); n > 0; ++it, --n) {
      newest_first.push_back(it->message);
    }
  }
  // The scan runs unlocked: a caller's pattern may take a while.
  auto result = FindVerification(newest_first, pattern);
  if (!result) {
    return std::unexpected(Refuse(400, "invalid_pattern", result.error().text()));
  }
  return result;
}

api::AccountResponse Service::Account() {
  std::lock_guard lock(mu_);
  PurgeExpired();
  const Plan& plan = config_.plan;
  std::int64_t live = LiveCount();
  api::AccountResponse out;
  out.User = {config_.account_email, "sandbox", "active"};
  out.APIKeys = {1, plan.max_api_keys, plan.max_api_keys - 1};
  out.RateLimit = {plan.requests_per_minute};
  // With 3 live of 10 this gives 3, 10 and 7 remaining; the remainder never drops below 0.
  out.Agents = {live, plan.max_inboxes, std::max<std::int64_t>(0, plan.max_inboxes - live)};
  out.Plan = {plan.max_inboxes, plan.inbox_duration_minutes, false, true,
              plan.wait_timeout_seconds};
  return out;
}

void Service::PurgeGrants() {
  // Expired grants stay a while so that late polls still hear "expired_token".
  Time cutoff = clock_.Now() - config_.device_lifetime;
  // A grant stays for one more lifetime after it expires. With 600 seconds, one started at 12:00
  // expires at 12:10 and is dropped by the first StartDevice after 12:20; until then Token answers
  // "expired_token", afterwards "invalid_grant".
  std::erase_if(grants_, [&](const auto& kv) { return kv.second.expires < cutoff; });
}

api::DeviceAuthorization Service::StartDevice(std::string verification_url) {
  std::lock_guard lock(mu_);
  PurgeExpired();
  PurgeGrants();
  std::string device_code;
  do {
    device_code = random_.Text(40, kKeyAlphabet);
  } while (grants_.contains(device_code));
  Grant g;
  g.user_code = random_.Text(4, kUserCodeAlphabet) + "-" + random_.Text(4, kUserCodeAlphabet);
  g.expires = clock_.Now() + config_.device_lifetime;
  g.approved = config_.auto_approve;
  // Built before the code and grant are moved into the map below, since it copies from both.
  api::DeviceAuthorization out{device_code, g.user_code, std::move(verification_url),
                               static_cast<std::int64_t>(config_.device_lifetime.count()),
                               config_.device_interval_seconds};
  grants_.emplace(std::move(device_code), std::move(g));
  return out;
}

Result<api::DeviceToken> Service::Token(std::string_view device_code) {
  if (device_code.empty()) {
    return std::unexpected(Refuse(400, "invalid_request", "device_code is required"));
  }
  std::lock_guard lock(mu_);
  auto it = grants_.find(device_code);
  if (it == grants_.end()) {
    return std::unexpected(Refuse(400, "invalid_grant", "unknown device code"));
  }
  // Checked before approval, so an approved login that is collected too late is still refused.
  if (clock_.Now() >= it->second.expires) {
    return std::unexpected(
        Refuse(400, "expired_token", "the device code has expired; start the login again"));
  }
  if (!it->second.approved) {
    return std::unexpected(
        Refuse(400, "authorization_pending", "waiting for the user to approve this device"));
  }
  // Spends the grant: a second poll with the same code gets "invalid_grant".
  grants_.erase(it);
  return api::DeviceToken{config_.api_key};
}

Status Service::Approve(std::string_view user_code, Approval approval) {
  // Applied to both the typed and the stored code, so "bcdf ghjk" and "BCDF-GHJK" both compare as
  // "BCDFGHJK".
  auto normal = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (c >= 'a' && c <= 'z') {
        out += static_cast<char>(c - 'a' + 'A');
      } else if (c != '-' && c != ' ') {
        out += c;
      }
    }
    return out;
  };
  std::string want = normal(user_code);
  std::lock_guard lock(mu_);
  for (auto& [code, g] : grants_) {
    // Input made only of hyphens and spaces normalizes to nothing and must match no grant. The map
    // is keyed by device code, so finding a user code takes a walk.
    if (!want.empty() && normal(g.user_code) == want) {
      if (clock_.Now() >= g.expires) {
        return std::unexpected(Refuse(410, "expired_token", "this code has expired"));
      }
      // kCheck passes the same tests but changes nothing, so a page can test a code before the
      // user confirms it.
      if (approval == Approval::kApprove) {
        g.approved = true;
      }
      return {};
    }
  }
  return std::unexpected(Refuse(404, "not_found", "unknown code " + Quote(user_code)));
}

int Service::waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(parked_on_.size());
}

std::size_t Service::mail_bytes() const {
  std::lock_guard lock(mu_);
  return mail_bytes_;
}

void Service::Shutdown() {
  std::lock_guard lock(mu_);
  // Set before the wakes fire and under the same lock, so a woken poll that looks again sees it
  // and returns instead of parking. It is never cleared.
  shutdown_ = true;
  for (auto& [id, s] : identities_) {
    WakeAll(s);
  }
}

}  // namespace keld::sandbox
