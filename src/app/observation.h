// The observation file (TOML): array, target, night, hour angles,
// spectral set-up, instrument with its noise parameters, and the source as
// a list of analytic components. `mirvo convert` reads the same sections
// (all but the night, the hour angles and the source are used there).
#ifndef MIRVO_APP_OBSERVATION_H
#define MIRVO_APP_OBSERVATION_H

#include "app/geometry.h"
#include "app/result.h"
#include "app/smearing.h"
#include "model/chromatic.h"
#include "model/kinds.h"

#include <mirvo/writer.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirvo::app {

// A station chosen to observe, by its number in the Array Description File
// or by its name there.
struct StationChoice {
    int index = 0; // 0 when chosen by name
    std::string name;
};

// Kinds of the source-model routine, by the names the file uses.
using mirvo::ComponentKind;
using mirvo::findComponentKind;
const std::vector<ComponentKind> &componentKinds();

struct Component {
    const ComponentKind *kind = nullptr;
    double x = 0.0; // offset towards east (the axis of u), milliarcseconds
    double y = 0.0; // offset towards north (the axis of v), milliarcseconds
    double flux = 1.0;
    std::array<double, 3> shape{}; // milliarcseconds, degrees or plain numbers, by kind
    // How the flux, a binary's ratio and sizes change with wavelength, and
    // the terms of those laws (model::lawSlot - model::maxParameters).
    model::Laws laws{};
    std::array<double, model::allParameters - model::maxParameters> lawTerms{};
    int line = 0;
};

// A model image or cube (FITS) as a source component; read when the
// observation is simulated.
struct ImageComponent {
    std::string file; // resolved against the observation file's folder
    double x = 0.0;   // offset of the reference pixel towards east, milliarcseconds
    double y = 0.0;   // towards north, milliarcseconds
    double flux = 1.0;
    std::optional<double> pixelScale; // milliarcseconds, replacing the header's
    std::string transform = "auto";   // "auto", "direct" or "fft"
    int line = 0;
};

// The noise model's parameters that a host sets, by the names of the
// parameter record's members.
enum class NoiseValueType { Integer, Real, Logical };
struct NoiseParameter {
    const char *name;
    NoiseValueType type;
};
const std::vector<NoiseParameter> &noiseParameters();

struct NoiseSetting {
    std::string name;
    double value; // integers and logicals (0 or 1) too
};

// The keys of [output] that give a version 2 file's primary header its
// values, with the keyword and the library's field each fills.
struct HeaderKey {
    const char *key;
    const char *keyword;
    char (OiFitsHeader::*field)[69];
};
const std::vector<HeaderKey> &headerKeys();

struct Observation {
    std::string path; // the file read, for messages; empty when built from options

    std::optional<std::string> adfPath; // resolved against the file's folder
    std::optional<std::string> arrayName;
    std::optional<std::array<double, 3>> arrayCenter; // metres, geocentric
    std::vector<StationChoice> stations;              // empty: every station

    std::optional<std::string> targetName;
    std::optional<double> raDegrees;
    bool raAsNumber = false; // given as a bare number of degrees
    std::optional<double> decDegrees;
    std::optional<double> equinox;
    std::optional<double> pmRa, pmDec; // mas/yr, pmRa along the great circle
    std::optional<double> parallax;    // mas

    std::optional<long> nightMJD;      // 0 h UT of the night's first day
    std::vector<double> hourAngles;    // hours
    std::optional<double> minAltitude; // degrees above the horizon
    std::optional<double> dut1;        // UT1 - UTC, seconds

    std::optional<double> refChannel;
    std::optional<double> refWavelength;  // micrometres
    std::optional<double> wavelengthStep; // micrometres
    std::optional<int> channels;
    Smearing smearing = Smearing::none; // [spectrum] smearing
    // The channels as tables, metres, EFF_WAVE and EFF_BAND as a real file
    // holds them (simulate --like); empty: the axis above.
    std::vector<float> channelWave, channelBand;

    std::optional<std::string> instrument;
    std::optional<double> integrationTime; // seconds
    std::optional<unsigned> seed;
    std::vector<NoiseSetting> noise;

    std::vector<Component> source;
    std::vector<ImageComponent> images; // the [[source]] tables of kind "image"

    std::optional<int> oifitsVersion; // [output] oifits: 1 or 2
    bool flux = false;                // [output] flux: write the source's spectrum as OI_FLUX
    OiFitsHeader header{};            // the other keys of [output]
};

// Parses and checks the file's text. Every key is known, has the right type
// and a sound value; whether the keys a command needs are all present is
// checked afterwards by requireForSimulate or requireForConvert.
Result<Observation> parseObservation(std::string_view text, const std::string &path);

Status requireForSimulate(const Observation &observation);
// A missing value names both the key and the option that can give it.
Status requireForConvert(const Observation &observation);

// Checks of single values shared with the command-line options.
Status checkOifitsVersion(long long version);
Status checkInstrumentName(const std::string &name);
Status checkArrayName(const std::string &name);
Status checkTargetName(const std::string &name);
Status checkEquinox(double years);
Status checkIntegrationTime(double seconds);
// A geocentric array centre lies near the Earth's surface; a site's
// latitude, longitude and altitude are within their ranges.
Status checkArrayCentre(const std::array<double, 3> &geocentric);
Status checkSite(const Site &site);
// Wavelengths an optical or infrared interferometer observes at,
// micrometres: what the program simulates, and what the Python package
// takes (in metres there).
constexpr double shortestWavelength = 0.3;
constexpr double longestWavelength = 30.0;

// Wavelengths in micrometres, each within what the program simulates.
Status checkWavelength(double micrometres);
Status checkSpectrum(double refChannel, double refWavelength, double step, int channels);

// Wavelength of channel c (0-based), micrometres, as the conversion forms it
// (or as the channel table gives it).
double channelWavelength(const Observation &observation, int channel);

} // namespace mirvo::app

#endif
