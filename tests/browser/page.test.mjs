// The link page as a user meets it: loaded, clicked and downloaded from in
// headless Chromium against the real server (LINKPAGE_BINARY), with a second
// local server as the place a redirect lands on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ARTIFACTS, PAGE_ORIGIN, TARGET_ORIGIN,
  launchBrowser, startLinkpage, startTarget, tempDir,
} from './support.mjs';

const dir = tempDir();

// Files that file links name: a name with a space (escaped in the URL), every
// byte value (nothing may be re-encoded or cut at a zero byte), and nothing.
const FILES = [
  { shown: 'Meine Notizen', name: 'meine notizen.txt', urlName: 'meine%20notizen.txt',
    bytes: Buffer.from('Zeile eins\nGrüße aus der Datei\n') },
  { shown: 'Alle Bytes', name: 'alle-bytes.bin', urlName: 'alle-bytes.bin',
    bytes: Buffer.from(Array.from({ length: 256 }, (_, i) => i)) },
  { shown: 'Leere Datei', name: 'leer.txt', urlName: 'leer.txt', bytes: Buffer.alloc(0) },
];

// Links to the second server; the second one's "+" and umlauts must survive
// the anchor, the browser's decoding of the attribute and the unescaping.
const REDIRECTS = [
  { shown: 'fett und mager', text: '<b>fett</b> und mager', url: `${TARGET_ORIGIN}/fett` },
  { shown: 'Zum Ziel für Grüße', text: 'Zum Ziel für Grüße',
    url: `${TARGET_ORIGIN}/ziel?q=a+b&gruss=Grüße` },
];

// File order on purpose not grouped by kind.
const LINKS = [
  REDIRECTS[0],
  { shown: FILES[0].shown, text: FILES[0].shown, url: `file://${dir}/${FILES[0].urlName}` },
  REDIRECTS[1],
  ...FILES.slice(1).map((f) => ({ shown: f.shown, text: f.shown, url: `file://${dir}/${f.urlName}` })),
];

let linkpage, target, browser;

before(async () => {
  const binary = process.env.LINKPAGE_BINARY;
  assert.ok(binary, 'LINKPAGE_BINARY names the server under test');
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  for (const f of FILES) fs.writeFileSync(path.join(dir, f.name), f.bytes);
  linkpage = await startLinkpage(binary, dir, LINKS, path.join(ARTIFACTS, 'linkpage.log'));
  target = await startTarget();
  browser = await launchBrowser();
  browser.context.setDefaultTimeout(10_000);
});

after(async () => {
  await browser?.close();
  await target?.stop();
  await linkpage?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

// A fresh tab on the page of links, closed when `body` is done.
async function onPage(body) {
  const page = await browser.context.newPage();
  try {
    const response = await page.goto(`${PAGE_ORIGIN}/`);
    return await body(page, response);
  } finally {
    await page.close();
  }
}

describe('the page of links', { timeout: 60_000 }, () => {
  test('loads titled, one row per link in file order, texts as markup', () => onPage(async (page, response) => {
    // Taken first, so that CI keeps the picture of a page that fails below.
    await page.screenshot({ path: path.join(ARTIFACTS, 'page.png'), fullPage: true });
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
    assert.equal(await page.title(), 'Meine Links');
    assert.equal(await page.locator('h1').innerText(), 'Meine Links');

    const rows = await page.locator('table tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.querySelectorAll('a')].map((a) => a.textContent)));
    assert.deepEqual(rows, LINKS.map((l) => [l.shown]));

    const bold = page.locator('table tr').first().locator('a > b');
    assert.equal(await bold.count(), 1);
    assert.equal(await bold.textContent(), 'fett');
  }));

  test('a link to another server lands on that server\'s page', async (t) => {
    for (const link of REDIRECTS) {
      await t.test(link.url, () => onPage(async (page) => {
        await Promise.all([
          page.waitForURL(`${TARGET_ORIGIN}/**`, { waitUntil: 'load' }),
          page.getByRole('link', { name: link.shown, exact: true }).click(),
        ]);
        assert.equal(page.url(), new URL(link.url).href);
        assert.equal(await page.title(), 'Ziel');
        assert.equal(await page.locator('body').innerText(), 'Angekommen');
      }));
    }
  });

  test('a file link downloads the file under its own name', async (t) => {
    for (const file of FILES) {
      await t.test(file.name, () => onPage(async (page) => {
        const [download] = await Promise.all([
          page.waitForEvent('download'),
          page.getByRole('link', { name: file.shown, exact: true }).click(),
        ]);
        assert.equal(await download.failure(), null);
        assert.equal(download.suggestedFilename(), file.name);
        assert.deepEqual(fs.readFileSync(await download.path()), file.bytes);
        assert.equal(page.url(), `${PAGE_ORIGIN}/`, 'a download leaves the page in place');
      }));
    }
  });
});

describe('the icon', { timeout: 60_000 }, () => {
  test('/favicon.ico is the SVG', async () => {
    const page = await browser.context.newPage();
    try {
      const response = await page.goto(`${PAGE_ORIGIN}/favicon.ico`);
      assert.equal(response.status(), 200);
      assert.equal(response.headers()['content-type'], 'image/svg+xml; charset=us-ascii');
      const body = (await response.body()).toString('latin1');
      assert.ok(body.startsWith('<?xml'), body.slice(0, 40));
      assert.ok(body.endsWith('</svg>'), body.slice(-40));

      // Shown as an SVG document, not as an XML error page.
      const root = await page.evaluate(() => ({
        ns: document.documentElement.namespaceURI,
        name: document.documentElement.localName,
        errors: document.getElementsByTagName('parsererror').length,
      }));
      assert.deepEqual(root, { ns: 'http://www.w3.org/2000/svg', name: 'svg', errors: 0 });

      await page.locator('svg').first().screenshot({
        path: path.join(ARTIFACTS, 'icon.png'), omitBackground: true,
      });
    } finally {
      await page.close();
    }
  });

  // The picture as the browser paints it, sampled away from every edge:
  // a yellow trefoil whose blades point to 2, 6 and 10 o'clock on a black
  // disc that leaves the corners of the square transparent.
  test('paints a yellow trefoil on a black disc', () => onPage(async (page) => {
    const YELLOW = [241, 205, 67, 255], BLACK = [0, 0, 0, 255];
    const at = (deg, r) => [300 + r * Math.cos((deg * Math.PI) / 180), 300 - r * Math.sin((deg * Math.PI) / 180)];
    const points = [
      { where: 'centre', xy: [300, 300], rgba: YELLOW },
      { where: 'ring between centre and blades', xy: at(90, 60), rgba: BLACK },
      { where: 'blade at 2 o\'clock', xy: at(30, 150), rgba: YELLOW },
      { where: 'blade at 6 o\'clock', xy: at(-90, 150), rgba: YELLOW },
      { where: 'blade at 10 o\'clock', xy: at(150, 150), rgba: YELLOW },
      { where: 'gap at 12 o\'clock', xy: at(90, 150), rgba: BLACK },
      { where: 'gap at 4 o\'clock', xy: at(-30, 150), rgba: BLACK },
      { where: 'disc beyond a blade', xy: at(30, 270), rgba: BLACK },
    ];
    const painted = await page.evaluate(async (xys) => {
      const img = new Image();
      img.src = '/favicon.ico';
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 600;
      canvas.height = 600;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0, 600, 600);
      return {
        size: [img.naturalWidth, img.naturalHeight],
        px: xys.map(([x, y]) => [...g.getImageData(Math.round(x), Math.round(y), 1, 1).data]),
        corner: g.getImageData(5, 5, 1, 1).data[3],
      };
    }, points.map((p) => p.xy));
    assert.deepEqual(painted.size, [600, 600]);
    points.forEach((p, i) => {
      const close = p.rgba.every((v, k) => Math.abs(v - painted.px[i][k]) <= 2);
      assert.ok(close, `${p.where}: painted ${painted.px[i]}, expected ${p.rgba}`);
    });
    assert.equal(painted.corner, 0, 'the corners stay transparent');
  }));
});
