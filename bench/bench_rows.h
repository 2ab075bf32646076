// The rows every benchmark program adds to one report: a figure, our value, the baseline or peer
// value measured in the same run, their ratio, the goal and whether it is met. Programs append one
// JSON object per line to the file that KV4R_BENCH_ROWS names (scripts/bench sets it); bench_report
// prints the table and writes the list.
//
// A goal is text: "<= 0.85" or ">= 0.9" judges the ratio; with a unit after the number
// ("<= 2 ms") it judges the value. A row without a goal is there for reference.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv4r::bench {

struct Row {
  std::string name;
  double value = 0;
  std::string unit;
  double baseline = 0;
  double ratio = 0;         // value / baseline
  std::string goal;         // empty: none
  std::optional<bool> met;  // none without a goal
};

enum class Bound { AtMost, AtLeast };

// A row of `value` against `baseline` (ratio 0 when the baseline is 0) without a goal.
[[nodiscard]] Row makeRow(std::string name, double value, std::string unit, double baseline);
// The same with a goal on the ratio, or on the value when `on_value`.
[[nodiscard]] Row makeRow(std::string name, double value, std::string unit, double baseline,
                          Bound bound, double goal, bool on_value = false);

// Appends the row as one JSON line to the file KV4R_BENCH_ROWS names; does nothing without it.
// False when the file cannot be written.
bool appendRow(const Row& row);

// The rows of a file of JSON lines; lines that are no row are skipped.
[[nodiscard]] std::vector<Row> readRows(const std::string& path);

// The table as scripts/bench prints it.
[[nodiscard]] std::string formatTable(const std::vector<Row>& rows);

// The rows as one JSON list of objects (keys name, value, unit, baseline, ratio, goal, met).
[[nodiscard]] std::string rowsJson(const std::vector<Row>& rows);

// The median of `values` (0 when empty).
[[nodiscard]] double median(std::vector<double> values);

}  // namespace kv4r::bench
