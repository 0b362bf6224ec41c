// Console output as usual, plus each benchmark's run kept by name, so that a
// benchmark program can print its figures as ratios against a baseline
// measured in the same run. With --benchmark_repetitions=N the fastest of
// the N runs is kept: on a shared machine it is the one least disturbed.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const auto it = best_.find(r.run_name.str());
      if (it == best_.end() || r.GetAdjustedRealTime() < it->second.GetAdjustedRealTime())
        best_.insert_or_assign(r.run_name.str(), r);
    }
  }
  // The time of `name`, or 0 when it did not run.
  double time(const std::string& name) const {
    const auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second.GetAdjustedRealTime();
  }
  // A counter of that run, or 0.
  double counter(const std::string& name, const std::string& counter) const {
    const auto it = best_.find(name);
    if (it == best_.end()) return 0;
    const auto c = it->second.counters.find(counter);
    return c == it->second.counters.end() ? 0 : static_cast<double>(c->second);
  }

 private:
  std::map<std::string, Run> best_;
};
