"""mirvo serve end to end, in headless Chromium driven by Selenium: plan an
observation on the page, read the plotted points back from it, and check
them against `mirvo simulate` of the observation file the page downloads.
The screenshot stays in the build tree as serve-page.png."""

import datetime
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import numpy as np
import pytest

import mirvo

webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")


def _browser():
    chromium = os.environ.get("MIRVO_CHROMIUM") or shutil.which("chromium") \
        or shutil.which("chromium-browser")
    driver = os.environ.get("MIRVO_CHROMEDRIVER") or shutil.which("chromedriver")
    if not chromium or not driver:
        pytest.skip("chromium and chromium-driver are needed (scripts/deps.sh installs them; "
                    "MIRVO_CHROMIUM and MIRVO_CHROMEDRIVER name others)")
    return chromium, driver


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    program = os.environ.get("MIRVO_PROGRAM")
    if not program:
        pytest.skip("MIRVO_PROGRAM names no mirvo program")
    process = subprocess.Popen([program, "serve", "--port", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    if not line.startswith("mirvo serve: http://"):
        process.kill()
        pytest.fail(f"mirvo serve did not start: {line}{process.stderr.read()}")
    url = line.split()[2]
    yield url
    process.terminate()
    process.wait(timeout=10)
    folder = line.split("files live in ")[1].rstrip(")\n")
    assert not os.path.exists(folder), "the server left its temporary folder behind"


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    chromium, driver_path = _browser()
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="mirvo-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--window-size=1600,1050"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    downloads = tmp_path_factory.mktemp("downloads")
    driver.execute_cdp_cmd("Page.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(downloads)})
    driver.downloads = downloads
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)


def _updated(driver, after, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        count = driver.execute_script("return Number(document.body.dataset.updated || 0)")
        if count > after and not driver.execute_script("return !!window.mirvoPending"):
            return count
        time.sleep(0.05)
    raise AssertionError("the page did not update")


def _set(driver, selector, value):
    driver.execute_script(
        "const e = document.querySelector(arguments[0]); e.value = arguments[1];"
        "e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));",
        selector, value)


def _change(driver, changes):
    before = driver.execute_script("return Number(document.body.dataset.updated || 0)")
    for selector, value in changes:
        _set(driver, selector, value)
    time.sleep(0.3)  # past the page's pause before it asks the server
    return _updated(driver, before)


def _download(driver, button, suffix, timeout=60):
    before = set(driver.downloads.iterdir())
    driver.find_element("id", button).click()
    end = time.time() + timeout
    while time.time() < end:
        new = [p for p in set(driver.downloads.iterdir()) - before
               if p.suffix == suffix and p.stat().st_size > 0]
        if new:
            time.sleep(0.2)
            return new[0]
        time.sleep(0.05)
    raise AssertionError(f"no {suffix} file was downloaded")


def test_plan_on_the_page_matches_the_program(server, browser, program, tmp_path):
    browser.get(server)
    _updated(browser, 0)
    # Six stations, ten hour angles, ten channels: the size the page must
    # answer within a second.
    _change(browser, [("[name='array.file']", "array6.adf"),
                      ("[name='target.name']", "PLAN 1"),
                      ("[name='target.ra']", "14:03:49.40"),
                      ("[name='target.dec']", "-60:22:22.9"),
                      ("[name='observation.hour_angles.start']", "-2.25"),
                      ("[name='observation.hour_angles.stop']", "2.25"),
                      ("[name='observation.hour_angles.step']", "0.5"),
                      ("[name='spectrum.ref_wavelength']", "2.0"),
                      ("[name='spectrum.step']", "0.04"),
                      ("[name='spectrum.channels']", "10"),
                      (".component select.kind", "disk")])
    _change(browser, [("[data-key='source[1].diameter']", "1.0")])
    views = browser.execute_script("return window.mirvoViews")
    assert "error" not in views, views.get("error")
    report = views["report"]
    assert (report["station_count"], report["time_groups"], report["channels"]) == (6, 10, 10)
    elapsed = browser.execute_script("return document.getElementById('status').textContent")
    assert elapsed.endswith(" ms") and int(elapsed.split()[0]) < 1000, elapsed

    plotted = browser.execute_script(
        "const uv = document.getElementById('plot-uv').data[0];"
        "const v2 = document.getElementById('plot-vis2').data[0];"
        "return {u: uv.x, v: uv.y, vis2: v2.y};")

    toml = _download(browser, "get-toml", ".toml")
    simulated = tmp_path / "simulated.fits"
    run = subprocess.run([program, "simulate", str(toml), "-o", str(simulated)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    data = mirvo.read(simulated)
    vis2 = data.vis2[0]
    # The page's numbers went through JSON as doubles of the file's float32.
    np.testing.assert_allclose(plotted["u"], vis2.ucoord, rtol=1e-6, atol=1e-6)
    np.testing.assert_allclose(plotted["v"], vis2.vcoord, rtol=1e-6, atol=1e-6)
    np.testing.assert_allclose(np.array(plotted["vis2"], dtype=float), vis2.vis2data.ravel(),
                               rtol=1e-6, atol=1e-7)

    _set(browser, "#oifits-version", "2")
    fits = _download(browser, "get-oifits", ".fits")
    downloaded = mirvo.read(fits)
    assert downloaded.version == 2
    np.testing.assert_array_equal(downloaded.vis2[0].vis2data, vis2.vis2data)
    np.testing.assert_array_equal(downloaded.t3[0].t3phi, data.t3[0].t3phi)

    # A second model: the χ² that separates a 1.0 mas disk from a 1.1 mas one.
    browser.find_element("id", "compare").click()
    _updated(browser, browser.execute_script("return Number(document.body.dataset.updated)") - 1)
    _change(browser, [("#second .component select.kind", "disk"),
                      ("[data-key='second[1].diameter']", "1.1")])
    chi2 = browser.execute_script("return window.mirvoViews.chi2")
    assert chi2 and chi2["total"] > 0
    assert "χ²" in browser.find_element("id", "chi2").text

    shot = pathlib.Path.cwd() / "serve-page.png"
    browser.save_screenshot(str(shot))
    assert shot.stat().st_size > 10000


def test_an_impossible_value_shows_the_programs_message(server, browser, examples):
    browser.get(server)
    _updated(browser, 0)
    _change(browser, [("[name='target.dec']", "-95")])
    shown = browser.execute_script(
        "return document.querySelector(\".error[data-for='target.dec']\").textContent")
    plan = browser.execute_script("return window.mirvoViews")
    assert plan["field"] == "target.dec"
    observation = {"array": {"file": str(examples / "array4.adf"), "name": "DEMO4",
                             "center": [1899652.403, -5121687.306, -3286149.742]},
                   "target": {"name": "X", "ra": "13:25:11.58", "dec": -95},
                   "observation": {"night": datetime.date(2025, 4, 10),
                                   "hour_angles": [0.0]},
                   "spectrum": {"ref_wavelength": 1.55, "step": 0.04, "channels": 6},
                   "source": [{"kind": "point"}]}
    with pytest.raises(mirvo.Error) as expected:
        mirvo.simulate(observation, os.devnull)
    assert shown == str(expected.value)
    assert "bad" in browser.find_element("css selector", "[name='target.dec']").get_attribute(
        "class")
