// Console output as usual, plus each run's adjusted real time kept by name, so
// that a benchmark program can print its figures as ratios against a
// baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // The time of `name`, or 0 when it did not run.
  double time(const std::string& name) const {
    const auto it = times.find(name);
    return it == times.end() ? 0 : it->second;
  }
  std::map<std::string, double> times;
};
