// The styled table of `keld list -i` and `keld messages -i`: every row is formatted, so its cost
// grows with the list; this keeps that growth linear and small.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "text/width.h"
#include "tui/table.h"

namespace keld::bench {
namespace {

void BM_RenderTable(benchmark::State& state) {
  std::vector<std::vector<std::string>> rows;
  for (const api::Identity& id : Identities(static_cast<int>(state.range(0)))) {
    rows.push_back({text::CutBytes(id.ID, 12, "..."), id.Email, id.Label.value_or("-"),
                    id.Persona ? id.Persona->FullName : "-", id.ExpiresAt});
  }
  const std::vector<std::string> headers = {"ID", "EMAIL", "LABEL", "PERSONA", "EXPIRES"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(tui::RenderTable(headers, rows));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_RenderTable)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keld::bench
