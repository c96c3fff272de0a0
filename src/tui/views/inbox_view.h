// The dashboard's Inboxes tab: the identities as a scrolling table with a cursor, creating,
// deleting and reloading them through tasks; and formatExpiry, the time-left text of an identity.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/records.h"
#include "base/error.h"
#include "term/cmd.h"
#include "tui/views/scroll_list.h"
#include "tui/views/service.h"
#include "tui/views/shared_list.h"

namespace keld::tui::views {

/// The wall clock the tab measures time left with (tests fix it).
using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// The result of a list fetch.
struct identitiesFetchedMsg {
  std::vector<api::Identity> identities;
  std::optional<Error> err;
};

/// The result of a create; the identity is not shown, the list is reloaded.
struct identityCreatedMsg {
  std::shared_ptr<const api::Identity> identity;
  std::optional<Error> err;
};

/// The result of a delete.
struct identityDeletedMsg {
  std::optional<Error> err;
};

/// The filter line of the Inboxes tab.
enum class FilterLine {
  kClosed,   // no filter
  kEditing,  // typed keys go into the filter
  kKept      // the filter narrows the list; keys act on the list again
};

/// The Inboxes tab's model; a value whose Update returns a changed copy.
class InboxView {
 public:
  /// A view that calls `client`, loading, with an empty list; `now` defaults to the system clock.
  explicit InboxView(ServicePtr client, WallClock now = {});

  /// The list fetch; changes nothing.
  term::Cmd Init() const;
  /// Applies task results and keys.
  std::pair<InboxView, term::Cmd> Update(const term::Msg& msg) const;
  /// The tab's text: the error, the loading line, the empty text or the table.
  std::string View() const;
  /// Stores the tab's size; the height decides how many rows fit, and the list scrolls so the
  /// cursor's row is still shown.
  void SetSize(int width, int height);

  /// The identity under the cursor, or nullptr.
  const api::Identity* SelectedIdentity() const;
  /// True while keys go into the filter line (the shell then keeps its letter keys off).
  bool Editing() const { return filter_line_ == FilterLine::kEditing; }

  /// True for the messages of this view's own tasks.
  static bool Owns(const term::Msg& msg);

  /// A task that lists the identities and delivers identitiesFetchedMsg.
  term::Cmd fetchIdentities() const;
  /// Table rows that fit: height − 4, at least 3.
  int visibleRows() const;

  /// The last list fetched without error, in the service's order.
  const std::vector<api::Identity>& identities() const { return *identities_; }
  /// Index of the highlighted row.
  int cursor() const { return list_.cursor(); }
  /// Index of the first row shown.
  int offset() const { return list_.offset(); }
  /// True while a request of this view runs.
  bool loading() const { return loading_; }
  /// The error of the last failed request, shown instead of the table.
  const std::optional<Error>& err() const { return err_; }
  /// The width given by SetSize (not used when drawing).
  int width() const { return width_; }
  /// The height of the tab's area given by SetSize.
  int height() const { return height_; }
  /// The filter text; the list shows the identities whose ID, e-mail or label contains it.
  const std::string& filter() const { return filter_; }

 private:
  // Keys while the filter line is edited.
  std::pair<InboxView, term::Cmd> editFilter(const std::string& key) const;
  // The rows shown (all identities, or the filter's matches) after the list or the filter
  // changed; the cursor stays on its identity where it can.
  void applyFilter();
  // The indices of the identities that match the filter; none without a filter.
  std::shared_ptr<const std::vector<std::size_t>> matches() const;
  // Identities shown, and the index in identities_ of shown row `row`.
  int shownCount() const;
  std::size_t identityAt(int row) const;
  // Table rows that fit beside the filter line.
  int tableRows() const;
  term::Cmd createTask() const;
  term::Cmd deleteTask(std::string id) const;

  ServicePtr client_;
  WallClock now_;
  SharedList<api::Identity> identities_;
  ScrollList list_;  // over the rows shown
  std::string filter_;
  FilterLine filter_line_ = FilterLine::kClosed;
  // Indices of the identities that match the filter; none without a filter.
  std::shared_ptr<const std::vector<std::size_t>> matches_;
  bool loading_ = true;
  std::optional<Error> err_;
  int width_ = 0;
  int height_ = 0;
};

/// The Inboxes tab at start.
InboxView NewInboxView(ServicePtr client, WallClock now = {});

/// Time left until `expires_at` (RFC 3339) at `now`: "expired", "%ds", "%dm" or "%dh %dm";
/// a text that is no RFC 3339 time comes back unchanged.
std::string formatExpiry(std::string_view expires_at, bool expired,
                         std::chrono::system_clock::time_point now);

}  // namespace keld::tui::views
