#!/usr/bin/env node
// Writes the knob's film strip: one drawn knob, repeated in FRAMES frames of
// SIZE × SIZE laid side by side, its pointer turning from −135° to +135°.
// The host picks the frame from the control's value.
//
//   node scripts/modgui/knob_film.mjs > bundle/modgui/knob.svg
const SIZE = 64;
const FRAMES = 65;
const c = SIZE / 2;

const frames = [];
for (let i = 0; i < FRAMES; ++i) {
  const angle = -135 + (270 * i) / (FRAMES - 1);
  frames.push(`  <g transform="translate(${i * SIZE} 0)"><use href="#body"/>` +
              `<use href="#pointer" transform="rotate(${angle.toFixed(3)} ${c} ${c})"/></g>`);
}

process.stdout.write(`<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE * FRAMES}" height="${SIZE}" viewBox="0 0 ${SIZE * FRAMES} ${SIZE}">
  <defs>
    <radialGradient id="cap" cx="0.38" cy="0.32" r="0.75">
      <stop offset="0" stop-color="#f4f1ea"/>
      <stop offset="0.45" stop-color="#b9b6ae"/>
      <stop offset="1" stop-color="#5d5b57"/>
    </radialGradient>
    <linearGradient id="skirt" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#2b2b2b"/>
      <stop offset="1" stop-color="#0c0c0c"/>
    </linearGradient>
    <g id="body">
      <circle cx="${c}" cy="${c + 1.5}" r="29" fill="#000" opacity="0.35"/>
      <circle cx="${c}" cy="${c}" r="28" fill="url(#skirt)"/>
      <circle cx="${c}" cy="${c}" r="21" fill="url(#cap)" stroke="#2a2a2a" stroke-width="1"/>
    </g>
    <g id="pointer">
      <rect x="${c - 2}" y="5" width="4" height="14" rx="2" fill="#f2c14e"/>
      <rect x="${c - 1}" y="13" width="2" height="12" rx="1" fill="#3a3a3a"/>
    </g>
  </defs>
${frames.join('\n')}
</svg>
`);
