// The page in a real browser: Debian's chromium, headless, driven by playwright-core, against
// the real server serving a real card from a read-only loop device. Run by
// scripts/test.d/30-browser.sh, which passes:
//   VANTREL_SERVER      the server program (a copy, with scanner-config.json written beside it)
//   VANTREL_DEVICE      the loop device holding the demo card
//   VANTREL_MANIFEST    the card's manifest (what was deleted, with the expected statuses)
//   VANTREL_FORMATTED   the loop device holding a formatted card with one unreadable block, for
//                       the deep scan
//   VANTREL_DEEP_JSON   what `vantrel-scan --deep --json` gives for that device
//   VANTREL_MANY        the loop device holding a card of about three hundred deleted files
//   VANTREL_MANY_MANIFEST  that card's manifest
//   VANTREL_SHOTS       the folder for the screenshots
//   CHROMIUM            the browser
//   PLAYWRIGHT_MODULE   the playwright-core package inside the build folder
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const { chromium } = await import(env('PLAYWRIGHT_MODULE'));
const base = 'http://127.0.0.1:17891';
const device = env('VANTREL_DEVICE');
const shots = env('VANTREL_SHOTS');
fs.mkdirSync(shots, { recursive: true });

let failures = 0;
function check(ok, what, detail = '') {
  if (ok) {
    console.log(`ok   ${what}`);
  } else {
    failures++;
    console.log(`FAIL ${what}${detail ? `: ${detail}` : ''}`);
  }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// --- The session service, on loopback -------------------------------------------------------
const token = 'VT-BROWSER-7';
let resultURL = `https://results.example/scan/${token}`;
// While set, session requests wait for it: the scan stays in its first phase until the test
// opens the gate.
let sessionGate = null;
const session = http.createServer((req, res) => {
  req.resume();
  req.on('end', async () => {
    if (req.url === '/api/create.php') {
      await sleep(1500); // long enough to see the first phase and to press the button twice
      await sessionGate;
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ ok: true, token, result_url: resultURL, report_url: '' }));
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
});
await new Promise((r) => session.listen(0, '127.0.0.1', r));
const server = env('VANTREL_SERVER');
fs.writeFileSync(path.join(path.dirname(server), 'scanner-config.json'),
  JSON.stringify({ create_url: `http://127.0.0.1:${session.address().port}/api/create.php` }));

// --- The server -----------------------------------------------------------------------------
const serverEnv = { ...process.env };
delete serverEnv.DISPLAY; // no app window: the browser under test is the only client
delete serverEnv.WAYLAND_DISPLAY;
const serverProcess = spawn(server, ['--elevated'], { env: serverEnv, stdio: ['ignore', 'inherit', 'inherit'] });
let up = false;
for (let i = 0; i < 100 && !up; i++) {
  try {
    up = (await (await fetch(`${base}/api/ping`)).json()).ok === true;
  } catch {
    await sleep(100);
  }
}
if (!up || serverProcess.exitCode !== null) {
  // A server that was already running would have answered for ours, which then ended.
  console.log('FAIL the server under test did not start (is another one using port 17891?)');
  serverProcess.kill();
  process.exit(1);
}

// --- A card of about three hundred deleted files: the toolbar and 显示更多 -------------------
// The cards the grid shows: name, size text, whether a thumbnail or the kind's placeholder.
const shownCards = (page) => page.$$eval('#items .item', (items) => items.map((it) => ({
  name: it.querySelector('.name').textContent,
  thumb: !!it.querySelector('img.thumb'),
  placeholder: it.querySelector('.ph') ? it.querySelector('.ph').textContent : null,
})));
const visible = (page, sel) => page.$eval(sel, (e) => !e.hidden && e.getBoundingClientRect().height > 0);
const names = (list) => list.map((c) => c.name);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Presses 显示更多 until it is gone; returns how many cards each press left in the grid.
async function showAll(page) {
  const counts = [];
  while (await visible(page, '#more') && counts.length < 100) {
    const before = (await page.$$('#items .item')).length;
    await page.click('#more');
    await page.waitForFunction((n) => document.querySelectorAll('#items .item').length > n, before);
    counts.push((await page.$$('#items .item')).length);
  }
  return counts;
}

async function manyFiles(page, drives) {
  const manyCard = (drives.drives || []).find((d) => d.DeviceID === env('VANTREL_MANY'));
  check(!!manyCard, 'the many-files card is listed');
  const deleted = fs.readFileSync(env('VANTREL_MANY_MANIFEST'), 'utf8').trim().split('\n')
    .map((l) => l.split('\t')).filter((c) => c[0] === 'deleted')
    .map((c) => ({ size: Number(c[1]), name: c[2], status: c[3] }));
  const kindOf = (name) => ({ jpg: '图片', png: '图片', gif: '图片', pdf: 'PDF', docx: 'Word' })[
    name.split('.').pop().toLowerCase()];

  await page.setViewportSize({ width: 1180, height: 820 });
  await page.selectOption('#drive', String(manyCard.Index));
  await page.uncheck('#deep');
  await page.click('button');
  await page.waitForFunction(() => document.getElementById('state').textContent === '正在识别文件系统…',
    null, { timeout: 60000 });
  check(!(await visible(page, '#tools')) && !(await visible(page, '#more')),
    'while the scan runs there is no toolbar and no 显示更多');
  await page.waitForFunction(() => document.getElementById('state').textContent === '扫描完成',
    null, { timeout: 120000 });
  const status = await (await fetch(`${base}/api/status`)).json();
  const items = status.items || [];
  check(!('warning' in status) && (await page.textContent('#warning')) === '',
    'a healthy card shows no warning, also after a scan that had one');
  check(deleted.length >= 250 && items.length === deleted.length &&
    Number(await page.textContent('#found')) === deleted.length,
  'the card\'s deleted files are all listed', `${items.length} of ${deleted.length}`);

  // The first view: the first 80 items in the scan's order, nothing filtered.
  const first = await shownCards(page);
  check(same(names(first), names(items.slice(0, 80))), 'first view: the first 80 items in the scan\'s order');
  const controls = await page.$$eval('#filter-kind, #filter-status, #search, #sort', (els) => els.map((e) => e.value));
  check(same(controls, ['', '', '', 'scan']), 'first view: all kinds, all states, no search, the scan\'s order',
    JSON.stringify(controls));
  check((await visible(page, '#tools')) && (await page.textContent('#more')) === '显示更多' &&
    (await visible(page, '#more')), 'the toolbar and 显示更多 are shown');
  check((await page.textContent('#listed')) === `已显示 80 个，共 ${deleted.length} 个文件`, 'count line',
    await page.textContent('#listed'));

  // The filters list what is present, with counts from the card's own manifest.
  const options = (sel) => page.$$eval(sel + ' option', (o) => o.map((x) => x.textContent));
  const countBy = (key) => deleted.reduce((m, d) => m.set(key(d), (m.get(key(d)) || 0) + 1), new Map());
  const kinds = countBy((d) => kindOf(d.name));
  const expectKinds = [`全部类型 (${deleted.length})`].concat(['图片', 'Word', 'PDF']
    .filter((k) => kinds.get(k)).map((k) => `${k} (${kinds.get(k)})`));
  check(same(await options('#filter-kind'), expectKinds), 'kind filter options', JSON.stringify(await options('#filter-kind')));
  const states = countBy((d) => d.status);
  const expectStates = [`全部状态 (${deleted.length})`].concat(['高概率可恢复', '疑似损坏']
    .filter((k) => states.get(k)).map((k) => `${k} (${states.get(k)})`));
  check(same(await options('#filter-status'), expectStates), 'state filter options',
    JSON.stringify(await options('#filter-status')));

  // 显示更多 reaches every item, 80 at a time, appending: the cards already shown stay.
  await page.$eval('#items .item', (it) => { it.dataset.kept = 'yes'; });
  const presses = await showAll(page);
  const everything = await shownCards(page);
  const steps = [];
  for (let n = 160; n < deleted.length; n += 80) steps.push(n);
  steps.push(deleted.length);
  check(same(presses, steps), '显示更多 adds 80 cards at a time', JSON.stringify(presses));
  check(same(names(everything), names(items)), '显示更多 reaches every item, in the scan\'s order');
  check((await page.$eval('#items .item', (it) => it.dataset.kept)) === 'yes', 'the cards shown before stay');
  check(everything.every((c, i) => c.thumb === !!items[i].preview &&
    (c.thumb || c.placeholder === items[i].kind)) && everything.filter((c) => c.thumb).length === 60,
  'items beyond the thumbnail limit keep the placeholder with their kind');
  check((await page.textContent('#listed')) === `已显示 ${deleted.length} 个，共 ${deleted.length} 个文件`,
    'count line when everything is shown', await page.textContent('#listed'));

  // Filters and search apply to the whole list; each case lists exactly the expected files, in
  // the scan's order.
  const scanOrder = (pick) => names(items).filter((n) => pick(deleted.find((d) => d.name === n)));
  const cases = [
    { what: 'the kind filter shows just the PDF documents', kind: '=PDF', pick: (d) => kindOf(d.name) === 'PDF' },
    { what: 'the kind filter shows just the Word documents', kind: '=Word', pick: (d) => kindOf(d.name) === 'Word' },
    { what: 'the state filter shows just the damaged files', state: '=疑似损坏', pick: (d) => d.status === '疑似损坏' },
    { what: 'the search finds one file by part of its name, ignoring case', search: 'renewal',
      pick: (d) => d.name === 'Passport_Renewal_Form.pdf' },
    { what: 'the search finds a Chinese name', search: '年度', pick: (d) => d.name === '年度总结.docx' },
    { what: 'the search finds upper-case text in lower-case names', search: 'STICKER_0',
      pick: (d) => /^Sticker_0/.test(d.name) },
    { what: 'kind filter and search together', kind: '=PDF', search: 'invoice_2024_1',
      pick: (d) => /^Invoice_2024_1/.test(d.name) },
    { what: 'a search that matches nothing', search: 'no-such-file', pick: () => false, none: true },
    { what: 'all the pictures, past the first 80', kind: '=图片', pick: (d) => kindOf(d.name) === '图片' },
  ];
  for (const c of cases) {
    await page.selectOption('#filter-kind', c.kind || '');
    await page.selectOption('#filter-status', c.state || '');
    await page.fill('#search', c.search || '');
    const expected = scanOrder(c.pick);
    // (A wrong count is reported by the check below.)
    await page.waitForFunction((n) => document.querySelectorAll('#items .item').length === n,
      Math.min(expected.length, 80), { timeout: 5000 }).catch(() => {});
    await showAll(page);
    const shown = names(await shownCards(page));
    const line = await page.textContent('#listed');
    const expectLine = expected.length ? `已显示 ${expected.length} 个，符合条件的共 ${expected.length} 个文件`
      : '没有符合条件的文件。';
    check((expected.length === 0) === !!c.none && same(shown, expected) && line === expectLine,
      c.what, `${JSON.stringify(shown.slice(0, 5))} (${shown.length}, expected ${expected.length}); ${line}`);
  }
  await page.selectOption('#filter-kind', '');
  await page.selectOption('#filter-status', '');
  await page.fill('#search', '');

  // Orders: by size the largest first, over the whole list; by name, numbers in names counted as
  // numbers. A new order starts again at 80 cards.
  await showAll(page);
  const sizeOf = new Map(items.map((i) => [i.name, i.size]));
  await page.selectOption('#sort', 'size');
  await page.waitForFunction(() => document.querySelectorAll('#items .item').length === 80);
  const bySize = names(await shownCards(page));
  const largest = deleted.reduce((a, b) => (b.size > a.size ? b : a));
  const sizes = bySize.map((n) => sizeOf.get(n));
  const top80 = items.map((i) => i.size).sort((a, b) => b - a).slice(0, 80);
  check(bySize[0] === largest.name && same(sizes, top80), 'ordering by size puts the largest first',
    `${bySize.slice(0, 3)} ${sizes.slice(0, 5)}`);
  await page.selectOption('#sort', 'name');
  await page.waitForFunction(() => document.querySelectorAll('#items .item').length === 80);
  await showAll(page);
  const byName = names(await shownCards(page));
  const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });
  const expectByName = names(items).sort(collator.compare);
  check(same(byName, expectByName), 'ordering by name, over the whole list', JSON.stringify(byName.slice(0, 4)));
  await page.$eval('#tools', (t) => t.scrollIntoView());
  await page.screenshot({ path: path.join(shots, 'many-1180x820.png') });

  // The toolbar in the narrow layouts: 4 controls in a row, 2 at 900 px, 1 at 620 px.
  for (const [width, cols] of [[1180, 4], [880, 2], [600, 1]]) {
    await page.setViewportSize({ width, height: 820 });
    const n = await page.$eval('#tools', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
    const fits = await page.$eval('#tools', (g) => g.scrollWidth <= g.clientWidth);
    check(n === cols && fits, `the toolbar at ${width} px: ${cols} column(s), nothing overflowing`, String(n));
  }
  await page.$eval('#tools', (t) => t.scrollIntoView());
  await page.screenshot({ path: path.join(shots, 'many-600.png') });
  await page.setViewportSize({ width: 1180, height: 820 });

  // A reload shows the first view again; so does a new scan after filtering.
  await page.selectOption('#filter-kind', '=PDF');
  await page.reload();
  const firstAgain = await page.waitForFunction(() => document.querySelectorAll('#items .item').length === 80,
    null, { timeout: 10000 }).then(() => true, () => false);
  check(firstAgain && same(names(await shownCards(page)), names(items.slice(0, 80))) &&
    (await page.$eval('#filter-kind', (e) => e.value)) === '', 'a reload shows the first view again');
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-browser-profile-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: env('CHROMIUM'),
  headless: true,
  viewport: { width: 1180, height: 820 },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

try {
  const page = context.pages()[0] || (await context.newPage());
  const alerts = [];
  page.on('dialog', async (d) => {
    alerts.push(d.message());
    await d.accept();
  });
  const outside = [];
  const starts = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(base)) outside.push(r.url());
    if (r.url() === `${base}/api/start`) starts.push(r.postData() || '');
  });

  await page.goto(base + '/');
  check((await page.title()) === 'Vantrel', 'title');
  check((await page.textContent('.tag')) === '只读 · 本地检测 · 低清预览 · v0.3.6-mvp', 'version tag');
  check((await page.textContent('#state')) === '尚未开始。', 'state before a scan');
  // The first view is the page without its results' toolbar, count line or 显示更多.
  const hiddenBeforeScan = await page.$$eval('#tools, #listed, #more',
    (els) => els.map((e) => e.id + ':' + (e.hidden && e.getBoundingClientRect().height === 0)));
  check(hiddenBeforeScan.join() === 'tools:true,listed:true,more:true',
    'before a scan the toolbar, count line and 显示更多 are not shown', hiddenBeforeScan.join());

  // The disk list: our card reads like "PhysicalDrive2 · <model> · 0.1 GB · FileBackedVirtual".
  const drives = await (await fetch(`${base}/api/drives`)).json();
  const card = (drives.drives || []).find((d) => d.DeviceID === device);
  check(!!card, 'the card is listed', JSON.stringify(drives));
  await page.waitForSelector(`#drive option[value="${card.Index}"]`, { state: 'attached' });
  const optionText = await page.textContent(`#drive option[value="${card.Index}"]`);
  check(optionText === `PhysicalDrive${card.Index} · ${card.Model} · 0.1 GB · FileBackedVirtual`,
    'drive option text', optionText);
  await page.selectOption('#drive', String(card.Index));

  // The deep scan's checkbox: one, under the disk selector, unchecked.
  const deepBox = await page.$$eval('#deep', (boxes) => boxes.map((b) => ({
    type: b.type, checked: b.checked, label: b.closest('label') ? b.closest('label').textContent.trim() : '',
    below: b.getBoundingClientRect().top > document.getElementById('drive').getBoundingClientRect().bottom,
  })));
  check(deepBox.length === 1 && deepBox[0].type === 'checkbox' && !deepBox[0].checked,
    'one deep-scan checkbox, unchecked', JSON.stringify(deepBox));
  check(deepBox[0] && deepBox[0].label === '深度扫描：卡被格式化或文件夹丢失时使用（读取整张卡，较慢）',
    'deep-scan label', deepBox[0] && deepBox[0].label);
  check(deepBox[0] && deepBox[0].below, 'the checkbox stands under the disk selector');

  // Record what the page shows while the scan runs.
  await page.evaluate(() => {
    window.samples = [];
    setInterval(() => {
      window.samples.push({
        state: document.getElementById('state').textContent,
        width: document.getElementById('bar').style.width,
        fs: document.getElementById('fs').textContent,
      });
    }, 25);
  });
  await page.click('button');
  await sleep(300);
  await page.click('button'); // a second start while the first runs is refused
  await page.waitForFunction(() => document.getElementById('state').textContent === '扫描完成',
    null, { timeout: 60000 });
  await sleep(400); // let the bar's 0.25 s transition and the thumbnails finish

  check(alerts.length === 1 && alerts[0] === 'scan_running', 'refused start shows an alert',
    JSON.stringify(alerts));
  const samples = await page.evaluate(() => window.samples);
  check(samples.some((s) => s.state === '正在识别文件系统…' && s.width === '3%'),
    'live progress: identifying at 3%');
  check(samples.some((s) => s.state === '扫描完成' && s.width === '100%' && s.fs === '文件系统：FAT32'),
    'live progress: complete at 100% with the file system');
  const transition = await page.$eval('#bar', (b) => getComputedStyle(b).transition);
  check(/width 0\.25s/.test(transition), 'the bar animates its width over 0.25 s', transition);
  const barHeight = await page.$eval('#bar', (b) => b.getBoundingClientRect().height);
  check(barHeight === 12, 'the bar is 12 px high', String(barHeight));

  // Counters, at most 80 cards, status colours.
  const manifest = fs.readFileSync(env('VANTREL_MANIFEST'), 'utf8').trim().split('\n')
    .map((l) => l.split('\t')).filter((c) => c[0] === 'deleted');
  const counter = async (id) => Number(await page.textContent('#' + id));
  const expectFound = manifest.length;
  const expectVerified = manifest.filter((c) => c[3] === '高概率可恢复').length;
  const expectDamaged = manifest.filter((c) => c[3] === '疑似损坏').length;
  check(expectFound > 80, 'the card holds more than 80 deleted files', String(expectFound));
  check((await counter('found')) === expectFound, 'found counter');
  check((await counter('verified')) === expectVerified, 'verified counter');
  check((await counter('previewable')) === 60, 'previewable counter');
  check((await counter('bad')) === expectDamaged, 'damaged counter');
  const cards = await page.$$eval('#items .item', (items) => items.map((it) => {
    const status = it.querySelector('.meta span');
    const name = it.querySelector('.name');
    return {
      name: name.textContent, title: name.title, status: status.textContent,
      colour: getComputedStyle(status).color, thumb: !!it.querySelector('img.thumb'),
      placeholder: it.querySelector('.ph') ? it.querySelector('.ph').textContent : null,
    };
  }));
  check(cards.length === 80, 'at most 80 cards', String(cards.length));
  const colours = {
    '高概率可恢复': 'rgb(59, 217, 139)', '疑似损坏': 'rgb(255, 141, 141)',
    '格式可识别': 'rgb(255, 204, 102)',
  };
  for (const [status, colour] of Object.entries(colours)) {
    const shown = cards.filter((c) => c.status === status);
    check(shown.length > 0 && shown.every((c) => c.colour === colour), `status colour of ${status}`,
      JSON.stringify(shown.slice(0, 2)));
  }
  check(cards.every((c) => c.name === c.title), 'full names as hover titles');
  // The cards are the first 80 items of the status, in its order, with the kind where there
  // is no thumbnail.
  const status = await (await fetch(`${base}/api/status`)).json();
  const first = status.items.slice(0, 80);
  check(cards.every((c, i) => c.name === first[i].name && c.status === first[i].status),
    'cards follow the order of the status');
  check(cards.every((c, i) => c.thumb === !!first[i].preview &&
    (c.thumb || c.placeholder === (first[i].kind || '文件'))), 'cards without a thumbnail show the kind');

  // Thumbnails: every one loaded, small, fetched afresh, protected.
  const thumbs = await page.$$eval('img.thumb', (imgs) => imgs.map((img) => ({
    src: img.getAttribute('src'), done: img.complete, w: img.naturalWidth, h: img.naturalHeight,
    pointer: getComputedStyle(img).pointerEvents, select: getComputedStyle(img).userSelect,
    draggable: img.draggable,
  })));
  check(thumbs.length === 60, 'every thumbnail of the shown cards is there', String(thumbs.length));
  check(thumbs.every((t) => t.done && t.w > 0 && t.h > 0), 'every thumbnail loaded');
  check(thumbs.every((t) => t.w <= 320 && t.h <= 240), 'thumbnails are at most 320×240');
  check(thumbs.every((t) => /^\/preview\/thumb-\d+\.jpg\?t=\d+$/.test(t.src)), 'cache-busting addresses');
  check(thumbs.every((t) => t.pointer === 'none' && t.select === 'none' && !t.draggable),
    'thumbnails cannot be pointed at, selected or dragged');
  const refused = await page.$eval('#items .item', (it) => {
    const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    return !it.dispatchEvent(e);
  });
  check(refused, 'cards refuse the context menu');

  // The result area.
  const result = await page.$eval('#result', (r) => {
    const a = r.querySelector('a');
    return {
      number: r.querySelector('p b') ? r.querySelector('p b').textContent : '',
      href: a && a.getAttribute('href'), target: a && a.target, text: a && a.textContent,
      colour: a && getComputedStyle(a).color,
    };
  });
  check(result.number === `检测编号：${token}`, 'detection number', result.number);
  check(result.href === resultURL && result.target === '_blank', 'result link', JSON.stringify(result));
  check(result.text === '查看网站检测报告 / 联系工程师 →' && result.colour === 'rgb(59, 217, 139)',
    'result link text and colour');

  // A reload after the scan shows its outcome again, without a new start.
  await page.reload();
  const shownAgain = await page.waitForFunction(() =>
    document.getElementById('state').textContent === '扫描完成' &&
    document.querySelectorAll('#items .item').length === 80 &&
    document.getElementById('result').textContent !== '', null, { timeout: 10000 })
    .then(() => true, () => false);
  check(shownAgain, 'a reload after the scan shows its outcome');
  if (shownAgain) {
    check((await counter('found')) === expectFound && (await counter('bad')) === expectDamaged,
      'after the reload: counters');
    check((await page.textContent('#result p b')) === `检测编号：${token}` &&
      (await page.getAttribute('#result a', 'href')) === resultURL, 'after the reload: number and link');
    check((await page.$eval('#bar', (b) => b.style.width)) === '100%' &&
      (await page.textContent('#fs')) === '文件系统：FAT32', 'after the reload: bar and file system');
  }
  await page.waitForSelector(`#drive option[value="${card.Index}"]`, { state: 'attached' });
  await page.selectOption('#drive', String(card.Index));

  await page.screenshot({ path: path.join(shots, 'page-1180x820.png') });
  await page.screenshot({ path: path.join(shots, 'page-1180-full.png'), fullPage: true });

  // A narrow window: counters stacked, two item columns.
  await page.setViewportSize({ width: 600, height: 900 });
  const columns = (sel) => page.$eval(sel, (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
  check((await columns('#items')) === 2, 'two item columns at 600 px');
  check((await columns('.stats')) === 1, 'counters one above the other at 600 px');
  await page.screenshot({ path: path.join(shots, 'page-600.png') });
  await page.screenshot({ path: path.join(shots, 'page-600-full.png'), fullPage: true });
  await page.setViewportSize({ width: 880, height: 820 });
  check((await columns('#items')) === 3 && (await columns('.stats')) === 2, '3 item and 2 counter columns at 880 px');

  // A result address that is no web address never becomes a link. The scan is held in its
  // first phase by the session service while the page is reloaded: the reloaded page shows it
  // running and follows it to its end without a new start.
  resultURL = 'javascript:alert(document.cookie)';
  let openGate;
  sessionGate = new Promise((r) => { openGate = r; });
  await page.click('button');
  await page.waitForFunction(() => document.getElementById('state').textContent === '正在识别文件系统…',
    null, { timeout: 10000 });
  await page.reload();
  const runningShown = await page.waitForFunction(() =>
    document.getElementById('state').textContent === '正在识别文件系统…' &&
    document.getElementById('bar').style.width === '3%' &&
    document.querySelectorAll('#items .item').length === 0, null, { timeout: 10000 })
    .then(() => true, () => false);
  check(runningShown, 'a reload during the scan shows it running');
  const alertsBefore = alerts.length;
  openGate();
  sessionGate = null;
  const followed = await page.waitForFunction(() => document.getElementById('state').textContent === '扫描完成'
    && document.getElementById('result').textContent !== '', null, { timeout: 60000 })
    .then(() => true, () => false);
  check(followed, 'the reloaded page follows the scan to its end');
  check(alerts.length === alertsBefore, 'no alert after the reload', JSON.stringify(alerts));
  const unsafe = await page.$eval('#result', (r) => ({ links: r.querySelectorAll('a').length, text: r.textContent }));
  check(unsafe.links === 0 && unsafe.text.includes('查看网站检测报告'), 'a non-web result address is shown as text only',
    JSON.stringify(unsafe));
  check(starts.length >= 2 && starts.every((b) => !new URLSearchParams(b).has('deep')),
    'an unchecked box sends no deep field', JSON.stringify(starts));

  // The deep scan of a formatted card through the page gives what the headless scanner gives.
  const formatted = (drives.drives || []).find((d) => d.DeviceID === env('VANTREL_FORMATTED'));
  check(!!formatted, 'the formatted card is listed');
  await page.selectOption('#drive', String(formatted.Index));
  await page.check('#deep');
  starts.length = 0;
  await page.click('button');
  // The session service answers after 1.5 s: the new scan is seen starting, then ending.
  await page.waitForFunction(() => document.getElementById('state').textContent === '正在识别文件系统…',
    null, { timeout: 60000 });
  await page.waitForFunction(() => document.getElementById('state').textContent === '扫描完成',
    null, { timeout: 120000 });
  check(starts.length === 1 && new URLSearchParams(starts[0]).get('deep') === '1'
    && new URLSearchParams(starts[0]).get('index') === String(formatted.Index),
  'a checked box sends deep=1', JSON.stringify(starts));
  const shape = (items) => (items || []).map((i) => ({ ...i, preview: i.preview ? 'yes' : '' }));
  const deepStatus = await (await fetch(`${base}/api/status`)).json();
  const expected = JSON.parse(fs.readFileSync(env('VANTREL_DEEP_JSON'), 'utf8'));
  check(deepStatus.items && deepStatus.items.length > 0 &&
    JSON.stringify(shape(deepStatus.items)) === JSON.stringify(shape(expected.items)),
  'the page\'s deep scan gives the items of vantrel-scan --deep --json',
  JSON.stringify(shape(deepStatus.items)).slice(0, 400));
  const shownNames = await page.$$eval('#items .item .name', (n) => n.map((x) => x.textContent));
  check(JSON.stringify(shownNames) === JSON.stringify(expected.items.map((i) => i.name)),
    'the page shows those items', JSON.stringify(shownNames));
  // The card has a bad block: what could not be read is said under the state line, in the
  // warning colour.
  const warning = await page.$eval('#warning', (w) => ({
    text: w.textContent, colour: getComputedStyle(w).color,
    below: w.getBoundingClientRect().top >= document.getElementById('state').getBoundingClientRect().bottom,
  }));
  check(/^8 个扇区无法读取/.test(expected.warning || '') && deepStatus.warning === expected.warning &&
    warning.text === expected.warning && warning.colour === 'rgb(255, 204, 102)' && warning.below,
  'the scan\'s warning shows under the state line in the warning colour', JSON.stringify(warning));

  await manyFiles(page, drives);
  check(outside.length === 0, 'the page loads nothing from elsewhere', outside.join(' '));
} finally {
  await context.close();
  serverProcess.kill('SIGTERM');
  session.close();
  fs.rmSync(profile, { recursive: true, force: true });
}

console.log(failures ? `${failures} browser check(s) failed` : 'all browser checks passed');
process.exit(failures ? 1 : 0);
