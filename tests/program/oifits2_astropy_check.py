"""Every kind of OIFITS version 2 file the program writes, read back with
astropy's FITS reader (not the project's) and held against the standard's
tables: keywords and columns, mandatory, conditional and optional, with
their formats, units and allowed values; TIME 0 in the data tables;
VISREFMAP where the visibilities are differential, with the shape and the
content the differential synthesis gives it. The version 1 file of the same
run keeps its times of day.

usage: oifits2_astropy_check.py MIRVO EXAMPLES_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from astropy.io import fits

# The standard's tables (Duvert, Young & Hummel 2017, A&A 597, A8) for the
# tables mirvo writes. A column: name, TFORM letter, repeat ("1", "NWAVE",
# "NWAVE2" for a channel-by-channel matrix, a number), unit (None: any),
# need ("m" mandatory, "o" optional, "d" when AMPTYP or PHITYP is
# differential), allowed texts.
PRIMARY = ["ORIGIN", "DATE", "DATE-OBS", "CONTENT", "TELESCOP", "INSTRUME", "OBSERVER",
           "OBJECT", "INSMODE"]


def data_columns(middle, stations):
    return ([("TARGET_ID", "I", "1", "", "m"), ("TIME", "D", "1", "s", "m"),
             ("MJD", "D", "1", "day", "m"), ("INT_TIME", "D", "1", "s", "m")] + middle +
            [("STA_INDEX", "I", stations, "", "m"), ("FLAG", "L", "NWAVE", "", "m")])


def corrindx(name):
    return ("CORRINDX_" + name, "J", "1", "", "o")


TABLES = {
    "OI_TARGET": {
        "revision": 2,
        "keywords": [],
        "columns": [
            ("TARGET_ID", "I", "1", "", "m"), ("TARGET", "A", "32", "", "m"),
            ("RAEP0", "D", "1", "deg", "m"), ("DECEP0", "D", "1", "deg", "m"),
            ("EQUINOX", "E", "1", "yr", "m"), ("RA_ERR", "D", "1", "deg", "m"),
            ("DEC_ERR", "D", "1", "deg", "m"), ("SYSVEL", "D", "1", "m/s", "m"),
            ("VELTYP", "A", "8", "", "m",
             {"LSR", "HELIOCEN", "BARYCENT", "GEOCENTR", "TOPOCENT", "UNKNOWN"}),
            ("VELDEF", "A", "8", "", "m", {"RADIO", "OPTICAL"}),
            ("PMRA", "D", "1", "deg/yr", "m"), ("PMDEC", "D", "1", "deg/yr", "m"),
            ("PMRA_ERR", "D", "1", "deg/yr", "m"), ("PMDEC_ERR", "D", "1", "deg/yr", "m"),
            ("PARALLAX", "E", "1", "deg", "m"), ("PARA_ERR", "E", "1", "deg", "m"),
            ("SPECTYP", "A", "32", "", "m"), ("CATEGORY", "A", "3", "", "o", {"CAL", "SCI"}),
        ],
    },
    "OI_ARRAY": {
        "revision": 2,
        "keywords": [("ARRNAME", None), ("FRAME", {"GEOCENTRIC", "SKY"}), ("ARRAYX", None),
                     ("ARRAYY", None), ("ARRAYZ", None)],
        "columns": [
            ("TEL_NAME", "A", "16", "", "m"), ("STA_NAME", "A", "16", "", "m"),
            ("STA_INDEX", "I", "1", "", "m"), ("DIAMETER", "E", "1", "m", "m"),
            ("STAXYZ", "D", "3", "m", "m"), ("FOV", "D", "1", "arcsec", "m"),
            ("FOVTYPE", "A", "6", "", "m", {"FWHM", "RADIUS"}),
        ],
    },
    "OI_WAVELENGTH": {
        "revision": 2,
        "keywords": [("INSNAME", None)],
        "columns": [("EFF_WAVE", "E", "1", "m", "m"), ("EFF_BAND", "E", "1", "m", "m")],
    },
    "OI_VIS": {
        "revision": 2,
        "keywords": [("DATE-OBS", None), ("ARRNAME", None), ("INSNAME", None)],
        "optional": [("AMPTYP", {"absolute", "differential", "correlated flux"}),
                     ("PHITYP", {"absolute", "differential"}), ("CORRNAME", None)],
        "columns": data_columns([
            ("VISAMP", "D", "NWAVE", "", "m"), ("VISAMPERR", "D", "NWAVE", "", "m"),
            corrindx("VISAMP"),
            ("VISPHI", "D", "NWAVE", "deg", "m"), ("VISPHIERR", "D", "NWAVE", "deg", "m"),
            corrindx("VISPHI"),
            ("VISREFMAP", "L", "NWAVE2", "", "d"),
            ("RVIS", "D", "NWAVE", None, "o"), ("RVISERR", "D", "NWAVE", None, "o"),
            ("IVIS", "D", "NWAVE", None, "o"), ("IVISERR", "D", "NWAVE", None, "o"),
            ("UCOORD", "D", "1", "m", "m"), ("VCOORD", "D", "1", "m", "m"),
        ], "2"),
    },
    "OI_VIS2": {
        "revision": 2,
        "keywords": [("DATE-OBS", None), ("ARRNAME", None), ("INSNAME", None)],
        "columns": data_columns([
            ("VIS2DATA", "D", "NWAVE", "", "m"), ("VIS2ERR", "D", "NWAVE", "", "m"),
            corrindx("VIS2DATA"),
            ("UCOORD", "D", "1", "m", "m"), ("VCOORD", "D", "1", "m", "m"),
        ], "2"),
    },
    "OI_T3": {
        "revision": 2,
        "keywords": [("DATE-OBS", None), ("ARRNAME", None), ("INSNAME", None)],
        "columns": data_columns([
            ("T3AMP", "D", "NWAVE", "", "m"), ("T3AMPERR", "D", "NWAVE", "", "m"),
            corrindx("T3AMP"),
            ("T3PHI", "D", "NWAVE", "deg", "m"), ("T3PHIERR", "D", "NWAVE", "deg", "m"),
            corrindx("T3PHI"),
            ("U1COORD", "D", "1", "m", "m"), ("V1COORD", "D", "1", "m", "m"),
            ("U2COORD", "D", "1", "m", "m"), ("V2COORD", "D", "1", "m", "m"),
        ], "3"),
    },
    "OI_FLUX": {
        "revision": 1,
        "keywords": [("DATE-OBS", None), ("INSNAME", None), ("CALSTAT", {"C", "U"})],
        "optional": [("ARRNAME", None), ("FOV", None), ("FOVTYPE", {"FWHM", "RADIUS"}),
                     ("CORRNAME", None)],
        "columns": [
            ("TARGET_ID", "I", "1", "", "m"), ("MJD", "D", "1", "day", "m"),
            ("INT_TIME", "D", "1", "s", "m"), ("FLUXDATA", "D", "NWAVE", None, "m"),
            ("FLUXERR", "D", "NWAVE", None, "m"), corrindx("FLUXDATA"),
            ("STA_INDEX", "I", "1", "", "o"), ("FLAG", "L", "NWAVE", "", "m"),
        ],
    },
}
DATA_TABLES = {"OI_VIS", "OI_VIS2", "OI_T3", "OI_FLUX"}


def tform(text):
    """Repeat count and type letter of a TFORM."""
    digits = ""
    for c in text:
        if not c.isdigit():
            return (int(digits) if digits else 1), c
        digits += c
    return int(digits or 1), ""


def problems_of(path):
    problems = []
    with fits.open(path) as hdus:
        primary = hdus[0].header
        for key in PRIMARY:
            if key not in primary:
                problems.append("primary header: %s missing" % key)
        if primary.get("CONTENT") != "OIFITS2":
            problems.append("primary header: CONTENT %r" % primary.get("CONTENT"))
        nwave = {h.header["INSNAME"]: len(h.data) for h in hdus[1:]
                 if h.header.get("EXTNAME") == "OI_WAVELENGTH"}
        targets = {int(i) for h in hdus[1:] if h.header.get("EXTNAME") == "OI_TARGET"
                   for i in h.data["TARGET_ID"]}
        stations = {h.header["ARRNAME"]: {int(i) for i in h.data["STA_INDEX"]}
                    for h in hdus[1:] if h.header.get("EXTNAME") == "OI_ARRAY"}
        for hdu in hdus[1:]:
            extname = hdu.header.get("EXTNAME", "")
            rule = TABLES.get(extname)
            if rule is None:
                continue
            header = hdu.header
            where = extname
            if header.get("OI_REVN") != rule["revision"]:
                problems.append("%s: OI_REVN %r" % (where, header.get("OI_REVN")))
            for key, allowed in rule["keywords"]:
                if key not in header:
                    problems.append("%s: keyword %s missing" % (where, key))
                elif allowed is not None and header[key] not in allowed:
                    problems.append("%s: %s = %r" % (where, key, header[key]))
            for key, allowed in rule.get("optional", []):
                if key in header and allowed is not None and header[key] not in allowed:
                    problems.append("%s: %s = %r" % (where, key, header[key]))
            differential = "differential" in (header.get("AMPTYP"), header.get("PHITYP"))
            n = nwave.get(header.get("INSNAME"), -1)
            if extname in DATA_TABLES and n < 0:
                problems.append("%s: no OI_WAVELENGTH %r" % (where, header.get("INSNAME")))
            names = [c.name for c in hdu.columns]
            for column in rule["columns"]:
                name, letter, repeat, unit, need = column[:5]
                allowed = column[5] if len(column) > 5 else None
                if name not in names:
                    if need == "m" or (need == "d" and differential):
                        problems.append("%s: column %s missing" % (where, name))
                    continue
                index = names.index(name) + 1
                count, kind = tform(header["TFORM%d" % index])
                expected = {"1": 1, "NWAVE": n, "NWAVE2": n * n}.get(repeat)
                expected = int(repeat) if expected is None else expected
                if kind != letter or count != expected:
                    problems.append("%s: column %s is %s, expected %d%s" % (
                        where, name, header["TFORM%d" % index], expected, letter))
                if unit is not None and header.get("TUNIT%d" % index, "") != unit:
                    problems.append("%s: column %s unit %r, expected %r" % (
                        where, name, header.get("TUNIT%d" % index, ""), unit))
                values = hdu.data[name]
                if allowed is not None:
                    for value in values:
                        if value.strip() not in allowed:
                            problems.append("%s: %s = %r" % (where, name, value))
                if repeat == "NWAVE2" and header.get("TDIM%d" % index) != "(%d,%d)" % (n, n):
                    problems.append("%s: VISREFMAP TDIM %r" % (where, header.get("TDIM%d" % index)))
            if extname in ("OI_VIS", "OI_VIS2", "OI_T3") and np.any(hdu.data["TIME"] != 0):
                problems.append("%s: TIME not 0" % where)
            if extname in DATA_TABLES:
                for t in hdu.data["TARGET_ID"]:
                    if int(t) not in targets:
                        problems.append("%s: TARGET_ID %d not in OI_TARGET" % (where, t))
                        break
                known = stations.get(header.get("ARRNAME"))
                if "STA_INDEX" in names and known is not None:
                    if not set(np.ravel(hdu.data["STA_INDEX"]).tolist()) <= known:
                        problems.append("%s: STA_INDEX not in OI_ARRAY" % where)
            if extname == "OI_VIS" and "VISREFMAP" in names:
                problems += refmap_problems(hdu, n)
    return problems


def refmap_problems(hdu, n):
    """VISREFMAP against the differential values: channel j is in the
    reference of channel i exactly when both were measured, i != j and at
    least two channels of the row were."""
    problems = []
    maps = np.asarray(hdu.data["VISREFMAP"], dtype=bool).reshape(-1, n, n)
    phases = np.asarray(hdu.data["VISPHI"], dtype=float).reshape(-1, n)
    flags = np.asarray(hdu.data["FLAG"], dtype=bool).reshape(-1, n)
    for row, (refmap, phase, flag) in enumerate(zip(maps, phases, flags)):
        measured = ~np.isnan(phase) & ~flag
        expected = np.outer(measured, measured) & ~np.eye(n, dtype=bool)
        if measured.sum() < 2:
            expected[:] = False
        if not np.array_equal(refmap, expected):
            problems.append("OI_VIS row %d: VISREFMAP %s, expected %s" % (
                row + 1, refmap.astype(int).tolist(), expected.astype(int).tolist()))
            break
    if not maps.any():
        problems.append("OI_VIS: VISREFMAP all false")
    return problems


def run(mirvo, *arguments):
    result = subprocess.run([mirvo] + list(arguments), capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("mirvo %s failed: %s" % (" ".join(arguments), result.stderr.strip()))


def main():
    mirvo, examples = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        for name in os.listdir(examples):
            source = os.path.join(examples, name)
            if os.path.isfile(source):
                shutil.copy(source, work)
        out = lambda name: os.path.join(work, name)
        kinds = {
            "simulate with noise": ["simulate", out("binary4.toml")],
            "simulate without noise": ["simulate", out("ldstar6.toml")],
            "simulate a cube": ["simulate", out("spotted6.toml")],
            "convert": ["convert", out("table4.uvt"), "-c", out("convert.toml")],
        }
        # The spectrum on request: the same files with OI_FLUX.
        for name in ("binary4.toml", "spotted6.toml"):
            with open(out(name)) as f:
                text = f.read()
            with open(out("flux_" + name), "w") as f:
                f.write(text + "\n[output]\nflux = true\n")
        kinds["simulate with noise and flux"] = ["simulate", out("flux_binary4.toml")]
        kinds["simulate a cube with flux"] = ["simulate", out("flux_spotted6.toml")]
        for kind, arguments in kinds.items():
            path = out(kind.replace(" ", "_") + ".fits")
            run(mirvo, *(arguments + ["-o", path, "--oifits", "2", "-q"]))
            failures += ["%s: %s" % (kind, p) for p in problems_of(path)]
            with fits.open(path) as hdus:
                if ("flux" in kind) != ("OI_FLUX" in [h.name for h in hdus]):
                    failures.append("%s: OI_FLUX %s" % (kind, "missing" if "flux" in kind
                                                        else "unasked for"))
        like, source = out("like.fits"), out("source.toml")
        with open(source, "w") as f:
            f.write('[instrument]\nname = "NONE"\n\n[[source]]\nkind = "disk"\n'
                    'flux = 1.0\ndiameter = 3.0\n')
        run(mirvo, "simulate", source, "--like", out("simulate_with_noise.fits"),
            "-o", like, "--oifits", "2", "-q")
        failures += ["--like: %s" % p for p in problems_of(like)]

        # Version 1 keeps the time of day that version 2 writes as 0.
        one = out("v1.fits")
        run(mirvo, "simulate", out("binary4.toml"), "-o", one, "-q")
        with fits.open(one) as v1, fits.open(out("simulate_with_noise.fits")) as v2:
            for extname in ("OI_VIS", "OI_VIS2", "OI_T3"):
                if v1[extname].header["OI_REVN"] != 1 or not np.all(v1[extname].data["TIME"] > 0):
                    failures.append("version 1 %s: TIME %r" % (extname, v1[extname].data["TIME"]))
                if not np.array_equal(v1[extname].data["MJD"], v2[extname].data["MJD"]):
                    failures.append("version 1 %s: MJD differs from version 2" % extname)
            if v1["OI_TARGET"].columns["TARGET"].format != "16A":
                failures.append("version 1 TARGET %s" % v1["OI_TARGET"].columns["TARGET"].format)
            if "VISREFMAP" in v1["OI_VIS"].columns.names:
                failures.append("version 1 OI_VIS has VISREFMAP")

        # The checker sees what the validators saw in earlier files.
        broken = out("broken.fits")
        with fits.open(out("simulate_with_noise.fits")) as hdus:
            hdus["OI_VIS2"].data["TIME"][:] = 3600.0
            hdus.writeto(broken)
        if not any("OI_VIS2: TIME not 0" in p for p in problems_of(broken)):
            failures.append("the checker misses a non-zero TIME")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
