// Reads an LV2 bundle's Turtle files (through sordi, as N-Triples) and builds
// the data that web-based hosts hand to a modgui's templates: the plugin
// description as `effect`, the modgui ports as `controls`, and the `ns` and
// `cns` suffixes that keep one plugin's resources and classes apart from
// another's.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const LV2 = 'http://lv2plug.in/ns/lv2core#';
const RDF = 'http://www.w3.org/1999/02/22-rdf-syntax-ns#';
const RDFS = 'http://www.w3.org/2000/01/rdf-schema#';
const DOAP = 'http://usefulinc.com/ns/doap#';
const UNITS = 'http://lv2plug.in/ns/extensions/units#';
const MODGUI = 'http://moddevices.com/ns/modgui#';

// One N-Triples term: <iri>, _:blank, or "literal" with an optional
// language tag or datatype.
const term = String.raw`(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:@[\w-]+|\^\^<[^>]*>)?)`;
const tripleLine = new RegExp(`^${term}\\s+${term}\\s+${term}\\s*\\.\\s*$`);

function parseTerm(text, blankPrefix) {
  if (text.startsWith('<')) return { iri: text.slice(1, -1) };
  if (text.startsWith('_:')) return { iri: `_:${blankPrefix}${text.slice(2)}` };
  const end = text.lastIndexOf('"');
  const value = JSON.parse(text.slice(0, end + 1));
  const datatype = text.slice(end + 1).startsWith('^^') ? text.slice(end + 4, -1) : null;
  return { literal: value, datatype };
}

export function readGraph(bundleDir) {
  const triples = [];
  const files = readdirSync(bundleDir).filter((f) => f.endsWith('.ttl')).sort();
  files.forEach((file, fileIndex) => {
    const path = join(bundleDir, file);
    const out = execFileSync('sordi', ['-i', 'turtle', '-o', 'ntriples', path,
                                       pathToFileURL(path).href], { encoding: 'utf8' });
    for (const line of out.split('\n')) {
      if (!line.trim()) continue;
      const m = tripleLine.exec(line);
      if (!m) throw new Error(`${file}: cannot read the triple ${line}`);
      triples.push(m.slice(1, 4).map((t) => parseTerm(t, `f${fileIndex}_`)));
    }
  });
  return new Graph(triples);
}

class Graph {
  constructor(triples) { this.triples = triples; }
  objects(subject, predicate) {
    return this.triples.filter(([s, p]) => s.iri === subject && p.iri === predicate)
        .map(([, , o]) => o);
  }
  subjects(predicate, objectIri) {
    return this.triples.filter(([, p, o]) => p.iri === predicate && o.iri === objectIri)
        .map(([s]) => s.iri);
  }
  value(subject, predicate) {
    const o = this.objects(subject, predicate)[0];
    if (!o) return undefined;
    if (o.iri !== undefined) return o.iri;
    const numeric = /#(decimal|double|float|integer|int)$/.test(o.datatype || '');
    return numeric ? Number(o.literal) : o.literal;
  }
  has(subject, predicate, objectIri) {
    return this.objects(subject, predicate).some((o) => o.iri === objectIri);
  }
}

const localName = (iri) => iri.replace(/^.*[#/]/, '');

function portData(g, port) {
  const data = {
    index: g.value(port, LV2 + 'index'),
    symbol: g.value(port, LV2 + 'symbol'),
    name: g.value(port, LV2 + 'name'),
  };
  const comment = g.value(port, RDFS + 'comment');
  if (comment !== undefined) data.comment = comment;
  return data;
}

function controlData(g, port) {
  const data = portData(g, port);
  const properties = g.objects(port, LV2 + 'portProperty').map((o) => localName(o.iri));
  data.properties = properties;
  data.ranges = {
    minimum: g.value(port, LV2 + 'minimum'),
    maximum: g.value(port, LV2 + 'maximum'),
    default: g.value(port, LV2 + 'default'),
  };
  const designation = g.value(port, LV2 + 'designation');
  if (designation !== undefined) data.designation = designation;
  data.enumeration = properties.includes('enumeration');
  data.integer = properties.includes('integer');
  data.toggled = properties.includes('toggled');
  const unit = g.value(port, UNITS + 'unit');
  data.units = unit ? { uri: unit, symbol: localName(unit) } : {};
  data.scalePoints = g.objects(port, LV2 + 'scalePoint').map((sp) => ({
    label: g.value(sp.iri, RDFS + 'label'),
    value: g.value(sp.iri, RDF + 'value'),
  })).sort((a, b) => a.value - b.value);
  return data;
}

// The plugins of the bundle that carry a pedal, by URI.
export function modguiPlugins(bundleDir) {
  const g = readGraph(bundleDir);
  return [...new Set(g.subjects(RDF + 'type', LV2 + 'Plugin'))].filter((uri) => g.value(uri, MODGUI + 'gui')).sort();
}

// Whether a host shows the control on the pedal: not one marked notOnGUI,
// nor the port designated lv2:enabled, which drives the footswitch.
export const shownOnPedal = (control) =>
  !control.properties.includes('notOnGUI') && control.designation !== LV2 + 'enabled';

// The template data for one plugin of the bundle (by default its only one).
export function modguiData(bundleDir, pluginUri) {
  const g = readGraph(bundleDir);
  const plugins = [...new Set(g.subjects(RDF + 'type', LV2 + 'Plugin'))];
  const uri = pluginUri ?? (plugins.length === 1 ? plugins[0] : undefined);
  if (!uri) throw new Error(`${bundleDir}: ${plugins.length} plugins; say which one`);
  if (!plugins.includes(uri)) throw new Error(`${bundleDir}: no lv2:Plugin ${uri}`);
  const gui = g.value(uri, MODGUI + 'gui');
  if (!gui) throw new Error(`${bundleDir}: ${uri} has no modgui:gui`);

  const ports = g.objects(uri, LV2 + 'port').map((o) => o.iri);
  const byIndex = (a, b) => a.index - b.index;
  const kind = (port, a, b) => g.has(port, RDF + 'type', LV2 + a) && g.has(port, RDF + 'type', LV2 + b);
  const audio = (dir) => ports.filter((p) => kind(p, 'AudioPort', dir)).map((p) => portData(g, p)).sort(byIndex);
  const controlInputs = ports.filter((p) => kind(p, 'ControlPort', 'InputPort'))
                            .map((p) => controlData(g, p)).sort(byIndex);

  const minor = g.value(uri, LV2 + 'minorVersion') ?? 0;
  const micro = g.value(uri, LV2 + 'microVersion') ?? 0;
  const effect = {
    uri,
    name: g.value(uri, DOAP + 'name'),
    comment: g.value(uri, RDFS + 'comment'),
    version: `${minor}.${micro}`,
    ports: {
      audio: { input: audio('InputPort'), output: audio('OutputPort') },
      control: { input: controlInputs },
    },
  };

  const resourceFile = (predicate) => {
    const iri = g.value(gui, MODGUI + predicate);
    return iri && fileURLToPath(iri);
  };
  const controls = g.objects(gui, MODGUI + 'port').map((o) => o.iri).map((p) => {
    const shown = portData(g, p);
    const port = controlInputs.find((c) => c.symbol === shown.symbol);
    return { ...(port || {}), ...shown, comment: port?.comment, scalePoints: port?.scalePoints ?? [] };
  }).sort(byIndex);

  const version = `${minor}_${micro}`;
  // Every picture that any pedal of the bundle ships: none is drawn from.
  const pictures = [MODGUI + 'screenshot', MODGUI + 'thumbnail'].flatMap((p) =>
    g.triples.filter(([, q, o]) => q.iri === p && o.iri).map(([, , o]) => fileURLToPath(o.iri)));
  return {
    uri,
    pictures,
    files: {
      resourcesDirectory: resourceFile('resourcesDirectory'),
      iconTemplate: resourceFile('iconTemplate'),
      stylesheet: resourceFile('stylesheet'),
      screenshot: resourceFile('screenshot'),
      thumbnail: resourceFile('thumbnail'),
    },
    templateData: {
      ns: `?uri=${encodeURIComponent(uri)}&r=${version}`,
      cns: `_${uri.replace(/[^A-Za-z0-9]/g, '_')}_${version}`,
      brand: g.value(gui, MODGUI + 'brand'),
      label: g.value(gui, MODGUI + 'label'),
      controls,
      effect,
    },
  };
}
