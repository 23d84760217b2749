#!/usr/bin/env python3
"""Renders a sung phrase and a few recordings through the built bundle, for
the port defaults and for every factory preset, and writes for each pair one
WAV file, one picture (input and output spectrograms side by side, with the
expected pitch of the shifted voice drawn over the output) and one page,
index.html, that shows the pictures beside players for the sound.

    demo.py BUILD_DIR OUT_DIR

The phrase comes from tools/make_signal (with the pitch it was sung at); the
recordings are Debian's sonic-pi-samples (CC0). Rendering is done by lilv's
lv2apply, as any host would load the plugin: by its URI on LV2_PATH.
"""

import html
import os
import re
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import soundfile as sf  # noqa: E402

SYMBOLS = ["pitch1", "delay1", "dry", "wet1", "pan1", "economy"]
NAMES = {"pitch1": "Pitch", "delay1": "Delay", "dry": "Dry Level", "wet1": "Shifted Level",
         "pan1": "Shifted Pan", "economy": "Economy"}
UNITS = {"pitch1": "st", "delay1": "ms", "dry": "dB", "wet1": "dB", "pan1": "%", "economy": ""}
# The engines' frames, in samples: the shifted voice is never earlier.
FRAME = {False: 1280, True: 1024}

SAMPLES = "/usr/share/sonic-pi/samples"
RECORDINGS = [
    ("guit_em9", "Guitar, E minor 9 chord (sonic-pi-samples, CC0)"),
    ("guit_e_fifths", "Guitar, fifths on E (sonic-pi-samples, CC0)"),
    ("ambi_choir", "Choir, one sung chord (sonic-pi-samples, CC0)"),
]

RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
LV2 = "http://lv2plug.in/ns/lv2core#"
PSET = "http://lv2plug.in/ns/ext/presets#"


def read_presets(bundle):
    """The presets of presets.ttl in file order: (uri, label, comment, values)."""
    ntriples = subprocess.run(["sordi", os.path.join(bundle, "presets.ttl")], check=True,
                              capture_output=True, text=True).stdout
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
        return re.match(r'^"((?:[^"\\]|\\.)*)"', o).group(1).encode().decode("unicode_escape")

    # In the order of the file, as a musician reads them.
    text = open(os.path.join(bundle, "presets.ttl")).read()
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
        presets.append((s.strip("<>"), label, comment, values))
    return presets


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def strongest_partial(x, rate):
    """Frequency of the strongest spectral peak between 70 Hz and 1.5 kHz,
    per frame, where the input is loud. A recording of a chord has no single
    pitch, but every partial of it moves by the same interval, so this one
    marks where the shifted voice must show up."""
    n = 8192 if rate > 50000 else 4096
    hop = n // 4
    window = np.hanning(n)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    band = np.where((f >= 70.0) & (f <= 1500.0))[0]
    starts = range(0, max(1, len(x) - n), hop)
    power = np.array([np.abs(np.fft.rfft(x[i:i + n] * window)) ** 2 for i in starts])
    loud = power.sum(axis=1) > power.sum(axis=1).max() * 1e-3
    times, freqs = [], []
    for row, start in zip(range(len(power)), starts):
        times.append((start + n / 2) / rate)
        if not loud[row]:
            freqs.append(0.0)
            continue
        k = band[np.argmax(power[row, band])]
        # Parabolic refinement on the log power of the peak and its neighbours.
        a_, b_, c_ = np.log(power[row, k - 1:k + 2] + 1e-30)
        d = a_ - 2.0 * b_ + c_
        offset = 0.5 * (a_ - c_) / d if d < 0 else 0.0
        freqs.append((k + offset) * rate / n)
    return np.array(times), np.array(freqs)


def read_track(path):
    data = np.loadtxt(path)
    return data[:, 0], data[:, 1]


def spectrogram(ax, x, rate, title):
    n = 4096 if rate > 40000 else 2048
    hop = n // 16
    window = np.hanning(n)
    padded = np.concatenate([np.zeros(n // 2), x, np.zeros(n)])
    frames = [padded[i:i + n] * window for i in range(0, len(x), hop)]
    power = np.abs(np.fft.rfft(np.array(frames), axis=1)) ** 2
    db = 10.0 * np.log10(power.T + 1e-12)
    top = db.max()
    f = np.fft.rfftfreq(n, 1.0 / rate)
    t = np.arange(len(frames)) * hop / rate
    # Down to 32 Hz: the marked partials start at 70 Hz, an octave down 35 Hz.
    keep = (f >= 25.0) & (f <= 8000.0)
    ax.pcolormesh(t, f[keep], db[keep], shading="auto", cmap="magma", vmin=top - 80.0, vmax=top)
    ax.set_yscale("log")
    ax.set_ylim(32.0, 8000.0)
    ax.set_yticks([55, 110, 220, 440, 880, 1760, 3520])
    ax.set_yticklabels(["A1", "A2", "A3", "A4", "A5", "A6", "A7"])
    ax.set_xlabel("seconds")
    ax.set_title(title, fontsize=10)


def draw_line(ax, times, freqs, dots, **style):
    f = np.where(freqs > 0.0, freqs, np.nan)
    if dots:
        style.pop("ls", None)
        ax.plot(times, f, ls="none", marker="o", ms=3.5, mfc="none", **style)
    else:
        ax.plot(times, f, **style)


def describe(values):
    parts = []
    for s in SYMBOLS:
        v = values[s]
        if s == "economy":
            parts.append("Economy " + ("on" if v > 0.5 else "off"))
        elif s in ("dry", "wet1") and v <= -60.0:
            parts.append("%s off" % NAMES[s])
        else:
            parts.append("%s %g %s" % (NAMES[s], v, UNITS[s]))
    return ", ".join(parts)


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    lv2dir = os.path.join(build, "lv2")
    bundle = os.path.join(lv2dir, "tarnwick.lv2")
    manifest = open(os.path.join(bundle, "manifest.ttl")).read()
    uri = re.search(r"^<(https:[^>#]*)>", manifest, re.M).group(1)
    os.makedirs(out, exist_ok=True)

    presets = read_presets(bundle)
    defaults = next(v for (_, label, _, v) in presets if label == "Default")

    # Inputs: the phrase with its sung pitch, and the recordings mixed to mono
    # (the plugin's input is mono) with a second of silence for the tail.
    inputs = []
    phrase = os.path.join(out, "input-phrase.wav")
    track = os.path.join(out, "input-phrase-pitch.txt")
    subprocess.run([os.path.join(build, "tools", "make_signal"), "--pitch", track, "voice",
                    phrase], check=True)
    x, rate = sf.read(phrase, dtype="float32")
    inputs.append(("phrase", "Sung phrase: melody with vibrato, harmonics, consonants and a rest",
                   phrase, x, rate, read_track(track), "sung pitch"))
    for name, title in RECORDINGS:
        source = os.path.join(SAMPLES, name + ".flac")
        if not os.path.exists(source):
            print("demo: %s missing (scripts/setup demo installs sonic-pi-samples)" % source)
            continue
        y, r = sf.read(source, dtype="float32", always_2d=True)
        mono = np.concatenate([y.mean(axis=1), np.zeros(r, dtype=np.float32)])
        path = os.path.join(out, "input-%s.wav" % slug(name))
        sf.write(path, mono, r, subtype="FLOAT")
        inputs.append((slug(name), title, path, mono, r, strongest_partial(mono, r),
                       "strongest partial"))

    env = dict(os.environ, LV2_PATH=lv2dir)
    sections = []
    for preset_uri, label, comment, values in presets:
        is_default = label == "Default"
        name = "Defaults" if is_default else label
        if is_default:
            comment = "No control set: the plugin's port defaults (the \"Default\" preset)."
        controls = [] if is_default else sum((["-c", s, "%g" % values[s]] for s in SYMBOLS), [])
        rows = []
        for key, title, path, x, rate, (times, freqs), line_label in inputs:
            stem = "%s--%s" % (slug(name), key)
            wav = os.path.join(out, stem + ".wav")
            subprocess.run(["lv2apply", "-i", path, "-o", wav] + controls + [uri], check=True,
                           env=env)
            y, _ = sf.read(wav, dtype="float32", always_2d=True)
            mix = y.mean(axis=1)
            ratio = 2.0 ** (values["pitch1"] / 12.0)
            frame_ms = 1000.0 * FRAME[values["economy"] > 0.5] / rate
            late = max(values["delay1"], frame_ms) / 1000.0

            fig, (ax_in, ax_out) = plt.subplots(1, 2, figsize=(13, 4.6), sharey=True)
            spectrogram(ax_in, x, rate, "Input: " + title)
            dots = key != "phrase"
            draw_line(ax_in, times, freqs, dots, color="#40e0ff", lw=1.5, label=line_label)
            ax_in.legend(loc="upper right", fontsize=8)
            spectrogram(ax_out, mix, rate, "Output (left + right): " + name)
            if values["wet1"] > -60.0:
                draw_line(ax_out, times + late, freqs * ratio, dots, color="#60ff80", lw=1.6,
                          ls="--",
                          label="expected: %s %+g st, %.1f ms late" % (
                              line_label, values["pitch1"], 1000.0 * late))
                ax_out.legend(loc="upper right", fontsize=8)
            fig.suptitle(describe(values), fontsize=9)
            fig.tight_layout()
            fig.savefig(os.path.join(out, stem + ".png"), dpi=90)
            plt.close(fig)
            rows.append((title, stem))
        sections.append((name, comment, values, rows))
        print("  %-24s %s" % (name, describe(values)))

    with open(os.path.join(out, "index.html"), "w") as page:
        e = html.escape
        page.write("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                   "<title>Tarnwick demo</title>\n<style>\n"
                   "body{font-family:sans-serif;max-width:1240px;margin:1em auto;padding:0 1em}\n"
                   "img{width:100%;border:1px solid #ccc}\n"
                   "figure{margin:1em 0 2em}\nfigcaption{margin:.3em 0}\n"
                   "td,th{padding:.1em .8em;text-align:left}\n</style></head><body>\n"
                   "<h1>Tarnwick: the presets, heard and seen</h1>\n"
                   "<p>Each picture shows the input's spectrogram on the left and the "
                   "output's on the right; the dashed line is where the shifted voice "
                   "should be: the input's pitch moved by the Pitch control and delayed "
                   "by the Delay control, or by the engine's frame when Delay is shorter. "
                   "For the phrase the line is the pitch it was sung at; for the recordings, "
                   "chords with no single pitch, the circles mark the strongest partial of "
                   "each moment, which moves by the same interval. "
                   "Notes are marked A1 ... A7 on the left.</p>\n<h2>Inputs</h2>\n<ul>\n")
        for key, title, path, *_ in inputs:
            page.write("<li>%s<br><audio controls preload=\"none\" src=\"%s\"></audio></li>\n"
                       % (e(title), e(os.path.basename(path))))
        page.write("</ul>\n<p>Settings: %s</p>\n" % " &middot; ".join(
            "<a href=\"#%s\">%s</a>" % (slug(name), e(name)) for name, *_ in sections))
        for name, comment, values, rows in sections:
            page.write("<h2 id=\"%s\">%s</h2>\n<p>%s</p>\n<table><tr>" % (
                slug(name), e(name), e(comment)))
            page.write("".join("<th>%s</th>" % e(NAMES[s]) for s in SYMBOLS) + "</tr><tr>")
            page.write("".join("<td>%s</td>" % e(("on" if values[s] > 0.5 else "off")
                                                if s == "economy" else
                                                "%g %s" % (values[s], UNITS[s]))
                               for s in SYMBOLS) + "</tr></table>\n")
            for title, stem in rows:
                page.write("<figure><figcaption>%s, through <b>%s</b><br>"
                           "<audio controls preload=\"none\" src=\"%s.wav\"></audio>"
                           "</figcaption><img src=\"%s.png\" alt=\"%s through %s\"></figure>\n"
                           % (e(title), e(name), e(stem), e(stem), e(title), e(name)))
        page.write("</body></html>\n")


if __name__ == "__main__":
    main()
