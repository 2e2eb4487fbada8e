// The CSV, JSON and SVG writers on hand-made results: the plot shows exactly the CSV's figures,
// the JSON parses, and a failed build leaves its figures empty everywhere.
#include "bench_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_plot.h"
#if ORZA_HAVE_BOOST_JSON
#include <boost/json/src.hpp>
#endif

namespace orza_tool {
namespace {

// A successful build of 1000 keys: 600 + 399 + 1 adds up to p.keys. It needs at least two
// functions, or the stash entry would overwrite the count at location 1.
BenchPoint Point(const char* kind, unsigned functions, float usage, double build, double lookup,
                 double found, double absent) {
  BenchPoint p;
  p.kind = kind;
  p.functions = functions;
  p.keys = 1000;
  p.space_usage = usage;
  // Adding a half before the cast rounds to the nearest slot, so a product just under 2010 does
  // not become 2009.
  p.slots = static_cast<unsigned>(1000 * usage + 0.5f);
  p.built = true;
  p.build_attempts = 1;
  p.build_keys_per_second = build;
  p.lookup_queries_per_second = lookup;
  // One count per location, then the stash in the last entry: five entries for four functions.
  p.keys_at.assign(functions + 1, 0);
  p.keys_at[0] = 600;
  p.keys_at[1] = 399;
  p.keys_at[functions] = 1;
  p.stash_size = 1;
  p.reads_found = found;
  p.reads_absent = absent;
  p.replayed_exchanges_per_key = 1.5;
  return p;
}

// The tests address these rows by index, so new points belong after the existing ones. The
// compacting rows run in the opposite load order to the basic ones, so a plot that sorts its
// points must still carry the right row numbers.
std::vector<BenchPoint> Results() {
  std::vector<BenchPoint> points = {
      Point("basic", 4, 2.0f, 4.5e6, 9.25e6, 1.38, 1.88),
      Point("basic", 4, 1.25f, 2.1e6, 11.5e6, 1.92, 2.95),
      Point("compacting", 4, 1.25f, 1.7e6, 12.0e6, 1.92, 5.0),
      Point("compacting", 4, 2.0f, 3.25e6, 10.0e6, 1.38, 5.0),
      Point("basic", 2, 2.01f, 3.0e6, 8.0e6, 1.3, 2.5),
  };
  // Row 5 is the failed build. Its figures are NaN and its location counts are gone, which the
  // writers must turn into empty cells, nulls and absent markers.
  BenchPoint failed = Point("basic", 2, 2.5f, 0, 0, 0, 0);
  failed.built = false;
  failed.build_keys_per_second = failed.lookup_queries_per_second = NAN;
  failed.reads_found = failed.reads_absent = NAN;
  failed.replayed_exchanges_per_key = NAN;
  failed.keys_at.clear();
  points.push_back(failed);
  return points;
}

// Splits at every comma and knows no quoting, so it suits only cells without commas or quotes.
// Empty cells are kept: "a,,b" gives three cells and "a," gives two, because the text after the
// last comma is added even when empty. The width check and the tests of unmeasured figures depend
// on that.
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0, comma;
    while ((comma = line.find(',', start)) != std::string::npos) {
      cells.push_back(line.substr(start, comma - start));
      start = comma + 1;
    }
    cells.push_back(line.substr(start));
    rows.push_back(cells);
  }
  return rows;
}

// One plotted circle. The row is an index into the results, and the value stays as text so that it
// can be compared with the CSV cell character by character; cx and cy are SVG coordinates, where y
// grows downwards.
struct Marker {
  std::size_t row;
  std::string column, value;
  double cx, cy;
};

// The value of attribute `name` in the tag text `tag` (empty if it has none).
std::string Attribute(const std::string& tag, const std::string& name) {
  // The leading space keeps a name from matching the tail of a longer one. The value starts
  // name.size() + 3 characters on, past the space, the equals sign and the opening quote.
  const std::size_t start = tag.find(" " + name + "=\"");
  if (start == std::string::npos) return "";
  const std::size_t from = start + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The plotted points of each panel, read back from the SVG text.
std::vector<std::vector<Marker>> ParseSvgPanels(const std::string& svg) {
  std::vector<std::vector<Marker>> panels;
  std::size_t at = 0;
  while ((at = svg.find("<g class=\"panel\">", at)) != std::string::npos) {
    // The first closing tag is taken as the end of the panel, so a panel must not contain nested
    // groups.
    const std::size_t end = svg.find("</g>", at);
    std::vector<Marker>& markers = panels.emplace_back();
    std::size_t circle = at;
    // A circle past the end belongs to a later panel. When none is left, find returns npos, which
    // is never below the end, so the loop stops then too.
    while ((circle = svg.find("<circle ", circle)) < end) {
      const std::string tag = svg.substr(circle, svg.find('>', circle) - circle);
      markers.push_back({std::stoul(Attribute(tag, "data-row")), Attribute(tag, "data-column"),
                         Attribute(tag, "data-value"), std::stod(Attribute(tag, "cx")),
                         std::stod(Attribute(tag, "cy"))});
      // Step past this tag's start, or the next search would find the same circle again.
      ++circle;
    }
    at = end;
  }
  return panels;
}

TEST(BenchWriters, PlotShowsExactlyTheCsvFigures) {
  const std::vector<BenchPoint> points = Results();
  const auto csv = ParseCsv(ResultsCsv(points));
  ASSERT_EQ(csv.size(), points.size() + 1);
  const std::vector<std::string>& header = csv[0];
  // Gives header.size() for a name that is not in the header; the assertion in the loop below
  // catches that before the cell is read.
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (const auto& row : csv) ASSERT_EQ(row.size(), header.size());

  const auto panels = ParseSvgPanels(RenderSvg(PlotPanels(points), "test"));
  ASSERT_EQ(panels.size(), 3u);
  // Each panel's markers, by (row, column): one per non-empty plotted CSV cell, same text.
  const std::vector<std::vector<std::string>> plotted = {
      {"build_keys_per_s"}, {"lookup_queries_per_s"}, {"reads_found", "reads_absent"}};
  for (std::size_t p = 0; p < panels.size(); ++p) {
    std::map<std::pair<std::size_t, std::string>, std::string> shown;
    // Two markers for the same row and column collapse into one entry here. The comparison of
    // panels[p].size() with the expected count is what notices a marker drawn twice, or one that
    // no CSV cell accounts for.
    for (const Marker& m : panels[p]) shown[{m.row, m.column}] = m.value;
    std::size_t expected = 0;
    for (std::size_t row = 0; row < points.size(); ++row) {
      for (const std::string& name : plotted[p]) {
        ASSERT_LT(column(name), header.size()) << name;
        const std::string& cell = csv[row + 1][column(name)];
        const auto found = shown.find({row, name});
        if (cell.empty()) {
          EXPECT_EQ(found, shown.end()) << "row " << row << " " << name << " is not measured";
          continue;
        }
        ++expected;
        ASSERT_NE(found, shown.end()) << "row " << row << " " << name;
        EXPECT_EQ(found->second, cell) << "row " << row << " " << name;
      }
    }
    EXPECT_EQ(panels[p].size(), expected);

    // Higher values sit higher up (smaller y), higher loads further right.
    for (const Marker& a : panels[p]) {
      for (const Marker& b : panels[p]) {
        // Each pair is met in both orders, so testing one direction is enough, and equal values
        // ask for nothing. In the third panel this also compares found with absent reads, so both
        // columns must share one y scale.
        if (std::stod(a.value) > std::stod(b.value)) {
          EXPECT_LT(a.cy, b.cy);
        }
        // Usage 2.01 is a slightly lower load than 2.0, so even those neighbours must not share an
        // x position.
        if (points[a.row].load_factor() > points[b.row].load_factor()) {
          EXPECT_GT(a.cx, b.cx);
        }
      }
    }
  }
}

TEST(BenchWriters, CsvLeavesUnmeasuredFiguresAndUnusedLocationsEmpty) {
  const auto csv = ParseCsv(ResultsCsv(Results()));
  const auto& header = csv[0];
  // Results count from 0, and row + 1 skips the header. The name must be one of the header's
  // columns.
  auto cell = [&](std::size_t row, const std::string& name) {
    return csv[row + 1][std::find(header.begin(), header.end(), name) - header.begin()];
  };
  // Location 3 exists but holds no key, so it shows a zero; an empty cell means that the location
  // does not exist or was not measured.
  EXPECT_EQ(cell(0, "keys_at_location_3"), "0");
  EXPECT_EQ(cell(0, "keys_at_location_4"), "");  // four functions: locations 0..3
  EXPECT_EQ(cell(0, "keys_in_stash"), "1");
  EXPECT_EQ(cell(0, "load_factor"), "0.500000");
  EXPECT_EQ(cell(5, "built"), "false");
  EXPECT_EQ(cell(5, "reads_found"), "");
  EXPECT_EQ(cell(5, "keys_at_location_0"), "");
  EXPECT_EQ(cell(5, "build_keys_per_s"), "");
  // Rates are written as whole numbers and reads with four decimals: 2.1e6 becomes 2100000 and
  // 2.95 becomes 2.9500.
  EXPECT_EQ(cell(1, "build_keys_per_s"), "2100000");
  EXPECT_EQ(cell(1, "reads_absent"), "2.9500");
}

#if ORZA_HAVE_BOOST_JSON
TEST(BenchWriters, JsonParsesWithOnePointPerResult) {
  const std::vector<BenchPoint> points = Results();
  const boost::json::value json =
      boost::json::parse(ResultsJson(points, "host \"quoted\" (2 threads)"));
  // The quotes in the backend name must be escaped by the writer and come back unchanged after
  // parsing.
  EXPECT_EQ(json.at("backend").as_string(), "host \"quoted\" (2 threads)");
  const boost::json::array& rows = json.at("points").as_array();
  ASSERT_EQ(rows.size(), points.size());
  EXPECT_EQ(rows[1].at("reads_found").as_double(), 1.92);
  // Four functions give four entries, without the stash count that ends keys_at.
  EXPECT_EQ(rows[1].at("keys_at_location").as_array().size(), 4u);
  // JSON has no NaN, so an unmeasured figure has to be null.
  EXPECT_TRUE(rows[5].at("reads_found").is_null());
  EXPECT_FALSE(rows[5].at("built").as_bool());
}
#endif

}  // namespace
}  // namespace orza_tool
