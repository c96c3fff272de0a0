// The dashboard's Messages tab: a three-level browser (inbox list, message table, one message
// with a scrolling body) whose every request runs as a task and comes back as a message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/records.h"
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

 private:
  std::pair<MessageView, term::Cmd> handleKey(const std::string& key) const;
  void moveUp();
  void moveDown();
  std::pair<MessageView, term::Cmd> selectItem() const;
  std::pair<MessageView, term::Cmd> goBack() const;
  std::pair<MessageView, term::Cmd> refresh() const;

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
};

/// The Messages tab at start.
MessageView NewMessageView(ServicePtr client);

}  // namespace keld::tui::views
