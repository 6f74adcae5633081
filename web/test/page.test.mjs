// The page in headless chromium or firefox-esr (PARVELIN_BROWSER), against
// the native tool: it opens from file:// without a request, prints keys as
// the tool does, exchanges files with the tool byte for byte both ways,
// gives the tool's messages and no download for bad files and keys, refuses
// hostile received names, and in its two-pass decryption (Chromium's: only
// it lets a page write to a file the user picks) never delivers a file that
// changed between the passes.
import assert from 'node:assert/strict';
import {
  closeSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync,
  writeSync,
} from 'node:fs';
import {spawnSync} from 'node:child_process';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {
  browserName, download, fnv1a, launch, loadModule, openPage, outcome, pageDecrypt, pageEncrypt, requireTools,
  sampleHeap, setFile, setText, sha256, tempDir, tool, toolKeys,
} from './harness.mjs';

const puppeteer = await requireTools();
const interop = new URL('../../tests/data/interop/', import.meta.url).pathname;
const chromiumOnly = browserName === 'chromium' ? false :
  'Chromium only: no other browser has showSaveFilePicker, so the two-pass decryption is Chromium\'s alone';

let browser;
let mod;
before(async () => {
  browser = await launch(puppeteer);
  mod = await loadModule();
});
after(async () => {
  await browser.close();
});

// A file of `size` bytes in which no MiB repeats another, written in
// pieces.
function patternFile(path, size) {
  const piece = Buffer.alloc(1 << 20);
  const fd = openSync(path, 'w');
  for (let at = 0; at < size; at += piece.length) {
    for (let i = 0; i < piece.length; i += 4) {
      piece.writeUInt32LE((Math.imul(at / 4 + i, 2654435761) ^ (at / piece.length)) >>> 0, i);
    }
    writeSync(fd, piece, 0, Math.min(piece.length, size - at));
  }
  closeSync(fd);
}

// The message the tool prints for decrypting `path` with `prv`: its one line.
function toolDecryptMessage(path, prv, cwd) {
  const r = tool(['-dec', path, '-key', prv], cwd);
  assert.equal(r.status === 0 ? '' : r.out.slice(-1), r.status === 0 ? '' : '\n');
  return r.out.replace(/\n$/, '');
}

describe('the page', () => {
  test('opens from file:// and makes no request, even while it works', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (e) => e.content);
    assert.match(csp, /^default-src 'none'; script-src 'sha256-[A-Za-z0-9+/=]+' 'wasm-unsafe-eval'; /);
    assert.doesNotMatch(csp, /https?:|\*|'unsafe-inline'|data:/);
    // Nothing else that could load: no src or href attribute before a job.
    assert.equal(await page.$$eval('[src], link[href]', (e) => e.length), 0);
    await page.click('#keygen');
    await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
    const keys = toolKeys(dir);
    writeFileSync(join(dir, 'a.txt'), 'hi');
    const enc = await pageEncrypt(page, join(dir, 'a.txt'), keys.pub);
    assert.equal(enc.state, 'ok');
    const dec = await pageDecrypt(page, enc.download.path, keys.prv);
    assert.equal(dec.state, 'ok');
    // Firefox reports no request for a file:// URL, not even the page's own.
    assert.deepEqual(page.requests, browserName === 'chromium' ? [page.url()] : []);
    // The module's loader first tries to fetch its own WebAssembly from the
    // data: URL it carries, which the policy refuses (connect-src), and then
    // decodes it itself. Chromium logs that refusal to its console only;
    // Firefox reports it as a page error. Any other error fails.
    const refusedFetch = /^Content-Security-Policy: .*\(connect-src\) at data:application\/octet-stream;base64,/;
    assert.deepEqual(page.errors.filter((e) => !refusedFetch.test(e)), []);
    await page.close();
  });

  test('prints a key pair as the tool does, and saves the printout', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    await page.click('#keygen');
    await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
    const text = await page.$eval('#printout', (e) => e.textContent);
    const lines = text.split('\n');
    assert.equal(lines.length, 10);
    assert.equal(lines[9], '');
    const equals = '='.repeat(36);
    assert.equal(lines[0], '下記秘密鍵をご自身で厳重保管ください。');
    assert.equal(lines[5], '下記公開鍵をメールなどで相手先に送ってください。');
    for (const i of [1, 3, 6, 8]) {
      assert.equal(lines[i], equals);
    }
    assert.equal(lines[4], '');
    assert.match(lines[2], /^[0-9a-f]{64}$/);
    assert.match(lines[7], /^04[0-9a-f]{128}$/);
    // The same nine lines as the tool's, but for the keys.
    const toolLines = tool([], dir).out.split('\n');
    for (const i of [0, 1, 3, 4, 5, 6, 8, 9]) {
      assert.equal(lines[i], toolLines[i]);
    }
    // The pair is a pair: what the tool encrypts to line 8, line 3 opens.
    writeFileSync(join(dir, 'k.txt'), 'key check');
    assert.equal(tool(['-enc', 'k.txt', '-key', lines[7], '-o', 'k.pv'], dir).out, '');
    assert.equal(tool(['-dec', 'k.pv', '-key', lines[2], '-o', 'k.out'], dir).out, '');
    assert.equal(readFileSync(join(dir, 'k.out'), 'utf8'), 'key check');
    // Saved, it is the printout, byte for byte.
    const saved = await download(page, '#keysave');
    assert.equal(saved.name, 'parvelin-key.txt');
    assert.equal(readFileSync(saved.path, 'utf8'), text);
    // A second pair differs.
    await page.click('#keygen');
    await page.waitForFunction((old) => document.getElementById('printout').textContent !== old, {}, text);
    await page.close();
  });

  test('reads keys from a key file as the tool does', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const printout = tool([], dir).out;
    const lines = printout.split('\n');
    writeFileSync(join(dir, 'printout.txt'), printout.replace(/\n/g, '\r\n'));
    writeFileSync(join(dir, 'one-line.txt'), lines[7] + '  \n');
    writeFileSync(join(dir, 'nothing.txt'), 'no key here\nnor here\n');
    await setFile(page, '#enc-keyfile', join(dir, 'printout.txt'));
    await page.waitForFunction(() => document.getElementById('enc-key').value !== '');
    assert.equal(await page.$eval('#enc-key', (e) => e.value), lines[7]);
    await setFile(page, '#dec-keyfile', join(dir, 'printout.txt'));
    await page.waitForFunction(() => document.getElementById('dec-key').value !== '');
    assert.equal(await page.$eval('#dec-key', (e) => e.value), lines[2]);
    await setText(page, '#enc-key', '');
    await setFile(page, '#enc-keyfile', join(dir, 'one-line.txt'));
    await page.waitForFunction(() => document.getElementById('enc-key').value !== '');
    assert.equal(await page.$eval('#enc-key', (e) => e.value), lines[7]);
    await setFile(page, '#enc-keyfile', join(dir, 'nothing.txt'));
    assert.deepEqual(await outcome(page, 'enc'), {state: 'error', text: 'keyfile nothing.txt: no key found'});
    await page.close();
  });

  test('labels in Japanese for a Japanese browser, in English otherwise', async () => {
    for (const [lang, run] of [['ja-JP', '暗号化'], ['en-US', 'Encrypt'], ['de', 'Encrypt']]) {
      const page = await openPage(browser, {lang});
      assert.equal(await page.$eval('#enc-run', (e) => e.textContent), run);
      assert.equal(await page.$eval('html', (e) => e.lang), lang.startsWith('ja') ? 'ja' : 'en');
      await page.close();
    }
  });

  test('fits a phone\'s screen and works with the keyboard alone', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    await page.setViewport({width: 360, height: 740, isMobile: true, hasTouch: true});
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    // Tab from the top to the first button, and Enter.
    let focused = '';
    for (let i = 0; i < 10 && focused !== 'keygen'; i++) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => document.activeElement.id);
    }
    assert.equal(focused, 'keygen');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
    // Still within the screen with the printout's long lines.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    // Every control can take the focus.
    const unreachable = await page.$$eval('button, input, textarea',
        (els) => els.filter((e) => !e.hidden && e.tabIndex < 0).map((e) => e.id));
    assert.deepEqual(unreachable, []);
    await page.close();
  });

  // 0 bytes, one byte on either side of 0x80 (whose encoding differs), a
  // chunk and a bit, a name in Japanese, and 256 MiB.
  const sizes = [
    ['empty.bin', 0],
    ['one-low.bin', 1, 0x41],
    ['one-high.bin', 1, 0x80],
    ['a.txt', 2],
    ['データ.bin', 70000],
    ['chunks.bin', (1 << 20) * 2 + 17],
    ['large.bin', 256 << 20],
  ];
  function makeInput(dir, [name, size, byte]) {
    const path = join(dir, name);
    if (byte !== undefined) {
      writeFileSync(path, Buffer.from([byte]));
    } else {
      patternFile(path, size);
    }
    return path;
  }

  test('encrypts what the tool decrypts, byte for byte', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    for (const input of sizes) {
      const [name] = input;
      const path = makeInput(dir, input);
      const r = await pageEncrypt(page, path, keys.pub);
      assert.equal(r.state, 'ok', name);
      assert.equal(r.download.name, name + 'haha');
      const out = join(dir, 'out');
      rmSync(out, {recursive: true, force: true});
      mkdirSync(out);
      const got = tool(['-dec', r.download.path, '-key', keys.prv], out);
      assert.deepEqual({out: got.out, status: got.status}, {out: '', status: 0}, name);
      assert.deepEqual(readdirSync(out), [name]);
      assert.equal(sha256(join(out, name)), sha256(path), name);
    }
    await page.close();
  });

  test('decrypts what the tool encrypts, byte for byte', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    for (const input of sizes) {
      const [name] = input;
      const path = makeInput(dir, input);
      const r0 = tool(['-enc', name, '-key', keys.pub, '-o', 'msg.pv'], dir);
      assert.equal(r0.out, '');
      const r = await pageDecrypt(page, join(dir, 'msg.pv'), keys.prv);
      assert.equal(r.state, 'ok', name);
      assert.equal(r.download.name, name);
      assert.equal(sha256(r.download.path), sha256(path), name);
    }
    await page.close();
  });

  test('opens the independent implementation\'s files as the tool does', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const manifest = readFileSync(join(interop, 'MANIFEST'), 'utf8').trim().split('\n').map((l) => l.split('\t'));
    const prv = manifest[0][1];
    for (const [file, kind, value] of manifest.slice(1)) {
      const r = await pageDecrypt(page, join(interop, file), prv);
      if (kind === 'ok') {
        assert.equal(r.state, 'ok', file);
        assert.equal(r.download.name, value);
        assert.equal(sha256(r.download.path), sha256(join(interop, file.replace(/\.bin$/, '.data'))));
      } else {
        assert.deepEqual({state: r.state, text: r.text}, {state: 'error', text: value}, file);
      }
    }
    await page.close();
  });

  test('gives the tool\'s message and no download for a wrong key or a bad file', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    const other = toolKeys(dir);
    writeFileSync(join(dir, 'a.txt'), 'hello, world');
    assert.equal(tool(['-enc', 'a.txt', '-key', keys.pub, '-o', 'good.pv'], dir).out, '');
    const good = readFileSync(join(dir, 'good.pv'));
    const variant = (name, bytes) => {
      writeFileSync(join(dir, name), bytes);
      return name;
    };
    const flipped = Buffer.from(good);
    flipped[90] ^= 1;
    const cases = [
      ['another key pair\'s private key', 'good.pv', other.prv],
      ['the public key for the private', 'good.pv', keys.pub],
      ['a trailing line break', 'good.pv', keys.prv + '\n'],
      ['a key of 63 digits', 'good.pv', keys.prv.slice(1)],
      ['a key of zeros', 'good.pv', '0'.repeat(64)],
      ['no key', 'good.pv', ''],
      ['a flipped ciphertext bit', variant('flipped.pv', flipped), keys.prv],
      ['one byte cut off', variant('short.pv', good.subarray(0, good.length - 1)), keys.prv],
      ['one byte appended', variant('long.pv', Buffer.concat([good, Buffer.from([0])])), keys.prv],
      ['an empty file', variant('empty.pv', Buffer.alloc(0)), keys.prv],
      ['a first byte of 05', variant('05.pv', Buffer.concat([Buffer.from([5]), good.subarray(1)])), keys.prv],
      ['R only', variant('r.pv', good.subarray(0, 65)), keys.prv],
    ];
    for (const [what, file, key] of cases) {
      const want = toolDecryptMessage(file, key, dir);
      assert.notEqual(want, '', what);
      const r = await pageDecrypt(page, join(dir, file), key);
      assert.deepEqual({state: r.state, text: r.text}, {state: 'error', text: want}, what);
      assert.equal(await page.$eval('#dec-download', (e) => e.hidden), true, what);
    }
    // Encryption: the tool's messages for bad public keys, and no download.
    const keyCases = ['', keys.pub.slice(1), '0x' + keys.pub, keys.pub + ' ', keys.prv, '02' + keys.pub.slice(2, 66),
      '０' + keys.pub.slice(1)];
    for (const key of keyCases) {
      const want = tool(['-enc', 'a.txt', '-key', key, '-o', 'x.pv'], dir).out.replace(/\n$/, '');
      assert.notEqual(want, '', key);
      await setFile(page, '#enc-file', join(dir, 'a.txt'));
      await setText(page, '#enc-key', key);
      await page.click('#enc-run');
      assert.deepEqual(await outcome(page, 'enc'), {state: 'error', text: want}, key);
      assert.equal(await page.$eval('#enc-download', (e) => e.hidden), true);
    }
    // No file chosen: the tool's message for a job without one.
    const fresh = await openPage(browser, {downloads: dir});
    await fresh.click('#enc-run');
    assert.deepEqual(await outcome(fresh, 'enc'), {state: 'error', text: '暗号ファイルがありません。'});
    await fresh.click('#dec-run');
    assert.deepEqual(await outcome(fresh, 'dec'), {state: 'error', text: '復号ファイルがありません。'});
    await fresh.close();
    // Nothing was downloaded by any of it.
    assert.deepEqual([...page.downloads.values()], []);
    await page.close();
  });

  test('refuses the received names that either build of the tool refuses', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    const invalid = ': The filename, directory name, or volume label syntax is incorrect.';
    const cases = [
      ['', 'open : The system cannot find the path specified.'],
      ['dir/', 'open : The system cannot find the path specified.'],
      ['.', 'open .' + invalid],
      ['..', 'open ..' + invalid],
      ['a/..', 'open ..' + invalid],
      ['CON', 'open CON' + invalid],
      ['nul.txt', 'open nul.txt' + invalid],
      ['C:\\x\\com1', 'open com1' + invalid],
      ['LPT9.log', 'open LPT9.log' + invalid],
      ['conin$', 'open conin$' + invalid],
      ['ab:c', 'open ab:c' + invalid],
      ['file.txt:hidden', 'open file.txt:hidden' + invalid],
      ['a<b', 'open a<b' + invalid],
      ['a>b', 'open a>b' + invalid],
      ['a"b', 'open a"b' + invalid],
      ['a|b', 'open a|b' + invalid],
      ['a?b', 'open a?b' + invalid],
      ['a*b', 'open a*b' + invalid],
      ['trailing.', 'open trailing.' + invalid],
      ['trailing ', 'open trailing ' + invalid],
      ['tab\tname', 'open "tab\\tname"' + invalid],
      ['bell\x07', 'open "bell\\a"' + invalid],
      ['x'.repeat(5000), 'open ' + 'x'.repeat(4096) + '…: The filename or extension is too long.'],
    ];
    for (const [name, want] of cases) {
      writeFileSync(join(dir, 'm.pv'), mod.craft(keys.pub, Buffer.from(name, 'utf8'), Buffer.from('data')));
      const r = await pageDecrypt(page, join(dir, 'm.pv'), keys.prv);
      assert.deepEqual({state: r.state, text: r.text}, {state: 'error', text: want}, JSON.stringify(name));
    }
    // Ordinary names pass, as their last element.
    for (const [name, want] of [['..\\x.txt', 'x.txt'], ['/etc/passwd', 'passwd'], ['\\\\host\\share\\y', 'y'],
      ['資料.txt', '資料.txt'], ['a.b.c', 'a.b.c'], ['a:b', 'b']]) {
      writeFileSync(join(dir, 'm.pv'), mod.craft(keys.pub, Buffer.from(name, 'utf8'), Buffer.from('data')));
      const r = await pageDecrypt(page, join(dir, 'm.pv'), keys.prv);
      assert.equal(r.state, 'ok', name);
      assert.equal(r.download.name, want);
    }
    await page.close();
  });

  test('in two passes, saves only a file that passed both', {skip: chromiumOnly}, async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    patternFile(join(dir, 'b.bin'), (1 << 20) * 3 + 5);
    assert.equal(tool(['-enc', 'b.bin', '-key', keys.pub, '-o', 'b.pv'], dir).out, '');
    const msg = join(dir, 'b.pv');
    const original = readFileSync(msg);
    const checkFirst = async (page) => {
      await setFile(page, '#dec-file', msg);
      await setText(page, '#dec-key', keys.prv);
      await page.click('#dec-run');
      const r = await outcome(page, 'dec');
      assert.equal(r.state, 'checked');
      assert.equal(await page.$eval('#dec-save', (e) => e.hidden), false);
      assert.equal(await page.evaluate(() => window.__saved.size), 0);
    };
    const save = async (page) => {
      await page.click('#dec-save');
      return outcome(page, 'dec');
    };

    // Unchanged: every byte reaches the file, which is then committed.
    let page = await openPage(browser, {saving: 'fake'});
    await checkFirst(page);
    let r = await save(page);
    assert.equal(r.state, 'saved');
    const fields = () => {
      const {size, closed, aborted, suggestedName} = window.__saved;
      return {size, closed, aborted, suggestedName};
    };
    let saved = await page.evaluate(fields);
    assert.deepEqual(saved, {size: (1 << 20) * 3 + 5, closed: true, aborted: false, suggestedName: 'b.bin'});
    const digest = await page.evaluate(async () => {
      const bytes = await new Blob(window.__saved.chunks).arrayBuffer();
      return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)), (b) => b.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(digest, sha256(join(dir, 'b.bin')));
    await page.close();

    // Changed in the middle between the passes, with its time stamp put back,
    // so that the browser reads the new bytes: the second pass's tag fails,
    // and the file is dropped, not committed.
    page = await openPage(browser, {saving: 'fake'});
    await checkFirst(page);
    const stamp = join(dir, 'stamp');
    writeFileSync(stamp, '');
    spawnSync('touch', ['-r', msg, stamp]);  // the time stamp to the nanosecond
    const changed = Buffer.from(original);
    changed[(1 << 20) + 100] ^= 0x40;
    writeFileSync(msg, changed);
    spawnSync('touch', ['-r', stamp, msg]);
    r = await save(page);
    assert.deepEqual(r, {state: 'error', text: 'ecies: invalid message'});
    saved = await page.evaluate(() => ({closed: window.__saved.closed, aborted: window.__saved.aborted}));
    assert.deepEqual(saved, {closed: false, aborted: true});
    await page.close();

    // Changed with a new time stamp: the browser refuses to read it.
    writeFileSync(msg, original);
    page = await openPage(browser, {saving: 'fake'});
    await checkFirst(page);
    writeFileSync(msg, changed);
    utimesSync(msg, new Date(), new Date(Date.now() + 5000));
    r = await save(page);
    assert.deepEqual(r, {state: 'error', text: 'The file changed after it was checked; nothing was saved.'});
    saved = await page.evaluate(() => ({closed: window.__saved.closed, aborted: window.__saved.aborted}));
    assert.deepEqual(saved, {closed: false, aborted: true});
    await page.close();
  });

  test('decrypts 2 GiB in two passes, byte for byte, in flat memory', {skip: chromiumOnly}, async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    const size = 2 * 1024 * 1024 * 1024;
    patternFile(join(dir, 'two.bin'), size);
    assert.equal(tool(['-enc', 'two.bin', '-key', keys.pub, '-o', 'two.pv'], dir).out, '');
    rmSync(join(dir, 'two.bin'));
    const page = await openPage(browser, {saving: 'sum'});
    await setFile(page, '#dec-file', join(dir, 'two.pv'));
    await setText(page, '#dec-key', keys.prv);
    await page.click('#dec-run');
    assert.equal((await outcome(page, 'dec')).state, 'checked');
    await page.click('#dec-save');
    const sampling = sampleHeap(page);
    let r;
    let heap;
    try {
      r = await outcome(page, 'dec');
    } finally {
      heap = sampling.stop();
    }
    assert.equal(r.state, 'saved');
    const saved = await page.evaluate(() => ({size: window.__saved.size, sum: window.__saved.sum, closed: window.__saved.closed}));
    patternFile(join(dir, 'two.bin'), size);
    assert.deepEqual(saved, {size, sum: fnv1a(join(dir, 'two.bin')), closed: true});
    assert.ok(heap < 32 * 1024 * 1024, `the page's heap reached ${heap} bytes`);
    await page.close();
  });

  // What a browser without showSaveFilePicker does with every file, and
  // every browser with a file it encrypts: the result gathered in Blob
  // parts, with a file far larger than the module's memory and the
  // worker's buffers.
  test('takes 1 GiB through Blob parts both ways, byte for byte', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    const input = join(dir, 'big.bin');
    patternFile(input, 1 << 30);
    const want = sha256(input);
    const sampling = sampleHeap(page);
    let heap;
    try {
      const enc = await pageEncrypt(page, input, keys.pub);
      assert.equal(enc.state, 'ok');
      assert.equal(enc.download.name, 'big.binhaha');
      mkdirSync(join(dir, 'out'));
      const got = tool(['-dec', enc.download.path, '-key', keys.prv], join(dir, 'out'));
      assert.deepEqual({out: got.out, status: got.status}, {out: '', status: 0});
      rmSync(enc.download.path);
      assert.equal(sha256(join(dir, 'out', 'big.bin')), want);
      rmSync(join(dir, 'out'), {recursive: true});
      assert.equal(tool(['-enc', 'big.bin', '-key', keys.pub, '-o', 'big.pv'], dir).out, '');
      rmSync(input);
      const dec = await pageDecrypt(page, join(dir, 'big.pv'), keys.prv);
      assert.equal(dec.state, 'ok');
      assert.equal(dec.download.name, 'big.bin');
      assert.equal(sha256(dec.download.path), want);
    } finally {
      heap = sampling.stop();
    }
    if (heap === null) {
      t.diagnostic(`the page's heap is not checked in ${browserName}: its driver gives no heap figures (Chromium's only)`);
    } else {
      assert.ok(heap < 32 * 1024 * 1024, `the page's heap reached ${heap} bytes`);
    }
    await page.close();
  });

  test('says, as soon as a file over 256 MiB is chosen, that the browser holds the result in memory', async (t) => {
    const dir = tempDir(t);
    const sized = (name, size) => {
      const path = join(dir, name);
      closeSync(openSync(path, 'w'));
      truncateSync(path, size);  // sparse: the page only looks at its size
      return path;
    };
    const small = sized('256.bin', 256 << 20);
    const big = sized('256+1.bin', (256 << 20) + 1);
    const note = 'This browser holds the result in memory until it is saved, so a file this large may exceed its ' +
      'memory limits.';
    // Where the page cannot write to a file the user picks, the note comes
    // and goes with the file chosen; where it can, it never shows.
    const cases = [['blob', [[small, false], [big, true], [small, false]]]];
    if (browserName === 'chromium') {
      cases.push(['fake', [[big, false]]]);
    }
    for (const [saving, steps] of cases) {
      const page = await openPage(browser, {saving, lang: 'en-US'});
      for (const form of ['enc', 'dec']) {
        assert.equal(await page.$eval(`#${form}-note`, (e) => e.textContent), note);
        for (const [file, shown] of steps) {
          await setFile(page, `#${form}-file`, file);
          assert.equal(await page.$eval(`#${form}-note`, (e) => !e.hidden), shown, `${saving} ${form} ${file}`);
        }
      }
      await page.close();
    }
  });

  test('stops a large job on Cancel, with nothing to download', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    patternFile(join(dir, 'big.bin'), 64 << 20);
    await setFile(page, '#enc-file', join(dir, 'big.bin'));
    await setText(page, '#enc-key', keys.pub);
    await page.click('#enc-run');
    await page.waitForSelector('#enc-cancel:not([hidden])');
    assert.equal(await page.$eval('#enc-progress', (e) => e.hidden), false);
    await page.click('#enc-cancel');
    const r = await outcome(page, 'enc');
    assert.equal(r.state, 'cancelled');
    assert.equal(await page.$eval('#enc-download', (e) => e.hidden), true);
    await page.close();
  });
});
