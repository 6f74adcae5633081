#!/usr/bin/env node
// Writes src/base/casefold.h, the simple case folding FoldCase uses
// (base/text.h), from a Unicode version's CaseFolding data, statuses C and S:
// each code point that folds to another single code point.
//
//   npm install --prefix /tmp/ucd @unicode/unicode-15.1.0
//   node tools/unicode-casefold.mjs /tmp/ucd/node_modules/@unicode/unicode-15.1.0 > src/base/casefold.h
//
// The data package is needed only here, never by the build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: unicode-casefold.mjs DIR (the @unicode/unicode-X.Y.Z package)');
  process.exit(2);
}
const name = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).name;
const version = name.match(/unicode-(\d+\.\d+\.\d+)$/)[1];

const folds = new Map();
for (const status of ['C', 'S']) {
  const url = pathToFileURL(join(dir, 'Case_Folding', status, 'code-points.mjs'));
  for (const [from, to] of (await import(url)).default) {
    if (folds.has(from)) {
      throw new Error(`U+${from.toString(16)} folds twice`);
    }
    folds.set(from, to);
  }
}
const pairs = [...folds].sort((a, b) => a[0] - b[0]);

const hex = (c) => '0x' + c.toString(16).padStart(5, '0');
const items = pairs.map(([from, to]) => `{${hex(from)}, ${hex(to)}}`);
const perLine = Math.floor((120 - 4 + 2) / (items[0].length + 2));
const lines = [];
for (let i = 0; i < items.length; i += perLine) {
  lines.push('    ' + items.slice(i, i + perLine).join(', ') + ',');
}

process.stdout.write(`// The simple case folding of Unicode ${version} (CaseFolding.txt, statuses C
// and S): each code point that folds to another, in order. Made by
// tools/unicode-casefold.mjs; do not edit.
#pragma once

#include <cstdint>

namespace parvelin::casefold {

struct Fold {
  std::uint32_t from;
  std::uint32_t to;
};

inline constexpr char kUnicodeVersion[] = "${version}";

inline constexpr Fold kFolds[] = {
${lines.join('\n')}
};

}  // namespace parvelin::casefold
`);
