// The parts of the page's speed, each alone, and prototypes of a faster
// page, in headless chromium (and firefox-esr, where puppeteer-core drives
// it) on a page opened from file://, as the page is:
//
//   (a) WebCrypto's AES-CTR in calls of 1–16 MiB, awaited one at a time;
//   (b)–(d) AES-CTR, SHA-256 and HMAC-SHA-256 of Mbed TLS (as the page
//       builds it) and of Nettle in WebAssembly, in the module's buffer
//       alone and with the copies in and out that the page makes;
//   WebCrypto's keystream against the module's near counter wrap-around;
//   (e) a round trip of 1–8 MiB between two workers, transferred or copied;
//   (f) reading a File in slices, the ways the page can;
//   (g) making Blob parts on the page's thread, as the page gathers output;
//   (2) the pipelines: encrypt-like and decrypt-like flows over the whole
//       file (AES-CTR and HMAC-SHA-256 over IV ‖ ciphertext, output
//       gathered into Blob parts), on one worker as the page does now, or
//       on two (reading and the first step on one, the second on the other),
//       with AES from Mbed TLS, Nettle or WebCrypto.
//
//   web/bench/build-prims.sh && node web/bench/speed.mjs
//
// PARVELIN_BENCH_MIB (256) sizes the file, PARVELIN_BENCH_RUNS (5) the runs
// of each pipeline (taken in turn, so that a change of load falls on all),
// PARVELIN_BENCH_BROWSERS (chromium,firefox) the browsers, PARVELIN_BENCH_PARTS
// (prims,keystream,transfer,read,blobs,pipelines) what is measured, PARVELIN_PRIMS
// the module (build-webbench/prims.js), PARVELIN_BENCH_JOBS (a regular
// expression) the pipelines. The figures go to stdout and, as
// JSON, to PARVELIN_BENCH_JSON when set.
import {closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync} from 'node:fs';
import {cpus, loadavg, tmpdir} from 'node:os';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath, pathToFileURL} from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const primsJs = resolve(process.env.PARVELIN_PRIMS || join(root, 'build-webbench/prims.js'));
const mib = Number(process.env.PARVELIN_BENCH_MIB || 256);
const runs = Number(process.env.PARVELIN_BENCH_RUNS || 5);
const browsers = (process.env.PARVELIN_BENCH_BROWSERS || 'chromium,firefox').split(',');
const parts = new Set((process.env.PARVELIN_BENCH_PARTS || 'prims,keystream,transfer,read,blobs,pipelines').split(','));

let puppeteer;
try {
  puppeteer = (await import(join(root, 'web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js'))).default;
} catch (e) {
  console.log('skipped: puppeteer-core is missing (make web-npm)');
  process.exit(77);
}
if (!existsSync(primsJs)) {
  console.log(`skipped: ${primsJs} is missing (web/bench/build-prims.sh)`);
  process.exit(77);
}

const dir = mkdtempSync(join(tmpdir(), 'parvelin-speed-'));
process.on('exit', () => rmSync(dir, {recursive: true, force: true}));

// Bytes that no compressor or deduplication in the way makes cheap.
function makeFile(path, size) {
  const fd = openSync(path, 'w');
  const piece = Buffer.alloc(1 << 20);
  for (let at = 0; at < size; at += piece.length) {
    for (let i = 0; i < piece.length; i += 4) {
      piece.writeUInt32LE((Math.imul(at + i, 2654435761) ^ (at >>> 7)) >>> 0, i);
    }
    writeSync(fd, piece, 0, Math.min(piece.length, size - at));
  }
  closeSync(fd);
}
const big = join(dir, 'big.bin');
const small = join(dir, 'small.bin');
makeFile(big, mib << 20);
makeFile(small, (40 << 20) + 12345);

// The page: the worker's text (module and speed-worker.js) inline, made
// into a Blob URL by speed-page.js, as the page makes its worker.
const html = join(dir, 'speed.html');
{
  const worker = readFileSync(primsJs, 'utf8') + '\n' + readFileSync(join(here, 'speed-worker.js'), 'utf8');
  const script = readFileSync(join(here, 'speed-page.js'), 'utf8');
  for (const text of [worker, script]) {
    if (/<\/script/i.test(text)) {
      throw new Error('a script holds </script');
    }
  }
  writeFileSync(html, `<!doctype html><html><head><meta charset="utf-8"><title>loading</title></head><body>
<input type="file" id="file">
<script type="text/plain" id="worker-source">${worker}</script>
<script>${script}</script>
</body></html>`);
}

async function launch(name) {
  if (name === 'chromium') {
    return puppeteer.launch({
      executablePath: process.env.PARVELIN_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      protocolTimeout: 900000,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
  }
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.PARVELIN_FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    protocolTimeout: 900000,
  });
}

// CPU time of every thread of the browser's processes, by process type and
// thread name: what a run costs, whatever else shares the machine.
const TICK = 100;  // USER_HZ
function cpuTimes(rootPid) {
  const out = new Map();
  const pids = [rootPid];
  for (let i = 0; i < pids.length; i++) {
    const pid = pids[i];
    let type = 'browser';
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const m = /--type=([\w-]+)/.exec(cmd);
      type = m ? m[1] : /contentproc/.test(cmd) ? 'content' : 'browser';
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out.set(`${pid}/${tid}`, {group: `${type}: ${name}`, s: (Number(f[11]) + Number(f[12])) / TICK});
        // Any thread may have started a child process (firefox's do not
        // come from the main thread).
        for (const child of readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim().split(/\s+/)) {
          if (child) {
            pids.push(Number(child));
          }
        }
      }
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// CPU seconds by group between two snapshots, and the busiest thread's.
function cpuSpent(before, after) {
  const groups = {};
  let busiest = {group: '', s: 0};
  for (const [key, a] of after) {
    const d = a.s - (before.get(key)?.s || 0);
    if (d > 0) {
      groups[a.group] = (groups[a.group] || 0) + d;
      if (d > busiest.s) {
        busiest = {group: a.group, s: d};
      }
    }
  }
  return {groups, busiest};
}

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const fmt = (x) => (typeof x === 'number' ? x.toFixed(x < 10 ? 2 : 1) : String(x));
function table(title, rows) {
  console.log(`\n${title}  (load ${load()})`);
  for (const [k, v] of Object.entries(rows)) {
    console.log(`  ${k.padEnd(58)} ${typeof v === 'object' ? JSON.stringify(v) : fmt(v)}`);
  }
}

const random = (n) => Array.from({length: n}, () => Math.floor(Math.random() * 256));
const jobs = [{name: 'read → Blob parts, no cryptography (the floor)', flow: 'enc', aes: 'none', split: 1}];
for (const flow of ['enc', 'dec']) {
  jobs.push({name: `${flow}, one worker, Mbed TLS (as the page)`, flow, aes: 'mb', split: 1});
  jobs.push({name: `${flow}, one worker, WebCrypto AES + wasm HMAC`, flow, aes: 'webcrypto', split: 1});
  jobs.push({name: `${flow}, two workers, Mbed TLS AES | HMAC`, flow, aes: 'mb', split: 2});
  jobs.push({name: `${flow}, two workers, Nettle AES | HMAC`, flow, aes: 'nt', split: 2});
  jobs.push({name: `${flow}, two workers, WebCrypto AES | HMAC`, flow, aes: 'webcrypto', split: 2});
}
// The same with the Blob parts made by the worker that has the output.
for (const j of [...jobs]) {
  if (j.aes === 'none' || j.aes === 'webcrypto' || j.aes === 'nt') {
    jobs.push({...j, name: j.name.replace(/^(read → Blob parts|enc|dec)/, '$1 [Blob parts made in the worker]'), blobs: 'worker'});
  }
}

// PARVELIN_BENCH_JOBS: a regular expression; only the pipelines it matches.
if (process.env.PARVELIN_BENCH_JOBS) {
  const only = new RegExp(process.env.PARVELIN_BENCH_JOBS);
  jobs.splice(0, jobs.length, ...jobs.filter((j) => only.test(j.name)));
}

const report = {mib, cpus: cpus().length, cpu: cpus()[0].model, browsers: {}};
for (const name of browsers) {
  let browser;
  try {
    browser = await launch(name);
  } catch (e) {
    console.log(`\n${name}: could not start (${e.message.split('\n')[0]})`);
    continue;
  }
  const r = (report.browsers[name] = {version: await browser.version(), loadBefore: load()});
  console.log(`\n=== ${r.version}, ${report.cpus} CPUs (${report.cpu}), ${mib} MiB, load ${r.loadBefore}`);
  try {
    // A tab of its own for each pipeline run: the browser lets go of a
    // tab's Blobs when it closes, where in one tab they would pile up until
    // a garbage collection (and Chromium's file streams grow unreliable
    // with hundreds of MiB of Blobs held).
    const open = async (path) => {
      const page = await browser.newPage();
      page.on('console', (m) => console.log(`  [page] ${m.text()}`));
      page.on('pageerror', (e) => console.log(`  [page error] ${e.message}`));
      await page.goto(pathToFileURL(html).href);
      await page.waitForFunction(() => document.title === 'ready');
      if (path) {
        await (await page.$('#file')).uploadFile(path);
      }
      return page;
    };
    const root = browser.process().pid;
    const pipeline = async (path, job, options) => {
      const page = await open(path);
      try {
        const before = cpuTimes(root);
        const out = await page.evaluate((job, options) => speed.pipeline(job, options), job, options);
        out.cpu = cpuSpent(before, cpuTimes(root));
        return out;
      } finally {
        await page.close();
      }
    };
    const page = await open(null);
    const input = await page.$('#file');
    const useFile = (path) => input.uploadFile(path);

    if (parts.has('keystream')) {
      r.keystream = await page.evaluate(() => speed.keystream());
      table('keystream: WebCrypto AES-CTR (length 128) against the module, 3 MiB + 100 bytes', r.keystream);
    }
    if (parts.has('prims')) {
      r.prims = await page.evaluate((t) => speed.prims(t, 3), 64 << 20);
      table('primitives in a worker, MB/s (64 MiB, median of 3)', r.prims);
    }
    if (parts.has('transfer')) {
      r.transfer = await page.evaluate(() => speed.transfer([1, 2, 4, 8], 20));
      table('worker ⇄ worker through a MessageChannel, round trip ms (median of 20)', r.transfer);
    }
    if (parts.has('read')) {
      await useFile(big);
      r.read = await page.evaluate(() => speed.read());
      table(`reading a ${mib} MiB File in a worker, MB/s`, r.read);
    }
    if (parts.has('blobs')) {
      const tab = await open(null);
      r.blobs = await tab.evaluate((m) => speed.blobs(m), mib);
      await tab.close();
      table(`(g) ${mib} MiB of Blob parts made on the page's thread, MB/s`, r.blobs);
    }
    if (parts.has('pipelines')) {
      // The variants must agree: one output, one tag.
      const key = random(16);
      const iv = [...Array(15).fill(0xff), 0xf0];  // the counter wraps in the first piece
      const macKey = random(32);
      const check = {};
      const sums = new Set();
      const tags = {enc: new Set(), dec: new Set()};
      for (const j of jobs.filter((j) => j.aes !== 'none' && j.blobs !== 'worker')) {
        const out = await pipeline(small, {...j, key, iv, macKey}, {verify: true});
        if (out.short) {
          throw new Error(`${j.name}: ${out.short}`);
        }
        check[j.name] = `${out.sum} ${out.tag.slice(0, 16)}`;
        sums.add(out.sum);
        tags[j.flow].add(out.tag);
      }
      // One output (CTR is its own inverse), one tag for each direction.
      const agree = sums.size === 1 && tags.enc.size === 1 && tags.dec.size === 1;
      r.verify = {...check, agree};
      table('the pipelines on 40 MiB + 12345 bytes: output FNV-1a, tag', r.verify);
      if (!agree) {
        throw new Error('the variants disagree');
      }
      r.pipelines = {};
      for (const j of jobs) {
        r.pipelines[j.name] = [];
      }
      for (let run = 0; run < runs; run++) {
        for (const j of jobs) {
          const out = await pipeline(big, {...j, key: random(16), iv: random(16), macKey: random(32)}, {});
          if (out.short) {
            console.log(`  ${j.name}: FAILED, ${out.short} (stalls ${out.stalls}, short reads ${out.shortReads})`);
            r.failed = (r.failed || 0) + 1;
            r.pipelines[j.name].push(NaN);
            continue;
          }
          r.pipelines[j.name].push(out.mbs);
          const c = (r.cpu ||= {})[j.name] ||= {groups: {}, busiest: []};
          for (const [g, t] of Object.entries(out.cpu.groups)) {
            c.groups[g] = (c.groups[g] || 0) + t / runs;
          }
          c.busiest.push(out.cpu.busiest);
          if (out.stalls > 0 || out.shortReads > 0) {
            r.stalls = (r.stalls || 0) + out.stalls;
            r.shortReads = (r.shortReads || 0) + out.shortReads;
            console.log(`  ${j.name}: ${out.stalls} stalled stream(s) read again after 3 s, ` +
                `${out.shortReads} that ended early read again`);
          }
        }
        console.log(`  run ${run + 1} of ${runs} done, load ${load()}`);
      }
      const rows = {};
      for (const [k, v] of Object.entries(r.pipelines)) {
        const s = v.filter((x) => !Number.isNaN(x)).sort((a, b) => a - b);
        rows[k] = `median ${fmt(s[s.length >> 1])}  (${v.map(fmt).join(', ')})`;
      }
      table(`pipelines, ${mib} MiB, MB/s from the request to the Blob`, rows);
      // What each run cost in CPU, and the rate two idle cores would allow
      // at that cost: the whole over two cores, or the busiest thread
      // alone, whichever is slower (an upper bound: it assumes no waiting).
      const cost = {};
      for (const [k, c] of Object.entries(r.cpu || {})) {
        const total = Object.values(c.groups).reduce((a, b) => a + b, 0);
        const top = Object.entries(c.groups).sort((a, b) => b[1] - a[1]);
        const busiest = c.busiest.reduce((a, b) => a + b.s, 0) / c.busiest.length;
        const bound = (mib * 1.048576) / Math.max(total / 2, busiest);
        c.total = total;
        c.bound = bound;
        cost[k] = `cpu ${fmt(total)} s, busiest thread ${fmt(busiest)} s (${c.busiest[0].group}), ` +
            `bound ${fmt(bound)} MB/s; ` + top.slice(0, 5).map(([g, t]) => `${g} ${fmt(t)}`).join(', ');
      }
      table('CPU seconds per run (all of the browser\'s threads), the two-core bound, the busiest threads', cost);
    }
    r.loadAfter = load();
  } catch (e) {
    console.log(`\n${name}: failed: ${e.stack || e}`);
    r.error = String(e.message || e);
  } finally {
    await browser.close();
  }
}
if (process.env.PARVELIN_BENCH_JSON) {
  writeFileSync(process.env.PARVELIN_BENCH_JSON, JSON.stringify(report, null, 2));
}
