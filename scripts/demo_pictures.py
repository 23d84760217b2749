"""The demo's pictures: spectrograms that show where each sound sits between
left and right, the pitch the shifted voice should have, and where a
recording stops sounding."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

LOWEST, HIGHEST = 32.0, 8000.0
RANGE_DB = 80.0
# Left, centre and right as colours of about the same lightness, told apart
# with either kind of red-green colour blindness.
LEFT = np.array([0.30, 0.62, 1.00])
CENTRE = np.array([0.80, 0.80, 0.76])
RIGHT = np.array([1.00, 0.55, 0.12])
NOTES = [("A1", 55), ("A2", 110), ("A3", 220), ("A4", 440), ("A5", 880), ("A6", 1760),
         ("A7", 3520)]


def sounding_end(signals, rate, floor_db=-60.0):
    """Seconds until the last 10 ms window that is louder than `floor_db`
    below the loudest window of any of the signals (mono or stereo arrays):
    where the picture of all of them can stop."""
    window = max(1, rate // 100)
    envelopes = []
    for x in signals:
        x = x.reshape(len(x), -1)
        n = len(x) // window * window
        power = (x[:n] ** 2).sum(axis=1).reshape(-1, window).mean(axis=1)
        envelopes.append(power)
    top = max(e.max() for e in envelopes)
    last = 0
    for e in envelopes:
        loud = np.nonzero(e > top * 10.0 ** (floor_db / 10.0))[0]
        if len(loud):
            last = max(last, loud[-1] + 1)
    return last * window / rate


def loudest_pitch(x, rate):
    """The loudest pitch between 70 Hz and 1.5 kHz, per frame, where the
    input is loud. A chord has no single pitch, but every note of it moves
    by the same interval, so this one marks where the shifted voice must
    show up."""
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


def stereo_spectrogram(ax, x, rate, seconds, title, fine=False):
    """Brightness is loudness (80 dB from black to full), colour is where the
    sound sits: blue left, grey centre, orange right. A mono signal is drawn
    as centred. The frequency axis is in octaves, marked at each A; `fine`
    doubles the frequency resolution and stops at 2 kHz, for telling close
    low notes apart."""
    x = x.reshape(len(x), -1)
    left, right = x[:, 0], x[:, -1]
    n = (4096 if rate > 40000 else 2048) * (2 if fine else 1)
    hop = n // 16
    window = np.hanning(n)
    frames = int(np.ceil(seconds * rate / hop))

    def stft(s):
        padded = np.concatenate([np.zeros(n // 2), s, np.zeros(n + frames * hop)])
        return np.fft.rfft(np.array([padded[i * hop:i * hop + n] * window
                                     for i in range(frames)]), axis=1).T

    pl, pr = np.abs(stft(left)) ** 2, np.abs(stft(right)) ** 2
    power = pl + pr
    db = 10.0 * np.log10(power + 1e-12)
    level = np.clip((db - (db.max() - RANGE_DB)) / RANGE_DB, 0.0, 1.0)
    balance = (pr - pl) / (power + 1e-30)
    # Onto a grid even in octaves, so that a note is as tall low as high.
    f = np.fft.rfftfreq(n, 1.0 / rate)
    rows = np.geomspace(LOWEST, HIGHEST, 480)
    pick = np.clip(np.searchsorted(f, rows), 1, len(f) - 1)
    pick -= (rows - f[pick - 1]) < (f[pick] - rows)
    level, balance = level[pick], balance[pick]
    tint = np.where(balance[..., None] < 0.0,
                    CENTRE + (LEFT - CENTRE) * -balance[..., None],
                    CENTRE + (RIGHT - CENTRE) * balance[..., None])
    ax.imshow(tint * level[..., None], origin="lower", aspect="auto", interpolation="nearest",
              extent=(-0.5 * hop / rate, (frames - 0.5) * hop / rate, np.log2(LOWEST),
                      np.log2(HIGHEST)))
    ax.set_xlim(0.0, seconds)
    top = 2000.0 if fine else HIGHEST
    notes = [(name, hz) for name, hz in NOTES if hz < top]
    ax.set_yticks([np.log2(hz) for _, hz in notes])
    ax.set_yticklabels([name for name, _ in notes])
    ax.set_ylim(np.log2(LOWEST), np.log2(top))
    ax.set_xlabel("seconds")
    ax.set_title(title, fontsize=10)


def balance_key(fig, rect):
    """A strip that reads the colours: left, centre, right."""
    ax = fig.add_axes(rect)
    b = np.linspace(-1.0, 1.0, 256)[None, :, None]
    ax.imshow(np.where(b < 0, CENTRE + (LEFT - CENTRE) * -b, CENTRE + (RIGHT - CENTRE) * b),
              aspect="auto", extent=(-1, 1, 0, 1))
    ax.set_yticks([])
    ax.set_xticks([-1, 0, 1])
    ax.set_xticklabels(["left", "centre", "right"], fontsize=8)
    ax.tick_params(length=0, pad=2)
    ax.set_ylabel("colour:  ", fontsize=8, rotation=0, ha="right", va="center")


def draw_pitch(ax, times, freqs, dots, **style):
    """A pitch track over a spectrogram; 0 Hz where there is no pitch."""
    y = np.where(freqs > 0.0, np.log2(np.maximum(freqs, 1e-9)), np.nan)
    if dots:
        style.pop("ls", None)
        ax.plot(times, y, ls="none", marker="o", ms=3.5, mfc="none", **style)
    else:
        ax.plot(times, y, **style)


def new_figure(panels):
    fig, axes = plt.subplots(1, panels, figsize=(6.5 * panels, 5.1), sharey=True, squeeze=False)
    return fig, list(axes[0])


def save(fig, path, subtitle):
    fig.suptitle(subtitle, fontsize=9)
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    balance_key(fig, (0.80, 0.045, 0.17, 0.025))
    fig.savefig(path, dpi=90)
    plt.close(fig)
