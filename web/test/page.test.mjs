// The page in headless chromium or firefox-esr (PARVELIN_BROWSER), against
// the native tool: it opens from file:// without a request, prints keys as
// the tool does, gives the public key apart from the pair and asks before
// an unsaved pair is lost, shows every key's fingerprint, takes pasted keys
// without their white space and files dropped onto it, exchanges files with
// the tool byte for byte both ways, gives the tool's messages, with the
// hints beside them, and no download for bad files and keys, refuses
// hostile received names and shows the others quoted as the tool quotes
// them, and in its two-pass decryption (Chromium's: only it lets a page
// write to a file the user picks) never delivers a file that changed between
// the passes.
import assert from 'node:assert/strict';
import {
  closeSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, truncateSync, utimesSync, writeFileSync,
  writeSync,
} from 'node:fs';
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {
  browserName, download, dropFile, env, fnv1a, launch, loadModule, openPage, outcome, pageDecrypt, pageEncrypt,
  pasteText, requireTools, sampleHeap, setFile, setText, sha256, tempDir, tool, toolKeys,
} from './harness.mjs';

const puppeteer = await requireTools([browserName], ['protectedKey']);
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

// Runs `change` on the file at `path`, then puts its time stamp back to the
// nanosecond, so that only its size or its bytes tell that it changed.
function keepingTimeStamp(path, change) {
  const stamp = path + '.stamp';
  writeFileSync(stamp, '');
  spawnSync('touch', ['-r', path, stamp]);
  change();
  spawnSync('touch', ['-r', stamp, path]);
  rmSync(stamp);
}

// A public key's fingerprint, as the tool's -fingerprint gives it: the
// first 16 bytes of the SHA-256 of its 65 bytes, in groups of four digits.
function fingerprintOf(pub) {
  return createHash('sha256').update(Buffer.from(pub, 'hex')).digest('hex').slice(0, 32).match(/.{4}/g).join(' ');
}

// What the page shows beside a form's message: {line, next} (line '' when
// it has none), or null.
function hintShown(page, form) {
  return page.$eval(`#${form}-hint`, (e) => {
    const line = e.querySelector('.hint-line');
    return e.hidden ? null : {line: line.hidden ? '' : line.textContent, next: e.querySelector('.hint-next').textContent};
  });
}

// The fingerprint shown at `id`, or null when it is hidden.
function fingerprintShown(page, id) {
  return page.$eval(`#${id}`, (e) => (e.hidden ? null : e.querySelector('code').textContent));
}

// Closes the tab as a user would, and says whether it asked first
// ('asked': the prompt was dismissed and the tab stays open) or closed.
async function closeAsUser(page) {
  let asked = false;
  const onDialog = async (dialog) => {
    asked = dialog.type() === 'beforeunload';
    await dialog.dismiss();
  };
  page.once('dialog', onDialog);
  await page.close({runBeforeUnload: true});
  // Either comes soon; the bound is for a machine under load.
  for (let i = 0; i < 1200 && !page.isClosed() && !asked; i++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  page.off('dialog', onDialog);
  assert.ok(asked || page.isClosed(), 'the tab neither asked nor closed');
  return asked ? 'asked' : 'closed';
}

// Makes a key pair and shows its private key; the printout.
async function makeKeyPair(page) {
  await page.click('#keygen');
  await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
  await page.click('#prv-reveal');
  return page.$eval('#printout', (e) => e.textContent);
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
    // Nothing is refused either: the module is handed its WebAssembly, so
    // its loader never tries to fetch it (which the policy would refuse,
    // connect-src, and the browser report).
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.workerErrors, []);
    await page.close();
  });

  test('prints a key pair as the tool does, and saves the printout', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    await page.click('#keygen');
    await page.waitForFunction(() => document.getElementById('printout').textContent !== '');
    // The private key is masked until the user asks to see it, and again
    // for the next pair.
    const masked = (await page.$eval('#printout', (e) => e.textContent)).split('\n');
    assert.equal(masked[2], '•'.repeat(64));
    assert.equal(await page.$eval('#prv-reveal', (e) => e.textContent), 'Show the private key');
    await page.click('#prv-reveal');
    assert.equal(await page.$eval('#prv-reveal', (e) => e.textContent), 'Hide the private key');
    const text = await page.$eval('#printout', (e) => e.textContent);
    const lines = text.split('\n');
    assert.deepEqual(lines.filter((_, i) => i !== 2), masked.filter((_, i) => i !== 2));
    await page.click('#prv-reveal');
    assert.equal(await page.$eval('#printout', (e) => e.textContent.split('\n')[2]), '•'.repeat(64));
    await page.click('#prv-reveal');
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
    // A second pair differs, and shows masked.
    await page.click('#keygen');
    await page.waitForFunction((old) => document.getElementById('printout').textContent !== old, {}, text);
    assert.equal(await page.$eval('#printout', (e) => e.textContent.split('\n')[2]), '•'.repeat(64));
    await page.close();
  });

  test('gives the public key alone to copy and to send, and the key pair to keep', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    assert.equal(await page.$eval('#keys-actions', (e) => e.hidden), true);
    const printout = await makeKeyPair(page);
    const lines = printout.split('\n');
    // Copied: line 8 alone, without its line break.
    await page.evaluate(() => {
      window.__copied = [];
      const writeText = async (text) => { window.__copied.push(text); };
      Object.defineProperty(navigator, 'clipboard', {configurable: true, value: {writeText}});
    });
    await page.click('#pub-copy');
    assert.deepEqual(await outcome(page, 'keys'),
        {state: 'copied', text: 'Public key copied. Paste it into a message to the people who will send you files.'});
    assert.deepEqual(await page.evaluate(() => window.__copied), [lines[7]]);
    // A browser that refuses to copy: the page says what to do instead.
    await page.evaluate(() => {
      const writeText = async () => { throw new DOMException('Write permission denied.', 'NotAllowedError'); };
      Object.defineProperty(navigator, 'clipboard', {configurable: true, value: {writeText}});
    });
    await page.click('#pub-copy');
    await page.waitForFunction(() => document.getElementById('keys-message').dataset.state === 'error');
    assert.equal(await page.$eval('#keys-message', (e) => e.textContent),
        'The browser did not let the page copy. Select line 8 of the printout (the public key) and copy it yourself.');
    // Saved to send: public-key.txt, the 130 digits and a line feed.
    const pub = await download(page, '#pub-save');
    assert.equal(pub.name, 'public-key.txt');
    assert.equal(readFileSync(pub.path, 'utf8'), lines[7] + '\n');
    // Saved to keep: the printout.
    const pair = await download(page, '#keysave');
    assert.equal(pair.name, 'parvelin-key.txt');
    assert.equal(readFileSync(pair.path, 'utf8'), printout);
    // The tool takes each as a key file: the one to encrypt with, the other
    // to decrypt with.
    writeFileSync(join(dir, 'k.txt'), 'key files');
    const ok = {out: '', err: '', status: 0};
    assert.deepEqual(tool(['-enc', 'k.txt', '-keyfile', pub.path, '-o', 'k.pv'], dir), ok);
    assert.deepEqual(tool(['-dec', 'k.pv', '-keyfile', pair.path, '-o', 'k.out'], dir), ok);
    assert.equal(readFileSync(join(dir, 'k.out'), 'utf8'), 'key files');
    await page.close();
  });

  test('asks before the tab closes until the key pair is saved', async (t) => {
    const dir = tempDir(t);
    // Nothing to lose: no question.
    assert.equal(await closeAsUser(await openPage(browser, {downloads: dir})), 'closed');
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    await makeKeyPair(page);
    assert.equal(await page.$eval('#keys-unsaved', (e) => e.hidden), false);
    assert.equal(await closeAsUser(page), 'asked');
    // The public key saved is not the pair saved.
    await download(page, '#pub-save');
    assert.equal(await closeAsUser(page), 'asked');
    // Where there is no save dialog, the button's use counts as saved.
    await download(page, '#keysave');
    assert.equal(await page.$eval('#keys-unsaved', (e) => e.hidden), true);
    // A new pair is a new pair to save.
    const old = await page.$eval('#printout', (e) => e.textContent);
    await page.click('#keygen');
    await page.waitForFunction((old) => document.getElementById('printout').textContent !== old, {}, old);
    assert.equal(await closeAsUser(page), 'asked');
    await download(page, '#keysave');
    assert.equal(await closeAsUser(page), 'closed');

    if (browserName !== 'chromium') {
      t.diagnostic(`the save dialog's path is not run in ${browserName}: only Chromium has showSaveFilePicker`);
      return;
    }
    // Where there is a save dialog, the pair counts as saved once written,
    // not when the dialog was cancelled.
    const dialog = await openPage(browser, {saving: 'fake', lang: 'en-US'});
    const printout = await makeKeyPair(dialog);
    await dialog.evaluate(() => {
      window.__picker = window.showSaveFilePicker;
      window.showSaveFilePicker = async () => { throw new DOMException('The user aborted a request.', 'AbortError'); };
    });
    await dialog.click('#keysave');
    assert.equal(await closeAsUser(dialog), 'asked');
    await dialog.evaluate(() => { window.showSaveFilePicker = window.__picker; });
    await dialog.click('#keysave');
    assert.deepEqual(await outcome(dialog, 'keys'),
        {state: 'saved', text: 'Key pair saved. Keep the file to yourself; never send it.'});
    const saved = await dialog.evaluate(async () => ({
      name: window.__saved.suggestedName, closed: window.__saved.closed, text: await new Blob(window.__saved.chunks).text(),
    }));
    assert.deepEqual(saved, {name: 'parvelin-key.txt', closed: true, text: printout});
    assert.equal(await closeAsUser(dialog), 'closed');
  });

  test('shows the fingerprint of every key it makes, loads or is given', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {lang: 'en-US'});
    const shows = (id, want) => page.waitForFunction((id, want) => {
      const e = document.getElementById(id);
      return (e.hidden ? null : e.querySelector('code').textContent) === want;
    }, {}, id, want).then(() => true);
    // Made.
    const lines = (await makeKeyPair(page)).split('\n');
    assert.match(await fingerprintShown(page, 'keys-fingerprint'), /^[0-9a-f]{4}( [0-9a-f]{4}){7}$/);
    assert.equal(await fingerprintShown(page, 'keys-fingerprint'), fingerprintOf(lines[7]));
    // Given: a private key's is its public key's; what is not a key has none.
    const keys = toolKeys(dir);
    await pasteText(page, '#enc-key', keys.pub);
    assert.ok(await shows('enc-fingerprint', fingerprintOf(keys.pub)));
    await pasteText(page, '#dec-key', keys.prv);
    assert.ok(await shows('dec-fingerprint', fingerprintOf(keys.pub)));
    await pasteText(page, '#enc-key', keys.pub.slice(0, 128));
    assert.ok(await shows('enc-fingerprint', null));
    await pasteText(page, '#dec-key', keys.pub);
    assert.ok(await shows('dec-fingerprint', null));
    // Loaded from a key file.
    const printout = tool([], dir).out;
    const other = printout.split('\n');
    writeFileSync(join(dir, 'printout.txt'), printout);
    await setFile(page, '#enc-keyfile', join(dir, 'printout.txt'));
    assert.ok(await shows('enc-fingerprint', fingerprintOf(other[7])));
    await setFile(page, '#dec-keyfile', join(dir, 'printout.txt'));
    assert.ok(await shows('dec-fingerprint', fingerprintOf(other[7])));
    // A key file checked in the key pair's section: the public key's, or
    // where the file holds only a private key, its public key's.
    // The key pair saved by the page, and the tool's messages for what -fingerprint refuses.
    writeFileSync(join(dir, 'private.txt'), keys.prv + '\n');
    writeFileSync(join(dir, 'public.txt'), keys.pub + '\n');
    writeFileSync(join(dir, 'nothing.txt'), 'no key here\nnor here\n');
    writeFileSync(join(dir, 'mismatch.txt'), printout.replace(other[7], keys.pub));
    writeFileSync(join(dir, 'bad-private.txt'), 'f'.repeat(64) + '\n');
    writeFileSync(join(dir, 'saved.txt'), lines.join('\n'));
    const pairText = 'The file holds a key pair (keep it to yourself); the fingerprint is its public key’s.';
    const cases = [
      ['printout.txt', {state: 'ok', text: pairText}, fingerprintOf(other[7])],
      ['saved.txt', {state: 'ok', text: pairText}, fingerprintOf(lines[7])],
      ['public.txt', {state: 'ok', text: 'The file holds a public key.'}, fingerprintOf(keys.pub)],
      ['private.txt', {state: 'ok', text: 'The file holds a private key (keep it to yourself); the fingerprint is its ' +
        'public key’s.'}, fingerprintOf(keys.pub)],
      ['nothing.txt', {state: 'error', text: 'keyfile nothing.txt: no key found'}, null],
      ['mismatch.txt', {state: 'error', text: 'keyfile mismatch.txt: public key does not match private key'}, null],
      ['bad-private.txt', {state: 'error', text: 'invalid private key, >=N'}, null],
    ];
    for (const [file, want, fingerprint] of cases) {
      if (want.state === 'error') {
        const r = tool(['-fingerprint', '-keyfile', file], dir);
        assert.deepEqual({out: r.out, status: r.status}, {out: want.text + '\n', status: 1}, file);
      }
      await page.$eval('#check-message', (e) => { e.dataset.state = 'idle'; });
      await setFile(page, '#keys-check', join(dir, file));
      assert.deepEqual(await outcome(page, 'check'), want, file);
      assert.equal(await fingerprintShown(page, 'check-fingerprint'), fingerprint, file);
      assert.deepEqual(await hintShown(page, 'check'), want.state === 'ok' ? null : mod.hint(want.text, 'en'), file);
    }
    await page.close();
  });

  test('takes pasted and typed keys without their white space', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    const keys = toolKeys(dir);
    // As a mail program wraps it, with spaces of every kind around and in it.
    const wrapped = '\u00a0 ' + keys.pub.slice(0, 64) + '\r\n' + keys.pub.slice(64, 100) + '\u200b\n\t' +
      keys.pub.slice(100, 120) + '\u2028' + keys.pub.slice(120) + '\ufeff\u3000\u0085\n';
    await pasteText(page, '#enc-key', wrapped);
    assert.equal(await page.$eval('#enc-key', (e) => e.value), keys.pub);
    writeFileSync(join(dir, 'p.txt'), 'pasted');
    await setFile(page, '#enc-file', join(dir, 'p.txt'));
    await page.click('#enc-run');
    assert.equal((await outcome(page, 'enc')).state, 'ok');
    const encrypted = await download(page, '#enc-download');
    mkdirSync(join(dir, 'out'));
    assert.deepEqual(tool(['-dec', encrypted.path, '-key', keys.prv], join(dir, 'out')), {out: '', err: '', status: 0});
    assert.equal(readFileSync(join(dir, 'out', 'p.txt'), 'utf8'), 'pasted');
    // A line copied with its line break, over what the field held.
    await setText(page, '#dec-key', 'something else');
    await pasteText(page, '#dec-key', ' ' + keys.prv.slice(0, 20) + '\n' + keys.prv.slice(20) + '\r\n');
    assert.equal(await page.$eval('#dec-key', (e) => e.value), keys.prv);
    await setFile(page, '#dec-file', encrypted.path);
    await page.click('#dec-run');
    assert.equal((await outcome(page, 'dec')).state, 'ok');
    assert.equal(readFileSync((await download(page, '#dec-download')).path, 'utf8'), 'pasted');
    // Typed: a blank goes as it comes, and the next key lands where it should.
    await setText(page, '#enc-key', '');
    await page.type('#enc-key', '04 ab c');
    assert.equal(await page.$eval('#enc-key', (e) => e.value), '04abc');
    await page.close();
  });

  test('takes a file dropped onto each section', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    const printout = tool([], dir).out;
    const lines = printout.split('\n');
    writeFileSync(join(dir, 'pair.txt'), printout);
    writeFileSync(join(dir, 'public-key.txt'), lines[7] + '\n');
    writeFileSync(join(dir, 'd.txt'), 'dropped');
    const chosen = (id) => page.$eval(`#${id}`, (e) => (e.files.length > 0 ? e.files[0].name : null));
    // Encrypt: onto the section, the file to encrypt; onto the key, a key file.
    assert.ok(await dropFile(page, '#enc-title', join(dir, 'd.txt')));
    assert.equal(await chosen('enc-file'), 'd.txt');
    assert.ok(await dropFile(page, '#enc-key', join(dir, 'public-key.txt')));
    await page.waitForFunction(() => document.getElementById('enc-key').value !== '');
    assert.equal(await page.$eval('#enc-key', (e) => e.value), lines[7]);
    await page.click('#enc-run');
    assert.equal((await outcome(page, 'enc')).state, 'ok');
    const encrypted = await download(page, '#enc-download');
    // Decrypt: the same.
    assert.ok(await dropFile(page, '#dec', encrypted.path));
    assert.ok(await dropFile(page, '#dec-keyfile', join(dir, 'pair.txt')));
    await page.waitForFunction(() => document.getElementById('dec-key').value !== '');
    assert.equal(await page.$eval('#dec-key', (e) => e.value), lines[2]);
    await page.click('#dec-run');
    assert.equal((await outcome(page, 'dec')).state, 'ok');
    const decrypted = await download(page, '#dec-download');
    assert.equal(decrypted.name, 'd.txt');
    assert.equal(readFileSync(decrypted.path, 'utf8'), 'dropped');
    // Key pair: a key file, checked.
    assert.ok(await dropFile(page, '#printout', join(dir, 'public-key.txt')));
    assert.deepEqual(await outcome(page, 'check'), {state: 'ok', text: 'The file holds a public key.'});
    assert.equal(await fingerprintShown(page, 'check-fingerprint'), fingerprintOf(lines[7]));
    // Anywhere else a dropped file is not opened in place of the page.
    assert.ok(await dropFile(page, 'header', join(dir, 'd.txt')));
    assert.ok(await dropFile(page, 'footer', join(dir, 'd.txt')));
    await page.close();
  });

  test('reads keys from a key file as the tool does', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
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
    assert.deepEqual(await hintShown(page, 'enc'), mod.hint('keyfile nothing.txt: no key found', 'en'));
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

  test('puts an English line beside every Japanese text on an English page, and a hint beside every error',
      async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    writeFileSync(join(dir, 'a.txt'), 'a');
    writeFileSync(join(dir, 'other.pv'), 'not a message');
    writeFileSync(join(dir, 'short.pv'), Buffer.from([4, 1, 2]));
    const glosses = {
      0: 'Keep the private key below safely yourself.',
      5: 'Send the public key below to the other party, by e-mail or the like.',
    };
    for (const lang of ['en-US', 'ja-JP']) {
      const ja = lang === 'ja-JP';
      const page = await openPage(browser, {lang});
      // The printout's Japanese lines, each with its English line beside it,
      // shown but not part of the printout's text.
      await makeKeyPair(page);
      const shown = await page.$$eval('#printout span', (spans) => spans.map((e) => ({
        gloss: e.dataset.gloss ?? null,
        after: getComputedStyle(e, '::after').content !== 'none',
      })));
      assert.equal(shown.length, 10);
      shown.forEach((line, i) => {
        const gloss = ja ? null : (glosses[i] ?? null);
        assert.deepEqual(line, {gloss, after: gloss !== null}, `${lang}, line ${i + 1}`);
      });
      // Errors: the tool's text, and beside it the table's hint, whose line
      // is the Japanese text's English one on an English page.
      const errors = [
        ['enc', null, '', '暗号ファイルがありません。', 'There is no file to encrypt.'],
        ['dec', null, '', '復号ファイルがありません。', 'There is no file to decrypt.'],
        ['enc', 'a.txt', '', '送信相手の公開鍵がありません。', 'There is no public key of the recipient.'],
        ['dec', 'a.txt', '', '秘密鍵がありません。', 'There is no private key.'],
        ['enc', 'a.txt', '04xy', 'hex: invalid byte: U+0078 \'x\'', null],
        ['dec', 'other.pv', keys.prv, 'ecies: invalid public key', null],
        ['dec', 'short.pv', keys.prv, 'ecies: invalid message', 'This file cannot be opened with this private key.'],
      ];
      for (const [form, file, key, message, english] of errors) {
        if (file !== null) {
          await setFile(page, `#${form}-file`, join(dir, file));
        }
        await setText(page, `#${form}-key`, key);
        await page.click(`#${form}-run`);
        assert.deepEqual(await outcome(page, form), {state: 'error', text: message});
        const hint = mod.hint(message, ja ? 'ja' : 'en');
        assert.notEqual(hint, null, message);
        assert.notEqual(hint.next, '', message);
        assert.deepEqual(await hintShown(page, form), hint, `${lang}: ${message}`);
        if (english !== null && !ja) {
          assert.equal(hint.line, english, message);
        }
        if (ja && message.endsWith('。')) {
          assert.equal(hint.line, '', message);
        }
      }
      // A job that goes well has no hint.
      await setFile(page, '#enc-file', join(dir, 'a.txt'));
      await setText(page, '#enc-key', keys.pub);
      await page.click('#enc-run');
      assert.equal((await outcome(page, 'enc')).state, 'ok');
      assert.equal(await hintShown(page, 'enc'), null);
      await page.close();
    }
  });

  test('shows its version, the tool\'s', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser);
    await page.waitForFunction(() => document.getElementById('version').textContent !== '');
    const cmake = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8');
    const version = cmake.match(/project\(parvelin VERSION (\S+)/)[1];
    assert.equal(await page.$eval('#version', (e) => e.textContent), version);
    const r = tool(['-version'], dir);
    if (r.status === 0) {
      assert.ok(r.out.includes(version), r.out);
    } else {
      t.diagnostic('the tool has no -version to compare with');
    }
    await page.close();
  });

  test('carries the notices and licences of the code it holds', async () => {
    const page = await openPage(browser);
    const notices = await page.evaluate(() => document.firstChild.nextSibling.textContent);
    const copyright = readFileSync(new URL('../../packaging/copyright', import.meta.url), 'utf8');
    assert.ok(notices.includes(copyright));
    assert.match(notices, /TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION/);
    await page.close();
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

  test('on a phone, reads at a size for reading and says nothing of dropping files', async (t) => {
    const shown = (page) => page.$$eval('label', (els) => els.map((e) => e.textContent));
    for (const lang of ['en-US', 'ja-JP']) {
      const desk = await openPage(browser, {lang});
      const deskLabels = await shown(desk);
      await desk.close();
      const page = await openPage(browser, {lang, touch: true});
      await page.setViewport({width: 390, height: 844, isMobile: true, hasTouch: true});
      await makeKeyPair(page);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), lang);
      const size = await page.$eval('#printout', (e) => parseFloat(getComputedStyle(e).fontSize));
      assert.ok(size >= 13, `${lang}: the printout at ${size} px`);
      // The same labels, less what they say of dropping.
      const touchLabels = await shown(page);
      assert.equal(touchLabels.length, deskLabels.length);
      const drop = lang === 'ja-JP' ? /ドロップ/ : /drop/i;
      // The key file to check, the files to encrypt and decrypt, and each form's key file.
      assert.equal(deskLabels.filter((text) => drop.test(text)).length, 5, lang);
      assert.deepEqual(touchLabels.filter((text) => drop.test(text)), [], lang);
      await page.close();
    }
  });

  test('keeps the buttons in place while a key\'s fingerprint comes and goes', async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    for (const width of [1024, 360]) {
      const page = await openPage(browser, {lang: 'en-US'});
      await page.setViewport({width, height: 800});
      for (const [form, key] of [['enc', keys.pub], ['dec', keys.prv]]) {
        const top = () => page.$eval(`#${form}-run`, (e) => e.getBoundingClientRect().top + window.scrollY);
        const shown = (on) => page.waitForFunction((id, on) => document.getElementById(id).hidden !== on, {},
            `${form}-fingerprint`, on);
        const before = await top();
        const moved = async () => Math.abs(await top() - before);
        await pasteText(page, `#${form}-key`, key);
        await shown(true);
        assert.ok(await moved() < 0.5, `${width} px, ${form}: pasted, moved by ${await moved()} px`);
        await page.$eval(`#${form}-key`, (e) => {
          e.value = '';
          e.dispatchEvent(new Event('input'));
        });
        await shown(false);
        assert.ok(await moved() < 0.5, `${width} px, ${form}: cleared, moved by ${await moved()} px`);
      }
      await page.close();
    }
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
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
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
        assert.notEqual(mod.hint(value, 'en'), null, value);
        assert.deepEqual(await hintShown(page, 'dec'), mod.hint(value, 'en'), file);
      }
    }
    await page.close();
  });

  test('gives the tool\'s message and no download for a wrong key or a bad file', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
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
      assert.notEqual(mod.hint(want, 'en'), null, want);
      assert.deepEqual(await hintShown(page, 'dec'), mod.hint(want, 'en'), what);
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
      assert.notEqual(mod.hint(want, 'en'), null, want);
      assert.deepEqual(await hintShown(page, 'enc'), mod.hint(want, 'en'), key);
    }
    // A key text longer than the module's input passes in pieces and gets
    // the key codec's message for the whole text (the tool's command line
    // takes no argument that long).
    const long = 'a'.repeat(2 << 20);
    const longCases = [
      ['dec', long, 'invalid length, need 256 bits'],
      ['dec', long + 'x', 'invalid hex string'],
      ['enc', long, 'invalid secp256k1 public key'],
      ['enc', long.slice(1) + 'x', 'hex: invalid byte: U+0078 \'x\''],
    ];
    for (const [form, key, want] of longCases) {
      await setFile(page, `#${form}-file`, join(dir, form === 'enc' ? 'a.txt' : 'good.pv'));
      await setText(page, `#${form}-key`, key);
      await page.click(`#${form}-run`);
      assert.deepEqual(await outcome(page, form), {state: 'error', text: want}, `${form} ${key.length}`);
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
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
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
      assert.notEqual(mod.hint(want, 'en'), null, want);
      assert.deepEqual(await hintShown(page, 'dec'), mod.hint(want, 'en'), JSON.stringify(name));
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

  test('shows names as the tool quotes them, and saves under the names as they are', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {lang: 'en-US'});
    const keys = toolKeys(dir);
    const link = (form) => page.$eval(`#${form}-download`, (e) => ({shown: e.textContent, name: e.download}));
    const cases = [
      ['x.txt', 'x.txt'],
      ['資料.txt', '資料.txt'],
      ['invoice_2026\u202egpj.exe', '"invoice_2026\\u202egpj.exe"'],
      ['zero\u200bwidth', '"zero\\u200bwidth"'],
      ['del\x7f', '"del\\x7f"'],
    ];
    for (const [name, shown] of cases) {
      writeFileSync(join(dir, 'm.pv'), mod.craft(keys.pub, Buffer.from(name, 'utf8'), Buffer.from('data')));
      await setFile(page, '#dec-file', join(dir, 'm.pv'));
      await setText(page, '#dec-key', keys.prv);
      await page.click('#dec-run');
      assert.equal((await outcome(page, 'dec')).state, 'ok', name);
      assert.deepEqual(await link('dec'), {shown, name});
    }
    // The encrypted file's name too.
    const mine = join(dir, 'r\u202etxt.exe');
    writeFileSync(mine, 'mine');
    await setFile(page, '#enc-file', mine);
    await setText(page, '#enc-key', keys.pub);
    await page.click('#enc-run');
    assert.equal((await outcome(page, 'enc')).state, 'ok');
    assert.deepEqual(await link('enc'), {shown: '"r\\u202etxt.exehaha"', name: 'r\u202etxt.exehaha'});
    await page.close();
    if (browserName !== 'chromium') {
      return;
    }
    // And in two passes: the name the save dialog suggests is the name as it is.
    const twoPass = await openPage(browser, {saving: 'fake', lang: 'en-US'});
    const name = 'invoice_2026\u202egpj.exe';
    writeFileSync(join(dir, 'm.pv'), mod.craft(keys.pub, Buffer.from(name, 'utf8'), Buffer.from('data')));
    await setFile(twoPass, '#dec-file', join(dir, 'm.pv'));
    await setText(twoPass, '#dec-key', keys.prv);
    await twoPass.click('#dec-run');
    assert.deepEqual(await outcome(twoPass, 'dec'),
        {state: 'checked', text: 'Authenticated. Choose where to save it: "invoice_2026\\u202egpj.exe"'});
    await twoPass.click('#dec-save');
    assert.deepEqual(await outcome(twoPass, 'dec'), {state: 'saved', text: 'Saved: "invoice_2026\\u202egpj.exe"'});
    assert.equal(await twoPass.evaluate(() => window.__saved.suggestedName), name);
    await twoPass.close();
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
    const changed = Buffer.from(original);
    changed[(1 << 20) + 100] ^= 0x40;
    keepingTimeStamp(msg, () => writeFileSync(msg, changed));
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
  // every browser with a file it encrypts: the result gathered in a Blob
  // from a stream, with a file far larger than the module's memory and the
  // worker's buffers.
  test('takes 1 GiB through a Blob both ways, byte for byte', async (t) => {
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

  test('says, as soon as a file over 256 MiB is chosen, that the browser keeps the result until the next job', async (t) => {
    const dir = tempDir(t);
    const sized = (name, size) => {
      const path = join(dir, name);
      closeSync(openSync(path, 'w'));
      truncateSync(path, size);  // sparse: the page only looks at its size
      return path;
    };
    const small = sized('256.bin', 256 << 20);
    const big = sized('256+1.bin', (256 << 20) + 1);
    const note = 'This browser keeps the result, in memory or in a temporary file, until the next job starts or the ' +
      'page is closed, so a file this large may exceed its memory or disk space.';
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

  test('refuses a file cut short after it was chosen, with nothing to download', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir});
    const keys = toolKeys(dir);
    const path = join(dir, 'short.bin');
    patternFile(path, 20 << 20);
    await setFile(page, '#enc-file', path);
    await setText(page, '#enc-key', keys.pub);
    // Cut to a third with its time stamp put back, so that only the size
    // tells: the read fails as a read of a changed file does.
    keepingTimeStamp(path, () => truncateSync(path, 7 << 20));
    await page.click('#enc-run');
    const r = await outcome(page, 'enc');
    assert.equal(r.state, 'error');
    assert.match(r.text, /^The browser could not read the file: /);
    assert.equal(await page.$eval('#enc-download', (e) => e.hidden), true);
    await page.close();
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

// Protected key files: a private key sealed under a passphrase (the job
// layer's format), made, loaded and opened in the page, against the native
// library's side of it (tests/web/protected_key.cpp) and the tool, whose
// passphrases are typed on a terminal of its own.
describe('protected key files', () => {
  const passphrase = 'correct horse ✓ バッテリー';
  // The native library: protects a key text, or unseals a file.
  function library(args, cwd, input) {
    const r = spawnSync(env.protectedKey, args, {cwd, input, encoding: 'utf8'});
    return {out: r.stdout, status: r.status};
  }
  // The tool on a terminal of its own (tests/support/on_terminal.py), the
  // entries `typed` typed at its prompts in turn: its standard output, what
  // the terminal showed, and its status.
  const onTerminal = new URL('../../tests/support/on_terminal.py', import.meta.url).pathname;
  function toolTyping(args, cwd, typed) {
    const r = spawnSync('python3', [onTerminal, ...typed.flatMap((entry) => ['--type', entry]), '--', env.tool,
      ...args], {cwd, encoding: 'utf8'});
    return {out: r.stdout, shown: r.stderr, status: r.status};
  }
  // Makes a key pair, saves it protected (both fields `first` and `again`);
  // the printout and the outcome, with the download when there is one.
  async function saveProtected(page, first, again = first) {
    await page.$eval('#pass1', (e, v) => { e.value = v; }, first);
    await page.$eval('#pass2', (e, v) => { e.value = v; }, again);
    await page.$eval('#keys-message', (e) => { e.dataset.state = 'idle'; });
    if (first !== again || first === '') {
      await page.click('#keysave-protected');
      return {...(await outcome(page, 'keys')), download: null};
    }
    const saved = await download(page, '#keysave-protected', 120000);
    return {...(await outcome(page, 'keys')), download: saved};
  }
  async function loadSealed(page, path) {
    await page.$eval('#dec-message', (e) => { e.dataset.state = 'idle'; });
    await setFile(page, '#dec-keyfile', path);
    return outcome(page, 'dec');
  }
  async function decryptSealed(page, path, pass) {
    await setFile(page, '#dec-file', path);
    await page.$eval('#dec-pass', (e, v) => { e.value = v; }, pass);
    await page.click('#dec-run');
    const r = await outcome(page, 'dec', 300000);
    r.passLeft = await page.$eval('#dec-pass', (e) => e.value);
    if (r.state === 'ok') {
      r.download = await download(page, '#dec-download');
    }
    return r;
  }

  test('makes, saves, loads and decrypts with a key pair protected by a passphrase, which the library opens',
      async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    const lines = (await makeKeyPair(page)).split('\n');
    // Two fields that differ, or empty ones: nothing saved.
    assert.deepEqual(await saveProtected(page, passphrase, passphrase + ' '), {state: 'error',
      text: 'The two passphrases differ. Type the same passphrase in both fields.', download: null});
    assert.deepEqual(await page.$$eval('#pass1, #pass2', (els) => els.map((e) => e.value)), ['', '']);
    assert.deepEqual(await saveProtected(page, ''), {state: 'error',
      text: 'passphrase: empty, or longer than 1024 bytes', download: null});
    assert.deepEqual(await hintShown(page, 'keys'), mod.hint('passphrase: empty, or longer than 1024 bytes', 'en'));
    assert.equal(await page.$eval('#keys-unsaved', (e) => e.hidden), false);
    // Saved: the protected file at the defaults, fields cleared, the pair
    // counted as saved.
    const saved = await saveProtected(page, passphrase);
    assert.equal(saved.state, 'saved-protected');
    assert.equal(saved.download.name, 'parvelin-key.txt');
    assert.deepEqual(await page.$$eval('#pass1, #pass2', (els) => els.map((e) => e.value)), ['', '']);
    assert.equal(await page.$eval('#keys-unsaved', (e) => e.hidden), true);
    const text = readFileSync(saved.download.path, 'utf8');
    const fields = text.split('\n');
    assert.equal(fields.length, 10);
    assert.equal(fields[9], '');
    assert.match(fields[0], /^# /);
    assert.match(fields[1], /^# /);
    assert.deepEqual(fields.slice(2, 6), ['parvelin-protected-key: 1', 'public-key: ' + lines[7],
      'fingerprint: ' + fingerprintOf(lines[7]), 'kdf: argon2id v=19 m=65536 t=3 p=1']);
    assert.match(fields[6], /^salt: [0-9a-f]{32}$/);
    assert.match(fields[7], /^nonce: [0-9a-f]{24}$/);
    assert.match(fields[8], /^sealed: [0-9a-f]{96}$/);
    assert.ok(!text.includes(lines[2]), 'the private key in the clear');
    // The library opens it with the passphrase, and only with it.
    const path = join(dir, 'pair.txt');
    writeFileSync(path, text);
    assert.deepEqual(library(['unseal', 'pair.txt', passphrase], dir), {out: lines[2] + '\n', status: 0});
    assert.deepEqual(library(['unseal', 'pair.txt', passphrase.normalize('NFD')], dir),
        {out: 'keyfile pair.txt: wrong passphrase\n', status: 1});
    // Checked: protected, with its fingerprint.
    await page.$eval('#check-message', (e) => { e.dataset.state = 'idle'; });
    await setFile(page, '#keys-check', path);
    assert.deepEqual(await outcome(page, 'check'), {state: 'ok', text: 'The file holds a key pair protected by a ' +
      'passphrase (keep it to yourself); the fingerprint is its public key’s.'});
    assert.equal(await fingerprintShown(page, 'check-fingerprint'), fingerprintOf(lines[7]));
    // To encrypt with: its public key.
    await setFile(page, '#enc-keyfile', path);
    await page.waitForFunction((want) => document.getElementById('enc-key').value === want, {}, lines[7]);
    writeFileSync(join(dir, 'a.txt'), 'protected at rest');
    const enc = await pageEncrypt(page, join(dir, 'a.txt'), lines[7]);
    assert.equal(enc.state, 'ok');
    // To decrypt with: its fingerprint at once, and the passphrase asked for.
    assert.deepEqual(await loadSealed(page, path), {state: 'ok',
      text: 'Protected key file loaded. Type its passphrase, then press Decrypt.'});
    assert.equal(await fingerprintShown(page, 'dec-fingerprint'), fingerprintOf(lines[7]));
    assert.equal(await page.$eval('#dec-sealed', (e) => e.hidden), false);
    assert.equal(await page.$eval('#dec-key', (e) => e.value), '');
    // A wrong passphrase: the message, its hint, no download, the field
    // cleared; as many tries as the user likes.
    for (const wrong of ['', 'Correct horse ✓ バッテリー']) {
      const r = await decryptSealed(page, enc.download.path, wrong);
      assert.deepEqual({state: r.state, text: r.text, passLeft: r.passLeft},
          {state: 'error', text: 'keyfile pair.txt: wrong passphrase', passLeft: ''}, wrong);
      assert.deepEqual(await hintShown(page, 'dec'), mod.hint(r.text, 'en'));
      assert.notEqual(mod.hint(r.text, 'en'), null);
      assert.equal(await page.$eval('#dec-download', (e) => e.hidden), true);
    }
    const dec = await decryptSealed(page, enc.download.path, passphrase);
    assert.deepEqual({state: dec.state, passLeft: dec.passLeft}, {state: 'ok', passLeft: ''});
    assert.equal(readFileSync(dec.download.path, 'utf8'), 'protected at rest');
    // A key typed into the field puts the protected file aside.
    await pasteText(page, '#dec-key', lines[2]);
    assert.equal(await page.$eval('#dec-sealed', (e) => e.hidden), true);
    await page.close();
  });

  test('opens a protected key file the library made, in one pass and in two', async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    const made = library(['protect', passphrase], dir, keys.prv + '\n');
    assert.equal(made.status, 0);
    writeFileSync(join(dir, 'bob.keys'), made.out);
    writeFileSync(join(dir, 'a.txt'), 'from the tool');
    assert.equal(tool(['-enc', 'a.txt', '-key', keys.pub, '-o', 'a.pv'], dir).out, '');
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    assert.equal((await loadSealed(page, join(dir, 'bob.keys'))).state, 'ok');
    assert.equal(await fingerprintShown(page, 'dec-fingerprint'), fingerprintOf(keys.pub));
    const r = await decryptSealed(page, join(dir, 'a.pv'), passphrase);
    assert.equal(r.state, 'ok');
    assert.equal(readFileSync(r.download.path, 'utf8'), 'from the tool');
    await page.close();
    if (browserName !== 'chromium') {
      t.diagnostic(`the two passes are not run in ${browserName}: only Chromium has showSaveFilePicker`);
      return;
    }
    // Two passes: the passphrase is typed once, for the first; the second
    // takes the key the worker kept.
    const two = await openPage(browser, {saving: 'fake', lang: 'en-US'});
    await loadSealed(two, join(dir, 'bob.keys'));
    const first = await decryptSealed(two, join(dir, 'a.pv'), passphrase);
    assert.equal(first.state, 'checked');
    await two.click('#dec-save');
    assert.deepEqual(await outcome(two, 'dec'), {state: 'saved', text: 'Saved: a.txt'});
    assert.equal(await two.evaluate(async () => new Blob(window.__saved.chunks).text()), 'from the tool');
    await two.close();
  });

  test('refuses every damaged, changed or unsupported protected key file with the library\'s message', async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    const made = library(['protect', passphrase], dir, keys.prv + '\n').out;
    writeFileSync(join(dir, 'a.txt'), 'table');
    assert.equal(tool(['-enc', 'a.txt', '-key', keys.pub, '-o', 'a.pv'], dir).out, '');
    const lines = made.split('\n');
    const at = (prefix) => lines.findIndex((l) => l.startsWith(prefix));
    const withLine = (prefix, line) => lines.map((l, i) => (i === at(prefix) ? line : l)).join('\n');
    const hexFlip = (value) => value.slice(0, -1) + (value.slice(-1) === '0' ? '1' : '0');
    const field = (prefix) => lines[at(prefix)];
    const other = toolKeys(dir);
    // [name, contents, what the page says: on loading ('load') or on
    // decrypting ('decrypt'), and whether it opens]
    const cases = [
      ['right.keys', made, 'opens'],
      ['crlf.keys', made.replace(/\n/g, '\r\n'), 'opens'],
      ['bom.keys', '\ufeff' + made, 'opens'],
      ['utf16.keys', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(made, 'utf16le')]), 'opens'],
      ['no-last-lf.keys', made.slice(0, -1), 'opens'],
      ['version-2.keys', withLine('parvelin-protected-key:', 'parvelin-protected-key: 2'), 'load'],
      ['version-01.keys', withLine('parvelin-protected-key:', 'parvelin-protected-key: 01'), 'load'],
      ['blank-line.keys', made.replace('\nsalt:', '\n\nsalt:'), 'load'],
      ['upper-hex.keys', withLine('salt:', field('salt:').toUpperCase().replace('SALT', 'salt')), 'load'],
      ['truncated.keys', lines.slice(0, at('sealed:')).join('\n') + '\n', 'load'],
      ['bounds-m.keys', withLine('kdf:', 'kdf: argon2id v=19 m=1048577 t=3 p=1'), 'load'],
      ['bounds-t.keys', withLine('kdf:', 'kdf: argon2id v=19 m=65536 t=99999999999 p=1'), 'load'],
      ['bounds-p.keys', withLine('kdf:', 'kdf: argon2id v=19 m=65536 t=3 p=2'), 'load'],
      ['fingerprint.keys', withLine('fingerprint:', 'fingerprint: ' + fingerprintOf(other.pub)), 'load'],
      ['public-key.keys', withLine('public-key:', 'public-key: ' + other.pub), 'load'],
      ['salt.keys', withLine('salt:', hexFlip(field('salt:'))), 'decrypt'],
      ['nonce.keys', withLine('nonce:', hexFlip(field('nonce:'))), 'decrypt'],
      ['sealed.keys', withLine('sealed:', hexFlip(field('sealed:'))), 'decrypt'],
      ['kdf-t.keys', withLine('kdf:', 'kdf: argon2id v=19 m=65536 t=2 p=1'), 'decrypt'],
      ['comment.keys', made.replace('parvelin-protected-key: 1\n', 'parvelin-protected-key: 1\n# added\n'), 'opens'],
    ];
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    for (const [name, contents, where] of cases) {
      writeFileSync(join(dir, name), contents);
      const want = library(['unseal', name, passphrase], dir);
      if (where === 'opens') {
        assert.deepEqual(want, {out: keys.prv + '\n', status: 0}, name);
      } else {
        assert.equal(want.status, 1, name);
      }
      const message = want.out.replace(/\n$/, '');
      const loaded = await loadSealed(page, join(dir, name));
      if (where === 'load') {
        assert.deepEqual(loaded, {state: 'error', text: message}, name);
        assert.deepEqual(await hintShown(page, 'dec'), mod.hint(message, 'en'), name);
        assert.notEqual(mod.hint(message, 'en'), null, name);
        continue;
      }
      assert.equal(loaded.state, 'ok', name);
      const r = await decryptSealed(page, join(dir, 'a.pv'), passphrase);
      if (where === 'opens') {
        assert.equal(r.state, 'ok', `${name}: ${r.text}`);
        assert.equal(readFileSync(r.download.path, 'utf8'), 'table');
      } else {
        assert.deepEqual({state: r.state, text: r.text}, {state: 'error', text: message}, name);
        assert.equal(await page.$eval('#dec-download', (e) => e.hidden), true, name);
      }
    }
    await page.close();
  });

  test('says so, and writes nothing, when the browser refuses a key derivation\'s memory', async (t) => {
    const dir = tempDir(t);
    const keys = toolKeys(dir);
    writeFileSync(join(dir, 'bob.keys'), library(['protect', passphrase], dir, keys.prv + '\n').out);
    writeFileSync(join(dir, 'a.txt'), 'a');
    assert.equal(tool(['-enc', 'a.txt', '-key', keys.pub, '-o', 'a.pv'], dir).out, '');
    // A WebAssembly memory of more than 16 MiB is refused in the worker, as
    // a browser short of memory refuses it (a RangeError).
    const page = await openPage(browser, {downloads: dir, lang: 'en-US', workerMemoryLimit: 16 << 20});
    await loadSealed(page, join(dir, 'bob.keys'));
    const r = await decryptSealed(page, join(dir, 'a.pv'), passphrase);
    const message = 'keyfile bob.keys: not enough memory for this file\'s key derivation (m=65536 KiB)';
    assert.deepEqual({state: r.state, text: r.text}, {state: 'error', text: message});
    assert.deepEqual(await hintShown(page, 'dec'), mod.hint(message, 'en'));
    assert.notEqual(mod.hint(message, 'en'), null);
    await makeKeyPair(page);
    const saved = await saveProtected(page, passphrase, passphrase + ' ');
    assert.equal(saved.state, 'error');
    await page.$eval('#pass1', (e, v) => { e.value = v; }, passphrase);
    await page.$eval('#pass2', (e, v) => { e.value = v; }, passphrase);
    await page.click('#keysave-protected');
    assert.deepEqual(await outcome(page, 'keys'), {state: 'error', text: 'not enough memory for the key derivation'});
    assert.equal(await page.$eval('#keys-unsaved', (e) => e.hidden), false);
    assert.deepEqual([...page.downloads.values()], []);
    await page.close();
  });

  test('a protected key file the page saved opens in the tool, its passphrase typed on a terminal', async (t) => {
    const dir = tempDir(t);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    const lines = (await makeKeyPair(page)).split('\n');
    const saved = await saveProtected(page, passphrase);
    assert.equal(saved.state, 'saved-protected');
    await page.close();
    writeFileSync(join(dir, 'pair.txt'), readFileSync(saved.download.path));
    writeFileSync(join(dir, 'a.txt'), 'from the page to the tool');
    // Its public key, without a passphrase.
    assert.deepEqual(tool(['-fingerprint', '-keyfile', 'pair.txt'], dir),
        {out: lines[7] + '\n' + fingerprintOf(lines[7]) + '\n', err: '', status: 0});
    assert.deepEqual(tool(['-enc', 'a.txt', '-keyfile', 'pair.txt', '-o', 'a.pv'], dir), {out: '', err: '', status: 0});
    // The passphrase in another Unicode form is another passphrase; typed
    // as it was saved, it opens the file.
    const r = toolTyping(['-dec', 'a.pv', '-keyfile', 'pair.txt', '-o', 'a.out'], dir,
        [passphrase.normalize('NFD'), passphrase]);
    assert.deepEqual(r, {out: '', status: 0,
      shown: 'Passphrase for pair.txt: \nWrong passphrase. Try again.\nPassphrase for pair.txt: \n'});
    assert.equal(readFileSync(join(dir, 'a.out'), 'utf8'), 'from the page to the tool');
    // Its private key is the pair's.
    const plain = toolTyping(['-keyfile', 'pair.txt', '-keyout', 'plain.txt'], dir, [passphrase]);
    assert.equal(plain.status, 0);
    assert.equal(readFileSync(join(dir, 'plain.txt'), 'utf8').split('\n')[2], lines[2]);
  });

  test('a protected key file the tool made under a passphrase typed on a terminal opens in the page', async (t) => {
    const dir = tempDir(t);
    const made = toolTyping(['-keyout', 'bob.keys', '-passphrase'], dir, [passphrase, passphrase]);
    assert.deepEqual(made, {out: '', shown: 'New passphrase for bob.keys: \nSame passphrase again: \n', status: 0});
    const [pub, print] = tool(['-fingerprint', '-keyfile', 'bob.keys'], dir).out.split('\n');
    assert.equal(print, fingerprintOf(pub));
    writeFileSync(join(dir, 'a.txt'), 'from the tool to the page');
    assert.equal(tool(['-enc', 'a.txt', '-keyfile', 'bob.keys', '-o', 'a.pv'], dir).status, 0);
    const page = await openPage(browser, {downloads: dir, lang: 'en-US'});
    assert.equal((await loadSealed(page, join(dir, 'bob.keys'))).state, 'ok');
    assert.equal(await fingerprintShown(page, 'dec-fingerprint'), print);
    const wrong = await decryptSealed(page, join(dir, 'a.pv'), passphrase.normalize('NFD'));
    assert.deepEqual({state: wrong.state, text: wrong.text}, {state: 'error', text: 'keyfile bob.keys: wrong passphrase'});
    const r = await decryptSealed(page, join(dir, 'a.pv'), passphrase);
    assert.equal(r.state, 'ok');
    assert.equal(readFileSync(r.download.path, 'utf8'), 'from the tool to the page');
    await page.close();
  });
});
