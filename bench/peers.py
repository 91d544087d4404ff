"""mirvo against its peers on the everyday paths, side by side.

Every line runs mirvo's way and the peer's way of the same work in turn,
round after round (interleaved, so that a busy moment of a shared machine
falls on both), and prints the medians and their ratio mirvo / peer (below
1: mirvo is faster). Not run by CI: a full run takes a few minutes.

    env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \\
        PYTHONPATH=build/release/python /usr/bin/python3 bench/peers.py \\
        --program build/release/tools/mirvo/mirvo [--rounds 7] [--only vis,fit] [--large]
        [--kinds disk,binary]

numpy's BLAS must see the real processor: the two OPENBLAS variables some
environments set would slow the numpy peers, so they are unset for this
command only. Peers: numpy and SciPy (closed forms with scipy.special,
least_squares with an analytic Jacobian), emcee with a vectorised numpy
log-probability, fitsio for reading; all from Debian (python3-scipy,
python3-emcee, python3-fitsio). A peer that is not installed is skipped.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import mirvo

MAS = np.pi / (180 * 3600 * 1000)  # radians per milliarcsecond
POINTS = 1_000_000
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def clock(function):
    """Wall and CPU seconds of one call."""
    wall, cpu = time.perf_counter(), time.process_time()
    function()
    return time.perf_counter() - wall, time.process_time() - cpu


def report(name, mirvo_times, peer_times, peer_name, note=""):
    m = statistics.median(t for t, _ in mirvo_times)
    cpu = statistics.median(c for _, c in mirvo_times)
    line = f"{name:34s} mirvo {m * 1e3:10.3f} ms"
    if peer_times:
        p = statistics.median(t for t, _ in peer_times)
        line += f"   {peer_name:28s} {p * 1e3:10.3f} ms   ratio {m / p:7.3f}"
    else:
        line += f"   {peer_name:28s} {'-':>10s}"
    line += f"   cpu/wall {cpu / m:5.2f}"
    print(line + (f"   {note}" if note else ""), flush=True)


def interleave(rounds, mirvo_call, peer_call):
    mirvo_times, peer_times = [], []
    for r in range(rounds):
        # Alternate which goes first, so neither always meets a warm cache.
        pair = [(mirvo_call, mirvo_times), (peer_call, peer_times)]
        for call, times in (pair if r % 2 == 0 else pair[::-1]):
            if call is not None:
                times.append(clock(call))
    return mirvo_times, peer_times


# ---- Model values -----------------------------------------------------------

def uv_points():
    rng = np.random.default_rng(1)
    return (rng.uniform(-130, 130, POINTS), rng.uniform(-130, 130, POINTS),
            rng.uniform(1.5e-6, 2.4e-6, POINTS))


def numpy_disk(rho, diameter):
    from scipy.special import j1
    x = np.pi * diameter * rho
    with np.errstate(invalid="ignore", divide="ignore"):
        value = np.where(x == 0, 1.0, 2 * j1(x) / x)
    return value


GAUSSIAN = -np.pi ** 2 / (4 * np.log(2))


def rotated(uc, vc, pa):
    """The frequencies along the major and the minor axis of a component at
    position angle `pa` (degrees, east of north)."""
    t = np.radians(pa)
    return uc * np.sin(t) + vc * np.cos(t), uc * np.cos(t) - vc * np.sin(t)


def value_cases(frequency):
    """(name, components, peer, peer name): every kind the package offers,
    and a sum of two with an offset, each against its closed form."""
    from scipy.special import j0, j1, k0

    def gaussian():
        _, _, rho = frequency()
        return np.exp(-(np.pi * 1.5 * rho) ** 2 / (4 * np.log(2)))

    def disk():
        _, _, rho = frequency()
        return numpy_disk(rho, 1.2)

    def two_disks():
        uc, vc, rho = frequency()
        second = numpy_disk(rho, 0.5) * np.exp(-2j * np.pi * (uc * 5.0 + vc * 3.0))
        return (numpy_disk(rho, 1.2) + 0.3 * second) / 1.3

    def point():
        uc, vc, _ = frequency(radius=False)
        return np.exp(-2j * np.pi * (uc * 2.0 - vc * 1.0))

    def elliptical_gaussian():
        uc, vc, _ = frequency(radius=False)
        a, b = rotated(uc, vc, 30.0)
        return np.exp(GAUSSIAN * ((2.0 * a) ** 2 + (1.0 * b) ** 2))

    def annulus():
        _, _, rho = frequency()
        c = 3.0 ** 2 / (3.0 ** 2 - 1.0 ** 2)
        return c * numpy_disk(rho, 3.0) + (1 - c) * numpy_disk(rho, 1.0)

    def exponential_disk():
        _, _, rho = frequency()
        return (1 + (0.9 * rho / np.log(2)) ** 2) ** -1.5

    def k0_profile():
        _, _, rho = frequency()
        return k0(np.pi * 0.7 * rho)

    def exponential_visibility():
        _, _, rho = frequency()
        return np.exp(-np.pi * 0.6 * rho / 0.5098245739936829)

    def elliptical_disk():
        uc, vc, _ = frequency(radius=False)
        a, b = rotated(uc, vc, 120.0)
        return numpy_disk(np.hypot(3.0 * a, 1.4 * b), 1.0)

    def ring():
        _, _, rho = frequency()
        return j0(np.pi * 2.2 * rho)

    def limb_darkened_disk():
        # Intensity 1 - a (1 - mu) - b (1 - mu)^2: the uniform, linear and
        # quadratic terms' transforms, J2 by the recurrence from J0 and J1.
        _, _, rho = frequency()
        x = np.pi * 2.4 * rho
        lin, quad = 0.45, 0.2
        c, d, e = 1 - lin - quad, lin + 2 * quad, -quad
        jx = j1(x)
        j2 = 2 * jx / x - j0(x)
        linear = (np.sin(x) / x - np.cos(x)) / x ** 2  # spherical j1(x) / x
        return (c * jx / x + d * linear + 2 * e * j2 / x ** 2) / (c / 2 + d / 3 + e / 4)

    def binary():
        uc, vc, _ = frequency(radius=False)
        a, _ = rotated(uc, vc, 60.0)
        return (1 + 0.4 * np.exp(-2j * np.pi * 1.5 * a)) / 1.4

    return [
        ("Model.visibility disk 1e6", [{"kind": "disk", "diameter": 1.2}], disk,
         "numpy + scipy j1"),
        ("Model.visibility gaussian 1e6", [{"kind": "gaussian", "fwhm": 1.5}], gaussian,
         "numpy"),
        ("Model.visibility two disks 1e6",
         [{"kind": "disk", "diameter": 1.2},
          {"kind": "disk", "diameter": 0.5, "x": 5.0, "y": 3.0, "flux": 0.3}],
         two_disks, "numpy + scipy j1"),
        ("Model.visibility point, offset 1e6", [{"kind": "point", "x": 2.0, "y": -1.0}], point,
         "numpy"),
        ("Model.visibility elliptical gaussian",
         [{"kind": "elliptical_gaussian", "major_fwhm": 2.0, "minor_fwhm": 1.0, "pa": 30.0}],
         elliptical_gaussian, "numpy"),
        ("Model.visibility annulus 1e6",
         [{"kind": "annulus", "outer_diameter": 3.0, "inner_diameter": 1.0}], annulus,
         "numpy + scipy j1"),
        ("Model.visibility exponential disk",
         [{"kind": "exponential_disk", "size": 0.9}], exponential_disk, "numpy"),
        ("Model.visibility k0 profile 1e6", [{"kind": "k0_profile", "size": 0.7}], k0_profile,
         "numpy + scipy k0"),
        ("Model.visibility exponential vis.",
         [{"kind": "exponential_visibility", "size": 0.6}], exponential_visibility, "numpy"),
        ("Model.visibility elliptical disk",
         [{"kind": "elliptical_disk", "major_diameter": 3.0, "minor_diameter": 1.4,
           "pa": 120.0}], elliptical_disk, "numpy + scipy j1"),
        ("Model.visibility ring 1e6", [{"kind": "ring", "diameter": 2.2}], ring,
         "numpy + scipy j0"),
        ("Model.visibility limb-darkened disk",
         [{"kind": "limb_darkened_disk", "diameter": 2.4, "linear": 0.45, "quadratic": 0.2}],
         limb_darkened_disk, "numpy + scipy j0, j1"),
        ("Model.visibility binary 1e6",
         [{"kind": "binary", "ratio": 0.4, "separation": 1.5, "pa": 60.0}], binary, "numpy"),
    ]


def bench_values(rounds, kinds=None):
    u, v, wavelength = uv_points()

    def frequency(radius=True):
        # The radius only for the peers that use it.
        uc, vc = u / wavelength * MAS, v / wavelength * MAS
        return uc, vc, np.hypot(uc, vc) if radius else None

    for name, components, peer, peer_name in value_cases(frequency):
        if kinds and components[0]["kind"] not in kinds:
            continue
        model = mirvo.Model(components)
        mine = model.visibility(u, v, wavelength)
        theirs = peer()
        note = f"max |difference| {np.max(np.abs(mine - theirs)):.1e}"
        report(name, *interleave(rounds, lambda: model.visibility(u, v, wavelength), peer),
               peer_name, note)
        try:
            model.visibility(u[:1], v[:1], wavelength[:1], threads=1)
        except TypeError:
            continue  # a mirvo without the threads= keyword
        report(name + ", 1 thread",
               *interleave(rounds, lambda: model.visibility(u, v, wavelength, threads=1), peer),
               peer_name)


# ---- A fit from a good start -----------------------------------------------

TRUTH = {"d0": 1.2, "x": 5.0, "y": 3.0, "f1": 0.3, "d1": 0.5}
START = {"d0": 1.25, "x": 5.05, "y": 2.95, "f1": 0.28, "d1": 0.45}
NAMES = ("source[1].diameter", "source[2].x", "source[2].y", "source[2].flux",
         "source[2].diameter")


def components(p):
    return [{"kind": "disk", "diameter": p["d0"]},
            {"kind": "disk", "diameter": p["d1"], "x": p["x"], "y": p["y"], "flux": p["f1"]}]


def simulate_fit_data(program, folder):
    """The six-station night of the fit tests: 6 hour angles x 15 baselines
    x 8 channels (720 V2) and 960 closure phases, with noise."""
    with open(os.path.join(SOURCE, "tests", "support", "fit_observation.toml")) as f:
        text = f.read()
    text = text.replace("@EXAMPLES@", os.path.join(SOURCE, "examples")).replace("@SEED@", "7")
    text = text.replace("step = 1.0", "step = 1.2")
    # A simulation's fluxes scale its visibilities: the truth normalised.
    truth = components(TRUTH)
    for c in truth:
        c["flux"] = c.get("flux", 1.0) / (1 + TRUTH["f1"])
    text += "\n" + mirvo.Model(truth).to_toml()
    path = os.path.join(folder, "fit_observation.toml")
    with open(path, "w") as f:
        f.write(text)
    out = os.path.join(folder, "fit_data.fits")
    subprocess.run([program, "simulate", path, "-o", out, "-q"], check=True,
                   capture_output=True)
    return out


def scipy_fit(data):
    """least_squares on the same V2 and closure phases, analytic Jacobian."""
    from scipy.optimize import least_squares
    from scipy.special import j0, j1

    vis2, t3 = data.vis2[0], data.t3[0]
    lam = vis2.eff_wave
    ok2 = ~vis2.flag & np.isfinite(vis2.vis2data)
    u2 = (vis2.ucoord[:, None] / lam)[ok2] * MAS
    v2 = (vis2.vcoord[:, None] / lam)[ok2] * MAS
    y2, e2 = vis2.vis2data[ok2], vis2.vis2err[ok2]
    lam3 = t3.eff_wave
    ok3 = ~t3.flag & np.isfinite(t3.t3phi)
    ua = (t3.u1coord[:, None] / lam3)[ok3] * MAS
    va = (t3.v1coord[:, None] / lam3)[ok3] * MAS
    ub = (t3.u2coord[:, None] / lam3)[ok3] * MAS
    vb = (t3.v2coord[:, None] / lam3)[ok3] * MAS
    y3, e3 = t3.t3phi[ok3], t3.t3phierr[ok3]
    uu = np.concatenate([u2, ua, ub, ua + ub])
    vv = np.concatenate([v2, va, vb, va + vb])
    rho = np.hypot(uu, vv)
    n2, n3 = len(u2), len(ua)

    def disk(d):
        x = np.pi * d * rho
        value = 2 * j1(x) / x
        return value, 2 * (j0(x) - value) / d

    def model(p):
        d0, x, y, f1, d1 = p
        a, da = disk(d0)
        b, db = disk(d1)
        phase = np.exp(-2j * np.pi * (uu * x + vv * y))
        total = 1 + f1
        value = (a + f1 * b * phase) / total
        slopes = [da / total, f1 * b * phase * (-2j * np.pi * uu) / total,
                  f1 * b * phase * (-2j * np.pi * vv) / total, (b * phase - value) / total,
                  f1 * db * phase / total]
        return value, slopes

    def split(z):
        return z[:n2], z[n2:n2 + n3], z[n2 + n3:n2 + 2 * n3], z[n2 + 2 * n3:]

    def residuals(p):
        value, _ = model(p)
        base, one, two, three = split(value)
        cp = np.degrees(np.angle(one * two * np.conj(three)))
        wrapped = (cp - y3 + 180) % 360 - 180
        return np.concatenate([(np.abs(base) ** 2 - y2) / e2, wrapped / e3])

    def jacobian(p):
        value, slopes = model(p)
        base, one, two, three = split(value)
        columns = []
        for s in slopes:
            sb, s1, s2, s3 = split(s)
            dv2 = 2 * np.real(np.conj(base) * sb) / e2
            dcp = np.degrees(np.imag(s1 / one) + np.imag(s2 / two) - np.imag(s3 / three)) / e3
            columns.append(np.concatenate([dv2, dcp]))
        return np.array(columns).T

    start = np.array([START[k] for k in ("d0", "x", "y", "f1", "d1")])

    def run():
        return least_squares(residuals, start, jac=jacobian, method="lm")

    return run, n2, n3


def bench_fit(rounds, program, folder):
    path = simulate_fit_data(program, folder)
    data = mirvo.read(path)
    start = mirvo.Model(components(START))

    def mine():
        return mirvo.fit(path, start, free=NAMES, threads=1)

    peer = None
    note = ""
    try:
        peer, n2, n3 = scipy_fit(data)
        ours, theirs = mine(), peer()
        note = (f"{n2} V2 + {n3} closure phases, 5 parameters; chi2 mirvo {ours.chi2:.2f}, "
                f"SciPy {2 * theirs.cost:.2f}")
    except ImportError:
        pass
    report("fit from a good start (1 thread)", *interleave(rounds, mine, peer),
           "SciPy least_squares, jac", note)
    return path, data


# ---- Sampling --------------------------------------------------------------

def bench_emcee(path, data, steps):
    try:
        import emcee
    except ImportError:
        print("emcee                              (python3-emcee not installed)")
        return
    vis2 = data.vis2[0]
    lam = vis2.eff_wave
    ok = ~vis2.flag & np.isfinite(vis2.vis2data)
    u = np.broadcast_to(vis2.ucoord[:, None], ok.shape)[ok]
    v = np.broadcast_to(vis2.vcoord[:, None], ok.shape)[ok]
    w = np.broadcast_to(lam[None, :], ok.shape)[ok]
    y, e = vis2.vis2data[ok], vis2.vis2err[ok]
    walkers = 32
    keys = ("d0", "x", "y", "f1", "d1")
    rng = np.random.default_rng(3)
    start = np.array([TRUTH[k] for k in keys]) * (1 + 1e-3 * rng.standard_normal((walkers, 5)))

    def mirvo_log_probability(p):
        if np.any(p[[0, 3, 4]] <= 0):
            return -np.inf
        model = mirvo.Model(components(dict(zip(keys, p))))
        return -0.5 * np.sum(((np.abs(model.visibility(u, v, w)) ** 2 - y) / e) ** 2)

    from scipy.special import j1
    uc, vc = u / w * MAS, v / w * MAS
    rho = np.hypot(uc, vc)

    def numpy_log_probability(p):
        # All walkers at once: p is (walkers, 5).
        d0, x, yy, f1, d1 = (p[:, k, None] for k in range(5))
        a = 2 * j1(np.pi * d0 * rho) / (np.pi * d0 * rho)
        b = 2 * j1(np.pi * d1 * rho) / (np.pi * d1 * rho)
        value = (a + f1 * b * np.exp(-2j * np.pi * (uc * x + vc * yy))) / (1 + f1)
        lp = -0.5 * np.sum(((np.abs(value) ** 2 - y) / e) ** 2, axis=1)
        return np.where(np.any(p[:, [0, 3, 4]] <= 0, axis=1), -np.inf, lp)

    def run(function, vectorize):
        sampler = emcee.EnsembleSampler(walkers, 5, function, vectorize=vectorize)
        sampler.run_mcmc(start, steps, progress=False)

    times = interleave(1, lambda: run(mirvo_log_probability, False),
                       lambda: run(numpy_log_probability, True))
    report(f"emcee {walkers} walkers x {steps} steps", *times, "vectorised numpy",
           f"{times[0][0][0] / (walkers * steps) * 1e6:.0f} us a call, Model.visibility")
    if not hasattr(mirvo, "LogLikelihood"):
        return
    like = mirvo.LogLikelihood(path, mirvo.Model(components(START)), free=NAMES, use=["v2"])
    note = (f"-chi2/2 at the truth: mirvo {like(start[0]):.3f}, "
            f"numpy {numpy_log_probability(start[:1])[0]:.3f}")
    times = interleave(3, lambda: run(like, True), lambda: run(numpy_log_probability, True))
    report(f"emcee, mirvo.LogLikelihood vectorised", *times, "vectorised numpy", note)


# ---- Reading a large file ---------------------------------------------------

READ_SCRIPT = {
    "mirvo": "import mirvo,sys; d=mirvo.read(sys.argv[1]); "
             "[(t.flag, getattr(t, 'vis2data', None)) for t in d.vis + d.vis2 + d.t3]",
    "fitsio": "import fitsio,sys; f=fitsio.FITS(sys.argv[1]); "
              "[h.read() for h in f[1:]]",
}


def simulate_large(program, folder, large):
    """A file of several tables: 787 MB with --large, else about 100 MB."""
    with open(os.path.join(SOURCE, "tests", "support", "fit_observation.toml")) as f:
        text = f.read()
    text = text.replace("@EXAMPLES@", os.path.join(SOURCE, "examples")).replace("@SEED@", "7")
    text = text.replace("step = 1.0 }", "step = 0.01 }" if large else "step = 0.08 }")
    text = text.replace("channels = 8", "channels = 512").replace("step = 0.05", "step = 0.001")
    text += "\n" + mirvo.Model([{"kind": "disk", "diameter": 1.0}]).to_toml()
    path = os.path.join(folder, "large.toml")
    with open(path, "w") as f:
        f.write(text)
    out = os.path.join(folder, "large.fits")
    subprocess.run([program, "simulate", path, "-o", out, "-q"], check=True,
                   capture_output=True)
    return out


def timed_read(reader, path):
    script = ("import resource,time,sys; t=time.perf_counter(); " + READ_SCRIPT[reader] +
              "; print(time.perf_counter()-t, "
              "resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)")
    run = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True,
                         check=True, env=os.environ)
    seconds, peak = run.stdout.split()
    return float(seconds), int(peak) * 1024


def bench_read(rounds, program, folder, large):
    path = simulate_large(program, folder, large)
    size = os.path.getsize(path)
    try:
        import fitsio  # noqa: F401
        have_peer = True
    except ImportError:
        have_peer = False
    mine, theirs = [], []
    for r in range(rounds):
        order = [("mirvo", mine), ("fitsio", theirs)] if have_peer else [("mirvo", mine)]
        for reader, out in (order if r % 2 == 0 else order[::-1]):
            out.append(timed_read(reader, path))
    peak_m = max(p for _, p in mine)
    note = f"file {size / 1e6:.0f} MB, peak mirvo {peak_m / size:.2f} x file"
    if have_peer:
        note += f", fitsio {max(p for _, p in theirs) / size:.2f} x file"
    report("mirvo.read", [(t, t) for t, _ in mine], [(t, t) for t, _ in theirs], "fitsio",
           note)
    os.remove(path)


# ---- Images ------------------------------------------------------------------

def bench_image(rounds):
    n, scale = 1024, 0.02
    y, x = np.mgrid[0:n, 0:n] - n / 2
    pixels = ((x * scale) ** 2 + (y * scale) ** 2 < 4.0) + 0.1 * np.exp(-(x * x + y * y) / 4e4)
    image = mirvo.Image(pixels, scale, transform="fft")
    rng = np.random.default_rng(5)
    u, v = rng.uniform(-100, 100, 100), rng.uniform(-100, 100, 100)
    w = np.full(100, 2.2e-6)
    image.visibility(u, v, w)

    def peer():
        padded = np.pad(pixels / pixels.sum(), ((0, n), (0, n)))
        grid = np.fft.fftshift(np.fft.fft2(np.fft.ifftshift(padded)))
        # Nearest grid value (a peer of lower accuracy than mirvo's kernel).
        fu = np.rint(u / w * MAS * scale * 2 * n).astype(int) + n
        fv = np.rint(v / w * MAS * scale * 2 * n).astype(int) + n
        return grid[fv, fu]

    report("image 1024^2, repeated, 100 points",
           *interleave(rounds, lambda: image.visibility(u, v, w), peer), "numpy pad + FFT")


# ---- Start-up --------------------------------------------------------------

def bench_startup(rounds, program, folder):
    small = os.path.join(folder, "small.fits")
    subprocess.run([program, "simulate", os.path.join(SOURCE, "examples", "binary4.toml"), "-o",
                    small, "-q"], check=True, capture_output=True)

    def run(*command):
        return lambda: subprocess.run(command, stdout=subprocess.DEVNULL, check=True)

    many = max(20, 4 * rounds)
    true = "/bin/true"
    report("mirvo --version", *interleave(many, run(program, "--version"), run(true)),
           "/bin/true")
    report("mirvo info (small file)", *interleave(many, run(program, "info", small), run(true)),
           "/bin/true")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "release", "tools",
                                                          "mirvo", "mirvo"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--only", default="vis,fit,emcee,read,image,startup",
                        help="comma-separated lines to run")
    parser.add_argument("--kinds", default="",
                        help="comma-separated component kinds of the vis lines (default all)")
    parser.add_argument("--emcee-steps", type=int, default=200)
    parser.add_argument("--large", action="store_true", help="read a 787 MB file")
    options = parser.parse_args()
    only = set(options.only.split(","))
    print(f"mirvo {mirvo.__version__} from {os.path.dirname(mirvo.__file__)}; "
          f"{os.cpu_count()} cores; medians of {options.rounds} interleaved rounds")
    with tempfile.TemporaryDirectory() as folder:
        if "vis" in only:
            bench_values(options.rounds, set(filter(None, options.kinds.split(","))))
        if only & {"fit", "emcee"}:
            path, data = bench_fit(options.rounds if "fit" in only else 1, options.program,
                                   folder)
            if "emcee" in only:
                bench_emcee(path, data, options.emcee_steps)
        if "image" in only:
            bench_image(options.rounds)
        if "read" in only:
            bench_read(min(options.rounds, 5), options.program, folder, options.large)
        if "startup" in only:
            bench_startup(options.rounds, options.program, folder)


if __name__ == "__main__":
    main()
