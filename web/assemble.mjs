// Puts the page together: page.html with its style, its script, and the
// worker (the module's WebAssembly in base64 as PARVELIN_WASM and the key
// derivation's as PARVELIN_KDF_WASM, the two modules' JavaScript, and
// worker.js, which hands each its own) inline, and a
// Content-Security-Policy that allows exactly the page's own script and
// style, by their SHA-256, and the worker it makes from its own text, and
// nothing else: no request of any kind. A comment at its head carries the
// copyright notices and licences of everything compiled into it (the
// package's copyright file, and the Apache License's full text, which that
// file only points to), so that a page handed on alone carries them too.
//
//   node assemble.mjs WEB_DIR MODULE_JS MODULE_WASM KDF_JS KDF_WASM COPYRIGHT APACHE_2_0 OUT_HTML
import {createHash} from 'node:crypto';
import {readFileSync, writeFileSync, renameSync} from 'node:fs';
import {join} from 'node:path';

const [webDir, moduleJs, moduleWasm, kdfJs, kdfWasm, copyright, apache, outHtml] = process.argv.slice(2);
if (!outHtml) {
  console.error('usage: node assemble.mjs WEB_DIR MODULE_JS MODULE_WASM KDF_JS KDF_WASM COPYRIGHT APACHE_2_0 OUT_HTML');
  process.exit(2);
}
const read = (path) => readFileSync(path, 'utf8');
const template = read(join(webDir, 'page.html'));
const style = read(join(webDir, 'page.css'));
const script = read(join(webDir, 'page.js'));
const wasm = readFileSync(moduleWasm).toString('base64');
const kdfWasmText = readFileSync(kdfWasm).toString('base64');
const worker = `const PARVELIN_WASM = '${wasm}';\nconst PARVELIN_KDF_WASM = '${kdfWasmText}';\n` + read(moduleJs) +
  '\n' + read(kdfJs) + '\n' + read(join(webDir, 'worker.js'));

// Inside a <script> element the HTML parser looks for these; none may occur.
for (const [name, text] of [['page.js', script], ['the worker', worker], ['page.css', style]]) {
  if (/<\/(script|style)|<!--/i.test(text)) {
    console.error(`assemble: ${name} holds text that would end its element early`);
    process.exit(1);
  }
}

// A comment's text may not hold what ends it, nor start another.
const notices = 'The copyright notices and licences of this page and of the code compiled into it.\n\n' +
  read(copyright) + '\n' + 'The Apache License, Version 2.0, in full:\n\n' + read(apache);
if (/-->|--!>|<!--/.test(notices)) {
  console.error('assemble: the notices hold text that would end their comment early');
  process.exit(1);
}

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const csp = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  'worker-src blob:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

const fill = (text, key, value) => {
  const parts = text.split(`{{${key}}}`);
  if (parts.length !== 2) {
    console.error(`assemble: page.html must hold {{${key}}} once`);
    process.exit(1);
  }
  return parts.join(value);
};
let page = template;
page = fill(page, 'NOTICES', `\n${notices}`);
page = fill(page, 'CSP', csp);
page = fill(page, 'STYLE', style);
page = fill(page, 'WORKER', worker);
page = fill(page, 'SCRIPT', script);
writeFileSync(outHtml + '.tmp', page);
renameSync(outHtml + '.tmp', outHtml);
