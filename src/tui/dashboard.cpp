/*
 * Runs the shell as a value: Update leaves its receiver alone, changes a copy and returns it with
 * the command to run next. A message is tried as a size, then as one of the shell's own ticks,
 * then as a key, and what is left goes to one of the three views. Two timers run through the same
 * path: a chain of one-second ticks guarded by ticking_, and the end of a footer notice, which is
 * judged by the clock. View then joins the header, the active view's text fitted to the area, and
 * the footer.
 */
#include "tui/dashboard.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "style/style.h"
#include "term/keys.h"
#include "text/utf8.h"
#include "text/width.h"
#include "tui/theme.h"

namespace keld::tui {
namespace {

// The enumerator's value is the position in both tabNames and loaded_, so the order of Tab and of
// the labels must change together.
std::size_t Index(Tab t) { return static_cast<std::size_t>(t); }

// The tab `n` places on from `t`, round the three.
Tab Step(Tab t, std::size_t n) { return static_cast<Tab>((Index(t) + n) % tabNames.size()); }

}  // namespace

// inbox_ is declared before now_, so it is built while `now` is still whole; with now_ declared
// first, the view would get a moved-from clock. An empty `now` falls back to the system clock for
// the notices.
Dashboard::Dashboard(views::ServicePtr client, views::WallClock now, Clipboard clipboard)
    : client_(client),
      inbox_(views::NewInboxView(client, now)),
      message_(views::NewMessageView(client)),
      status_(views::NewStatusView(client)),
      now_(now ? std::move(now) : views::WallClock(std::chrono::system_clock::now)),
      clipboard_(clipboard) {}

Dashboard NewDashboard(views::ServicePtr client, views::WallClock now, Clipboard clipboard) {
  return Dashboard(std::move(client), std::move(now), clipboard);
}

term::Cmd Dashboard::Init() const { return inbox_.Init(); }

// The views get this number through SetSize and View cuts to it, so both sides must use this one
// function. Height 30 gives 26; 8 and below, and the 0 before any size, give 4.
int Dashboard::contentHeight() const { return std::max(height_ - 4, 4); }

std::pair<Dashboard, term::Cmd> Dashboard::Update(const term::Msg& msg) const {
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    Dashboard next = *this;
    next.width_ = size->width;
    next.height_ = size->height;
    // Asked of `next`, once its height is stored: on the receiver it would still give the old
    // area.
    int content = next.contentHeight();
    next.inbox_.SetSize(next.width_, content);
    next.message_.SetSize(next.width_, content);
    next.status_.SetSize(next.width_, content);
    return {std::move(next), {}};
  }
  if (msg.type() == typeid(expiryTickMsg)) {
    // The chain of ticks ends once the Inboxes tab is left; its next list starts a new one.
    Dashboard next = *this;
    // The tick that just arrived is spent; left set, the flag would make withTick add no successor
    // and the chain would stop after one tick.
    next.ticking_ = false;
    term::Cmd tick = next.withTick({});
    return {std::move(next), std::move(tick)};
  }
  if (msg.type() == typeid(noticeOverMsg)) {
    return {*this, {}};  // drawn again: the notice is gone once its time is over
  }
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  if (key != nullptr && active_ == Tab::kInboxes && inbox_.Editing() && key->key != "ctrl+c" &&
      key->key != "tab" && key->key != "shift+tab") {
    // The filter line takes every typed key, letters that are the shell's or the tab's too.
    Dashboard next = *this;
    term::Cmd cmd;
    std::tie(next.inbox_, cmd) = inbox_.Update(msg);
    return {std::move(next), std::move(cmd)};
  }
  if (key != nullptr) {
    const std::string& k = key->key;
    // On the Account tab "c" is no shell key and goes on to the view below.
    if (k == "c" && active_ != Tab::kAccount) {
      return copy();
    }
    if (k == "q" || k == "ctrl+c") {
      return {*this, term::Cmd::Quit()};
    }
    if (k == "tab") {
      return switchTab(Step(active_, 1));
    }
    if (k == "shift+tab") {
      // Two steps on among three tabs is one step back, without an unsigned index going below
      // zero: from Inboxes (0 + 2) % 3 = 2, Account.
      return switchTab(Step(active_, 2));
    }
  }

  // A task's result belongs to the tab that started it, whichever tab is shown now: handing it
  // to the active one would lose it (the Account tab fetches only once).
  Tab target = active_;
  if (views::InboxView::Owns(msg)) {
    target = Tab::kInboxes;
  } else if (views::MessageView::Owns(msg)) {
    target = Tab::kMessages;
  } else if (views::StatusView::Owns(msg)) {
    target = Tab::kAccount;
  }
  Dashboard next = *this;
  term::Cmd cmd;
  switch (target) {
    case Tab::kInboxes:
      std::tie(next.inbox_, cmd) = inbox_.Update(msg);
      // A new list is what starts the chain of ticks. If it lands while another tab is shown,
      // withTick adds nothing, and the list fetched on the next entry starts it.
      if (msg.type() == typeid(views::identitiesFetchedMsg)) {
        cmd = next.withTick(std::move(cmd));
      }
      break;
    case Tab::kMessages:
      std::tie(next.message_, cmd) = message_.Update(msg);
      break;
    case Tab::kAccount:
      std::tie(next.status_, cmd) = status_.Update(msg);
      break;
  }
  return {std::move(next), std::move(cmd)};
}

// Sets ticking_ on the object it is called on, so that must be the copy Update returns; otherwise
// the flag is lost and the next list starts a second chain.
term::Cmd Dashboard::withTick(term::Cmd cmd) {
  if (active_ != Tab::kInboxes || ticking_) {
    return cmd;
  }
  ticking_ = true;
  term::Cmd tick = term::Cmd::Tick(std::chrono::duration_cast<term::Duration>(kExpiryTick),
                                   [](term::TimePoint) { return term::Msg(expiryTickMsg{}); });
  // With no task to join, the tick goes back as itself and not as a batch of one.
  return cmd ? term::Cmd::Batch({std::move(cmd), std::move(tick)}) : tick;
}

std::pair<Dashboard, term::Cmd> Dashboard::copy() const {
  std::optional<std::string> text;
  if (active_ == Tab::kInboxes) {
    // No row under the cursor gives a null pointer; `text` then stays empty and the key does
    // nothing.
    if (const api::Identity* selected = inbox_.SelectedIdentity()) {
      text = selected->ID;
    }
  } else if (active_ == Tab::kMessages) {
    text = message_.ShownCode();
  }
  if (!text) {
    return {*this, {}};
  }
  Dashboard next = *this;
  // A second "c" moves the deadline on. Pressed at 0 s and 1 s, the notice stays until 3 s: the
  // first noticeOverMsg, due at 2 s, causes a redraw but clears nothing.
  next.notice_until_ = now_() + kNoticeTime;
  term::Cmd over = term::Cmd::Tick(std::chrono::duration_cast<term::Duration>(kNoticeTime),
                                   [](term::TimePoint) { return term::Msg(noticeOverMsg{}); });
  if (clipboard_ == Clipboard::kRefused) {
    next.notice_ = "No clipboard in this terminal";
    return {std::move(next), std::move(over)};
  }
  next.notice_ = "Copied";
  return {std::move(next), term::Cmd::Batch({term::Cmd::Send(OSC52(*text)), std::move(over)})};
}

std::pair<Dashboard, term::Cmd> Dashboard::switchTab(Tab t) const {
  Dashboard next = *this;
  next.active_ = t;
  switch (t) {
    case Tab::kInboxes:
      return {std::move(next), inbox_.Init()};
    case Tab::kMessages:
      return {std::move(next), message_.Init()};
    case Tab::kAccount:
      // Marked on entry and not on the answer, so leaving and coming back while the fetch is still
      // out starts no second one.
      if (!next.loaded_[Index(Tab::kAccount)]) {
        next.loaded_[Index(Tab::kAccount)] = true;
        return {std::move(next), status_.Init()};
      }
      return {std::move(next), {}};
  }
  return {std::move(next), {}};
}

std::string Dashboard::View() const {
  if (width_ == 0) {
    return "Loading...";
  }
  std::string content;
  switch (active_) {
    case Tab::kInboxes:
      content = inbox_.View();
      break;
    case Tab::kMessages:
      content = message_.View();
      break;
    case Tab::kAccount:
      content = status_.View();
      break;
  }
  const auto rows = static_cast<std::size_t>(contentHeight());
  std::string out = renderHeader();
  std::size_t start = 0;
  std::size_t taken = 0;
  // Lines beyond the area are never copied, however long the tab's text.
  while (taken < rows && start <= content.size()) {
    // After a final newline, or with empty content, start equals content.size(): find gives npos,
    // one empty line is taken and the loop ends.
    std::size_t nl = content.find('\n', start);
    std::size_t end = nl == std::string::npos ? content.size() : nl;
    out += "\n";
    out.append(content, start, end - start);
    ++taken;
    if (nl == std::string::npos) {
      break;
    }
    start = nl + 1;
  }
  for (; taken < rows; ++taken) {
    out += "\n";
  }
  // Each row above began with its newline, so this one ends the last row and puts the footer right
  // under the area: 26 rows make 28 lines in all.
  out += '\n';
  out += renderFooter();
  return out;
}

std::string Dashboard::renderHeader() const {
  const style::Style brand = style::Style().Foreground(ColorAccent).Bold(true);
  const style::Style active = style::Style().Foreground(ColorAccent).Bold(true).Underline(true);
  const style::Style other = style::Style().Foreground(ColorMuted);
  std::string labels;
  for (std::size_t i = 0; i < tabNames.size(); ++i) {
    if (i > 0) {
      labels += MutedStyle.Render("  │  ");
    }
    labels += i == Index(active_) ? active.Render(tabNames[i]) : other.Render(tabNames[i]);
  }
  return "  " + brand.Render("KORVANE") + "    " + labels;
}

std::string Dashboard::renderFooter() const {
  std::vector<std::string> hints = {"tab: switch"};
  switch (active_) {
    case Tab::kInboxes:
      hints.insert(hints.end(), {"↑/↓: navigate", "n: new", "d: delete", "r: refresh"});
      break;
    case Tab::kMessages:
      hints.insert(hints.end(), {"↑/↓: navigate", "enter: select", "esc: back", "r: refresh"});
      break;
    case Tab::kAccount:
      hints.emplace_back("r: refresh");
      break;
  }
  hints.emplace_back("q: quit");
  std::string line = "  ";
  for (std::size_t i = 0; i < hints.size(); ++i) {
    if (i > 0) {
      line += "  •  ";
    }
    line += hints[i];
  }
  // The keys added since come after, all of them or none, and only where the width has room
  // for them beside the hints above, which always stay whole; a notice likewise.
  auto fits = [this](const std::string& s) {
    // Measured in columns because the arrows and bullets take three bytes each.
    return text::DisplayWidth(s) + 2 <= width_;  // the footer's style adds a blank each side
  };
  std::vector<std::string> more;
  switch (active_) {
    case Tab::kInboxes:
      more = {"/: filter", "c: copy", "PgUp/PgDn: page"};
      break;
    case Tab::kMessages:
      more = {"v: verify", "c: copy", "PgUp/PgDn: page"};
      break;
    case Tab::kAccount:
      break;
  }
  std::string longer = line;
  for (const std::string& hint : more) {
    longer += "  •  " + hint;
  }
  // On the Account tab `more` is empty, so both lines are equal and the choice changes nothing.
  if (fits(longer)) {
    line = std::move(longer);
  }
  // Measured after the added hints, which therefore have first call on the room: on Inboxes they
  // fill 131 columns, and "Copied" beside them needs 139.
  if (!notice_.empty() && now_() < notice_until_ && fits(line + "  " + notice_)) {
    line += "  " + notice_;
  }
  return FooterStyle.Render(line);
}

}  // namespace keld::tui
