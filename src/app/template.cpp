/*
 * Builds the two starter files of a new observation as plain text: a four-station array and a TOML
 * observation file that refers to it by name. The observation text is appended to one string,
 * section by section, and fixed example values are mixed with parts generated from the tables of
 * noise parameters and component kinds, so those parts follow the tables. Noise members take one
 * of two paths: those with an entry in the local list become live assignments, the others are
 * written as commented-out defaults. Nothing here touches the disk; both functions return their
 * text to the caller.
 */
#include "app/template.h"

#include "app/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mirvo::app {
namespace {

// The members the template sets, with their meaning; every other member is
// listed with its default.
struct NoiseLine {
    // Compared with the names in the caller's noise defaults; an entry that matches none of them
    // is never written.
    const char *name;
    // Kept as text and pasted unchanged after the equals sign, so it has to be valid TOML for the
    // member's type: 1.8 for a real, 200 for an integer, true for a logical.
    const char *value;
    const char *meaning;
};
constexpr NoiseLine noiseLines[] = {
    {"teldiam", "1.8", "telescope diameter, m"},
    {"instrumentalvisibility", "0.85", "visibility factor of the instrument"},
    {"objectmag", "4.5", "magnitude of the target in the observing band"},
    {"adaptiveopticsmag", "5.0", "magnitude the adaptive optics sees"},
    {"fringetrackermag", "4.5", "magnitude the fringe tracker sees"},
    {"ron", "10.0", "read-out noise per pixel and read"},
    {"dit", "0.05", "detector integration time, s"},
    {"nbpixinterf", "200", "pixels of the interferometric signal"},
    {"nbpixphoto", "4", "pixels of one photometric channel"},
    {"fracfluxininterferometry", "0.8", "flux fraction sent to the interferometric channel"},
    {"transmission", "0.02", "overall transmission"},
    {"spectralresolution", "35.0", "resolving power; 1 or less: the whole band"},
    {"seeing", "0.8", "seeing at 0.55 um, arcseconds"},
    {"nbofactuators", "60", "actuators of the adaptive optics"},
    {"randomizeoutput", "true", "draw every value around its exact one by its error"},
    {"instrumentalphasebias", "0.5", "floor of phase errors, degrees"},
    {"instrumentalvisibilitybias", "1.0", "floor of squared-visibility errors, percent"},
};

// The result points into the constant table, so it stays valid for the whole run. Null is an
// ordinary answer: it sends the member to the commented-out list.
const NoiseLine *findLine(const std::string &name) {
    for (const NoiseLine &l : noiseLines)
        if (name == l.name) return &l;
    return nullptr;
}

// "key = value", then the comment from column 32.
std::string commented(const std::string &assignment, const std::string &comment) {
    std::string line = assignment;
    // The blank added to the size keeps the comment apart from a long assignment. "teldiam = 1.8"
    // has 13 characters and is padded to 31, putting the # in column 32; the stations line has 35,
    // grows to 36 and has its # in column 37.
    line.resize(std::max<std::size_t>(line.size() + 1, 31), ' ');
    return line + "# " + comment + "\n";
}

// Members whose value the program derives from the observation when the
// file does not give them.
struct DerivedDefault {
    const char *name;
    const char *from;
};
// Keep these names out of noiseLines. That list is searched first, so an entry there would write a
// live value in place of the derived one, and the note on its origin would not appear.
constexpr DerivedDefault derivedDefaults[] = {
    {"nbtel", "the number of observing stations"},
    {"lambda", "the centre of [spectrum], micrometres"},
    {"totalobstime", "instrument.integration_time, seconds"},
};

// Writes a default as TOML of the member's own type, since all defaults arrive as doubles.
// Logicals become true for any nonzero value, and integers lose any fraction.
std::string noiseValue(const NoiseParameter &p, double value) {
    switch (p.type) {
    case NoiseValueType::Logical:
        return value != 0 ? "true" : "false";
    case NoiseValueType::Integer:
        return std::to_string(static_cast<long long>(value));
    case NoiseValueType::Real:
        break;
    }
    // Ample room: seven significant digits with sign, point and a three-digit exponent, as in
    // -1.234567e-308, take 14 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    std::string s = text;
    // A TOML float needs its point.
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
}

// One comment line per component kind, with its shape keys after a colon, or the bare name when it
// has none. It reads the kinds' own table, so a kind added there shows up in the template without
// a change here.
std::string kindLines() {
    std::string lines;
    for (const ComponentKind &k : componentKinds()) {
        std::string keys;
        for (int i = 0; i < k.shapeCount; ++i)
            keys += std::string(i ? ", " : "") + k.shapeKeys[i];
        lines += "#   " + std::string(k.name) + (keys.empty() ? "" : ": " + keys) + "\n";
    }
    return lines;
}

} // namespace

// Each line has the name padded to four characters and the coordinates after it, the layout the
// observation template describes. The names N1 to N4 appear again in that template's stations key,
// so change them in both places.
std::string templateArray() {
    // X Y Z in metres in the Earth-fixed frame (X to longitude 0, Z to the
    // north pole), the array of the bundled examples.
    return "N1       -33.2454      -2.3856     -15.3966\n"
           "N2        33.6663      27.1311     -23.2502\n"
           "N3        21.2797     -22.8655      48.0040\n"
           "N4       -39.0296     -32.8003      28.1752\n";
}

// The order of the appends matters: in TOML a key belongs to the last header above it, so each
// live key must follow its own section's header. Optional keys that start with # leave the
// program's default in force until the user uncomments them.
std::string observationTemplate(const std::string &observationName, const std::string &adfName,
                                const std::vector<NoiseSetting> &noiseDefaults) {
    std::string t;
    // The suggested output name drops a final ".toml": "night.toml" gives "night.fits", and a name
    // without that ending just gains ".fits". The size test comes first so that the subtraction
    // cannot wrap around on a short name; a bare ".toml" is kept whole.
    t += "# An observation for `mirvo simulate`, written by `mirvo new`. Run it as it is with\n"
         "#     mirvo simulate " +
         observationName + " -o " +
         (observationName.size() > 5 &&
                  observationName.compare(observationName.size() - 5, 5, ".toml") == 0
              ? observationName.substr(0, observationName.size() - 5)
              : observationName) +
         ".fits\n"
         "# then change what you need. Keys marked optional may go; any other key is an\n"
         "# error. A bare number is in the unit its comment gives; where a unit is\n"
         "# natural a text with a unit works too: \"1.6 um\", \"1600 nm\", \"3 mas\",\n"
         "# \"60 s\", \"70 deg\".\n\n";

    t += "[array]\n";
    t += commented("file = \"" + adfName + "\"", "Array Description File, relative to this file");
    t += "#   one station per line: a name of at most four characters padded with blanks to\n"
         "#   four, then X Y Z in metres from the fifth character; a station's number in a\n"
         "#   UV table is its line number, blank lines included\n";
    t += commented("name = \"DEMO4\"", "at most 16 characters");
    t += commented("center = [1899652.403, -5121687.306, -3286149.742]",
                   "geocentric X Y Z of the array, metres");
    t += "# site = { latitude = -31.2, longitude = -69.65, altitude = 2450.0 }\n"
         "#   instead of center: geodetic latitude and east longitude in degrees, altitude in\n"
         "#   metres\n";
    t += commented("stations = [\"N1\", \"N2\", \"N3\", \"N4\"]",
                   "optional: names or line numbers; default all");
    t += "\n[target]\n";
    t += commented("name = \"HD 000001\"", "at most 16 characters");
    t += commented("ra = \"13:25:11.58\"",
                   "also \"13h25m11.58s\", \"201.298deg\", or a number of degrees");
    t += commented("dec = \"-35:12:30.0\"",
                   "also \"-35d12m30s\", \"-35.208deg\", or a number of degrees");
    t += commented("equinox = 2000.0", "optional, years (default 2000)");
    t += commented("# pmra = 0.0", "optional, mas/yr along the great circle (dRA/dt cos dec)");
    t += commented("# pmdec = 0.0", "optional, mas/yr");
    t += commented("# parallax = 0.0", "optional, mas");
    t += "\n[observation]\n";
    t += commented("night = 2025-04-10", "the night that begins on this evening");
    t += commented("hour_angles = { start = -2.0, stop = 2.0, step = 1.0 }",
                   "hours; or a list [-1.5, 0.0, 1.5]");
    t += "#   each hour angle is one time group of every baseline, dated on the target's\n"
         "#   transit nearest to local midnight\n";
    t += commented("min_altitude = 20.0", "optional, degrees (default 20): lower rows are refused");
    t += commented("# dut1 = 0.0", "optional, UT1 - UTC of the night in seconds (default 0)");
    t += "\n[spectrum]\n";
    // With these four values the channels run from 1.55 to 1.55 + 5 * 0.04 = 1.75 micrometres, so
    // the centre from which lambda is derived is 1.65.
    t += commented("ref_channel = 1", "optional, counting from 1 (default 1)");
    t += commented("ref_wavelength = 1.55", "micrometres at ref_channel, 0.3 to 30 um");
    t += commented("step = 0.04", "micrometres per channel (\"40 nm\")");
    t += commented("channels = 6", "spectral channels");
    t += "\n[instrument]\n";
    t += commented("name = \"DEMO\"", "\"NONE\": no noise, exact values with errors 1");
    t += commented("integration_time = 60.0", "optional, seconds per row (\"1 min\")");
    t += "#   the noise model integrates as long, unless [noise] totalobstime says otherwise;\n"
         "#   without either, both take the noise model's totalobstime\n";
    t += commented("seed = 20250410", "optional: seed of the noise draws");

    t += "\n" + commented("[noise]", "optional, as is every member; ignored with NONE");
    // Gathers the commented-out members while the loop appends the live ones directly to t, so
    // that the live ones come first whatever the order of noiseDefaults.
    std::string others;
    for (const NoiseSetting &d : noiseDefaults) {
        const NoiseParameter *p = nullptr;
        for (const NoiseParameter &q : noiseParameters())
            if (d.name == q.name) p = &q;
        // Without a known parameter there is no type to format the value by, so the member is left
        // out, even if noiseLines has an entry for it.
        if (!p) continue;
        if (const NoiseLine *l = findLine(d.name))
            t += commented(d.name + " = " + l->value, l->meaning);
        else {
            const char *from = nullptr;
            for (const DerivedDefault &derived : derivedDefaults)
                if (d.name == derived.name) from = derived.from;
            // The number shown is the noise model's starting value, also for a derived member;
            // there the comment names the source that replaces it when the line stays commented
            // out.
            const std::string assignment = "# " + d.name + " = " + noiseValue(*p, d.value);
            others +=
                from ? commented(assignment, std::string("default: ") + from) : assignment + "\n";
        }
    }
    if (!others.empty())
        t += "# the other members, at the values the noise model starts from:\n" + others;

    // The header is commented out along with its keys. Uncommenting a key alone would place it in
    // [noise], the last live table above.
    t += "\n# [output]                     # optional\n"
         "# oifits = 2                   # OIFITS version written: 1 (default) or 2\n"
         "# flux = true                  # version 2: the source's spectrum as OI_FLUX\n";
    t += "\n# The source: one [[source]] table per component; their visibilities add up.\n"
         "# Every component has kind, flux (default 1) and x, y, its offset towards east\n"
         "# and north in milliarcseconds (default 0). Sizes are milliarcseconds, position\n"
         "# angles pa degrees from north towards east. The kinds and their keys:\n";
    t += kindLines();
    t += "# Here the brighter star of a binary sits at the phase centre and its\n"
         "# companion, 0.4 times as bright, 6.5 mas away at position angle 70 degrees.\n";
    // The source table comes last, so a user can add components by appending further [[source]]
    // tables at the end of the file.
    t += "[[source]]\n";
    t += commented("kind = \"binary\"", "a pair of point sources");
    t += commented("flux = 1.0", "optional, default 1");
    t += commented("ratio = 0.4", "flux of the companion, relative");
    t += commented("separation = 6.5", "milliarcseconds (\"6.5 mas\")");
    t += commented("pa = 70.0", "degrees, of the companion");
    return t;
}

} // namespace mirvo::app
