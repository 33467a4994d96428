// The report as one self-contained page: inline SVG charts, no scripts, nothing fetched.
#include <algorithm>
#include <cmath>
#include <sstream>

#include "samples/respmanage/report.h"

namespace report {

namespace {

// Makes s fit for HTML text and for attribute values in double quotes. Each character is looked at
// once, so the ampersand of an entity just written is not escaped again. The single quote passes
// unchanged, so attributes that hold escaped text must keep their double quotes.
std::string Esc(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Both charts share this frame. The margins leave a plot of 560 - 56 - 56 = 448 by 240 - 20 - 48 =
// 172 pixels; the sides hold axis labels, the bottom holds hour or bin labels and the legend or
// caption.
const int kW = 560, kH = 240, kLeft = 56, kRight = 56, kTop = 20, kBottom = 48;

// Counts on an axis of four whole steps.
double CountTop(double v) { return v <= 4 ? 4 : 4 * std::ceil(v / 4); }

// Rounds up to 1, 2, 5 or 10 times a power of ten: 130 gives 200, and 100 stays 100. The result is
// at least 1, so callers can divide by it even when there is no data.
double Top(double v)
{
    // A round axis end above v.
    if (v <= 0) return 1;
    // Ends as the largest power of ten below v, or 1 for small v. For 130 it stops at 100, since
    // 1000 is no longer below 130.
    double step = 1;
    while (step * 10 < v) step *= 10;
    // Ascending order matters, because the first multiple that reaches v wins: for 130, 100 is too
    // small and 200 is returned.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * step >= v) return m * step;
    return 10 * step;
}

// Average and maximum as lines over the hours (left axis, ms), counts as bars (right axis).
void HoursChart(const TClass& c, const std::vector<std::string>& hours, std::ostream& out)
{
    double msTop = 0, countTop = 0;
    for (const auto& h : c.hours) {
        msTop = std::max(msTop, static_cast<double>(h.second.maximumMs));
        // Must be the same sum that sets the bar heights below, or a bar could rise above the
        // plot.
        countTop = std::max(countTop, static_cast<double>(h.second.good + h.second.failed + h.second.aborted));
    }
    // Rounding also lifts a zero maximum to 1 here and to 4 for counts, which keeps the divisions
    // in yMs and yCount defined.
    msTop = Top(msTop);
    countTop = CountTop(countTop);
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
    // Each hour gets an equal share of the width; with 4 hours that is 112 pixels. The minimum of
    // 1 avoids dividing by zero when there are no hours.
    const double slot = plotW / std::max<size_t>(1, hours.size());
    // The middle of the slot, so bar, points and labels of an hour line up. With 4 hours, the
    // first sits at 56 + 112 * 0.5 = 112.
    auto x = [&](size_t i) { return kLeft + slot * (i + 0.5); };
    // SVG y grows downwards, hence the 1 - share. With msTop 200, a value of 50 lands at 20 + 172
    // * 0.75 = 149, zero on the bottom edge at 192.
    auto yMs = [&](double v) { return kTop + plotH * (1 - v / msTop); };
    auto yCount = [&](double v) { return kTop + plotH * (1 - v / countTop); };
    out << "<svg class=\"hours-chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kW << "\" height=\"" << kH
        << "\" viewBox=\"0 0 " << kW << " " << kH << "\" role=\"img\" aria-label=\"response time over the hours\">\n";
    out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"#fafafa\" stroke=\"#ccc\"/>\n";
    // Five grid lines from the top down, labelled for both axes. An msTop of 200 reads 200, 150,
    // 100, 50, 0; the count labels are whole numbers because CountTop returns a multiple of four.
    for (int t = 0; t <= 4; ++t) {
        const double y = kTop + plotH * t / 4;
        out << "<line x1=\"" << kLeft << "\" x2=\"" << kW - kRight << "\" y1=\"" << y << "\" y2=\"" << y
            << "\" stroke=\"#e4e4e4\"/>";
        out << "<text x=\"" << kLeft - 4 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\" font-size=\"10\">"
            << Number(msTop * (4 - t) / 4) << "</text>";
        out << "<text x=\"" << kW - kRight + 4 << "\" y=\"" << y + 4 << "\" font-size=\"10\" fill=\"#6a7fa8\">"
            << Number(countTop * (4 - t) / 4) << "</text>\n";
    }
    out << "<text x=\"12\" y=\"" << kTop + plotH / 2 << "\" font-size=\"10\" transform=\"rotate(-90 12 "
        << kTop + plotH / 2 << ")\" text-anchor=\"middle\">ms</text>";
    out << "<text x=\"" << kW - 10 << "\" y=\"" << kTop + plotH / 2 << "\" font-size=\"10\" fill=\"#6a7fa8\" "
        << "transform=\"rotate(90 " << kW - 10 << " " << kTop + plotH / 2
        << ")\" text-anchor=\"middle\">count</text>\n";
    std::string avgLine, maxLine;
    // Walks the hours passed in, not the class's own, so an hour in which this class has no data
    // still takes its slot and its labels.
    for (size_t i = 0; i < hours.size(); ++i) {
        auto h = c.hours.find(hours[i]);
        // An hour missing from the class becomes all zeros: it gets a bar of no height and no
        // points.
        const TCounts n = h != c.hours.end() ? h->second : TCounts();
        const uint64_t count = n.good + n.failed + n.aborted;
        out << "<g class=\"hour\" data-hour=\"" << hours[i] << "\" data-good=\"" << n.good << "\" data-failed=\""
            << n.failed << "\" data-aborted=\"" << n.aborted << "\" data-violated=\"" << n.violated << "\"";
        if (n.good > 0)
            out << " data-avg-ms=\"" << Number(n.AverageMs()) << "\" data-max-ms=\"" << Number(n.maximumMs) << "\"";
        out << ">";
        // Bars take 60 percent of the slot but at most 40 pixels: 4 hours would give 67.2 and are
        // capped, 10 hours give 26.88.
        const double barW = std::min(40.0, slot * 0.6);
        out << "<rect class=\"count\" x=\"" << x(i) - barW / 2 << "\" y=\"" << yCount(count) << "\" width=\"" << barW
            << "\" height=\"" << kTop + plotH - yCount(count) << "\" fill=\"#c5d3ec\"><title>" << count
            << " transactions</title></rect>";
        // The label has the form "2026-12-16 10:00", so position 11 starts the time and the first
        // ten characters are the date. A label shorter than 11 characters would make substr throw.
        out << "<text class=\"label\" x=\"" << x(i) << "\" y=\"" << kH - kBottom + 16
            << "\" text-anchor=\"middle\" font-size=\"10\">" << HourLabel(hours[i]).substr(11) << "</text>";
        out << "<text x=\"" << x(i) << "\" y=\"" << kH - kBottom + 28 << "\" text-anchor=\"middle\" font-size=\"9\" "
            << "fill=\"#777\">" << HourLabel(hours[i]).substr(0, 10) << "</text>";
        // Hours without good transactions add no point, as a zero would read as a real response
        // time. The lines then run straight from the last hour that has one to the next.
        if (n.good > 0) {
            const std::string avg = std::to_string(x(i)) + "," + std::to_string(yMs(n.AverageMs()));
            const std::string max = std::to_string(x(i)) + "," + std::to_string(yMs(n.maximumMs));
            avgLine += (avgLine.empty() ? "" : " ") + avg;
            maxLine += (maxLine.empty() ? "" : " ") + max;
            out << "<circle cx=\"" << x(i) << "\" cy=\"" << yMs(n.AverageMs()) << "\" r=\"3\" fill=\"#1f77b4\"><title>"
                << "average " << Number(n.AverageMs()) << " ms</title></circle>";
            out << "<circle cx=\"" << x(i) << "\" cy=\"" << yMs(n.maximumMs) << "\" r=\"3\" fill=\"#d62728\"><title>"
                << "maximum " << Number(n.maximumMs) << " ms</title></circle>";
        }
        out << "</g>\n";
    }
    // Drawn after the loop because the points are complete only then, and so that the lines lie
    // over the bars. A single point gives no visible line; the circles still show that hour.
    out << "<polyline class=\"avg\" points=\"" << avgLine
        << "\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"2\"/>\n";
    out << "<polyline class=\"max\" points=\"" << maxLine << "\" fill=\"none\" stroke=\"#d62728\" stroke-width=\"2\" "
        << "stroke-dasharray=\"5 3\"/>\n";
    // The legend sits below the date labels at fixed offsets from kLeft, so longer captions need
    // the offsets after them moved too.
    out << "<g font-size=\"10\"><rect x=\"" << kLeft << "\" y=\"" << kH - 14 << "\" width=\"10\" height=\"8\" "
        << "fill=\"#c5d3ec\"/><text x=\"" << kLeft + 14 << "\" y=\"" << kH - 6 << "\">transactions</text>"
        << "<line x1=\"" << kLeft + 100 << "\" x2=\"" << kLeft + 118 << "\" y1=\"" << kH - 10 << "\" y2=\"" << kH - 10
        << "\" stroke=\"#1f77b4\" stroke-width=\"2\"/><text x=\"" << kLeft + 122 << "\" y=\"" << kH - 6
        << "\">average ms</text><line x1=\"" << kLeft + 200 << "\" x2=\"" << kLeft + 218 << "\" y1=\"" << kH - 10
        << "\" y2=\"" << kH - 10 << "\" stroke=\"#d62728\" stroke-width=\"2\" stroke-dasharray=\"5 3\"/><text x=\""
        << kLeft + 222 << "\" y=\"" << kH - 6 << "\">maximum ms</text></g>\n";
    out << "</svg>\n";
}

void DistributionChart(const TClass& c, std::ostream& out)
{
    const std::vector<TBin> bins = c.Distribution();
    // Leaving here protects the code below, which divides by bins.size() and reads bins.back().
    if (bins.empty()) {
        out << "<p class=\"no-distribution\">No instance records of good transactions: no distribution.</p>\n";
        return;
    }
    uint64_t most = 0;
    for (const TBin& b : bins) most = std::max(most, b.count);
    // At least 4, so the bar height below never divides by zero.
    const double top = CountTop(static_cast<double>(most));
    const double plotW = kW - kLeft - kRight, plotH = kH - kTop - kBottom;
    // Every bar is equally wide, whatever span of milliseconds its bin covers.
    const double w = plotW / bins.size();
    out << "<svg class=\"distribution\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kW << "\" height=\"" << kH
        << "\" viewBox=\"0 0 " << kW << " " << kH << "\" role=\"img\" aria-label=\"distribution of response times\">\n";
    out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << plotW << "\" height=\"" << plotH
        << "\" fill=\"#fafafa\" stroke=\"#ccc\"/>\n";
    for (int t = 0; t <= 4; ++t) {
        const double y = kTop + plotH * t / 4;
        out << "<text x=\"" << kLeft - 4 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\" font-size=\"10\">"
            << Number(top * (4 - t) / 4) << "</text>";
    }
    for (size_t i = 0; i < bins.size(); ++i) {
        const TBin& b = bins[i];
        // plotH is a double, so the division keeps its fraction. With top 8 and a count of 6 the
        // bar is 172 * 6 / 8 = 129 high and starts at y = 63.
        const double h = plotH * b.count / top;
        // One pixel is left free on each side to separate neighbours. The minimum width of 1 keeps
        // bars visible when there are so many bins that w falls below 3.
        out << "<rect class=\"bin\" data-from-ms=\"" << Number(b.fromMs) << "\" data-to-ms=\"" << Number(b.toMs)
            << "\" data-count=\"" << b.count << "\" x=\"" << kLeft + w * i + 1 << "\" y=\"" << kTop + plotH - h
            << "\" width=\"" << std::max(1.0, w - 2) << "\" height=\"" << h << "\" fill=\"#2ca02c\"><title>"
            << b.count << " in [" << Number(b.fromMs) << ", " << Number(b.toMs) << ") ms</title></rect>";
        // The label marks the bin's lower bound, so it is centred on the left edge, not under the
        // bar.
        out << "<text x=\"" << kLeft + w * i << "\" y=\"" << kH - kBottom + 14 << "\" font-size=\"9\" "
            << "text-anchor=\"middle\">" << Number(b.fromMs) << "</text>\n";
    }
    // Closes the axis with the upper bound of the last bin, which the loop does not write.
    out << "<text x=\"" << kW - kRight << "\" y=\"" << kH - kBottom + 14 << "\" font-size=\"9\" text-anchor=\"middle\">"
        << Number(bins.back().toMs) << "</text>";
    out << "<text x=\"" << kLeft + plotW / 2 << "\" y=\"" << kH - 12 << "\" font-size=\"10\" text-anchor=\"middle\">"
        << "response time, ms (" << c.samples.size() << " instance records of good transactions)</text>\n</svg>\n";
}

// Puts a dash in place of an empty cell. The dash is markup, so the result must not go through
// Esc, and s must already be fit for HTML.
std::string Value(const std::string& s) { return s.empty() ? "&ndash;" : s; }

}  // namespace

// Builds the whole page in memory: facts, one summary table over all classes, then a section with
// charts and metrics for each class, in the order of r.classes.
std::string Html(const TReport& r)
{
    std::ostringstream out;
    out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Response times: "
        << Esc(r.host) << "</title>\n<style>\n"
        << "body{font-family:sans-serif;margin:24px;color:#222;max-width:1150px}\n"
        << "table{border-collapse:collapse;margin:8px 0 16px}td,th{border:1px solid #ccc;padding:3px 8px;"
        << "font-size:13px}td.n{text-align:right}th{background:#f0f0f0}\n"
        << "section.class-report{border-top:1px solid #bbb;margin-top:18px}\n"
        << ".charts{display:flex;flex-wrap:wrap;gap:12px}figure{margin:0}figcaption{font-size:12px;color:#555}\n"
        << "dl{display:grid;grid-template-columns:max-content auto;"
        << "gap:2px 12px;font-size:14px}dt{font-weight:bold}\n</style></head>\n<body>\n";
    // The first and last entries give the range because r.hours is ascending; hours without data
    // in between are not visible here.
    out << "<h1>Response times</h1>\n<dl class=\"facts\">"
        << "<dt>Window</dt><dd id=\"window\">" << Esc(r.window) << "</dd>"
        << "<dt>Hours with data</dt><dd id=\"hours\">"
        << (r.hours.empty() ? "none"
                            : Esc(HourLabel(r.hours.front())) + " to " + Esc(HourLabel(r.hours.back())) + " UTC")
        << "</dd><dt>Host</dt><dd id=\"host\">" << Esc(r.host) << "</dd>"
        << "<dt>Time zone</dt><dd id=\"time-zone\">" << Esc(r.timeZone) << "</dd>"
        << "<dt>Engine version</dt><dd id=\"engine-version\">" << Esc(r.version) << "</dd>"
        << "<dt>Root</dt><dd id=\"root\">" << Esc(r.root) << "</dd></dl>\n";
    out << "<table class=\"summary\"><tr><th>Application</th><th>Transaction</th><th>good</th><th>failed</th>"
        << "<th>aborted</th><th>violated</th><th>min ms</th><th>avg ms</th><th>max ms</th><th>p50 ms</th>"
        << "<th>p90 ms</th><th>p99 ms</th><th>records</th></tr>\n";
    for (const TClass& c : r.classes) {
        // Two separate conditions: minimum, average and maximum need good counts, while
        // percentiles need instance samples. A class can have one without the other, and
        // Percentile must not be called without samples.
        const bool g = c.counts.good > 0, s = !c.samples.empty();
        out << "<tr><td>" << Esc(c.application) << "</td><td>" << Esc(c.transaction) << "</td><td class=\"n\">"
            << c.counts.good << "</td><td class=\"n\">" << c.counts.failed << "</td><td class=\"n\">"
            << c.counts.aborted << "</td><td class=\"n\">" << c.counts.violated << "</td><td class=\"n\">"
            << Value(g ? Number(c.counts.minimumMs) : "") << "</td><td class=\"n\">"
            << Value(g ? Number(c.counts.AverageMs()) : "") << "</td><td class=\"n\">"
            << Value(g ? Number(c.counts.maximumMs) : "") << "</td><td class=\"n\">"
            << Value(s ? Number(c.Percentile(50)) : "") << "</td><td class=\"n\">"
            << Value(s ? Number(c.Percentile(90)) : "") << "</td><td class=\"n\">"
            << Value(s ? Number(c.Percentile(99)) : "") << "</td><td class=\"n\">" << c.samples.size()
            << "</td></tr>\n";
    }
    out << "</table>\n";
    for (const TClass& c : r.classes) {
        out << "<section class=\"class-report\" data-application=\"" << Esc(c.application) << "\" data-transaction=\""
            << Esc(c.transaction) << "\">\n<h2>" << Esc(c.transaction) << " <small>(" << Esc(c.application)
            << ")</small></h2>\n<div class=\"charts\">\n";
        out << "<figure><figcaption>Response time by hour: average and maximum of good transactions, all "
            << "transactions counted</figcaption>\n";
        // All classes get the report's hours, so their charts share one time axis and can be
        // compared across; the vertical axes are scaled per class.
        HoursChart(c, r.hours, out);
        out << "</figure>\n<figure><figcaption>Distribution of good transactions' response times</figcaption>\n";
        DistributionChart(c, out);
        out << "</figure>\n";
        out << "</div>\n";
        if (!c.metrics.empty()) {
            out << "<table class=\"metrics\"><tr><th>hour (UTC)</th><th>slot</th><th>name</th><th>type</th>"
                << "<th>value</th></tr>\n";
            for (const TMetric& m : c.metrics)
                out << "<tr><td>" << Esc(HourLabel(m.hour)) << "</td><td class=\"n\">" << m.slot << "</td><td>"
                    << Esc(m.name) << "</td><td>" << Esc(m.type) << "</td><td class=\"n\">" << Number(m.value)
                    << "</td></tr>\n";
            out << "</table>\n";
        }
        out << "</section>\n";
    }
    out << "</body></html>\n";
    return out.str();
}

}  // namespace report
