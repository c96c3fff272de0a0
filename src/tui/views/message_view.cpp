/*
 * Runs a tab that goes from a list of inboxes to the messages of one and on to a single message.
 * Update and the key handlers leave the view as it is and return a changed copy with a command;
 * the command's result comes back through Update as another message. Once an inbox's first table
 * has arrived, a long poll waits for new mail and is renewed after each answer until goBack leaves
 * the inbox. Answers are matched by inbox and, for the poll, by its number, since they may arrive
 * after the user has moved on. Copies of the view share messages, marks and line offsets, which
 * are therefore replaced and not edited.
 */
#include "tui/views/message_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "style/style.h"
#include "term/keys.h"
#include "text/width.h"
#include "tui/theme.h"
#include "tui/views/cells.h"
#include "tui/views/task.h"

namespace keld::tui::views {
namespace {

// The looks of the tab, made afresh for every drawing.
struct Looks {
  style::Style title = style::Style().Foreground(ColorAccent).Bold(true);
  style::Style muted = style::Style().Foreground(ColorMuted);
  style::Style text = style::Style().Foreground(ColorText);
  style::Style selected = style::Style().Foreground(ColorAccent).Bold(true);
  style::Style error = style::Style().Foreground(ColorError).Bold(true);
  style::Style rule = style::Style().Foreground(ColorBorder);
  style::Style fresh = style::Style().Foreground(ColorSuccess).Bold(true);
  style::Style found = style::Style().Foreground(ColorSuccess);
  style::Style warn = style::Style().Foreground(ColorWarning);
};

// `n` counts columns, not bytes: the line character takes three bytes in UTF-8, so Rule(24) is 72
// bytes long. Zero or less gives an empty string.
std::string Rule(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) {
    r += "─";
  }
  return r;
}

// The body shown: the text when present (even empty), else the HTML as it is, else a stand-in.
std::string_view BodyOf(const api::MessageFull& m) {
  // The result points into `m`, which must outlive it. The line offsets kept by the view belong to
  // the text chosen here, so the choice must come out the same when the message arrives and when
  // it is drawn.
  if (m.BodyText) {
    return *m.BodyText;
  }
  if (m.BodyHTML) {
    return *m.BodyHTML;
  }
  return "(empty body)";
}

// The offsets at which the lines of `body` start; every line feed ends one, so there is always
// at least one line, and a carriage return stays part of its line.
std::vector<std::size_t> LineStarts(std::string_view body) {
  // "a\nb\n" gives 0, 2 and 4: three lines, the last one empty and starting at the body's end.
  std::vector<std::size_t> starts = {0};
  for (std::size_t nl = body.find('\n'); nl != std::string_view::npos;
       nl = body.find('\n', nl + 1)) {
    starts.push_back(nl + 1);
  }
  return starts;
}

// Both ends count from 1 and are shown as included. Callers pass offset + 1 and their exclusive
// end, which is the same number as the last row counted from 1: offset 4 and end 20 of 20 give
// "[5-20 of 20]".
std::string Range(int first, int last, int total) {
  return "  [" + std::to_string(first) + "-" + std::to_string(last) + " of " +
         std::to_string(total) + "]";
}

}  // namespace

// The lists are given their page in the body because it is worked out from height_, which has its
// starting value by then.
MessageView::MessageView(ServicePtr client) : client_(std::move(client)) {
  inboxes_ = ScrollList(visibleListRows());
  table_ = ScrollList(visibleTableRows());
}

MessageView NewMessageView(ServicePtr client) { return MessageView(std::move(client)); }

term::Cmd MessageView::Init() const { return listTask(); }

// The task holds copies of the client, the inbox ID and the cancel token, since this view will
// have been replaced by a later copy when the wait ends. The message carries the inbox and the
// poll's number, by which mailWaited tells whether the answer still matters.
term::Cmd MessageView::pollTask() const {
  mailWaitedMsg msg;
  msg.inbox_id = inbox_id_;
  msg.poll = poll_;
  return ResultTask(std::move(msg), &mailWaitedMsg::result,
                    [client = client_, id = inbox_id_, cancel = poll_cancel_] {
                      return client->Wait(id, kPollSeconds, cancel);
                    });
}

// Used where asking again at once could turn into a tight loop of requests. The tick brings back
// the poll's number, so a pause that ends after the inbox was left starts nothing.
term::Cmd MessageView::pauseTask() const {
  return term::Cmd::Tick(kPollPause,
                         [poll = poll_](term::TimePoint) { return term::Msg(pollAgainMsg{poll}); });
}

// The result is labelled with its inbox but not with a number: of two runs in one inbox, the
// answer that arrives last is shown.
term::Cmd MessageView::verifyTask() const {
  verifiedMsg msg;
  msg.inbox_id = inbox_id_;
  return ResultTask(std::move(msg), &verifiedMsg::result,
                    [client = client_, id = inbox_id_] { return client->Verify(id); });
}

term::Cmd MessageView::listTask() const {
  return ResultTask(inboxesForMessagesFetchedMsg{}, &inboxesForMessagesFetchedMsg::identities,
                    [client = client_] { return client->List(); });
}

// The ID goes into the message first and is moved into the task after that; the other way round
// the message would carry a moved-from string.
term::Cmd MessageView::messagesTask(std::string inbox_id) const {
  messagesFetchedMsg msg;
  msg.inbox_id = inbox_id;
  return ResultTask(
      std::move(msg), &messagesFetchedMsg::messages,
      [client = client_, inbox_id = std::move(inbox_id)] { return client->Messages(inbox_id); });
}

term::Cmd MessageView::detailTask(std::string inbox_id, std::string message_id) const {
  return ResultTask(
      messageDetailFetchedMsg{}, &messageDetailFetchedMsg::message,
      [client = client_, inbox_id = std::move(inbox_id), message_id = std::move(message_id)] {
        return client->GetMessage(inbox_id, message_id);
      });
}

// The three limits take off the lines drawn around the rows and never go below a floor. At height
// 24 they are 20, 18 and 12; at height 10 they are 6, 4 and 10, so a low window is given more body
// lines than its height less 12.
int MessageView::visibleListRows() const { return std::max(height_ - 4, 3); }
int MessageView::visibleTableRows() const { return std::max(height_ - 6, 3); }
int MessageView::visibleBodyLines() const { return std::max(height_ - 12, 10); }

// Only the height bears on the pages; the width is used when an error is wrapped.
void MessageView::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
  // Fewer rows may fit now: both lists scroll so their cursor's row is still shown.
  fitPages();
}

// Has to run after height_ changes and after the verify line appears or goes, because the table's
// page depends on both. Running it with nothing changed sets the same pages again.
void MessageView::fitPages() {
  inboxes_ = inboxes_.WithPage(visibleListRows());
  // The verify line takes a row of the table.
  int table = visibleTableRows();
  if (verify_line_ != VerifyLine::kHidden) {
    // One row less than visibleTableRows with the same floor: at height 20 the table has 14 rows
    // without the line and 13 with it.
    table = std::max(height_ - 7, 3);
  }
  table_ = table_.WithPage(table);
}

// Gives a code only while it can be read on the screen: not while a new check is running, and not
// when the result was negative or came without a value.
std::optional<std::string> MessageView::ShownCode() const {
  if (verify_line_ == VerifyLine::kShown && verified_ && verified_->Found && verified_->Value) {
    return *verified_->Value;
  }
  return std::nullopt;
}

// Messages are told apart by ID alone. This looks through the whole table, not just the rows on
// screen.
bool MessageView::holds(const std::string& message_id) const {
  return std::any_of((*messages_).begin(), (*messages_).end(),
                     [&](const api::Message& m) { return m.ID == message_id; });
}

// Puts the unknown messages of `arrived` above the table in the order they came, and marks them
// new. With b, a in the table and c, b, c arriving, only one c is added and the table becomes c,
// b, a.
void MessageView::addNew(const std::vector<api::Message>& arrived) {
  std::vector<api::Message> added;
  for (const api::Message& m : arrived) {
    // The second test is for an ID that occurs twice in one answer, which the table cannot know of
    // yet.
    if (!holds(m.ID) && std::none_of(added.begin(), added.end(),
                                     [&](const api::Message& a) { return a.ID == m.ID; })) {
      added.push_back(m);
    }
  }
  // Nothing new: the table, the marks and the cursor stay exactly as they are.
  if (added.empty()) {
    return;
  }
  // A new set rather than an insert into the old one, which earlier copies of the view still point
  // to.
  auto fresh = fresh_ ? std::make_shared<std::set<std::string>>(*fresh_)
                      : std::make_shared<std::set<std::string>>();
  for (const api::Message& m : added) {
    fresh->insert(m.ID);
  }
  // Taken before the old table is appended to `added`; afterwards the size would be that of the
  // whole table.
  const int count = static_cast<int>(added.size());
  added.insert(added.end(), (*messages_).begin(), (*messages_).end());
  messages_ = SharedList<api::Message>(std::move(added));
  fresh_ = std::move(fresh);
  // The scroll list has to learn how many rows went in above the old ones, as it holds positions
  // and not IDs.
  table_ = table_.InsertedAtTop(count);
}

// Handles the end of one long poll and decides on the next step: wait again at once, pause first,
// or compare the whole table. Each path for a current poll hands out one command, so the chain
// goes on and does not split in two.
std::pair<MessageView, term::Cmd> MessageView::mailWaited(const mailWaitedMsg& m) const {
  if (m.poll != poll_ || !poll_cancel_ || m.inbox_id != inbox_id_) {
    return {*this, {}};  // a poll of an inbox since left
  }
  MessageView next = *this;
  // A failed wait is not shown as an error: the table stays readable and the poll goes on after a
  // pause.
  if (m.err) {
    return {std::move(next), pauseTask()};
  }
  // The wait ended without mail, which is no repeat, so the streak of known answers is broken and
  // the next wait starts at once.
  if (!m.result.Message) {
    next.known_streak_ = 0;
    return {std::move(next), pollTask()};
  }
  if (holds(m.result.Message->ID)) {
    // Shown already: the service may hand out the newest message again, so what is new can
    // only be told from the whole table.
    ++next.known_streak_;
    // Marked like the poll itself, because this request is a link of the same chain: liveTable,
    // not another wait, carries it on.
    liveTableMsg msg;
    msg.inbox_id = inbox_id_;
    msg.poll = poll_;
    return {std::move(next),
            ResultTask(std::move(msg), &liveTableMsg::messages,
                       [client = client_, id = inbox_id_] { return client->Messages(id); })};
  }
  next.known_streak_ = 0;
  // Wrapped in a list of one, so a single message takes the same way into the table as a whole
  // fetched one.
  next.addNew({*m.result.Message});
  return {std::move(next), pollTask()};
}

// The second half of a known answer: adds whatever the table lacks, then takes up the poll again.
std::pair<MessageView, term::Cmd> MessageView::liveTable(const liveTableMsg& m) const {
  if (m.poll != poll_ || !poll_cancel_ || m.inbox_id != inbox_id_) {
    return {*this, {}};
  }
  MessageView next = *this;
  if (m.err) {
    return {std::move(next), pauseTask()};
  }
  next.addNew(m.messages);
  // A service that hands out held messages in turn can repeat as many as the table has. Once the
  // streak is longer than that, repeats are all that comes, and without a pause the wait and this
  // fetch would chase each other. With two messages the third known answer in a row is the first
  // to pause; the streak is not reset here, so further repeats pause too.
  if (next.known_streak_ > static_cast<int>(next.messages_.size())) {
    return {std::move(next), pauseTask()};
  }
  return {std::move(next), pollTask()};
}

// True for the results of this view's own tasks and false for key presses, though Update takes
// both. A new kind of result needs an entry here as well as a branch in Update.
bool MessageView::Owns(const term::Msg& msg) {
  return msg.type() == typeid(inboxesForMessagesFetchedMsg) ||
         msg.type() == typeid(messagesFetchedMsg) ||
         msg.type() == typeid(messageDetailFetchedMsg) || msg.type() == typeid(mailWaitedMsg) ||
         msg.type() == typeid(liveTableMsg) || msg.type() == typeid(pollAgainMsg) ||
         msg.type() == typeid(verifiedMsg);
}

// Finds the branch by the type held in the message; a type not listed, an empty message included,
// leaves the view unchanged and gives no command.
std::pair<MessageView, term::Cmd> MessageView::Update(const term::Msg& msg) const {
  if (const auto* inboxes = std::any_cast<inboxesForMessagesFetchedMsg>(&msg)) {
    MessageView next = *this;
    next.loading_ = false;
    // Assigned in either case, so a success also removes an earlier error. On a failure the old
    // list stays in place beneath the error.
    next.err_ = inboxes->err;
    if (!inboxes->err) {
      next.identities_ = SharedList<api::Identity>(inboxes->identities);
      next.inboxes_ = inboxes_.WithLength(static_cast<int>(next.identities_.size()));
    }
    return {std::move(next), {}};
  }
  if (const auto* table = std::any_cast<messagesFetchedMsg>(&msg)) {
    if (table->inbox_id != inbox_id_) {
      // Asked for an inbox the user has since left for another: showing it under the open
      // inbox's title would offer its codes and messages as that inbox's. Its own table is
      // still on its way.
      return {*this, {}};
    }
    MessageView next = *this;
    next.loading_ = false;
    next.err_ = table->err;
    if (!table->err) {
      next.messages_ = SharedList<api::Message>(table->messages);
      // A fetched table starts at its top again, unlike mail added by the poll, which goes in
      // above the rows already there.
      next.table_ = table_.WithLength(static_cast<int>(next.messages_.size())).Home();
      // A set token means that a poll is running already, so a refresh of the open inbox does not
      // start a second one. The state is tested because goBack keeps inbox_id_: a table arriving
      // after the user has left would pass the check on the ID.
      if (state_ != MessageState::kInboxList && !poll_cancel_) {
        // The open inbox's first table: from now on one long poll runs for it, renewed as
        // each one ends, until the inbox is left.
        next.poll_ = poll_ + 1;
        next.poll_cancel_ = std::make_shared<api::transport::CancelToken>();
        next.known_streak_ = 0;
        // The task must be made from `next`, which holds the new number and token; one made from
        // this view would carry the old number and its answer would be dropped. The cast on `next`
        // moves nothing until the pair is built, after both arguments are evaluated.
        return {std::move(next), next.pollTask()};
      }
    }
    return {std::move(next), {}};
  }
  if (const auto* full = std::any_cast<messageDetailFetchedMsg>(&msg)) {
    MessageView next = *this;
    next.loading_ = false;
    next.err_ = full->err;
    if (!full->err) {
      next.detail_ = full->message;
      // Worked out once for a message, so that drawing and scrolling need not search the body for
      // line ends each time.
      next.line_starts_ =
          full->message
              ? std::make_shared<const std::vector<std::size_t>>(LineStarts(BodyOf(*full->message)))
              : nullptr;
      next.scroll_ = 0;
    }
    return {std::move(next), {}};
  }
  if (const auto* waited = std::any_cast<mailWaitedMsg>(&msg)) {
    return mailWaited(*waited);
  }
  if (const auto* live = std::any_cast<liveTableMsg>(&msg)) {
    return liveTable(*live);
  }
  if (const auto* again = std::any_cast<pollAgainMsg>(&msg)) {
    // The pause may outlive the poll it belongs to; then nothing more is asked.
    if (again->poll != poll_ || !poll_cancel_) {
      return {*this, {}};
    }
    return {*this, pollTask()};
  }
  if (const auto* verified = std::any_cast<verifiedMsg>(&msg)) {
    // The ID alone would not do, as it is kept after the inbox has been left; in the list of
    // inboxes a late result has no place to be shown.
    if (verified->inbox_id != inbox_id_ || state_ == MessageState::kInboxList) {
      return {*this, {}};
    }
    MessageView next = *this;
    next.verify_line_ = VerifyLine::kShown;
    next.verified_ = verified->result;
    // Result and error are both replaced, so nothing of an earlier check is left beside the new
    // one.
    next.verify_err_ = verified->err;
    return {std::move(next), {}};
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    return handleKey(key->key);
  }
  return {*this, {}};
}

// Keys with the same meaning in all three states come first. What is left goes to the paging of
// the list or body on screen, and a key unknown there returns the view unchanged.
std::pair<MessageView, term::Cmd> MessageView::handleKey(const std::string& key) const {
  if (key == "up" || key == "k") {
    MessageView next = *this;
    next.moveUp();
    return {std::move(next), {}};
  }
  if (key == "down" || key == "j") {
    MessageView next = *this;
    next.moveDown();
    return {std::move(next), {}};
  }
  if (key == "enter") {
    return selectItem();
  }
  if (key == "esc" || key == "backspace") {
    return goBack();
  }
  if (key == "r") {
    return refresh();
  }
  if (key == "v" && state_ != MessageState::kInboxList) {
    MessageView next = *this;
    next.verify_line_ = VerifyLine::kRunning;
    // The old result goes at once, so ShownCode has nothing to give while the new check runs.
    next.verified_.reset();
    next.verify_err_.reset();
    // After verify_line_ is set, as the line now takes a row from the table.
    next.fitPages();
    return {std::move(next), verifyTask()};
  }
  MessageView next = *this;
  switch (state_) {
    case MessageState::kInboxList:
      // An empty answer means that the key is no paging key, and the list is left alone.
      if (std::optional<ScrollList> moved = PageMove(inboxes_, key)) {
        next.inboxes_ = *moved;
      }
      break;
    case MessageState::kMessageList:
      if (std::optional<ScrollList> moved = PageMove(table_, key)) {
        next.table_ = *moved;
      }
      break;
    case MessageState::kMessageDetail:
      if (std::optional<int> to = pageBody(key)) {
        next.scroll_ = *to;
      }
      break;
  }
  return {std::move(next), {}};
}

// Gives the new first line, or nothing for a key that does not page. With 100 lines and a page of
// 20, "end" goes to 80 so the last page is full, while "pgdown" from 90 goes to 99, the last line.
std::optional<int> MessageView::pageBody(const std::string& key) const {
  // Zero while no message is loaded; the limits below then come out as 0.
  const int lines = line_starts_ ? static_cast<int>(line_starts_->size()) : 0;
  const int page = visibleBodyLines();
  // Pages are counted from the line on screen. scroll_ can be larger than that, because moveDown
  // adds to it without looking at the body's length.
  const int shown = std::clamp(scroll_, 0, std::max(lines - 1, 0));
  if (key == "pgup") {
    return std::max(shown - page, 0);
  }
  if (key == "pgdown") {
    return std::min(shown + page, std::max(lines - 1, 0));
  }
  if (key == "home" || key == "g") {
    return 0;
  }
  if (key == "end" || key == "G") {
    return std::max(lines - page, 0);  // the last page full
  }
  return std::nullopt;
}

// In the two lists the ScrollList moves its cursor; a message has no cursor, so there the body
// itself moves by a line.
void MessageView::moveUp() {
  switch (state_) {
    case MessageState::kInboxList:
      inboxes_ = inboxes_.Up();
      break;
    case MessageState::kMessageList:
      table_ = table_.Up();
      break;
    case MessageState::kMessageDetail:
      if (scroll_ > 0) {
        --scroll_;
      }
      break;
  }
}

void MessageView::moveDown() {
  switch (state_) {
    case MessageState::kInboxList:
      inboxes_ = inboxes_.Down();
      break;
    case MessageState::kMessageList:
      table_ = table_.Down();
      break;
    case MessageState::kMessageDetail:
      ++scroll_;  // the drawing clamps it
      break;
  }
}

// Moves one level deeper at once and shows the loading text until the answer comes. On an empty
// list, or with a message open already, the view is returned as it was.
std::pair<MessageView, term::Cmd> MessageView::selectItem() const {
  MessageView next = *this;
  const int inbox = inboxes_.cursor();
  const int row = table_.cursor();
  if (state_ == MessageState::kInboxList && inbox >= 0 &&
      inbox < static_cast<int>(identities_.size())) {
    next.state_ = MessageState::kMessageList;
    next.loading_ = true;
    // From here on answers are compared with this ID; the table of an inbox opened before no
    // longer matches and is dropped.
    next.inbox_id_ = identities_[static_cast<std::size_t>(inbox)].ID;
    return {std::move(next), messagesTask(next.inbox_id_)};
  }
  if (state_ == MessageState::kMessageList && row >= 0 &&
      row < static_cast<int>(messages_.size())) {
    next.state_ = MessageState::kMessageDetail;
    next.loading_ = true;
    const std::string& id = messages_[static_cast<std::size_t>(row)].ID;
    // Opening a message takes its mark off. The set is copied first because other copies of the
    // view share it.
    if (IsNew(id)) {
      auto fresh = std::make_shared<std::set<std::string>>(*fresh_);
      fresh->erase(id);
      next.fresh_ = std::move(fresh);
    }
    // `id` refers to this view's own messages, which the changes to `next` do not touch.
    return {std::move(next), detailTask(inbox_id_, id)};
  }
  return {std::move(next), {}};
}

// Goes up one level, and in the list of inboxes does nothing. Leaving a message keeps the inbox's
// poll, marks and verify line; leaving the inbox ends them.
std::pair<MessageView, term::Cmd> MessageView::goBack() const {
  MessageView next = *this;
  if (state_ == MessageState::kMessageList) {
    next.state_ = MessageState::kInboxList;
    next.messages_ = {};
    next.table_ = table_.WithLength(0).Home();
    // The inbox is left: its poll stops, and its marks and verify line go with it.
    next.poll_ = poll_ + 1;  // answers of the old poll are not taken
    next.poll_cancel_.reset();
    next.fresh_.reset();
    next.verify_line_ = VerifyLine::kHidden;
    next.verified_.reset();
    next.verify_err_.reset();
    next.fitPages();
    term::Cmd stop;
    // The token is still held by this view, though `next` has let go of it. Cancelling is left to
    // a task, like the view's other effects, and its empty message changes nothing in Update.
    // Without a token no poll was started and the command stays empty.
    if (poll_cancel_) {
      stop = term::Cmd::Task([cancel = poll_cancel_] {
        cancel->Cancel();
        return term::Msg();
      });
    }
    return {std::move(next), std::move(stop)};
  } else if (state_ == MessageState::kMessageDetail) {
    next.state_ = MessageState::kMessageList;
    // The message and its line offsets go together, as the offsets mean nothing for another body.
    next.detail_.reset();
    next.line_starts_.reset();
    next.scroll_ = 0;
  }
  return {std::move(next), {}};
}

// Fetches again what the current state shows. The old error is cleared with the request, because
// View would otherwise go on showing it in place of the loading text.
std::pair<MessageView, term::Cmd> MessageView::refresh() const {
  MessageView next = *this;
  switch (state_) {
    case MessageState::kInboxList:
      next.loading_ = true;
      next.err_.reset();
      return {std::move(next), listTask()};
    case MessageState::kMessageList:
      next.loading_ = true;
      next.err_.reset();
      // If the inbox's first fetch had failed there is no poll yet, and the table this brings will
      // start it. Otherwise the running poll goes on untouched.
      return {std::move(next), messagesTask(inbox_id_)};
    case MessageState::kMessageDetail: {
      // Asks for the open message again; without one (its fetch failed), for the message the
      // table's cursor is on, as "enter" did. With neither there is nothing to ask for, and
      // the tab must not wait for a result that will never come.
      std::string id;
      if (detail_) {
        id = detail_->ID;
      } else if (int row = table_.cursor(); row >= 0 && row < static_cast<int>(messages_.size())) {
        id = messages_[static_cast<std::size_t>(row)].ID;
      } else {
        return {std::move(next), {}};
      }
      next.loading_ = true;
      next.err_.reset();
      return {std::move(next), detailTask(inbox_id_, std::move(id))};
    }
  }
  return {std::move(next), {}};
}

// An error hides everything else and the loading text hides the content. Answers of the poll and
// of the verify check set neither, so they never take the table or the open message off the
// screen.
std::string MessageView::View() const {
  Looks looks;
  if (err_) {
    return ErrorLines(err_->text(), width_, looks.error) + "\n\n" +
           looks.muted.Render("  Press r to retry, esc to go back");
  }
  if (loading_) {
    return looks.muted.Render("  Loading...");
  }
  switch (state_) {
    case MessageState::kInboxList:
      return viewInboxList();
    case MessageState::kMessageList:
      return viewMessageList();
    case MessageState::kMessageDetail:
      return viewDetail();
  }
  return {};
}

std::string MessageView::viewInboxList() const {
  Looks looks;
  std::string out = looks.title.Render("  Select an inbox") + "\n\n";
  if (identities_.empty()) {
    return out + looks.muted.Render("  No identities found.");
  }
  const int total = static_cast<int>(identities_.size());
  const int end = inboxes_.end();
  // `end` is one past the last row that fits, so only the rows on the page are built.
  for (int i = inboxes_.offset(); i < end; ++i) {
    const api::Identity& id = identities_[static_cast<std::size_t>(i)];
    std::string label = Visible(id.Email);
    if (id.Label) {
      label += " (" + Visible(*id.Label) + ")";
    }
    // Both forms have four columns before the label, so the text does not shift when the cursor
    // moves.
    out += i == inboxes_.cursor() ? looks.selected.Render("  ▸ " + label)
                                  : looks.text.Render("    " + label);
    out += "\n";
  }
  if (total > visibleListRows()) {
    out += looks.muted.Render(Range(inboxes_.offset() + 1, end, total)) + "\n";
  }
  return out;
}

// Draws the title, the verify line if there is one, the table and its count.
std::string MessageView::viewMessageList() const {
  Looks looks;
  std::string email;
  // The address comes from the row the inbox list's cursor is on; without such a row the title is
  // drawn with none.
  if (int inbox = inboxes_.cursor(); inbox >= 0 && inbox < static_cast<int>(identities_.size())) {
    email = Visible(identities_[static_cast<std::size_t>(inbox)].Email);
  }
  std::string out = looks.title.Render("  Messages for " + email) + "\n\n";
  // Either empty or one line with its own line feed, so the table moves down by one row at most.
  out += viewVerifyLine();
  if (messages_.empty()) {
    return out + looks.muted.Render("  No messages yet.") + "\n\n" +
           looks.muted.Render("  Press esc to go back");
  }
  // Columns of 24, 36 and 18 with two spaces before each: 84 columns in all. The rule and the rows
  // repeat the same widths and have to change with them.
  out += looks.title.Render("  " + text::PadCodePoints("FROM", 24) + "  " +
                            text::PadCodePoints("SUBJECT", 36) + "  " +
                            text::PadCodePoints("RECEIVED", 18)) +
         "\n";
  out += looks.rule.Render("  " + Rule(24) + "  " + Rule(36) + "  " + Rule(18)) + "\n";
  const int total = static_cast<int>(messages_.size());
  const int end = table_.end();
  for (int i = table_.offset(); i < end; ++i) {
    const api::Message& m = messages_[static_cast<std::size_t>(i)];
    // An empty display name counts as missing, and the address stands in for it. The same goes for
    // an empty subject below.
    const std::string& from = m.FromName && !m.FromName->empty() ? *m.FromName : m.From;
    std::string subject = m.Subject && !m.Subject->empty() ? *m.Subject : "(no subject)";
    // Kept in a string of its own, since the text made by Visible lasts only to the end of this
    // statement.
    std::string received(text::CutBytes(Visible(m.ReceivedAt), 18));
    // Control characters are made visible before the cut, so the limit holds for what is really
    // drawn. Padding comes last and counts characters, not bytes.
    std::string cells = text::PadCodePoints(text::CutBytes(Visible(from), 24, ".."), 24) + "  " +
                        text::PadCodePoints(text::CutBytes(Visible(subject), 36, ".."), 36) + "  " +
                        text::PadCodePoints(received, 18);
    out += i == table_.cursor() ? looks.selected.Render("▸ " + cells)
                                : looks.text.Render("  " + cells);
    // Drawn after the padded cells and in its own colour, so the mark leaves the columns as they
    // are.
    if (IsNew(m.ID)) {
      out += " " + looks.fresh.Render("new");
    }
    out += "\n";
  }
  std::string count = "  " + std::to_string(total) + " message(s)";
  if (total > visibleTableRows()) {
    count += Range(table_.offset() + 1, end, total);
  }
  return out + "\n" + looks.muted.Render(count);
}

// Goes by the line's state first, then an error, then a negative result. A full result reads, for
// example, "  Code 123456 (95%) from "Sign in"".
std::string MessageView::viewVerifyLine() const {
  Looks looks;
  switch (verify_line_) {
    case VerifyLine::kHidden:
      return {};
    case VerifyLine::kRunning:
      return looks.muted.Render("  Verifying...") + "\n";
    case VerifyLine::kShown:
      break;
  }
  if (verify_err_) {
    return looks.error.Render("  Verify: " + Visible(verify_err_->text())) + "\n";
  }
  if (!verified_ || !verified_->Found) {
    return looks.warn.Render("  No verification found") + "\n";
  }
  const api::VerificationResult& r = *verified_;
  std::string kind = r.Type && !r.Type->empty() ? Visible(*r.Type) : "code";
  // An absent or empty type has become "code" above, so there is a first letter to raise. The cast
  // matters: toupper is undefined for a negative char, which a byte of a non-ASCII text can be.
  kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  char percent[32];
  // Confidence is taken as a fraction and shown as a whole percentage: 0.95 gives "95%" and 0.874
  // gives "87%".
  std::snprintf(percent, sizeof percent, "%.0f%%", r.Confidence * 100);
  std::string line = "  " + kind + " " + Visible(r.Value.value_or("")) + " (" + percent + ")";
  if (r.Source && r.Source->Subject) {
    line += " from \"" + Visible(*r.Source->Subject) + "\"";
  }
  return looks.found.Render(line) + "\n";
}

std::string MessageView::viewDetail() const {
  Looks looks;
  // Both are needed: the body is cut into lines by the offsets, so a message without them cannot
  // be drawn.
  if (!detail_ || !line_starts_) {
    return looks.muted.Render("  No message loaded.");
  }
  const api::MessageFull& m = *detail_;
  std::string out = looks.title.Render("  " + Visible(m.Subject.value_or("(no subject)"))) + "\n\n";
  std::string name = m.FromName ? Visible(*m.FromName) + " " : "";
  out += looks.muted.Render("  From: " + name + "<" + Visible(m.From) + ">") + "\n";
  out += looks.muted.Render("  Date: " + Visible(m.ReceivedAt)) + "\n\n";
  out += looks.rule.Render("  " + Rule(60)) + "\n\n";

  const std::string_view body = BodyOf(m);
  const std::vector<std::size_t>& at = *line_starts_;  // set together with detail_
  const auto lines = static_cast<int>(at.size());
  const int first = std::clamp(scroll_, 0, lines - 1);
  const int end = std::min(lines, first + visibleBodyLines());
  for (int i = first; i < end; ++i) {
    std::size_t from = at[static_cast<std::size_t>(i)];
    // The next line's start less one leaves out the line feed; the last line runs to the end of
    // the body. In "ab\ncd" the starts are 0 and 3, giving the ranges 0 to 2 and 3 to 5.
    std::size_t to = i + 1 < lines ? at[static_cast<std::size_t>(i) + 1] - 1 : body.size();
    // A carriage return or escape inside a line is shown, never obeyed.
    out += "  " + looks.text.Render(Visible(body.substr(from, to - from))) + "\n";
  }
  // Counts only the lines below the page, so the hint disappears once the last line is in sight.
  if (end < lines) {
    out += "\n" + looks.muted.Render("  -- " + std::to_string(lines - end) +
                                     " more lines (j/k to scroll) --");
  }
  return out;
}

}  // namespace keld::tui::views
