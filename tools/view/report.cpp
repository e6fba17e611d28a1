/*
 * Turns the per-frame results of a run into one HTML page that carries its own style, script and
 * data. Report::Add takes the frames one at a time: it feeds the timeline and the summary, notes
 * where scenes start, and turns a thinned selection of frames into JSON text. SetStrip supplies
 * the block of scene pictures, and Html joins everything into the page, so both Add and SetStrip
 * have to be done before Html. In the browser kScript parses the embedded JSON and draws the
 * chosen frame from it. The JSON keys, element ids and sampling steps are therefore shared between
 * the C++ code and the script, and a change on one side needs the same change on the other.
 */
#include "view/report.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "frames/syntax.h"
#include "view/overlay.h"
#include "view/svg.h"

namespace tool {
namespace {

// kScript places curve and knee sample k at x = k / 64 with the 64 written out there, so changing
// this count alone would stretch the plotted curve.
constexpr int kCurvePoints = 65;  // curve samples at PQ inputs k/64

Json Rounded(double v, double scale) {
    return std::isfinite(v) ? Json(std::round(v * scale) / scale) : Json(nullptr);
}

// Copies raw register entries without scaling. The script divides the gain tables by 1024 itself
// when it draws them, so a stored 1024 shows as gain 1.
Json Ints(const uint16_t* t, int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) {
        a.push_back(t[i]);
    }
    return a;
}

// Keeps `text` from closing the script element it is embedded in.
std::string ScriptSafe(const std::string& text) {
    // Inside a JSON string "\/" is just another way to write "/", so JSON.parse gives back the
    // original text and nothing has to be undone in the script. A "<" that no "/" follows is
    // copied unchanged.
    std::string o;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
            o += "<\\/";
            // The slash is already in the output as part of the replacement, so it is skipped
            // here; otherwise it would appear twice.
            ++i;
        } else {
            o += text[i];
        }
    }
    return o;
}

// The ids and classes match the elements written by Html and SetStrip. The class "chosen" is not
// in the generated markup: the script's show() sets it on the strip figure whose frame range holds
// the frame on display.
const char* const kStyle = R"(
body { font-family: DejaVu Sans, Arial, sans-serif; margin: 16px; color: #222;
       background: #fafafa; font-size: 14px; }
h1 { font-size: 19px; margin: 0 0 10px 0; }
h2 { font-size: 16px; margin: 14px 0 6px 0; }
#top { display: flex; gap: 16px; align-items: flex-start; }
#top > div:first-child { flex: 1 1 auto; min-width: 600px; }
#summary { flex: 0 0 380px; }
#summary table { width: 100%; table-layout: fixed; }
#summary td { overflow-wrap: anywhere; vertical-align: top; }
#summary td:first-child { width: 44%; color: #555; }
#timeline { width: 100%; height: auto; cursor: crosshair; border: 1px solid #ddd;
            background: #fff; }
#timeline-legend { font-size: 13px; columns: 2; margin: 6px 0 0 0; padding: 0;
                   list-style: none; }
#timeline-legend li { margin: 2px 0; break-inside: avoid; }
#timeline-legend .swatch { vertical-align: middle; }
#summary table, #frame-values, #frame-static { border-collapse: collapse; font-size: 13px; }
#summary td, #frame-values td, #frame-static td { padding: 2px 8px;
                                                  border-bottom: 1px solid #e4e4e4; }
#frame-values td:first-child, #frame-static td:first-child { color: #555; }
#chooser { margin: 12px 0; font-size: 14px; }
#frame-message { color: #c92a2a; font-weight: bold; }
#frame-columns { display: flex; gap: 24px; align-items: flex-start; flex-wrap: wrap; }
#frame-plots svg { background: #fff; border: 1px solid #ddd; margin: 0 8px 8px 0; }
#frame-plots text { font-size: 11px; }
#frame-meta { font-size: 11px; max-height: 320px; overflow: auto; background: #fff;
              border: 1px solid #ddd; padding: 6px; }
#strip { display: flex; gap: 6px; overflow-x: auto; padding: 4px 0 8px 0; }
#strip figure { margin: 0; font-size: 11px; text-align: center; cursor: pointer;
                flex: 0 0 auto; padding: 2px; }
#strip figure.chosen { outline: 3px solid #1c5fb4; }
#strip img { display: inline-block; height: 68px; width: auto; margin: 0 1px; }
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
    if (note) { text(s, L, 31, note); }
    el('rect', {x: L, y: T, width: PW, height: PH, fill: '#fff', stroke: '#333'}, s);
    // Labels from the right end on; one that would run into its right neighbour (4000 beside
    // 10000 on a PQ axis) is left out, its grid line kept.
    var right = Infinity;
    xt.slice().reverse().forEach(function (t) {
      el('line', {x1: X(t[0]), x2: X(t[0]), y1: T, y2: T + PH, stroke: '#e4e4e4'}, s);
      var half = String(t[1]).length * 3.5;
      if (X(t[0]) + half + 2 <= right) {
        text(s, X(t[0]), T + PH + 14, t[1], 'middle');
        right = X(t[0]) - half;
      }
    });
    yt.forEach(function (t) {
      el('line', {x1: L, x2: L + PW, y1: Y(t[0]), y2: Y(t[0]), stroke: '#e4e4e4'}, s);
      text(s, L - 4, Y(t[0]) + 4, t[1], 'end');
    });
    text(s, L + PW / 2, T + PH + 32, xl, 'middle');
    var yt2 = text(s, 14, T + PH / 2, yl, 'middle');
    yt2.setAttribute('transform', 'rotate(-90 14 ' + (T + PH / 2) + ')');
    series.forEach(function (ser) {
      if (ser.level !== undefined) {
        el('line', {x1: L, x2: L + PW, y1: Y(ser.level), y2: Y(ser.level), stroke: ser.color,
                    'stroke-dasharray': '5 3', 'class': ser.cls}, s);
        return;
      }
      if (ser.dot) {
        el('rect', {x: X(ser.dot[0]) - 4, y: Y(ser.dot[1]) - 4, width: 8, height: 8,
                    fill: ser.color, 'class': ser.cls}, s);
        return;
      }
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
  function pq(nits) {
    var m1 = 2610 / 16384, m2 = 2523 / 4096 * 128, c1 = 3424 / 4096, c2 = 2413 / 4096 * 32,
        c3 = 2392 / 4096 * 32, l = Math.pow(Math.max(nits, 0) / 10000, m1);
    return Math.pow((c1 + c2 * l) / (1 + c3 * l), m2);
  }
  // Figures as people read them: whole nits from 100 up, three digits below.
  function grouped(v) { return Math.round(v).toLocaleString('en-US'); }
  function nits(v) {
    if (v === null || v === undefined) { return 'none'; }
    return (v >= 100 ? grouped(v) : String(+v.toPrecision(3))) + ' nits';
  }
  function ratio(v) { return v === null ? 'none' : String(+v.toPrecision(3)) + ' ×'; }
  function gain(v) { return v === null ? 'none' : 'gain ' + v.toFixed(2); }
  function yesNo(v) { return v ? 'yes' : 'no'; }
  var CONTENT = {'cuva-pq': 'CUVA dynamic metadata, PQ signal',
                 'cuva-hlg': 'CUVA dynamic metadata, HLG signal',
                 'hdr10': 'HDR10 (PQ, static metadata)', 'hlg': 'HLG', 'sdr': 'SDR'};
  var FROM = {'maximum_maxrgb': 'the metadata\'s maximum_maxrgb', 'maxCll': 'MaxCLL',
              'mastering': 'the mastering display peak'};
  function code(f, key) {
    return f.meta && f.meta[key] !== undefined ? ' (12-bit PQ code ' + f.meta[key] + ')' : '';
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
  var svg = document.getElementById('timeline');
  var FIRST = +svg.getAttribute('data-first'), END = +svg.getAttribute('data-end');
  var cursor = el('line', {id: 'cursor', y1: +svg.getAttribute('data-plot-top') - 4,
                           y2: +svg.getAttribute('data-plot-top') +
                               +svg.getAttribute('data-plot-height') + 4,
                           stroke: '#111', 'stroke-width': 1.5, visibility: 'hidden'}, svg);
  var current = null;
  function rows(table, list) {
    table.innerHTML = '';
    list.forEach(function (kv) {
      var tr = document.createElement('tr');
      var a = document.createElement('td'); a.textContent = kv[0]; tr.appendChild(a);
      var b = document.createElement('td'); b.textContent = kv[1];
      if (kv[2]) { b.id = kv[2]; b.setAttribute('data-value', String(kv[3])); }
      tr.appendChild(b); table.appendChild(tr);
    });
  }
  function staticRows(st) {
    if (!st) { return [['Static metadata', 'none']]; }
    var out = [];
    function xy(p) { return '(' + p[0].toFixed(4) + ', ' + p[1].toFixed(4) + ')'; }
    if (st.masteringPrimaries) {
      var p = st.masteringPrimaries;
      out.push(['Mastering primaries', 'red ' + xy(p.red) + ', green ' + xy(p.green) +
                ', blue ' + xy(p.blue)]);
      out.push(['Mastering white point', xy(st.whitePoint)]);
    }
    out.push(['Mastering luminance', (st.minMasteringLum !== undefined ?
              String(+st.minMasteringLum.toPrecision(3)) + ' to ' : 'maximum ') +
              grouped(st.maxMasteringLum) + ' nits']);
    function light(v) { return v === 0 ? '0 (not known)' : grouped(v) + ' nits'; }
    out.push(['MaxCLL', light(st.maxCll)]);
    out.push(['MaxFALL', light(st.maxFall)]);
    return out;
  }
  function show(index, why) {
    var msg = document.getElementById('frame-message');
    msg.textContent = '';
    if (frames().length === 0) { return; }
    var f = nearest(index), r = f.row;
    current = f;
    var head = document.getElementById('frame-title');
    head.textContent = 'Frame ' + r.index + ' (' + r.name + ')' +
      (r.index !== index ? ' - the embedded frame nearest to ' + index : '') +
      (why ? ' - ' + why : '');
    var x = +svg.getAttribute('data-plot-left') +
            (r.index + 0.5 - FIRST) / (END - FIRST) * +svg.getAttribute('data-plot-width');
    cursor.setAttribute('x1', x.toFixed(1));
    cursor.setAttribute('x2', x.toFixed(1));
    cursor.setAttribute('data-frame', String(r.index));
    cursor.setAttribute('visibility', 'visible');
    var clipText = r.clips ? 'yes: content from ' + nits(r.clipsAboveNits) + ' to ' +
        nits(r.contentPeakNits) + ' lands on the screen peak' :
        (r.contentPeakNits === null ? 'none' : 'no');
    rows(document.getElementById('frame-values'), [
      ['Content', CONTENT[r.content] || r.content],
      ['Accepted', r.accepted ? 'yes' : 'no: ' + r.reason],
      ['Content peak', nits(r.contentPeakNits) +
           (r.contentPeakFrom ? ', from ' + FROM[r.contentPeakFrom] : '') +
           code(f, 'maximum_maxrgb'), 'frame-content-peak', r.contentPeakNits],
      ['Screen peak', nits(r.screenPeakNits)],
      ['Compression (content peak / screen peak)', ratio(r.compression)],
      ['Curve output at the content peak', nits(r.outNitsAtContentPeak)],
      ['Clips', clipText, 'frame-clips', r.clips],
      ['Clipped pixels (measured on the picture)', r.clippedPixelShare === null ?
           'not measured (frames, not a clip)' :
           String(+(100 * r.clippedPixelShare).toPrecision(3)) + ' %'],
      ['Source peak (the curve\'s estimate of the content peak)', nits(r.sourcePeakNits),
       'frame-source-peak', r.sourcePeakNits],
      ['Curve output at the source peak', nits(r.outNitsAtSourcePeak)],
      ['Chosen parameter set', r.chosenSet === null ? 'none' :
           r.chosenSet + ' (made for ' + nits(r.chosenSetPeakNits) + ')'],
      ['Average maxrgb', nits(r.average_maxrgbNits) + code(f, 'average_maxrgb')],
      ['Curve output at the average', nits(r.outNitsAtAverage) +
           (r.gainAtAverage === null ? '' : ', ' + gain(r.gainAtAverage))],
      ['Curve output at 100 nits', nits(r.outNitsAt100) + ', ' + gain(r.gainAt100)],
      ['Curve output at 203 nits', nits(r.outNitsAt203) + ', ' + gain(r.gainAt203)],
      ['Saturation mapping', r.saturation ? 'on' + (r.saturationGains.length ?
           ' (metadata gains ' + r.saturationGains.join(', ') + ')' : '') : 'off'],
      ['Curve or tables changed', yesNo(r.changed)]]);
    rows(document.getElementById('frame-static'), staticRows(f.static));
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
      series.push({level: pq(r.screenPeakNits), color: '#2b8a3e', cls: 'screen-peak'});
      series.push({points: pts, color: '#1c5fb4', width: 2, cls: 'frame-curve'});
      if (r.contentPeakNits !== null && r.outNitsAtContentPeak !== null) {
        series.push({dot: [pq(r.contentPeakNits), pq(r.outNitsAtContentPeak)], color: '#c92a2a',
                     cls: 'content-peak'});
      }
      var note = 'red square: content peak; green dashes: screen peak';
      plots.appendChild(panel('frame-curve', 'Tone curve (as the luma tables use it)',
                              'input, nits (PQ-spaced)', 'output, nits', 0, 1, 0, 1, TICKS, TICKS,
                              series, note));
    } else {
      var p = document.createElement('p'); p.className = 'note';
      p.textContent = 'This frame has no tone curve (' + r.content + ').'; plots.appendChild(p);
    }
    function gains(t, x) { return t.map(function (v, i) { return [x(i), v / 1024]; }); }
    function top(t) { return Math.max(1.2, Math.max.apply(null, t) / 1024 * 1.05); }
    var lumaTop = Math.max(top(f.fine), top(f.coarse));  // one scale for both tables
    plots.appendChild(panel('frame-luma-fine', 'Luma gains, fine table', 'input code', 'gain',
      1, 2017, 0, lumaTop, linear(0, 2000, 4), linear(0, lumaTop, 4),
      [{points: gains(f.fine, function (i) { return 1 + 32 * i; }), color: '#1c5fb4', width: 2,
        cls: 'luma'}]));
    plots.appendChild(panel('frame-luma-coarse', 'Luma gains, coarse table', 'input code', 'gain',
      2017, 67297, 0, lumaTop, linear(0, 65536, 4), linear(0, lumaTop, 4),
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
    var strip = document.querySelectorAll('#strip figure');
    for (var s = 0; s < strip.length; s++) {
      var a = +strip[s].getAttribute('data-first'), b = +strip[s].getAttribute('data-end');
      strip[s].className = r.index >= a && r.index < b ? 'chosen' : '';
      if (strip[s].className) {
        // The chosen scene in sight within the strip (the page itself does not move).
        var box = strip[s].parentNode;
        box.scrollLeft = strip[s].offsetLeft - box.offsetLeft - 8;
      }
    }
  }
  // A typed frame number: a whole number inside the run, or a message and no change.
  function choose() {
    var v = document.getElementById('frame-number').value.trim();
    var msg = document.getElementById('frame-message');
    if (!/^[0-9]+$/.test(v)) {
      msg.textContent = '"' + v + '" is not a frame number';
      return;
    }
    var i = +v;
    if (i < FIRST || i >= END) {
      msg.textContent = 'frame ' + i + ' is outside this run (frames ' + FIRST + ' to ' +
                        (END - 1) + ')';
      return;
    }
    show(i);
  }
  svg.addEventListener('click', function (ev) {
    var box = svg.getBoundingClientRect(), vb = svg.viewBox.baseVal;
    var x = (ev.clientX - box.left) * vb.width / box.width;
    var left = +svg.getAttribute('data-plot-left'), width = +svg.getAttribute('data-plot-width');
    var i = Math.floor(FIRST + (x - left) / width * (END - FIRST));
    show(Math.min(Math.max(i, FIRST), END - 1));
  });
  document.getElementById('frame-go').addEventListener('click', choose);
  document.getElementById('frame-number').addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter') { choose(); }
  });
  var figures = document.querySelectorAll('#strip figure');
  for (var k = 0; k < figures.length; k++) {
    figures[k].addEventListener('click', function (ev) {
      show(+ev.currentTarget.getAttribute('data-frame'));
    });
  }
  document.getElementById('download').addEventListener('click', function () {
    var doc = {summary: JSON.parse(document.getElementById('summary-data').textContent),
               frame: current ? current.row : null};
    var a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([JSON.stringify(doc, null, 1)],
                                          {type: 'application/json'}));
    a.download = current ? 'frame-' + current.row.index + '.json' : 'summary.json';
    document.body.appendChild(a);
    a.click();
    a.remove();
  });
  var chooser = document.getElementById('chooser');
  show(+chooser.getAttribute('data-initial-frame'), chooser.getAttribute('data-initial-why'));
  window.tavrelShowFrame = show;
})();
)";

// The static metadata a frame carries (null without any), as the page shows it.
Json StaticToJson(const FrameInput& in) {
    // Serves two readers: Add stores the result per embedded frame for the script's staticRows(),
    // and the first result that is not null feeds the static rows of the summary table in Html.
    // Both use these key names.
    const hdmd::StaticMetadata& sm = in.info.staticMetadata;
    // One flag equal to 1 is enough to go on. The luminance and light level values are then
    // written whichever flag it was, so a value of 0 can appear here; the page shows 0 for MaxCLL
    // and MaxFALL as "0 (not known)".
    if (sm.metadataFlag != 1 && sm.masteringFlag != 1 && sm.contentLightFlag != 1) {
        return nullptr;
    }
    Json o = Json::object();
    o["maxMasteringLum"] = sm.maxMasteringLum;
    o["maxCll"] = sm.maxCll;
    o["maxFall"] = sm.maxFall;
    const MasteringColour& c = in.mastering;
    // A negative minimum means there is none. The key is then left out, and both readers switch
    // from "0.005 to 1,000 nits" to "maximum 1,000 nits".
    if (c.minNits >= 0) {
        o["minMasteringLum"] = c.minNits;
    }
    // Primaries and white point are written together or not at all, so readers test only for
    // masteringPrimaries before they read whitePoint.
    if (c.hasPrimaries) {
        // The order of the names fixes the meaning of the rows of c.primaries: row 0 is red, row 1
        // green, row 2 blue.
        static const char* const kNames[3] = {"red", "green", "blue"};
        Json p = Json::object();
        for (int k = 0; k < 3; ++k) {
            p[kNames[k]] = Json::array({c.primaries[k][0], c.primaries[k][1]});
        }
        o["masteringPrimaries"] = p;
        o["whitePoint"] = Json::array({c.whitePoint[0], c.whitePoint[1]});
    }
    return o;
}

// 3000 as "3,000".
std::string Grouped(size_t v) {
    std::string d = std::to_string(v);
    // Works from the right end, so an inserted comma shifts only digits already dealt with and
    // `at` stays a valid position. For 1234567, at = 7 inserts at 4 to give "1234,567", at = 4
    // inserts at 1 to give "1,234,567", and at = 1 ends the loop. Three digits or fewer pass
    // through unchanged.
    for (size_t at = d.size(); at > 3; at -= 3) {
        d.insert(at - 3, ",");
    }
    return d;
}

// Lists [first, last] pairs, both ends included, and shortens the list after kShown entries. The
// pairs [3, 3] and [7, 9] give "3, 7-9". No ranges and notListed = 0 give an empty string.
std::string Ranges(const Json& ranges, size_t notListed) {
    constexpr size_t kShown = 12;
    std::string v;
    for (size_t k = 0; k < ranges.size() && k < kShown; ++k) {
        const size_t a = ranges[k][0].get<size_t>();
        const size_t b = ranges[k][1].get<size_t>();
        v += (v.empty() ? "" : ", ") + std::to_string(a) + (a != b ? "-" + std::to_string(b) : "");
    }
    // Counts ranges, not frames: those beyond kShown plus those the caller reports as missing from
    // the list. With 15 ranges and notListed = 4 the text ends in " and 7 more". The comparison
    // comes before the subtraction because size_t would wrap around for a list shorter than
    // kShown.
    const size_t more = (ranges.size() > kShown ? ranges.size() - kShown : 0) + notListed;
    if (more > 0) {
        v += " and " + Grouped(more) + " more";
    }
    return v;
}

}  // namespace

// Picks the frame the page opens on and writes the reason into `why`, which the script appends to
// the frame heading. It searches figures_, which holds only embedded frames, so the page can show
// exactly the frame returned here. Every return path sets `why`; an empty string makes the script
// leave the reason out.
size_t Report::InitialFrame(std::string* why) const {
    // Of the embedded frames: the first the screen clips, else the most compressed.
    for (const Figures& f : figures_) {
        if (f.clips) {
            *why = "the first embedded frame the screen clips";
            return f.index;
        }
    }
    const Figures* most = nullptr;
    for (const Figures& f : figures_) {
        // A compression that is NaN or infinite is passed over, since comparing with NaN is false
        // and one stored as the first candidate would block the rest. The strict comparison keeps
        // the earlier frame when two are equal.
        if (std::isfinite(f.compression) &&
            (most == nullptr || f.compression > most->compression)) {
            most = &f;
        }
    }
    if (most != nullptr) {
        *why = "the most compressed embedded frame";
        return most->index;
    }
    *why = "";
    // Reached when no embedded frame clips or has a finite compression. With nothing embedded the
    // answer is 0, and the script's show() returns early on an empty frame list.
    return figures_.empty() ? 0 : figures_.front().index;
}

// Encodes three bytes as four digits of 6 bits and pads the last group with "=", which is the form
// a data: URI expects for the strip pictures. Empty input gives an empty string.
std::string Base64(const std::string& bytes) {
    static const char* const kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    // Exactly the final length: the number of groups, rounded up, times four. Four bytes make (4 +
    // 2) / 3 = 2 groups and so 8 characters.
    o.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Number of real bytes in this group: 3, except that the last group may have 1 or 2.
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k) {
            // The cast to uint8_t matters where char is signed: a byte of 0x80 or above would
            // otherwise be sign-extended and overwrite the bits of the bytes before it. Missing
            // bytes count as zero.
            v = v << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
        }
        for (size_t k = 0; k < 4; ++k) {
            // n bytes fill n + 1 digits, and the rest are "=". The single byte "M" (77) gives v =
            // 0x4D0000, whose first two digits are 19 and 16, so the output is "TQ==".
            o += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return o;
}

// Builds the strip markup once and keeps it in strip_, replacing what an earlier call left; Html
// inserts it as it stands. Each figure carries a frame range and the frame to show when it is
// clicked, which the script reads back from the data attributes.
void Report::SetStrip(std::vector<StripPicture> strip, const std::string& note) {
    strip_ = "<h2>Scenes</h2>\n<div id=\"strip\">\n";
    for (const StripPicture& p : strip) {
        // p.end is one past the last frame, while the visible text names the last frame itself:
        // first = 10 and end = 25 read "10-24". The range must not be empty, because end = 0 would
        // wrap around in the subtraction. The data-end attribute keeps the exclusive end, which is
        // how the script tests it.
        const std::string range = std::to_string(p.first) + "-" + std::to_string(p.end - 1);
        strip_ += "<figure data-first=\"" + std::to_string(p.first) + "\" data-end=\"" +
                  std::to_string(p.end) + "\" data-frame=\"" + std::to_string(p.frame) +
                  "\" title=\"frames " + range + "\"><img alt=\"frame " + std::to_string(p.frame) +
                  ", tone mapped and plain\" src=\"data:image/png;base64," + Base64(p.pair) +
                  "\"><img alt=\"frame " + std::to_string(p.frame) +
                  ", clipped pixels in magenta\" src=\"data:image/png;base64," + Base64(p.marked) +
                  "\"><figcaption>frame " + std::to_string(p.frame) + " (frames " + range +
                  ")</figcaption></figure>\n";
    }
    // The note is free text and is escaped here, because Html adds strip_ without further
    // escaping. The rest of the block is made of numbers and Base64 digits, which need none.
    strip_ += "</div>\n<p class=\"note\" id=\"strip-note\">" + XmlEscape(note) + "</p>\n";
}

// Takes one frame, in ascending order of index, since the script finds frames by binary search
// over the embedded list. The timeline and the summary get the frame before any thinning, so their
// figures cover the whole run even where the frame's details are not embedded. The runner must
// still hold the results of this same frame, as its input, tables and engine are read here.
void Report::Add(const FrameStats& s, StatsRunner& runner) {
    timeline_.Add(s);
    summary_.Add(s);
    // A scene starts where the summary sees a scene-like change, or where the content's peak or
    // average moves by a tenth or more.
    auto jumps = [](double a, double b) {
        // A value that appears or disappears counts as a jump; two values that are both missing do
        // not. After a last value of 1000, 1150 is a jump because it exceeds 1100, and 900 is one
        // because it lies below 909.1, while 950 is not.
        return std::isfinite(a) != std::isfinite(b) ||
               (std::isfinite(a) && (a > b * 1.1 || a < b / 1.1));
    };
    // The first frame starts a scene whatever it holds. sceneChanged() is asked after
    // summary_.Add, so its answer takes this frame into account. For a frame that did not run,
    // only the summary's answer counts, since its peak and average are not compared.
    if (sceneStarts_.empty() || summary_.sceneChanged() ||
        (s.ran && (jumps(s.contentPeakNits, lastPeak_) || jumps(s.avgNits, lastAverage_)))) {
        sceneStarts_.push_back(s.index);
    }
    // Frames that did not run leave the last values alone, so the next one that runs is compared
    // with the last one that ran. The comparison is from frame to frame, not with the start of the
    // scene: a slow drift of a few percent per frame does not trip jumps().
    if (s.ran) {
        lastPeak_ = s.contentPeakNits;
        lastAverage_ = s.avgNits;
    }
    // Tried again on each frame until one carries static metadata, and done before the early
    // return below, so a frame that is not embedded can supply it too. The frame number is kept
    // because the summary table names it.
    if (firstStatic_.is_null()) {
        firstStatic_ = StaticToJson(runner.input());
        if (!firstStatic_.is_null()) {
            firstStaticFrame_ = s.index;
        }
    }
    // The position counts calls to Add and can differ from s.index, for example when a run starts
    // at a later frame. It advances for frames that did not run as well, so such a frame leaves a
    // gap in the embedded list and its neighbour does not take its place.
    const size_t p = position_++;
    if (p % stride_ != 0 || !s.ran) {
        return;
    }
    tavrel::TavrelAlgo& e = runner.engine();
    const hdmd::HdrRegister& reg = runner.result().reg;
    Json f = Json::object();
    f["row"] = StatsToJson(s);
    // Without a curve the key is left out, and the script shows a note in place of the tone curve
    // panel. The knee is added only for a static curve and is drawn as a thin grey line beneath
    // the main one.
    if (s.cuvaCurve || s.staticCurve) {
        Json c = Json::array();
        Json k = Json::array();
        for (int i = 0; i < kCurvePoints; ++i) {
            // Sample i lies at PQ input i / 64.0, so the first is at 0 and the last, i = 64, at
            // exactly 1. The division must be in floating point: i / 64 would give 0 for all but
            // the last sample.
            c.push_back(Rounded(TableCurve(e, i / 64.0), 1e6));
            if (s.staticCurve) {
                k.push_back(Rounded(KneeCurve(e, i / 64.0), 1e6));
            }
        }
        f["curve"] = c;
        if (s.staticCurve) {
            f["knee"] = k;
        }
    }
    // The tables go out without their input positions. The script rebuilds these from the entry
    // number: 1 + 32 * i for the fine table, 2017 + 256 * i for the coarse one and satLevel(j) for
    // saturation. A change to the layout of the tables has to be repeated there.
    f["fine"] = Ints(reg.lumaLutFine, hdmd::kLumaFineSize);
    f["coarse"] = Ints(reg.lumaLutCoarse, hdmd::kLumaCoarseSize);
    f["sat"] = Ints(reg.satLut, hdmd::kSatSize);
    // Without decoded metadata the key is missing; the page then prints "no CUVA metadata" and
    // leaves the 12-bit PQ codes out of the value table.
    if (runner.decoded()) {
        f["meta"] = MetadataToJson(runner.metadata());
    }
    // Taken from this frame, unlike firstStatic_, so the page can show static metadata that
    // changes during a run.
    const Json st = StaticToJson(runner.input());
    if (!st.is_null()) {
        f["static"] = st;
    }
    // Stored as finished JSON text together with its position, which the thinning below needs. The
    // entry in figures_ has to be added in the same step: the two vectors are parallel, and entry
    // i of each describes the same frame.
    embedded_.emplace_back(p, f.dump());
    figures_.push_back({s.index, s.clips, s.compression});
    if (embedded_.size() > kReportMaxEmbedded) {
        // Keep the frames at multiples of twice the stride: one frame in 2K.
        std::vector<std::pair<size_t, std::string>> kept;
        std::vector<Figures> keptFigures;
        for (size_t i = 0; i < embedded_.size(); ++i) {
            // Stored positions are multiples of stride_, so this drops the odd multiples. With
            // stride 1, positions 0, 1, 2, 3, 4 shrink to 0, 2, 4, and with the stride then at 2
            // the next position considered is 6. The frame just added may itself be dropped.
            if (embedded_[i].first % (2 * stride_) == 0) {
                kept.push_back(std::move(embedded_[i]));
                // Copied under the same test as the text, so that both vectors keep the same
                // length and order.
                keptFigures.push_back(figures_[i]);
            }
        }
        embedded_.swap(kept);
        figures_.swap(keptFigures);
        // Doubled only after the loop, whose test works from the old stride. From here on the
        // check at the top of the embedding part selects the same positions as the thinning did.
        stride_ *= 2;
    }
}

// Writes the page from top to bottom and changes no member. The order matters at the end: kScript
// runs as soon as the browser reaches it and looks up the timeline, the chooser and the data
// blocks by id, so these must already stand in the document.
std::string Report::Html(const std::string& title) const {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Nothing may be fetched: no other origin, no images, scripts or styles but these.
    h += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:\">\n";
    h +=
        "<title>" + XmlEscape(title) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    h += "<h1>" + XmlEscape(title) + "</h1>\n<div id=\"top\">\n<div>\n";
    // The script uses this drawing as its frame selector: it expects an element with the id
    // "timeline" and reads the frame range and plot area from its data attributes to turn a click
    // into a frame number and to place the cursor line.
    h += timeline_.Svg(title, false);
    h += timeline_.LegendHtml();
    h += "</div>\n<div id=\"summary\">\n<h2>Summary</h2>\n<table>\n";
    // Used twice, for the table rows below and for the summary-data block, so the visible table
    // and the JSON download rest on the same figures.
    const Json sum = summary_.ToJson();
    // Label and value are escaped here, so callers pass plain text. The id goes in unescaped and
    // has to be a plain word; it becomes "summary-" plus the id.
    auto row = [&](const std::string& id, const std::string& label, const std::string& value) {
        h += "<tr><td>" + XmlEscape(label) + "</td><td id=\"summary-" + id + "\">" +
             XmlEscape(value) + "</td></tr>\n";
    };
    const size_t frames = sum["frames"].get<size_t>();
    auto share = [&](size_t n) {
        char buf[32];
        // A run without frames gives 0 instead of a division by zero. 3 of 120 frames give " (2.5
        // %)", with the leading space included so that the text can follow a count directly.
        std::snprintf(buf, sizeof(buf), " (%.3g %%)", frames ? 100.0 * n / frames : 0.0);
        return std::string(buf);
    };
    row("frames", "Frames", Grouped(frames));
    const size_t refused = sum["refusedFrames"].get<size_t>();
    // Share and ranges are added only when frames were refused. Four refused frames out of 400
    // read "4 (1 %): 3, 7-9"; with none the cell is just "0".
    row("refusedFrames", "Refused frames",
        Grouped(refused) +
            (refused ? share(refused) + ": " +
                           Ranges(sum["refusedRanges"], sum["refusedRangesNotListed"].get<size_t>())
                     : ""));
    row("distinctCurves", "Distinct curves", Grouped(sum["distinctCurves"].get<size_t>()));
    row("curveChanges", "Curve changes", Grouped(sum["curveChanges"].get<size_t>()));
    row("sceneChanges", "Scene-like changes (source peak or parameter set jumps)",
        Grouped(sum["sceneChanges"].get<size_t>()));
    // The value is not a number when no frame gave a compression. The frame number that belongs to
    // it is therefore read only inside this branch.
    if (sum["largestCompression"].is_number()) {
        char buf[96];
        std::snprintf(buf, sizeof(buf), "%.3g × (content peak / screen peak), frame %zu",
                      sum["largestCompression"].get<double>(),
                      sum["largestCompressionFrame"].get<size_t>());
        row("largestCompression", "Largest compression", buf);
    } else {
        row("largestCompression", "Largest compression", "none");
    }
    const size_t clipping = sum["clippingFrames"].get<size_t>();
    // The number of the first clipping frame is read only when the count is above zero, since
    // there is no such frame otherwise.
    row("clippingFrames", "Frames the screen clips",
        Grouped(clipping) + (clipping ? share(clipping) + ", the first: frame " +
                                            std::to_string(sum["firstClippingFrame"].get<size_t>())
                                      : ""));
    if (!firstStatic_.is_null()) {
        const Json& st = firstStatic_;
        // The form used when no minimum is known; the next step replaces it with a range, such as
        // "0.005 to 1,000 nits", when the key is present.
        std::string m = "maximum " + Grouped(st["maxMasteringLum"].get<uint32_t>()) + " nits";
        if (st.contains("minMasteringLum")) {
            m = FormatNumber("%.4g", st["minMasteringLum"].get<double>()) + " to " +
                Grouped(st["maxMasteringLum"].get<uint32_t>()) + " nits";
        }
        // Written by hand because row() makes two cells, while this heading spans both columns. It
        // says which frame the values come from, as later frames may carry others.
        h += "<tr><td colspan=\"2\" class=\"note\">Static metadata, from frame " +
             std::to_string(firstStaticFrame_) + ":</td></tr>\n";
        row("masteringLuminance", "Mastering luminance", m);
        if (st.contains("masteringPrimaries")) {
            auto xy = [](const Json& p) {
                return "(" + FormatNumber("%.4f", p[0].get<double>()) + ", " +
                       FormatNumber("%.4f", p[1].get<double>()) + ")";
            };
            const Json& p = st["masteringPrimaries"];
            row("masteringPrimaries", "Mastering primaries",
                "red " + xy(p["red"]) + ", green " + xy(p["green"]) + ", blue " + xy(p["blue"]));
            row("whitePoint", "Mastering white point", xy(st["whitePoint"]));
        }
        // The same wording as light() in the script's staticRows(), so a zero reads alike in the
        // summary and in the table of the chosen frame.
        auto light = [](uint32_t v) {
            return v == 0 ? std::string("0 (not known)") : Grouped(v) + " nits";
        };
        row("maxCll", "MaxCLL", light(st["maxCll"].get<uint32_t>()));
        row("maxFall", "MaxFALL", light(st["maxFall"].get<uint32_t>()));
    } else {
        row("static", "Static metadata", "none");
    }
    h += "</table>\n<p class=\"note\">The figures by their names: the JSON download.</p>\n";
    h += "</div>\n</div>\n";
    h += strip_;
    std::string why;
    const size_t initial = InitialFrame(&why);
    // The script's last step reads these two attributes and calls show() with them. The same
    // number also fills the input box and the heading further down, so they agree before the
    // script has run.
    h += "<div id=\"chooser\" data-initial-frame=\"" + std::to_string(initial) +
         "\" data-initial-why=\"" + XmlEscape(why) +
         "\">Frame <input type=\"text\" inputmode=\"numeric\" id=\"frame-number\" size=\"8\" "
         "value=\"" +
         std::to_string(initial) +
         "\"> <button id=\"frame-go\">show</button> <span id=\"frame-message\"></span> "
         "<button id=\"download\">Download the summary and this frame as JSON</button> "
         "<span class=\"note\" id=\"embedded-note\" data-stride=\"" +
         std::to_string(stride_) + "\">";
    // After thinning, a typed or clicked number may have no embedded data. The script's nearest()
    // then picks the closest embedded frame and says so in the heading, and this note tells the
    // reader why.
    h += stride_ == 1 ? std::string("every frame is embedded; click the timeline or give a number")
                      : "one frame in " + std::to_string(stride_) +
                            " is embedded (the timeline holds every frame); the nearest "
                            "embedded frame is shown";
    h += "</span></div>\n<h2 id=\"frame-title\">Frame " + std::to_string(initial) + "</h2>\n";
    // Left empty on purpose: show() fills these elements and clears them again for the next frame
    // chosen.
    h += "<div id=\"frame-columns\"><table id=\"frame-values\"></table>\n"
         "<table id=\"frame-static\"></table></div>\n<div id=\"frame-plots\"></div>\n";
    h += "<h2>Decoded metadata (statistics as 12-bit PQ codes)</h2>\n<pre "
         "id=\"frame-meta\"></pre>\n";
    // ScriptSafe is used here and not XmlEscape, because a browser does not decode entities inside
    // a script element: an escaped quote would reach JSON.parse as literal text and fail.
    h += "<script type=\"application/json\" id=\"summary-data\">" + ScriptSafe(sum.dump()) +
         "</script>\n";
    Json ticks = Json::array();
    for (const Tick& t : NitsPqTicks()) {
        char buf[16];
        // ticks.size() serves as the index, as one entry is pushed per pass. This relies on
        // NitsPqTicks() returning its ticks in the order of kNitsTicks and no more of them. The
        // label is the bare nits value, not the longer one in t.label, since the script's panels
        // are narrow and drop labels that would collide.
        std::snprintf(buf, sizeof(buf), "%g", kNitsTicks[ticks.size()]);
        ticks.push_back(Json::array({t.value, buf}));
    }
    h += "<script type=\"application/json\" id=\"nits-ticks\">" + ticks.dump() + "</script>\n";
    h += "<script type=\"application/json\" id=\"frame-data\">[";
    // The entries are already JSON text, so the array is put together by hand, with commas between
    // entries and none after the last, which JSON.parse would reject. With no entries the result
    // is "[]", a valid empty list.
    for (size_t i = 0; i < embedded_.size(); ++i) {
        h += (i ? ",\n" : "\n") + ScriptSafe(embedded_[i].second);
    }
    // The script comes last, when the elements it looks up have been parsed. kScript is program
    // text and not data, so it is inserted as it is and must not itself contain a closing script
    // tag.
    h += "]</script>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
    return h;
}

}  // namespace tool
