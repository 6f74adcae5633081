#!/usr/bin/env node
// Writes src/base/printable.h, the code points IsPrint takes (base/text.h),
// from a Unicode version's data: the general categories of letters, marks,
// numbers, punctuation and symbols (L, M, N, P, S), and the ASCII space;
// less the default ignorable code points, which show nothing (the Hangul
// fillers, the variation selectors, the combining grapheme joiner), and
// U+2800 BRAILLE PATTERN BLANK, which shows as a blank.
//
//   npm install --prefix /tmp/ucd @unicode/unicode-15.1.0
//   node tools/unicode-printable.mjs /tmp/ucd/node_modules/@unicode/unicode-15.1.0 > src/base/printable.h
//
// The data package is needed only here, never by the build.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: unicode-printable.mjs DIR (the @unicode/unicode-X.Y.Z package)');
  process.exit(2);
}
const name = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).name;
const version = name.match(/unicode-(\d+\.\d+\.\d+)$/)[1];

const printable = new Uint8Array(0x110000);
for (const category of ['Letter', 'Mark', 'Number', 'Punctuation', 'Symbol']) {
  const url = pathToFileURL(join(dir, 'General_Category', category, 'ranges.mjs'));
  for (const r of (await import(url)).default) {
    printable.fill(1, r.begin, r.end);
  }
}
printable[0x20] = 1;
const ignorable = join(dir, 'Binary_Property', 'Default_Ignorable_Code_Point', 'ranges.mjs');
for (const r of (await import(pathToFileURL(ignorable))).default) {
  printable.fill(0, r.begin, r.end);
}
printable[0x2800] = 0;

// Ranges [first, last] of printable code points, in order.
const ranges = [];
for (let c = 0; c < printable.length; ++c) {
  if (printable[c] && (c === 0 || !printable[c - 1])) {
    ranges.push([c, c]);
  }
  if (printable[c]) {
    ranges[ranges.length - 1][1] = c;
  }
}
// A range across U+FFFF would belong to both tables; Unicode has none.
if (ranges.some(([first, last]) => first < 0x10000 && last >= 0x10000)) {
  throw new Error('a range crosses U+FFFF');
}

const hex = (c, digits) => '0x' + c.toString(16).padStart(digits, '0');
// As many ranges to a line as fit in 120 columns, as clang-format lays them.
function table(rows, digits) {
  const items = rows.map(([first, last]) => `{${hex(first, digits)}, ${hex(last, digits)}}`);
  const perLine = Math.floor((120 - 4 + 2) / (items[0].length + 2));
  const lines = [];
  for (let i = 0; i < items.length; i += perLine) {
    lines.push('    ' + items.slice(i, i + perLine).join(', ') + ',');
  }
  return lines.join('\n');
}
const bmp = ranges.filter(([first]) => first < 0x10000);
const rest = ranges.filter(([first]) => first >= 0x10000);

process.stdout.write(`// The code points that print as themselves, by Unicode ${version}: general
// categories L, M, N, P and S, and the ASCII space, less the default
// ignorable code points and U+2800. Made by tools/unicode-printable.mjs; do
// not edit.
#pragma once

#include <cstdint>

namespace parvelin::printable {

template <class T>
struct Range {
  T first;
  T last;
};

inline constexpr char kUnicodeVersion[] = "${version}";

// Below U+10000.
inline constexpr Range<std::uint16_t> kBmp[] = {
${table(bmp, 4)}
};

// From U+10000 on.
inline constexpr Range<std::uint32_t> kAstral[] = {
${table(rest, 5)}
};

}  // namespace parvelin::printable
`);
