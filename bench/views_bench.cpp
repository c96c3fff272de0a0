// Drawing the dashboard's tabs: a frame formats only what fits, so its cost must not grow
// with the number of identities, messages or body lines.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_views_service.h"
#include "term/keys.h"
#include "tui/dashboard.h"
#include "tui/views/inbox_view.h"
#include "tui/views/message_view.h"
#include "tui/views/service.h"

namespace keld::tui::views {
namespace {

// A service of fixed lists of the requested size; the views ask for them once, outside the timing.
std::shared_ptr<FakeService> Sized(int n) {
  auto service = std::make_shared<FakeService>();
  std::vector<api::Identity> identities;
  identities.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    api::Identity x;
    x.ID = "id-" + std::to_string(i);
    x.Email = "user" + std::to_string(i) + "@korvane.test";
    x.Label = "label " + std::to_string(i);
    x.ExpiresAt = "2999-01-01T00:00:00Z";
    identities.push_back(std::move(x));
  }
  service->list = std::move(identities);
  std::vector<api::Message> messages;
  messages.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    messages.push_back(api::Message{"m-" + std::to_string(i), "sender@shop.test", "Shop",
                                    "Subject " + std::to_string(i), std::nullopt,
                                    "2025-03-01T12:00:00Z"});
  }
  service->messages = std::move(messages);
  api::MessageFull m;
  m.ID = "m-0";
  m.From = "sender@shop.test";
  m.Subject = "Subject";
  std::string body;
  for (int i = 0; i < n; ++i) {
    body += "Body line " + std::to_string(i) + " of a long message\n";
  }
  m.BodyText = std::move(body);
  service->message = std::move(m);
  return service;
}

// Sends `key` and answers its task at once.
MessageView Step(const MessageView& v, const char* key) {
  auto [next, task] = v.Update(term::KeyMsg{key});
  return next.Update(task.RunNow()).first;
}

void BM_InboxViewView(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  InboxView v = NewInboxView(service);
  v.SetSize(120, 40);
  v = v.Update(v.Init().RunNow()).first;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.View());
  }
}
BENCHMARK(BM_InboxViewView)->Arg(100)->Arg(100'000);

void BM_MessageViewInboxList(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  MessageView v = NewMessageView(service);
  v.SetSize(120, 40);
  v = v.Update(v.Init().RunNow()).first;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.View());
  }
}
BENCHMARK(BM_MessageViewInboxList)->Arg(100)->Arg(100'000);

void BM_MessageViewTable(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  MessageView v = NewMessageView(service);
  v.SetSize(120, 40);
  v = Step(v.Update(v.Init().RunNow()).first, "enter");
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.View());
  }
}
BENCHMARK(BM_MessageViewTable)->Arg(100)->Arg(100'000);

void BM_MessageViewBody(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  MessageView v = NewMessageView(service);
  v.SetSize(120, 40);
  v = Step(Step(v.Update(v.Init().RunNow()).first, "enter"), "enter");
  for (auto _ : state) {
    benchmark::DoNotOptimize(v.View());
  }
}
BENCHMARK(BM_MessageViewBody)->Arg(100)->Arg(100'000);

// A whole dashboard frame: header, tab bar, the identities tab and footer.
void BM_DashboardView(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  Dashboard d = NewDashboard(service);
  d = d.Update(term::WindowSizeMsg{120, 44}).first;
  d = d.Update(d.Init().RunNow()).first;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.View());
  }
}
BENCHMARK(BM_DashboardView)->Arg(100)->Arg(100'000);

// The same frame with the identities narrowed by a filter ("user9": one in nine of them).
void BM_DashboardViewFiltered(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  Dashboard d = NewDashboard(service);
  d = d.Update(term::WindowSizeMsg{120, 44}).first;
  d = d.Update(d.Init().RunNow()).first;
  for (const char* key : {"/", "u", "s", "e", "r", "9", "enter"}) {
    d = d.Update(term::KeyMsg{key}).first;
  }
  if (d.inbox().filter() != "user9") {
    state.SkipWithError("the filter was not typed");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.View());
  }
}
BENCHMARK(BM_DashboardViewFiltered)->Arg(100)->Arg(100'000);

// One key typed into the filter line: the list is searched again, once per key.
void BM_DashboardFilterKey(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  Dashboard d = NewDashboard(service);
  d = d.Update(term::WindowSizeMsg{120, 44}).first;
  d = d.Update(d.Init().RunNow()).first;
  d = d.Update(term::KeyMsg{"/"}).first;
  for (const char* key : {"u", "s", "e", "r"}) {
    d = d.Update(term::KeyMsg{key}).first;
  }
  bool type = true;
  for (auto _ : state) {
    d = d.Update(term::KeyMsg{type ? "9" : "backspace"}).first;
    type = !type;
  }
}
BENCHMARK(BM_DashboardFilterKey)->Arg(100)->Arg(100'000);

// A key press on the dashboard: the shell and its three tabs are copied on every update, so
// their lists must be shared, not copied.
void BM_DashboardKey(benchmark::State& state) {
  auto service = Sized(static_cast<int>(state.range(0)));
  Dashboard d = NewDashboard(service);
  d = d.Update(term::WindowSizeMsg{120, 44}).first;
  d = d.Update(d.Init().RunNow()).first;
  auto [messages, fetch] = d.Update(term::KeyMsg{"tab"});
  d = messages.Update(fetch.RunNow()).first;
  bool down = true;
  for (auto _ : state) {
    d = d.Update(term::KeyMsg{down ? "j" : "k"}).first;
    down = !down;
  }
}
BENCHMARK(BM_DashboardKey)->Arg(100)->Arg(100'000);

}  // namespace
}  // namespace keld::tui::views
