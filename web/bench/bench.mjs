// Throughput of the page in headless chromium and firefox-esr (each that
// is installed) against the native tool, in the same run on the same file
// (256 MiB by default, PARVELIN_BENCH_MIB): encryption and decryption into
// Blob parts, with the time the browser then takes to save the download,
// and in chromium the two-pass decryption into a file the user picked (a
// writable that only counts what it is given; no other browser has one).
// While the page works, the resident memory of all of the browser's
// processes is sampled, and in chromium the JavaScript heaps of the page
// and its worker (WebDriver BiDi, which drives firefox, has no heap
// figures); their peaks are printed with the module's fixed memory.
//
//   PARVELIN_PAGE=… PARVELIN_MODULE=… PARVELIN_TOOL=… node web/bench/bench.mjs
import {execFileSync} from 'node:child_process';
import {closeSync, existsSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, writeSync} from 'node:fs';
import {cpus, loadavg} from 'node:os';
import {join} from 'node:path';

import {
  browsers, download, env, launch, openPage, outcome, requireTools, setFile, setText, tempDir, toolKeys,
} from '../test/harness.mjs';

// PARVELIN_BENCH_BROWSERS (say "firefox") picks some of them.
const picked = (process.env.PARVELIN_BENCH_BROWSERS || Object.keys(browsers).join(' ')).split(/[\s,]+/);
const installed = Object.keys(browsers).filter((name) => picked.includes(name) && existsSync(browsers[name]));
const puppeteer = await requireTools(installed.length > 0 ? installed : Object.keys(browsers));
const mib = Number(process.env.PARVELIN_BENCH_MIB || 256);
const size = mib * 1024 * 1024;
const dir = tempDir();
const input = join(dir, 'bench.bin');
{
  // Bytes that no compressor or deduplication in the way makes cheap.
  const fd = openSync(input, 'w');
  const piece = Buffer.alloc(1 << 20);
  for (let at = 0; at < size; at += piece.length) {
    for (let i = 0; i < piece.length; i += 4) {
      piece.writeUInt32LE((Math.imul(at + i, 2654435761) ^ (at >>> 7)) >>> 0, i);
    }
    writeSync(fd, piece);
  }
  closeSync(fd);
}
const keys = toolKeys(dir);

function time(f) {
  const start = process.hrtime.bigint();
  f();
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// The resident memory of every process of the browser, in bytes: the
// children of each of its threads (firefox starts its processes from one
// that is not the main thread).
function browserRss(pid) {
  const pids = [pid];
  for (let i = 0; i < pids.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${pids[i]}/task`)) {
        for (const child of readFileSync(`/proc/${pids[i]}/task/${task}/children`, 'utf8').trim().split(/\s+/)) {
          if (child) {
            pids.push(Number(child));
          }
        }
      }
    } catch {
      // gone meanwhile
    }
  }
  let rss = 0;
  for (const p of pids) {
    try {
      rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'utf8'))[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return rss;
}

// The heaps are chromium's only (null elsewhere). `link`: the download link
// of a job whose result is a Blob, and the least size it must have.
async function measure(browser, page, job, link = null) {
  const heaps = browser.name === 'chromium';
  const sessions = [];
  for (const w of heaps ? page.workers() : []) {
    sessions.push(w.client);
  }
  const peaks = {page: heaps ? 0 : null, worker: heaps ? 0 : null, rss: 0};
  const base = browserRss(browser.process().pid);
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      if (heaps) {
        const m = await page.metrics();
        peaks.page = Math.max(peaks.page, m.JSHeapUsedSize);
      }
      for (const s of sessions) {
        const h = await s.send('Runtime.getHeapUsage').catch(() => ({usedSize: 0}));
        peaks.worker = Math.max(peaks.worker, h.usedSize);
      }
      peaks.rss = Math.max(peaks.rss, browserRss(browser.process().pid) - base);
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const start = process.hrtime.bigint();
  const r = await job();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.state !== 'ok' && r.state !== 'saved' && r.state !== 'checked') {
    sampling = false;
    await sampler;
    throw new Error(`the page failed: ${r.text}`);
  }
  // The Blob path's result saved by the browser, while memory is still
  // sampled: the seconds from the click on the link to the whole file.
  let save = null;
  if (link !== null) {
    const begin = process.hrtime.bigint();
    const saved = await download(page, link.selector);
    save = Number(process.hrtime.bigint() - begin) / 1e9;
    if (saved.size < link.size) {
      throw new Error(`the browser saved ${saved.size} bytes, fewer than ${link.size}`);
    }
    rmSync(saved.path);
  }
  sampling = false;
  await sampler;
  return {seconds, save, peaks};
}

const results = [];
const versions = [];
const rate = (s) => (size / 1e6 / s).toFixed(1);
const mb = (b) => (b === null ? '-' : (b / (1 << 20)).toFixed(1));

// The native tool on the same file.
const native = {
  enc: time(() => execFileSync(env.tool, ['-enc', input, '-key', keys.pub, '-o', join(dir, 'native.pv')])),
};
native.dec = time(() => execFileSync(env.tool, ['-dec', join(dir, 'native.pv'), '-key', keys.prv, '-o', join(dir, 'native.out')]));

for (const name of installed) {
  const browser = await launch(puppeteer, name);
  versions.push(await browser.version());
  const downloads = join(dir, name);
  mkdirSync(downloads);
  {
    const page = await openPage(browser, {saving: 'blob', downloads});
    await page.click('#keygen');  // the worker is up before the clock starts
    await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
    await setFile(page, '#enc-file', input);
    await setText(page, '#enc-key', keys.pub);
    const enc = await measure(browser, page, async () => {
      await page.click('#enc-run');
      return outcome(page, 'enc');
    }, {selector: '#enc-download', size});
    results.push(['encrypt', name, enc, native.enc]);
    await setFile(page, '#dec-file', join(dir, 'native.pv'));
    await setText(page, '#dec-key', keys.prv);
    const dec = await measure(browser, page, async () => {
      await page.click('#dec-run');
      return outcome(page, 'dec');
    }, {selector: '#dec-download', size});
    results.push(['decrypt, one pass (Blob)', name, dec, native.dec]);
    await page.close();
  }
  if (name === 'chromium') {
    const page = await openPage(browser, {saving: 'count'});
    await page.click('#keygen');
    await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
    await setFile(page, '#dec-file', join(dir, 'native.pv'));
    await setText(page, '#dec-key', keys.prv);
    const two = await measure(browser, page, async () => {
      await page.click('#dec-run');
      const first = await outcome(page, 'dec');
      if (first.state !== 'checked') {
        return first;
      }
      await page.click('#dec-save');
      return outcome(page, 'dec');
    });
    const written = await page.evaluate(() => window.__saved.size);
    if (written !== size) {
      throw new Error(`the two-pass decryption wrote ${written} bytes, not ${size}`);
    }
    results.push(['decrypt, two passes (File System Access)', name, two, native.dec]);
    await page.close();
  }
  await browser.close();
}
rmSync(dir, {recursive: true, force: true});  // the input, the tool's files and the downloads

const load = loadavg().map((l) => l.toFixed(1)).join(' ');
console.log(`${mib} MiB, ${versions.join(', ')}, module memory 16 MiB (fixed), load average ${load}, ${cpus().length} CPUs`);
for (const name of Object.keys(browsers).filter((name) => !installed.includes(name))) {
  console.log(`${name}: ${picked.includes(name) ? `not installed (${browsers[name]})` : 'not picked'}, not measured`);
}
console.log('job                                        browser   page MB/s  tool MB/s  page/tool  save s' +
  '  JS heap page/worker MiB  browser RSS +MiB');
for (const [job, name, r, t] of results) {
  console.log(
      job.padEnd(43) + name.padEnd(8) + rate(r.seconds).padStart(11) + rate(t).padStart(11) +
      (t / r.seconds).toFixed(2).padStart(11) + (r.save === null ? '-' : r.save.toFixed(2)).padStart(8) +
      `${mb(r.peaks.page)} / ${mb(r.peaks.worker)}`.padStart(25) + mb(r.peaks.rss).padStart(18));
}
