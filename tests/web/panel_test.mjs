// SPDX-License-Identifier: GPL-2.0-or-later
// The front panel in a real browser: headless Chromium, driven by
// puppeteer-core, against pulvane --serve recording to a trace (no port is
// touched). A listing with a kana and a character the X1 lacks is checked,
// its fault found where Check names it, fixed and sent to its end; a second
// listing is stopped mid-way and offers its resume line; the keyboard panel
// types Shift+A; the report shows a kana as the X1 does; an arrow button
// pressed and let go off it goes up; Enter in the text field types it and a
// RETURN; the page without its token is refused. The trace must hold exactly
// those keys, and end idle.
// usage: node panel_test.mjs PULVANE [--screenshot FILE]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [pulvane, ...rest] = process.argv.slice(2);
const shot = rest[0] === '--screenshot' ? rest[1] : null;
if (!pulvane) {
  console.error('usage: node panel_test.mjs PULVANE [--screenshot FILE]');
  process.exit(2);
}

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures++;
}

// The browser: the one on PATH.
function chromium() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch { /* the next */ }
  }
  return null;
}

// The keys on the trace's D0, frame by frame: 36 edges each, a gap of 1250
// us or more read as a 1.
function traceKeys(path) {
  const text = readFileSync(path, 'utf8');
  const edges = [];
  let t = 0, level = null, last = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('#')) t = Number(line.slice(1));
    else if (line === '0!' || line === '1!') {
      level = line[0] === '1';
      if (last !== null && level !== last) edges.push(t);
      last = level;
    }
  }
  const words = [];
  for (let f = 0; f + 36 <= edges.length; f += 36) {
    let word = 0;
    for (let bit = 0; bit < 16; bit++) {
      const gap = edges[f + 3 + 2 * bit + 1] - edges[f + 3 + 2 * bit];
      word = word << 1 | (gap >= 1250 ? 1 : 0);
    }
    words.push(word.toString(16).toUpperCase().padStart(4, '0'));
  }
  return { words, whole: edges.length % 36 === 0, idle: last === true };
}

// A raw listing's words: every byte a key, a line feed as RETURN.
function listingWords(bytes) {
  return bytes.map((b) => 'BF' + (b === 0x0a ? 0x0d : b).toString(16).toUpperCase().padStart(2, '0'));
}

const dir = mkdtempSync(join(tmpdir(), 'pulvane-web-'));
const trace = join(dir, 't.vcd');
const server = spawn(pulvane, ['--serve=127.0.0.1:0', '--trace=' + trace], { stdio: ['ignore', 'pipe', 'inherit'] });
let out = '';
const url = await new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('no address in 20 s: ' + out)), 20000);
  server.stdout.on('data', (d) => {
    out += d;
    const m = /Front panel: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})\n/.exec(out);
    if (m) { clearTimeout(timer); resolve(m[1]); }
  });
  server.on('exit', () => reject(new Error('pulvane ended: ' + out)));
});
const base = url.slice(0, url.indexOf('/?'));

const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--window-size=900,1400'];
// Chromium refuses to start as root without this; an ordinary user keeps its sandbox.
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium(), args, userDataDir: join(dir, 'profile') });
let page;
let second = '', sentOfSecond = -1;
for (let line = 100; line < 400; line += 10) second += line + ' REM\n';
try {
  page = await browser.newPage();
  await page.setViewport({ width: 900, height: 1400 });

  // Without the token: refused, with nothing said.
  const refused = await page.goto(base + '/');
  check(refused.status() === 403, 'the page without its token is refused: ' + refused.status());

  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('link').textContent === 'connected');
  check(!page.url().includes('token='), 'the token is gone from the address bar');

  // A listing with a kana and a character the X1 has no key for.
  const bad = '10 PRINT "ｱｲｳ"\n20 PRINT "漢"\n';
  await page.$eval('#text', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, bad);
  await page.click('#check');
  await page.waitForSelector('#faults li');
  const fault = await page.$eval('#faults li', (li) => li.textContent);
  check(fault === 'line 2, column 11: U+6F22 has no X1 code', 'Check names the fault: ' + fault);
  await page.click('#faults li');
  const picked = await page.$eval('#text', (t) => t.value.slice(t.selectionStart, t.selectionEnd));
  check(picked === '漢', 'choosing the fault puts the cursor on it: ' + picked);

  const good = '10 PRINT "ｱｲｳ"\n20 PRINT "X"\n';
  await page.$eval('#text', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, good);
  await page.$eval('#pause', (p) => { p.value = '10'; });
  await page.click('#check');
  await page.waitForFunction(() => /keys on 2 lines/.test(document.getElementById('status').textContent));
  check(await page.$eval('#faults', (f) => f.children.length === 0), 'the fixed listing has no fault');
  await page.click('#send');
  // (A frame that a busy machine made late is NG, and named in the list;
  // its key is on the line all the same.)
  await page.waitForFunction(() => /^listing: sent, /.test(document.getElementById('ended').textContent),
    { timeout: 30000 });
  const ng = await page.$$eval('#ng li', (l) => l.length);
  const ngSaid = (out.match(/: the key above was NG\n/g) || []).length;
  check(ng === ngSaid, 'the NG list names every NG key: ' + ng + ' of ' + ngSaid);
  const width = await page.$eval('#fill', (f) => f.style.width);
  check(width === '100%', 'the progress reaches 100 %: ' + width);

  // A second listing, stopped mid-way: the page offers the line to resume from.
  await page.$eval('#text', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, second);
  await page.click('#send');
  await page.waitForFunction(() => /line ([3-9]|\d\d) of 30/.test(document.getElementById('status').textContent),
    { timeout: 30000 });
  if (shot) await page.screenshot({ path: shot, fullPage: true });
  await page.click('#stop');
  await page.waitForSelector('#resume:not([hidden])', { timeout: 10000 });
  const resume = await page.$eval('#resume', (b) => b.textContent);
  const ended = await page.$eval('#ended', (e) => e.textContent);
  const m = /resume with --from-line=(\d+)/.exec(ended);
  check(m && resume === 'Resume from line ' + m[1], 'Stop offers: ' + resume + ' (' + ended + ')');
  sentOfSecond = Number(/^(\d+) of 240 keys sent/.exec(await page.$eval('#status', (s) => s.textContent))?.[1]);

  // The keyboard panel: Shift held, A pressed and let go, Shift let go.
  await page.focus('#kbd');
  await page.keyboard.down('Shift');
  await page.keyboard.down('KeyA');
  await page.keyboard.up('KeyA');
  await page.keyboard.up('Shift');
  await new Promise((r) => setTimeout(r, 500));
  await page.waitForFunction(() => /CTRL=0xFD , ASCII=0x00/.test(document.getElementById('report').textContent));
  // The report shows a kana as the X1 does.
  const kana = await page.$eval('#report', (r) => r.textContent.includes("ASCII=0xB1('ｱ')"));
  check(kana, 'the report shows the kana code 0xB1 as ｱ');

  // A key button pressed, the pointer moved off it and let go there: the
  // key goes up all the same (it would repeat for ever on the X1).
  const up = await page.$('#keys button[data-code="ArrowUp"]');
  const box = await up.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await new Promise((r) => setTimeout(r, 100));
  await page.mouse.move(box.x + box.width / 2, box.y - 300, { steps: 5 });
  await page.mouse.up();
  await new Promise((r) => setTimeout(r, 1500)); // past the repeat's first delay
  // Enter in the text field types the text and a RETURN.
  await page.click('#typed');
  await page.type('#typed', 'RUN');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /^listing: sent, /.test(document.getElementById('ended').textContent) ||
    /"typed": sent, /.test(document.getElementById('ended').textContent), { timeout: 30000 });
} catch (e) {
  // What the page showed, for the failure's reader.
  const shown = page ? await page.evaluate(() => ['note', 'status', 'ended', 'report'].map((id) => id + ': ' +
    document.getElementById(id)?.textContent).join('\n')).catch(() => '') : '';
  console.log('FAIL ' + e.message + '\n' + shown);
  failures++;
} finally {
  await browser.close();
}

server.kill('SIGTERM');
await new Promise((r) => server.on('exit', r));
const got = traceKeys(trace);
const enc = new TextEncoder();
const first = ['BF31', 'BF30', 'BF20', 'BF50', 'BF52', 'BF49', 'BF4E', 'BF54', 'BF20', 'BF22', 'BFB1', 'BFB2', 'BFB3',
  'BF22', 'BF0D', ...listingWords([...enc.encode('20 PRINT "X"\n')])];
const want = [...first];
check(got.words.slice(0, first.length).join(' ') === first.join(' '), 'the first listing is on the line, kana too');
const stopped = got.words.slice(first.length, got.words.length - 8);
const secondWords = listingWords([...enc.encode(second)]);
check(stopped.length > 16 && stopped.length < secondWords.length &&
  stopped.join(' ') === secondWords.slice(0, stopped.length).join(' ') && stopped.length === sentOfSecond,
'the stopped listing is on the line up to its stop: ' + stopped.length + ' keys of ' + secondWords.length);
// (Shift going up sends nothing; the arrow's frame tells the X1 it is up.)
want.push(...secondWords.slice(0, stopped.length), 'BD41', 'FD00', '3F1E', 'FF00', 'BF52', 'BF55', 'BF4E', 'BF0D');
check(got.words.join(' ') === want.join(' '), 'the trace holds exactly those keys, then Shift+A as --evdev sends it, an arrow and RUN: ' + got.words.slice(first.length + sentOfSecond).join(' '));
check(got.whole && got.idle, 'every frame is whole and the line ends idle');
rmSync(dir, { recursive: true, force: true });
if (failures) {
  console.log(failures + ' checks failed; pulvane said:\n' + out);
  // An edge that a loaded machine made 500 us late or more may read as
  // another key: the run is to be made again (exit 3), as the unit tests make
  // theirs.
  const late = [...out.matchAll(/NG! \(edge \d+ late by (\d+) us\)/g)].some((m) => Number(m[1]) >= 500);
  process.exit(late ? 3 : 1);
}
console.log('the front panel works in Chromium');
