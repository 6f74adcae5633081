// The page's worker: it holds the WebAssembly module (createParvelin and
// its binary, PARVELIN_WASM, put in front of this file when the page is
// assembled, with the key derivation's module, createParvelinKdf and
// PARVELIN_KDF_WASM) and every key, and
// runs the jobs one at a time, reading files in 1 MiB chunks through the
// module's one buffer. The jobs themselves, their limits and their texts
// are the module's: this file only moves bytes. The page sends it requests and gets back progress,
// the output in pieces (which it turns into Blob parts or writes to a file
// the user picked, on its own thread while this one goes on), and the
// verdict.
'use strict';

const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

// The key derivation of a protected key file runs in a module of its own,
// compiled once, instantiated afresh for each derivation in a WebAssembly
// memory made for it (Argon2's m KiB and KDF_ROOM for the module's own
// data, stack and allocator), and dropped with that memory after it: the
// main module keeps its fixed 16 MiB, and the page holds the derivation's
// memory only while it runs. The main module calls this from inside the
// job that needs the key (its DeriveKey), with its own pointers: the
// passphrase's n bytes, the 16-byte salt, and where the 32-byte key goes.
// 0 done, 1 the browser refused the memory (or Argon2 found too little of
// it), 2 anything else. The passphrase and the key are wiped in the
// derivation's memory before it goes; the key passes from memory to memory,
// never through a JavaScript array.
const KDF_ROOM = 1 << 20;
let kdfCompiled = null;
function deriveKey(M, passphrase, n, salt, m, t, key) {
  const pages = Math.ceil((m * 1024 + KDF_ROOM) / 65536);
  let memory;
  try {
    memory = new WebAssembly.Memory({initial: pages, maximum: pages});
  } catch {
    return 1;
  }
  try {
    if (kdfCompiled === null) {
      kdfCompiled = new WebAssembly.Module(fromBase64(PARVELIN_KDF_WASM));
    }
    const K = {
      wasmMemory: memory,
      instantiateWasm: (imports, receive) => {
        const instance = new WebAssembly.Instance(kdfCompiled, imports);
        receive(instance, kdfCompiled);
        return instance.exports;
      },
    };
    createParvelinKdf(K);  // synchronous: the module is compiled, and its instance made here
    const kdf = new Uint8Array(memory.buffer);
    const io = K._pv_kdf_io();
    kdf.set(M.HEAPU8.subarray(passphrase, passphrase + n), io);
    kdf.set(M.HEAPU8.subarray(salt, salt + 16), io + K._pv_kdf_max());
    const r = K._pv_kdf(n, m, t);
    if (r === 0) {
      M.HEAPU8.set(kdf.subarray(io, io + 32), key);
    }
    K._pv_kdf_wipe();
    return r;
  } catch {
    return 2;
  }
}

// The module gets its binary from here: its loader would otherwise try to
// fetch it, which the page's policy refuses.
const moduleArgs = {
  wasmBinary: fromBase64(PARVELIN_WASM),
  deriveKey: (...args) => deriveKey(moduleArgs, ...args),
};
const ready = createParvelin(moduleArgs);
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();
let cancelled = false;
// Output pieces handed to the page and not yet taken; at most two, so that
// the page works on one while this thread makes the next, and memory stays
// flat.
let inFlight = 0;
let waiters = [];
// Full-size pieces the page has handed back once it took their bytes, to be
// filled again: no new buffer, and no fresh memory to fault in, per piece.
let spare = [];

async function emit(piece) {
  while (inFlight >= 2) {
    await new Promise((resolve) => waiters.push(resolve));
  }
  inFlight++;
  postMessage({type: 'chunk', bytes: piece}, [piece.buffer]);
}

async function drained() {
  while (inFlight > 0) {
    await new Promise((resolve) => waiters.push(resolve));
  }
}

class JobError extends Error {}

// The module's memory is fixed in size, so its view never goes stale.
function heap(M) {
  return M.HEAPU8;
}

function text(M) {
  const ptr = M._pv_text();
  return fromUtf8.decode(heap(M).subarray(ptr, ptr + M._pv_text_size()));
}

function check(M, r) {
  if (r < 0) {
    throw new JobError(text(M));
  }
  return r;
}

// Copies bytes into the module's input, and returns how many.
function put(M, bytes) {
  heap(M).set(bytes, M._pv_input());
  return bytes.length;
}

// A view of n bytes of the module's buffer from `offset` (the input when
// null), valid until the next call.
function view(M, offset, n) {
  const at = offset === null ? M._pv_input() : M._pv_buffer() + offset;
  return heap(M).subarray(at, at + n);
}

// A file is read in slices of READ bytes and handed to the module a chunk
// (pv_chunk_size(), 1 MiB) at a time. Where the browser's file streams take
// a buffer of the reader's own (a BYOB reader), the slices are read into
// two buffers that take turns, the next slice read while the module works
// on the last; elsewhere each slice is read into a new buffer, two ahead of
// the one being worked on. A read is a round trip to the browser's own
// process, and fewer, larger ones keep the cipher busy.
const READ = 8 << 20;

// The slice of `file` from `at`, read whole.
function readSlice(file, at) {
  return file.slice(at, Math.min(at + READ, file.size)).arrayBuffer();
}

function byobReader(blob) {
  try {
    return blob.stream().getReader({mode: 'byob'});
  } catch {
    return null;
  }
}

// Chromium's file streams now and then stop delivering partway through a
// large file and never resume (seen on 2 GiB read in these slices). A
// slice whose stream has not delivered it within STALL ms is read again
// whole by readSlice, which is slower but does not stall; on slow media
// that costs a second read, never a wrong byte.
const STALL = 10000;
const stalled = Symbol('stalled');

// Reads the slice of `file` from `at` into `buffer` (detached by the read);
// the bytes read, in the buffer the stream hands back.
async function readInto(file, at, buffer) {
  const reader = byobReader(file.slice(at, at + buffer.byteLength));
  let timer;
  const deadline = new Promise((resolve) => { timer = setTimeout(() => resolve(stalled), STALL); });
  let used = 0;
  try {
    while (used < buffer.byteLength) {
      const r = await Promise.race([reader.read(new Uint8Array(buffer, used)), deadline]);
      if (r === stalled) {
        return new Uint8Array(await readSlice(file, at));
      }
      if (r.value) {
        buffer = r.value.buffer;
        used += r.value.byteLength;
      }
      if (r.done) {
        break;
      }
    }
  } catch (e) {
    // A stream says only "network error" where a read of a slice says the
    // file could not be read (it changed, or went): the latter.
    throw e instanceof TypeError ? new DOMException(e.message, 'NotReadableError') : e;
  } finally {
    clearTimeout(timer);
    reader.cancel().catch(() => {});
  }
  return new Uint8Array(buffer, 0, used);
}

// A file that ends before the size it had when chosen changed meanwhile:
// its read fails as a read of a changed file fails, rather than ending.
function endedEarly() {
  return new DOMException('the file ended before its size', 'NotReadableError');
}

async function* slices(file) {
  const probe = byobReader(new Blob());
  if (probe === null) {
    yield* sliceReads(file);
    return;
  }
  probe.cancel().catch(() => {});
  const size = (at) => Math.min(READ, file.size - at);
  let spare = new ArrayBuffer(Math.min(READ, file.size));
  let next = readInto(file, 0, new ArrayBuffer(size(0)));
  for (let at = 0; ;) {
    const bytes = await next;
    if (bytes.length < size(at)) {
      throw endedEarly();
    }
    at += bytes.length;
    const more = bytes.length > 0 && at < file.size;
    if (more) {
      next = readInto(file, at, spare.byteLength === size(at) ? spare : new ArrayBuffer(size(at)));
    }
    if (cancelled) {
      if (more) {
        next.catch(() => {});
      }
      throw new JobError('cancelled');
    }
    yield bytes;
    if (!more) {
      return;
    }
    spare = bytes.buffer;
  }
}

// Reads still under way when a job ends: whatever they come to is dropped.
function dropAll(reads) {
  for (const read of reads) {
    read.catch(() => {});
  }
}

async function* sliceReads(file) {
  const ahead = [readSlice(file, 0)];
  for (let at = READ; ahead.length < 2 && at < file.size; at += READ) {
    ahead.push(readSlice(file, at));
  }
  let next = READ * ahead.length;
  for (let at = 0; ahead.length > 0;) {
    const bytes = new Uint8Array(await ahead.shift());
    if (bytes.length < Math.min(READ, file.size - at)) {
      dropAll(ahead);
      throw endedEarly();
    }
    at += bytes.length;
    if (next < file.size) {
      ahead.push(readSlice(file, next));
      next += READ;
    }
    if (cancelled) {
      dropAll(ahead);
      throw new JobError('cancelled');
    }
    yield bytes;
  }
}

async function* chunks(M, file) {
  const size = M._pv_chunk_size();
  for await (const slice of slices(file)) {
    if (slice.length === 0) {
      yield slice;
    }
    for (let at = 0; at < slice.length; at += size) {
      yield slice.subarray(at, at + size);
    }
  }
}

// Output gathered into pieces of READ bytes, each then handed on whole
// (a Blob part, or a chunk for the page to write).
class Gather {
  constructor(emit) {
    this.emit = emit;
    this.piece = null;
    this.used = 0;
  }
  async add(bytes) {
    while (bytes.length > 0) {
      if (this.piece === null) {
        this.piece = spare.pop() || new Uint8Array(READ);
        this.used = 0;
      }
      const n = Math.min(bytes.length, READ - this.used);
      this.piece.set(bytes.subarray(0, n), this.used);
      this.used += n;
      bytes = bytes.subarray(n);
      if (this.used === READ) {
        await this.flush();
      }
    }
  }
  async flush() {
    if (this.piece !== null && this.used > 0) {
      const piece = this.used === READ ? this.piece : this.piece.slice(0, this.used);
      this.piece = null;
      await this.emit(piece);
    }
  }
}

// Progress goes to the page once per slice read, and at the end: each
// message costs the page's thread a repaint of its bar.
function progress(done, total) {
  if (done % READ === 0 || done === total) {
    postMessage({type: 'progress', done, total});
  }
}

// Sets the job's key from its text. A text longer than the module's input
// holds no key: it passes in pieces, and the module gives the error the
// key codec gives the whole text.
function setKey(M, role, keyText) {
  const bytes = utf8.encode(keyText);
  const size = M._pv_input_size();
  if (bytes.length <= size) {
    put(M, bytes);
    check(M, role === 0 ? M._pv_set_public_key(bytes.length) : M._pv_set_private_key(bytes.length));
    return;
  }
  for (let at = 0; at < bytes.length; at += size) {
    const n = put(M, bytes.subarray(at, at + size));
    check(M, M._pv_long_key(n, role, at === 0 ? 1 : 0, at + size >= bytes.length ? 1 : 0));
  }
  throw new JobError('no verdict on the key text');  // the module gives one at the last piece
}

function suffix(M) {
  check(M, M._pv_suffix());
  return text(M);
}

// Puts a key file's head (as much as a key file may hold, and a byte more)
// into the module's input, its name after it, and `more` bytes after that:
// {n, nameLength}, or null when they do not fit.
async function putKeyFile(M, file, more = new Uint8Array()) {
  const bytes = new Uint8Array(await file.slice(0, M._pv_key_file_max() + 1).arrayBuffer());
  const name = utf8.encode(file.name);
  if (bytes.length + name.length + more.length > M._pv_input_size()) {
    bytes.fill(0);
    return null;
  }
  put(M, bytes);
  heap(M).set(name, M._pv_input() + bytes.length);
  heap(M).set(more, M._pv_input() + bytes.length + name.length);
  bytes.fill(0);
  return {n: bytes.length, nameLength: name.length};
}

// The key in a key file, as the tool's -keyfile finds it: {key}, or
// {key: null, message} with the tool's message. For a private key, a
// protected key file gives {key: null, protected: true, fingerprint}: its
// key is unsealed only for the job, with its passphrase.
async function findKey(M, file, role) {
  const noKey = {key: null, message: 'keyfile ' + file.name + ': no key found'};
  const at = await putKeyFile(M, file);
  if (at === null) {
    return noKey;
  }
  if (role === 1) {
    // Left in place when the file is not a protected one.
    const r = M._pv_protected_key_file(at.n, at.nameLength);
    if (r !== 0) {
      return r === 1 ? {key: null, protected: true, fingerprint: text(M)} : {key: null, message: text(M)};
    }
  }
  const found = M._pv_find_key(at.n, at.nameLength, role) === 0;
  M._pv_wipe(at.n);
  return found ? {key: text(M)} : {key: null, message: text(M)};
}

// The private key of the job from a protected key file and its passphrase,
// kept for a second pass with `keep`.
async function setProtectedKey(M, keyFile, passphrase, keep) {
  const pass = utf8.encode(passphrase);
  try {
    const at = await putKeyFile(M, keyFile, pass);
    if (at === null) {
      throw new JobError('keyfile ' + keyFile.name + ': no key found');
    }
    check(M, M._pv_set_protected_key(at.n, at.nameLength, pass.length, keep ? 1 : 0));
  } finally {
    pass.fill(0);
  }
}

// A protected key file for the private key text under the passphrase, at
// the default settings: its text.
function protect(M, keyText, passphrase) {
  const key = utf8.encode(keyText);
  const pass = utf8.encode(passphrase);
  try {
    if (key.length + pass.length > M._pv_input_size()) {
      throw new JobError('passphrase: empty, or longer than 1024 bytes');
    }
    put(M, key);
    heap(M).set(pass, M._pv_input() + key.length);
    check(M, M._pv_protect_key(key.length, pass.length));
    return text(M);
  } finally {
    key.fill(0);
    pass.fill(0);
  }
}

// A key text's fingerprint, as the tool shows it: {fingerprint}, or
// {fingerprint: null, message} with the message the key would get in a job.
// role 0 a public key, 1 a private key (its public key's fingerprint).
function fingerprint(M, keyText, role) {
  const bytes = utf8.encode(keyText);
  if (bytes.length > M._pv_input_size()) {
    return {fingerprint: null, message: ''};
  }
  put(M, bytes);
  const r = M._pv_fingerprint(bytes.length, role);
  bytes.fill(0);
  return r === 0 ? {fingerprint: text(M)} : {fingerprint: null, message: text(M)};
}

// What a key file holds, as the tool's -fingerprint reads it, for the page
// to show its fingerprint: {role, fingerprint}, role 0 a public key, 1 a
// private key alone, 2 a key pair, 3 a protected key file; or {role: null,
// message}.
async function checkKey(M, file) {
  const at = await putKeyFile(M, file);
  if (at === null) {
    return {role: null, message: 'keyfile ' + file.name + ': no key found'};
  }
  const role = M._pv_check_key_file(at.n, at.nameLength);
  return role >= 0 ? {role, fingerprint: text(M)} : {role: null, message: text(M)};
}

// A name as messages show it (QuotePath).
function shown(M, name) {
  const bytes = utf8.encode(name);
  check(M, M._pv_quote_path(put(M, bytes)));
  return text(M);
}

// The hint beside a message: {line, next} in the page's language, or null,
// also when the module cannot be asked (it never throws: a job's verdict
// must reach the page whatever happened to the module).
function hint(M, message, lang) {
  try {
    const bytes = utf8.encode(message);
    if (bytes.length > M._pv_input_size() || M._pv_hint(put(M, bytes), lang === 'ja' ? 1 : 0) !== 1) {
      return null;
    }
    const [line, next] = text(M).split('\n');
    return {line, next};
  } catch {
    return null;
  }
}

async function encrypt(M, file, keyText) {
  if (!file) {
    M._pv_missing_file(0);
    throw new JobError(text(M));
  }
  setKey(M, 0, keyText);
  const nameBytes = utf8.encode(file.name);
  let single = 0;
  if (file.size === 1) {
    single = new Uint8Array(await file.slice(0, 1).arrayBuffer())[0];
  }
  put(M, nameBytes);
  const out = new Gather(emit);
  await out.add(view(M, null, check(M, M._pv_enc_begin(nameBytes.length, file.size, single))));
  let done = 0;
  for await (const chunk of chunks(M, file)) {
    const n = put(M, chunk);
    check(M, M._pv_enc_update(n));
    await out.add(view(M, null, n));
    done += n;
    progress(done, file.size);
  }
  await out.add(view(M, null, check(M, M._pv_enc_finish())));
  await out.flush();
  const name = file.name + suffix(M);
  return {name, shown: shown(M, name)};
}

// mode 'check' authenticates and reads the record's head; 'decrypt' also
// decrypts, and hands the Data to the page, which holds it back (in Blob
// parts, or in a file it commits only then) until the verdict says the whole
// file has passed.
//
// The key: the key text; or `sealed`, {keyFile, passphrase}, a protected
// key file to unseal (kept for the second pass when mode is 'check'); or,
// for that second pass, `kept`.
async function decrypt(M, file, keyText, mode, sealed, kept) {
  if (!file) {
    M._pv_missing_file(1);
    throw new JobError(text(M));
  }
  if (kept) {
    check(M, M._pv_use_kept_key());
  } else if (sealed) {
    await setProtectedKey(M, sealed.keyFile, sealed.passphrase, mode === 'check');
  } else {
    setKey(M, 1, keyText);
  }
  const out = new Gather(mode === 'check' ? async () => {} : emit);
  let done = 0;
  let begun = false;
  for await (const chunk of chunks(M, file)) {
    const n = put(M, chunk);
    const data = check(M, begun ? M._pv_dec_update(n) : M._pv_dec_begin(n, file.size, mode === 'check' ? 0 : 1));
    begun = true;
    if (data > 0) {
      await out.add(view(M, M._pv_offset(), data));
    }
    done += n;
    progress(done, file.size);
  }
  await out.flush();
  check(M, M._pv_dec_finish());
  const name = text(M);
  return {name, shown: shown(M, name)};
}

async function run(request) {
  const M = await ready;
  cancelled = false;
  // A key kept for a decryption's second pass serves that pass alone.
  const second = request.op === 'decrypt' && request.kept;
  if (!second) {
    M._pv_drop_kept_key();
  }
  try {
    switch (request.op) {
      case 'version':
        check(M, M._pv_version());
        return {version: text(M)};
      case 'keygen': {
        check(M, M._pv_keygen());
        const printout = text(M);
        return {text: printout, fingerprint: fingerprint(M, printout.split('\n')[7], 0).fingerprint};
      }
      case 'findKey': {
        const r = await findKey(M, request.file, request.role);
        return r.key === null ? {...r, hint: hint(M, r.message, request.lang)} : r;
      }
      case 'fingerprint':
        return fingerprint(M, request.key, request.role);
      case 'checkKey': {
        const r = await checkKey(M, request.file);
        return r.role === null ? {...r, hint: hint(M, r.message, request.lang)} : r;
      }
      case 'encrypt':
        return await encrypt(M, request.file, request.key);
      case 'decrypt':
        return await decrypt(M, request.file, request.key, request.mode, request.sealed, request.kept);
      case 'protect':
        return {text: protect(M, request.key, request.passphrase)};
      default:
        throw new JobError('unknown request');
    }
  } finally {
    if (second) {
      M._pv_drop_kept_key();
    }
    M._pv_forget();
    await drained();
    for (const piece of spare) {
      piece.fill(0);
    }
    spare = [];
  }
}

// Requests run one after another, in the order they came.
let queue = Promise.resolve();
onmessage = (event) => {
  const request = event.data;
  if (request.op === 'cancel') {
    cancelled = true;
    return;
  }
  if (request.op === 'ack') {
    if (request.bytes && request.bytes.length === READ) {
      spare.push(request.bytes);
    }
    inFlight--;
    for (const resolve of waiters.splice(0)) {
      resolve();
    }
    return;
  }
  queue = queue.then(async () => {
    try {
      const result = await run(request);
      postMessage({type: 'done', id: request.id, ok: true, ...result});
    } catch (e) {
      const cancelled = e instanceof JobError && e.message === 'cancelled';
      const message = e instanceof JobError ? e.message : String(e);
      const M = await ready.catch(() => null);
      const beside = cancelled || M === null ? null : hint(M, message, request.lang);
      postMessage({type: 'done', id: request.id, ok: false, cancelled, message, hint: beside});
    }
  });
};
