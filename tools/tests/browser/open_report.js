// Opens a tavrel report in the system Chromium and prints what the page did, as JSON:
// console errors, requests other than the page itself, the first paint, the timeline's shapes,
// the frame the page opens on, the legend's text size, the picture strip, and after choosing a
// frame by number (and refused numbers), the values, labels and cursor the page shows.
//   node open_report.js CHROMIUM REPORT.html FRAME [SCREENSHOT.png]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

async function main() {
  const [chromium, report, frame, screenshot] = process.argv.slice(2);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrel-chromium-'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: true, args, userDataDir: profile,
  });
  const out = {consoleErrors: [], requests: []};
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1500, height: 1100});
    const url = 'file://' + path.resolve(report);
    page.on('console', (m) => { if (m.type() === 'error') out.consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => out.consoleErrors.push(String(e)));
    // The page's own images are data: URLs, which load nothing.
    page.on('request', (r) => {
      if (r.url() !== url && !r.url().startsWith('data:')) out.requests.push(r.url());
    });
    await page.goto(url, {waitUntil: 'load', timeout: 60000});
    out.firstPaintMs = await page.evaluate(() => {
      const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint') ||
                performance.getEntriesByType('paint')[0];
      const nav = performance.getEntriesByType('navigation')[0];
      return p ? p.startTime : (nav ? nav.domContentLoadedEventEnd : null);
    });
    out.timelinePolygons = await page.$$eval('#timeline polygon.series', (l) => l.length);
    out.timelineTicks =
        await page.$$eval('#timeline .nits-tick', (l) => l.map((t) => t.textContent));
    out.initialTitle = await page.$eval('#frame-title', (e) => e.textContent);
    out.initialCurves = await page.$$eval('#frame-curve polyline.frame-curve', (l) => l.length);
    out.legendFontPx = await page.$$eval('#timeline-legend li', (l) => l.map(
        (e) => parseFloat(getComputedStyle(e).fontSize)));
    out.legendTexts = await page.$$eval('#timeline-legend li', (l) => l.map((e) => e.textContent));
    out.stripFigures = await page.$$eval('#strip figure', (l) => l.map((f) => ({
      first: +f.getAttribute('data-first'), end: +f.getAttribute('data-end'),
      images: Array.from(f.querySelectorAll('img')).map((i) => ({
        loaded: i.complete && i.naturalWidth > 0, png: i.getAttribute('src').startsWith(
            'data:image/png;base64,')})),
    })));
    // Numbers the page must refuse, with a message and the frame left as it was.
    out.refused = [];
    for (const v of ['abc', '99999999', '-1']) {
      await page.$eval('#frame-number', (e, x) => { e.value = x; }, v);
      await page.click('#frame-go');
      out.refused.push({value: v, message: await page.$eval('#frame-message', (e) => e.textContent),
                        title: await page.$eval('#frame-title', (e) => e.textContent)});
    }
    await page.$eval('#frame-number', (e, v) => { e.value = v; }, frame);
    await page.click('#frame-go');
    out.frameTitle = await page.$eval('#frame-title', (e) => e.textContent);
    out.sourcePeak = await page.$eval('#frame-source-peak', (e) => e.getAttribute('data-value'))
                         .catch(() => null);
    out.curveDrawn = await page.$$eval('#frame-curve polyline.frame-curve', (l) => l.length);
    out.saturationDrawn = await page.$$eval('#frame-saturation polyline.sat', (l) => l.length);
    out.saturationOff = await page.$$eval('#saturation-off', (l) => l.length);
    out.labels = await page.$$eval('#frame-values td:first-child', (l) => l.map((e) => e.textContent));
    out.values = await page.$$eval('#frame-values td:last-child', (l) => l.map((e) => e.textContent));
    out.cursor = await page.$eval('#cursor', (c) => ({
      frame: c.getAttribute('data-frame'), visibility: c.getAttribute('visibility'),
      x: +c.getAttribute('x1')}));
    out.chosenFigures = await page.$$eval('#strip figure.chosen', (l) => l.length);
    out.staticLabels = await page.$$eval('#frame-static td:first-child',
                                         (l) => l.map((e) => e.textContent));
    // The same frame clicked on the timeline: the middle of its column.
    await page.$eval('#frame-title', (e) => { e.textContent = ''; });
    const at = await page.$eval('#timeline', (svg, f) => {
      const box = svg.getBoundingClientRect();
      const vb = svg.viewBox.baseVal;
      const first = +svg.getAttribute('data-first');
      const end = +svg.getAttribute('data-end');
      const x = +svg.getAttribute('data-plot-left') +
                (f + 0.5 - first) / (end - first) * +svg.getAttribute('data-plot-width');
      return {x: box.left + x * box.width / vb.width, y: box.top + box.height * 0.4};
    }, +frame);
    await page.mouse.click(at.x, at.y);
    out.clickedTitle = await page.$eval('#frame-title', (e) => e.textContent);
    // A scene of the picture strip clicked: its frame is shown.
    if ((await page.$$('#strip figure')).length > 0) {
      await page.click('#strip figure:last-child');
      out.stripClickedTitle = await page.$eval('#frame-title', (e) => e.textContent);
      out.stripClickedFrame = await page.$eval('#strip figure:last-child',
                                               (f) => f.getAttribute('data-frame'));
    }
    await page.$eval('#frame-number', (e, v) => { e.value = v; }, frame);
    await page.click('#frame-go');
    if (screenshot) {
      await page.screenshot({path: screenshot});
    }
  } finally {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}

main().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
