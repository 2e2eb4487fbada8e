// The results of `orza-hash bench` drawn as one SVG image, written as text: build throughput,
// lookup throughput and slot reads per lookup against the load factor, one line per kind (and
// function count and key count), with axes, ticks, labels and a legend.
#pragma once

#include <string>
#include <vector>

#include "bench_point.h"
#include "bench_writers.h"

namespace orza_tool {

struct PlotPoint {
  double load;
  double value;      // in the panel's unit
  std::size_t row;   // the point's index in the results (its CSV line after the header)
  std::string text;  // the figure as the CSV writes it
};

struct PlotSeries {
  std::string label;
  unsigned colour;  // index into the palette; the same for one kind/function/key series
  bool dashed;
  const Metric* metric;
  std::vector<PlotPoint> points;
};

struct PlotPanel {
  std::string title;
  std::string y_label;
  bool y_from_zero;
  std::vector<PlotSeries> series;
};

// The three panels, from the measured points; points without a figure (a failed build) are
// left out.
std::vector<PlotPanel> PlotPanels(const std::vector<BenchPoint>& points);

std::string RenderSvg(const std::vector<PlotPanel>& panels, const std::string& title);

}  // namespace orza_tool
