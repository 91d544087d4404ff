// The sky's half: where the target and the Sun stand at a site, by the
// application core's functions (the apparent place by ERFA), so that the
// night view of `mirvo serve` shows what `mirvo simulate` computes. Arrays
// of moments are worked through with the interpreter unlocked.
#include "bindings.h"
#include "call_guard.h"

#include "app/geometry.h"
#include "app/observation.h"
#include "app/simulate.h"
#include "app/sky.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace mirvo::python {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using app::CataloguePlace;
using app::Observer;

constexpr double radiansToHours = 12.0 / app::pi;
constexpr double radiansToDegrees = 180.0 / app::pi;

void requireFinite(double value, const std::string &what) {
    if (!std::isfinite(value)) throw Failure(what + " is " + std::to_string(value));
}

CataloguePlace makePlace(double ra, double dec, double equinox, double pmRa, double pmDec,
                         double parallax) {
    requireFinite(ra, "the right ascension");
    if (!(std::fabs(dec) <= 90.0))
        throw Failure("the declination is " + std::to_string(dec) + ", outside -90 to +90 degrees");
    const app::Status ok = app::checkEquinox(equinox);
    if (!ok) throw Failure("equinox " + ok.message());
    requireFinite(pmRa, "the proper motion in right ascension");
    requireFinite(pmDec, "the proper motion in declination");
    requireFinite(parallax, "the parallax");
    return {ra, dec, equinox, pmRa, pmDec, parallax};
}

Observer makeObserver(const std::vector<double> &centre, double dut1) {
    if (centre.size() != 3)
        throw Failure("the array centre is X Y Z in metres: three numbers, not " +
                      std::to_string(centre.size()));
    const std::array<double, 3> xyz = {centre[0], centre[1], centre[2]};
    const app::Status ok = app::checkArrayCentre(xyz);
    if (!ok) throw Failure("the array centre " + ok.message());
    requireFinite(dut1, "dut1");
    return {xyz, dut1};
}

// Moments and hour angles are checked before the loops: ERFA would carry a
// NaN through to every value without a word.
void requireFinite(const Doubles &values, const char *what) {
    const double *p = values.data();
    for (py::ssize_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(p[i]))
            throw Failure(std::string(what) + " [" + std::to_string(i) + "] is " +
                          std::to_string(p[i]));
}

py::array_t<double> like(const Doubles &values) {
    return py::array_t<double>(
        std::vector<py::ssize_t>(values.shape(), values.shape() + values.ndim()));
}

// The apparent hour angle (hours in [-12, 12)), apparent declination of
// date and altitude (degrees) of the target at every `mjd` (UTC).
py::tuple sightTarget(const CataloguePlace &place, const Observer &observer, Doubles mjd) {
    requireFinite(mjd, "mjd");
    py::array_t<double> hourAngle = like(mjd), declination = like(mjd), altitude = like(mjd);
    const double *in = mjd.data();
    double *ha = hourAngle.mutable_data(), *dec = declination.mutable_data(),
           *alt = altitude.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (py::ssize_t i = 0; i < mjd.size(); ++i) {
            const app::Sighting seen = app::sightTarget(place, observer, in[i]);
            ha[i] = seen.hourAngle * radiansToHours;
            dec[i] = seen.declination * radiansToDegrees;
            alt[i] = seen.altitude;
        }
    }
    return py::make_tuple(hourAngle, declination, altitude);
}

py::array_t<double> sunAltitude(const Observer &observer, Doubles mjd) {
    requireFinite(mjd, "mjd");
    py::array_t<double> altitude = like(mjd);
    const double *in = mjd.data();
    double *out = altitude.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (py::ssize_t i = 0; i < mjd.size(); ++i)
            out[i] = app::sunAltitude(observer, in[i]);
    }
    return altitude;
}

double transitNearMidnight(const CataloguePlace &place, const Observer &observer, double nightMJD) {
    requireFinite(nightMJD, "the night's MJD");
    py::gil_scoped_release unlocked;
    return app::transitNearMidnight(place, observer, nightMJD);
}

// The moment (MJD, UTC) of every apparent hour angle (hours) near
// `transit`, with the target's and the Sun's altitudes then (degrees).
py::tuple momentsAtHourAngles(const CataloguePlace &place, const Observer &observer, double transit,
                              Doubles hourAngles) {
    requireFinite(transit, "the transit's MJD");
    requireFinite(hourAngles, "hour angle");
    py::array_t<double> mjd = like(hourAngles), target = like(hourAngles), sun = like(hourAngles);
    const double *in = hourAngles.data();
    double *t = mjd.mutable_data(), *alt = target.mutable_data(), *sunAlt = sun.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (py::ssize_t i = 0; i < hourAngles.size(); ++i) {
            const app::Moment m = app::momentAtHourAngle(place, observer, transit, in[i]);
            t[i] = m.mjd;
            alt[i] = m.target.altitude;
            sunAlt[i] = m.sunAltitude;
        }
    }
    return py::make_tuple(mjd, target, sun);
}

// Geodetic latitude and east longitude (degrees) and height (metres) of a
// geocentric X Y Z.
py::tuple siteOf(const std::vector<double> &centre) {
    const Observer observer = makeObserver(centre, 0.0);
    const app::Site site = app::siteOf(observer.geocentric);
    return py::make_tuple(site.latitude, site.longitude, site.height);
}

// The target's catalogue place, UT1 - UTC and the night (the MJD of its
// first day, or None) of an observation file's text, read as the program
// reads them.
py::tuple observationSky(const std::string &text, const std::string &label) {
    app::Result<app::Observation> read = app::parseObservation(text, label);
    if (!read) throw Failure(read.message());
    const app::Observation &obs = *read;
    if (!obs.raDegrees || !obs.decDegrees)
        throw Failure(label + ": the target's place needs 'target.ra' and 'target.dec'");
    const CataloguePlace place = app::cataloguePlaceOf(obs);
    const py::object night =
        obs.nightMJD ? py::object(py::float_(static_cast<double>(*obs.nightMJD))) : py::none();
    return py::make_tuple(place, obs.dut1.value_or(0.0), night);
}

} // namespace

void defineSky(py::module_ &m) {
    py::class_<CataloguePlace>(m, "CataloguePlace")
        .def(py::init(&makePlace), py::arg("ra"), py::arg("dec"), py::arg("equinox") = 2000.0,
             py::arg("pmra") = 0.0, py::arg("pmdec") = 0.0, py::arg("parallax") = 0.0)
        .def_readonly("ra", &CataloguePlace::ra)
        .def_readonly("dec", &CataloguePlace::dec)
        .def_readonly("equinox", &CataloguePlace::equinox)
        .def_readonly("pmra", &CataloguePlace::pmRa)
        .def_readonly("pmdec", &CataloguePlace::pmDec)
        .def_readonly("parallax", &CataloguePlace::parallax);
    py::class_<Observer>(m, "Observer")
        .def(py::init(&makeObserver), py::arg("centre"), py::arg("dut1") = 0.0)
        .def_property_readonly("centre",
                               [](const Observer &o) {
                                   return py::make_tuple(o.geocentric[0], o.geocentric[1],
                                                         o.geocentric[2]);
                               })
        .def_readonly("dut1", &Observer::dut1);
    m.attr("sidereal_rate") = app::siderealRate;
    m.def("sight_target", &sightTarget, py::arg("place"), py::arg("observer"), py::arg("mjd"));
    m.def("sun_altitude", &sunAltitude, py::arg("observer"), py::arg("mjd"));
    m.def("transit_near_midnight", &transitNearMidnight, py::arg("place"), py::arg("observer"),
          py::arg("night_mjd"));
    m.def("moments_at_hour_angles", &momentsAtHourAngles, py::arg("place"), py::arg("observer"),
          py::arg("transit"), py::arg("hour_angles"));
    m.def("site_of", &siteOf, py::arg("centre"));
    m.def("observation_sky", &observationSky, py::arg("text"), py::arg("label"));
}

} // namespace mirvo::python
