"""The endpoints of mirvo serve, called through aiohttp's test client: the
views agree with mirvo.simulate of the downloaded observation file,
refusals carry the program's message and name the field, and the server
answers only this computer and writes only into its own folder."""

import asyncio
import copy
import datetime
import json
import os
import tomllib

import numpy as np
import pytest

import mirvo

aiohttp = pytest.importorskip("aiohttp", reason="python3-aiohttp is not installed")
from aiohttp.test_utils import TestClient, TestServer  # noqa: E402

from mirvo.serve import app as serve_app  # noqa: E402


def call(folder, requests):
    """Runs `requests(client)` against a fresh application in `folder`."""
    async def main():
        async with TestClient(TestServer(serve_app.make_app(str(folder)))) as client:
            return await requests(client)
    return asyncio.run(main())


def post(folder, path, body, **kw):
    async def requests(client):
        answer = await client.post(path, json=body, **kw)
        data = await answer.read()
        return answer.status, answer.headers, data
    return call(folder, requests)


@pytest.fixture
def plan(examples):
    with open(examples / "binary4.toml", "rb") as f:
        document = tomllib.load(f)
    return serve_app._plan_of(document)


def program_observation(plan, examples):
    sections = copy.deepcopy(plan)
    sections["array"]["file"] = str(examples / sections["array"]["file"])
    try:
        sections["observation"]["night"] = datetime.date.fromisoformat(
            sections["observation"]["night"])
    except ValueError:
        pass  # an impossible date stays text, as the page sends it
    return sections


def test_setup_offers_the_bundled_files_kinds_and_noise(tmp_path):
    async def requests(client):
        return await (await client.get("/api/setup")).json()
    setup = call(tmp_path, requests)
    assert setup["arrays"]["array4.adf"] == ["N1", "N2", "N3", "N4"]
    assert len(setup["arrays"]["array6.adf"]) == 6
    assert {"binary4", "ldstar6", "spotted6"} <= set(setup["examples"])
    kinds = {k["name"]: k["keys"] for k in setup["kinds"]}
    assert kinds["binary"] == ["ratio", "separation", "pa"] and "image" in kinds
    noise = {p["name"]: p for p in setup["noise"]}
    assert noise["teldiam"]["default"] == 1.0 and noise["teldiam"]["unit"] == "m"
    assert "vinst" not in noise  # worked out by the set-up, not set


def test_views_are_the_downloaded_files_simulation(tmp_path, plan):
    status, _, body = post(tmp_path, "/api/plan", {"plan": plan})
    views = json.loads(body)
    assert status == 200, views
    status, headers, text = post(tmp_path, "/api/download/observation", {"plan": plan})
    assert status == 200 and "attachment" in headers["Content-Disposition"]
    observation = tmp_path / "downloaded.toml"
    observation.write_bytes(text)
    report = mirvo.simulate(observation, tmp_path / "again.fits")
    data = mirvo.read(tmp_path / "again.fits")
    vis2, t3 = data.vis2[0], data.t3[0]
    for name, expected in [("u", vis2.ucoord), ("v", vis2.vcoord)]:
        np.testing.assert_array_equal(views["uv"][name], expected)
    np.testing.assert_array_equal(views["vis2"]["value"], vis2.vis2data.ravel())
    np.testing.assert_array_equal(views["vis2"]["error"], vis2.vis2err.ravel())
    np.testing.assert_array_equal(views["t3"]["value"], t3.t3phi.ravel())
    assert views["report"]["rows"] == report["rows"] == 30
    assert views["report"]["perturbed"]

    status, headers, fits = post(tmp_path, "/api/download/oifits", {"plan": plan, "oifits": 2})
    assert status == 200
    (tmp_path / "page.fits").write_bytes(fits)
    page = mirvo.read(tmp_path / "page.fits")
    assert page.version == 2
    np.testing.assert_array_equal(page.vis2[0].vis2data, vis2.vis2data)


def test_the_night_view_agrees_with_the_programs_altitudes(tmp_path, plan):
    views = json.loads(post(tmp_path, "/api/plan", {"plan": plan})[2])
    night = views["night"]
    np.testing.assert_allclose(night["observed_hour_angle"], [-2, -1, 0, 1, 2], atol=1e-5)
    low, high = views["report"]["altitudes"]
    assert min(night["observed_altitude"]) == pytest.approx(low, abs=1e-4)
    assert max(night["observed_altitude"]) == pytest.approx(high, abs=1e-4)
    # April at latitude -31: the Sun is up about 11 of the 24 hours.
    up = np.mean(np.array(night["sun"]) > 0) * 24
    assert 10 < up < 12.5

    # A limit the target never reaches: the program's refusal, and still
    # the night to show where the target stands.
    plan["observation"]["min_altitude"] = 89.0
    status, _, body = post(tmp_path, "/api/plan", {"plan": plan})
    views = json.loads(body)
    assert status == 400 and views["field"] == "observation.hour_angles"
    assert "never rises to 89 deg" in views["error"]
    assert max(views["night"]["observed_altitude"]) == pytest.approx(high, abs=1e-4)


# The sky of the night view, held against astropy's apparent place (its
# IERS download off, polar motion left out as the program leaves it out):
# (site latitude, east longitude, height; target ra, dec, equinox, pmra,
# pmdec, parallax; UTC; UT1 - UTC).
SKIES = [
    ((-24.6272, -70.4042, 2635.0), (83.82, -5.39, 2000.0, 0, 0, 0), "2025-04-10T23:40", 0.0),
    ((52.9, 6.6, 20.0), (37.95, 89.26, 2000.0, 44.5, -11.9, 7.5), "2031-09-15T02:10", 0.0),
    ((19.8207, -155.4681, 4205.0), (178.9, -10.2, 2025.0, 0, 0, 0), "2012-06-30T09:00", 0.4),
]


@pytest.mark.filterwarnings("ignore")  # astropy on the age of its leap-second table
@pytest.mark.parametrize("site,target,utc,dut1", SKIES)
def test_the_night_views_sky_is_the_apparent_place(site, target, utc, dut1):
    from astropy.utils import iers
    iers.conf.auto_download = False
    import astropy.units as u
    from astropy.coordinates import (AltAz, Distance, EarthLocation, FK5, HADec, SkyCoord,
                                     erfa_astrom, get_sun)
    from astropy.time import Time

    location = EarthLocation.from_geodetic(site[1] * u.deg, site[0] * u.deg, site[2] * u.m)
    centre = [c.to_value(u.m) for c in location.geocentric]
    time = Time(utc, scale="utc")
    time.delta_ut1_utc = dut1
    ra, dec, equinox, pmra, pmdec, parallax = target
    frame = "icrs" if equinox == 2000.0 else FK5(equinox=Time(equinox, format="jyear"))
    motion = {}
    if parallax:
        motion = dict(pm_ra_cosdec=pmra * u.mas / u.yr, pm_dec=pmdec * u.mas / u.yr,
                      distance=Distance(parallax=parallax * u.mas), obstime=Time("J2000.0"))
    coord = SkyCoord(ra * u.deg, dec * u.deg, frame=frame, **motion)
    if motion:
        coord = coord.apply_space_motion(new_obstime=time)
    saved = erfa_astrom.get_polar_motion
    erfa_astrom.get_polar_motion = lambda t: (np.zeros(np.shape(t.jd)),) * 2
    try:
        hadec = coord.transform_to(HADec(obstime=time, location=location, pressure=0))
        altaz = coord.transform_to(AltAz(obstime=time, location=location, pressure=0))
        sun = get_sun(time).transform_to(AltAz(obstime=time, location=location, pressure=0))
    finally:
        erfa_astrom.get_polar_motion = saved

    place = mirvo._mirvo.CataloguePlace(*target)
    observer = mirvo._mirvo.Observer(centre, dut1)
    hour_angle, _, altitude = mirvo._mirvo.sight_target(place, observer, [time.mjd])
    assert abs((hour_angle[0] - hadec.ha.hour + 12) % 24 - 12) * 3600 * 15 < 1.0  # arcsec
    assert abs(altitude[0] - altaz.alt.deg) * 3600 < 1.0
    assert mirvo._mirvo.sun_altitude(observer, [time.mjd])[0] == pytest.approx(sun.alt.deg,
                                                                               abs=0.01)
    latitude, longitude, height = mirvo._mirvo.site_of(centre)
    assert (latitude, longitude, height) == pytest.approx(site, abs=1e-6)

    # A moment found for an hour angle has the target at that hour angle.
    transit = mirvo._mirvo.transit_near_midnight(place, observer, np.floor(time.mjd))
    mjd, high, _ = mirvo._mirvo.moments_at_hour_angles(place, observer, transit, [-3.0, 2.5])
    again, _, seen = mirvo._mirvo.sight_target(place, observer, mjd)
    np.testing.assert_allclose(again, [-3.0, 2.5], atol=1e-7)
    np.testing.assert_allclose(seen, high, atol=1e-9)


SKY_REFUSALS = [
    # (call, part of the message)
    (lambda m: m.Observer([1.0, 2.0, 3.0]), "from the Earth's centre"),
    (lambda m: m.Observer([6378137.0, 0.0]), "three numbers"),
    (lambda m: m.Observer([6378137.0, 0.0, 0.0], float("nan")), "dut1"),
    (lambda m: m.CataloguePlace(10.0, 95.0), "declination"),
    (lambda m: m.CataloguePlace(10.0, 5.0, parallax=float("inf")), "parallax"),
    (lambda m: m.sun_altitude(m.Observer([6378137.0, 0.0, 0.0]), [60000.0, float("nan")]),
     "mjd [1]"),
]


@pytest.mark.parametrize("call,expected", SKY_REFUSALS)
def test_the_sky_refuses_bad_values_in_one_line(call, expected):
    with pytest.raises(mirvo.Error) as refused:
        call(mirvo._mirvo)
    assert expected in str(refused.value) and "\n" not in str(refused.value)


def test_the_chi2_that_separates_two_models(tmp_path, plan, examples):
    second = [dict(plan["source"][0], separation=6.6)]
    views = json.loads(post(tmp_path, "/api/plan", {"plan": plan, "second": second})[2])
    chi2 = views["chi2"]
    # Independently: both models simulated without noise on the same
    # coverage, their difference over the noisy file's errors.
    exact = []
    for source in (plan["source"], second):
        sections = program_observation(plan, examples)
        sections["instrument"] = {"name": "NONE"}
        sections.pop("noise")
        sections["source"] = source
        mirvo.simulate(sections, tmp_path / "exact.fits")
        exact.append(mirvo.read(tmp_path / "exact.fits"))
    mirvo.simulate(program_observation(plan, examples), tmp_path / "noisy.fits")
    noisy = mirvo.read(tmp_path / "noisy.fits")
    d2 = (exact[1].vis2[0].vis2data - exact[0].vis2[0].vis2data) / noisy.vis2[0].vis2err
    dphi = np.mod(exact[1].t3[0].t3phi - exact[0].t3[0].t3phi + 180, 360) - 180
    d3 = dphi / noisy.t3[0].t3phierr
    assert chi2["vis2"] == pytest.approx(np.sum(d2 ** 2), rel=1e-4)
    assert chi2["t3"] == pytest.approx(np.sum(d3 ** 2), rel=1e-3, abs=1e-6)
    assert (chi2["vis2_points"], chi2["t3_points"]) == (30 * 6, 15 * 6)

    same = json.loads(post(tmp_path, "/api/plan", {"plan": plan, "second": plan["source"]})[2])
    assert same["chi2"]["total"] == pytest.approx(0, abs=1e-9)


REFUSALS = [
    # (where, value, field)
    ("target.ra", "05:74:32", "target.ra"),
    ("spectrum.ref_wavelength", 1600.0, "spectrum.ref_wavelength"),
    ("noise.teldiam", "abc", "noise.teldiam"),
    ("array.stations", ["N1", "X9"], "array.stations"),
    ("observation.night", "2025-02-30", "observation.night"),
]


@pytest.mark.parametrize("where,value,field", REFUSALS)
def test_refusals_carry_the_programs_message_and_field(tmp_path, plan, examples, where, value,
                                                       field):
    section, key = where.split(".")
    plan[section][key] = value
    status, _, body = post(tmp_path, "/api/plan", {"plan": plan})
    answer = json.loads(body)
    assert status == 400 and answer["field"] == field
    sections = program_observation(plan, examples)
    with pytest.raises(mirvo.Error) as expected:
        mirvo.simulate(sections, tmp_path / "never.fits")
    assert answer["error"] == str(expected.value).replace(str(examples / "array4.adf"),
                                                           str(serve_app.BUNDLED) + "/array4.adf")
    assert not (tmp_path / "never.fits").exists()


BAD_REQUESTS = [
    # (path, body, status, field or a part of the message)
    ("/api/plan", {"plan": {"array": {"file": "../../etc/passwd"}}}, 400, "array.file"),
    ("/api/plan", {"plan": {"array": {"file": "none.adf"}}}, 400, "array.file"),
    ("/api/plan", {"plan": {"bogus": {}}}, 400, "bogus"),
    ("/api/plan", {"plan": "text"}, 400, "JSON object"),
    ("/api/plan", {"plan": {"source": [{"kind": "image", "file": "/etc/hostname"}]}}, 400,
     "source[1].file"),
    ("/api/download/oifits", {"plan": {}, "oifits": 3}, 400, "output.oifits"),
]


@pytest.mark.parametrize("path,body,status,expected", BAD_REQUESTS)
def test_bad_requests_are_refused_in_one_line(tmp_path, path, body, status, expected):
    code, _, answer = post(tmp_path, path, body)
    answer = json.loads(answer)
    assert code == status
    assert expected in (answer.get("field") or "") + answer["error"]
    assert "\n" not in answer["error"]


def test_the_server_outlives_bad_input_and_keeps_to_its_folder(tmp_path, plan):
    folder = tmp_path / "server"
    outside = set(os.listdir(tmp_path))

    async def requests(client):
        broken = await client.post("/api/plan", data=b"{not json",
                                   headers={"Content-Type": "application/json"})
        form = aiohttp.FormData()
        form.add_field("file", b"N1        0.0   0.0   0.0\nN2       10.0   0.0   0.0\n",
                       filename="../../mine.adf")
        upload = await client.post("/api/upload?kind=adf", data=form)
        form = aiohttp.FormData()
        form.add_field("file", b"x", filename="picture.png")
        wrong = await client.post("/api/upload?kind=image", data=form)
        form = aiohttp.FormData()
        form.add_field("file", b"SIMPLE  = not a fits file", filename="real.fits")
        unreadable = await client.post("/api/upload?kind=oifits", data=form)
        mine = dict(plan, array=dict(plan["array"], file="mine.adf", stations=["N1", "N2"]))
        planned = await client.post("/api/plan", json={"plan": mine})
        return (broken.status, await upload.json(), wrong.status, unreadable.status,
                await planned.json())

    broken, uploaded, wrong, unreadable, planned = call(folder, requests)
    assert broken == 400 and wrong == 400 and unreadable == 400
    assert uploaded == {"name": "mine.adf", "kind": "adf", "stations": ["N1", "N2"]}
    assert planned["report"]["baselines"] == 1
    assert set(os.listdir(tmp_path)) == outside | {"server"}
    assert sorted(os.listdir(folder / "uploads")) == ["mine.adf"]


@pytest.mark.parametrize("headers", [{"Host": "evil.example:8765"},
                                     {"Origin": "http://evil.example"}])
def test_requests_for_other_hosts_and_sites_are_refused(tmp_path, plan, headers):
    status, _, body = post(tmp_path, "/api/plan", {"plan": plan}, headers=headers)
    assert status == 403 and "error" in json.loads(body)


def test_the_coverage_of_an_uploaded_real_file(tmp_path, plan, examples):
    sections = program_observation(plan, examples)
    mirvo.simulate(sections, tmp_path / "real.fits")
    real = mirvo.read(tmp_path / "real.fits")

    async def requests(client):
        form = aiohttp.FormData()
        form.add_field("file", (tmp_path / "real.fits").read_bytes(), filename="real.fits")
        summary = await (await client.post("/api/upload?kind=oifits", data=form)).json()
        like = {"like": "real.fits", "instrument": {"name": "NONE"},
                "source": [{"kind": "disk", "diameter": 3.0}]}
        views = await (await client.post("/api/plan", json={"plan": like})).json()
        text = await (await client.post("/api/download/observation", json={"plan": like})).text()
        return summary, views, text

    summary, views, text = call(tmp_path / "server", requests)
    assert summary["rows"] == 30 and summary["targets"] == ["HD 000001"]
    np.testing.assert_array_equal(views["uv"]["u"], real.vis2[0].ucoord)
    assert "night" not in views and "--like real.fits" in text
    assert "[array]" not in text
