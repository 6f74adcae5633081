// What the page's tests and benchmark share: the page open from file:// in
// headless chromium or firefox-esr (PARVELIN_BROWSER picks the tests'
// browser), downloads caught into a folder, the native tool, and the page's
// own module under node for crafting messages.
import {spawnSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {
  closeSync, existsSync, mkdtempSync, openSync, readFileSync, readSync, renameSync, rmSync, statSync,
} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {basename, join, resolve} from 'node:path';
import {pathToFileURL} from 'node:url';

const fromEnv = (name) => (process.env[name] ? resolve(process.env[name]) : '');
export const env = {
  page: fromEnv('PARVELIN_PAGE'),
  module: fromEnv('PARVELIN_MODULE'),
  tool: fromEnv('PARVELIN_TOOL'),
  // The native library's side of protected key files (tests/web/protected_key).
  protectedKey: fromEnv('PARVELIN_PROTECTED_KEY'),
};
// Each browser's executable.
export const browsers = {
  chromium: fromEnv('PARVELIN_CHROMIUM') || '/usr/bin/chromium',
  firefox: fromEnv('PARVELIN_FIREFOX') || '/usr/bin/firefox-esr',
};
// The browser the tests run in.
export const browserName = process.env.PARVELIN_BROWSER || 'chromium';
if (!(browserName in browsers)) {
  throw new Error(`PARVELIN_BROWSER: ${browserName} is neither chromium nor firefox`);
}

// Exits with 77 (skipped) when something the tests need is missing: the
// page, the module, the tool, puppeteer-core, the browsers named, and the
// other programs of `env` named in `needs`.
export async function requireTools(names = [browserName], needs = []) {
  const missing = [];
  const paths = {page: env.page, module: env.module, tool: env.tool,
    ...Object.fromEntries(needs.map((name) => [name, env[name]])),
    ...Object.fromEntries(names.map((name) => [name, browsers[name]]))};
  for (const [name, path] of Object.entries(paths)) {
    if (!path || !existsSync(path)) {
      missing.push(`${name} (${path || 'not set'})`);
    }
  }
  let puppeteer = null;
  try {
    puppeteer = (await import('puppeteer-core')).default;
  } catch {
    missing.push('puppeteer-core (npm ci in web/)');
  }
  if (missing.length > 0) {
    console.log('skipped, missing: ' + missing.join(', '));
    process.exit(77);
  }
  return puppeteer;
}

export function tempDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'parvelin-web-'));
  if (t) {
    t.after(() => rmSync(dir, {recursive: true, force: true}));
  }
  return dir;
}

// The SHA-256 of a file, read in pieces.
export function sha256(path) {
  const h = createHash('sha256');
  const fd = openSync(path, 'r');
  const buf = Buffer.alloc(8 << 20);
  for (let n; (n = readSync(fd, buf, 0, buf.length, null)) > 0;) {
    h.update(buf.subarray(0, n));
  }
  closeSync(fd);
  return h.digest('hex');
}

// Samples the page's JavaScript heap every 200 ms until stop(), which gives
// its peak in bytes: in chromium only (null elsewhere: WebDriver BiDi,
// which drives firefox, gives no heap figures).
export function sampleHeap(page) {
  if (page.browser().name !== 'chromium') {
    return {stop: () => null};
  }
  let peak = 0;
  const timer = setInterval(async () => {
    peak = Math.max(peak, (await page.metrics().catch(() => ({JSHeapUsedSize: 0}))).JSHeapUsedSize);
  }, 200);
  return {
    stop: () => {
      clearInterval(timer);  // a timer left running would keep node alive
      return peak;
    },
  };
}

// Runs the native tool in `cwd`; stdout, stderr and the status.
export function tool(args, cwd) {
  const r = spawnSync(env.tool, args, {cwd, encoding: 'buffer', maxBuffer: 1 << 20});
  return {out: r.stdout.toString('utf8'), err: r.stderr.toString('utf8'), status: r.status};
}

// Starts a headless browser. Chromium is driven over CDP; Firefox over
// WebDriver BiDi, with its preferences set so that a download goes
// straight into a folder of the browser's own (browser.downloadFolder),
// never through a dialog or the downloads panel.
export async function launch(puppeteer, name = browserName) {
  if (name === 'chromium') {
    const browser = await puppeteer.launch({
      executablePath: browsers.chromium,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    browser.name = name;
    return browser;
  }
  const folder = mkdtempSync(join(tmpdir(), 'parvelin-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: browsers.firefox,
    headless: true,
    extraPrefsFirefox: {
      'browser.download.folderList': 2,  // the folder below, not the desktop or ~/Downloads
      'browser.download.dir': folder,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.alwaysOpenPanel': false,
      'browser.download.start_downloads_in_tmp_dir': false,
    },
  });
  browser.name = name;
  browser.downloadFolder = folder;
  browser.once('disconnected', () => rmSync(folder, {recursive: true, force: true}));
  return browser;
}

// Opens the page in a new tab. `saving`: 'blob' hides the File System Access
// API, so that decryption goes to Blob parts; 'fake' puts a stand-in for
// showSaveFilePicker whose writable keeps what it is given in
// window.__saved, 'count' one that only counts it, and 'sum' one that also
// folds it into a 32-bit FNV-1a hash (fnv1a). `lang` overrides the browser's language, and
// `touch` makes the page see a touch screen alone (no mouse or pen), as a phone's, and
// `workerMemoryLimit` has its worker refused any WebAssembly memory larger than that many bytes, as a
// browser short of memory refuses it (a RangeError). Every request
// the tab makes is recorded in page.requests and let through (firefox
// reports none for file:// URLs); the page's errors go to page.errors, and
// in chromium, which reports a worker's console apart, the errors its
// workers log to page.workerErrors. `downloads`: the folder where
// download() leaves the tab's downloads.
export async function openPage(browser,
    {saving = 'blob', lang = null, downloads = null, touch = false, workerMemoryLimit = null} = {}) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument((saving, lang, touch, workerMemoryLimit) => {
    if (workerMemoryLimit !== null) {
      // The worker is made from a Blob of its text: a prelude goes before it.
      const prelude = `{
        const Memory = WebAssembly.Memory;
        WebAssembly.Memory = function (descriptor) {
          if (descriptor.initial * 65536 > ${workerMemoryLimit}) {
            throw new RangeError('WebAssembly.Memory(): could not allocate memory');
          }
          return new Memory(descriptor);
        };
      }\n`;
      const createObjectURL = URL.createObjectURL;
      URL.createObjectURL = (blob) => createObjectURL(blob.type === 'text/javascript' ?
        new Blob([prelude, blob], {type: blob.type}) : blob);
    }
    if (touch) {
      const matchMedia = window.matchMedia.bind(window);
      const pointers = {'(any-pointer: coarse)': true, '(any-pointer: fine)': false, '(pointer: coarse)': true};
      window.matchMedia = (query) => (query in pointers ? {...matchMedia(query), matches: pointers[query]} :
        matchMedia(query));
    }
    if (lang !== null) {
      Object.defineProperty(navigator, 'languages', {get: () => [lang]});
      Object.defineProperty(navigator, 'language', {get: () => lang});
    }
    if (saving === 'blob') {
      delete window.showSaveFilePicker;
      delete Window.prototype.showSaveFilePicker;
    } else if (saving === 'fake' || saving === 'count' || saving === 'sum') {
      window.__saved = {chunks: [], size: 0, sum: 0x811c9dc5, closed: false, aborted: false, suggestedName: null};
      window.showSaveFilePicker = async (options) => {
        window.__saved.suggestedName = options.suggestedName;
        return {
          createWritable: async () => ({
            write: async (bytes) => {
              if (saving === 'fake') {
                window.__saved.chunks.push(new Uint8Array(bytes));
              } else if (saving === 'sum') {
                const view = new Uint8Array(bytes);
                let h = window.__saved.sum;
                for (let i = 0; i < view.length; i++) {
                  h = Math.imul(h ^ view[i], 16777619);
                }
                window.__saved.sum = h;
              }
              window.__saved.size += bytes.byteLength;
            },
            close: async () => { window.__saved.closed = true; },
            abort: async () => { window.__saved.aborted = true; },
          }),
        };
      };
    }
  }, saving, lang, touch, workerMemoryLimit);
  page.requests = [];
  page.errors = [];
  page.workerErrors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (browser.name === 'chromium') {
    // Log.enable sends the entries logged before it too.
    page.on('workercreated', (w) => {
      w.client.on('Log.entryAdded', ({entry}) => {
        if (entry.level === 'error') {
          page.workerErrors.push(entry.text);
        }
      });
      w.client.send('Log.enable').catch(() => {});
    });
  }
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    page.requests.push(r.url());
    r.continue();
  });
  if (downloads) {
    page.downloadDir = downloads;
    page.downloads = new Map();  // id → {name, state, path}
    if (browser.name === 'chromium') {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
      cdp.on('Browser.downloadWillBegin', (e) => page.downloads.set(e.guid, {name: e.suggestedFilename, state: 'begun'}));
      cdp.on('Browser.downloadProgress', (e) => {
        const d = page.downloads.get(e.guid);
        if (d) {
          d.state = e.state;
          d.path = join(downloads, e.guid);
        }
      });
    } else {
      // BiDi's download events, for this tab's browsing context: the file is
      // written into browser.downloadFolder under the name Firefox gives it.
      const context = page.mainFrame()._id;
      const key = (e) => e.navigation ?? e.url;
      const begin = (e) => {
        if (e.context === context) {
          page.downloads.set(key(e), {name: e.suggestedFilename, state: 'begun'});
        }
      };
      const end = (e) => {
        const d = page.downloads.get(key(e));
        if (e.context === context && d) {
          d.state = e.status === 'complete' ? 'completed' : 'canceled';
          d.path = e.filepath;
        }
      };
      browser.connection.on('browsingContext.downloadWillBegin', begin);
      browser.connection.on('browsingContext.downloadEnd', end);
      page.once('close', () => {
        browser.connection.off('browsingContext.downloadWillBegin', begin);
        browser.connection.off('browsingContext.downloadEnd', end);
      });
    }
  }
  await page.goto(pathToFileURL(env.page).href);
  return page;
}

// Calls `check` every 50 ms until it gives something other than undefined,
// and returns that; after `timeout` ms, throws what `failure()` says.
async function until(check, timeout, failure) {
  const start = Date.now();
  for (;;) {
    const r = await check();
    if (r !== undefined) {
      return r;
    }
    if (Date.now() - start > timeout) {
      throw new Error(failure());
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Clicks the download link the page offers and waits for the file; returns
// its path, the name the page gave it and its size. Firefox's file is
// moved out of its folder as soon as it is complete (it exists, and its
// .part has gone), so that the next file of the same name keeps its name
// there too; `name` is then the name Firefox saved it under.
let moved = 0;
export async function download(page, selector, timeout = 600000) {
  const before = new Set(page.downloads.keys());
  await page.click(selector);
  return until(() => {
    for (const [id, d] of page.downloads) {
      if (before.has(id)) {
        continue;
      }
      if (d.state === 'canceled') {
        throw new Error('download canceled');
      }
      if (d.state !== 'completed' || !existsSync(d.path) || existsSync(d.path + '.part')) {
        continue;
      }
      if (page.browser().name === 'firefox') {
        const path = join(page.downloadDir, `firefox-download-${++moved}`);
        renameSync(d.path, path);
        d.name = basename(d.path);
        d.path = path;
      }
      return {path: d.path, name: d.name, size: statSync(d.path).size};
    }
    return undefined;
  }, timeout, () => 'download did not complete');
}

// Waits until a form's message leaves the busy state; returns {state, text}.
// It asks from here, a short call at a time: a wait run inside the page is
// one protocol call, which puppeteer cuts off after its protocol timeout
// (three minutes) however long `timeout` is.
export async function outcome(page, form, timeout = 600000) {
  let last;
  return until(async () => {
    last = await page.$eval(`#${form}-message`, (e) => ({state: e.dataset.state, text: e.textContent}));
    return last.state !== undefined && last.state !== 'busy' && last.state !== 'idle' ? last : undefined;
  }, timeout, () => `${form}: still ${last.state} after ${timeout} ms`);
}

export async function setFile(page, selector, path) {
  const input = await page.$(selector);
  await input.uploadFile(path);
}

export async function setText(page, selector, text) {
  await page.$eval(selector, (e, text) => { e.value = text; }, text);
}

// Puts `text` into a text field as pasting does: at the caret, replacing
// the field's selection, with the input event that follows.
export async function pasteText(page, selector, text) {
  await page.$eval(selector, (e, text) => {
    e.focus();
    e.select();
    document.execCommand('insertText', false, text);
  }, text);
}

// Drops the file at `path` onto the element `selector` picks, as the
// browser does when a file is dragged there: dragenter, dragover and drop,
// each with the file in its DataTransfer. Returns whether the drop's default
// action (opening the file in place of the page) was prevented.
export async function dropFile(page, selector, path) {
  const scratch = await page.evaluateHandle(() => {
    const input = document.createElement('input');
    input.type = 'file';
    document.body.append(input);
    return input;
  });
  await scratch.uploadFile(path);
  const prevented = await page.evaluate((input, selector) => {
    const data = new DataTransfer();
    data.items.add(input.files[0]);
    input.remove();
    const target = document.querySelector(selector);
    let drop = true;
    for (const type of ['dragenter', 'dragover', 'drop']) {
      drop = target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));
    }
    return !drop;
  }, scratch, selector);
  await scratch.dispose();
  return prevented;
}

// Encrypts `path` in the page for `pub`; the outcome, and the download's
// path when there is one.
export async function pageEncrypt(page, path, pub) {
  await setFile(page, '#enc-file', path);
  await setText(page, '#enc-key', pub);
  await page.click('#enc-run');
  const r = await outcome(page, 'enc');
  if (r.state === 'ok') {
    r.download = await download(page, '#enc-download');
  }
  return r;
}

// Decrypts `path` in the page (Blob parts) with `prv`.
export async function pageDecrypt(page, path, prv) {
  await setFile(page, '#dec-file', path);
  await setText(page, '#dec-key', prv);
  await page.click('#dec-run');
  const r = await outcome(page, 'dec');
  if (r.state === 'ok') {
    r.download = await download(page, '#dec-download');
  }
  return r;
}

// The page's module under node: encrypts `data` for `pub` with any record
// name, as the tool would for a file of that name (names the tool could
// never take from a path included), and gives the hint beside a message.
export async function loadModule() {
  const require = createRequire(import.meta.url);
  const createParvelin = require(env.module);
  // Handed its WebAssembly, as the page hands it: left to itself, the
  // loader would fetch it, which node's fetch cannot do from a path.
  const M = await createParvelin({wasmBinary: readFileSync(env.module.replace(/\.js$/, '.wasm'))});
  const put = (bytes) => {
    M.HEAPU8.set(bytes, M._pv_input());
    return bytes.length;
  };
  const text = () => Buffer.from(M.HEAPU8.subarray(M._pv_text(), M._pv_text() + M._pv_text_size())).toString();
  return {
    craft(pub, name, data) {
      if (M._pv_set_public_key(put(Buffer.from(pub))) !== 0) {
        throw new Error(text());
      }
      const n = M._pv_enc_begin(put(name), data.length, data.length === 1 ? data[0] : 0);
      const head = Buffer.from(M.HEAPU8.subarray(M._pv_input(), M._pv_input() + n));
      const body = Buffer.from(data);
      put(body);
      M._pv_enc_update(body.length);
      const ct = Buffer.from(M.HEAPU8.subarray(M._pv_input(), M._pv_input() + body.length));
      M._pv_enc_finish();
      const tag = Buffer.from(M.HEAPU8.subarray(M._pv_input(), M._pv_input() + 32));
      return Buffer.concat([head, ct, tag]);
    },
    // The table's hint for `message` on a page in `lang`: {line, next}, or
    // null.
    hint(message, lang) {
      if (M._pv_hint(put(Buffer.from(message)), lang === 'ja' ? 1 : 0) !== 1) {
        return null;
      }
      const [line, next] = text().split('\n');
      return {line, next};
    },
  };
}

// A new key pair from the native tool's printout.
export function toolKeys(cwd) {
  const lines = tool([], cwd).out.split('\n');
  return {prv: lines[2], pub: lines[7]};
}

// The 32-bit FNV-1a hash of a file, as the 'sum' writable folds it.
export function fnv1a(path) {
  let h = 0x811c9dc5;
  const fd = openSync(path, 'r');
  const buf = Buffer.alloc(8 << 20);
  for (;;) {
    const n = readSync(fd, buf, 0, buf.length, null);
    if (n === 0) {
      break;
    }
    for (let i = 0; i < n; i++) {
      h = Math.imul(h ^ buf[i], 16777619);
    }
  }
  closeSync(fd);
  return h;
}
