// The dashboard's Account tab: the account's user data, usage and plan limits as three titled
// groups of label/value lines, fetched by a task and reloaded on "r".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/records.h"
#include "base/error.h"
#include "style/style.h"
#include "term/cmd.h"
#include "tui/views/service.h"

namespace keld::tui::views {

/// The result of the account fetch.
struct accountFetchedMsg {
  std::shared_ptr<const api::AccountResponse> account;
  std::optional<Error> err;
};

/// The Account tab's model; a value whose Update returns a changed copy.
class StatusView {
 public:
  /// A view that fetches through `client`, loading, with no account and no error.
  explicit StatusView(ServicePtr client);

  /// The account fetch; changes nothing.
  term::Cmd Init() const;
  /// Applies a fetch result or the key "r"; everything else changes nothing.
  std::pair<StatusView, term::Cmd> Update(const term::Msg& msg) const;
  /// The tab's text: the error, the loading line, or the three groups.
  std::string View() const;
  /// Stores the tab's size (not used when drawing).
  void SetSize(int width, int height);

  /// True for the messages of this view's own tasks.
  static bool Owns(const term::Msg& msg);

  /// True while a fetch runs.
  bool loading() const { return loading_; }
  /// The error of the last failed fetch.
  const std::optional<Error>& err() const { return err_; }
  /// The last account fetched without error.
  const std::shared_ptr<const api::AccountResponse>& account() const { return account_; }
  /// The width given by SetSize (not used when drawing).
  int width() const { return width_; }
  /// The height given by SetSize (not used when drawing).
  int height() const { return height_; }

 private:
  ServicePtr client_;
  std::shared_ptr<const api::AccountResponse> account_;
  bool loading_ = true;
  std::optional<Error> err_;
  int width_ = 0;
  int height_ = 0;
};

/// The Account tab at start.
StatusView NewStatusView(ServicePtr client);

/// One line of the tab: "    %-16s" with `label` in `label_style`, then `value` in
/// `value_style`, then a line end.
std::string renderKVLine(std::string_view label, std::string_view value,
                         const style::Style& label_style, const style::Style& value_style);

}  // namespace keld::tui::views
