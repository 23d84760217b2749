// Runs in the page: does what a modgui host does once the pedal is in the
// document (film frames and switch classes from the port values, the jacks'
// classes, the bypass light on, the container sized from the pedal), then
// reports what the host's script would find and how the pedal lays out under
// the host's rules: with the pedal's own font weights and at weight 500,
// jacks free and plugged. Returns the problems, the layout problems and the
// box the whole pedal occupies, shadow included.
window.twHost = async function (expect) {
  const problems = [];
  const root = document.getElementById('tw-container').firstElementChild;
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
    } else if (widget === 'custom-select') {
      // An option for every scale point; the one in force marked selected,
      // and its label where the value is shown.
      const options = Array.from(el.querySelectorAll('[mod-role="enumeration-option"]'));
      const valueOf = (o) => parseFloat(o.getAttribute('mod-port-value'));
      for (const point of c.scalePoints || []) {
        if (!options.some((o) => Math.abs(valueOf(o) - point.value) < 1e-6))
          problems.push(`${what}: no option for its scale point ${point.label}`);
      }
      if (!c.enumeration) problems.push(`${what}: a selector for a port that is no enumeration`);
      const chosen = options.find((o) => Math.abs(valueOf(o) - value) < 1e-6);
      if (!chosen) problems.push(`${what}: no option for its default ${value}`);
      else chosen.classList.add('selected');
      const shown = el.querySelector(`[mod-role="input-control-value"][mod-port-symbol="${c.symbol}"]`);
      if (shown && chosen) shown.textContent = chosen.textContent;
    } else {
      problems.push(`${what}: widget ${widget} is not one this pedal should use`);
    }
  }
  const symbols = new Set(expect.controls.map((c) => c.symbol));
  for (const el of byRole('input-control-port')) {
    const symbol = el.getAttribute('mod-port-symbol');
    if (!symbols.has(symbol)) problems.push(`a control for ${symbol}, which is no control port shown`);
  }

  const jackKinds = [['input-audio-port', expect.audioInputs, 'mod-audio-input', 'input'],
                     ['output-audio-port', expect.audioOutputs, 'mod-audio-output', 'output']];
  for (const [role, ports, hostClass, direction] of jackKinds) {
    for (const symbol of ports) {
      const els = byRole(role, symbol);
      if (els.length !== 1) problems.push(`${role} ${symbol}: ${els.length} elements`);
      else visible(els[0], `${role} ${symbol}`);
    }
    if (byRole(role).length !== ports.length)
      problems.push(`${byRole(role).length} elements with ${role} for ${ports.length} ports`);
    byRole(role).forEach((el) => el.classList.add(hostClass, `${direction}-disconnected`));
  }
  const plug = (plugged) => {
    for (const [role, , , direction] of jackKinds) {
      for (const el of byRole(role)) {
        el.classList.toggle(`${direction}-connected`, plugged);
        el.classList.toggle(`${direction}-disconnected`, !plugged);
      }
    }
  };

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

  // The host sizes the pedal's container as jQuery's width() and height()
  // measure the pedal: without its padding and border.
  const px = (v) => parseFloat(v) || 0;
  const cs = getComputedStyle(root);
  const box = root.getBoundingClientRect();
  const measured = {
    width: box.width - px(cs.borderLeftWidth) - px(cs.borderRightWidth) - px(cs.paddingLeft) - px(cs.paddingRight),
    height: box.height - px(cs.borderTopWidth) - px(cs.borderBottomWidth) - px(cs.paddingTop) - px(cs.paddingBottom),
  };
  root.parentElement.style.width = `${measured.width}px`;
  root.parentElement.style.height = `${measured.height}px`;
  if (measured.width !== box.width || measured.height !== box.height)
    problems.push(`the host measures the pedal ${measured.width} × ${measured.height}, ` +
                  `it draws ${box.width} × ${box.height}: a border or padding on the pedal falls outside its place`);

  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const layout = new Set();
  const strip = (name) => name.replace(expect.cns, '');
  const describe = (el) => el === root ? 'the pedal'
      : `${el.tagName.toLowerCase()}${Array.from(el.classList).map((c) => '.' + strip(c)).join('')}`;
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
                            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 &&
                           a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  // The box within an element's border, where its content belongs.
  const paddingBox = (el) => {
    const r = el.getBoundingClientRect(), s = getComputedStyle(el);
    return { left: r.left + px(s.borderLeftWidth), right: r.right - px(s.borderRightWidth),
             top: r.top + px(s.borderTopWidth), bottom: r.bottom - px(s.borderBottomWidth) };
  };
  const checkLayout = (state) => {
    // Each run of text: its glyph boxes lie within every box around it, up
    // to the pedal, so no line runs past its box or across a border.
    const texts = [];
    for (const el of [root, ...root.querySelectorAll('*')]) {
      // A closed list is not drawn: the host shows it only when it opens.
      if (el.getClientRects().length === 0) continue;
      for (const node of el.childNodes) {
        if (node.nodeType !== 3 || !node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const r = range.getBoundingClientRect();
        const text = node.textContent.trim();
        texts.push({ el, r, text });
        for (let a = getComputedStyle(el).display === 'inline' ? el.parentElement : el; a; a = a.parentElement) {
          if (!inside(r, paddingBox(a))) {
            layout.add(`${state}: text "${text}" overflows ${describe(a)}`);
            break;
          }
          if (a === root) break;
        }
      }
    }
    // Jacks inside the pedal, clear of every text, control and other jack.
    const jacks = [...byRole('input-audio-port'), ...byRole('output-audio-port')];
    const controls = [...byRole('input-control-port'), ...byRole('bypass'), ...byRole('bypass-light')];
    jacks.forEach((jack, i) => {
      const what = `jack ${jack.getAttribute('mod-port-symbol')}`;
      const r = jack.getBoundingClientRect();
      if (!inside(r, root.getBoundingClientRect())) layout.add(`${state}: ${what} is not inside the pedal`);
      for (const t of texts) if (overlap(r, t.r)) layout.add(`${state}: ${what} covers the text "${t.text}"`);
      for (const c of controls) if (overlap(r, c.getBoundingClientRect())) layout.add(`${state}: ${what} covers ${describe(c)}`);
      for (const other of jacks.slice(i + 1)) {
        if (overlap(r, other.getBoundingClientRect()))
          layout.add(`${state}: ${what} covers jack ${other.getAttribute('mod-port-symbol')}`);
      }
    });
  };
  for (const preview of [false, true]) {
    for (const plugged of [false, true]) {
      document.documentElement.classList.toggle('host-preview', preview);
      plug(plugged);
      await nextFrame();
      checkLayout(`${preview ? "at weight 500 (mod-sdk's preview)" : 'in mod-ui'}, jacks ${plugged ? 'plugged' : 'free'}`);
    }
  }
  document.documentElement.classList.remove('host-preview');
  plug(false);

  await nextFrame();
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
  return { problems, layout: [...layout], rect };
};
