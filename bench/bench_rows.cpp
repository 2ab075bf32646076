/*
 * Builds, stores and prints the rows of the benchmark report. A program makes a row with makeRow,
 * which derives the ratio and judges any goal, and appendRow adds it as one JSON line to the file
 * named by KV4R_BENCH_ROWS. readRows parses such lines back later, and formatTable and rowsJson
 * render the list through the shared number and toJson helpers.
 */
#include "bench/bench_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

namespace kv4r::bench {
namespace {

using nlohmann::json;

// An absent goal and an unset met become JSON null, and readRows turns them back into the same,
// since it only takes a string goal and a boolean met.
json toJson(const Row& row) {
  json j;
  j["name"] = row.name;
  j["value"] = row.value;
  j["unit"] = row.unit;
  j["baseline"] = row.baseline;
  j["ratio"] = row.ratio;
  j["goal"] = row.goal.empty() ? json(nullptr) : json(row.goal);
  j["met"] = row.met ? json(*row.met) : json(nullptr);
  return j;
}

// Large or tiny magnitudes get three-decimal scientific form, the rest four significant digits:
// 1234567 prints as 1.235e+06, 0.0005 as 5.000e-04, 12.3456 as 12.35, and 0 as 0.
std::string number(double v) {
  char text[32];
  if (v != 0 && (std::fabs(v) >= 1e6 || std::fabs(v) < 1e-3)) {
    std::snprintf(text, sizeof text, "%.3e", v);
  } else {
    std::snprintf(text, sizeof text, "%.4g", v);
  }
  return text;
}

std::string boundText(Bound bound, double goal) {
  return std::string(bound == Bound::AtMost ? "<= " : ">= ") + number(goal);
}

}  // namespace

Row makeRow(std::string name, double value, std::string unit, double baseline) {
  Row row;
  row.name = std::move(name);
  row.value = value;
  row.unit = std::move(unit);
  row.baseline = baseline;
  row.ratio = baseline != 0 ? value / baseline : 0;
  return row;
}

Row makeRow(std::string name, double value, std::string unit, double baseline, Bound bound,
            double goal, bool on_value) {
  Row row = makeRow(std::move(name), value, std::move(unit), baseline);
  const double judged = on_value ? row.value : row.ratio;
  // A ratio goal on a zero baseline is not met, rather than passing on the ratio of 0; a NaN or
  // infinite value is not met either. Example: 1.2 ms against 1.9 ms gives ratio 0.632, which
  // meets AtMost 0.85, shown as "<= 0.85"; with on_value and goal 2 it reads "<= 2 ms".
  const bool valid = std::isfinite(judged) && (on_value || baseline != 0);
  row.met = valid && (bound == Bound::AtMost ? judged <= goal : judged >= goal);
  row.goal = boundText(bound, goal) + (on_value ? " " + row.unit : "");
  return row;
}

bool appendRow(const Row& row) {
  const char* path = std::getenv("KV4R_BENCH_ROWS");
  // Without the variable nothing is written and the call still counts as success.
  if (path == nullptr || *path == '\0') return true;
  std::ofstream out(path, std::ios::app);
  out << toJson(row).dump() << '\n';
  return static_cast<bool>(out);
}

std::vector<Row> readRows(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Parsed without exceptions: a malformed line, or an object without a string name, is skipped,
    // and missing numbers read as 0.
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("name") || !j["name"].is_string())
      continue;
    Row row;
    row.name = j["name"].get<std::string>();
    row.value = j.value("value", 0.0);
    row.unit = j.value("unit", std::string());
    row.baseline = j.value("baseline", 0.0);
    row.ratio = j.value("ratio", 0.0);
    if (j.contains("goal") && j["goal"].is_string()) row.goal = j["goal"].get<std::string>();
    if (j.contains("met") && j["met"].is_boolean()) row.met = j["met"].get<bool>();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string formatTable(const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> cells = {
      {"figure", "ours", "baseline", "unit", "ratio", "goal", "met"}};
  for (const Row& r : rows) {
    cells.push_back({r.name, number(r.value), number(r.baseline), r.unit, number(r.ratio),
                     r.goal.empty() ? "-" : r.goal, !r.met ? "" : (*r.met ? "met" : "MISSED")});
  }
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells)
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  std::string text;
  for (const auto& line : cells) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Names and words to the left, numbers to the right.
      const bool left = i == 0 || i == 3 || i >= 5;
      const std::string pad(widths[i] - line[i].size(), ' ');
      out += (i > 0 ? "  " : "") + (left ? line[i] + pad : pad + line[i]);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    text += out + '\n';
  }
  return text;
}

std::string rowsJson(const std::vector<Row>& rows) {
  json list = json::array();
  for (const Row& r : rows) list.push_back(toJson(r));
  return list.dump(2) + '\n';
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count averages the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives
  // 2.5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kv4r::bench
