/*
 * Renders tile timelines as a standalone SVG document in a string. The top holds a cycle axis
 * whose grid lines run through every lane. Below it, each requested tile gets one lane: outgoing
 * bars in its upper half, receive bars in its lower half, and control ticks spanning its height. A
 * legend sits under the plot. Cycles are scaled so that the whole phase fills PLOT_WIDTH units to
 * the right of a LABEL_WIDTH label column, and lanes stack downward from TOP. Every coordinate is
 * formatted by number(), and every piece of label text passes through escape() before it is
 * embedded.
 */
#include "svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantle_exchange::cli {
namespace {

// Layout in SVG user units; the total width is 190 + 1000 + 30 = 1220.
constexpr double LABEL_WIDTH = 190;
constexpr double PLOT_WIDTH = 1000;
constexpr double RIGHT_MARGIN = 30;
constexpr double TOP = 56;
constexpr double LANE_HEIGHT = 26;
constexpr double LEGEND_HEIGHT = 46;
constexpr const char* OUTGOING_COLOUR = "#3b78c4";
constexpr const char* RECEIVE_COLOUR = "#e58a2b";
constexpr const char* CONTROL_COLOUR = "#222222";

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string result = text;
  while (result.ends_with('0')) {
    result.pop_back();
  }
  if (result.ends_with('.')) {
    result.pop_back();
  }
  return result;
}

// Replaces the four characters that matter in element text and double-quoted attributes; every
// other byte passes through unchanged.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

/// A round step (1, 2 or 5 times a power of ten) that gives about ten ticks.
std::uint32_t tick_step(std::uint32_t length) {
  // Taking max with 1 keeps the step at least 1, which the axis loop needs to advance. For
  // example, length 730 gives rough 73 and power 10. Then 10, 20 and 50 fall short and 100 fits,
  // so ticks fall at 0, 100 … 700. Length 1 gives step 1.
  const double rough = std::max(1.0, static_cast<double>(length) / 10.0);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= rough) {
      return static_cast<std::uint32_t>(factor * power);
    }
  }
  return static_cast<std::uint32_t>(10 * power);
}

void bar(std::string& out, const Span& span, double x_scale, double y, double height,
         const char* colour) {
  const double x = LABEL_WIDTH + span.start * x_scale;
  // The minimum width keeps zero-length and very short spans visible.
  const double width = std::max(0.75, (span.end - span.start) * x_scale);
  // The title child shows the span's label and cycle range as a hover tooltip.
  out += "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) +
         "\" height=\"" + number(height) + "\" fill=\"" + colour +
         "\" fill-opacity=\"0.85\" stroke=\"white\" stroke-width=\"0.6\"><title>" +
         escape(span.label + ", cycles " + std::to_string(span.start) + ".." +
                std::to_string(span.end)) +
         "</title></rect>\n";
}

}  // namespace

std::string timeline_svg(const Topology& topology, std::span<const TileTimeline> timelines,
                         std::span<const std::uint16_t> tiles, std::uint32_t event_cycles,
                         const std::string& title) {
  // Clamping to 1 avoids dividing by zero when the phase has no cycles.
  const std::uint32_t length = std::max<std::uint32_t>(event_cycles, 1);
  const double x_scale = PLOT_WIDTH / length;
  const double width = LABEL_WIDTH + PLOT_WIDTH + RIGHT_MARGIN;
  const double plot_bottom = TOP + LANE_HEIGHT * static_cast<double>(tiles.size());
  // For example, three tiles give plot_bottom 56 + 78 = 134 and height 134 + 24 + 46 = 204.
  const double height = plot_bottom + 24 + LEGEND_HEIGHT;

  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  out += "<rect x=\"0\" y=\"0\" width=\"" + number(width) + "\" height=\"" + number(height) +
         "\" fill=\"white\"/>\n";
  out += "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" + escape(title) +
         "</text>\n";

  // The cycle axis, with grid lines through every lane.
  const std::uint32_t step = tick_step(length);
  // A 64-bit counter keeps `cycle += step` from wrapping when length is near the 32-bit limit. The
  // last tick is the largest multiple of step not above length.
  for (std::uint64_t cycle = 0; cycle <= length; cycle += step) {
    const double x = LABEL_WIDTH + static_cast<double>(cycle) * x_scale;
    out += "<line x1=\"" + number(x) + "\" y1=\"" + number(TOP - 6) + "\" x2=\"" + number(x) +
           "\" y2=\"" + number(plot_bottom) + "\" stroke=\"#dddddd\"/>\n";
    out += "<text x=\"" + number(x) + "\" y=\"" + number(TOP - 10) +
           "\" text-anchor=\"middle\" fill=\"#555555\">" + std::to_string(cycle) + "</text>\n";
  }
  out += "<text x=\"" + number(LABEL_WIDTH + PLOT_WIDTH) + "\" y=\"" + number(TOP - 26) +
         "\" text-anchor=\"end\" fill=\"#555555\">cycle</text>\n";

  for (std::size_t lane = 0; lane < tiles.size(); ++lane) {
    const std::uint16_t logical = tiles[lane];
    const double y = TOP + LANE_HEIGHT * static_cast<double>(lane);
    // A tile missing from the timelines is labelled idle and gets an empty lane.
    const auto found = std::ranges::find_if(
        timelines, [&](const TileTimeline& timeline) { return timeline.logical == logical; });
    // Odd lanes are shaded to give alternating stripes.
    if (lane % 2 == 1) {
      out += "<rect x=\"" + number(LABEL_WIDTH) + "\" y=\"" + number(y) + "\" width=\"" +
             number(PLOT_WIDTH) + "\" height=\"" + number(LANE_HEIGHT) +
             "\" fill=\"#f4f4f4\" fill-opacity=\"0.6\"/>\n";
    }
    out += "<text x=\"" + number(LABEL_WIDTH - 8) + "\" y=\"" + number(y + LANE_HEIGHT / 2 + 4) +
           "\" text-anchor=\"end\">tile " + std::to_string(logical) + " (physical " +
           std::to_string(topology.physical(logical).value_or(0)) + ")" +
           (found == timelines.end() ? ", idle" : "") + "</text>\n";
    if (found == timelines.end()) {
      continue;
    }
    for (const Span& span : found->outgoing) {
      // Outgoing bars occupy y+3..y+12 and receive bars y+13..y+22 of the 26-unit lane, so the two
      // never overlap.
      bar(out, span, x_scale, y + 3, 9, OUTGOING_COLOUR);
    }
    for (const Span& span : found->receiving) {
      bar(out, span, x_scale, y + 13, 9, RECEIVE_COLOUR);
    }
    for (const Tick& tick : found->controls) {
      // A control is a vertical line across the lane, inset by one unit at the top and bottom.
      const double x = LABEL_WIDTH + tick.cycle * x_scale;
      out += "<line x1=\"" + number(x) + "\" y1=\"" + number(y + 1) + "\" x2=\"" + number(x) +
             "\" y2=\"" + number(y + LANE_HEIGHT - 1) + "\" stroke=\"" + CONTROL_COLOUR +
             "\" stroke-width=\"1\"><title>" +
             escape(tick.label + " at cycle " + std::to_string(tick.cycle)) + "</title></line>\n";
    }
  }
  out += "<line x1=\"" + number(LABEL_WIDTH) + "\" y1=\"" + number(plot_bottom) + "\" x2=\"" +
         number(LABEL_WIDTH + PLOT_WIDTH) + "\" y2=\"" + number(plot_bottom) +
         "\" stroke=\"#888888\"/>\n";

  // The legend sits 30 units below the plot's bottom line, with its three keys spaced 160 units
  // apart.
  const double legend = plot_bottom + 30;
  out += "<rect x=\"" + number(LABEL_WIDTH) + "\" y=\"" + number(legend - 10) +
         "\" width=\"18\" height=\"9\" fill=\"" + OUTGOING_COLOUR + "\"/>\n";
  out += "<text x=\"" + number(LABEL_WIDTH + 24) + "\" y=\"" + number(legend - 1) +
         "\">outgoing payload</text>\n";
  out += "<rect x=\"" + number(LABEL_WIDTH + 160) + "\" y=\"" + number(legend - 10) +
         "\" width=\"18\" height=\"9\" fill=\"" + RECEIVE_COLOUR + "\"/>\n";
  out += "<text x=\"" + number(LABEL_WIDTH + 184) + "\" y=\"" + number(legend - 1) +
         "\">receive window</text>\n";
  out += "<line x1=\"" + number(LABEL_WIDTH + 320) + "\" y1=\"" + number(legend - 12) + "\" x2=\"" +
         number(LABEL_WIDTH + 320) + "\" y2=\"" + number(legend + 1) + "\" stroke=\"" +
         CONTROL_COLOUR + "\"/>\n";
  out += "<text x=\"" + number(LABEL_WIDTH + 328) + "\" y=\"" + number(legend - 1) +
         "\">receive control</text>\n";
  out += "</svg>\n";
  return out;
}

}  // namespace vantle_exchange::cli
