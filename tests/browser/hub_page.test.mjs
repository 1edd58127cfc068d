// The hub's web page in Debian's chromium: the wall in order with its
// colours, a one-liner posted meanwhile appearing without a reload, a post
// full of markup shown as text and running nothing, a removal taken off
// the page, times in the reader's zone, the page without JavaScript, and
// the screenshot that docs/hub.md shows.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

const hubBinary = process.env.QUIPWAL_HUB_BINARY;
const work = process.env.QUIPWAL_BROWSER_WORK;
const chromium = process.env.QUIPWAL_CHROMIUM || '/usr/bin/chromium';
const here = path.dirname(new URL(import.meta.url).pathname);
const puppeteer = createRequire(path.join(work, 'node_modules', 'x.js'))('puppeteer-core');

const colour = {
  7: 'rgb(170, 170, 170)', 9: 'rgb(85, 85, 255)', 10: 'rgb(85, 255, 85)',
  11: 'rgb(85, 255, 255)', 12: 'rgb(255, 85, 85)', 13: 'rgb(255, 85, 255)',
  14: 'rgb(255, 255, 85)', 15: 'rgb(255, 255, 255)',
};
const onBlue = 'rgb(0, 0, 170)';
const noBackground = 'rgba(0, 0, 0, 0)';

let dir, db, hub, base, browser, page;
const dialogs = [];
const consoleErrors = [];

function cli(...args) {
  const input = args[0] === 'account' ? 'pw1\n' : '';
  const r = spawnSync(hubBinary, ['--db', db, ...args], { input, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
}

async function post(text, alias, bbsname) {
  const body = new URLSearchParams({ oneliner: text, alias, bbsname }).toString();
  const r = await fetch(base + '/api/quipwall.xml', {
    method: 'POST',
    headers: {
      'Content-Type': 'application/x-www-form-urlencoded',
      Authorization: 'Basic ' + Buffer.from('bbs1:pw1').toString('base64'),
    },
    body,
  });
  const answer = (await r.text()).trim();
  assert.equal(r.status, 201, answer);
  return answer;
}

// The wall as the page shows it: each one-liner's id and its parts' runs
// with their colours.
function readWall(p) {
  return p.$$eval('#wall > li', (items) =>
    items.map((li) => {
      const runs = (part) =>
        Array.from(li.querySelectorAll('.' + part + ' > span')).map((s) => {
          const style = getComputedStyle(s);
          return [s.textContent, style.color, style.backgroundColor];
        });
      return {
        id: li.getAttribute('data-id'),
        text: runs('text'),
        alias: runs('alias'),
        bbs: runs('bbs'),
        time: li.querySelector('time').textContent,
        datetime: li.querySelector('time').getAttribute('datetime'),
      };
    }));
}

function launchArgs(profile) {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  // Chromium will not start as root with its sandbox; a user's run keeps it.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quipwal-browser-'));
  db = path.join(dir, 'hub.sqlite');
  cli('import', path.join(here, 'fixtures', 'wall.xml'));
  cli('account', 'add', 'bbs1');
  const ready = path.join(dir, 'ready');
  hub = spawn(hubBinary, ['--db', db, 'serve', '--listen', '127.0.0.1:0', '--ready-file', ready,
    '--title', 'Harbour Net one-liners'], { stdio: ['ignore', 'ignore', 'inherit'] });
  for (let i = 0; i < 200 && !fs.existsSync(ready); ++i) await new Promise((r) => setTimeout(r, 25));
  base = 'http://' + fs.readFileSync(ready, 'utf8').trim();
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: false,  // --headless is among the flags, as given
    args: launchArgs(path.join(dir, 'profile')),
    defaultViewport: { width: 1000, height: 320 },
  });
  page = await browser.newPage();
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    await d.dismiss();
  });
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  // A zone half an hour off UTC: a localised time's minutes show it.
  await page.emulateTimezone('Asia/Kolkata');
  await page.goto(base + '/', { waitUntil: 'load' });
  await page.waitForSelector('#live:not([hidden])', { timeout: 5000 });
});

after(async () => {
  if (browser) await browser.close();
  if (hub) hub.kill('SIGTERM');
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('the wall is in the page newest first, in the BBS colours', async () => {
  const wall = await readWall(page);
  assert.deepEqual(wall.map((o) => o.id), ['4', '3', '2', '1']);
  assert.deepEqual(wall[2].text, [
    ['Cyan ', colour[11], noBackground], ['red ', colour[12], noBackground],
    ['yellow', colour[14], noBackground], [', and back to grey', colour[7], noBackground]]);
  assert.deepEqual(wall[1].text, [
    [' White on blue ', colour[15], onBlue], [' then green on black', colour[10], noBackground]]);
  // The alias and the BBS as the door draws them: [alias] - BBS.
  assert.deepEqual(wall[1].alias, [
    ['[', colour[10], noBackground], ['Mags', colour[13], noBackground], [']', colour[7], noBackground]]);
  assert.deepEqual(wall[3].bbs, [[' - ', colour[7], noBackground],
    ['Harbour Lights BBS', colour[9], noBackground]]);
  // The face is monospace, the page black.
  const face = await page.$eval('#wall', (e) => getComputedStyle(e).fontFamily);
  assert.match(face, /monospace/);
  assert.equal(await page.$eval('body', (e) => getComputedStyle(e).backgroundColor), 'rgb(0, 0, 0)');
});

test('times are shown in the reader\'s own zone', async () => {
  const wall = await readWall(page);
  // 20:11:05 UTC is 01:41 in Kolkata.
  assert.equal(wall[3].datetime, '2026-12-01T20:11:05Z');
  assert.match(wall[3].time, /1:41/);
  assert.doesNotMatch(wall[3].time, /UTC/);
});

test('a one-liner posted meanwhile appears at the top within 2 seconds', async () => {
  const id = await post('|14Fresh|07 off the modem, straight to the web', 'Sam', 'Test BBS');
  const began = Date.now();  // answered 201: stored
  await page.waitForSelector('#wall > li:first-child[data-id="' + id + '"]', { timeout: 2000 });
  const took = Date.now() - began;
  assert.ok(took < 2000, 'took ' + took + ' ms');
  const top = (await readWall(page))[0];
  assert.deepEqual(top.text[0], ['Fresh', colour[14], noBackground]);
  assert.equal((await readWall(page)).length, 5);
  fs.mkdirSync(work, { recursive: true });
  await page.screenshot({ path: path.join(work, 'hub-page.png') });
});

const markup = ['<script>window.owned=1</script>"q" &amp; \'x\'', '<img src=x onerror=alert(1)>',
  '&lt;b&gt; BBS'];

function assertShownAsText(o) {
  assert.equal(o.text.map((r) => r[0]).join(''), markup[0]);
  assert.equal(o.alias.map((r) => r[0]).join(''), '[' + markup[1] + ']');
  assert.equal(o.bbs.map((r) => r[0]).join(''), ' - ' + markup[2]);
}

test('markup in a post is shown as text and runs nothing, live and served', async () => {
  const id = await post(...markup);
  await page.waitForSelector('#wall > li[data-id="' + id + '"]', { timeout: 2000 });
  assertShownAsText((await readWall(page)).find((o) => o.id === id));
  // The same one-liner as the server renders the page.
  await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('#live:not([hidden])', { timeout: 5000 });
  assertShownAsText((await readWall(page)).find((o) => o.id === id));
  assert.equal(await page.evaluate(() => window.owned), undefined);
  assert.equal(await page.$$eval('#wall script, #wall img', (e) => e.length), 0);
  await new Promise((r) => setTimeout(r, 300));  // an onerror would have fired by now
  assert.deepEqual(dialogs, []);
});

test('a one-liner removed on the command line leaves the page', async () => {
  cli('remove', '3');
  await page.waitForFunction(() => !document.querySelector('#wall > li[data-id="3"]'),
    { timeout: 2000 });
});

test('without JavaScript the page is the wall as served', async () => {
  const plain = await browser.newPage();
  await plain.setJavaScriptEnabled(false);
  await plain.goto(base + '/', { waitUntil: 'load' });
  const wall = await readWall(plain);
  assert.deepEqual(wall.map((o) => o.id), ['6', '5', '4', '2', '1']);
  assert.equal(wall[4].time, '2026-12-01 20:11 UTC');
  assert.equal(await plain.$eval('#live', (e) => e.hidden), true);
  await plain.close();
});

test('no errors on the console, none from the page\'s own policy', () => {
  assert.deepEqual(consoleErrors, []);
});
