#!/usr/bin/env python3
"""Renders a sung phrase and a few recordings through the built bundle, for
the port defaults, for every factory preset and for a few settings of the
demo's own, and writes for each pair one WAV file, one picture (input and
output spectrograms side by side, coloured by where each sound sits between
left and right, with the pitch the shifted voice should have drawn over the
output) and one page, index.html, that shows the pictures beside players
for the sound.

    demo.py BUILD_DIR OUT_DIR

The phrase comes from tools/make_signal (with the pitch it was sung at); the
recordings are Debian's sonic-pi-samples (CC0). Rendering is done by lilv's
lv2apply, as any host would load the plugin: by its URI on LV2_PATH. What
the bundle lacks (the stereo companion, a control) is skipped with a note
on the page.
"""

import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf

import demo_pictures as pictures
from demo_lv2 import Bundle

MONO_PATH = "/plugins/tarnwick"
STEREO_PATH = "/plugins/tarnwick-stereo"
UNITS = {"pitch1": "st", "delay1": "ms", "dry": "dB", "wet1": "dB", "pan1": "%",
         "feedback1": "%", "lowcut1": "Hz", "highcut1": "Hz"}
# The repeats' cuts at their off settings.
CUTS_OFF = {"lowcut1": 20.0, "highcut1": 20000.0}
# Not a sound setting: presets and the demo leave the bypass alone.
UNSHOWN = {"enabled"}

SAMPLES = "/usr/share/sonic-pi/samples"
RECORDINGS = [
    ("guit_em9", "Guitar, E minor 9 chord (sonic-pi-samples, CC0)"),
    ("guit_e_fifths", "Guitar, fifths on E (sonic-pi-samples, CC0)"),
    ("ambi_choir", "Choir, one sung chord (sonic-pi-samples, CC0)"),
]
# Two mono recordings placed apart, so that the stereo plugin's keeping of
# each side shows beside the shifted voice it makes from their sum.
DUO = [("guit_harmonics", -60.0), ("guit_e_slide", 60.0)]
DUO_TITLE = ("Guitar duo in stereo: harmonics on the left, a slide on the right "
             "(sonic-pi-samples, CC0), through Tarnwick Stereo")

DETAIL_INPUT = "guit-em9"
# A real voice for Keep Formants off and on: the spoken "front center" of
# Debian's alsa-utils when it is there, else the sung choir.
SPOKEN = "/usr/share/sounds/alsa/Front_Center.wav"
FORMANT_INPUTS = ("front-center", "ambi-choir")


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def pan_apart(x, pan):
    """A mono signal placed at `pan` percent with the plugin's own
    constant-power law."""
    angle = np.pi / 4.0 * (1.0 + pan / 100.0)
    return np.stack([x * np.cos(angle), x * np.sin(angle)], axis=1)


def read_recording(name):
    y, rate = sf.read(os.path.join(SAMPLES, name + ".flac"), dtype="float32", always_2d=True)
    return y, rate


def shown_value(symbol, port, v):
    if "toggled" in port["properties"]:
        return "on" if v > 0.5 else "off"
    if symbol in ("dry", "wet1") and v <= port["minimum"]:
        return "off"
    if CUTS_OFF.get(symbol) == v:
        return "off"
    return "%g %s" % (v, UNITS.get(symbol, ""))


def describe(controls, values):
    return ["%s %s" % (port["name"], shown_value(s, port, values[s]))
            for s, port in controls.items() if s not in UNSHOWN]


class Demo:
    def __init__(self, build, out):
        self.build, self.out = build, out
        self.bundle = Bundle(os.path.join(build, "lv2"))
        self.mono = next(u for u in self.bundle.uris if u.endswith(MONO_PATH))
        self.stereo = next((u for u in self.bundle.uris if u.endswith(STEREO_PATH)), None)
        self.controls = self.bundle.controls(self.mono)
        self.scratch = tempfile.mkdtemp(prefix="tarnwick-demo-")
        self.latencies = {}
        self.notes = []

    def full_values(self, values):
        v = {s: p["default"] for s, p in self.controls.items()}
        v.update(values)
        return v

    def latency(self, rate, values):
        """The engine's latency in samples for these settings, measured once
        per engine and rate (an engine's frame is the plugin's business)."""
        engine = ("detail" if values.get("detail", 0.0) > 0.5 else
                  "economy" if values["economy"] > 0.5 else "full")
        if (rate, engine) not in self.latencies:
            pick = {s: values[s] for s in ("economy", "detail") if s in self.controls}
            self.latencies[(rate, engine)] = self.bundle.measure_latency(
                self.mono, self.scratch, rate, pick)
        return self.latencies[(rate, engine)]

    def inputs(self):
        inputs = []
        phrase = os.path.join(self.out, "input-phrase.wav")
        track = os.path.join(self.out, "input-phrase-pitch.txt")
        subprocess.run([os.path.join(self.build, "tools", "make_signal"), "--pitch", track,
                        "voice", phrase], check=True)
        x, rate = sf.read(phrase, dtype="float32")
        data = np.loadtxt(track)
        inputs.append(dict(key="phrase", uri=self.mono, path=phrase, x=x, rate=rate,
                           title="Sung phrase: melody with vibrato, harmonics, consonants "
                           "and a rest", track=(data[:, 0], data[:, 1]), what="sung pitch",
                           dots=False))
        for name, title in RECORDINGS:
            if not os.path.exists(os.path.join(SAMPLES, name + ".flac")):
                self.notes.append("%s is missing (scripts/setup demo installs "
                                  "sonic-pi-samples)." % name)
                continue
            y, rate = read_recording(name)
            # The plugin's input is mono.
            x = y.mean(axis=1)
            path = os.path.join(self.out, "input-%s.wav" % slug(name))
            sf.write(path, x, rate, subtype="FLOAT")
            inputs.append(dict(key=slug(name), uri=self.mono, path=path, x=x, rate=rate,
                               title=title, track=pictures.loudest_pitch(x, rate),
                               what="loudest pitch", dots=True))
        if os.path.exists(SPOKEN):
            y, rate = sf.read(SPOKEN, dtype="float32", always_2d=True)
            x = y.mean(axis=1)
            path = os.path.join(self.out, "input-front-center.wav")
            sf.write(path, x, rate, subtype="FLOAT")
            inputs.append(dict(key="front-center", uri=self.mono, path=path, x=x, rate=rate,
                               title="Spoken voice, \"front center\" (alsa-utils)",
                               track=pictures.loudest_pitch(x, rate), what="loudest pitch",
                               dots=True))
        if self.stereo is None:
            self.notes.append("The guitar duo in stereo is not rendered: the bundle has no "
                              "Tarnwick Stereo (%s)." % (self.mono[:-len(MONO_PATH)]
                                                         + STEREO_PATH))
        elif all(os.path.exists(os.path.join(SAMPLES, n + ".flac")) for n, _ in DUO):
            parts = [(read_recording(n), pan) for n, pan in DUO]
            rate = parts[0][0][1]
            length = max(len(y) for (y, _), _ in parts)
            x = sum(pan_apart(np.pad(y.mean(axis=1), (0, length - len(y))), pan)
                    for (y, _), pan in parts).astype(np.float32)
            path = os.path.join(self.out, "input-guitar-duo.wav")
            sf.write(path, x, rate, subtype="FLOAT")
            # The stereo plugin shifts the sum of its sides.
            inputs.append(dict(key="guitar-duo", uri=self.stereo, path=path, x=x, rate=rate,
                               title=DUO_TITLE, track=pictures.loudest_pitch(x.mean(axis=1),
                                                                             rate),
                               what="loudest pitch", dots=True))
        return inputs

    def render(self, item, values, stem):
        """Renders one input with one setting and returns the output, cut
        where input and output have both stopped sounding, and that time."""
        # Room for the tail: the engine's frame, the delay and the repeats
        # until they are 60 dB down.
        full = self.full_values(values)
        seconds = 1.0 + full["delay1"] / 1000.0
        feedback = full.get("feedback1", 0.0) / 100.0
        if feedback > 0.0:
            seconds += (full["delay1"] / 1000.0 + 0.05) * np.log(1e-3) / np.log(feedback)
        rate = item["rate"]
        x = item["x"]
        padded = np.concatenate([x, np.zeros((int(seconds * rate),) + x.shape[1:], x.dtype)])
        source = os.path.join(self.scratch, "in.wav")
        target = os.path.join(self.scratch, "out.wav")
        sf.write(source, padded, rate, subtype="FLOAT")
        self.bundle.render(item["uri"], source, target, values)
        y, _ = sf.read(target, dtype="float32", always_2d=True)
        end = min(len(y) / rate, pictures.sounding_end([padded, y], rate) + 0.1)
        y = y[:int(end * rate)]
        sf.write(os.path.join(self.out, stem + ".wav"), y, rate, subtype="FLOAT")
        return y, end

    def expected(self, ax, item, values):
        """Draws where the shifted voice should sit: the input's pitch moved
        by Pitch, at the Delay (never earlier than the engine's frame), and
        each repeat one delay later, a further shift up or down when the
        repeats cascade."""
        if values["wet1"] <= self.controls["wet1"]["minimum"]:
            return
        times, freqs = item["track"]
        ratio = 2.0 ** (values["pitch1"] / 12.0)
        late = max(values["delay1"] / 1000.0,
                   self.latency(item["rate"], values) / item["rate"])
        feedback = values.get("feedback1", 0.0) / 100.0
        cascade = values.get("cascade1", 1.0) > 0.5
        label = "where the shifted voice should sit: the %s, %s, %.0f ms later" % (
            item["what"], interval(values["pitch1"]), 1000.0 * late)
        repeat, level = 1, 1.0
        while level >= 0.05 and repeat <= 16:
            shift = ratio ** repeat if cascade else ratio
            pictures.draw_pitch(ax, times + repeat * late, freqs * shift, item["dots"],
                                color="#60ff80", lw=1.6, ls="--", label=label)
            label = None
            if feedback <= 0.0 or (cascade and not 25.0 < freqs.max() * shift < 8000.0):
                break
            repeat += 1
            level *= feedback
        if repeat > 1:
            ax.plot([], [], ls="none", label="then its repeats, %.0f ms apart, %s" % (
                1000.0 * late, "each shifted once more" if cascade else "all at that pitch"))
        ax.legend(loc="best", fontsize=8, framealpha=0.7)

    def picture(self, item, outputs, subtitle, path, fine=False):
        """The input beside one output per (title, values, signal, end)."""
        end = max(o[3] for o in outputs)
        fig, axes = pictures.new_figure(1 + len(outputs))
        pictures.stereo_spectrogram(axes[0], item["x"], item["rate"], end,
                                    "Input: " + item["title"].split(" (")[0], fine)
        pictures.draw_pitch(axes[0], *item["track"], item["dots"], color="#40e0ff", lw=1.5,
                            label="its %s" % item["what"])
        axes[0].legend(loc="best", fontsize=8, framealpha=0.7)
        for ax, (title, values, y, _) in zip(axes[1:], outputs):
            pictures.stereo_spectrogram(ax, y, item["rate"], end, title, fine)
            self.expected(ax, item, values)
        pictures.save(fig, path, subtitle)

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        inputs = self.inputs()
        settings = []
        for label, comment, values in self.bundle.presets():
            if label == "Default":
                settings.append(("Defaults", "No control set: the plugin's port defaults "
                                 "(the \"Default\" preset).", {}))
            else:
                settings.append((label, comment, values))

        sections = []
        for name, comment, values in settings:
            full = self.full_values(values)
            rows = []
            for item in inputs:
                lacking = [s for s in values if s not in self.bundle.controls(item["uri"])]
                if lacking:
                    self.notes.append("%s through %s is not rendered: that plugin has no %s "
                                      "control." % (item["key"], name, " or ".join(lacking)))
                    continue
                stem = "%s--%s" % (slug(name), item["key"])
                y, end = self.render(item, values, stem)
                self.picture(item, [("Output: " + name, full, y, end)],
                             ", ".join(describe(self.controls, full)),
                             os.path.join(self.out, stem + ".png"))
                rows.append((item["title"], [("Output", stem)], stem))
            sections.append((name, comment, [full], rows))
            print("  %-24s %s" % (name, ", ".join(describe(self.controls, full))))
        sections += self.detail_section(inputs)
        sections += self.cuts_section(inputs, settings)
        sections += self.formant_section(inputs)
        self.page(inputs, sections)
        shutil.rmtree(self.scratch)

    def detail_section(self, inputs):
        item = next((i for i in inputs if i["key"] == DETAIL_INPUT), None)
        if item is None:
            return []
        if "detail" not in self.controls:
            self.notes.append("Detail off and on is not rendered: the plugin has no detail "
                              "control.")
            return []
        outputs, players = [], []
        for on in (0.0, 1.0):
            values = {"detail": on}
            stem = "detail-%s--%s" % ("on" if on else "off", item["key"])
            y, end = self.render(item, values, stem)
            outputs.append(("Output: defaults, Detail %s" % ("on" if on else "off"),
                            self.full_values(values), y, end))
            players.append(("Detail %s" % ("on" if on else "off"), stem))
        full = self.full_values({})
        self.picture(item, outputs, ", ".join(
            p for p in describe(self.controls, full) if not p.startswith("Detail")),
                     os.path.join(self.out, "detail--%s.png" % item["key"]), fine=True)
        print("  %-24s %s" % ("Detail off and on", item["key"]))
        return [("Detail off and on", "The defaults with Detail off and on: Detail's longer "
                 "frame tells close notes of a chord apart, and low notes come out cleaner; "
                 "the shifted voice comes a little later.", [o[1] for o in outputs],
                 [(item["title"], players, "detail--%s" % item["key"])])]

    def cuts_section(self, inputs, settings):
        """Falling Fourths with its low cut and without, on the sung phrase:
        without it the repeats fall into a rumble, with it they fade."""
        preset = next((v for name, _, v in settings if name == "Falling Fourths"), None)
        item = next((i for i in inputs if i["key"] == "phrase"), None)
        if preset is None or item is None:
            return []
        if "lowcut1" not in self.controls:
            self.notes.append("Falling Fourths with and without its low cut is not rendered: "
                              "the plugin has no lowcut1 control.")
            return []
        outputs, players = [], []
        for cut in (False, True):
            values = dict(preset)
            if not cut:
                values["lowcut1"] = CUTS_OFF["lowcut1"]
            stem = "falling-fourths-%s--%s" % ("low-cut" if cut else "no-cut", item["key"])
            y, end = self.render(item, values, stem)
            title = "with its low cut (%g Hz)" % preset["lowcut1"] if cut else "without a low cut"
            outputs.append(("Output: Falling Fourths " + title, self.full_values(values), y, end))
            players.append(("Falling Fourths " + title, stem))
        full = self.full_values(preset)
        self.picture(item, outputs, ", ".join(
            p for p in describe(self.controls, full) if not p.startswith("Repeats Low Cut")),
                     os.path.join(self.out, "falling-fourths-cut--%s.png" % item["key"]))
        print("  %-24s %s" % ("Falling Fourths, cut", item["key"]))
        return [("Falling Fourths before and after its low cut", "The preset without "
                 "Repeats Low Cut and with it: each repeat a fourth lower than the one before; "
                 "without the cut the low repeats pile up as rumble, with it each one is "
                 "leaner than the last and they fade.", [o[1] for o in outputs],
                 [(item["title"], players, "falling-fourths-cut--%s" % item["key"])])]

    def formant_section(self, inputs):
        item = next((i for k in FORMANT_INPUTS for i in inputs if i["key"] == k), None)
        if item is None or "formant1" not in self.controls:
            self.notes.append("Keep Formants off and on is not rendered: no voice recording, "
                              "or the plugin has no formant1 control.")
            return []
        outputs, players = [], []
        for on in (0.0, 1.0):
            values = {"formant1": on}
            stem = "formant-%s--%s" % ("on" if on else "off", item["key"])
            y, end = self.render(item, values, stem)
            outputs.append(("Output: defaults, Keep Formants %s" % ("on" if on else "off"),
                            self.full_values(values), y, end))
            players.append(("Keep Formants %s" % ("on" if on else "off"), stem))
        full = self.full_values({})
        self.picture(item, outputs, ", ".join(
            p for p in describe(self.controls, full) if not p.startswith("Keep Formants")),
                     os.path.join(self.out, "formant--%s.png" % item["key"]), fine=True)
        print("  %-24s %s" % ("Keep Formants off and on", item["key"]))
        return [("Keep Formants off and on", "The defaults (an octave down) with Keep Formants "
                 "off and on: off, the voice's formants fall with its pitch and it sounds like "
                 "a giant; on, they stay where the voice had them and it sounds like a lower "
                 "voice.", [o[1] for o in outputs],
                 [(item["title"], players, "formant--%s" % item["key"])])]

    def page(self, inputs, sections):
        e = html.escape
        with open(os.path.join(self.out, "index.html"), "w") as page:
            page.write(
                "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                "<title>Tarnwick demo</title>\n<style>\n"
                "body{font-family:sans-serif;max-width:1300px;margin:1em auto;padding:0 1em}\n"
                "img{width:100%;border:1px solid #ccc}\n"
                "figure{margin:1em 0 2em}\nfigcaption{margin:.3em 0}\n"
                ".note{color:#844}\n.player{display:inline-block;margin:.3em 1.5em .3em 0}\n"
                "td,th{padding:.1em .8em;text-align:left}\n</style></head><body>\n"
                "<h1>Tarnwick: the presets, heard and seen</h1>\n"
                "<p>Each picture shows the input's spectrogram on the left and the "
                "output's on the right, with the notes A1 ... A7 marked. Brightness is "
                "loudness; colour is where the sound sits: <b style=\"color:#4d9eff\">blue"
                "</b> on the left, grey in the centre, <b style=\"color:#e08010\">orange</b> "
                "on the right, so Shifted Pan shows as the shifted voice's colour.</p>\n"
                "<p>The green dashed line (circles for the recordings) is where the "
                "shifted voice's pitch should sit: the input's pitch moved by the Pitch "
                "control (an octave up doubles it, an octave down halves it, a fifth up "
                "is half as high again), and later by the Delay, or by the engine's own "
                "short wait when Delay is shorter. For the phrase the input's pitch is the "
                "note as it was sung; a chord has no single pitch, so there it is the "
                "loudest pitch heard at each moment, which moves by the same interval as "
                "every other note of the chord. With repeats, each one is drawn again "
                "one Delay later. Each picture ends where the sound has died away.</p>\n"
                "<h2>Inputs</h2>\n<ul>\n")
            # preload="metadata": the browser reads each file's header, so a
            # player shows its length before it is played.
            for item in inputs:
                page.write("<li>%s<br><audio controls preload=\"metadata\" src=\"%s\"></audio>"
                           "</li>\n" % (e(item["title"]), e(os.path.basename(item["path"]))))
            page.write("</ul>\n")
            for note in self.notes:
                page.write("<p class=\"note\">%s</p>\n" % e(note))
            page.write("<p>Settings: %s</p>\n" % " &middot; ".join(
                "<a href=\"#%s\">%s</a>" % (slug(name), e(name)) for name, *_ in sections))
            shown = [s for s in self.controls if s not in UNSHOWN]
            # A section's values: one set per player; a control that differs
            # between them shows each value.
            def cell(s, values):
                shown = [shown_value(s, self.controls[s], v[s]) for v in values]
                return " / ".join(dict.fromkeys(shown))

            for name, comment, values, rows in sections:
                page.write("<h2 id=\"%s\">%s</h2>\n<p>%s</p>\n<table><tr>" % (
                    slug(name), e(name), e(comment)))
                page.write("".join("<th>%s</th>" % e(self.controls[s]["name"]) for s in shown)
                           + "</tr><tr>")
                page.write("".join("<td>%s</td>" % e(cell(s, values)) for s in shown)
                           + "</tr></table>\n")
                for title, outputs, picture in rows:
                    players = "".join(
                        "<span class=\"player\">%s<br><audio controls preload=\"metadata\" "
                        "src=\"%s.wav\" title=\"%s\"></audio></span> " % (e(label), e(stem), e(label))
                        for label, stem in outputs)
                    page.write("<figure><figcaption>%s, through <b>%s</b><br>%s</figcaption>"
                               "<img src=\"%s.png\" alt=\"%s through %s\"></figure>\n"
                               % (e(title), e(name), players, e(picture), e(title), e(name)))
            page.write("</body></html>\n")


def interval(semitones):
    names = {0: "at the same pitch", 12: "an octave up", -12: "an octave down",
             7: "a fifth up", -7: "a fifth down", 5: "a fourth up", -5: "a fourth down"}
    return names.get(semitones, "%+g semitones" % semitones)


def main():
    build, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    Demo(build, out).run()


if __name__ == "__main__":
    main()
