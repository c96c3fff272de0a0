// Reading and writing the identity list, the largest reply keld handles: throughput in bytes of
// JSON per second, reading from the compact form the service sends, writing the indented form
// `keld list --json` prints.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/records.h"
#include "bench/fixtures.h"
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

}  // namespace
}  // namespace keld::bench
