// PathScope::permits on scopes of 10 and 10,000 patterns.
//   granted:   patterns as grants make them (escaped files and directories), the common case
//   wildcards: configured patterns that all begin with `**`, so no literal prefix narrows the
//              search and every decision tries each pattern (the worst case)
// The queried paths do not exist, so each decision costs one failing stat and no realpath.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scopes/path_scope.hpp"

namespace {

std::vector<std::string> query_paths(int patterns) {
  std::vector<std::string> paths;
  for (int i = 0; i < 64; ++i) {
    int n = (i * 7919) % patterns;
    paths.push_back("/nonexistent-qb/home/user/project" + std::to_string(n) + "/file" + std::to_string(n) + ".png");
    paths.push_back("/nonexistent-qb/home/user/project" + std::to_string(n) + "/sub/dir/deep.png");
    paths.push_back("/nonexistent-qb/elsewhere/" + std::to_string(n) + "/x.txt");
  }
  return paths;
}

void run(benchmark::State& state, const qb::PathScope& scope, int patterns) {
  const auto paths = query_paths(patterns);
  std::size_t i = 0, admitted = 0;
  for (auto _ : state) {
    bool ok = scope.permits(paths[i]);
    benchmark::DoNotOptimize(ok);
    admitted += ok;
    i = (i + 1) % paths.size();
  }
  state.counters["patterns"] = static_cast<double>(scope.granted_patterns().size() + scope.denied_patterns().size());
  state.counters["decisions/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["admitted%"] = 100.0 * static_cast<double>(admitted) / static_cast<double>(state.iterations());
}

void BM_PermitsGranted(benchmark::State& state) {
  const int patterns = static_cast<int>(state.range(0));
  qb::PathScope scope;
  // Each directory grant adds two patterns, each file grant one: half the patterns of each kind.
  for (int i = 0; i < patterns / 4; ++i)
    (void)scope.grant_directory("/nonexistent-qb/home/user/project" + std::to_string(i * 2) + "/sub", true);
  for (int i = 0; i < patterns / 2; ++i)
    (void)scope.grant_file("/nonexistent-qb/home/user/project" + std::to_string(i) + "/file" + std::to_string(i) + ".png");
  (void)scope.deny_directory("/nonexistent-qb/home/user/project0/sub/secret", true);
  run(state, scope, patterns);
}

void BM_PermitsWildcards(benchmark::State& state) {
  const int patterns = static_cast<int>(state.range(0));
  qb::PathScope scope;
  for (int i = 0; i < patterns; ++i) {
    auto pattern = qb::GlobPattern::compile("**/project" + std::to_string(i) + "/*.png");
    scope.add_allowed_pattern(*pattern);
  }
  run(state, scope, patterns);
}

BENCHMARK(BM_PermitsGranted)->Arg(10)->Arg(10000);
BENCHMARK(BM_PermitsWildcards)->Arg(10)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
