// Lines per second from a child that prints 1,000,000 short lines: through start_child and the
// forwarder into a counting channel sink, and, as the floor to compare with, the same output
// piped through `cat` and read by us without any per-line work.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>

#include "capabilities/shell/execute_forwarder.hpp"

namespace {

// This is both the producer's line count and the exact count the forwarder benchmark requires;
// lose a single line and it skips.
constexpr long kLines = 1'000'000;
// yes writes endlessly; head stops it after kLines, and the broken pipe that yes then meets is
// kept off stderr.
const std::string kProducer = "yes 'short line of output' 2>/dev/null | head -n " + std::to_string(kLines);

class CountingSink : public qb::ChannelSink {
 public:
  // Counts only events whose "event" is "Stdout" and accepts every message; a body that is not
  // Json makes std::get throw.
  bool send(qb::CallbackId, const std::string&, qb::CommandBody body) override {
    const auto& value = std::get<qb::Json>(body);
    if (value["event"] == "Stdout") ++lines;
    return true;
  }
  std::atomic<long> lines{0};
};

void ThroughForwarder(benchmark::State& state) {
  qb::ignore_broken_pipe_signal();
  long total = 0;
  for (auto _ : state) {
    // A fresh sink and registry on each iteration start the count from zero.
    auto sink = std::make_shared<CountingSink>();
    auto registry = std::make_shared<qb::ProcessRegistry>();
    qb::ChildLaunch launch;
    launch.program = "/bin/sh";
    launch.args = {"-c", kProducer};
    auto started = qb::start_child(launch);
    if (!started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    // The child is registered under its process id before forwarding begins.
    registry->insert(started->handle.process->id(), started->handle);
    qb::forward_child_events(*started->events, *registry, *started->handle.process, qb::output_mode::StrictUtf8{},
                             qb::Channel(1, "main", sink));
    // The count is read only after the child's threads have been joined.
    started->threads->join();
    if (sink->lines != kLines) {
      state.SkipWithError("lines were lost");
      return;
    }
    total += sink->lines;
  }
  state.SetItemsProcessed(total);
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void CatIntoPipe(benchmark::State& state) {
  long total = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen((kProducer + " | cat").c_str(), "r");
    if (!pipe) {
      state.SkipWithError("popen failed");
      return;
    }
    std::array<char, 8192> buffer;
    long lines = 0;
    // Counts newline bytes in 8 KiB reads; fread returns 0 at end of input, which ends the loop.
    while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
      for (std::size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    ::pclose(pipe);
    total += lines;
  }
  state.SetItemsProcessed(total);
  state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

}  // namespace

// Real time is measured because the work runs in child processes and other threads, not in the
// benchmark thread.
BENCHMARK(ThroughForwarder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CatIntoPipe)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
