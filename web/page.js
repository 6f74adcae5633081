// The page: labels in the browser's language, the three jobs' forms, and
// the traffic with the worker, which holds the module and the keys. The
// page itself never parses a key or touches a plaintext byte, except to
// pass decrypted chunks to a file the user picked.
'use strict';
(() => {
  const TEXTS = {
    en: {
      intro: 'Make a key pair, encrypt a file for someone’s public key, or decrypt a file sent to you. ' +
        'Everything happens in this page, on this device: nothing is sent anywhere.',
      keysTitle: 'Key pair',
      keysHelp: 'Keep the private key to yourself. Send the public key to the people who will send you files.',
      keygen: 'Make a key pair',
      keysave: 'Save as a text file',
      encTitle: 'Encrypt',
      encFile: 'File to encrypt',
      encKey: 'The recipient’s public key (130 hexadecimal digits)',
      keyFile: '…or load a key file (the key printout, or one line)',
      encRun: 'Encrypt',
      decTitle: 'Decrypt',
      decFile: 'Encrypted file',
      decKey: 'Your private key (64 hexadecimal digits)',
      decRun: 'Decrypt',
      decSave: 'Save…',
      cancel: 'Cancel',
      working: 'Working…',
      cancelled: 'Cancelled.',
      encDone: 'Encrypted. Download:',
      decDone: 'Authenticated and decrypted. Download:',
      checked: 'Authenticated. Choose where to save it:',
      saved: 'Saved:',
      changed: 'The file changed after it was checked; nothing was saved.',
      unreadable: 'The browser could not read the file: it changed or moved after it was chosen. Choose it again.',
      keyLoaded: 'Key loaded from the file.',
      memoryNote: 'This browser holds the result in memory until it is saved, so a file this large may exceed its ' +
        'memory limits.',
      footer: 'parvelin in one offline page. Before you trust a copy, compare its SHA-256 with the published one.',
    },
    ja: {
      intro: '鍵ペアの作成、相手の公開鍵でのファイルの暗号化、届いたファイルの復号ができます。' +
        'すべてこのページの中、この端末の上で行われ、どこにも送信されません。',
      keysTitle: '鍵ペア',
      keysHelp: '秘密鍵はご自身で厳重に保管してください。公開鍵はファイルを送ってくれる相手に送ってください。',
      keygen: '鍵ペアを作成',
      keysave: 'テキストファイルとして保存',
      encTitle: '暗号化',
      encFile: '暗号化するファイル',
      encKey: '送信相手の公開鍵（16進数130桁）',
      keyFile: '…または鍵ファイルを読み込む（鍵の出力そのもの、または1行）',
      encRun: '暗号化',
      decTitle: '復号',
      decFile: '暗号ファイル',
      decKey: 'あなたの秘密鍵（16進数64桁）',
      decRun: '復号',
      decSave: '保存…',
      cancel: 'キャンセル',
      working: '処理中…',
      cancelled: 'キャンセルしました。',
      encDone: '暗号化しました。ダウンロード：',
      decDone: '検証と復号が完了しました。ダウンロード：',
      checked: '検証しました。保存先を選んでください：',
      saved: '保存しました：',
      changed: '検証の後でファイルが変更されたため、何も保存していません。',
      unreadable: 'ファイルを読み込めませんでした。選んだ後に変更または移動されています。もう一度選んでください。',
      keyLoaded: 'ファイルから鍵を読み込みました。',
      memoryNote: 'このブラウザは結果を保存するまでメモリ上に保持するため、大きなファイルではブラウザのメモリの上限を' +
        '超えることがあります。',
      footer: 'parvelin のオフライン版ページです。使う前に、このファイルの SHA-256 を公開されている値と照合してください。',
    },
  };
  const language = (navigator.languages && navigator.languages[0]) || navigator.language || '';
  const lang = language.toLowerCase().startsWith('ja') ? 'ja' : 'en';
  const T = TEXTS[lang];
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-t]')) {
    el.textContent = T[el.dataset.t];
  }

  // Files above this size get a progress bar and a Cancel button.
  const BIG = 4 * 1024 * 1024;
  // Where the browser cannot write to a file the user picks, a file above
  // this size gets a note, as soon as it is chosen: the result is held in
  // memory until it is saved.
  const HELD = 256 * 1024 * 1024;
  const $ = (id) => document.getElementById(id);

  // ---- the worker ----

  const source = $('worker-source').textContent;
  const worker = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
  const pending = new Map();
  let nextId = 1;
  let onProgress = null;
  let onChunk = null;
  worker.onmessage = (event) => {
    const m = event.data;
    if (m.type === 'progress') {
      if (onProgress) {
        onProgress(m.done, m.total);
      }
    } else if (m.type === 'chunk') {
      onChunk(m.bytes);
    } else if (m.type === 'done') {
      pending.get(m.id)(m);
      pending.delete(m.id);
    }
  };
  // Hands a piece back to the worker, to be filled again, once its bytes
  // have been taken.
  function ack(bytes) {
    worker.postMessage({op: 'ack', bytes}, [bytes.buffer]);
  }
  // Gathers a job's output pieces into Blob parts, each piece taken from
  // the worker as it comes (a Blob copies the bytes it is made from).
  function collect() {
    const parts = [];
    onChunk = (bytes) => {
      parts.push(new Blob([bytes]));
      ack(bytes);
    };
    return parts;
  }
  function request(message) {
    const id = nextId++;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      worker.postMessage({...message, id});
    });
  }

  // ---- what a form shows ----

  const urls = new Set();
  function form(prefix) {
    return {
      run: $(prefix + '-run'),
      cancel: $(prefix + '-cancel'),
      progress: $(prefix + '-progress'),
      message: $(prefix + '-message'),
      download: $(prefix + '-download'),
    };
  }
  const enc = form('enc');
  const dec = form('dec');

  function show(f, text, state) {
    f.message.textContent = text;
    f.message.dataset.state = state;
    f.message.classList.toggle('error', state === 'error');
  }
  function clear(f) {
    show(f, '', 'idle');
    if (f.download.href) {
      URL.revokeObjectURL(f.download.href);
      urls.delete(f.download.href);
    }
    f.download.removeAttribute('href');
    f.download.hidden = true;
  }
  // One job at a time: the worker runs them in turn, and the page has one
  // place for a job's progress and output.
  function busy(f, on, big) {
    for (const id of ['keygen', 'enc-run', 'dec-run', 'dec-save']) {
      $(id).disabled = on;
    }
    f.cancel.hidden = !(on && big);
    f.progress.hidden = !(on && big);
    f.progress.value = 0;
    onProgress = on && big ? (done, total) => { f.progress.value = total > 0 ? done / total : 1; } : null;
    if (on) {
      show(f, T.working, 'busy');
    }
  }
  function offer(f, blob, name, label) {
    const url = URL.createObjectURL(blob);
    urls.add(url);
    f.download.href = url;
    f.download.download = name;
    f.download.textContent = name;
    f.download.hidden = false;
    show(f, label, 'ok');
    f.download.focus();
  }
  function finished(f, r) {
    busy(f, false, false);
    if (!r.ok) {
      // A file the browser refuses to read (it changed, or went, after it
      // was chosen) is not the tool's business: say so in the page's words.
      const unreadable = r.message.startsWith('NotReadableError') || r.message.startsWith('NotFoundError');
      show(f, r.cancelled ? T.cancelled : unreadable ? T.unreadable : r.message, r.cancelled ? 'cancelled' : 'error');
    }
    return r.ok;
  }
  for (const f of [enc, dec]) {
    f.cancel.addEventListener('click', () => worker.postMessage({op: 'cancel'}));
  }
  for (const prefix of ['enc', 'dec']) {
    const input = $(prefix + '-file');
    input.addEventListener('change', () => {
      const file = input.files[0];
      const held = file !== undefined && file.size > HELD && typeof window.showSaveFilePicker !== 'function';
      $(prefix + '-note').hidden = !held;
    });
  }

  // ---- key pair ----

  let printout = '';
  $('keygen').addEventListener('click', async () => {
    const r = await request({op: 'keygen'});
    printout = r.ok ? r.text : '';
    $('printout').textContent = r.ok ? r.text : r.message;
    $('keysave').disabled = !r.ok;
  });
  $('keysave').addEventListener('click', () => {
    const url = URL.createObjectURL(new Blob([printout], {type: 'text/plain;charset=utf-8'}));
    const a = document.createElement('a');
    a.href = url;
    a.download = 'parvelin-key.txt';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  });

  // A key file: its key goes into the field, as the tool's -keyfile reads it.
  function keyFile(input, field, f, role) {
    input.addEventListener('change', async () => {
      const file = input.files[0];
      if (!file) {
        return;
      }
      const r = await request({op: 'findKey', file, role});
      input.value = '';
      if (r.ok && r.key !== null) {
        field.value = r.key;
        show(f, T.keyLoaded, 'ok');
      } else {
        show(f, r.message, 'error');
      }
    });
  }
  keyFile($('enc-keyfile'), $('enc-key'), enc, 0);
  keyFile($('dec-keyfile'), $('dec-key'), dec, 1);

  // ---- encrypt ----

  enc.run.addEventListener('click', async () => {
    clear(enc);
    const file = $('enc-file').files[0] || null;
    busy(enc, true, file !== null && file.size > BIG);
    const parts = collect();
    const r = await request({op: 'encrypt', file, key: $('enc-key').value});
    onChunk = null;
    if (finished(enc, r)) {
      offer(enc, new Blob(parts, {type: 'application/octet-stream'}), r.name, T.encDone);
    }
  });

  // ---- decrypt ----

  // Where the browser can write to a file the user picks, the file is
  // checked first, then decrypted into that file, which takes its place only
  // when the second pass has authenticated every byte again. Elsewhere it
  // is decrypted into Blob parts, offered when the whole file has passed.
  const saveButton = $('dec-save');
  let checked = null;  // {file, name} after a first pass that passed
  dec.run.addEventListener('click', async () => {
    clear(dec);
    saveButton.hidden = true;
    checked = null;
    const file = $('dec-file').files[0] || null;
    const streams = typeof window.showSaveFilePicker === 'function';
    busy(dec, true, file !== null && file.size > BIG);
    const parts = collect();
    const r = await request({op: 'decrypt', file, key: $('dec-key').value, mode: streams ? 'check' : 'decrypt'});
    onChunk = null;
    if (!finished(dec, r)) {
      return;  // the parts, never offered, go with this scope
    }
    if (!streams) {
      offer(dec, new Blob(parts, {type: 'application/octet-stream'}), r.name, T.decDone);
      return;
    }
    checked = {file, name: r.name};
    show(dec, T.checked + ' ' + r.name, 'checked');
    saveButton.hidden = false;
    saveButton.focus();
  });

  saveButton.addEventListener('click', async () => {
    if (checked === null) {
      return;
    }
    const {file, name} = checked;
    let writable;
    try {
      const handle = await window.showSaveFilePicker({suggestedName: name});
      writable = await handle.createWritable();
    } catch (e) {
      if (e.name !== 'AbortError') {
        show(dec, String(e.message || e), 'error');
      }
      return;
    }
    saveButton.hidden = true;
    let writing = Promise.resolve();
    let failure = null;
    onChunk = (bytes) => {
      writing = writing
          .then(() => (failure === null ? writable.write(bytes) : undefined))
          .catch((e) => {
            failure = e;
            worker.postMessage({op: 'cancel'});
          })
          .then(() => ack(bytes));
    };
    busy(dec, true, file.size > BIG);
    const r = await request({op: 'decrypt', file, key: $('dec-key').value, mode: 'decrypt'});
    await writing;
    onChunk = null;
    busy(dec, false, false);
    if (r.ok && failure === null && r.name === name) {
      await writable.close();
      checked = null;
      show(dec, T.saved + ' ' + name, 'saved');
      return;
    }
    await writable.abort();
    if (failure !== null) {
      show(dec, String(failure.message || failure), 'error');
    } else if (r.ok || r.message.startsWith('NotReadableError')) {
      show(dec, T.changed, 'error');
    } else {
      show(dec, r.cancelled ? T.cancelled : r.message, r.cancelled ? 'cancelled' : 'error');
    }
  });
})();
