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
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
// us or more read as a 1. A frame that a loaded machine made late (its
// report line, in said, the run's output, says "NG! (edge N late by ...)")
// is read from that line: its late edge may read as another bit.
function traceKeys(path, said) {
  const reported = [...said.matchAll(/X1 KEY TX CTRL=0x([0-9A-F]{2}) , ASCII=0x([0-9A-F]{2})\('[^\n]*'\):([^\n]*)/g)]
    .map((m) => ({ word: m[1] + m[2], late: m[3].startsWith('NG! (edge ') }));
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
    const r = reported[f / 36];
    words.push(r && r.late ? r.word : word.toString(16).toUpperCase().padStart(4, '0'));
  }
  return { words, whole: edges.length % 36 === 0, idle: last === true };
}

// What the page shows in the elements ids, for a failure's reader.
function shown(page, ids) {
  return page ? page.evaluate((ids) => ids.map((id) => id + ': ' + document.getElementById(id)?.textContent).join('\n'),
    ids).catch(() => '') : '';
}

// A raw listing's words: every byte a key, a line feed as RETURN.
function listingWords(bytes) {
  return bytes.map((b) => 'BF' + (b === 0x0a ? 0x0d : b).toString(16).toUpperCase().padStart(2, '0'));
}

const dir = mkdtempSync(join(tmpdir(), 'pulvane-web-'));
const trace = join(dir, 't.vcd');

// A panel started with args, recording to its own trace: its process, the
// address it printed, and all it says so far (said()).
async function startPanel(args) {
  const proc = spawn(pulvane, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let said = '';
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address in 20 s: ' + said)), 20000);
    proc.stdout.on('data', (d) => {
      said += d;
      const m = /Front panel: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})\n/.exec(said);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    proc.on('exit', () => reject(new Error('pulvane ended: ' + said)));
  });
  return { proc, url: address, said: () => said };
}

async function endPanel(panel) {
  const gone = new Promise((r) => panel.proc.on('exit', r));
  panel.proc.kill('SIGTERM');
  await gone;
}

const desk = await startPanel(['--serve=127.0.0.1:0', '--trace=' + trace]);
const url = desk.url;
let out = '';
desk.proc.stdout.on('data', () => { out = desk.said(); });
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

  // "Open on a phone": the QR code, read by zbar's decoder, is the address.
  await page.click('#phone');
  await page.waitForFunction(() => document.getElementById('qrimg').complete &&
    document.getElementById('qrimg').naturalWidth > 0);
  const qrPng = join(dir, 'qr.png');
  await (await page.$('#qrimg')).screenshot({ path: qrPng });
  let read = '';
  try { read = execFileSync('zbarimg', ['--quiet', '--raw', qrPng], { encoding: 'utf8' }); } catch (e) { read = String(e); }
  check(read === url + '\n', 'the page\'s QR code reads as its address: ' + read.trim());
  await page.click('#phone');

  // A Shift_JIS file chosen while Encoding says UTF-8 reads garbled; chosen
  // again as Shift_JIS it reads right, from the same bytes; edited, it is
  // sent as UTF-8, and the page says so.
  const sjis = join(dir, 'kana.bas');
  writeFileSync(sjis, Buffer.from([0x31, 0x30, 0x20, 0x3F, 0x22, 0xB1, 0x22, 0x0A]));
  await (await page.$('#file')).uploadFile(sjis);
  await page.waitForFunction(() => document.getElementById('text').value !== '');
  const garbled = await page.$eval('#text', (t) => t.value);
  await page.select('#encoding', 'shift-jis');
  const readRight = await page.$eval('#text', (t) => t.value);
  check(garbled.includes('\ufffd') && readRight === '10 ?"ｱ"\n',
    'a chosen file is read again in the encoding chosen: ' + JSON.stringify(garbled) + ' then ' + JSON.stringify(readRight));
  await page.focus('#text');
  await page.keyboard.press('End');
  await page.keyboard.type('X');
  const edited = await page.evaluate(() => [document.getElementById('encoding').value, document.getElementById('note').textContent]);
  check(edited[0] === 'utf-8' && /sent as UTF-8/.test(edited[1]), 'an edited file is sent as UTF-8, as the page says: ' +
    edited.join(' / '));
  await page.select('#encoding', 'utf-8');

  // A listing with a kana and a character the X1 has no key for.
  const bad = '10 PRINT "ｱｲｳ"\n20 PRINT "漢"\n';
  await page.$eval('#text', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, bad);
  await page.click('#check');
  await page.waitForSelector('#faults li');
  const fault = await page.$eval('#faults li', (li) => li.textContent);
  check(fault === 'line 2, column 11: 漢 (U+6F22) has no X1 key', 'Check names the fault, with its character: ' + fault);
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
  await page.waitForSelector('#resumerow:not([hidden])', { timeout: 10000 });
  const resume = await page.$eval('#resume', (b) => b.textContent);
  const ended = await page.$eval('#ended', (e) => e.textContent);
  const m = /, then tap Resume from line (\d+)$/.exec(ended);
  const from = await page.$eval('#from', (f) => f.value);
  check(m && resume === 'Resume from line' && from === m[1], 'Stop offers: ' + resume + ' ' + from + ' (' + ended + ')');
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
  console.log('FAIL ' + e.message + '\n' + await shown(page, ['note', 'status', 'ended', 'report']));
  failures++;
} finally {
  await browser.close();
}

await endPanel(desk);
out = desk.said();
const got = traceKeys(trace, out);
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

// The phone: a panel whose token is kept, on a phone's viewport with touch.
// Its targets are a finger's; SHIFT is a toggle for the next key; a refusal
// is in the page's words; a reload mid-send gives the listing back; a stop
// signal mid-send still shows its stop line; the panel started again with
// the kept token takes the page back in (no new address), and Resume sends
// the rest from the server's copy.
const tokenFile = join(dir, 'token');
const phoneTraces = [join(dir, 'p1.vcd'), join(dir, 'p2.vcd')];
let phoneOut = '';
const phoneSaid = []; // each phone run's output, for its trace
let phoneLines = '';
for (let line = 1000; line < 1300; line += 10) phoneLines += line + ' REM\n';
const phoneWords = listingWords([...enc.encode(phoneLines)]);
const fromLine = (n) => listingWords([...enc.encode(phoneLines.split('\n').slice(n - 1).join('\n'))]);
let resumedAt = 0, stoppedAt = 0;
{
  let panel = await startPanel(['--serve=127.0.0.1:0', '--serve-token=' + tokenFile, '--trace=' + phoneTraces[0]]);
  const port = /:(\d+)\//.exec(panel.url)[1];
  const phoneBrowser = await puppeteer.launch({ executablePath: chromium(), args, userDataDir: join(dir, 'phone') });
  let p;
  try {
    p = await phoneBrowser.newPage();
    await p.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await p.goto(panel.url);
    await p.waitForFunction(() => document.getElementById('link').textContent === 'connected');

    // A finger's targets, and text that a phone does not zoom into.
    const small = await p.evaluate(() => {
      const bad = [];
      for (const e of document.querySelectorAll('button, input, select, label')) {
        const r = e.getBoundingClientRect();
        if (!r.width || e.type === 'checkbox') continue; // (a checkbox is inside its label)
        if (r.height < 44 || (e.tagName === 'BUTTON' && r.width < 44)) bad.push((e.id || e.textContent.trim()) + ' ' +
          Math.round(r.width) + 'x' + Math.round(r.height));
        if (e.matches('input, select') && parseFloat(getComputedStyle(e).fontSize) < 16) bad.push((e.id || e.type) + ' text');
      }
      return bad;
    });
    check(small.length === 0, 'every target is 44 px or more, and input text 16 px, at 390 px: ' + small.join(', '));
    if (shot) await p.screenshot({ path: shot.replace(/(\.png)?$/, '-phone.png'), fullPage: true });

    // SHIFT toggled, then A: a shifted A, and SHIFT let go after it.
    await p.tap('#keys button[data-mod="ShiftLeft"]');
    const latched = await p.$eval('#keys button[data-mod="ShiftLeft"]', (b) => b.getAttribute('aria-pressed'));
    await p.focus('#kbd');
    await p.keyboard.press('KeyA');
    await p.waitForFunction(() => /CTRL=0xFD , ASCII=0x00/.test(document.getElementById('report').textContent));
    const after = await p.$eval('#keys button[data-mod="ShiftLeft"]', (b) => b.getAttribute('aria-pressed'));
    check(latched === 'true' && after === 'false', 'SHIFT shows it is held, and goes up after the next key: ' + latched +
      ' ' + after);

    // A refusal in the page's words.
    await p.$eval('#text', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, phoneLines);
    await p.$eval('#pause', (e) => { e.value = '0'; });
    await p.tap('#send');
    await p.waitForFunction(() => document.getElementById('note').textContent !== '');
    const refusedWords = await p.$eval('#note', (n) => n.textContent);
    check(refusedWords === 'Pause is 1 to 10000 ms', 'a refusal says what the page calls it: ' + refusedWords);

    // A reload mid-send: the listing is back in the box; Stop; Resume.
    await p.$eval('#pause', (e) => { e.value = '20'; });
    await p.tap('#send');
    await p.waitForFunction(() => /line ([2-9]|\d\d) of 30/.test(document.getElementById('status').textContent),
      { timeout: 30000 });
    await p.reload();
    await p.waitForFunction(() => document.getElementById('link').textContent === 'connected');
    await p.waitForFunction((v) => document.getElementById('text').value === v, { timeout: 10000 }, phoneLines);
    check(true, 'a reload mid-send gives the listing back to the text box');
    await p.waitForFunction(() => /line ([4-9]|\d\d) of 30/.test(document.getElementById('status').textContent),
      { timeout: 30000 });
    await p.tap('#stop');
    await p.waitForSelector('#resumerow:not([hidden])', { timeout: 10000 });
    resumedAt = Number(await p.$eval('#from', (e) => e.value));
    await p.$eval('#text', (t) => { t.value = ''; }); // Resume sends the server's copy, not the box
    await p.tap('#resume');
    await p.waitForFunction((n) => new RegExp('line (\\d+) of 30').test(document.getElementById('status').textContent) &&
      Number(/line (\d+) of 30/.exec(document.getElementById('status').textContent)[1]) >= n + 2,
    { timeout: 30000 }, resumedAt);

    // A stop signal mid-send: the page is told how the listing ended.
    await endPanel(panel);
    phoneOut += panel.said();
    phoneSaid.push(panel.said());
    await p.waitForFunction(() => /^Stopped in line \d+/.test(document.getElementById('ended').textContent),
      { timeout: 10000 });
    stoppedAt = Number(/^Stopped in line (\d+)/.exec(await p.$eval('#ended', (e) => e.textContent))[1]);
    check(stoppedAt > resumedAt, 'the page shows the stop line a stop signal left: line ' + stoppedAt);

    // Started again with its kept token: the page is back in by itself, and
    // after a reload, with the listing and its stop line kept.
    panel = await startPanel(['--serve=127.0.0.1:' + port, '--serve-token=' + tokenFile, '--trace=' + phoneTraces[1]]);
    await p.waitForFunction(() => document.getElementById('link').textContent === 'connected', { timeout: 20000 });
    check(true, 'the page reconnects to the restarted panel with no new address');
    await p.reload();
    await p.waitForFunction(() => document.getElementById('link').textContent === 'connected');
    await p.waitForFunction((v) => document.getElementById('text').value === v, { timeout: 10000 }, phoneLines);
    const keptFrom = Number(await p.$eval('#from', (e) => e.value));
    check(keptFrom === stoppedAt, 'the restarted panel offers the line it was stopped in: ' + keptFrom);
    await p.tap('#resume');
    await p.waitForFunction(() => /^listing: sent, /.test(document.getElementById('ended').textContent),
      { timeout: 60000 });
  } catch (e) {
    console.log('FAIL (phone) ' + e.message + '\n' + await shown(p, ['link', 'note', 'status', 'ended']));
    failures++;
  } finally {
    await phoneBrowser.close();
  }
  if (panel.proc.exitCode === null) await endPanel(panel);
  if (phoneSaid.length < 2) {
    phoneOut += panel.said();
    phoneSaid.push(panel.said());
  }
  out += phoneOut;
}
const p1 = traceKeys(phoneTraces[0], phoneSaid[0] || '').words,
  p2 = traceKeys(phoneTraces[1], phoneSaid[1] || '').words;
// The first run: Shift+A, the listing up to Stop, then from the line Resume
// offered up to the stop signal; the second, the rest from the line kept.
// (the listing's start lets every key up: the X1 is told SHIFT is, FF00)
const firstPart = p1.slice(3);
let split = -1;
for (let a = 8; a < firstPart.length && split < 0; a++)
  if (firstPart.slice(0, a).join(' ') === phoneWords.slice(0, a).join(' ') &&
      firstPart.slice(a).join(' ') === fromLine(resumedAt).slice(0, firstPart.length - a).join(' ')) split = a;
check(p1.slice(0, 3).join(' ') === 'BD41 FD00 FF00' && split > 0 && resumedAt > 1,
  'the phone\'s first run: Shift+A, the listing to its Stop, then from line ' + resumedAt + ' to the stop signal: ' +
  p1.join(' '));
check(p2.join(' ') === fromLine(stoppedAt).join(' '), 'the restarted panel sends the rest, from line ' + stoppedAt);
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
