// Runs in the page: does what a modgui host does once the pedal is in the
// document (film frames and switch classes from the port values, the bypass
// light on), then reports what the host's script would find. Returns the
// problems and the box the whole pedal occupies, jacks and shadow included.
window.twHost = async function (expect) {
  const problems = [];
  const root = document.getElementById('tw-stage').firstElementChild;
  const all = (selector) => Array.from(document.querySelectorAll(selector));
  const byRole = (role, symbol) =>
    all(`[mod-role="${role}"]` + (symbol === undefined ? '' : `[mod-port-symbol="${symbol}"]`));
  const backgroundUrl = (el) => {
    const m = getComputedStyle(el).backgroundImage.match(/url\("([^"]+)"\)/);
    return m && m[1];
  };
  const visible = (el, what) => {
    const r = el.getBoundingClientRect();
    if (r.width < 4 || r.height < 4) problems.push(`${what} has no size (${r.width} × ${r.height})`);
    if (getComputedStyle(el).visibility === 'hidden' || getComputedStyle(el).display === 'none')
      problems.push(`${what} is hidden`);
  };

  // Every image the stylesheet draws with, decoded before anything is measured.
  const sizes = {};
  const urls = new Set([root, ...root.querySelectorAll('*')].map(backgroundUrl).filter(Boolean));
  await Promise.all([...urls].map(async (url) => {
    const img = new Image();
    img.src = url;
    try {
      await img.decode();
      sizes[url] = [img.naturalWidth, img.naturalHeight];
    } catch (e) {
      problems.push(`image ${url} does not load`);
    }
  }));

  if (!root || !root.matches('[mod-role="drag-handle"]') && byRole('drag-handle').length !== 1)
    problems.push('no drag handle');

  for (const c of expect.controls) {
    const what = `control ${c.symbol}`;
    const els = byRole('input-control-port', c.symbol);
    if (els.length !== 1) {
      problems.push(`${what}: ${els.length} elements with mod-role="input-control-port"`);
      continue;
    }
    const el = els[0];
    visible(el, what);
    const widget = el.getAttribute('mod-widget') || 'film';
    const { minimum, maximum, default: value } = c.ranges;
    if (c.toggled && widget !== 'switch') problems.push(`${what}: a toggle drawn as ${widget}, not switch`);
    if (widget === 'switch') {
      el.classList.add(value > minimum ? 'on' : 'off');
    } else if (widget === 'film') {
      const url = backgroundUrl(el);
      const size = url && sizes[url];
      if (!size) {
        problems.push(`${what}: a knob without a film strip`);
        continue;
      }
      const [width, height] = size;
      const frames = width / height;
      if (!Number.isInteger(frames) || frames < 2)
        problems.push(`${what}: film of ${width} × ${height} is not a strip of square frames`);
      if (el.clientHeight !== height)
        problems.push(`${what}: ${height} px frames in an element ${el.clientHeight} px high`);
      const frame = Math.round(((value - minimum) / (maximum - minimum)) * (frames - 1));
      el.style.backgroundPosition = `${-frame * height}px 0px`;
    } else {
      problems.push(`${what}: widget ${widget} is not one this pedal should use`);
    }
  }
  const symbols = new Set(expect.controls.map((c) => c.symbol));
  for (const el of byRole('input-control-port')) {
    const symbol = el.getAttribute('mod-port-symbol');
    if (!symbols.has(symbol)) problems.push(`a control for ${symbol}, which is no control port shown`);
  }

  for (const [role, ports] of [['input-audio-port', expect.audioInputs],
                               ['output-audio-port', expect.audioOutputs]]) {
    for (const symbol of ports) {
      const els = byRole(role, symbol);
      if (els.length !== 1) problems.push(`${role} ${symbol}: ${els.length} elements`);
      else visible(els[0], `${role} ${symbol}`);
    }
    if (byRole(role).length !== ports.length)
      problems.push(`${byRole(role).length} elements with ${role} for ${ports.length} ports`);
  }

  for (const role of ['bypass', 'bypass-light']) {
    const els = byRole(role);
    if (els.length !== 1) problems.push(`${els.length} elements with mod-role="${role}"`);
    else visible(els[0], role);
  }
  byRole('bypass-light').forEach((el) => el.classList.add('on'));

  if (!root.innerText.toLowerCase().includes(expect.name.toLowerCase()))
    problems.push(`the pedal does not show the name ${expect.name}`);

  // No text on the pedal too small to read.
  for (const el of root.querySelectorAll('*')) {
    const own = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    const size = parseFloat(getComputedStyle(el).fontSize);
    if (own && size < 10) problems.push(`text "${el.textContent.trim()}" at ${size} px`);
  }

  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
  for (const el of [root, ...root.querySelectorAll('*')]) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    left = Math.min(left, r.left); top = Math.min(top, r.top);
    right = Math.max(right, r.right); bottom = Math.max(bottom, r.bottom);
  }
  const pad = 8;  // the body's drop shadow
  const rect = { x: Math.floor(left) - pad, y: Math.floor(top) - pad,
                 width: Math.ceil(right - left) + 2 * pad, height: Math.ceil(bottom - top) + 2 * pad };
  return { problems, rect };
};
