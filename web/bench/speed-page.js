// The speed page's own script (speed.mjs assembles it): makes the workers
// from the text of #worker-source, as the page does, and offers window.speed
// for the driver to call. A pipeline's time runs from the request to the
// worker (the click) to the Blob made of all the output parts (the download
// offered), as in make bench-web.
'use strict';
(() => {
  const source = document.getElementById('worker-source').textContent;
  const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));

  function makeWorker(onOther) {
    const w = new Worker(url);
    const pending = new Map();
    let next = 1;
    w.onmessage = (event) => {
      const m = event.data;
      if (m.type === 'result') {
        const p = pending.get(m.id);
        pending.delete(m.id);
        if (m.ok) {
          p.resolve(m.result);
        } else {
          p.reject(new Error(m.message));
        }
      } else if (onOther) {
        onOther(m, w);
      }
    };
    w.call = (message, transfer = []) => new Promise((resolve, reject) => {
      const id = next++;
      pending.set(id, {resolve, reject});
      w.postMessage({...message, id}, transfer);
    });
    return w;
  }

  // Two workers joined by a channel of their own.
  async function pair(onOther) {
    const a = makeWorker(onOther);
    const b = makeWorker(onOther);
    const channel = new MessageChannel();
    await Promise.all([a.call({op: 'ready'}), b.call({op: 'ready'})]);
    await a.call({op: 'peer', port: channel.port1}, [channel.port1]);
    await b.call({op: 'peer', port: channel.port2}, [channel.port2]);
    return [a, b];
  }

  function file() {
    return document.getElementById('file').files[0];
  }

  // FNV-1a over the output's 32-bit words (and its last bytes), to compare
  // the variants' outputs with each other.
  function fold(h, bytes) {
    const words = new Int32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
    for (let i = 0; i < words.length; i++) {
      h = Math.imul(h ^ words[i], 16777619);
    }
    for (let i = words.length * 4; i < bytes.length; i++) {
      h = Math.imul(h ^ bytes[i], 16777619);
    }
    return h;
  }

  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

  async function pipeline(job, {verify = false} = {}) {
    let parts = [];
    let sum = 0x811c9dc5 | 0;
    let tag = null;
    let ended;
    const end = new Promise((resolve) => { ended = resolve; });
    let producer = null;
    const onOther = (m) => {
      if (m.type === 'chunk') {
        if (verify) {
          sum = fold(sum, m.bytes);
        }
        parts.push(new Blob([m.bytes]));
        producer.postMessage({op: 'ack', bytes: m.bytes}, [m.bytes.buffer]);
      } else if (m.type === 'part') {
        parts.push(m.blob);
      } else if (m.type === 'tag') {
        tag = hex(m.tag);
      } else if (m.type === 'end') {
        ended();
      }
    };
    const workers = job.split === 2 ? await pair(onOther) : [makeWorker(onOther)];
    producer = workers[0];
    await producer.call({op: 'ready'});
    const bytes = (a) => Uint8Array.from(a);
    const full = {...job, key: bytes(job.key), iv: bytes(job.iv), macKey: bytes(job.macKey), file: file()};
    if (job.split === 2) {
      await workers[1].call({op: 'stage', job: full});
    }
    const start = performance.now();
    const result = await producer.call({op: 'run', job: full});
    await end;
    const blob = new Blob(parts, {type: 'application/octet-stream'});
    const ms = performance.now() - start;
    parts = null;
    // The workers stay until the tab closes, so that the driver can read
    // their threads' CPU time first.
    // A short output is reported, not thrown: the driver counts such runs.
    const short = blob.size !== full.file.size || result.bytes !== full.file.size ?
        `output ${blob.size}, read ${result.bytes} of ${full.file.size} bytes; ${result.anomalies.join('; ')}` : null;
    return {short, ms, mbs: full.file.size / 1e3 / ms, stalls: result.stalls, shortReads: result.shortReads, tag, sum: verify ? (sum >>> 0).toString(16) : null};
  }

  async function once(op, extra = {}) {
    const w = makeWorker();
    try {
      await w.call({op: 'ready'});
      return await w.call({op, ...extra});
    } finally {
      w.terminate();
    }
  }

  // (g) Blob parts made on this thread from one reused buffer, as the page
  // makes them from the worker's pieces: MB/s until the Blob of all parts
  // exists, and until its last byte can be read back (the browser has
  // stored everything).
  async function blobs(totalMiB, partKiB) {
    const part = new Uint8Array(partKiB * 1024).fill(7);
    const total = totalMiB * 1024 * 1024;
    const start = performance.now();
    let parts = [];
    for (let n = 0; n < total; n += part.length) {
      parts.push(new Blob([part]));
      if (parts.length % 16 === 0) {
        await new Promise((resolve) => setTimeout(resolve, 0));  // let messages through, as the page does
      }
    }
    const blob = new Blob(parts);
    const made = performance.now() - start;
    await blob.slice(blob.size - 1).arrayBuffer();
    const stored = performance.now() - start;
    parts = null;
    return {made: total / 1e3 / made, stored: total / 1e3 / stored};
  }

  window.speed = {
    async blobs(totalMiB) {
      const out = {};
      for (const kib of [512, 1024, 8192]) {
        const r = await blobs(totalMiB, kib);
        out[`${kib} KiB parts, until the Blob is made`] = r.made;
        out[`${kib} KiB parts, until its last byte reads back`] = r.stored;
      }
      return out;
    },
    prims: (total, reps) => once('prims', {total, reps}),
    keystream: () => once('keystream'),
    read: () => once('read', {file: file()}),
    async transfer(sizes, rounds) {
      const [a, b] = await pair();
      try {
        return await a.call({op: 'transfer', sizes, rounds});
      } finally {
        a.terminate();
        b.terminate();
      }
    },
    pipeline,
  };
  document.title = 'ready';
})();
