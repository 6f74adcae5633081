// The page's worker: it holds the WebAssembly module (createParvelin, put
// in front of this file when the page is assembled) and every key, and
// runs the jobs one at a time, reading files in 1 MiB chunks through the
// module's one buffer. The page sends it requests and gets back results,
// progress, and, for a decryption into a file the user picked, the
// decrypted chunks.
'use strict';

const ready = createParvelin();
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();
let cancelled = false;
let acks = [];  // resolvers waiting for the page to take a chunk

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

// Copies bytes into the module's buffer, and returns how many.
function put(M, bytes) {
  heap(M).set(bytes, M._pv_buffer());
  return bytes.length;
}

function copyOut(M, offset, n) {
  const at = M._pv_buffer() + offset;
  return heap(M).slice(at, at + n);
}

// Reads a file in chunks, one read ahead of the one being worked on.
async function* chunks(file, size) {
  let at = 0;
  let next = size > 0 ? file.slice(0, Math.min(size, file.size)).arrayBuffer() : null;
  while (next !== null) {
    const bytes = new Uint8Array(await next);
    at += bytes.length;
    next = at < file.size ? file.slice(at, Math.min(at + size, file.size)).arrayBuffer() : null;
    if (cancelled) {
      throw new JobError('cancelled');
    }
    yield bytes;
  }
}

function progress(done, total) {
  postMessage({type: 'progress', done, total});
}

function setKey(M, role, keyText) {
  const bytes = utf8.encode(keyText);
  if (bytes.length > M._pv_buffer_size()) {
    throw new JobError(role === 0 ? 'invalid secp256k1 public key' : 'invalid hex string');
  }
  put(M, bytes);
  check(M, role === 0 ? M._pv_set_public_key(bytes.length) : M._pv_set_private_key(bytes.length));
}

async function encrypt(M, file, keyText) {
  if (!file) {
    M._pv_missing_file(0);
    throw new JobError(text(M));
  }
  setKey(M, 0, keyText);
  const name = utf8.encode(file.name);
  let single = 0;
  if (file.size === 1) {
    single = new Uint8Array(await file.slice(0, 1).arrayBuffer())[0];
  }
  put(M, name);
  const parts = [new Blob([copyOut(M, 0, check(M, M._pv_enc_begin(name.length, file.size, single)))])];
  let done = 0;
  for await (const chunk of chunks(file, M._pv_chunk_size())) {
    const n = put(M, chunk);
    check(M, M._pv_enc_update(n));
    parts.push(new Blob([copyOut(M, 0, n)]));
    done += n;
    progress(done, file.size);
  }
  parts.push(new Blob([copyOut(M, 0, check(M, M._pv_enc_finish()))]));
  return {blob: new Blob(parts, {type: 'application/octet-stream'}), name: file.name + 'haha'};
}

// mode 'check' authenticates and reads the record's head; 'blob' decrypts
// into Blob parts, released only when the whole file has passed; 'stream'
// decrypts and hands each chunk to the page, which writes it to a file it
// commits only when the whole file has passed.
async function decrypt(M, file, keyText, mode) {
  if (!file) {
    M._pv_missing_file(1);
    throw new JobError(text(M));
  }
  setKey(M, 1, keyText);
  const parts = [];
  let done = 0;
  let begun = false;
  for await (const chunk of chunks(file, M._pv_chunk_size())) {
    const n = put(M, chunk);
    if (!begun) {
      check(M, M._pv_dec_begin(n, file.size, mode === 'check' ? 0 : 1));
      begun = true;
    }
    const data = check(M, M._pv_dec_update(n));
    if (data > 0) {
      const bytes = copyOut(M, M._pv_dec_offset(), data);
      if (mode === 'blob') {
        parts.push(new Blob([bytes]));
      } else if (mode === 'stream') {
        const taken = new Promise((resolve) => acks.push(resolve));
        postMessage({type: 'chunk', bytes}, [bytes.buffer]);
        await taken;
      }
    }
    done += n;
    progress(done, file.size);
  }
  check(M, M._pv_dec_finish());
  const name = text(M);
  return mode === 'blob' ? {blob: new Blob(parts, {type: 'application/octet-stream'}), name} : {name};
}

async function run(request) {
  const M = await ready;
  cancelled = false;
  try {
    switch (request.op) {
      case 'keygen':
        check(M, M._pv_keygen());
        return {text: text(M)};
      case 'findKey': {
        const n = put(M, new Uint8Array(request.bytes.slice(0, M._pv_buffer_size())));
        const found = M._pv_find_key(n, request.role) === 0;
        M._pv_wipe(n);
        return {key: found ? text(M) : null};
      }
      case 'encrypt':
        return await encrypt(M, request.file, request.key);
      case 'decrypt':
        return await decrypt(M, request.file, request.key, request.mode);
      default:
        throw new JobError('unknown request');
    }
  } finally {
    M._pv_forget();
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
    const resolve = acks.shift();
    if (resolve) {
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
      postMessage({type: 'done', id: request.id, ok: false, cancelled, message: e instanceof JobError ? e.message : String(e)});
    }
  });
};
