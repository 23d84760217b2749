// The pedals as web-based hosts draw them, rendered in headless Chromium
// from the built bundle under the host's own rules, for every plugin of the
// bundle that has one: the template rules, what the host's script finds in
// the page, how the pedal lays out under the host's stylesheet, the page's
// own error log, and the shipped pictures against a fresh render. Keeps the
// renders as test artefacts.
//
//   node tests/hosts/modgui_render_test.mjs BUNDLE_DIR ARTEFACT_DIR
// Exits 77 (skipped) where Chromium cannot start, except under CI.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { modguiData, modguiPlugins, shownOnPedal } from '../../scripts/modgui/bundle_data.mjs';
import { ChromiumUnavailable } from '../../scripts/modgui/cdp.mjs';
import { digestKey, pngSize, readText, renderModgui } from '../../scripts/modgui/render.mjs';

const { PNG } = createRequire(import.meta.url)('pngjs');
const [bundle, artefacts] = process.argv.slice(2);

const localName = (uri) => uri.replace(/^.*[#/]/, '');

// Pixels that differ clearly between two renders of the same size.
function differingPixels(a, b) {
  const x = PNG.sync.read(a), y = PNG.sync.read(b);
  let count = 0;
  for (let i = 0; i < x.data.length; i += 4) {
    let d = 0;
    for (let k = 0; k < 4; ++k) d = Math.max(d, Math.abs(x.data[i + k] - y.data[i + k]));
    if (d > 48) ++count;
  }
  return count / (x.width * x.height);
}

// The checks on the pedal of one plugin, as [what, problems] pairs.
async function checkPedal(uri) {
  const result = await renderModgui(bundle, { pluginUri: uri });
  const tag = localName(uri);
  mkdirSync(artefacts, { recursive: true });
  const shots = { screenshot: result.screenshot, thumbnail: result.thumbnail };
  for (const [name, png] of Object.entries(shots)) writeFileSync(join(artefacts, `modgui-${tag}-${name}.png`), png);
  console.log(`${uri}: rendered in ${result.browser}; artefacts: ${join(artefacts, `modgui-${tag}-screenshot.png`)}, modgui-${tag}-thumbnail.png`);

  const shipped = [];
  for (const [name, fresh] of Object.entries(shots)) {
    const path = result.files[name];
    let png;
    try {
      png = readFileSync(path);
    } catch {
      shipped.push(`${name}: ${path} is missing`);
      continue;
    }
    const refresh = 'run scripts/render_modgui and commit bundle/modgui/*.png';
    if (readText(png, digestKey) !== result.digest) shipped.push(`${name} is stale: ${refresh}`);
    const want = pngSize(fresh), have = pngSize(png);
    if (want.width !== have.width || want.height !== have.height) {
      shipped.push(`${name} is ${have.width} × ${have.height}, the pedal renders ${want.width} × ${want.height}: ${refresh}`);
    } else {
      // A browser of another version draws text a little differently; a
      // picture of some other pedal differs everywhere.
      const share = differingPixels(png, fresh);
      if (share > 0.02) shipped.push(`${name}: ${(100 * share).toFixed(1)} % of its pixels differ from the render`);
    }
    if (name === 'thumbnail' && (have.width > 256 || have.height > 64))
      shipped.push(`thumbnail is ${have.width} × ${have.height}, more than 256 × 64`);
  }

  // modgui.ttl names the controls by hand: every one a control port of the
  // plugin, each shown control listed once, and the indices 0 … n−1, as hosts
  // number the knobs.
  const listed = [];
  {
    const { templateData } = modguiData(bundle, uri);
    const inputs = templateData.effect.ports.control.input;
    const shown = inputs.filter(shownOnPedal).map((c) => c.symbol);
    const ports = templateData.controls;
    const symbols = ports.map((c) => c.symbol);
    for (const c of ports) {
      if (!inputs.some((i) => i.symbol === c.symbol))
        listed.push(`modgui:port ${c.symbol} is no control port of the plugin`);
      if (!c.name) listed.push(`modgui:port ${c.symbol} has no name`);
      if (c.designation === 'http://lv2plug.in/ns/lv2core#enabled')
        listed.push(`modgui:port ${c.symbol}: the footswitch drives the lv2:enabled port, no control does`);
    }
    for (const s of shown) {
      const count = symbols.filter((x) => x === s).length;
      if (count !== 1) listed.push(`control ${s} listed ${count} times in modgui:port`);
    }
    const indices = ports.map((c) => c.index).join(' ');
    const want = ports.map((_, i) => i).join(' ');
    if (indices !== want) listed.push(`modgui:port indices are ${indices}, not ${want}`);
  }

  return [
    ['modgui.ttl: each control shown listed once, by its symbol, indices from 0', listed],
    ['templates: own classes suffixed with {{{cns}}}, resources as /resources/…{{{ns}}}', result.templateProblems],
    ['page: controls, audio ports, bypass, light and name as the host finds them', result.problems],
    ["under the host's rules: jacks in the pedal clear of texts and controls, every text in its box", result.layout],
    ['page error log empty (every resource loads)', result.errorLog],
    [`texts drawn only in the fonts of scripts/modgui/fonts.conf (${result.fonts.join(', ')})`, result.fontProblems],
    ['shipped screenshot and thumbnail are renders of this pedal', shipped],
  ];
  }

  const plugins = modguiPlugins(bundle);
  let passed = 0, failed = 0;
  if (plugins.length === 0) {
    console.log(`FAIL  no plugin in ${bundle} has a modgui`);
    ++failed;
  }
  for (const uri of plugins) {
    let groups;
    try {
      groups = await checkPedal(uri);
    } catch (e) {
      if (!(e instanceof ChromiumUnavailable)) throw e;
      const ci = process.env.CI && process.env.CI !== 'false';
      console.log(`${ci ? 'FAIL' : 'SKIPPED'}: headless Chromium cannot start here (${e.message.trim()})` +
                  (ci ? '; CI must run the browser test' : '; install chromium (scripts/setup) to run it'));
      process.exit(ci ? 1 : 77);
    }
    for (const [what, problems] of groups) {
      console.log(`${problems.length ? 'FAIL' : 'ok  '}  ${what}`);
      for (const p of problems) console.log(`        ${p}`);
      if (problems.length) ++failed;
      else ++passed;
    }
  }
  console.log(`modgui: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
  