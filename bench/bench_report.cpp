// bench_report ROWS [--json FILE]: prints the rows that the benchmark programs appended to ROWS
// (JSON lines) as one table, with a count of the goals met and the names of those missed, and
// writes them as one JSON list to FILE. Exit status 0, or 1 when ROWS holds no row or FILE cannot
// be written (a missed goal is a figure, not a failure).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_rows.h"

int main(int argc, char** argv) {
  std::string rows_path;
  std::string json_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) {
      json_path = argv[++i];
    } else if (rows_path.empty()) {
      rows_path = argv[i];
    } else {
      std::fprintf(stderr, "usage: bench_report ROWS [--json FILE]\n");
      return 2;
    }
  }
  const std::vector<kv4r::bench::Row> rows = kv4r::bench::readRows(rows_path);
  if (rows.empty()) {
    std::fprintf(stderr, "bench_report: no figures in %s\n", rows_path.c_str());
    return 1;
  }
  std::fputs(kv4r::bench::formatTable(rows).c_str(), stdout);
  int goals = 0;
  int met = 0;
  std::string missed;
  for (const kv4r::bench::Row& row : rows) {
    if (!row.met) continue;
    ++goals;
    if (*row.met) {
      ++met;
    } else {
      missed += (missed.empty() ? "" : ", ") + row.name;
    }
  }
  std::printf("\n%zu figures, %d with a goal: %d met", rows.size(), goals, met);
  if (!missed.empty()) std::printf("; missed: %s", missed.c_str());
  std::printf("\n");
  if (!json_path.empty()) {
    std::ofstream out(json_path, std::ios::trunc);
    out << kv4r::bench::rowsJson(rows);
    if (!out) {
      std::fprintf(stderr, "bench_report: cannot write %s\n", json_path.c_str());
      return 1;
    }
  }
  return 0;
}
