/*
 * Reads the text of an observation TOML file into an Observation, checking units, ranges and
 * characters on the way. parseObservation hands each known top-level table to its own section
 * reader, which refuses unknown keys and stores what it finds; a missing key leaves its field
 * unset and is no error at that stage. A bad value raises a Failure through the Reader, and
 * parseObservation turns that into a returned Error. The public check functions hold the limits on
 * single values, so they can be applied without a Reader. requireForSimulate and requireForConvert
 * come afterwards and decide which unset fields matter for the task at hand.
 */
#include "app/observation.h"

#include "app/angles.h"
#include "app/geometry.h"
#include "app/image_source.h"
#include "app/text.h"
#include "app/toml_reader.h"
#include "app/units.h"
#include "noise/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

namespace mirvo::app {

// Copies the fixed table into a vector on the first call. The vector is a function-local static,
// so the returned reference stays valid until the program ends.
const std::vector<ComponentKind> &componentKinds() {
    static const std::vector<ComponentKind> kinds(componentKindTable.begin(),
                                                  componentKindTable.end());
    return kinds;
}

// Filters the noise model's own parameter table down to the settable entries, once, on the first
// call. A type that is neither INTEGER nor REAL is treated as Logical, so a further value type
// added there would need its own branch here. readNoise takes both its accepted keys and its value
// types from this list.
const std::vector<NoiseParameter> &noiseParameters() {
    static const std::vector<NoiseParameter> parameters = [] {
        std::vector<NoiseParameter> settable;
        for (const noise::Parameter &p : noise::parameters)
            if (noise::settable(p))
                settable.push_back(
                    {p.name, p.type == noise::ValueType::INTEGER ? NoiseValueType::Integer
                             : p.type == noise::ValueType::REAL  ? NoiseValueType::Real
                                                                 : NoiseValueType::Logical});
        return settable;
    }();
    return parameters;
}

// Ties a TOML key to its FITS keyword and to the OiFitsHeader field that receives it. readOutput
// walks this table for the keys it accepts and for where the text goes, so a new row is enough to
// support another header text, provided the field is a char array of 69.
const std::vector<HeaderKey> &headerKeys() {
    static const std::vector<HeaderKey> keys = {
        {"origin", "ORIGIN", &OiFitsHeader::origin},
        {"observer", "OBSERVER", &OiFitsHeader::observer},
        {"insmode", "INSMODE", &OiFitsHeader::insMode},
        {"reference", "REFERENC", &OiFitsHeader::reference},
        {"prog_id", "PROG_ID", &OiFitsHeader::progId},
        {"procsoft", "PROCSOFT", &OiFitsHeader::procSoft},
        {"obstech", "OBSTECH", &OiFitsHeader::obsTech},
    };
    return keys;
}

namespace {

// The lengths the conversion keeps of its texts.
constexpr std::size_t arrayNameLength = 16;
constexpr std::size_t targetNameLength = 16;
constexpr std::size_t instrumentNameLength = 32;
// A text value of a FITS header.
constexpr std::size_t headerTextLength = 68;
// A simulated night has no more time groups than this.
constexpr std::size_t maxHourAngles = 100000;
// The limit also keeps the channel count well inside an int, to which readSpectrum narrows it.
constexpr int maxChannels = 100000;
// The fastest-moving stars move about 10 arcseconds a year, the nearest
// show a parallax of 0.77 arcseconds; these bounds catch a wrong unit.
constexpr double maxProperMotion = 100000.0; // mas/yr
constexpr double maxParallax = 1000.0;       // mas
// UT1 - UTC, seconds.
constexpr double maxDut1 = 1.0;
// An array centre lies on the Earth's surface, give or take this fraction
// of its radius (the poles are 0.3 % nearer than the mean radius).
constexpr double centreTolerance = 0.01;

// A number in the key's documented unit, or a text with a unit.
double quantity(const Reader &r, const toml::node &n, const std::string &key, Dimension d) {
    if (n.is_number()) return r.number(n, key);
    // failKey must not return: it throws the Failure that parseObservation catches. The
    // as_string() below is therefore reached for a string node alone and can be dereferenced.
    if (!n.is_string()) r.failKey(n, key, "must be " + acceptedForms(d) + ", not " + typeName(n));
    Result<double> value = parseQuantity(n.as_string()->get(), d);
    if (!value) r.failKey(n, key, "is wrong: " + value.message());
    return *value;
}

// An angle in degrees: a number, or a text as a declination is written.
double degreesAt(const Reader &r, const toml::node &n, const std::string &key) {
    if (n.is_number()) return r.number(n, key);
    if (!n.is_string())
        r.failKey(n, key,
                  "must be a number of degrees or a text such as \"-24:37:38\", not " +
                      typeName(n));
    // No range is tested here for a plain number; readSite leaves that to checkSite once the three
    // values are known.
    Result<double> value = parseDeclination(n.as_string()->get());
    if (!value) r.failKey(n, key, "is wrong: " + value.message());
    return *value;
}

// latitude and longitude in degrees (east positive), altitude in metres
// above the reference ellipsoid.
std::array<double, 3> readSite(const Reader &r, const toml::node &n) {
    // Gives back geocentric X Y Z in metres, the same form as array.center, so the rest of the
    // program sees one kind of array position.
    const toml::table &t = r.table(n, "array.site");
    r.onlyKeys(t, "array.site", {"latitude", "longitude", "altitude"});
    // The three keys are checked first because the reads below dereference t.get() without a test.
    for (const char *key : {"latitude", "longitude", "altitude"})
        if (!t.get(key))
            r.fail(n, std::string("missing key 'array.site.") + key +
                          "' (site = { latitude, longitude, altitude })");
    Site site{};
    site.latitude = degreesAt(r, *t.get("latitude"), "array.site.latitude");
    site.longitude = quantity(r, *t.get("longitude"), "array.site.longitude", Dimension::angle);
    site.height = quantity(r, *t.get("altitude"), "array.site.altitude", Dimension::length);
    // The range check has to come before geocentricOf, so that the conversion sees only a
    // latitude, longitude and altitude within bounds.
    const Status ok = checkSite(site);
    if (!ok) r.failKey(n, "array.site", ok.message());
    return geocentricOf(site);
}

} // namespace

// Each test is written as "not inside the range" instead of "outside it": comparisons with NaN are
// false, so a NaN is refused too. The messages begin with a verb because the caller puts the key
// or option name in front.
Status checkSite(const Site &site) {
    if (!(std::fabs(site.latitude) <= 90.0))
        return Error{"has latitude " + formatNumber(site.latitude) +
                     ", outside -90 to +90 degrees"};
    // Both longitude conventions are accepted: -70.4 and 289.6 degrees east are the same meridian.
    if (!(site.longitude >= -180.0 && site.longitude <= 360.0))
        return Error{"has longitude " + formatNumber(site.longitude) +
                     ", outside -180 to +360 degrees (east)"};
    if (!(site.height >= -1000.0 && site.height <= 10000.0))
        return Error{"has altitude " + formatNumber(site.height) +
                     " m, outside -1000 to 10000 metres above the ellipsoid"};
    return success();
}

// Compares the length of the vector with the Earth's radius. With a radius of about 6371 km the
// tolerance is about 64 km either way, so coordinates given in kilometres, or relative to a local
// origin, fail at once. A NaN coordinate fails the comparison and ends in the error.
Status checkArrayCentre(const std::array<double, 3> &xyz) {
    const double distance = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
    if (std::fabs(distance - earthRadius) <= centreTolerance * earthRadius) return success();
    return Error{"[" + formatNumber(xyz[0]) + ", " + formatNumber(xyz[1]) + ", " +
                 formatNumber(xyz[2]) + "] lies " + formatNumber(distance / 1000.0) +
                 " km from the Earth's centre, not on its surface (" +
                 formatNumber(earthRadius / 1000.0) + " km): it is geocentric X Y Z in metres"};
}

namespace {

// Both array.center and array.site end in obs.arrayCenter, which is why the order of those two
// blocks matters.
void readArray(const Reader &r, const toml::table &t, Observation &obs) {
    r.onlyKeys(t, "array", {"file", "name", "center", "site", "stations"});
    if (const toml::node *n = t.get("file")) {
        const std::string file = r.string(*n, "array.file");
        if (file.empty()) r.failKey(*n, "array.file", "is empty");
        std::filesystem::path path(file);
        // A relative path is taken from the directory of the observation file, not from the
        // working directory. With obs.path "runs/night.toml", the entry "../arrays/a.txt" becomes
        // "arrays/a.txt". Without an observation path it stays as written.
        if (path.is_relative() && !obs.path.empty())
            path = std::filesystem::path(obs.path).parent_path() / path;
        // lexically_normal works on the text of the path alone and does not look at the disk, so a
        // file that does not exist is not noticed here.
        obs.adfPath = path.lexically_normal().string();
    }
    if (const toml::node *n = t.get("name")) {
        // The value is stored before it is checked, here and in other readers. That does no harm,
        // because a failure makes parseObservation return an Error instead of the half-filled
        // Observation.
        obs.arrayName = r.string(*n, "array.name");
        const Status ok = checkArrayName(*obs.arrayName);
        if (!ok) r.failKey(*n, "array.name", ok.message());
    }
    if (const toml::node *n = t.get("center")) {
        // as_array() gives null for any other type, so the null test must stand before size(), and
        // both before the indexed reads below.
        const toml::array *a = n->as_array();
        if (!a || a->size() != 3)
            r.failKey(*n, "array.center", "must be an array of three numbers, X Y Z in metres");
        std::array<double, 3> xyz{};
        for (std::size_t k = 0; k < 3; ++k)
            xyz[k] = r.number(*a->get(k), "array.center");
        const Status ok = checkArrayCentre(xyz);
        if (!ok)
            r.failKey(*n, "array.center",
                      ok.message() + "; for a latitude, longitude and altitude write site = { "
                                     "latitude = -24.6, longitude = -70.4, altitude = 2635.0 } "
                                     "instead");
        obs.arrayCenter = xyz;
    }
    if (const toml::node *n = t.get("site")) {
        // At this point arrayCenter can have been set only by array.center above, so a value here
        // means the file gave both. Moving this block before the other would lose the check.
        if (obs.arrayCenter)
            r.failKey(*n, "array.site", "and array.center both place the array; give one");
        obs.arrayCenter = readSite(r, *n);
    }
    if (const toml::node *n = t.get("stations")) {
        const toml::array *a = n->as_array();
        if (!a) r.failKey(*n, "array.stations", "must be an array of station names or numbers");
        // A station is chosen by number or by name. A choice fills one of the two fields, the
        // other keeps its default, and the choices keep the order of the list.
        for (const toml::node &s : *a) {
            StationChoice choice;
            if (s.is_integer()) {
                const long long index = s.as_integer()->get();
                // The range is tested on the long long, before the cast, so the narrowing to int
                // cannot change the number.
                if (index < 1 || index > 1000000)
                    r.failKey(s, "array.stations",
                              "holds " + std::to_string(index) +
                                  ", not a station number (1, 2, ...)");
                choice.index = static_cast<int>(index);
            } else if (s.is_string()) {
                // Trimming comes first, so a name made of blanks counts as empty.
                choice.name = trim(s.as_string()->get());
                if (choice.name.empty()) r.failKey(s, "array.stations", "holds an empty name");
            } else {
                r.failKey(s, "array.stations",
                          "must hold station names or numbers, not " + typeName(s));
            }
            obs.stations.push_back(choice);
        }
        // An interferometric baseline needs two stations. This also refuses an empty list; leaving
        // the key out altogether is allowed and leaves obs.stations empty.
        if (obs.stations.size() < 2)
            r.failKey(*n, "array.stations", "must name at least two stations");
    }
}

void readTarget(const Reader &r, const toml::table &t, Observation &obs) {
    r.onlyKeys(t, "target", {"name", "ra", "dec", "equinox", "pmra", "pmdec", "parallax"});
    if (const toml::node *n = t.get("name")) {
        obs.targetName = r.string(*n, "target.name");
        const Status ok = checkTargetName(*obs.targetName);
        if (!ok) r.failKey(*n, "target.name", ok.message());
    }
    // Reads ra or dec in degrees, with the flag choosing which rules apply. Text goes to the
    // sexagesimal parser and a bare number to the matching range check, so both spellings end in
    // the same unit. An absent key gives an empty optional, not an error.
    const auto angle = [&](const char *key, bool ra) -> std::optional<double> {
        const toml::node *n = t.get(key);
        if (!n) return std::nullopt;
        const std::string full = std::string("target.") + key;
        // The empty Error is a placeholder: the two value branches overwrite it and the last
        // branch throws.
        Result<double> value = Error{};
        if (n->is_string())
            value = ra ? parseRightAscension(n->as_string()->get())
                       : parseDeclination(n->as_string()->get());
        else if (n->is_number())
            value = ra ? checkRightAscensionDegrees(r.number(*n, full))
                       : checkDeclinationDegrees(r.number(*n, full));
        else
            r.failKey(*n, full,
                      "must be a sexagesimal string or a number of degrees, not " + typeName(*n));
        if (!value) r.failKey(*n, full, "is wrong: " + value.message());
        return *value;
    };
    obs.raDegrees = angle("ra", true);
    // Records how the right ascension was spelled, which raDegrees alone no longer shows. It is
    // false for a sexagesimal text and for a missing key.
    obs.raAsNumber = t.get("ra") && t.get("ra")->is_number();
    obs.decDegrees = angle("dec", false);
    if (const toml::node *n = t.get("equinox")) {
        obs.equinox = r.number(*n, "target.equinox");
        const Status ok = checkEquinox(*obs.equinox);
        if (!ok) r.failKey(*n, "target.equinox", ok.message());
    }
    // Proper motions in mas/yr (pmra along the great circle, as catalogues
    // give it), parallax in mas: the names of the OIFITS target table.
    for (auto [key, value] : {std::pair{"pmra", &obs.pmRa}, std::pair{"pmdec", &obs.pmDec}}) {
        // value points at the optional in obs, so the loop writes straight into obs.pmRa or
        // obs.pmDec, and an absent key leaves that optional empty.
        const toml::node *n = t.get(key);
        if (!n) continue;
        const std::string full = std::string("target.") + key;
        *value = r.number(*n, full);
        // The double star reads through the pointer and then the optional. The negated test
        // refuses NaN as well as values that are too large.
        if (!(std::fabs(**value) <= maxProperMotion))
            r.failKey(*n, full,
                      "must lie within -" + formatNumber(maxProperMotion) + " to +" +
                          formatNumber(maxProperMotion) + " mas/yr, not " + formatNumber(**value));
    }
    if (const toml::node *n = t.get("parallax")) {
        obs.parallax = r.number(*n, "target.parallax");
        // Zero is accepted as a parallax, while a negative one is refused.
        if (!(*obs.parallax >= 0.0 && *obs.parallax <= maxParallax))
            r.failKey(*n, "target.parallax",
                      "must lie between 0 and " + formatNumber(maxParallax) + " mas, not " +
                          formatNumber(*obs.parallax));
    }
}

// Returns the night as a Modified Julian Day. An unquoted TOML date arrives already split into
// numbers; a quoted one is taken apart and checked against the calendar here.
long readNight(const Reader &r, const toml::node &n) {
    int year = 0, month = 0, day = 0;
    if (n.is_date()) {
        const toml::date d = n.as_date()->get();
        year = d.year;
        month = d.month;
        day = d.day;
    } else if (n.is_string()) {
        const std::string s = n.as_string()->get();
        char extra = 0;
        // The trailing %c detects leftover text: a good date converts exactly three fields.
        // "2024-3-014" also has ten characters, but its last digit lands in extra, making four
        // conversions, and it is refused. The size test comes first, so s[4] and s[7] exist when
        // they are read.
        if (s.size() != 10 ||
            std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &extra) != 3 ||
            s[4] != '-' || s[7] != '-')
            r.failKey(n, "observation.night",
                      "must be a calendar date YYYY-MM-DD, not " + quoteText(s));
        // February stands at 29 and the leap-year test takes the day away again: 2024-02-29
        // passes, 2023-02-29 does not. The month is tested before it is used as an index, so the
        // order of the conditions below matters.
        static const int daysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (month < 1 || month > 12 || day < 1 || day > daysInMonth[month - 1] ||
            (month == 2 && day == 29 && !leap))
            r.failKey(n, "observation.night", "is not a calendar date: " + quoteText(s));
    } else {
        r.failKey(n, "observation.night", "must be a date (2024-03-14), not " + typeName(n));
    }
    // This limit applies to both spellings of the date.
    if (year < 1900 || year > 2200)
        r.failKey(n, "observation.night", "must lie between the years 1900 and 2200");
    return modifiedJulianDay(year, month, day);
}

// Accepts a list of hours or a {start, stop, step} table and reduces both to a list, so the
// duplicate and range checks at the end serve both forms.
std::vector<double> readHourAngles(const Reader &r, const toml::node &n) {
    const std::string key = "observation.hour_angles";
    std::vector<double> hours;
    if (const toml::array *a = n.as_array()) {
        for (const toml::node &h : *a)
            hours.push_back(r.number(h, key));
        if (hours.empty()) r.failKey(n, key, "is an empty list");
        if (hours.size() > maxHourAngles)
            r.failKey(n, key, "holds more than " + std::to_string(maxHourAngles) + " hour angles");
    } else if (const toml::table *t = n.as_table()) {
        r.onlyKeys(*t, key, {"start", "stop", "step"});
        const toml::node *start = t->get("start"), *stop = t->get("stop"), *step = t->get("step");
        if (!start || !stop || !step) r.failKey(n, key, "must give start, stop and step (hours)");
        const double a = r.number(*start, key + ".start"), b = r.number(*stop, key + ".stop"),
                     s = r.number(*step, key + ".step");
        // A step of zero would divide by zero in the count below, and a negative one would run
        // away from stop. NaN fails this test too.
        if (!(s > 0)) r.failKey(*step, key + ".step", "must be above 0");
        if (b < a) r.failKey(*stop, key + ".stop", "must not be below start");
        // The stop value is included when the steps reach it up to rounding.
        const double count = std::floor((b - a) / s + 1e-9) + 1;
        // For start -1, stop 1 and step 0.5 the count is floor(4 + 1e-9) + 1 = 5, giving -1, -0.5,
        // 0, 0.5 and 1. The limit is tested on the double, because a huge count might not fit the
        // int it is cast to below.
        if (count > static_cast<double>(maxHourAngles))
            r.failKey(n, key, "gives more than " + std::to_string(maxHourAngles) + " hour angles");
        // Each angle is computed from start instead of being added to the one before, so rounding
        // errors do not build up along the range.
        for (int k = 0; k < static_cast<int>(count); ++k)
            hours.push_back(a + k * s);
    } else {
        r.failKey(n, key,
                  "must be a list of hours or a table {start, stop, step}, not " + typeName(n));
    }
    // The checks run on a sorted copy: equal values become neighbours and the extremes sit at the
    // two ends. The result keeps the order in which the angles were given. front() and back() need
    // a non-empty list, which holds because an empty list was refused and a range gives at least
    // one angle.
    std::vector<double> sorted = hours;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        r.failKey(n, key, "holds the same hour angle twice");
    if (sorted.front() < -12.0 || sorted.back() > 12.0)
        r.failKey(n, key, "must lie between -12 and +12 hours");
    return hours;
}

void readObservation(const Reader &r, const toml::table &t, Observation &obs) {
    r.onlyKeys(t, "observation", {"night", "hour_angles", "min_altitude", "dut1"});
    if (const toml::node *n = t.get("night")) obs.nightMJD = readNight(r, *n);
    if (const toml::node *n = t.get("hour_angles")) obs.hourAngles = readHourAngles(r, *n);
    if (const toml::node *n = t.get("min_altitude")) {
        obs.minAltitude = quantity(r, *n, "observation.min_altitude", Dimension::angle);
        if (!(std::fabs(*obs.minAltitude) <= 90.0))
            r.failKey(*n, "observation.min_altitude", "must lie within -90 to +90 degrees");
    }
    if (const toml::node *n = t.get("dut1")) {
        obs.dut1 = quantity(r, *n, "observation.dut1", Dimension::duration);
        // Values such as 1.5 are refused even when written with a unit, since the test comes after
        // the conversion to seconds.
        if (!(std::fabs(*obs.dut1) <= maxDut1))
            r.failKey(*n, "observation.dut1",
                      "is " + formatNumber(*obs.dut1) +
                          " s; UT1 - UTC stays within -1 to +1 s (leap seconds keep it there)");
    }
}

void readSpectrum(const Reader &r, const toml::table &t, Observation &obs) {
    r.onlyKeys(t, "spectrum", {"ref_channel", "ref_wavelength", "step", "channels", "smearing"});
    if (const toml::node *n = t.get("smearing")) {
        const std::string name = r.string(*n, "spectrum.smearing");
        // An unknown name gives an empty optional, refused below. When the key is absent,
        // obs.smearing keeps the default of Observation.
        const std::optional<Smearing> smearing = findSmearing(name);
        if (!smearing)
            r.failKey(*n, "spectrum.smearing",
                      "is " + quoteText(name) + "; give \"none\", \"band\" or \"band+time\"");
        obs.smearing = *smearing;
    }
    // The reference channel is read as a real number, so the reference wavelength may lie between
    // two channels.
    if (const toml::node *n = t.get("ref_channel"))
        obs.refChannel = r.number(*n, "spectrum.ref_channel");
    if (const toml::node *n = t.get("ref_wavelength")) {
        obs.refWavelength = quantity(r, *n, "spectrum.ref_wavelength", Dimension::wavelength);
        const Status ok = checkWavelength(*obs.refWavelength);
        if (!ok) r.failKey(*n, "spectrum.ref_wavelength", ok.message());
    }
    // The step has no limit of its own here. Whether it is acceptable depends on the channel count
    // and the reference, which the check at the end of this function looks at together.
    if (const toml::node *n = t.get("step"))
        obs.wavelengthStep = quantity(r, *n, "spectrum.step", Dimension::wavelength);
    if (const toml::node *n = t.get("channels")) {
        const long long c = r.integer(*n, "spectrum.channels");
        if (c < 1 || c > maxChannels)
            r.failKey(*n, "spectrum.channels",
                      "must lie between 1 and " + std::to_string(maxChannels));
        obs.channels = static_cast<int>(c);
    }
    // The whole axis must stay at positive wavelengths.
    if (obs.refWavelength && obs.channels) {
        // A missing reference channel counts as 1 and a missing step as 0. A file with 10 channels
        // and no step therefore fails here with the message asking for spectrum.step. If the
        // reference wavelength or the channel count is missing, the axis is not known yet and the
        // check is skipped.
        const Status ok = checkSpectrum(obs.refChannel.value_or(1.0), *obs.refWavelength,
                                        obs.wavelengthStep.value_or(0.0), *obs.channels);
        if (!ok) r.fail(t, ok.message());
    }
}

void readInstrument(const Reader &r, const toml::table &t, Observation &obs) {
    r.onlyKeys(t, "instrument", {"name", "integration_time", "seed"});
    if (const toml::node *n = t.get("name")) {
        obs.instrument = r.string(*n, "instrument.name");
        const Status ok = checkInstrumentName(*obs.instrument);
        if (!ok) r.failKey(*n, "instrument.name", ok.message());
    }
    if (const toml::node *n = t.get("integration_time")) {
        obs.integrationTime = quantity(r, *n, "instrument.integration_time", Dimension::duration);
        const Status ok = checkIntegrationTime(*obs.integrationTime);
        if (!ok) r.failKey(*n, "instrument.integration_time", ok.message());
    }
    if (const toml::node *n = t.get("seed")) {
        const long long seed = r.integer(*n, "instrument.seed");
        // 4294967295 is the largest 32-bit unsigned number, so the cast below keeps the seed as
        // given where unsigned has 32 bits.
        if (seed < 0 || seed > 4294967295LL)
            r.failKey(*n, "instrument.seed", "must lie between 0 and 4294967295");
        obs.seed = static_cast<unsigned>(seed);
    }
}

void readOutput(const Reader &r, const toml::table &t, Observation &obs) {
    // The accepted keys are the two fixed ones plus those of headerKeys(). The views stay valid
    // because that table is static.
    std::vector<std::string_view> names{"oifits", "flux"};
    for (const HeaderKey &k : headerKeys())
        names.push_back(k.key);
    r.onlyKeys(t, "output", names);
    if (const toml::node *n = t.get("oifits")) {
        const long long version = r.integer(*n, "output.oifits");
        // The version is checked as a long long, so a huge number is refused before the cast to
        // int could turn it into 1 or 2.
        const Status ok = checkOifitsVersion(version);
        if (!ok) r.failKey(*n, "output.oifits", ok.message());
        obs.oifitsVersion = static_cast<int>(version);
    }
    if (const toml::node *n = t.get("flux")) obs.flux = r.boolean(*n, "output.flux");
    for (const HeaderKey &k : headerKeys()) {
        const toml::node *n = t.get(k.key);
        if (!n) continue;
        const std::string key = std::string("output.") + k.key;
        const std::string value = r.string(*n, key);
        if (value.size() > headerTextLength)
            r.failKey(*n, key,
                      "is " + std::to_string(value.size()) + " characters long; " + k.keyword +
                          " holds at most " + std::to_string(headerTextLength));
        // Bytes of non-ASCII characters are caught whether char is signed or not: they are below
        // the blank if signed and above '~' if unsigned.
        for (const char c : value)
            if (c < ' ' || c > '~')
                r.failKey(*n, key, "must hold only printable ASCII characters (a FITS header)");
        // The field has 69 places for at most 68 characters. Filling it with NULs first and
        // copying afterwards leaves a terminator: a text of 68 characters occupies places 0 to 67
        // and place 68 stays NUL. The length check above is what keeps the copy inside the field.
        char(&field)[69] = obs.header.*k.field;
        std::fill(std::begin(field), std::end(field), '\0');
        std::copy(value.begin(), value.end(), field);
    }
}

void readNoise(const Reader &r, const toml::table &t, Observation &obs) {
    std::vector<std::string_view> names;
    for (const NoiseParameter &p : noiseParameters())
        names.push_back(p.name);
    r.onlyKeys(t, "noise", names);
    // Walks the parameter table, not the file, so obs.noise holds the given parameters in table
    // order however the file lists them. Parameters not given are not added.
    for (const NoiseParameter &p : noiseParameters()) {
        const toml::node *n = t.get(p.name);
        if (!n) continue;
        const std::string key = std::string("noise.") + p.name;
        double value = 0;
        // The three value types are carried as a double, which holds a 32-bit integer exactly; a
        // logical becomes 1 or 0.
        switch (p.type) {
        case NoiseValueType::Integer: {
            const long long v = r.integer(*n, key);
            if (v < -2147483647LL || v > 2147483647LL)
                r.failKey(*n, key, "does not fit a 32-bit integer");
            value = static_cast<double>(v);
            break;
        }
        case NoiseValueType::Logical:
            value = r.boolean(*n, key) ? 1.0 : 0.0;
            break;
        case NoiseValueType::Real:
            value = r.number(*n, key);
            // The largest 32-bit float is about 3.4028e38, so the limit lies just below it.
            if (std::fabs(value) > 3.4e38) r.failKey(*n, key, "does not fit a 32-bit float");
            break;
        }
        obs.noise.push_back({p.name, value});
    }
}

// Offsets and sizes are milliarcseconds, position angles degrees; fluxes,
// flux ratios and limb-darkening coefficients are plain numbers.
// A key of a component: a number, or, as a model file of `mirvo fit` gives
// it, a table { value = ..., free = ..., min = ..., max = ... } whose value
// is taken (here the model is evaluated, not fitted).
double componentValue(const Reader &r, const toml::node &n, const std::string &key) {
    // given is the node that holds the number and label the name used in messages. Both move to
    // the inner value when the key is a table, so an error points at ".value". The free, min and
    // max entries are accepted but have no effect here.
    const toml::node *given = &n;
    std::string label = key;
    if (const toml::table *t = n.as_table()) {
        r.onlyKeys(*t, key, {"value", "free", "min", "max", "grid"});
        // grid is among the accepted keys above just so that it reaches this message, which tells
        // the user what to do, instead of being refused as unknown.
        if (t->get("grid"))
            r.failKey(n, key,
                      "is a grid of starts for mirvo fit, not a value: give { value = ... }, or "
                      "take the fitted model that mirvo fit -o writes");
        given = t->get("value");
        if (!given) r.failKey(n, key, "needs a value, e.g. { value = 2.0, free = true }");
        label = key + ".value";
    }
    // Takes the part after the last dot. Without a dot, rfind gives npos, and npos + 1 wraps to 0,
    // so the whole key is the name.
    const std::string_view name = std::string_view(key).substr(key.rfind('.') + 1);
    // These names are tested before the ".line." rule, so an amplitude inside a line is still a
    // plain number and not a wavelength.
    if (name == "flux" || name == "ratio" || name == "linear" || name == "quadratic" ||
        name == "index" || name == "temperature" || name == "amplitude")
        return r.number(*given, label);
    // A line's centre and width are wavelengths (micrometres).
    if (key.find(".line.") != std::string::npos)
        return quantity(r, *given, label, Dimension::wavelength);
    return quantity(r, *given, label, isAngle(name) ? Dimension::angle : Dimension::angularSize);
}

// The whole-axis check for a spectrum whose channel count is known.
double wavelengthAt(double refChannel, double refWavelength, double step, int channel) {
    // channel counts from 0 while refChannel counts from 1, hence the + 1. With refChannel 1,
    // refWavelength 2.0 and step 0.1, channel 3 lies at (4 - 1) * 0.1 + 2.0 = 2.3.
    return ((channel + 1) - refChannel) * step + refWavelength;
}

// Names go into FITS headers and tables, which hold printable ASCII only:
// anything else would be written mangled (cut at a NUL, blanks for the
// bytes of "É"), so it is refused instead.
Status checkFitsText(std::string_view text) {
    // An empty text passes; the name checks that need one test for that themselves.
    for (const char c : text)
        if (c < ' ' || c > '~')
            return Error{"must hold only printable ASCII characters (a FITS header), not " +
                         quoteText(text)};
    return success();
}

// The refusal of a name that its record's field cannot hold: other bytes
// than printable ASCII, or more characters than the field has.
Status fitsField(const std::string &name, std::size_t length) {
    // The character test comes first: once the text is known to be ASCII, its size in bytes is
    // also its number of characters.
    if (const Status text = checkFitsText(name); !text) return text;
    if (name.size() > length)
        return Error{"is longer than " + std::to_string(length) +
                     " characters: " + quoteText(name)};
    return success();
}

} // namespace

// The message lacks its subject, so a caller can put "array.name" or another label before it.
Status checkArrayName(const std::string &name) {
    if (name.empty()) return Error{"is empty"};
    return fitsField(name, arrayNameLength);
}

Status checkTargetName(const std::string &name) {
    if (name.empty()) return Error{"is empty"};
    return fitsField(name, targetNameLength);
}

Status checkOifitsVersion(long long version) {
    if (version != 1 && version != 2) return Error{"must be 1 or 2 (the OIFITS version)"};
    return success();
}

// "NONE" is not special here: it passes as an ordinary name.
Status checkInstrumentName(const std::string &name) {
    if (name.empty()) return Error{"is empty (use \"NONE\" for no noise)"};
    return fitsField(name, instrumentNameLength);
}

// Negated like the other range tests, so NaN is refused.
Status checkEquinox(double years) {
    if (!(years >= 1000.0 && years <= 3000.0))
        return Error{"must lie between the years 1000 and 3000, not " + formatNumber(years)};
    return success();
}

Status checkIntegrationTime(double seconds) {
    // Written as a 32-bit float: a shorter time would be written as 0.
    if (!(seconds >= 1.0e-6 && seconds <= 1.0e9))
        return Error{"must lie between 1e-6 and 1e9 seconds, not " + formatNumber(seconds)};
    return success();
}

// The accepting case is the one tested, so a NaN falls through to the error.
Status checkWavelength(double micrometres) {
    if (micrometres >= shortestWavelength && micrometres <= longestWavelength) return success();
    return Error{"is " + formatNumber(micrometres) + " um, outside " +
                 formatNumber(shortestWavelength) + " to " + formatNumber(longestWavelength) +
                 " um; write " + acceptedForms(Dimension::wavelength)};
}

// Checks the two end channels only. The axis is linear, so the channels between them lie within
// the same range, whether the step is positive or negative. With refChannel 3, refWavelength 2.2,
// step 0.05 and 5 channels the ends are 2.1 and 2.3. channels must be at least 1, which
// readSpectrum ensures for its own call.
Status checkSpectrum(double refChannel, double refWavelength, double step, int channels) {
    if (!std::isfinite(refChannel) || !std::isfinite(refWavelength) || !std::isfinite(step))
        return Error{"the spectral axis needs finite numbers"};
    const double first = wavelengthAt(refChannel, refWavelength, step, 0);
    const double last = wavelengthAt(refChannel, refWavelength, step, channels - 1);
    for (const double w : {first, last})
        if (!(w >= shortestWavelength && w <= longestWavelength))
            return Error{"the spectral axis reaches " + formatNumber(w) + " um, outside " +
                         formatNumber(shortestWavelength) + " to " +
                         formatNumber(longestWavelength) + " um (" + std::to_string(channels) +
                         " channels from " + formatNumber(first) + " um in steps of " +
                         formatNumber(step) + " um)"};
    // A single channel needs no step. With more, a step of 0 would put them all at the same
    // wavelength.
    if (channels > 1 && step == 0)
        return Error{"the wavelength step is 0 with " + std::to_string(channels) +
                     " channels; give spectrum.step"};
    return success();
}

// Gives the wavelength in micrometres of a channel counted from 0. A filled channelWave takes
// precedence over the linear axis; its values are scaled by 1e6, so 2.2e-6 gives 2.2. In that case
// channel must be below channelWave.size(), as the index is not checked.
double channelWavelength(const Observation &obs, int channel) {
    if (!obs.channelWave.empty())
        return static_cast<double>(obs.channelWave[static_cast<std::size_t>(channel)]) * 1e6;
    return wavelengthAt(obs.refChannel.value_or(1.0), obs.refWavelength.value_or(0.0),
                        obs.wavelengthStep.value_or(0.0), channel);
}

Result<Observation> parseObservation(std::string_view text, const std::string &path) {
    Observation obs;
    // Must be set before the sections are read: readArray resolves a relative array.file against
    // it.
    obs.path = path;
    try {
        Result<toml::table> parsed = parseFileSections(text, path);
        if (!parsed) return parsed.error();
        const toml::table &root = *parsed;
        const Reader r(path);
        // An absent section is skipped, so a partial file still parses; the require functions
        // report what a task lacks.
        if (const toml::node *n = root.get("array")) readArray(r, r.table(*n, "array"), obs);
        if (const toml::node *n = root.get("target")) readTarget(r, r.table(*n, "target"), obs);
        if (const toml::node *n = root.get("observation"))
            readObservation(r, r.table(*n, "observation"), obs);
        if (const toml::node *n = root.get("spectrum"))
            readSpectrum(r, r.table(*n, "spectrum"), obs);
        if (const toml::node *n = root.get("instrument"))
            readInstrument(r, r.table(*n, "instrument"), obs);
        if (const toml::node *n = root.get("noise")) readNoise(r, r.table(*n, "noise"), obs);
        if (const toml::node *n = root.get("output")) readOutput(r, r.table(*n, "output"), obs);
        if (const toml::node *n = root.get("source")) {
            const toml::array *a = n->as_array();
            if (!a) r.failKey(*n, "source", "must be a list of components ([[source]] tables)");
            // Hands componentValue to the component readers as their way of reading a number, so
            // the plain and the { value = ... } forms work for images too. It holds a reference to
            // r and must not outlive this block.
            const ComponentNumberReader readNumber = [&r](const toml::node &value,
                                                          const std::string &key, int) {
                return componentValue(r, value, key);
            };
            // Images and other components go to separate lists but share one numbering from 1,
            // their place in the file. If the second of three tables is an image, the third is
            // still component 3.
            for (std::size_t k = 0; k < a->size(); ++k) {
                if (isImageTable(*a->get(k)))
                    obs.images.push_back(
                        readImageComponent(r, *a->get(k), k + 1, path, readNumber));
                else
                    obs.source.push_back(
                        readComponent(r, *a->get(k), k + 1, readNumber, {imageKindName}));
            }
        }
    } catch (const Failure &f) {
        // Only Failure is turned into an Error; other exceptions pass on to the caller.
        return Error{f.message};
    }
    return obs;
}

namespace {

// Without a path there is no file to name, so messages then start directly with their text.
std::string where(const Observation &obs) {
    return obs.path.empty() ? std::string() : obs.path + ": ";
}

const char *const noSourceMessage =
    "the source needs at least one [[source]] table, e.g. [[source]] with kind = \"point\"";

} // namespace

// Collects the absent keys before reporting, so the user sees them in one message instead of one
// per run.
Status requireForSimulate(const Observation &obs) {
    struct Need {
        bool present;
        const char *key;
    };
    // Quotes are put around the key later, which is why the centre entry carries inner quotes: it
    // prints as 'array.center' or 'array.site'. The step is required only when the channel count
    // is known and is not 1; with no count given, spectrum.channels alone is reported.
    const Need needs[] = {
        {obs.adfPath.has_value(), "array.file"},
        {obs.arrayName.has_value(), "array.name"},
        {obs.arrayCenter.has_value(), "array.center' or 'array.site"},
        {obs.targetName.has_value(), "target.name"},
        {obs.raDegrees.has_value(), "target.ra"},
        {obs.decDegrees.has_value(), "target.dec"},
        {obs.nightMJD.has_value(), "observation.night"},
        {!obs.hourAngles.empty(), "observation.hour_angles"},
        {obs.refWavelength.has_value(), "spectrum.ref_wavelength"},
        {obs.channels.has_value(), "spectrum.channels"},
        {!obs.channels || *obs.channels == 1 || obs.wavelengthStep.has_value(), "spectrum.step"},
        {obs.instrument.has_value(), "instrument.name"},
    };
    std::vector<std::string> absent;
    for (const Need &need : needs)
        if (!need.present) absent.push_back(std::string("'") + need.key + "'");
    if (!absent.empty()) {
        std::string list;
        for (std::size_t k = 0; k < absent.size(); ++k)
            list += (k ? ", " : "") + absent[k];
        return Error{where(obs) + (absent.size() == 1 ? "missing key " : "missing keys ") + list};
    }
    // Reached only when no key is missing. One component of either kind is enough.
    if (obs.source.empty() && obs.images.empty()) return Error{where(obs) + noSourceMessage};
    return success();
}

// Asks for less than a simulation does: no night, hour angles, instrument or source. A value may
// come from a command-line option, so an entry carries both names.
Status requireForConvert(const Observation &obs) {
    struct Need {
        bool present;
        const char *key;
        const char *option;
    };
    const Need needs[] = {
        {obs.adfPath.has_value(), "'array.file'", "--adf"},
        {obs.arrayName.has_value(), "'array.name'", "--array-name"},
        {obs.arrayCenter.has_value(), "'array.center' or 'array.site'",
         "--array-center X,Y,Z or --site LAT,LON,ALT"},
        {obs.targetName.has_value(), "'target.name'", "--target"},
        {obs.raDegrees.has_value(), "'target.ra'", "--ra"},
        {obs.decDegrees.has_value(), "'target.dec'", "--dec"},
        {obs.refWavelength.has_value(), "'spectrum.ref_wavelength'", "--ref-wavelength"},
    };
    std::string list;
    int count = 0;
    for (const Need &need : needs) {
        if (need.present) continue;
        // The count is tested before it is raised, so the first entry gets no comma.
        list += count++ ? ", " : "";
        // An empty path means that no observation file was given, and the message then names
        // options alone. Otherwise it names the key with the option as the alternative, such as
        // 'target.ra' (or --ra).
        list += obs.path.empty() ? std::string(need.option)
                                 : std::string(need.key) + " (or " + need.option + ")";
    }
    if (count == 0) return success();
    if (obs.path.empty())
        return Error{std::string(count == 1 ? "missing option " : "missing options ") + list};
    return Error{where(obs) + (count == 1 ? "missing key " : "missing keys ") + list};
}

} // namespace mirvo::app
