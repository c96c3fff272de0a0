// Reading and writing the identity list, the largest reply keld handles: throughput in bytes of
// JSON per second, reading from the compact form the service sends, writing the indented form
// `keld list --json` prints.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "bench/fixtures.h"
#include "json/list_stream.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keld::bench {
namespace {

void BM_ReadIdentityList(benchmark::State& state) {
  const std::string text = IdentitiesReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = json::Read<api::IdentityList>(text);
    if (!list) {
      state.SkipWithError(list.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadIdentityList)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same reply with one lone surrogate escape, which simdjson refuses: the price of the pass
// that mends it and of the second parse, paid only by such replies.
void BM_ReadIdentityListMended(benchmark::State& state) {
  std::string text = IdentitiesReply(static_cast<int>(state.range(0)));
  text.insert(text.find('{', 1) + 1, R"("note":"\ud83d",)");
  for (auto _ : state) {
    auto list = json::Read<api::IdentityList>(text);
    if (!list) {
      state.SkipWithError(list.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadIdentityListMended)->Arg(10'000)->Unit(benchmark::kMillisecond);

// simdjson's own parse of the reply, without records: the floor under any reading of it.
void BM_ParseOnlyIdentityList(benchmark::State& state) {
  const simdjson::padded_string text(IdentitiesReply(static_cast<int>(state.range(0))));
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("the reply does not parse");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnlyIdentityList)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_WriteIdentityList(benchmark::State& state) {
  const std::vector<api::Identity> list = Identities(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::Write(list, json::Layout::kIndented);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteIdentityList)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_WriteIdentityListCompact(benchmark::State& state) {
  const api::IdentityList list{Identities(static_cast<int>(state.range(0)))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json::Write(list, json::Layout::kCompact);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteIdentityListCompact)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Feeds the reply to a ListReader in pieces of the size the transport reads.
template <class OnItems>
Status Stream(const std::string& text, OnItems on_items) {
  constexpr std::size_t kPiece = 256 * 1024;
  json::ListReader<api::IdentityList, api::Identity> reader(
      &api::IdentityList::Identities, [] {}, on_items);
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    if (auto st = reader.Feed(std::string_view(text).substr(at, kPiece)); !st) {
      return st;
    }
  }
  if (auto present = reader.Finish(); !present) {
    return std::unexpected(present.error());
  }
  return {};
}

// Only finding where the items start and end, the step streaming adds to reading.
void BM_SplitIdentityList(benchmark::State& state) {
  const std::string text = IdentitiesReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t batches = 0;
    json::ListSplitter splitter([](std::string_view key) { return key == "identities"; },
                                json::ListReader<api::IdentityList, api::Identity>::kBatchBytes,
                                [&](std::string&) -> Status {
                                  ++batches;
                                  return {};
                                });
    auto st = splitter.Feed(text);
    if (st) {
      st = splitter.Finish();
    }
    if (!st) {
      state.SkipWithError(st.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(batches);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitIdentityList)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Reading the list as `keld list` does: in batches while the reply arrives.
void BM_StreamIdentityList(benchmark::State& state) {
  const std::string text = IdentitiesReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t items = 0;
    auto st = Stream(text, [&](std::vector<api::Identity>& batch) { items += batch.size(); });
    if (!st) {
      state.SkipWithError(st.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamIdentityList)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The whole of `keld list --json` after the network: streamed reading and indented printing into
// pieces that are dropped. Bytes are counted on the reply.
void BM_StreamAndPrintIdentityList(benchmark::State& state) {
  const std::string text = IdentitiesReply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::size_t printed = 0;
    json::Writer w(json::Layout::kIndented, [&](std::string_view s) { printed += s.size(); });
    w.OpenList();
    auto st = Stream(text, [&](std::vector<api::Identity>& batch) {
      for (const api::Identity& id : batch) {
        w.ListItem(id);
      }
    });
    if (!st) {
      state.SkipWithError(st.error().text().c_str());
      break;
    }
    w.CloseList();
    printed += w.Take().size();
    benchmark::DoNotOptimize(printed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StreamAndPrintIdentityList)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keld::bench
