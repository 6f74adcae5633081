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
      keysHelp: 'A key pair is two keys: a private key, which only you keep, and a public key, which you send to ' +
        'the people who will send you files. Read each other the fingerprint (by phone, or in person) to check ' +
        'that a public key is the right one.',
      keygen: 'Make a key pair',
      reveal: 'Show the private key',
      conceal: 'Hide the private key',
      publicHelp: 'Send only your public key:',
      publicCopy: 'Copy my public key',
      publicSave: 'Save my public key (to send)',
      pairHelp: 'Keep your key pair to yourself: whoever has the private key can read every file sent to you. ' +
        'You need it to decrypt them.',
      protectHelp: 'Save it protected by a passphrase: the file then opens only with that passphrase. Type the ' +
        'passphrase the same way wherever you use it.',
      passphrase: 'Passphrase',
      passphraseAgain: 'The same passphrase again',
      pairSaveProtected: 'Save my key pair, protected by a passphrase (recommended)',
      plainHelp: 'Or save the printout as it is: whoever gets a copy of that file can read every file sent to you, ' +
        'without any passphrase.',
      pairSave: 'Save my key pair unprotected',
      passDiffer: 'The two passphrases differ. Type the same passphrase in both fields.',
      pairSavedProtected: 'Key pair saved, protected by your passphrase. Keep the file to yourself, and remember the ' +
        'passphrase: without it the file does not open.',
      unsaved: 'Not saved yet: save your key pair before you close this page. It is kept nowhere else.',
      pairSaved: 'Key pair saved. Keep the file to yourself; never send it.',
      publicSaved: 'Public key saved: this is the file to send.',
      copied: 'Public key copied. Paste it into a message to the people who will send you files.',
      copyFailed: 'The browser did not let the page copy. Select line 8 of the printout (the public key) and ' +
        'copy it yourself.',
      fingerprint: 'Fingerprint:',
      checkFile: 'Check a key file: see its fingerprint (choose the file, or drop it onto this box)',
      checkPublic: 'The file holds a public key.',
      checkPrivate: 'The file holds a private key (keep it to yourself); the fingerprint is its public key’s.',
      checkPair: 'The file holds a key pair (keep it to yourself); the fingerprint is its public key’s.',
      checkProtected: 'The file holds a key pair protected by a passphrase (keep it to yourself); the fingerprint is ' +
        'its public key’s.',
      // English lines beside the printout's Japanese ones, by line.
      glosses: {
        0: 'Keep the private key below safely yourself.',
        5: 'Send the public key below to the other party, by e-mail or the like.',
      },
      encTitle: 'Encrypt',
      encFile: 'File to encrypt (choose it, or drop it onto this box)',
      encKey: 'The recipient’s public key (130 hexadecimal digits)',
      keyFile: '…or load a key file (the key printout, or one line), or drop it onto the key',
      encRun: 'Encrypt',
      decTitle: 'Decrypt',
      decFile: 'Encrypted file (choose it, or drop it onto this box)',
      decKey: 'Your private key (64 hexadecimal digits)',
      decRun: 'Decrypt',
      decPass: 'The passphrase of the protected key file',
      sealedLoaded: 'Protected key file loaded. Type its passphrase, then press Decrypt.',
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
      memoryNote: 'This browser keeps the result, in memory or in a temporary file, until the next job starts or the ' +
        'page is closed, so a file this large may exceed its memory or disk space.',
      footer: 'parvelin in one offline page. Before you trust a copy, compare its SHA-256 with the published one.',
      // On a touch screen nothing is dragged and dropped.
      touch: {
        checkFile: 'Check a key file: see its fingerprint',
        encFile: 'File to encrypt',
        keyFile: '…or load a key file (the key printout, or one line)',
        decFile: 'Encrypted file',
      },
    },
    ja: {
      intro: '鍵ペアの作成、相手の公開鍵でのファイルの暗号化、届いたファイルの復号ができます。' +
        'すべてこのページの中、この端末の上で行われ、どこにも送信されません。',
      keysTitle: '鍵ペア',
      keysHelp: '鍵ペアは2つの鍵からなります。秘密鍵はあなただけが持ち、公開鍵はファイルを送ってくれる相手に送ります。' +
        'フィンガープリントを（電話や対面で）読み合わせれば、公開鍵が正しいものか確かめられます。',
      keygen: '鍵ペアを作成',
      reveal: '秘密鍵を表示',
      conceal: '秘密鍵を隠す',
      publicHelp: '送るのは公開鍵だけです：',
      publicCopy: '公開鍵をコピー',
      publicSave: '公開鍵を保存（送る用）',
      pairHelp: '鍵ペアは誰にも渡さないでください。秘密鍵を持つ人は、あなたあてのファイルをすべて読めます。' +
        '復号にはこの鍵ペアが必要です。',
      protectHelp: 'パスフレーズで保護して保存してください。ファイルはそのパスフレーズでしか開けなくなります。' +
        'パスフレーズは、どこで使うときも同じように入力してください。',
      passphrase: 'パスフレーズ',
      passphraseAgain: 'パスフレーズ（確認のためもう一度）',
      pairSaveProtected: '鍵ペアをパスフレーズで保護して保存（推奨）',
      plainHelp: 'または出力をそのまま保存します。そのファイルのコピーを手に入れた人は、パスフレーズなしで、' +
        'あなたあてのファイルをすべて読めます。',
      pairSave: '鍵ペアを保護せずに保存',
      passDiffer: '2つのパスフレーズが一致しません。両方の欄に同じパスフレーズを入力してください。',
      pairSavedProtected: '鍵ペアをパスフレーズで保護して保存しました。ファイルはご自身で保管し、パスフレーズを' +
        '忘れないでください。パスフレーズがなければファイルは開けません。',
      unsaved: 'まだ保存していません。このページを閉じる前に鍵ペアを保存してください。ほかのどこにも残りません。',
      pairSaved: '鍵ペアを保存しました。このファイルはご自身で保管し、送らないでください。',
      publicSaved: '公開鍵を保存しました。相手に送るのはこのファイルです。',
      copied: '公開鍵をコピーしました。ファイルを送ってくれる相手へのメッセージに貼り付けてください。',
      copyFailed: 'ブラウザーがコピーを許可しませんでした。出力の8行目（公開鍵）を選択して、ご自身でコピーしてください。',
      fingerprint: 'フィンガープリント：',
      checkFile: '鍵ファイルを確かめる：フィンガープリントを表示します（ファイルを選ぶか、この枠にドロップ）',
      checkPublic: 'このファイルには公開鍵があります。',
      checkPrivate: 'このファイルには秘密鍵があります（ご自身で保管してください）。フィンガープリントはその公開鍵のものです。',
      checkPair: 'このファイルには鍵ペアがあります（ご自身で保管してください）。フィンガープリントはその公開鍵のものです。',
      checkProtected: 'このファイルにはパスフレーズで保護された鍵ペアがあります（ご自身で保管してください）。' +
        'フィンガープリントはその公開鍵のものです。',
      glosses: {},
      encTitle: '暗号化',
      encFile: '暗号化するファイル（選ぶか、この枠にドロップ）',
      encKey: '送信相手の公開鍵（16進数130桁）',
      keyFile: '…または鍵ファイルを読み込む（鍵の出力そのもの、または1行。鍵の欄へのドロップも可）',
      encRun: '暗号化',
      decTitle: '復号',
      decFile: '暗号ファイル（選ぶか、この枠にドロップ）',
      decKey: 'あなたの秘密鍵（16進数64桁）',
      decRun: '復号',
      decPass: '保護された鍵ファイルのパスフレーズ',
      sealedLoaded: '保護された鍵ファイルを読み込みました。パスフレーズを入力してから「復号」を押してください。',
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
      memoryNote: 'このブラウザは結果を、次の処理を始めるかページを閉じるまで、メモリ上または一時ファイルに保持するため、' +
        '大きなファイルではメモリやディスクの空きが足りなくなることがあります。',
      footer: 'parvelin のオフライン版ページです。使う前に、このファイルの SHA-256 を公開されている値と照合してください。',
      touch: {
        checkFile: '鍵ファイルを確かめる：フィンガープリントを表示します',
        encFile: '暗号化するファイル',
        keyFile: '…または鍵ファイルを読み込む（鍵の出力そのもの、または1行）',
        decFile: '暗号ファイル',
      },
    },
  };
  const language = (navigator.languages && navigator.languages[0]) || navigator.language || '';
  const lang = language.toLowerCase().startsWith('ja') ? 'ja' : 'en';
  // A screen touched with a finger, and no mouse or pen beside it, drops
  // no files: its labels say nothing of dropping.
  const touch = window.matchMedia('(any-pointer: coarse)').matches && !window.matchMedia('(any-pointer: fine)').matches;
  const T = touch ? {...TEXTS[lang], ...TEXTS[lang].touch} : TEXTS[lang];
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
  // Gathers a job's output into one Blob, read from a stream of its pieces
  // (Response.blob()), each piece copied into the stream as it comes and
  // handed back to the worker once the stream has room for the next. So
  // gathered, Firefox keeps the Blob in a temporary file once it passes
  // 1 MiB (Blob parts it keeps in memory, and copies again when the download
  // is saved); Chromium keeps either in its blob store. done() gives the
  // Blob once every piece has come; drop() lets it go.
  function collect() {
    let controller;
    const room = [];
    const stream = new ReadableStream({
      start: (c) => { controller = c; },
      pull: () => {
        for (const resolve of room.splice(0)) {
          resolve();
        }
      },
    }, new CountQueuingStrategy({highWaterMark: 2}));
    const blob = new Response(stream, {headers: {'Content-Type': 'application/octet-stream'}}).blob();
    blob.catch(() => {});
    onChunk = (bytes) => {
      controller.enqueue(bytes.slice());
      if (controller.desiredSize > 0) {
        ack(bytes);
      } else {
        room.push(() => ack(bytes));
      }
    };
    return {
      done: () => {
        controller.close();
        return blob;
      },
      drop: () => controller.error(new Error('dropped')),
    };
  }
  // Every request carries the page's language, for the hints beside errors.
  function request(message) {
    const id = nextId++;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      worker.postMessage({...message, id, lang});
    });
  }

  request({op: 'version'}).then((r) => {
    $('version').textContent = r.ok ? r.version : '';
  });

  // ---- what a form shows ----

  // A place for an outcome: the message, exactly as the tool gives it, and
  // beside an error the hint, its plain words and the next step.
  function place(prefix) {
    const hint = $(prefix + '-hint');
    return {
      message: $(prefix + '-message'),
      hint,
      hintLine: hint.querySelector('.hint-line'),
      hintNext: hint.querySelector('.hint-next'),
    };
  }
  const urls = new Set();
  function form(prefix) {
    return {
      ...place(prefix),
      run: $(prefix + '-run'),
      cancel: $(prefix + '-cancel'),
      progress: $(prefix + '-progress'),
      download: $(prefix + '-download'),
    };
  }
  const keys = place('keys');
  const check = place('check');
  const enc = form('enc');
  const dec = form('dec');

  function show(f, text, state, hint = null) {
    f.message.textContent = text;
    f.message.dataset.state = state;
    f.message.classList.toggle('error', state === 'error');
    f.hint.hidden = hint === null;
    f.hintLine.textContent = hint === null ? '' : hint.line;
    f.hintLine.hidden = hint === null || hint.line === '';
    f.hintNext.textContent = hint === null ? '' : hint.next;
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
    for (const id of ['keygen', 'keysave-protected', 'enc-run', 'dec-run', 'dec-save']) {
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
  // Offers a result for download under `name`; the link shows the name as
  // messages show it (quoted, with escapes, if it does not print as it is).
  function offer(f, blob, name, shown, label) {
    const url = URL.createObjectURL(blob);
    urls.add(url);
    f.download.href = url;
    f.download.download = name;
    f.download.textContent = shown;
    f.download.hidden = false;
    show(f, label, 'ok');
    f.download.focus();
  }
  // Offers a job's gathered output, or says why the browser could not keep
  // it.
  async function offerOutput(f, output, r, label) {
    let blob;
    try {
      blob = await output.done();
    } catch (e) {
      show(f, String(e.message || e), 'error');
      return;
    }
    offer(f, blob, r.name, r.shown, label);
  }
  function finished(f, r) {
    busy(f, false, false);
    if (!r.ok) {
      // A file the browser refuses to read (it changed, or went, after it
      // was chosen) is not the tool's business: say so in the page's words.
      const unreadable = r.message.startsWith('NotReadableError') || r.message.startsWith('NotFoundError');
      if (r.cancelled) {
        show(f, T.cancelled, 'cancelled');
      } else {
        show(f, unreadable ? T.unreadable : r.message, 'error', unreadable ? null : r.hint);
      }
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
  // A hidden fingerprint beside a key field keeps its room, filled with a
  // stand-in of the same length, so that nothing below it moves when a key
  // is pasted or cleared.
  const NO_FINGERPRINT = '---- ---- ---- ---- ---- ---- ---- ----';
  function showFingerprint(id, fingerprint) {
    $(id).hidden = fingerprint === null;
    $(id).querySelector('code').textContent = fingerprint === null ? NO_FINGERPRINT : fingerprint;
  }

  // ---- key pair ----

  let pair = null;  // {printout, publicKey} of the pair made last
  // A new pair counts as unsaved, and the page asks before it closes, until
  // "Save my key pair" has saved it (where there is no save dialog, until
  // the button has been used: the page cannot know whether a download was
  // kept).
  let unsaved = false;
  function markSaved(saved) {
    unsaved = !saved;
    $('keys-unsaved').hidden = saved;
  }
  window.addEventListener('beforeunload', (event) => {
    if (unsaved) {
      event.preventDefault();
      event.returnValue = '';
    }
  });

  // The printout as the tool writes it; on a page in English each Japanese
  // line has its English line beside it, shown by the style sheet, so that
  // it is neither part of the printout's text nor copied with it.
  // The private key, line 3, shows masked until the user asks to see it.
  const PRIVATE_LINE = 2;
  let revealed = false;
  function showPrintout(text) {
    const printout = $('printout');
    printout.replaceChildren();
    text.split('\n').forEach((line, i, lines) => {
      const span = document.createElement('span');
      span.textContent = i === PRIVATE_LINE && !revealed ? '•'.repeat(line.length) : line;
      if (T.glosses[i] !== undefined) {
        span.className = 'gloss';
        span.dataset.gloss = T.glosses[i];
      }
      printout.append(span, i + 1 < lines.length ? '\n' : '');
    });
  }

  function reveal(on) {
    revealed = on;
    $('prv-reveal').textContent = on ? T.conceal : T.reveal;
    showPrintout(pair === null ? '' : pair.printout);
  }
  $('prv-reveal').addEventListener('click', () => reveal(!revealed));

  $('keygen').addEventListener('click', async () => {
    const r = await request({op: 'keygen'});
    pair = r.ok ? {printout: r.text, publicKey: r.text.split('\n')[7]} : null;
    reveal(false);
    showFingerprint('keys-fingerprint', r.ok ? r.fingerprint : null);
    $('keys-actions').hidden = !r.ok;
    if (r.ok) {
      markSaved(false);
      show(keys, '', 'idle');
    } else {
      show(keys, r.message, 'error', r.hint);
    }
  });

  // Saves `text` as a file named `name`: through the browser's save dialog
  // where there is one, or as a download. Calls saved() once the file is
  // written, or, for a download, as it starts; not when the dialog was
  // cancelled.
  async function saveText(name, text, saved) {
    const bytes = new TextEncoder().encode(text);
    if (typeof window.showSaveFilePicker !== 'function') {
      const url = URL.createObjectURL(new Blob([bytes], {type: 'text/plain;charset=utf-8'}));
      const a = document.createElement('a');
      a.href = url;
      a.download = name;
      document.body.append(a);
      saved();
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
      return;
    }
    let writable;
    try {
      const handle = await window.showSaveFilePicker({suggestedName: name});
      writable = await handle.createWritable();
    } catch (e) {
      if (e.name === 'AbortError') {
        return;
      }
      throw e;
    }
    try {
      await writable.write(bytes);
      await writable.close();
    } catch (e) {
      await writable.abort().catch(() => {});
      throw e;
    }
    saved();
  }
  function saveButton(id, name, text, saved) {
    $(id).addEventListener('click', async () => {
      if (pair === null) {
        return;
      }
      try {
        await saveText(name, text(), saved);
      } catch (e) {
        show(keys, String(e.message || e), 'error');
      }
    });
  }
  saveButton('keysave', 'parvelin-key.txt', () => pair.printout, () => {
    markSaved(true);
    show(keys, T.pairSaved, 'saved');
  });
  // The key pair protected by a passphrase, typed twice: the worker seals
  // the private key at the default settings. Both fields are cleared as soon
  // as they are read.
  $('keysave-protected').addEventListener('click', async () => {
    if (pair === null) {
      return;
    }
    const passphrase = $('pass1').value;
    const again = $('pass2').value;
    $('pass1').value = '';
    $('pass2').value = '';
    if (passphrase !== again) {
      show(keys, T.passDiffer, 'error');
      $('pass1').focus();
      return;
    }
    $('keysave-protected').disabled = true;
    show(keys, T.working, 'busy');
    const r = await request({op: 'protect', key: pair.printout.split('\n')[2], passphrase});
    $('keysave-protected').disabled = false;
    if (!r.ok) {
      show(keys, r.message, 'error', r.hint);
      return;
    }
    try {
      await saveText('parvelin-key.txt', r.text, () => {
        markSaved(true);
        show(keys, T.pairSavedProtected, 'saved-protected');
      });
      if (keys.message.dataset.state === 'busy') {
        show(keys, '', 'idle');  // the save dialog was cancelled
      }
    } catch (e) {
      show(keys, String(e.message || e), 'error');
    }
  });
  // public-key.txt: line 8 alone, which the tool takes as a one-line key file.
  saveButton('pub-save', 'public-key.txt', () => pair.publicKey + '\n', () => {
    show(keys, T.publicSaved, 'saved-public');
  });

  $('pub-copy').addEventListener('click', async () => {
    if (pair === null) {
      return;
    }
    try {
      await copyText(pair.publicKey);
      show(keys, T.copied, 'copied');
    } catch {
      show(keys, T.copyFailed, 'error');
    }
  });
  async function copyText(text) {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      await navigator.clipboard.writeText(text);
      return;
    }
    const area = document.createElement('textarea');
    area.value = text;
    area.readOnly = true;
    area.className = 'offscreen';
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) {
      throw new Error('copy refused');
    }
  }

  // A key file checked: the fingerprint of the key it holds.
  $('keys-check').addEventListener('change', async () => {
    const input = $('keys-check');
    const file = input.files[0];
    if (!file) {
      return;
    }
    const r = await request({op: 'checkKey', file});
    input.value = '';
    const found = r.ok && r.role !== null;
    showFingerprint('check-fingerprint', found ? r.fingerprint : null);
    if (found) {
      show(check, [T.checkPublic, T.checkPrivate, T.checkPair, T.checkProtected][r.role], 'ok');
    } else {
      show(check, r.message, 'error', r.hint || null);
    }
  });

  // ---- key fields ----

  // A key that is pasted, dropped or typed loses all white space: mail
  // programs wrap long lines, and a copied line brings its line break. The
  // page's kindness, not the tool's: a key loaded from a key file is taken
  // as the tool's -keyfile takes it. JavaScript's \s holds the line
  // breaks, tabs, U+00A0, U+2000 to U+200A, U+3000, U+FEFF and the other
  // spaces; to those, U+0085, U+180E, U+200B and U+2060.
  const SPACE = /[\s\u0085\u180e\u200b\u2060]/g;
  function withoutSpace(field) {
    const value = field.value;
    const clean = value.replace(SPACE, '');
    if (clean !== value) {
      const caret = value.slice(0, field.selectionEnd).replace(SPACE, '').length;
      field.value = clean;
      field.setSelectionRange(caret, caret);
    }
  }
  // The fingerprint beside a key field, for the key it holds now: shown
  // when the field holds a key, hidden otherwise.
  function fingerprinted(field, role, id) {
    let latest = 0;
    let timer = null;
    const update = () => {
      clearTimeout(timer);
      timer = setTimeout(async () => {
        const asked = ++latest;
        const key = field.value;
        const r = key === '' ? {ok: false} : await request({op: 'fingerprint', key, role});
        if (asked === latest) {
          showFingerprint(id, r.ok ? r.fingerprint : null);
        }
      }, 100);
    };
    const typed = (event) => {
      if (!event.isComposing) {
        withoutSpace(field);
        update();
      }
    };
    field.addEventListener('input', typed);
    field.addEventListener('compositionend', typed);
    update();  // a value the browser kept from before a reload
    return update;
  }

  // A protected key file loaded to decrypt with: the file, whose key is
  // unsealed only for a job, with the passphrase typed for it. Typing a key
  // into the field puts it aside.
  let sealed = null;
  function sealedKey(file, fingerprint) {
    sealed = file === null ? null : {file};
    $('dec-sealed').hidden = file === null;
    $('dec-pass').value = '';
    if (file !== null) {
      $('dec-key').value = '';
      showFingerprint('dec-fingerprint', fingerprint);
    }
  }
  $('dec-key').addEventListener('input', () => sealedKey(null, null));

  // A key file: its key goes into the field, as the tool's -keyfile reads it;
  // to decrypt with, a protected key file waits for its passphrase (to
  // encrypt with, it gives the public key it holds in the clear).
  function keyFile(input, field, f, role, update) {
    input.addEventListener('change', async () => {
      const file = input.files[0];
      if (!file) {
        return;
      }
      const r = await request({op: 'findKey', file, role});
      input.value = '';
      if (r.ok && r.protected) {
        sealedKey(file, r.fingerprint);
        show(f, T.sealedLoaded, 'ok');
        $('dec-pass').focus();
      } else if (r.ok && r.key !== null) {
        if (role === 1) {
          sealedKey(null, null);
        }
        field.value = r.key;
        update();
        show(f, T.keyLoaded, 'ok');
      } else {
        show(f, r.message, 'error', r.hint || null);
      }
    });
  }
  keyFile($('enc-keyfile'), $('enc-key'), enc, 0, fingerprinted($('enc-key'), 0, 'enc-fingerprint'));
  keyFile($('dec-keyfile'), $('dec-key'), dec, 1, fingerprinted($('dec-key'), 1, 'dec-fingerprint'));

  // ---- dropped files ----

  // A file dropped where nothing takes it would have the browser open it in
  // place of the page, and lose what the page holds.
  const holdsFiles = (event) => event.dataTransfer !== null && Array.from(event.dataTransfer.types).includes('Files');
  for (const type of ['dragover', 'drop']) {
    document.addEventListener(type, (event) => {
      if (holdsFiles(event)) {
        event.preventDefault();
        event.dataTransfer.dropEffect = 'none';
      }
    });
  }
  // A section takes a file dropped onto it into the file input `pick`
  // chooses for the element it was dropped on, as if it had been chosen
  // there.
  function dropTarget(section, pick) {
    section.addEventListener('dragover', (event) => {
      if (holdsFiles(event)) {
        event.preventDefault();
        event.stopPropagation();
        event.dataTransfer.dropEffect = 'copy';
        section.classList.add('dropping');
      }
    });
    section.addEventListener('dragleave', (event) => {
      if (!section.contains(event.relatedTarget)) {
        section.classList.remove('dropping');
      }
    });
    section.addEventListener('drop', (event) => {
      section.classList.remove('dropping');
      if (!holdsFiles(event) || event.dataTransfer.files.length === 0) {
        return;
      }
      event.preventDefault();
      event.stopPropagation();
      const input = pick(event.target);
      const one = new DataTransfer();
      one.items.add(event.dataTransfer.files[0]);
      input.files = one.files;
      input.dispatchEvent(new Event('change', {bubbles: true}));
    });
  }
  dropTarget($('keys'), () => $('keys-check'));
  for (const prefix of ['enc', 'dec']) {
    dropTarget($(prefix), (target) => $(prefix + (target.closest('.key-area') ? '-keyfile' : '-file')));
  }

  // ---- encrypt ----

  enc.run.addEventListener('click', async () => {
    clear(enc);
    const file = $('enc-file').files[0] || null;
    busy(enc, true, file !== null && file.size > BIG);
    const output = collect();
    const r = await request({op: 'encrypt', file, key: $('enc-key').value});
    onChunk = null;
    if (finished(enc, r)) {
      await offerOutput(enc, output, r, T.encDone);
    } else {
      output.drop();
    }
  });

  // ---- decrypt ----

  // Where the browser can write to a file the user picks, the file is
  // checked first, then decrypted into that file, which takes its place only
  // when the second pass has authenticated every byte again. Elsewhere it
  // is decrypted into a Blob, offered when the whole file has passed.
  const decSave = $('dec-save');
  let checked = null;  // {file, name, shown} after a first pass that passed
  dec.run.addEventListener('click', async () => {
    clear(dec);
    decSave.hidden = true;
    checked = null;
    const file = $('dec-file').files[0] || null;
    const streams = typeof window.showSaveFilePicker === 'function';
    busy(dec, true, file !== null && file.size > BIG);
    const output = collect();
    // The passphrase leaves its field for the worker at once, right or wrong.
    const key = sealed === null ? {key: $('dec-key').value} :
      {sealed: {keyFile: sealed.file, passphrase: $('dec-pass').value}};
    $('dec-pass').value = '';
    const r = await request({op: 'decrypt', file, ...key, mode: streams ? 'check' : 'decrypt'});
    onChunk = null;
    if (!finished(dec, r) || streams) {
      output.drop();  // never offered
    }
    if (!r.ok) {
      if (sealed !== null) {
        $('dec-pass').focus();
      }
      return;
    }
    if (!streams) {
      await offerOutput(dec, output, r, T.decDone);
      return;
    }
    checked = {file, name: r.name, shown: r.shown, sealed: sealed !== null};
    show(dec, T.checked + ' ' + r.shown, 'checked');
    decSave.hidden = false;
    decSave.focus();
  });

  decSave.addEventListener('click', async () => {
    if (checked === null) {
      return;
    }
    const {file, name, shown} = checked;
    // A protected key's second pass takes the key the worker kept from the
    // first, so that the passphrase is typed once.
    const key = checked.sealed ? {kept: true} : {key: $('dec-key').value};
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
    decSave.hidden = true;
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
    const r = await request({op: 'decrypt', file, ...key, mode: 'decrypt'});
    await writing;
    onChunk = null;
    busy(dec, false, false);
    if (r.ok && failure === null && r.name === name) {
      await writable.close();
      checked = null;
      show(dec, T.saved + ' ' + shown, 'saved');
      return;
    }
    await writable.abort();
    if (failure !== null) {
      show(dec, String(failure.message || failure), 'error');
    } else if (r.ok || r.message.startsWith('NotReadableError')) {
      show(dec, T.changed, 'error');
    } else if (r.cancelled) {
      show(dec, T.cancelled, 'cancelled');
    } else {
      show(dec, r.message, 'error', r.hint);
    }
  });
})();
