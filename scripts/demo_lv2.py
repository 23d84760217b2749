"""The demo's side of an LV2 host: what the bundle holds, as lilv's tools
report it (lv2ls, lv2info, sordi), and rendering through lilv's lv2apply.
The demo asks the bundle instead of assuming a port list, so that it works
with whichever controls and companion plugins the build has."""

import os
import re
import subprocess

import numpy as np
import soundfile as sf

RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
LV2 = "http://lv2plug.in/ns/lv2core#"
PSET = "http://lv2plug.in/ns/ext/presets#"


class Bundle:
    """The built bundle on LV2_PATH, seen through lilv's tools."""

    def __init__(self, lv2dir):
        self.path = os.path.join(lv2dir, "tarnwick.lv2")
        self.env = dict(os.environ, LV2_PATH=lv2dir)
        self.uris = set(self._run(["lv2ls"]).split())
        self._ports = {}

    def _run(self, command):
        return subprocess.run(command, check=True, capture_output=True, text=True,
                              env=self.env).stdout

    def has(self, uri):
        return uri in self.uris

    def ports(self, uri):
        """The plugin's ports in index order, from lv2info: dicts with
        symbol, name, kinds (the lv2core types), range, default and
        properties."""
        if uri not in self._ports:
            ports, port = [], None
            key = None
            for line in self._run(["lv2info", uri]).splitlines():
                head = re.match(r"^\tPort (\d+):$", line)
                if head:
                    port = {"index": int(head.group(1)), "kinds": set(), "properties": set()}
                    ports.append(port)
                    continue
                if port is None:
                    continue
                field = re.match(r"^\t\t(\w[\w ]*):\s*(.*)$", line)
                if field:
                    key, value = field.groups()
                else:
                    value = line.strip()
                    if not value or key is None:
                        continue
                if key == "Type":
                    port["kinds"].add(value.split("#")[-1])
                elif key == "Properties":
                    port["properties"].add(value.split("#")[-1])
                elif key in ("Symbol", "Name"):
                    port[key.lower()] = value
                elif key in ("Minimum", "Maximum", "Default"):
                    port[key.lower()] = float(value)
            self._ports[uri] = ports
        return self._ports[uri]

    def controls(self, uri):
        """The control inputs by symbol, in port order."""
        return {p["symbol"]: p for p in self.ports(uri)
                if {"ControlPort", "InputPort"} <= p["kinds"]}

    def presets(self):
        """The presets of presets.ttl in file order: (label, comment, values)."""
        presets_ttl = os.path.join(self.path, "presets.ttl")
        ntriples = self._run(["sordi", presets_ttl])
        term = r'(<[^>]*>|_:\w+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@[\w-]+)?)'
        triple = re.compile(r"^%s %s %s \.$" % (term, term, term))
        order, props = [], {}
        for line in ntriples.splitlines():
            m = triple.match(line.strip())
            if not m:
                continue
            s, p, o = m.groups()
            props.setdefault(s, []).append((p.strip("<>"), o))
            if p == "<%s>" % RDF_TYPE and o == "<%sPreset>" % PSET and s not in order:
                order.append(s)

        def literal(o):
            return re.match(r'^"((?:[^"\\]|\\.)*)"', o).group(1).encode().decode(
                "unicode_escape")

        # In the order of the file, as a musician reads them.
        text = open(presets_ttl).read()
        order.sort(key=lambda uri: text.find(uri.strip("<>").split("#")[-1] + ">"))
        presets = []
        for s in order:
            label = comment = ""
            values = {}
            for p, o in props[s]:
                if p == RDFS + "label":
                    label = literal(o)
                elif p == RDFS + "comment":
                    comment = literal(o)
                elif p == LV2 + "port":
                    port = dict(props.get(o, []))
                    values[literal(port[LV2 + "symbol"])] = float(literal(port[PSET + "value"]))
            presets.append((label, comment, values))
        return presets

    def render(self, uri, source, target, values):
        """Runs `source` through the plugin into `target`, with the given
        controls set and every other control at its port default."""
        controls = sum((["-c", s, "%g" % v] for s, v in values.items()), [])
        subprocess.run(["lv2apply", "-i", source, "-o", target] + controls + [uri], check=True,
                       env=self.env)

    def measure_latency(self, uri, scratch, rate, values):
        """How many samples after the dry signal the shifted voice arrives
        with Delay at 0 and the engine chosen by `values`: the peak of the
        cross-correlation of a noise burst with the unshifted voice."""
        rng = np.random.default_rng(7)
        burst = np.concatenate([np.zeros(rate // 10), rng.uniform(-0.3, 0.3, rate // 4),
                                np.zeros(rate // 5)]).astype(np.float32)
        source = os.path.join(scratch, "latency-in.wav")
        target = os.path.join(scratch, "latency-out.wav")
        sf.write(source, burst, rate, subtype="FLOAT")
        settings = dict(values, pitch1=0.0, delay1=0.0, dry=-60.0, wet1=0.0, pan1=0.0)
        self.render(uri, source, target, settings)
        y, _ = sf.read(target, dtype="float64", always_2d=True)
        voice = y.sum(axis=1)
        n = 1 << int(np.ceil(np.log2(2 * len(burst))))
        xcorr = np.fft.irfft(np.fft.rfft(voice, n) * np.conj(np.fft.rfft(burst, n)), n)
        return int(np.argmax(xcorr[:len(burst)]))
