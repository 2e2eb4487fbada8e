/*
 * Turns bench points into CSV and JSON text. Both writers walk the points in the given order and
 * append to one string, and both take the plotted figures through the Metric records, so a figure
 * has the same name and rounding in either format. An unmeasured figure arrives as NaN and becomes
 * empty text, which the CSV keeps as an empty cell and the JSON turns into null. The CSV has a
 * fixed set of columns, while the JSON list of locations is as long as the point's function count.
 */
#include "bench_writers.h"

#include <cmath>
#include <cstdio>

namespace orza_tool {

namespace {

// Room for the locations of five functions, the most a table has.
constexpr unsigned kLocationColumns = 5;

std::string Fixed(double value, int decimals) {
  if (std::isnan(value)) return "";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Six significant digits hide the float's rounding error: 1.1f widened to double is about
// 1.10000002, yet prints as 1.1.
std::string Usage(float space_usage) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(space_usage));
  return text;
}

// Stored keys at location j (j < functions) or in the stash (j == functions).
unsigned long long KeysAt(const BenchPoint& point, unsigned j) {
  // A point whose keys_at is shorter than its function count reads as 0 there instead of past the
  // end.
  return j < point.keys_at.size() ? point.keys_at[j] : 0;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
      // compare below 0x20 and be escaped as a control character.
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JsonNumber(const std::string& text) {
  return text.empty() ? "null" : text;
}

}  // namespace

// These const objects are visible to other files only because the header declares them extern
// first. The lambdas capture nothing, which lets them convert to the plain function pointer in
// Metric.
const Metric kBuildRate{"build_keys_per_s", 0,
                        [](const BenchPoint& p) { return p.build_keys_per_second; }};
const Metric kLookupRate{"lookup_queries_per_s", 0,
                         [](const BenchPoint& p) { return p.lookup_queries_per_second; }};
const Metric kReadsFound{"reads_found", 4, [](const BenchPoint& p) { return p.reads_found; }};
const Metric kReadsAbsent{"reads_absent", 4, [](const BenchPoint& p) { return p.reads_absent; }};

std::string FormatFigure(const Metric& metric, const BenchPoint& point) {
  return Fixed(metric.of(point), metric.decimals);
}

std::string ResultsCsv(const std::vector<BenchPoint>& points) {
  std::string csv =
      "kind,functions,keys,space_usage,slots,load_factor,built,build_attempts,stash_size,";
  // One operand of the first + must be a std::string, since two C strings cannot be added.
  csv += std::string(kBuildRate.column) + "," + kLookupRate.column + ",";
  // The columns named here must keep the order and number of the cells appended for each point
  // below.
  for (unsigned j = 0; j < kLocationColumns; ++j)
    csv += "keys_at_location_" + std::to_string(j) + ",";
  csv += "keys_in_stash,";
  csv += std::string(kReadsFound.column) + "," + kReadsAbsent.column + ",";
  csv += "replayed_exchanges_per_key,faults\n";

  for (const BenchPoint& p : points) {
    csv += p.kind + "," + std::to_string(p.functions) + "," + std::to_string(p.keys) + "," +
           Usage(p.space_usage) + "," + std::to_string(p.slots) + "," + Fixed(p.load_factor(), 6) +
           "," + (p.built ? "true" : "false") + "," + std::to_string(p.build_attempts) + "," +
           std::to_string(p.stash_size) + ",";
    csv += FormatFigure(kBuildRate, p) + "," + FormatFigure(kLookupRate, p) + ",";
    for (unsigned j = 0; j < kLocationColumns; ++j) {
      // The comma is added even when the count is not, so later cells stay in their columns: a
      // built table of three functions gives three counts and two empty cells. A failed build
      // leaves all five empty rather than 0.
      if (p.built && j < p.functions) csv += std::to_string(KeysAt(p, j));
      csv += ",";
    }
    if (p.built) csv += std::to_string(KeysAt(p, p.functions));
    csv += ",";
    csv += FormatFigure(kReadsFound, p) + "," + FormatFigure(kReadsAbsent, p) + ",";
    csv += Fixed(p.replayed_exchanges_per_key, 4) + "," + std::to_string(p.faults) + "\n";
  }
  return csv;
}

std::string ResultsJson(const std::vector<BenchPoint>& points, const std::string& backend) {
  std::string json = "{\n  \"backend\": " + JsonString(backend) + ",\n  \"points\": [";
  for (std::size_t i = 0; i < points.size(); ++i) {
    const BenchPoint& p = points[i];
    json += i == 0 ? "\n" : ",\n";
    json += "    {\"kind\": " + JsonString(p.kind) +
            ", \"functions\": " + std::to_string(p.functions) +
            ", \"keys\": " + std::to_string(p.keys) + ", \"space_usage\": " + Usage(p.space_usage) +
            ", \"slots\": " + std::to_string(p.slots) +
            ", \"load_factor\": " + JsonNumber(Fixed(p.load_factor(), 6)) +
            ", \"built\": " + (p.built ? "true" : "false") +
            ", \"build_attempts\": " + std::to_string(p.build_attempts) +
            ", \"stash_size\": " + std::to_string(p.stash_size);
    json +=
        std::string(", \"") + kBuildRate.column + "\": " + JsonNumber(FormatFigure(kBuildRate, p));
    json += std::string(", \"") + kLookupRate.column +
            "\": " + JsonNumber(FormatFigure(kLookupRate, p));
    json += ", \"keys_at_location\": [";
    // A failed build ends the loop at once and gives an empty array; its stash count below is
    // null.
    for (unsigned j = 0; p.built && j < p.functions; ++j) {
      if (j != 0) json += ", ";
      json += std::to_string(KeysAt(p, j));
    }
    json += "], \"keys_in_stash\": " +
            (p.built ? std::to_string(KeysAt(p, p.functions)) : std::string("null"));
    json += std::string(", \"") + kReadsFound.column +
            "\": " + JsonNumber(FormatFigure(kReadsFound, p));
    json += std::string(", \"") + kReadsAbsent.column +
            "\": " + JsonNumber(FormatFigure(kReadsAbsent, p));
    json +=
        ", \"replayed_exchanges_per_key\": " + JsonNumber(Fixed(p.replayed_exchanges_per_key, 4)) +
        ", \"faults\": " + std::to_string(p.faults) + "}";
  }
  json += "\n  ]\n}\n";
  return json;
}

}  // namespace orza_tool
