// Standard output that cannot take what keld prints: a full disk, no descriptor at all, a pipe
// whose reader has gone. Lost output is an error that says so (and, for create, how to find the
// identity whose password was lost); a pipe closed under the default SIGPIPE still ends keld
// quietly, as pipelines expect.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

constexpr const char* kCreated = R"({"id": "idn_1", "email": "bot@mail.test", "password": "pw1",
  "inboxId": "inb_1", "expiresAt": "2030-01-02T03:04:05Z"})";

constexpr const char* kTwo = R"({"identities": [
  {"id": "idn_1", "email": "a@mail.test", "inboxId": "inb_1", "expiresAt": "2030-01-01"},
  {"id": "idn_2", "email": "b@mail.test", "inboxId": "inb_2", "expiresAt": "2030-01-02"}]})";

// An identity list of up to `limit` bytes, made as it is sent; `sent` counts the bytes the
// connection took. Not a type the server compresses, so the count is what keld received.
void ServeLongList(LoopbackServer& svc, std::shared_ptr<std::atomic<std::size_t>> sent,
                   std::size_t limit) {
  svc.On("GET", "/api/agent/identities",
         [sent, limit](const httplib::Request&, httplib::Response& res) {
           res.set_chunked_content_provider(
               "application/octet-stream",
               [sent, limit, n = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                 std::string chunk = n == 0 ? R"({"identities":[)" : "";
                 while (chunk.size() < (std::size_t{64} << 10)) {
                   std::string i = std::to_string(n);
                   chunk += (n++ > 0 ? "," : "") + std::string(R"({"id":"idn_)") + i +
                            R"(","email":"u)" + i + R"(@mail.test","inboxId":"inb_)" + i +
                            R"(","expiresAt":"2030-01-01T00:00:00Z"})";
                 }
                 if (!sink.write(chunk.data(), chunk.size())) {
                   return false;
                 }
                 *sent += chunk.size();
                 if (*sent >= limit) {
                   sink.write("]}", 2);
                   sink.done();
                 }
                 return true;
               });
         });
}

TEST(Stdout, LostOutputIsAnError) {
  const std::string kLost = " (identity idn_1 was created; delete it with keld delete idn_1)\n";
  const std::string kSave = "! Save the password now — it won't be shown again\n";
  constexpr std::size_t kLongList = std::size_t{32} << 20;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Stdout to;
    Sigpipe sigpipe;
    int status;
    std::string err;
    bool long_list = false;  // else the list has two identities
  };
  const Case cases[] = {
      {"create --json to a full disk",
       {"create", "--json"},
       Stdout::kFull,
       Sigpipe::kDefault,
       1,
       "✗ write standard output: no space left on device" + kLost},
      {"create --json without standard output",
       {"create", "--json"},
       Stdout::kClosed,
       Sigpipe::kDefault,
       1,
       "✗ write standard output: bad file descriptor" + kLost},
      // The warning on standard error still comes; the error follows it.
      {"create to a full disk",
       {"create"},
       Stdout::kFull,
       Sigpipe::kDefault,
       1,
       kSave + "✗ write standard output: no space left on device" + kLost},
      {"create --quiet into a closed pipe, SIGPIPE ignored",
       {"create", "--quiet"},
       Stdout::kClosedPipe,
       Sigpipe::kIgnored,
       1,
       "✗ write standard output: broken pipe" + kLost},
      {"list without standard output",
       {"list"},
       Stdout::kClosed,
       Sigpipe::kDefault,
       1,
       "✗ write standard output: bad file descriptor\n"},
      {"list --json into a closed pipe, SIGPIPE ignored",
       {"list", "--json"},
       Stdout::kClosedPipe,
       Sigpipe::kIgnored,
       1,
       "✗ write standard output: broken pipe\n",
       true},
      // Unchanged: the signal ends keld at its first write, and nothing is printed.
      {"list --json into a closed pipe",
       {"list", "--json"},
       Stdout::kClosedPipe,
       Sigpipe::kDefault,
       128 + SIGPIPE,
       "",
       true},
      {"a help page to a full disk",
       {"--help"},
       Stdout::kFull,
       Sigpipe::kDefault,
       1,
       "✗ write standard output: no space left on device\n"},
      // Nothing to print, nothing lost.
      {"delete --quiet without standard output",
       {"delete", "idn_1", "--quiet"},
       Stdout::kClosed,
       Sigpipe::kDefault,
       0,
       ""},
  };
  TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer svc;
    svc.Reply("POST", "/api/agent/identities", 201, kCreated);
    svc.Reply("DELETE", "/api/agent/identities/idn_1", 204, "");
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    if (c.long_list) {
      ServeLongList(svc, sent, kLongList);
    } else {
      svc.Reply("GET", "/api/agent/identities", 200, kTwo);
    }
    RunResult r = RunKeldTo(c.to, c.sigpipe, c.args, home.path(), svc.Env());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.long_list) {
      // keld stopped reading at once instead of taking the whole list to print nowhere.
      EXPECT_LT(sent->load(), kLongList / 4);
    }
  }
}

}  // namespace
}  // namespace keld::e2e
