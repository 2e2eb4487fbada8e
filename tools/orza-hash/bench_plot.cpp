/*
 * Draws measured points as SVG text in two stages. PlotPanels groups the points into series by
 * kind, function count and key count, and enters each series in every panel under one shared
 * colour index. RenderSvg then finds the load range over all panels, so that they share one x
 * axis, and places panels and legend in a two-column grid. Each panel chooses its own y axis from
 * its values. Because the colours agree between panels, a legend read from the first panel serves
 * them all.
 */
#include "bench_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "report.h"

namespace orza_tool {

namespace {

// Colours are taken modulo the palette size, so an eleventh series gets the first colour again.
constexpr const char* kPalette[] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#b07aa1",
                                    "#76b7b2", "#edc948", "#ff9da7", "#9c755f", "#bab0ac"};
constexpr unsigned kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// Layout: a title line, then panels in a grid of two columns; the cell after the last panel
// holds the legend.
constexpr double kWidth = 1200, kCellWidth = 600, kCellHeight = 410, kTop = 50;
// These leave a plot area of 490 by 310 inside each cell; tick labels, axis titles and the panel
// title sit in the margins.
constexpr double kMarginLeft = 80, kMarginRight = 30, kMarginTop = 40, kMarginBottom = 60;

// Both ends are multiples of `step`, and `decimals` is how many digits a tick label needs to show
// that step.
struct Axis {
  double low, high, step;
  int decimals;
};

// Round tick steps (1, 2 or 5 times a power of ten) covering [low, high] in about five steps.
Axis NiceAxis(double low, double high) {
  // A single value has no width to divide, and the logarithm below needs a positive one. A lone
  // load of 0.9 becomes the range 0.81 to 0.99; a lone 0 becomes -1 to 1.
  if (!(high > low)) {
    const double pad = low == 0 ? 1 : std::abs(low) * 0.1;
    low -= pad;
    high += pad;
  }
  // Loads from 0.5 to 0.97 give raw 0.094, magnitude 0.01 and normal 9.4, hence a step of 0.1, an
  // axis from 0.5 to 1.0 and one decimal.
  const double raw = (high - low) / 5;
  const double magnitude = std::pow(10, std::floor(std::log10(raw)));
  const double normal = raw / magnitude;
  const double step = (normal < 1.5 ? 1 : normal < 3 ? 2 : normal < 7 ? 5 : 10) * magnitude;
  // The small slack keeps an end that is already a multiple of the step, but slightly off through
  // rounding, from gaining a whole extra step.
  Axis axis{std::floor(low / step + 1e-9) * step, std::ceil(high / step - 1e-9) * step, step, 0};
  // The slack guards against a logarithm just below a whole number, which would add a needless
  // digit. Steps of 1 and above come out as zero decimals.
  axis.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  return axis;
}

// One decimal is plenty for pixel coordinates; tick labels pass the decimals of their axis.
std::string Number(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Works character by character, so the ampersands it inserts are not escaped again.
std::string Escape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Only the content is escaped. `attributes` goes in as it stands and must already be well-formed.
std::string Text(double x, double y, const std::string& text, const std::string& attributes) {
  return "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" " + attributes + ">" +
         Escape(text) + "</text>\n";
}

std::string Line(double x1, double y1, double x2, double y2, const std::string& attributes) {
  return "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) +
         "\" y2=\"" + Number(y2) + "\" " + attributes + "/>\n";
}

// One series per kind, function count and key count, in the order the results first show them.
using SeriesKey = std::tuple<std::string, unsigned, unsigned>;

// The key count is named only when it tells series apart, which keeps the legend short for a
// single-size sweep.
std::string SeriesLabel(const BenchPoint& point, bool several_key_counts) {
  std::string label = point.kind + ", " + std::to_string(point.functions) + " functions";
  if (several_key_counts) label += ", " + FormatCount(point.keys) + " keys";
  return label;
}

// The plotted value is scaled to the panel's unit, but the text stays the unscaled figure, so a
// tooltip can be matched with the written results. `row` counts every result, including those
// skipped here for having no figure.
void AddPoint(PlotSeries& series, const BenchPoint& point, std::size_t row, double scale) {
  const double value = series.metric->of(point);
  if (std::isnan(value)) return;
  series.points.push_back(
      {point.load_factor(), value * scale, row, FormatFigure(*series.metric, point)});
}

// Counts by highest index rather than by series, because the slot-read panel has two series per
// colour. An empty panel counts as 1.
unsigned ColourCount(const PlotPanel& panel) {
  unsigned colours = 1;
  for (const PlotSeries& series : panel.series) colours = std::max(colours, series.colour + 1);
  return colours;
}

// Series that coincide (the kinds share one scheme) stay visible: earlier ones are drawn
// wider, so each later, narrower line leaves a margin of the one beneath.
double LineWidth(unsigned colour, unsigned colours) {
  // Three colours get widths 4.5, 3.15 and 1.8. A single colour takes the fixed width, which also
  // avoids dividing by zero.
  return colours <= 1 ? 2.0 : 1.8 + 2.7 * (colours - 1 - colour) / (colours - 1);
}

// `left0` and `top0` are the corner of the cell. SVG paints in document order, so the grid and
// axes are written before the lines and dots that must lie on top of them.
std::string DrawPanel(const PlotPanel& panel, const Axis& x_axis, double left0, double top0) {
  const double left = left0 + kMarginLeft, right = left0 + kCellWidth - kMarginRight;
  const double top = top0 + kMarginTop, bottom = top0 + kCellHeight - kMarginBottom;

  // Starting the low end at 0 forces zero into the range; starting at infinity lets the axis close
  // in on the values, so that small differences show.
  double y_low = panel.y_from_zero ? 0 : INFINITY, y_high = -INFINITY;
  for (const PlotSeries& series : panel.series) {
    for (const PlotPoint& point : series.points) {
      y_low = std::min(y_low, point.value);
      y_high = std::max(y_high, point.value);
    }
  }
  // Without a single point the panel still gets a frame, with an axis from 0 to 1.
  if (std::isinf(y_high)) y_low = 0, y_high = 1;
  const Axis y_axis = NiceAxis(y_low, y_high);
  auto x_of = [&](double x) {
    return left + (x - x_axis.low) / (x_axis.high - x_axis.low) * (right - left);
  };
  // SVG y coordinates grow downwards, so larger values are subtracted from the bottom edge.
  auto y_of = [&](double y) {
    return bottom - (y - y_axis.low) / (y_axis.high - y_axis.low) * (bottom - top);
  };

  std::string svg = "<g class=\"panel\">\n";
  svg += Text((left + right) / 2, top0 + 24, panel.title,
              "text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\"");
  // Repeated addition drifts a little; the half step of slack makes sure the last tick is still
  // drawn.
  for (double x = x_axis.low; x <= x_axis.high + x_axis.step / 2; x += x_axis.step) {
    svg += Line(x_of(x), top, x_of(x), bottom, "stroke=\"#e4e4e4\"");
    svg += Line(x_of(x), bottom, x_of(x), bottom + 5, "stroke=\"#333\"");
    svg += Text(x_of(x), bottom + 20, Number(x, x_axis.decimals),
                "text-anchor=\"middle\" font-size=\"12\"");
  }
  for (double y = y_axis.low; y <= y_axis.high + y_axis.step / 2; y += y_axis.step) {
    svg += Line(left, y_of(y), right, y_of(y), "stroke=\"#e4e4e4\"");
    svg += Line(left - 5, y_of(y), left, y_of(y), "stroke=\"#333\"");
    svg += Text(left - 8, y_of(y) + 4, Number(y, y_axis.decimals),
                "text-anchor=\"end\" font-size=\"12\"");
  }
  svg += Line(left, bottom, right, bottom, "stroke=\"#333\"");
  svg += Line(left, top, left, bottom, "stroke=\"#333\"");
  svg += Text((left + right) / 2, bottom + 45, "load factor (keys per slot)",
              "text-anchor=\"middle\" font-size=\"13\"");
  const double y_middle = (top + bottom) / 2;
  // The rotation is about the label's own anchor, so it turns in place instead of swinging around
  // the image's origin.
  svg += Text(left0 + 24, y_middle, panel.y_label,
              "text-anchor=\"middle\" font-size=\"13\" transform=\"rotate(-90 " +
                  Number(left0 + 24) + " " + Number(y_middle) + ")\"");

  const unsigned colours = ColourCount(panel);
  for (const PlotSeries& series : panel.series) {
    const char* colour = kPalette[series.colour % kPaletteSize];
    const double width = LineWidth(series.colour, colours);
    std::string points;
    for (const PlotPoint& point : series.points) {
      if (!points.empty()) points += ' ';
      points += Number(x_of(point.load)) + "," + Number(y_of(point.value));
    }
    svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" +
           Number(width) + "\"" + (series.dashed ? " stroke-dasharray=\"7 4\"" : "") +
           " points=\"" + points + "\"/>\n";
    // The dots make a series with one point visible, which a polyline cannot. Their data
    // attributes lead back to the row and column of the results, and the title element is the
    // tooltip.
    for (const PlotPoint& point : series.points) {
      svg += "<circle cx=\"" + Number(x_of(point.load)) + "\" cy=\"" + Number(y_of(point.value)) +
             "\" r=\"" + Number(width + 1.5) + "\" fill=\"" + colour + "\" data-row=\"" +
             std::to_string(point.row) + "\" data-column=\"" + series.metric->column +
             "\" data-value=\"" + point.text + "\"><title>" + Escape(series.label) + ": load " +
             Number(point.load, 3) + ", " + point.text + "</title></circle>\n";
    }
  }
  return svg + "</g>\n";
}

// Needs at least one panel. It reads the first one, whose labels lack the "stored key" and "absent
// key" endings of the slot-read panel.
std::string DrawLegend(const std::vector<PlotPanel>& panels, double left0, double top0) {
  std::string svg = "<g class=\"legend\">\n";
  double y = top0 + kMarginTop + 10;
  const double x = left0 + kMarginLeft;
  svg += Text(x, y, "Legend", "font-size=\"16\" font-weight=\"bold\"");
  y += 28;
  std::vector<unsigned> shown;
  for (const PlotSeries& series : panels.front().series) {
    if (std::find(shown.begin(), shown.end(), series.colour) != shown.end()) continue;
    shown.push_back(series.colour);
    svg += Line(x, y - 4, x + 36, y - 4,
                "stroke=\"" + std::string(kPalette[series.colour % kPaletteSize]) +
                    "\" stroke-width=\"" +
                    Number(LineWidth(series.colour, ColourCount(panels.front()))) + "\"");
    svg += Text(x + 46, y, series.label, "font-size=\"14\"");
    y += 24;
  }
  // Dashing means the same for every colour, so it is explained once, in neutral grey.
  y += 12;
  svg += Line(x, y - 4, x + 36, y - 4, "stroke=\"#555\" stroke-width=\"2\"");
  svg += Text(x + 46, y, "slot reads: lookup of a stored key", "font-size=\"14\"");
  y += 24;
  svg +=
      Line(x, y - 4, x + 36, y - 4, "stroke=\"#555\" stroke-width=\"2\" stroke-dasharray=\"7 4\"");
  svg += Text(x + 46, y, "slot reads: lookup of an absent key", "font-size=\"14\"");
  return svg + "</g>\n";
}

}  // namespace

std::vector<PlotPanel> PlotPanels(const std::vector<BenchPoint>& points) {
  std::vector<PlotPanel> panels = {
      {"Build throughput", "million keys per second", true, {}},
      {"Lookup throughput", "million queries per second", true, {}},
      {"Slot reads per lookup", "mean slot reads", false, {}},
  };
  bool several_key_counts = false;
  // front() is reached only inside the loop, so an empty list of points is fine.
  for (const BenchPoint& point : points) several_key_counts |= point.keys != points.front().keys;

  std::map<SeriesKey, unsigned> series_of;  // series key -> index within each panel
  for (std::size_t row = 0; row < points.size(); ++row) {
    const BenchPoint& point = points[row];
    const SeriesKey key{point.kind, point.functions, point.keys};
    auto found = series_of.find(key);
    if (found == series_of.end()) {
      // The map's size before the insertion is the next free number, so colours follow first
      // appearance and not the map's sorted order.
      const auto colour = static_cast<unsigned>(series_of.size());
      found = series_of.emplace(key, colour).first;
      const std::string label = SeriesLabel(point, several_key_counts);
      // All panels gain their series together, even if the point has no figures, because the index
      // must mean the same in each. The third panel takes two per index: index 3 owns its series 6
      // and 7.
      panels[0].series.push_back({label, colour, false, &kBuildRate, {}});
      panels[1].series.push_back({label, colour, false, &kLookupRate, {}});
      panels[2].series.push_back({label + ", stored key", colour, false, &kReadsFound, {}});
      panels[2].series.push_back({label + ", absent key", colour, true, &kReadsAbsent, {}});
    }
    const unsigned index = found->second;
    // Rates are stored per second and plotted in millions: 250000000 becomes 250.
    AddPoint(panels[0].series[index], point, row, 1e-6);
    AddPoint(panels[1].series[index], point, row, 1e-6);
    AddPoint(panels[2].series[2 * index], point, row, 1);
    AddPoint(panels[2].series[2 * index + 1], point, row, 1);
  }
  for (PlotPanel& panel : panels) {
    for (PlotSeries& series : panel.series) {
      // The polyline joins points in stored order, so they must run from left to right.
      std::sort(series.points.begin(), series.points.end(),
                [](const PlotPoint& a, const PlotPoint& b) { return a.load < b.load; });
    }
  }
  return panels;
}

std::string RenderSvg(const std::vector<PlotPanel>& panels, const std::string& title) {
  double x_low = INFINITY, x_high = -INFINITY;
  for (const PlotPanel& panel : panels) {
    for (const PlotSeries& series : panel.series) {
      for (const PlotPoint& point : series.points) {
        x_low = std::min(x_low, point.load);
        x_high = std::max(x_high, point.load);
      }
    }
  }
  // With nothing to plot the axis falls back to 0 to 1, as the y axes do.
  if (std::isinf(x_low)) x_low = 0, x_high = 1;
  const Axis x_axis = NiceAxis(x_low, x_high);

  // The extra cell is the legend's. Three panels make 4 cells in 2 rows, a height of 50 + 2 * 410
  // = 870. Dividing by 2.0 lets an odd count round up to a full row.
  const std::size_t cells = panels.size() + 1;
  const double height = kTop + std::ceil(cells / 2.0) * kCellHeight;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth, 0) +
                    "\" height=\"" + Number(height, 0) + "\" viewBox=\"0 0 " + Number(kWidth, 0) +
                    " " + Number(height, 0) +
                    "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
  // An SVG has no background of its own; without this the image would be transparent.
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  svg += Text(kWidth / 2, 32, title, "text-anchor=\"middle\" font-size=\"20\"");
  for (std::size_t i = 0; i < panels.size(); ++i) {
    svg += DrawPanel(panels[i], x_axis, (i % 2) * kCellWidth, kTop + (i / 2) * kCellHeight);
  }
  // DrawLegend reads the first panel, so it must not be called without one.
  if (!panels.empty()) {
    const std::size_t i = panels.size();
    svg += DrawLegend(panels, (i % 2) * kCellWidth, kTop + (i / 2) * kCellHeight);
  }
  return svg + "</svg>\n";
}

}  // namespace orza_tool
