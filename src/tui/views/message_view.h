// The dashboard's Messages tab: a three-level browser (inbox list, message table, one message
// with a scrolling body) whose every request runs as a task and comes back as a message.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/records.h"
#include "api/transport.h"
#include "base/error.h"
#include "term/cmd.h"
#include "tui/views/scroll_list.h"
#include "tui/views/service.h"
#include "tui/views/shared_list.h"

namespace keld::tui::views {

/// The screen the Messages tab shows.
enum class MessageState {
  kInboxList,     // the identities to choose an inbox from (the starting screen)
  kMessageList,   // the message table of the chosen inbox
  kMessageDetail  // one message: subject, sender, date and body
};

/// The result of the inbox list fetch.
struct inboxesForMessagesFetchedMsg {
  std::vector<api::Identity> identities;
  std::optional<Error> err;
};

/// The result of an inbox's message table fetch, for the identity it was asked for.
struct messagesFetchedMsg {
  std::vector<api::Message> messages;
  std::optional<Error> err;
  std::string inbox_id;
};

/// The result of one message's fetch.
struct messageDetailFetchedMsg {
  std::shared_ptr<const api::MessageFull> message;
  std::optional<Error> err;
};

/// The answer of one long poll on the open inbox; `poll` names the poll it belongs to.
struct mailWaitedMsg {
  api::WaitResult result;
  std::optional<Error> err;
  std::string inbox_id;
  int poll = 0;
};

/// The open inbox's table fetched again by the live poll, to be merged into the shown one.
struct liveTableMsg {
  std::vector<api::Message> messages;
  std::optional<Error> err;
  std::string inbox_id;
  int poll = 0;
};

/// Time to renew a poll that paused after a failure.
struct pollAgainMsg {
  int poll = 0;
};

/// The result of Verify for an inbox.
struct verifiedMsg {
  std::shared_ptr<const api::VerificationResult> result;
  std::optional<Error> err;
  std::string inbox_id;
};

/// The line above the message table that shows what Verify found.
enum class VerifyLine {
  kHidden,
  kRunning,
  kShown  // the result or the error
};

/// How long a live poll asks the service to hold, and the pause after a poll failed.
inline constexpr int kPollSeconds = 30;
inline constexpr std::chrono::seconds kPollPause{5};

/// The Messages tab's model; a value whose Update returns a changed copy.
class MessageView {
 public:
  /// A view that calls `client`, loading, on the inbox list, everything else empty.
  explicit MessageView(ServicePtr client);

  /// The inbox list fetch; changes nothing.
  term::Cmd Init() const;
  /// Applies task results (in whatever state the view is in) and keys.
  std::pair<MessageView, term::Cmd> Update(const term::Msg& msg) const;
  /// The tab's text for the current state.
  std::string View() const;
  /// Stores the tab's size; the height decides how many rows and body lines fit, and both lists
  /// scroll so their cursor's row is still shown.
  void SetSize(int width, int height);

  /// True for the messages of this view's own tasks.
  static bool Owns(const term::Msg& msg);

  /// Inbox rows that fit: height − 4, at least 3.
  int visibleListRows() const;
  /// Message rows that fit: height − 6, at least 3.
  int visibleTableRows() const;
  /// Body lines that fit: height − 12, at least 10.
  int visibleBodyLines() const;

  /// The screen shown.
  MessageState state() const { return state_; }
  /// The inbox list as last fetched without error.
  const std::vector<api::Identity>& identities() const { return *identities_; }
  /// The message table of the chosen inbox.
  const std::vector<api::Message>& messages() const { return *messages_; }
  /// The message being read, or nullptr.
  const std::shared_ptr<const api::MessageFull>& detail() const { return detail_; }
  /// The ID of the chosen identity: the key for its messages.
  const std::string& inboxID() const { return inbox_id_; }
  /// Highlighted row of the message table.
  int cursor() const { return table_.cursor(); }
  /// Highlighted row of the inbox list.
  int inboxCur() const { return inboxes_.cursor(); }
  /// First inbox row shown.
  int inboxOffset() const { return inboxes_.offset(); }
  /// First message row shown.
  int msgOffset() const { return table_.offset(); }
  /// True while a request of this view runs.
  bool loading() const { return loading_; }
  /// The error of the last failed request, shown instead of the screen.
  const std::optional<Error>& err() const { return err_; }
  /// Index of the first body line asked for (drawing clamps it).
  int scroll() const { return scroll_; }
  /// The live poll running for the open inbox (0: none); its answers carry this number.
  int poll() const { return poll_cancel_ ? poll_ : 0; }
  /// True when message `id` arrived by the live poll and has not been opened yet.
  bool IsNew(const std::string& id) const { return fresh_ && fresh_->contains(id); }
  /// The code or link Verify found for the open inbox, when one is shown.
  std::optional<std::string> ShownCode() const;

 private:
  std::pair<MessageView, term::Cmd> handleKey(const std::string& key) const;
  void moveUp();
  void moveDown();
  std::pair<MessageView, term::Cmd> selectItem() const;
  std::pair<MessageView, term::Cmd> goBack() const;
  std::pair<MessageView, term::Cmd> refresh() const;

  // Keeps the rows that fit in step with the size and the lines above the table.
  void fitPages();
  // Handlers of the live poll's answers.
  std::pair<MessageView, term::Cmd> mailWaited(const mailWaitedMsg& m) const;
  std::pair<MessageView, term::Cmd> liveTable(const liveTableMsg& m) const;
  // Puts `arrived` (newest first) that the table does not hold yet on top, marked new.
  void addNew(const std::vector<api::Message>& arrived);
  bool holds(const std::string& message_id) const;
  // The scroll position after a paging key in the body, or none for another key.
  std::optional<int> pageBody(const std::string& key) const;
  std::string viewVerifyLine() const;

  term::Cmd pollTask() const;
  term::Cmd pauseTask() const;
  term::Cmd verifyTask() const;
  term::Cmd listTask() const;
  term::Cmd messagesTask(std::string inbox_id) const;
  term::Cmd detailTask(std::string inbox_id, std::string message_id) const;

  std::string viewInboxList() const;
  std::string viewMessageList() const;
  std::string viewDetail() const;

  ServicePtr client_;
  MessageState state_ = MessageState::kInboxList;
  SharedList<api::Identity> identities_;
  SharedList<api::Message> messages_;
  std::shared_ptr<const api::MessageFull> detail_;
  // Where each line of the shown body starts, found once when the message arrives, so a frame
  // costs the same however long the body is. Shared: copies of the view never change it.
  std::shared_ptr<const std::vector<std::size_t>> line_starts_;
  std::string inbox_id_;
  ScrollList inboxes_;  // over identities_
  ScrollList table_;    // over messages_
  bool loading_ = true;
  std::optional<Error> err_;
  int width_ = 0;
  int height_ = 0;
  int scroll_ = 0;
  // The live poll of the open inbox: its number (0: none) and the token that stops it.
  int poll_ = 0;
  std::shared_ptr<api::transport::CancelToken> poll_cancel_;
  // Answers in a row that named a message already shown; past the table's length the service
  // is taken to repeat itself, and the poll pauses before it asks again.
  int known_streak_ = 0;
  // IDs of messages that arrived while the inbox was open (shared: copies never change it).
  std::shared_ptr<const std::set<std::string>> fresh_;
  VerifyLine verify_line_ = VerifyLine::kHidden;
  std::shared_ptr<const api::VerificationResult> verified_;
  std::optional<Error> verify_err_;
};

/// The Messages tab at start.
MessageView NewMessageView(ServicePtr client);

}  // namespace keld::tui::views
