/*
 * Runs the identity table of the dashboard: keys and task results go into Update, which returns a
 * changed copy and perhaps a task, and View draws the current state. Creating or deleting never
 * edits the list locally; success starts a new fetch, whose result replaces it. Three members must
 * change together: identities_ holds the data, matches_ holds indices into it while a filter is
 * set, and list_ scrolls over the rows that remain. Row numbers therefore go through identityAt
 * before they touch identities_. Expiry times are parsed and subtracted as seconds and
 * nanoseconds, which decides both the text and its colour.
 */
#include "tui/views/inbox_view.h"

#include <algorithm>
#include <cstdint>

#include "style/style.h"
#include "term/keys.h"
#include "text/strings.h"
#include "text/utf8.h"
#include "text/width.h"
#include "tui/theme.h"
#include "tui/views/cells.h"
#include "tui/views/task.h"

namespace keld::tui::views {
namespace {

using SysClock = std::chrono::system_clock;

// A point in time as whole seconds since the epoch and nanoseconds (0 to 999,999,999); wide
// enough for any four-digit year, which nanoseconds in 64 bits are not.
struct Instant {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
};

// Reads exactly `n` decimal digits starting at `at`. A text that is too short leaves `out`
// untouched, while a wrong character leaves a partial value in it, so `out` counts only when the
// result is true.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) {
    return false;
  }
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", with the ranges checked.
std::optional<Instant> parseRFC3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order matters: the length test comes before the first direct index, so s[4] to s[16] are
  // in range when they are read.
  if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) ||
      s[7] != '-' || !Digits(s, 8, 2, day) || s[10] != 'T' || !Digits(s, 11, 2, hour) ||
      s[13] != ':' || !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  // ok() knows month lengths and leap years, so 2023-02-29 is refused; a leap second written as 60
  // is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t nsec = 0;
  if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
    std::size_t start = ++i;
    // The weight of the first fraction digit in nanoseconds: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000. After nine digits the weight is 0, so further digits are accepted but add
    // nothing.
    std::int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nsec += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) {
      return std::nullopt;
    }
  }
  std::int64_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh = 0, om = 0;
    // `i` stands on the sign. Once the hour digits are known to be there, i + 3 may still be the
    // end of the text, so that is checked before the colon is read.
    if (!Digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !Digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (i != s.size()) {
    return std::nullopt;
  }
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time minus the offset gives UTC: 1970-01-02T00:00:00+01:00 is 86400 - 3600 = 82800.
  return Instant{days * 86400 + hour * 3600 + minute * 60 + second - offset, nsec};
}

Instant InstantOf(SysClock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t sec = ns / 1'000'000'000;
  std::int64_t nsec = ns % 1'000'000'000;
  // Division rounds toward zero, so times before the epoch leave a negative remainder. Borrowing a
  // second keeps nsec in range: -1 ns becomes -1 s and 999,999,999 ns.
  if (nsec < 0) {
    nsec += 1'000'000'000;
    --sec;
  }
  return {sec, nsec};
}

// Time left from `now` until `expires_at`, when that is a valid time.
std::optional<Instant> timeLeft(std::string_view expires_at, SysClock::time_point now) {
  std::optional<Instant> at = parseRFC3339(expires_at);
  if (!at) {
    return std::nullopt;
  }
  Instant from = InstantOf(now);
  Instant d{at->sec - from.sec, at->nsec - from.nsec};
  // Borrows a second in the same way: from 9.7 to 10.2 is first 1 s and -500,000,000 ns, then 0 s
  // and 500,000,000 ns. Callers can then judge the sign by sec alone.
  if (d.nsec < 0) {
    d.nsec += 1'000'000'000;
    --d.sec;
  }
  return d;  // negative exactly when d.sec < 0
}

// A key that types a character: one code point, not a named key such as "up" or "ctrl+a".
bool IsTyped(std::string_view key) {
  if (key.empty() || static_cast<unsigned char>(key[0]) < 0x20 || key[0] == 0x7f) {
    return false;
  }
  // True only when the first code point fills the whole key: "é" is two bytes and one code point,
  // while "up" goes on after its first.
  return static_cast<std::size_t>(text::DecodeAt(key, 0).len) == key.size();
}

}  // namespace

// The `expired` flag wins over the time in the text. Units are cut, not rounded: 59.9 seconds left
// gives "59s" and 3599 gives "59m". Hours do not turn into days.
std::string formatExpiry(std::string_view expires_at, bool expired, SysClock::time_point now) {
  if (expired) {
    return "expired";
  }
  std::optional<Instant> d = timeLeft(expires_at, now);
  if (!d) {
    return std::string(expires_at);
  }
  if (d->sec < 0) {
    return "expired";
  }
  if (d->sec < 60) {
    return std::to_string(d->sec) + "s";
  }
  if (d->sec < 3600) {
    return std::to_string(d->sec / 60) + "m";
  }
  // 7380 seconds are 2 hours, and 123 minutes modulo 60 leave 3: "2h 3m".
  return std::to_string(d->sec / 3600) + "h " + std::to_string(d->sec / 60 % 60) + "m";
}

InboxView::InboxView(ServicePtr client, WallClock now)
    : client_(std::move(client)), now_(now ? std::move(now) : WallClock(SysClock::now)) {
  // Set in the body because list_ is declared before height_: in the initializer list,
  // visibleRows() would read height_ before it has its value.
  list_ = ScrollList(visibleRows());
}

InboxView NewInboxView(ServicePtr client, WallClock now) {
  return InboxView(std::move(client), std::move(now));
}

term::Cmd InboxView::Init() const { return fetchIdentities(); }

// The task captures its own copy of client_ and not `this`, since the view that made it may have
// been replaced by a newer copy when it runs.
term::Cmd InboxView::fetchIdentities() const {
  return ResultTask(identitiesFetchedMsg{}, &identitiesFetchedMsg::identities,
                    [client = client_] { return client->List(); });
}

term::Cmd InboxView::createTask() const {
  return ResultTask(identityCreatedMsg{}, &identityCreatedMsg::identity,
                    [client = client_] { return client->Create(api::CreateParams{}); });
}

term::Cmd InboxView::deleteTask(std::string id) const {
  return StatusTask(identityDeletedMsg{},
                    [client = client_, id = std::move(id)] { return client->Delete(id); });
}

// The four lines taken off are the header, the rule, the blank line and the count. Below a height
// of 7 the minimum of 3 wins.
int InboxView::visibleRows() const { return std::max(height_ - 4, 3); }

int InboxView::tableRows() const {
  return filter_line_ == FilterLine::kClosed ? visibleRows() : std::max(height_ - 5, 3);
}

int InboxView::shownCount() const {
  // A null matches_ means no filter, an empty vector means a filter that nothing matches; the two
  // must stay distinct.
  return static_cast<int>(matches_ ? matches_->size() : identities_.size());
}

// Does no range check: `row` must be from 0 to shownCount() - 1.
std::size_t InboxView::identityAt(int row) const {
  auto i = static_cast<std::size_t>(row);
  return matches_ ? (*matches_)[i] : i;
}

std::shared_ptr<const std::vector<std::size_t>> InboxView::matches() const {
  if (filter_.empty()) {
    return nullptr;
  }
  const std::string needle = text::AsciiLower(filter_);
  auto found = std::make_shared<std::vector<std::size_t>>();
  // Compared letter by letter, so a long list is searched without a copy of each field.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto has = [&](std::string_view field) {
    // Only the field's letters are lowered here, since the needle already is. Letters outside A to
    // Z in a field are compared byte for byte.
    return std::search(field.begin(), field.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == b; }) != field.end();
  };
  for (std::size_t i = 0; i < identities_.size(); ++i) {
    const api::Identity& id = identities_[i];
    if (has(id.ID) || has(id.Email) || has(id.Label.value_or(""))) {
      found->push_back(i);
    }
  }
  return found;
}

void InboxView::applyFilter() {
  // The identity under the cursor before, so the cursor can stay on it.
  std::optional<std::size_t> was;
  if (list_.cursor() < list_.length()) {
    was = identityAt(list_.cursor());
  }
  // Replaces the mapping that identityAt uses, so the old identity had to be looked up before this
  // line.
  matches_ = matches();
  const int n = shownCount();
  list_ = list_.WithPage(tableRows()).WithLength(n);
  if (was && *was < identities_.size()) {
    // Finds the new row of the remembered identity. With matches 4 and 7 and the cursor on the
    // second, clearing the filter selects row 7. If the identity is no longer shown, the cursor
    // stays where WithLength left it.
    for (int row = 0; row < n; ++row) {
      if (identityAt(row) == *was) {
        list_ = list_.Select(row);
        return;
      }
    }
  }
}

// The pointer leads into identities_, so it must not be kept beyond the list it came from.
const api::Identity* InboxView::SelectedIdentity() const {
  int cursor = list_.cursor();
  if (cursor < 0 || cursor >= shownCount()) {
    return nullptr;
  }
  return &identities_[identityAt(cursor)];
}

// Must name the same task messages that Update handles; a new kind of task needs an entry in both.
bool InboxView::Owns(const term::Msg& msg) {
  return msg.type() == typeid(identitiesFetchedMsg) || msg.type() == typeid(identityCreatedMsg) ||
         msg.type() == typeid(identityDeletedMsg);
}

std::pair<InboxView, term::Cmd> InboxView::Update(const term::Msg& msg) const {
  InboxView next = *this;
  if (const auto* fetched = std::any_cast<identitiesFetchedMsg>(&msg)) {
    // A result of either kind ends the loading state and sets or clears the error. A failed fetch
    // keeps the previous identities.
    next.loading_ = false;
    next.err_ = fetched->err;
    if (!fetched->err) {
      next.identities_ = SharedList<api::Identity>(fetched->identities);
      // The old indices belong to the old list, so the matches are found anew before shownCount()
      // is read for the new length.
      next.matches_ = next.matches();
      next.list_ = list_.WithLength(next.shownCount());
    }
    return {std::move(next), {}};
  }
  if (const auto* created = std::any_cast<identityCreatedMsg>(&msg)) {
    if (created->err) {
      next.loading_ = false;
      next.err_ = created->err;
      return {std::move(next), {}};
    }
    // Loading goes on until the fetch that follows has delivered its result.
    next.loading_ = true;
    return {std::move(next), fetchIdentities()};
  }
  if (const auto* deleted = std::any_cast<identityDeletedMsg>(&msg)) {
    if (deleted->err) {
      next.loading_ = false;
      next.err_ = deleted->err;
      return {std::move(next), {}};
    }
    next.loading_ = true;
    return {std::move(next), fetchIdentities()};
  }
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  if (key == nullptr) {
    return {std::move(next), {}};
  }
  const std::string& k = key->key;
  // Tested before the list keys, so that "d" typed into the filter is a letter and deletes
  // nothing. Task results are handled further up and still arrive during editing.
  if (Editing()) {
    return editFilter(k);
  }
  if (k == "up" || k == "k") {
    next.list_ = list_.Up();
  } else if (k == "down" || k == "j") {
    next.list_ = list_.Down();
  } else if (std::optional<ScrollList> moved = PageMove(list_, k)) {
    next.list_ = *moved;
  } else if (k == "/") {
    next.filter_line_ = FilterLine::kEditing;
    // Asks `next`, whose filter line is already open, so the page gives up one row to it.
    next.list_ = list_.WithPage(next.tableRows());
  } else if (k == "esc" && filter_line_ != FilterLine::kClosed) {
    next.filter_.clear();
    next.filter_line_ = FilterLine::kClosed;
    next.applyFilter();
  } else if (k == "n") {
    next.loading_ = true;
    return {std::move(next), createTask()};
  } else if (k == "d") {
    if (const api::Identity* selected = SelectedIdentity()) {
      next.loading_ = true;
      return {std::move(next), deleteTask(selected->ID)};
    }
  } else if (k == "r") {
    next.loading_ = true;
    // View looks at the error before the loading state, so the old error must go for the loading
    // line to appear.
    next.err_.reset();
    return {std::move(next), fetchIdentities()};
  }
  return {std::move(next), {}};
}

std::pair<InboxView, term::Cmd> InboxView::editFilter(const std::string& k) const {
  InboxView next = *this;
  if (k == "enter") {
    // Enter on an empty filter closes the line, which gives its row back to the table.
    next.filter_line_ = filter_.empty() ? FilterLine::kClosed : FilterLine::kKept;
    next.list_ = list_.WithPage(next.tableRows());
  } else if (k == "esc") {
    next.filter_.clear();
    next.filter_line_ = FilterLine::kClosed;
    next.applyFilter();
  } else if (k == "backspace") {
    if (!filter_.empty()) {
      std::size_t back = filter_.size() - 1;
      // Steps back over UTF-8 continuation bytes (10xxxxxx) so that a whole character goes: for
      // "é", C3 A9, it moves from A9 to C3 and erases both.
      while (back > 0 && (static_cast<unsigned char>(filter_[back]) & 0xC0) == 0x80) {
        --back;
      }
      next.filter_.erase(back);
      next.list_ = list_.Home();
      next.applyFilter();
    }
  } else if (k == "up") {
    next.list_ = list_.Up();
  } else if (k == "down") {
    next.list_ = list_.Down();
  } else if (std::optional<ScrollList> moved = PageMove(list_, k); moved && k != "g" && k != "G") {
    // "g" and "G" are kept out of this branch, so they reach the typing branch below as letters.
    next.list_ = *moved;
  } else if (IsTyped(k)) {
    next.filter_ += k;
    // Home comes before applyFilter, so the identity that applyFilter tries to keep is the one
    // under the cursor after the jump.
    next.list_ = list_.Home();
    next.applyFilter();
  }
  return {std::move(next), {}};
}

std::string InboxView::View() const {
  const style::Style title = style::Style().Foreground(ColorAccent).Bold(true);
  const style::Style muted = style::Style().Foreground(ColorMuted);
  const style::Style selected = style::Style().Foreground(ColorAccent).Bold(true);
  const style::Style text = style::Style().Foreground(ColorText);
  const style::Style error = style::Style().Foreground(ColorError).Bold(true);
  const style::Style rule = style::Style().Foreground(ColorBorder);
  const style::Style soon = style::Style().Foreground(ColorWarning);
  const style::Style fine = style::Style().Foreground(ColorSuccess);

  if (err_) {
    return ErrorLines(err_->text(), width_, error) + "\n\n" + muted.Render("  Press r to retry");
  }
  if (loading_) {
    return muted.Render("  Loading identities...");
  }
  if (identities_.empty()) {
    return muted.Render("  No identities found.") + "\n\n" +
           muted.Render("  Press n to create one");
  }

  auto rule_of = [](int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
      r += "─";
    }
    return r;
  };
  std::string out;
  if (filter_line_ != FilterLine::kClosed) {
    const style::Style& look = Editing() ? selected : muted;
    out += look.Render("  Filter: " + Visible(filter_) + (Editing() ? "▏" : "")) + "\n";
  }
  // The widths 10, 30, 16 and 20 and the gaps of two must match the rule and the rows below.
  out += title.Render("  " + text::PadCodePoints("ID", 10) + "  " +
                      text::PadCodePoints("EMAIL", 30) + "  " + text::PadCodePoints("LABEL", 16) +
                      "  " + text::PadCodePoints("EXPIRES", 20)) +
         "\n";
  out += rule.Render("  " + rule_of(10) + "  " + rule_of(30) + "  " + rule_of(16) + "  " +
                     rule_of(20)) +
         "\n";

  // Read once, so that all rows are measured against the same moment.
  const SysClock::time_point now = now_();
  const int total = shownCount();
  const int end = list_.end();
  // Only the rows that fit are formatted, however long the list.
  for (int i = list_.offset(); i < end; ++i) {
    const api::Identity& id = identities_[identityAt(i)];
    std::string cells =
        text::PadCodePoints(text::CutBytes(Visible(id.ID), 10, ".."), 10) + "  " +
        text::PadCodePoints(text::CutBytes(Visible(id.Email), 30, ".."), 30) + "  " +
        text::PadCodePoints(text::CutBytes(Visible(id.Label.value_or("")), 16, ".."), 16) + "  ";
    // The marker and its blank take the place of the two blanks, which keeps the columns aligned.
    out += i == list_.cursor() ? selected.Render("▸ " + cells) : text.Render("  " + cells);

    std::string expiry =
        text::PadCodePoints(Visible(formatExpiry(id.ExpiresAt, id.Expired, now)), 20);
    std::optional<Instant> left = timeLeft(id.ExpiresAt, now);
    if (id.Expired) {
      out += error.Render(expiry);
    } else if (left && left->sec < 300) {
      // Also covers a time that has passed without the flag being set. 299 seconds show "4m" in
      // this colour, 300 show "5m" in the next.
      out += soon.Render(expiry);
    } else if (left) {
      out += fine.Render(expiry);
    } else {
      out += text.Render(expiry);
    }
    out += "\n";
  }
  std::string count = "  " + std::to_string(total) + " identity(ies)";
  if (matches_) {
    count = "  " + std::to_string(total) + " of " + std::to_string(identities_.size()) +
            " identity(ies)";
  }
  if (total > list_.page()) {
    // Offsets count from 0 and `end` is exclusive: offset 20 and end 40 of 45 read "[21-40 of
    // 45]".
    count += "  [" + std::to_string(list_.offset() + 1) + "-" + std::to_string(end) + " of " +
             std::to_string(total) + "]";
  }
  out += '\n';
  out += muted.Render(count);
  return out;
}

void InboxView::SetSize(int width, int height) {
  // Only the error lines wrap to this width; the table's columns are fixed.
  width_ = width;
  height_ = height;
  // Fewer rows may fit now: the cursor's row must stay on screen, or a key would act on an
  // identity the user cannot see.
  list_ = list_.WithPage(tableRows());
}

}  // namespace keld::tui::views
