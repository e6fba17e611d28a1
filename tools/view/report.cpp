/*
 * Collects per-frame statistics and writes them out as one HTML page whose script draws any
 * embedded frame in the browser. Add passes each frame to the timeline and the summary, and for a
 * thinned set of frames also stores a JSON record with the row, curve, gain tables and metadata.
 * It reads these from the runner's current state, so it has to be called before the runner moves
 * on to another frame. Html joins the accumulated parts with the style and script constants. The
 * script parses the records on the first request and picks the one with the nearest frame index.
 */
#include "view/report.h"

#include <cmath>
#include <cstdio>

#include "frames/syntax.h"
#include "view/overlay.h"
#include "view/svg.h"

namespace tool {
namespace {

// Covers k = 0 to 64, so both ends of the 0..1 input range are sampled. The script recovers each x
// as k / 64, so this count, the divisor in Add and the script have to change together.
constexpr int kCurvePoints = 65;  // curve samples at PQ inputs k/64

// Keeps the embedded text short: with a scale of 1e6, 0.12345678 becomes 0.123457. JSON has no NaN
// or infinity, so such values become null, and the script leaves those points out of its
// polylines.
Json Rounded(double v, double scale) {
    return std::isfinite(v) ? Json(std::round(v * scale) / scale) : Json(nullptr);
}

// Stores the raw table entries; the script divides them by 1024 to get gains. The table must hold
// at least n entries.
Json Ints(const uint16_t* t, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(t[i]);
    }
    return a;
}

// Keeps `text` from closing the script element it is embedded in.
std::string ScriptSafe(const std::string& text) {
    // In JSON strings "\/" is just another spelling of "/", so JSON.parse gives back the original
    // text. For example, "</b>" is embedded as "<\/b>".
    std::string o;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes before the look-ahead, so a "<" at the very end is copied
        // unchanged.
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            o += "<\\/";
            // The slash has already been written with its backslash, so it is stepped over here.
            ++i;
        } else {
            o += text[i];
        }
    }
    return o;
}

// The ids and classes here have to match the elements that Html writes and the script creates.
const char* const kStyle = R"(
body { font-family: DejaVu Sans, Arial, sans-serif; margin: 16px; color: #222;
       background: #fafafa; }
h1 { font-size: 19px; margin: 0 0 10px 0; }
h2 { font-size: 16px; margin: 14px 0 6px 0; }
#top { display: flex; gap: 16px; align-items: flex-start; }
#top > div:first-child { flex: 1 1 auto; min-width: 600px; }
#summary { flex: 0 0 360px; }
#summary td { overflow-wrap: anywhere; }
#summary td:first-child { white-space: nowrap; }
#timeline { width: 100%; height: auto; cursor: crosshair; border: 1px solid #ddd;
            background: #fff; }
#summary table, #frame-values { border-collapse: collapse; font-size: 13px; }
#summary td, #frame-values td { padding: 2px 8px; border-bottom: 1px solid #e4e4e4; }
#chooser { margin: 12px 0; font-size: 14px; }
#frame-plots svg { background: #fff; border: 1px solid #ddd; margin: 0 8px 8px 0; }
#frame-plots text { font-size: 10px; }
#frame-meta { font-size: 11px; max-height: 320px; overflow: auto; background: #fff;
              border: 1px solid #ddd; padding: 6px; }
.note { color: #555; font-size: 13px; }
)";

// Draws the chosen frame from the embedded data; no library, no network.
const char* const kScript = R"(
(function () {
  'use strict';
  var data = null;
  function frames() {
    if (data === null) { data = JSON.parse(document.getElementById('frame-data').textContent); }
    return data;
  }
  var NS = 'http://www.w3.org/2000/svg';
  function el(name, attrs, parent) {
    var e = document.createElementNS(NS, name);
    for (var k in attrs) { e.setAttribute(k, attrs[k]); }
    if (parent) { parent.appendChild(e); }
    return e;
  }
  function text(parent, x, y, s, anchor) {
    var t = el('text', {x: x, y: y, 'text-anchor': anchor || 'start'}, parent);
    t.textContent = s;
    return t;
  }
  var TICKS = JSON.parse(document.getElementById('nits-ticks').textContent);
  // One panel: series of [x, y] points, ticks as [value, label].
  function panel(id, title, xl, yl, x0, x1, y0, y1, xt, yt, series, note) {
    var W = 430, H = 320, L = 80, T = 40, PW = 320, PH = 210;
    var s = el('svg', {id: id, width: W, height: H, viewBox: '0 0 ' + W + ' ' + H});
    function X(x) { return L + (x - x0) / (x1 - x0) * PW; }
    function Y(y) { y = Math.min(Math.max(y, y0), y1); return T + PH - (y - y0) / (y1 - y0) * PH; }
    text(s, L, 16, title).setAttribute('font-weight', 'bold');
    if (note) { text(s, L, 30, note); }
    el('rect', {x: L, y: T, width: PW, height: PH, fill: '#fff', stroke: '#333'}, s);
    xt.forEach(function (t) {
      el('line', {x1: X(t[0]), x2: X(t[0]), y1: T, y2: T + PH, stroke: '#e4e4e4'}, s);
      text(s, X(t[0]), T + PH + 13, t[1], 'middle');
    });
    yt.forEach(function (t) {
      el('line', {x1: L, x2: L + PW, y1: Y(t[0]), y2: Y(t[0]), stroke: '#e4e4e4'}, s);
      text(s, L - 4, Y(t[0]) + 3, t[1], 'end');
    });
    text(s, L + PW / 2, T + PH + 30, xl, 'middle');
    var yt2 = text(s, 12, T + PH / 2, yl, 'middle');
    yt2.setAttribute('transform', 'rotate(-90 12 ' + (T + PH / 2) + ')');
    series.forEach(function (ser) {
      var pts = ser.points.filter(function (p) { return p[1] !== null; })
        .map(function (p) { return X(p[0]).toFixed(1) + ',' + Y(p[1]).toFixed(1); }).join(' ');
      el('polyline', {points: pts, fill: 'none', stroke: ser.color, 'stroke-width': ser.width,
                      'class': ser.cls}, s);
    });
    return s;
  }
  function linear(lo, hi, n) {
    var t = [];
    for (var i = 0; i <= n; i++) {
      var v = lo + (hi - lo) * i / n;
      t.push([v, String(+v.toFixed(2))]);
    }
    return t;
  }
  // PQ level of saturation table entry j: 16 fine entries, then 256 coarse ones.
  function satLevel(j) {
    return j < 16 ? (6 + 4 * j) / 4096 : (Math.min(16 * (j - 16), 4029) + 66) / 4096;
  }
  function fmt(v) {
    if (v === null) { return 'none'; }
    return typeof v === 'number' ? String(+v.toPrecision(6)) : String(v);
  }
  function nearest(index) {
    var f = frames(), lo = 0, hi = f.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (f[mid].row.index <= index) { lo = mid; } else { hi = mid - 1; }
    }
    if (lo + 1 < f.length &&
        Math.abs(f[lo + 1].row.index - index) < Math.abs(f[lo].row.index - index)) { lo++; }
    return f[lo];
  }
  function show(index) {
    if (frames().length === 0) { return; }
    var f = nearest(index), r = f.row;
    var head = document.getElementById('frame-title');
    head.textContent = 'Frame ' + r.index + ' (' + r.name + ')' +
      (r.index !== index ? ' - the embedded frame nearest to ' + index : '');
    var vals = document.getElementById('frame-values');
    vals.innerHTML = '';
    var keys = ['content', 'accepted', 'reason', 'sourcePeakNits', 'screenPeakNits', 'chosenSet',
                'chosenSetPeakNits', 'outAtSourcePeak', 'outAtAverage', 'outAt100', 'outAt203',
                'gainAt100', 'gainAt203', 'average_maxrgb', 'maximum_maxrgb', 'saturation',
                'saturationGains', 'changed'];
    keys.forEach(function (k) {
      var tr = document.createElement('tr');
      var a = document.createElement('td'); a.textContent = k; tr.appendChild(a);
      var b = document.createElement('td');
      b.textContent = Array.isArray(r[k]) ? r[k].join(' ') : fmt(r[k]);
      if (k === 'sourcePeakNits') {
        b.id = 'frame-source-peak';
        b.setAttribute('data-value', String(r[k]));
      }
      tr.appendChild(b); vals.appendChild(tr);
    });
    var plots = document.getElementById('frame-plots');
    plots.innerHTML = '';
    var series = [];
    if (f.curve) {
      var pts = f.curve.map(function (y, k) { return [k / 64, y]; });
      series.push({points: [[0, 0], [1, 1]], color: '#999', width: 1, cls: 'diagonal'});
      if (f.knee) {
        series.push({points: f.knee.map(function (y, k) { return [k / 64, y]; }),
                     color: '#aaa', width: 1, cls: 'knee'});
      }
      series.push({points: pts, color: '#1c5fb4', width: 2, cls: 'frame-curve'});
      var note = 'source peak ' + fmt(r.sourcePeakNits) + ' nits, screen peak ' +
                 fmt(r.screenPeakNits) + ' nits';
      plots.appendChild(panel('frame-curve', 'Tone curve (as the luma tables use it)',
                              'input, nits',
                              'output, nits', 0, 1, 0, 1, TICKS, TICKS, series, note));
    } else {
      var p = document.createElement('p'); p.className = 'note';
      p.textContent = 'This frame has no tone curve (' + r.content + ').'; plots.appendChild(p);
    }
    function gains(t, x) { return t.map(function (v, i) { return [x(i), v / 1024]; }); }
    function top(t) { return Math.max(1.2, Math.max.apply(null, t) / 1024 * 1.05); }
    plots.appendChild(panel('frame-luma-fine', 'Luma gains, fine table', 'input code', 'gain',
      1, 2017, 0, top(f.fine), linear(0, 2000, 4), linear(0, top(f.fine), 4),
      [{points: gains(f.fine, function (i) { return 1 + 32 * i; }), color: '#1c5fb4', width: 2,
        cls: 'luma'}]));
    plots.appendChild(panel('frame-luma-coarse', 'Luma gains, coarse table', 'input code', 'gain',
      2017, 67297, 0, top(f.coarse), linear(0, 65536, 4), linear(0, top(f.coarse), 4),
      [{points: gains(f.coarse, function (i) { return 2017 + 256 * i; }), color: '#1c5fb4',
        width: 2, cls: 'luma'}]));
    if (r.saturation || r.content === 'sdr') {
      plots.appendChild(panel('frame-saturation', 'Saturation gains', 'input (PQ)', 'gain', 0, 1, 0,
        top(f.sat), linear(0, 1, 4), linear(0, top(f.sat), 4),
        [{points: gains(f.sat, satLevel), color: '#2b8a3e', width: 2, cls: 'sat'}]));
    } else {
      var q = document.createElement('p'); q.className = 'note'; q.id = 'saturation-off';
      q.textContent = 'saturation mapping off'; plots.appendChild(q);
    }
    document.getElementById('frame-meta').textContent =
        f.meta ? JSON.stringify(f.meta, null, 1) : 'no CUVA metadata';
    document.getElementById('frame-number').value = r.index;
  }
  var svg = document.getElementById('timeline');
  svg.addEventListener('click', function (ev) {
    var box = svg.getBoundingClientRect(), vb = svg.viewBox.baseVal;
    var x = (ev.clientX - box.left) * vb.width / box.width;
    var first = +svg.getAttribute('data-first'), end = +svg.getAttribute('data-end');
    var left = +svg.getAttribute('data-plot-left'), width = +svg.getAttribute('data-plot-width');
    var i = Math.floor(first + (x - left) / width * (end - first));
    show(Math.min(Math.max(i, first), end - 1));
  });
  document.getElementById('frame-go').addEventListener('click', function () {
    show(+document.getElementById('frame-number').value);
  });
  document.getElementById('frame-number').addEventListener('change', function () {
    show(+document.getElementById('frame-number').value);
  });
  window.tavrelShowFrame = show;
})();
)";

}  // namespace

// Frames that did not run still count in the timeline, the summary and the position. The script
// finds frames by binary search on the row index, so frames need to be added in ascending index
// order.
void Report::Add(const FrameStats& s, StatsRunner& runner) {
    timeline_.Add(s);
    summary_.Add(s);
    // Taken before the early return, so skipped frames advance the position too and the stride
    // counts frames of the run, not stored records.
    const size_t p = position_++;
    // With a stride of 4, positions 0, 4 and 8 pass. A frame that did not run gets no record even
    // when its position fits.
    if (p % stride_ != 0 || !s.ran) {
        return;
    }
    tavrel::TavrelAlgo& e = runner.engine();
    const hdmd::HdrRegister& reg = runner.result().reg;
    Json f = Json::object();
    // The script reads its value list, its title and the index it searches by from this object,
    // under the key names StatsToJson gives them.
    f["row"] = StatsToJson(s);
    // Without either curve the "curve" key stays absent, and the script shows a note in place of
    // the tone curve panel.
    if (s.cuvaCurve || s.staticCurve) {
        Json c = Json::array();
        Json k = Json::array();
        for (int i = 0; i < kCurvePoints; ++i) {
            // The divisor is a floating-point 64.0; integer division would give 0 for every sample
            // but the last.
            c.push_back(Rounded(TableCurve(e, i / 64.0), 1e6));
            // The knee is sampled at the same inputs as the curve, so the script can draw both on
            // one axis.
            if (s.staticCurve) {
                k.push_back(Rounded(KneeCurve(e, i / 64.0), 1e6));
            }
        }
        f["curve"] = c;
        if (s.staticCurve) {
            f["knee"] = k;
        }
    }
    // The three tables are stored for every kept frame, with or without a curve, because the
    // script draws both luma panels unconditionally.
    f["fine"] = Ints(reg.lumaLutFine, hdmd::kLumaFineSize);
    f["coarse"] = Ints(reg.lumaLutCoarse, hdmd::kLumaCoarseSize);
    f["sat"] = Ints(reg.satLut, hdmd::kSatSize);
    // When nothing was decoded the key is left out, and the script prints "no CUVA metadata"
    // instead.
    if (runner.decoded()) {
        f["meta"] = MetadataToJson(runner.metadata());
    }
    // The record is turned into text at once, so later changes in the runner do not affect it and
    // Html can paste it in as it is. The position is kept beside it for the thinning below.
    embedded_.emplace_back(p, f.dump());
    if (embedded_.size() > kReportMaxEmbedded) {
        // Keep the frames at multiples of twice the stride: one frame in 2K.
        std::vector<std::pair<size_t, std::string>> kept;
        // Inside this loop e is a stored record and hides the engine reference of the same name.
        for (auto& e : embedded_) {
            // If 1501 frames were all kept at stride 1, positions 0 to 1500 are stored; the even
            // ones stay, which leaves 751.
            if (e.first % (2 * stride_) == 0) {
                kept.push_back(std::move(e));
            }
        }
        embedded_.swap(kept);
        // Doubled only after the filter, which works with the old value. From here on new frames
        // are accepted at the same multiples as those that survived, so the spacing stays uniform
        // across the run.
        stride_ *= 2;
    }
}

// Only reads what Add has gathered, so it can be called at any point of the run, even before the
// first frame.
std::string Report::Html(const std::string& title) const {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be fetched: no other origin, no images, scripts or styles but these.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
    h +=
        "<title>" + XmlEscape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    h += "<h1>" + XmlEscape(title) + "</h1>\n<div id=\"top\">\n<div>\n";
    // The script attaches its click handler to the element with id "timeline" and turns the click
    // into a frame number with that element's data-first, data-end, data-plot-left and
    // data-plot-width attributes. The SVG inserted here has to carry all of them.
    h += timeline_.Svg(title);
    h += "</div>\n<div id=\"summary\">\n<h2>Summary</h2>\n<table>\n";
    // Held in a named variable because the iterators of the loop below point into it.
    const Json sum = summary_.ToJson();
    for (auto it = sum.begin(); it != sum.end(); ++it) {
        std::string v;
        // Arrays are read as lists of [first, last] pairs: [[3,3],[5,9]] becomes "3, 5-9".
        if (it.value().is_array()) {
            size_t listed = 0;
            for (const Json& r : it.value()) {
                // At most 40 ranges are printed; a 41st ends the list with an ellipsis, so a run
                // with many scattered frames does not flood the table.
                if (++listed > 40) {
                    v += ", ...";
                    break;
                }
                const size_t a = r[0].get<size_t>();
                const size_t b = r[1].get<size_t>();
                v += (v.empty() ? "" : ", ") + std::to_string(a) +
                     (a != b ? "-" + std::to_string(b) : "");
            }
            v = v.empty() ? "none" : v;
        } else if (it.value().is_number_float()) {
            char buf[32];
            // Four significant digits, so 0.123456 is shown as 0.1235.
            std::snprintf(buf, sizeof(buf), "%.4g", it.value().get<double>());
            v = buf;
        } else {
            // Other values appear in their JSON spelling, which for an integer is its plain
            // digits.
            v = it.value().is_null() ? "none" : it.value().dump();
        }
        h += "<tr><td>" + it.key() + "</td><td id=\"summary-" + it.key() + "\">" + XmlEscape(v) +
             "</td></tr>\n";
    }
    h += "</table>\n</div>\n</div>\n";
    h += "<div id=\"chooser\">Frame <input type=\"number\" id=\"frame-number\" min=\"0\" "
         "value=\"0\"> "
         "<button id=\"frame-go\">show</button> <span class=\"note\" id=\"embedded-note\" "
         "data-stride=\"" +
         std::to_string(stride_) + "\">";
    // A stride of 1 means that no thinning has taken place, so the note only speaks of a nearest
    // frame once the stride has grown.
    h += stride_ == 1 ? std::string("every frame is embedded; click the timeline or give a number")
                      : "one frame in " + std::to_string(stride_) +
                            " is embedded (the timeline holds every frame); the nearest "
                            "embedded frame is shown";
    // The title, table, plots and metadata block start as placeholders; the script's show function
    // fills them when a frame is chosen.
    h += "</span></div>\n<h2 id=\"frame-title\">Click the timeline or choose a frame</h2>\n";
    h += "<table id=\"frame-values\"></table>\n<div id=\"frame-plots\"></div>\n";
    h += "<h2>Decoded metadata</h2>\n<pre id=\"frame-meta\"></pre>\n";
    Json ticks = Json::array();
    for (const Tick& t : NitsPqTicks()) {
        char buf[16];
        // The loop adds one entry per pass, so the current array size is the index of this tick.
        // This relies on kNitsTicks having the same order as NitsPqTicks and at least as many
        // entries.
        std::snprintf(buf, sizeof(buf), "%g", kNitsTicks[ticks.size()]);
        // Each entry is [position, label]. The script uses the same list for both axes of the tone
        // curve panel.
        ticks.push_back(Json::array({t.value, buf}));
    }
    // The browser does not execute a block of type application/json; the script reads its text. It
    // parses the ticks as soon as it runs, so this block must come before it.
    h += "<script type=\"application/json\" id=\"nits-ticks\">" + ticks.dump() + "</script>\n";
    h += "<script type=\"application/json\" id=\"frame-data\">[";
    for (size_t i = 0; i < embedded_.size(); ++i) {
        // The comma goes in front of each record but the first, since JSON allows no trailing
        // comma. With no records the array is empty and show returns without drawing.
        h += (i ? ",\n" : "\n") + ScriptSafe(embedded_[i].second);
    }
    // The script comes last because it looks up the timeline, the button and the number field as
    // soon as it runs, and those elements must exist by then.
    h += "]</script>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
    return h;
}

}  // namespace tool
