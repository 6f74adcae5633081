// The worker of the speed page (speed.mjs assembles it behind prims.js, the
// timing module): the primitives' throughput, WebCrypto's AES-CTR, moving
// pieces between two workers, reading a File, and the stages of the
// pipelines that speed-page.js times. Nothing here is the page's own code;
// the pipelines copy its way of reading (8 MiB slices, two ahead) and of
// handing 1 MiB at a time to the module.
'use strict';

const ready = createPrims();
const MiB = 1 << 20;
const READ = 8 * MiB;
const CHUNK = MiB;
const now = () => performance.now();

// ---- counters ----

// The counter block `blocks` blocks after `iv`: the 16 bytes as one
// big-endian number, wrapping at 2^128, as the library's CTR mode counts.
function counterAt(iv, blocks) {
  let n = 0n;
  for (const b of iv) {
    n = (n << 8n) | BigInt(b);
  }
  n = (n + BigInt(blocks)) & ((1n << 128n) - 1n);
  const out = new Uint8Array(16);
  for (let i = 15; i >= 0; i--) {
    out[i] = Number(n & 0xffn);
    n >>= 8n;
  }
  return out;
}

function ctrParams(iv, offset) {
  if (offset % 16 !== 0) {
    throw new Error('a WebCrypto call must start on a block boundary');
  }
  return {name: 'AES-CTR', counter: counterAt(iv, offset / 16), length: 128};
}

// WebCrypto's AES-CTR over `bytes`, which start `offset` bytes into the
// keystream, in calls of WEBCRYPTO bytes; each call's output is copied back
// over its input. A call copies its input when it is made, so the bytes may
// be overwritten as the outputs come. Calls of up to 256 KiB (512 KiB in Chromium) take their
// buffers from the allocators' free lists; larger ones take fresh memory
// every time, which costs more than the cipher (see the primitives' table).
// Firefox's limit is lower than Chromium's: 256 KiB suits both.
const WEBCRYPTO = 256 * 1024;
function cryptInPlace(aesKey, iv, offset, bytes, decrypting) {
  const calls = [];
  for (let at = 0; at < bytes.length; at += WEBCRYPTO) {
    const part = bytes.subarray(at, Math.min(bytes.length, at + WEBCRYPTO));
    calls.push(crypto.subtle[decrypting ? 'decrypt' : 'encrypt'](ctrParams(iv, offset + at), aesKey, part)
        .then((out) => { part.set(new Uint8Array(out)); }));
  }
  return Promise.all(calls);
}

function importAes(key) {
  return crypto.subtle.importKey('raw', key, 'AES-CTR', false, ['encrypt', 'decrypt']);
}

const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

function randomBytes(n) {
  const out = new Uint8Array(n);
  for (let at = 0; at < n; at += 65536) {
    crypto.getRandomValues(out.subarray(at, Math.min(n, at + 65536)));
  }
  return out;
}

// ---- the module ----

// The primitives of one library behind one interface: lib 'mb' (Mbed TLS)
// or 'nt' (Nettle). Data goes through the module's buffer, 1 MiB a call.
function prims(M, lib) {
  const buf = M._pb_buffer();
  const heap = M.HEAPU8;
  const call = (name, ...args) => {
    const r = M[`_${lib}_${name}`](...args);
    if (r !== 0) {
      throw new Error(`${lib}_${name}: ${r}`);
    }
  };
  return {
    aesStart(key, iv) {
      heap.set(key, buf);
      heap.set(iv, buf + 16);
      call('aes_start');
    },
    // bytes ^= keystream, in place, through the module's buffer.
    aes(bytes) {
      for (let at = 0; at < bytes.length; at += CHUNK) {
        const chunk = bytes.subarray(at, at + CHUNK);
        heap.set(chunk, buf);
        call('aes_ctr', chunk.length);
        chunk.set(heap.subarray(buf, buf + chunk.length));
      }
    },
    hmacStart(key) {
      heap.set(key, buf);
      call('hmac_start', key.length);
    },
    hmac(bytes) {
      for (let at = 0; at < bytes.length; at += CHUNK) {
        const chunk = bytes.subarray(at, at + CHUNK);
        heap.set(chunk, buf);
        call('hmac_update', chunk.length);
      }
    },
    hmacFinish() {
      call('hmac_finish');
      return heap.slice(buf, buf + 32);
    },
    // Both over the same bytes in one pass through the module's buffer, in
    // the order of the direction: encrypt then MAC the ciphertext, or MAC
    // the ciphertext then decrypt (one thread, as the page works now).
    aesThenHmac(bytes, decrypting) {
      for (let at = 0; at < bytes.length; at += CHUNK) {
        const chunk = bytes.subarray(at, at + CHUNK);
        heap.set(chunk, buf);
        if (decrypting) {
          call('hmac_update', chunk.length);
          call('aes_ctr', chunk.length);
        } else {
          call('aes_ctr', chunk.length);
          call('hmac_update', chunk.length);
        }
        chunk.set(heap.subarray(buf, buf + chunk.length));
      }
    },
  };
}

// ---- (a)–(d) the primitives ----

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[s.length >> 1];
}

// MB/s of `f` over `total` bytes, the median of `reps` runs.
async function rate(total, reps, f) {
  const times = [];
  for (let r = 0; r < reps; r++) {
    const start = now();
    await f();
    times.push(now() - start);
  }
  return total / 1e3 / median(times);
}

async function benchPrims({total, reps}) {
  const M = await ready;
  const buf = M._pb_buffer();
  const heap = M.HEAPU8;
  const key = randomBytes(16);
  const iv = randomBytes(16);
  const data = randomBytes(READ);
  const out = {};
  const libs = M._pb_has_nettle() ? ['mb', 'nt'] : ['mb'];
  // Over `total` bytes: in the module's buffer only, or from and back to a
  // JavaScript buffer (the copies the page makes).
  const inHeap = (f) => () => {
    for (let n = 0; n < total; n += CHUNK) {
      f(CHUNK);
    }
  };
  const fromJs = (f) => () => {
    for (let n = 0; n < total; n += READ) {
      f(data);
    }
  };
  out['copy in+out, 1 MiB at a time'] = await rate(total, reps, fromJs((bytes) => {
    for (let at = 0; at < bytes.length; at += CHUNK) {
      heap.set(bytes.subarray(at, at + CHUNK), buf);
      bytes.set(heap.subarray(buf, buf + CHUNK), at);
    }
  }));
  for (const lib of libs) {
    const P = prims(M, lib);
    P.aesStart(key, iv);
    out[`${lib} aes-ctr, in the module`] = await rate(total, reps, inHeap((n) => M[`_${lib}_aes_ctr`](n)));
    out[`${lib} aes-ctr, copied in+out`] = await rate(total, reps, fromJs((b) => P.aes(b)));
    M[`_${lib}_sha_start`]();
    out[`${lib} sha-256, in the module`] = await rate(total, reps, inHeap((n) => M[`_${lib}_sha_update`](n)));
    P.hmacStart(randomBytes(32));
    out[`${lib} hmac-sha-256, in the module`] = await rate(total, reps, inHeap((n) => M[`_${lib}_hmac_update`](n)));
    out[`${lib} hmac-sha-256, copied in`] = await rate(total, reps, fromJs((b) => P.hmac(b)));
    P.aesStart(key, iv);
    P.hmacStart(randomBytes(32));
    out[`${lib} aes-ctr + hmac, one thread, copied`] = await rate(total, reps, fromJs((b) => P.aesThenHmac(b, false)));
  }
  const aesKey = await importAes(key);
  // Sizes below 1 MiB too: a call copies its input and makes a new output
  // buffer, and small buffers come back from the allocators' free lists
  // where large ones are fresh memory, faulted in page by page.
  for (const kib of [64, 256, 512, 1024, 4096, 8192, 16384]) {
    const input = randomBytes(kib * 1024);
    await crypto.subtle.encrypt(ctrParams(iv, 0), aesKey, input);  // warm
    const label = kib < 1024 ? `${kib} KiB` : `${kib / 1024} MiB`;
    out[`webcrypto aes-ctr, ${label} calls, one at a time`] = await rate(total, reps, async () => {
      for (let n = 0; n < total; n += input.length) {
        await crypto.subtle.encrypt(ctrParams(iv, n), aesKey, input);
      }
    });
  }
  for (const kib of [512, 8192]) {
    const input = randomBytes(kib * 1024);
    const label = kib < 1024 ? `${kib} KiB` : `${kib / 1024} MiB`;
    out[`webcrypto aes-ctr, ${label} calls, two in flight`] = await rate(total, reps, async () => {
      let last = null;
      for (let n = 0; n < total; n += input.length) {
        const p = crypto.subtle.encrypt(ctrParams(iv, n), aesKey, input);
        if (last) {
          await last;
        }
        last = p;
      }
      await last;
    });
  }
  // The cost of fresh memory alone: a new 8 MiB buffer, written once.
  out['new 8 MiB ArrayBuffer, filled'] = await rate(total, reps, () => {
    for (let n = 0; n < total; n += READ) {
      new Uint8Array(READ).fill(1);
    }
  });
  return out;
}

// ---- keystream agreement ----

// WebCrypto's AES-CTR (length 128, one call per piece with the counter
// block computed for the piece's offset, and one call over everything)
// against the module's CTR modes, for counter blocks near the places where
// a carry runs far or the counter wraps.
async function checkKeystream() {
  const M = await ready;
  const key = randomBytes(16);
  const aesKey = await importAes(key);
  const hex = (s) => Uint8Array.from(s.match(/../g), (h) => parseInt(h, 16));
  const ivs = {
    'ff…ff (wraps at once)': hex('ffffffffffffffffffffffffffffffff'),
    'ff…f0 (wraps after 16 blocks)': hex('fffffffffffffffffffffffffffffff0'),
    '0…0 ff×8 (carry into the upper 64 bits)': hex('0000000000000000ffffffffffffffff'),
    '0…0 ff×4 (carry into the third word)': hex('000000000000000000000000ffffffff'),
    'random': randomBytes(16),
  };
  const length = 3 * MiB + 100;
  const plain = randomBytes(length);
  const results = {};
  const libs = M._pb_has_nettle() ? ['mb', 'nt'] : ['mb'];
  {
    // SP 800-38A F.5.1, the first two blocks.
    const kat = await crypto.subtle.encrypt(
        {name: 'AES-CTR', counter: hex('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'), length: 128},
        await importAes(hex('2b7e151628aed2a6abf7158809cf4f3c')),
        hex('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51'));
    results['SP 800-38A F.5.1'] = {webcrypto: toHex(new Uint8Array(kat)) ===
        '874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff'};
  }
  for (const [name, iv] of Object.entries(ivs)) {
    const whole = new Uint8Array(await crypto.subtle.encrypt({name: 'AES-CTR', counter: iv, length: 128}, aesKey, plain));
    const pieces = new Uint8Array(length);
    for (let at = 0; at < length; at += MiB) {
      const piece = plain.subarray(at, Math.min(length, at + MiB));
      pieces.set(new Uint8Array(await crypto.subtle.encrypt(ctrParams(iv, at), aesKey, piece)), at);
    }
    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    const row = {webcryptoPiecesEqualWhole: same(whole, pieces)};
    for (const lib of libs) {
      const P = prims(M, lib);
      const mine = plain.slice();
      P.aesStart(key, iv);
      P.aes(mine);
      row[`${lib}EqualsWebcrypto`] = same(mine, whole);
    }
    results[name] = row;
  }
  return results;
}

// ---- (e) moving pieces between two workers ----

let peer = null;  // the MessagePort to the other worker
let peerWaiter = null;

function fromPeer() {
  return new Promise((resolve) => { peerWaiter = resolve; });
}

function onPeer(event) {
  const m = event.data;
  if (m.op === 'echo') {
    peer.postMessage({op: 'echoed', bytes: m.bytes}, m.transfer ? [m.bytes] : []);
  } else if (peerWaiter) {
    const w = peerWaiter;
    peerWaiter = null;
    w(m);
  } else {
    stageInput(m);
  }
}

async function benchTransfer({sizes, rounds}) {
  const out = {};
  for (const transfer of [true, false]) {
    for (const mib of sizes) {
      let bytes = new ArrayBuffer(mib * MiB);
      new Uint8Array(bytes).fill(1);
      const times = [];
      for (let r = 0; r < rounds + 2; r++) {
        const start = now();
        peer.postMessage({op: 'echo', bytes, transfer}, transfer ? [bytes] : []);
        bytes = (await fromPeer()).bytes;
        if (r >= 2) {
          times.push(now() - start);
        }
      }
      out[`${transfer ? 'transferred' : 'copied (no transfer)'}, ${mib} MiB, round trip ms`] = median(times);
    }
  }
  return out;
}

// ---- (f) reading a File ----

function byobReader(blob) {
  try {
    return blob.stream().getReader({mode: 'byob'});
  } catch {
    return null;
  }
}

// Chromium's file streams now and then stop partway through a large file
// and never go on (the page reads such a slice again whole after 10 s).
// Here the wait is shorter, and every such stall is counted and reported
// with the run, whose time it spoils.
const STALL = 3000;
const stalled = Symbol('stalled');
let stalls = 0;
let shortReads = 0;
let anomalies = [];

// Reads the slice of `file` from `at` into `buffer` (detached by the read),
// as the page does; the bytes, in the buffer the stream hands back.
async function readInto(file, at, buffer) {
  const reader = byobReader(file.slice(at, at + buffer.byteLength));
  let timer;
  const deadline = new Promise((resolve) => { timer = setTimeout(() => resolve(stalled), STALL); });
  let used = 0;
  try {
    while (used < buffer.byteLength) {
      const r = await Promise.race([reader.read(new Uint8Array(buffer, used)), deadline]);
      if (r === stalled) {
        stalls++;
        return new Uint8Array(await file.slice(at, at + buffer.byteLength).arrayBuffer());
      }
      if (r.value) {
        buffer = r.value.buffer;
        used += r.value.byteLength;
      }
      if (r.done) {
        break;
      }
    }
  } finally {
    clearTimeout(timer);
    reader.cancel().catch(() => {});
  }
  if (used < buffer.byteLength) {
    // The stream ended before the slice did (the slice lies within the
    // file): counted, and read again whole.
    shortReads++;
    const again = new Uint8Array(await file.slice(at, at + buffer.byteLength).arrayBuffer());
    anomalies.push(`at ${at}: stream gave ${used} of ${buffer.byteLength}, slice().arrayBuffer() ${again.length}`);
    return again;
  }
  return new Uint8Array(buffer, 0, used);
}

// Full-size buffers handed back to be read into again.
const pool = [];
function fromPool(size) {
  const b = size === READ ? pool.pop() : undefined;
  return b || new ArrayBuffer(size);
}
function toPool(buffer) {
  if (buffer && buffer.byteLength === READ && pool.length < 8) {
    pool.push(buffer);
  }
}

const byobWorks = (() => {
  const probe = byobReader(new Blob());
  if (probe) {
    probe.cancel().catch(() => {});
  }
  return probe !== null;
})();

// The slices of `file`, READ bytes each. 'byob': into buffers from the
// pool, the next read started before a slice is handed on (the page's way
// where streams take the reader's buffers); 'slice': File.slice().arrayBuffer()
// two ahead (the page's way elsewhere).
async function* slices(file, how, size = READ) {
  if (how === 'byob' && byobWorks) {
    const len = (at) => Math.min(size, file.size - at);
    let next = readInto(file, 0, size === READ ? fromPool(len(0)) : new ArrayBuffer(len(0)));
    for (let at = 0; ;) {
      const bytes = await next;
      at += bytes.length;
      const more = bytes.length > 0 && at < file.size;
      if (more) {
        next = readInto(file, at, size === READ ? fromPool(len(at)) : new ArrayBuffer(len(at)));
      }
      yield bytes;
      if (!more) {
        return;
      }
    }
  }
  const ahead = [];
  let next = 0;
  const fill = (depth) => {
    while (ahead.length < depth && next < file.size) {
      ahead.push(file.slice(next, Math.min(file.size, next + size)).arrayBuffer());
      next += size;
    }
  };
  const depth = how === 'sequential' ? 1 : 2;
  fill(depth);
  while (ahead.length > 0) {
    const bytes = new Uint8Array(await ahead.shift());
    fill(depth);
    yield bytes;
  }
}

async function benchRead({file}) {
  stalls = 0;
  shortReads = 0;
  anomalies = [];
  const out = {byob: byobWorks};
  const pass = async (how, size, keep) => {
    const start = now();
    let n = 0;
    for await (const s of slices(file, how, size)) {
      n += s.length;
      if (keep) {
        toPool(s.buffer);
      }
    }
    if (n !== file.size) {
      throw new Error(`read ${n} of ${file.size}`);
    }
    return file.size / 1e3 / (now() - start);
  };
  out['slice().arrayBuffer(), 1 MiB, one at a time'] = await pass('sequential', MiB, false);
  out['slice().arrayBuffer(), 8 MiB, one at a time'] = await pass('sequential', READ, false);
  out['slice().arrayBuffer(), 8 MiB, two ahead'] = await pass('ahead', READ, false);
  if (byobWorks) {
    out['BYOB stream per 8 MiB slice, buffers reused'] = await pass('byob', READ, true);
    out['BYOB stream per 16 MiB slice, fresh buffers'] = await pass('byob', 16 * MiB, false);
  }
  {
    const start = now();
    const reader = file.stream().getReader();
    let n = 0;
    let pieces = 0;
    for (;;) {
      const r = await reader.read();
      if (r.done) {
        break;
      }
      n += r.value.length;
      pieces++;
    }
    out['stalled streams (read again whole)'] = stalls;
    out['streams that ended early (read again whole)'] = shortReads;
    out[`stream of the whole file, its own chunks (${(n / pieces / 1024).toFixed(0)} KiB on average)`] =
        file.size / 1e3 / (now() - start);
  }
  return out;
}

// ---- (2) the pipelines ----
//
// A job: {flow: 'enc'|'dec', aes: 'mb'|'nt'|'webcrypto', split: 1|2, file,
// key, iv, macKey}. The data are the file's bytes from offset 0 (as if the
// ciphertext began there); the MAC covers IV ‖ ciphertext as the format's
// tag does. split 1: this worker does everything. split 2: worker A reads
// and does the first step (AES for 'enc', the MAC for 'dec'), worker B the
// second, and B hands the output to the page.
//
// Pieces A has handed on that the page has not yet acknowledged are at
// most INFLIGHT; the page hands full-size pieces back, and they are read
// into again.
const INFLIGHT = 3;
let credits = INFLIGHT;
let creditWaiters = [];
let role = null;
let job = null;

async function credit() {
  while (credits === 0) {
    await new Promise((resolve) => creditWaiters.push(resolve));
  }
  credits--;
}

function ack(bytes) {
  if (bytes) {
    toPool(bytes.buffer);
  }
  credits++;
  for (const w of creditWaiters.splice(0)) {
    w();
  }
}

// The output to the page: the piece itself, which the page makes a Blob part
// of and hands back; or, with job.blobs 'worker', a Blob part made here
// (the copy into the browser's storage on this thread, not the page's),
// the piece then read into again at once (on A, or handed back to A).
function toPage(bytes) {
  if (job.blobs !== 'worker') {
    postMessage({type: 'chunk', bytes}, [bytes.buffer]);
    return;
  }
  postMessage({type: 'part', blob: new Blob([bytes])});
  if (role === 'B') {
    peer.postMessage({op: 'spare', bytes}, [bytes.buffer]);
  } else {
    ack(bytes);
  }
}

// Worker A, or the only worker.
async function runJob(j) {
  const M = await ready;
  job = j;
  stalls = 0;
  shortReads = 0;
  anomalies = [];
  credits = INFLIGHT;
  let offset = 0;
  const dec = j.flow === 'dec';
  if (j.aes === 'none') {
    // The floor: reading and handing on, no cryptography.
    for await (const s of slices(j.file, 'byob')) {
      offset += s.length;
      await credit();
      toPage(s);
    }
    postMessage({type: 'tag', tag: new Uint8Array(32)});
    postMessage({type: 'end'});
    while (credits < INFLIGHT) {
      await new Promise((resolve) => creditWaiters.push(resolve));
    }
    return {bytes: offset, stalls, shortReads, anomalies};
  }
  const P = j.aes === 'webcrypto' ? null : prims(M, j.aes);
  const mac = prims(M, 'mb');
  const aesKey = j.aes === 'webcrypto' ? await importAes(j.key) : null;
  if (P) {
    P.aesStart(j.key, j.iv);
  }
  const firstStepIsMac = dec;
  const macHere = j.split === 1 || firstStepIsMac;
  const aesHere = j.split === 1 || !firstStepIsMac;
  if (macHere) {
    mac.hmacStart(j.macKey);
    mac.hmac(j.iv);
  }
  const handOn = j.split === 1 ? toPage : (bytes) => peer.postMessage({op: 'piece', bytes}, [bytes.buffer]);
  if (j.aes === 'webcrypto' && aesHere) {
    // The calls for a slice are made as soon as it is read (each copies its
    // input at once); while WebCrypto's thread works on them, this thread
    // finishes the slice before: the MAC over its ciphertext, and handing
    // it on.
    let pending = null;
    const finish = async ({done, bytes}) => {
      await done;
      if (macHere && !dec) {
        mac.hmac(bytes);
      }
      await credit();
      handOn(bytes);
    };
    for await (const s of slices(j.file, 'byob')) {
      const done = cryptInPlace(aesKey, j.iv, offset, s, dec);
      if (macHere && dec) {
        mac.hmac(s);  // runs before any result is written back
      }
      offset += s.length;
      if (pending) {
        await finish(pending);
      }
      pending = {done, bytes: s};
    }
    if (pending) {
      await finish(pending);
    }
  } else {
    for await (const s of slices(j.file, 'byob')) {
      if (aesHere && macHere) {
        P.aesThenHmac(s, dec);
      } else if (aesHere) {
        P.aes(s);
      } else {
        mac.hmac(s);
      }
      offset += s.length;
      await credit();
      handOn(s);
    }
  }
  if (j.split === 2) {
    peer.postMessage({op: 'end'});
  }
  if (macHere) {
    postMessage({type: 'tag', tag: mac.hmacFinish()});
  }
  if (j.split === 1) {
    postMessage({type: 'end'});
  }
  // Wait for the page to take everything before the next job.
  while (credits < INFLIGHT) {
    await new Promise((resolve) => creditWaiters.push(resolve));
  }
  return {bytes: offset, stalls, shortReads, anomalies};
}

// Worker B: the second step, on pieces from A, in order.
let stage = null;
async function startStage(j) {
  const M = await ready;
  job = j;
  role = 'B';
  const dec = j.flow === 'dec';
  const mac = prims(M, 'mb');
  let aesKey = null;
  let P = null;
  if (dec) {
    if (j.aes === 'webcrypto') {
      aesKey = await importAes(j.key);
    } else {
      P = prims(M, j.aes);
      P.aesStart(j.key, j.iv);
    }
  } else {
    mac.hmacStart(j.macKey);
    mac.hmac(j.iv);
  }
  let offset = 0;
  let queue = Promise.resolve();
  stage = (m) => {
    // WebCrypto's calls for a piece are made as it arrives, so that they
    // queue up behind the piece before; the pieces leave in order.
    let done = null;
    if (m.op === 'piece' && aesKey) {
      done = cryptInPlace(aesKey, j.iv, offset, m.bytes, true);
      offset += m.bytes.length;
    }
    queue = queue.then(async () => {
      if (m.op === 'end') {
        if (!dec) {
          postMessage({type: 'tag', tag: mac.hmacFinish()});
        }
        postMessage({type: 'end'});
        return;
      }
      const bytes = m.bytes;
      if (!dec) {
        mac.hmac(bytes);
      } else if (P) {
        P.aes(bytes);
      } else {
        await done;
      }
      toPage(bytes);
    });
  };
}

function stageInput(m) {
  if (m.op === 'spare') {
    ack(m.bytes);
  } else if (stage) {
    stage(m);
  }
}

// ---- messages from the page ----

onmessage = async (event) => {
  const m = event.data;
  if (m.op === 'ack') {
    ack(m.bytes);
    return;
  }
  try {
    let result;
    switch (m.op) {
      case 'ready':
        await ready;
        result = {byob: byobWorks};
        break;
      case 'peer':
        peer = m.port;
        peer.onmessage = onPeer;
        result = {};
        break;
      case 'prims':
        result = await benchPrims(m);
        break;
      case 'keystream':
        result = await checkKeystream();
        break;
      case 'transfer':
        result = await benchTransfer(m);
        break;
      case 'read':
        result = await benchRead(m);
        break;
      case 'stage':
        await startStage(m.job);
        result = {};
        break;
      case 'run':
        result = await runJob(m.job);
        break;
      default:
        throw new Error('unknown op ' + m.op);
    }
    postMessage({type: 'result', id: m.id, ok: true, result});
  } catch (e) {
    postMessage({type: 'result', id: m.id, ok: false, message: String(e && e.stack || e)});
  }
};
