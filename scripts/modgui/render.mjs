// Renders a bundle's modgui as a web-based host does: the templates filled
// in by mustache.js with data from the bundle's own Turtle, the resources
// folder served as /resources/ over loopback, the result loaded in headless
// Chromium. Returns what went wrong and PNGs of the pedal and its thumbnail.
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { modguiData, shownOnPedal } from './bundle_data.mjs';
import { launchChromium } from './cdp.mjs';

// mustache.js is a test tool: scripts/setup test installs it into
// tests/node_modules (tests/package.json), apart from the build's packages.
const require = createRequire(new URL('../../tests/package.json', import.meta.url));
const Mustache = require('mustache');
const here = dirname(fileURLToPath(import.meta.url));

// The browser sees only the fonts fonts.conf lets through, so that the
// pictures are the same on every machine whatever fonts it has installed.
const fontConfig = join(here, 'fonts.conf');

// The font files fonts.conf accepts and the families it binds the generic
// ones to; every text of the pedal must be drawn in one of these.
function fontConfigFaces() {
  const text = readFileSync(fontConfig, 'utf8').replace(/<!--[\s\S]*?-->/g, '');
  const accepted = /<acceptfont>([\s\S]*?)<\/acceptfont>/.exec(text)?.[1] ?? '';
  return {
    files: [...accepted.matchAll(/<glob>([^<]+)<\/glob>/g)].map((m) => m[1]),
    families: [...text.matchAll(/<prefer>\s*<family>([^<]+)<\/family>/g)].map((m) => m[1]),
  };
}

// Classes a host sets on the pedal's elements itself (selected: the option in
// force of a custom-select).
const hostClass = (name) =>
  name === 'on' || name === 'off' || name === 'selected' || name.endsWith('-disconnected');

// What the templates must obey before any browser sees them: every class of
// our own carries the plugin's suffix, and every resource is one file of the
// resources folder asked for with the plugin's query string.
export function checkTemplates(icon, stylesheet, resourcesDir) {
  const problems = [];
  const mark = (text) => text.replaceAll('{{{cns}}}', '__CNS__').replaceAll('{{{ns}}}', '__NS__');
  const html = mark(icon);
  const css = mark(stylesheet).replace(/\/\*[\s\S]*?\*\//g, '');

  for (const [, classes] of html.matchAll(/\bclass="([^"]*)"/g)) {
    for (const name of classes.split(/\s+/).filter(Boolean)) {
      if (!name.endsWith('__CNS__')) problems.push(`icon.html: class ${name} without {{{cns}}}`);
    }
  }
  const selectors = css.replace(/\{[^}]*\}/g, '\n');
  for (const [, name] of selectors.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) {
    if (!name.endsWith('__CNS__') && !hostClass(name))
      problems.push(`stylesheet: class .${name} without {{{cns}}}`);
  }
  const references = [
    ...[...css.matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g)].map((m) => ['stylesheet', m[1]]),
    ...[...html.matchAll(/\b(?:src|href)="([^"]*)"/g)].map((m) => ['icon.html', m[1]]),
    ...[...html.matchAll(/url\(\s*['"]?([^'")]+)['"]?\s*\)/g)].map((m) => ['icon.html', m[1]]),
  ];
  for (const [file, ref] of references) {
    const m = /^\/resources\/([^?#]+)__NS__$/.exec(ref);
    if (!m) {
      problems.push(`${file}: ${ref} is not /resources/…{{{ns}}}`);
    } else if (!existsSync(join(resourcesDir, m[1]))) {
      problems.push(`${file}: ${ref} names no file in the resources folder`);
    }
  }
  if (references.length === 0) problems.push('the templates use no resources at all');
  return problems.map((p) => p.replaceAll('__CNS__', '{{{cns}}}').replaceAll('__NS__', '{{{ns}}}'));
}

const contentTypes = {
  '.svg': 'image/svg+xml', '.png': 'image/png', '.css': 'text/css', '.html': 'text/html',
  '.js': 'text/javascript', '.jpg': 'image/jpeg', '.woff2': 'font/woff2', '.ttf': 'font/ttf',
};

function serve(page, resourcesDir, ns, problems) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      return res.end(page);
    }
    if (url.pathname === '/favicon.ico') {  // the browser's own request
      res.writeHead(204);
      return res.end();
    }
    if (url.pathname.startsWith('/resources/')) {
      const file = normalize(join(resourcesDir, decodeURIComponent(url.pathname.slice(11))));
      if (url.search !== ns) problems.push(`${req.url} asked for without the plugin's query string`);
      if (!relative(resourcesDir, file).startsWith('..') && existsSync(file) && statSync(file).isFile()) {
        res.writeHead(200, { 'content-type': contentTypes[extname(file)] || 'application/octet-stream' });
        return res.end(readFileSync(file));
      }
    }
    problems.push(`${req.url}: not found`);
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The pedal under the host's own rules (host_rules.css, after the pedal's
// stylesheet, as the host's come last), in a container the host sizes from
// the pedal, the way mod-ui does.
export async function renderModgui(bundleDir, { pluginUri, viewport = { width: 640, height: 720 } } = {}) {
  const { files, templateData, pictures } = modguiData(bundleDir, pluginUri);
  const icon = readFileSync(files.iconTemplate, 'utf8');
  const stylesheet = readFileSync(files.stylesheet, 'utf8');
  const templateProblems = checkTemplates(icon, stylesheet, files.resourcesDirectory);

  const page = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>${templateData.label}</title>
<style>html, body { margin: 0; background: transparent; }
#tw-stage { position: absolute; left: 48px; top: 24px; }
#tw-container { position: relative; }</style>
<style>${Mustache.render(stylesheet, templateData)}</style>
<style>${readFileSync(join(here, 'host_rules.css'), 'utf8')}</style>
<script>${readFileSync(join(here, 'page_host.js'), 'utf8')}</script>
</head><body><div id="tw-stage" class="host-dashboard"><div id="tw-container">${Mustache.render(icon, templateData)}</div></div></body></html>`;

  const expect = {
    name: templateData.label || templateData.effect.name,
    cns: templateData.cns,
    controls: templateData.effect.ports.control.input.filter(shownOnPedal),
    audioInputs: templateData.effect.ports.audio.input.map((p) => p.symbol),
    audioOutputs: templateData.effect.ports.audio.output.map((p) => p.symbol),
  };

  const faces = fontConfigFaces();
  const absent = faces.files.filter((f) => !existsSync(f));
  if (absent.length)
    throw new Error(`the fonts the pedal is rendered in are missing: ${absent.join(', ')} (fonts-dejavu-core; scripts/setup test)`);

  const errorLog = [];
  const server = await serve(page, files.resourcesDirectory, templateData.ns, errorLog);
  const browser = await launchChromium({ env: { FONTCONFIG_FILE: fontConfig } })
      .catch((e) => { server.close(); throw e; });
  try {
    browser.on('Log.entryAdded', ({ entry }) => {
      if (entry.level === 'error' || entry.level === 'warning')
        errorLog.push(`${entry.source} ${entry.level}: ${entry.text}${entry.url ? ` (${entry.url})` : ''}`);
    });
    browser.on('Runtime.exceptionThrown', ({ exceptionDetails: d }) =>
      errorLog.push(`exception: ${d.exception?.description || d.text}`));
    browser.on('Runtime.consoleAPICalled', ({ type, args }) => {
      if (type === 'error' || type === 'warning' || type === 'assert')
        errorLog.push(`console.${type}: ${args.map((a) => a.value ?? a.description).join(' ')}`);
    });
    await browser.send('Log.enable');
    await browser.send('Runtime.enable');
    await browser.send('Page.enable');
    await browser.send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1, mobile: false });
    await browser.send('Emulation.setDefaultBackgroundColorOverride', { color: { r: 0, g: 0, b: 0, a: 0 } });

    const loaded = browser.waitFor('Page.loadEventFired', 15000);
    const { errorText } = await browser.send('Page.navigate', { url: `http://127.0.0.1:${server.address().port}/` });
    if (errorText) throw new Error(`the page does not load: ${errorText}`);
    await loaded;
    const { result, exceptionDetails } = await browser.send('Runtime.evaluate', {
      expression: `window.twHost(${JSON.stringify(expect)})`, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(`the host script failed: ${exceptionDetails.exception?.description}`);
    const { problems, layout, rect } = result.value;

    // The fonts the browser drew the pedal's texts in.
    await browser.send('DOM.enable');
    await browser.send('CSS.enable');
    const { root } = await browser.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await browser.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '#tw-container *' });
    const drawnIn = new Set();
    for (const nodeId of nodeIds) {
      for (const { familyName } of (await browser.send('CSS.getPlatformFontsForNode', { nodeId })).fonts)
        drawnIn.add(familyName);
    }
    const fonts = [...drawnIn].sort();
    const fontProblems = fonts.filter((f) => !faces.families.includes(f))
        .map((f) => `text drawn in ${f}, a font scripts/modgui/fonts.conf does not let through`);
    if (fonts.length === 0) fontProblems.push('no text of the pedal drawn in any font');

    const shot = async (scale) => Buffer.from((await browser.send('Page.captureScreenshot', {
      format: 'png', clip: { ...rect, scale }, captureBeyondViewport: false })).data, 'base64');
    const screenshot = await shot(1);
    const thumbnail = await shot(Math.min(256 / rect.width, 64 / rect.height));
    const digest = sourceDigest(files, templateData, pictures);
    return { browser: browser.version, templateProblems, problems, layout, errorLog, fonts, fontProblems,
             rect, files, digest,
             screenshot: withText(screenshot, digestKey, digest),
             thumbnail: withText(thumbnail, digestKey, digest) };
  } finally {
    await browser.close();
    server.close();
  }
}

// Width and height from a PNG's header.
export function pngSize(png) {
  if (png.toString('latin1', 1, 4) !== 'PNG') throw new Error('not a PNG');
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// The shipped screenshot and thumbnail carry a digest of everything they
// were drawn from (the resources folder and the data the picture shows), so
// that a stale picture is found without comparing pixels across browser
// versions.
export const digestKey = 'tarnwick-modgui-source';

export function sourceDigest(files, templateData, pictures = []) {
  const hash = createHash('sha256');
  const shots = new Set([files.screenshot, files.thumbnail, ...pictures]);
  for (const name of readdirSync(files.resourcesDirectory).sort()) {
    const path = join(files.resourcesDirectory, name);
    if (shots.has(path) || !statSync(path).isFile()) continue;
    hash.update(`${name}\0`).update(readFileSync(path)).update('\0');
  }
  // The host's rules and the fonts it was drawn under.
  hash.update(readFileSync(join(here, 'host_rules.css'))).update('\0');
  hash.update(readFileSync(fontConfig)).update('\0');
  // Only what the picture shows: texts, jacks, and the controls with the
  // ranges and defaults that set their positions.
  const { brand, label, effect } = templateData;
  const audio = (ports) => ports.map(({ symbol, name }) => ({ symbol, name }));
  hash.update(JSON.stringify({
    brand, label, name: effect.name,
    inputs: audio(effect.ports.audio.input), outputs: audio(effect.ports.audio.output),
    controls: effect.ports.control.input.map(({ symbol, ranges }) => ({ symbol, ranges })),
  }));
  return hash.digest('hex');
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The PNG with a tEXt chunk key=value after its header chunk.
export function withText(png, key, value) {
  const body = Buffer.concat([Buffer.from('tEXt'), Buffer.from(`${key}\0${value}`, 'latin1')]);
  const chunk = Buffer.alloc(body.length + 8);
  chunk.writeUInt32BE(body.length - 4, 0);
  body.copy(chunk, 4);
  chunk.writeUInt32BE(crc32(body), body.length + 4);
  const afterHeader = 8 + 8 + png.readUInt32BE(8) + 4;
  return Buffer.concat([png.subarray(0, afterHeader), chunk, png.subarray(afterHeader)]);
}

export function readText(png, key) {
  for (let at = 8; at + 8 <= png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'tEXt') {
      const [k, v] = png.toString('latin1', at + 8, at + 8 + length).split('\0');
      if (k === key) return v;
    }
    at += length + 12;
  }
  return undefined;
}
