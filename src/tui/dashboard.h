// The full-screen dashboard: the shell around the Inboxes, Messages and Account tabs with its
// header, footer, tab switching, loading on entry, routing of messages, copying and ticks.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "term/cmd.h"
#include "tui/clipboard.h"
#include "tui/views/inbox_view.h"
#include "tui/views/message_view.h"
#include "tui/views/service.h"
#include "tui/views/status_view.h"

namespace keld::tui {

/// A tab of the dashboard, in the order of the header and of switching.
enum class Tab { kInboxes, kMessages, kAccount };

/// The tab labels, in tab order.
inline constexpr std::array<const char*, 3> tabNames = {"Inboxes", "Messages", "Account"};

/// Once a second while the Inboxes tab is shown, so its time-left column follows the clock.
struct expiryTickMsg {};

/// The end of a footer notice ("Copied").
struct noticeOverMsg {};

/// How often the time-left column is redrawn, and how long a footer notice stays.
inline constexpr std::chrono::seconds kExpiryTick{1};
inline constexpr std::chrono::seconds kNoticeTime{2};

/// The dashboard's model; a value whose Update returns a changed copy.
class Dashboard {
 public:
  /// The shell around the three tabs, each calling `client`; `now` is the clock of the Inboxes
  /// tab and of footer notices; `clipboard` says whether "c" may send a clipboard request.
  explicit Dashboard(views::ServicePtr client, views::WallClock now = {},
                     Clipboard clipboard = ClipboardFor());

  /// The Inboxes tab's load; no other tab loads at start.
  term::Cmd Init() const;
  /// Sizes, quit, tab and copy ("c") keys and ticks are the shell's (while the filter line is
  /// edited only ctrl+c and the tab keys are); a tab's task results go to that tab whichever is
  /// shown; every other message goes to the active tab.
  std::pair<Dashboard, term::Cmd> Update(const term::Msg& msg) const;
  /// The whole screen: header, the active tab cut or padded to its area, footer.
  std::string View() const;

  /// The tab shown.
  Tab activeTab() const { return active_; }
  /// The Inboxes tab.
  const views::InboxView& inbox() const { return inbox_; }
  /// The Messages tab.
  const views::MessageView& message() const { return message_; }
  /// The Account tab.
  const views::StatusView& status() const { return status_; }
  /// Terminal width from the last size message; 0 before the first.
  int width() const { return width_; }
  /// Terminal height from the last size message; 0 before the first.
  int height() const { return height_; }
  /// True while a tick for the time-left column is on its way.
  bool ticking() const { return ticking_; }

 private:
  std::pair<Dashboard, term::Cmd> switchTab(Tab t) const;
  std::string renderHeader() const;
  std::string renderFooter() const;
  // "c": copies the ID under the cursor or the shown code.
  std::pair<Dashboard, term::Cmd> copy() const;
  // The task `cmd` of a tab, with the next tick of the time-left column when one is due.
  term::Cmd withTick(term::Cmd cmd);
  // The tab area's height: height − 4, at least 4.
  int contentHeight() const;

  views::ServicePtr client_;
  Tab active_ = Tab::kInboxes;
  views::InboxView inbox_;
  views::MessageView message_;
  views::StatusView status_;
  int width_ = 0;
  int height_ = 0;
  std::array<bool, 3> loaded_{};
  views::WallClock now_;
  Clipboard clipboard_;
  bool ticking_ = false;
  std::string notice_;
  std::chrono::system_clock::time_point notice_until_{};
};

/// The dashboard at start: Inboxes active, every tab loading, no size yet.
Dashboard NewDashboard(views::ServicePtr client, views::WallClock now = {},
                       Clipboard clipboard = ClipboardFor());

}  // namespace keld::tui
