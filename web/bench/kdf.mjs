// Argon2id at the defaults of a protected key file (m = 64 MiB, t = 3,
// p = 1): the native library (tests/web/protected_key derive, its wall time
// and the process's peak resident memory) against the page in headless
// chromium and firefox-esr (each that is installed), the runs of the three
// taken in turn, PARVELIN_KDF_RUNS of each (5 by default); the medians, and
// the load average before and after.
//
// The page's figure is the derivation as a user meets it: from the click on
// Decrypt to the verdict on a one-byte file, with a protected key file and
// its passphrase, less the median of the same with the plain private key
// (the envelope's work, the file's reading and the page's own round trips
// are in both). Timed inside the page, from the click to the change of the
// form's state.
//
//   PARVELIN_PAGE=… PARVELIN_MODULE=… PARVELIN_TOOL=… PARVELIN_PROTECTED_KEY=… node web/bench/kdf.mjs
import {spawnSync} from 'node:child_process';
import {existsSync, writeFileSync} from 'node:fs';
import {cpus, loadavg} from 'node:os';
import {join} from 'node:path';

import {browsers, env, launch, openPage, requireTools, setFile, tempDir, tool, toolKeys} from '../test/harness.mjs';

const installed = Object.keys(browsers).filter((name) => existsSync(browsers[name]));
const puppeteer = await requireTools(installed.length > 0 ? installed : Object.keys(browsers), ['protectedKey']);
const runs = Number(process.env.PARVELIN_KDF_RUNS || 5);
const passphrase = 'a passphrase of some length';
const dir = tempDir();
const keys = toolKeys(dir);
const made = spawnSync(env.protectedKey, ['protect', passphrase], {input: keys.prv + '\n', encoding: 'utf8'});
if (made.status !== 0) {
  throw new Error(`protected_key protect: ${made.stdout}`);
}
writeFileSync(join(dir, 'bob.keys'), made.stdout);
writeFileSync(join(dir, 'one.txt'), 'x');
tool(['-enc', 'one.txt', '-key', keys.pub, '-o', 'one.pv'], dir);

function native() {
  const r = spawnSync(env.protectedKey, ['derive'], {encoding: 'utf8'});
  if (r.status !== 0) {
    throw new Error(`protected_key derive: ${r.stdout}`);
  }
  const [seconds, rssKib] = r.stdout.trim().split(' ').map(Number);
  return {seconds, rssKib};
}

// Seconds from the click on Decrypt to the verdict.
async function decryptTime(page) {
  const r = await page.evaluate(() => new Promise((resolve) => {
    const message = document.getElementById('dec-message');
    const start = performance.now();
    const watch = new MutationObserver(() => {
      const state = message.dataset.state;
      if (state !== 'busy' && state !== 'idle') {
        watch.disconnect();
        resolve({ms: performance.now() - start, state, text: message.textContent});
      }
    });
    watch.observe(message, {attributes: true});
    document.getElementById('dec-run').click();
  }));
  if (r.state !== 'ok' && r.state !== 'checked') {
    throw new Error(`the page failed: ${r.text}`);
  }
  return r.ms / 1000;
}

// Two tabs in each browser: one decrypting with the protected key file, one
// with the plain key.
const pages = {};
const versions = [];
for (const name of installed) {
  const browser = await launch(puppeteer, name);
  versions.push(await browser.version());
  const sealed = await openPage(browser, {lang: 'en-US'});
  await setFile(sealed, '#dec-keyfile', join(dir, 'bob.keys'));
  await sealed.waitForFunction(() => !document.getElementById('dec-sealed').hidden);
  await setFile(sealed, '#dec-file', join(dir, 'one.pv'));
  const plain = await openPage(browser, {lang: 'en-US'});
  await plain.$eval('#dec-key', (e, key) => { e.value = key; }, keys.prv);
  await setFile(plain, '#dec-file', join(dir, 'one.pv'));
  pages[name] = {browser, sealed, plain, times: [], plainTimes: []};
}

const before = loadavg()[0];
const nativeRuns = [];
for (let i = 0; i < runs; i++) {
  nativeRuns.push(native());
  for (const name of installed) {
    const p = pages[name];
    await p.sealed.$eval('#dec-pass', (e, v) => { e.value = v; }, passphrase);
    p.times.push(await decryptTime(p.sealed));
    p.plainTimes.push(await decryptTime(p.plain));
  }
}
const after = loadavg()[0];
for (const name of installed) {
  await pages[name].browser.close();
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x) => x.toFixed(3);
const nativeMedian = median(nativeRuns.map((r) => r.seconds));
console.log(`Argon2id m=65536 KiB t=3 p=1, ${runs} runs in turn, ${versions.join(', ')}, ` +
  `load average ${before.toFixed(1)} before, ${after.toFixed(1)} after, ${cpus().length} CPUs`);
console.log(`native library: median ${fmt(nativeMedian)} s (${nativeRuns.map((r) => fmt(r.seconds)).join(', ')}), ` +
  `peak RSS ${Math.max(...nativeRuns.map((r) => r.rssKib))} KiB`);
for (const name of installed) {
  const p = pages[name];
  const derivation = median(p.times) - median(p.plainTimes);
  console.log(`${name}: derivation ${fmt(derivation)} s = ${(derivation / nativeMedian).toFixed(2)} × native; ` +
    `decrypting with the protected key ${fmt(median(p.times))} s (${p.times.map(fmt).join(', ')}), ` +
    `with the plain key ${fmt(median(p.plainTimes))} s`);
}
