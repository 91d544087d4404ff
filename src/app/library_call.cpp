/*
 * Carries an observation into the conversion library: the noise parameters first, then the rows of
 * the UV table. applyNoiseSettings copies the library's global noise variables into a record, lays
 * the observation's settings over it, checks the result and hands it back. Both convert overloads
 * meet in convertRows, which sets the file version, header and flux spectrum and then picks one of
 * three library calls. The noise parameters stay in the library's globals, so applyNoiseSettings
 * has to succeed before convert for an observation's own settings to count, and a later run starts
 * from what an earlier one left.
 */
#include "app/library_call.h"

#include "app/simulate.h"
#include "app/text.h"
#include "common/constants.h"
#include "conversion/driver.h"

#include <cmath>
#include <cstring>
#include <mirvo/conversion.h>
#include <mirvo/noise.h>
#include <mirvo/writer.h>
#include <type_traits>

#include "noise/parameters.h"

namespace mirvo::app {
namespace {

// A copy of the noise parameter record, filled from the library's symbols,
// changed by name, and handed back through the setters (and, for the
// members without a setter, by direct writes).
struct NoiseRecord {
// The same parameter list expands into these members and into the fields table below, so a
// parameter added to the list appears in both under one name.
#define MIRVO_RECORD_MEMBER(name, type, ...) MIRVO_NOISE_CTYPE(type) name;
    MIRVO_NOISE_PARAMETERS(MIRVO_RECORD_MEMBER)
#undef MIRVO_RECORD_MEMBER
};

// One parameter's name, its place in NoiseRecord and the address of the library's variable. One of
// the two member pointers is set; code here tests integer and takes null to mean a float, so a
// parameter of a third type would leave both null and break that rule.
struct Field {
    const char *name;
    int NoiseRecord::*integer; // integers and logicals
    float NoiseRecord::*real;
    // Untyped, because it points to an int or a float; which cast is right follows from integer.
    void *symbol;
    noise::Group group;
};

// Yields the member pointer when the member is an int and null otherwise, decided at compile time.
// The if constexpr is needed because returning a float member's pointer from here would not
// compile. realMember is its counterpart.
template <class T> constexpr int NoiseRecord::*integerMember(T NoiseRecord::*m) {
    if constexpr (std::is_same_v<T, int>) return m;
    return nullptr;
}
template <class T> constexpr float NoiseRecord::*realMember(T NoiseRecord::*m) {
    if constexpr (std::is_same_v<T, float>) return m;
    return nullptr;
}

const Field fields[] = {
#define MIRVO_FIELD(name, type, value, group, ...)                                                 \
    {#name, integerMember(&NoiseRecord::name), realMember(&NoiseRecord::name),                     \
     &__noise_common_MOD_##name, noise::Group::group},
    MIRVO_NOISE_PARAMETERS(MIRVO_FIELD)
#undef MIRVO_FIELD
};

const Field *findField(const std::string &name) {
    for (const Field &f : fields)
        if (name == f.name) return &f;
    return nullptr;
}

// Reads the variables as they stand now, so a parameter the observation does not mention keeps the
// library's present value, including one set by an earlier run.
NoiseRecord currentRecord() {
    NoiseRecord record{};
    for (const Field &f : fields) {
        if (f.integer)
            record.*f.integer = *static_cast<const int *>(f.symbol);
        else
            record.*f.real = *static_cast<const float *>(f.symbol);
    }
    return record;
}

// An integer parameter drops the fraction, so 3.7 becomes 3; the value has to fit an int. A real
// one is rounded to float.
void setField(NoiseRecord &record, const Field &f, double value) {
    if (f.integer)
        record.*f.integer = static_cast<int>(value);
    else
        record.*f.real = static_cast<float>(value);
}

} // namespace

// A double holds any int or float exactly, so one setting type serves both kinds without loss.
std::vector<NoiseSetting> currentNoiseSettings() {
    const NoiseRecord record = currentRecord();
    std::vector<NoiseSetting> settings;
    for (const Field &f : fields)
        settings.push_back({f.name, f.integer ? static_cast<double>(record.*f.integer)
                                              : static_cast<double>(record.*f.real)});
    return settings;
}

// Works out two times that stand in for each other: the noise model's total and the rows'
// integration. With totalobstime 600 alone both are 600; with integration_time 30 alone both are
// 30; with both keys each keeps its own; with neither, both take the library's current value. If
// totalobstime occurs more than once, the last one counts.
ObservingTimes observingTimes(const Observation &obs) {
    ObservingTimes times{0.0, 0.0, false};
    for (const NoiseSetting &setting : obs.noise)
        if (setting.name == "totalobstime") {
            times.noise = setting.value;
            times.noiseGivenApart = true;
        }
    if (!times.noiseGivenApart) times.noise = __noise_common_MOD_totalobstime;
    times.integration = obs.integrationTime.value_or(times.noise);
    if (!times.noiseGivenApart) times.noise = times.integration;
    return times;
}

namespace {

// Values for which the noise model gives no error at all, so that every
// value of the file would be written null: no telescope, a vanishing time,
// a magnitude no object has (its flux underflows a float).
struct NoiseLimit {
    const char *name;
    float NoiseRecord::*member;
    float lowest, highest; // inclusive
    const char *meaning;
};
constexpr float shortestTime = 1e-6f; // seconds
constexpr NoiseLimit noiseLimits[] = {
    {"teldiam", &NoiseRecord::teldiam, 1e-3f, 1e3f, "a telescope diameter in metres"},
    {"dit", &NoiseRecord::dit, shortestTime, 1e9f, "seconds"},
    {"totalobstime", &NoiseRecord::totalobstime, shortestTime, 1e9f, "seconds"},
    {"objectmag", &NoiseRecord::objectmag, -30.0f, 40.0f, "a magnitude"},
    {"adaptiveopticsmag", &NoiseRecord::adaptiveopticsmag, -30.0f, 40.0f, "a magnitude"},
    {"fringetrackermag", &NoiseRecord::fringetrackermag, -30.0f, 40.0f, "a magnitude"},
};

// Stops at the first parameter out of range and names the key the user can change. An
// integration_time of 0 without totalobstime is reported as 'instrument.integration_time', because
// that is where the noise time came from.
Status checkNoiseRecord(const NoiseRecord &record, const Observation &obs) {
    const std::string where = obs.path.empty() ? std::string() : obs.path + ": ";
    for (const NoiseLimit &limit : noiseLimits) {
        const float value = record.*limit.member;
        // Phrased as the condition for passing, so that NaN, which fails both comparisons, is
        // reported too.
        if (value >= limit.lowest && value <= limit.highest) continue;
        const std::string name = limit.name;
        bool given = false;
        for (const NoiseSetting &setting : obs.noise)
            given |= setting.name == name;
        // totalobstime is the rows' integration time unless the file gives it.
        const std::string key = name == "totalobstime" && !given && obs.integrationTime
                                    ? "instrument.integration_time"
                                    : "noise." + name;
        // The remark about the library's current value appears only when neither the noise key nor
        // the integration time was given, since the user then never wrote the number shown.
        return Error{where + "key '" + key + "' is " + formatNumber(value) +
                     (given || key != "noise." + name ? "" : " (the library's current value)") +
                     "; the noise model needs " + formatNumber(limit.lowest) + " to " +
                     formatNumber(limit.highest) + " (" + limit.meaning +
                     "), else every value's error would be null"};
    }
    return success();
}

} // namespace

// Precedence is the observation's own settings, then values derived from its set-up, then the
// library's present ones. All checks come before the first setter, so a refused observation leaves
// the noise parameters unchanged.
Status applyNoiseSettings(const Observation &obs, int stationCount, int channels) {
    // Set before the checks, so the seed takes effect even if the settings are then refused.
    if (obs.seed) mirvoSetRandomSeed(*obs.seed);

    NoiseRecord record = currentRecord();
    bool lambdaGiven = false, nbtelGiven = false;
    for (const NoiseSetting &setting : obs.noise) {
        const Field *f = findField(setting.name);
        if (!f) continue; // the reader knows only these names
        setField(record, *f, setting.value);
        lambdaGiven |= setting.name == "lambda";
        nbtelGiven |= setting.name == "nbtel";
    }
    if (!nbtelGiven) record.nbtel = stationCount;
    // Done whether or not the key was given: observingTimes already prefers a given totalobstime,
    // and otherwise supplies the integration time.
    record.totalobstime = static_cast<float>(observingTimes(obs).noise);
    // The midpoint of the first and last channels stands for the whole set-up: 2.0 and 2.4 um give
    // 2.2. Without channels the library's wavelength remains.
    if (!lambdaGiven && channels > 0)
        record.lambda = static_cast<float>(
            0.5 * (channelWavelength(obs, 0) + channelWavelength(obs, channels - 1)));

    const Status usable = checkNoiseRecord(record, obs);
    if (!usable) return usable;

    if (bandindex_(&record.lambda) == 0) {
        const std::string where = obs.path.empty() ? std::string() : obs.path + ": ";
        return Error{where + (lambdaGiven ? "key 'noise.lambda': " : "") +
                     "the observing wavelength " + formatNumber(record.lambda) + " um" +
                     (lambdaGiven ? "" : " (the centre of the spectral set-up)") +
                     " lies in no photometric band from u (0.30 um) to q (18.6 um)"};
    }

    // The setters take their arguments by address and by position, so the order has to match their
    // declarations; neighbouring arguments of the same type could be swapped without a compiler
    // error.
    noise_give_telescope_info_(&record.nbtel, &record.teldiam, &record.instrumentalvisibility,
                               &record.fringetrackerpresent, &record.fringetrackerlimit,
                               &record.fringetrackerinstrumentalvisibility,
                               &record.fringetrackermaxinttime);
    noise_give_mags_(&record.objectmag, &record.adaptiveopticsmag, &record.fringetrackermag);
    noise_give_detector_info_(&record.ron, &record.detectorsaturation, &record.dit,
                              &record.totalobstime);
    noise_give_recombination_info_(&record.nbpixinterf, &record.nbpixphoto,
                                   &record.fracfluxininterferometry);
    noise_give_spectral_info_(&record.lambda, &record.transmission, &record.spectralresolution);
    // No setters for these: a host writes the members.
    for (const Field &f : fields) {
        // The other groups have gone through the setters above; only the direct group is written
        // into the library's variables here.
        if (f.group != noise::Group::direct) continue;
        if (f.integer)
            *static_cast<int *>(f.symbol) = record.*f.integer;
        else
            *static_cast<float *>(f.symbol) = record.*f.real;
    }
    return success();
}

bool noisePerturbsValues() {
    return __noise_common_MOD_randomizeoutput != 0;
}

// Sums the independent triplets over the groups of simultaneous rows. Both ends of a group are
// included, so rows 0 to 5 count as 5 - 0 + 1 = 6; a group of fewer than three rows cannot close a
// triangle and is skipped.
int countClosures(const UvTable &table) {
    int total = 0;
    for (const auto &[first, last] : timeGroups(table))
        if (last - first + 1 >= 3)
            total += uvtFindIndependentTriplets(table.values.data(), table.rowLength, first, last);
    return total;
}

void setLibraryPrinting(bool on) {
    mirvoSetQuiet(on ? 0 : 1);
}

namespace {

// The conversion of `rows` rows of rowLength values, from the host's table
// or pulled from a source.
bool convertRows(const float *values, const UvRowSource *source, int rowLength, int rows,
                 const std::vector<double> &spectrum, const Observation &obs,
                 const std::string &outputPath) {
    const std::array<double, 3> center = obs.arrayCenter.value_or(std::array<double, 3>{});
    // The coordinates, and further down the array name, target name and ADF path, are dereferenced
    // untested, so the observation must have them set before it gets here.
    const double ra = *obs.raDegrees * pi / 180.0;
    const double dec = *obs.decDegrees * pi / 180.0;
    const float equinox = static_cast<float>(obs.equinox.value_or(2000.0));
    const std::string instrument = obs.instrument.value_or(noiseFreeInstrument);
    // Zero tells the library that the reference value and step are wavelengths, not frequencies.
    const int axisIsFrequency = 0;
    const double refChannel = obs.refChannel.value_or(1.0);
    const double refValue = obs.refWavelength.value_or(0.0);
    const double step = obs.wavelengthStep.value_or(0.0);
    // The rows' integration time, not the noise model's total: with 30 and 600 given, the file
    // gets 30.
    const float expTime = static_cast<float>(observingTimes(obs).integration);
    // The version holds for this conversion only: the next run starts from
    // version 1 again unless it asks for 2. The header's texts were checked
    // as the observation was read, so the setter takes them.
    if (mirvoSetOiFitsVersion(obs.oifitsVersion.value_or(1), &obs.header) != mirvoSUCCESS)
        return false;
    // The spectrum likewise, for this conversion only.
    struct FluxForThisConversion {
        explicit FluxForThisConversion(const std::vector<double> *spectrum) {
            if (spectrum)
                mirvoSetOiFlux(spectrum->data(), nullptr, static_cast<int>(spectrum->size()));
        }
        // Runs on each return below, so a failed conversion does not leave its spectrum to the
        // next one. It also clears when no flux was asked for.
        ~FluxForThisConversion() { mirvoSetOiFlux(nullptr, nullptr, 0); }
    } flux(obs.flux ? &spectrum : nullptr);
    // With a source the rows are pulled in pieces and values is null. The pointers in args refer
    // to obs and to locals of this function, which outlive the call.
    if (source != nullptr) {
        ConversionArguments args{nullptr,
                                 rowLength,
                                 rows,
                                 obs.arrayName->c_str(),
                                 center.data(),
                                 ra,
                                 dec,
                                 equinox,
                                 obs.targetName->c_str(),
                                 instrument.c_str(),
                                 axisIsFrequency != 0,
                                 refChannel,
                                 refValue,
                                 step,
                                 expTime,
                                 obs.adfPath->c_str(),
                                 outputPath.c_str()};
        // Channels listed one by one replace the regular axis, so its three numbers get neutral
        // values and the wavelength and band arrays take over.
        if (!obs.channelWave.empty()) {
            // As mirvoConvertUvTableChannels sets the axis it does not use.
            args.refChannel = 1.0;
            args.refValue = 0.0;
            args.channelIncrement = 0.0;
            args.effWave = obs.channelWave.data();
            args.effBand = obs.channelBand.data();
        }
        args.source = source;
        return mirvoConvertRowSource(&args) == mirvoSUCCESS;
    }
    if (!obs.channelWave.empty())
        return mirvoConvertUvTableChannels(
                   values, &rowLength, &rows, obs.arrayName->c_str(), center.data(), &ra, &dec,
                   &equinox, obs.targetName->c_str(), instrument.c_str(), obs.channelWave.data(),
                   obs.channelBand.data(), &expTime, obs.adfPath->c_str(),
                   outputPath.c_str()) == mirvoSUCCESS;
    // The case left over is a table in memory on a regular axis, described by refChannel, refValue
    // and step.
    const int status = do_conversion_uvt_oifits_(
        values, &rowLength, &rows, obs.arrayName->c_str(), center.data(), &ra, &dec, &equinox,
        obs.targetName->c_str(), instrument.c_str(), &axisIsFrequency, &refChannel, &refValue,
        &step, &expTime, obs.adfPath->c_str(), outputPath.c_str());
    return status == mirvoSUCCESS;
}

// The library's callback for the next rows: context is the simulation that convert put into the
// source, and 1 means the rows were filled, 0 that they were not.
int fillFromSimulation(void *context, int first, int count, float *rows) {
    return static_cast<const StreamedSimulation *>(context)->fill(first, count, rows) ? 1 : 0;
}

} // namespace

bool convert(const UvTable &table, const Observation &obs, const std::string &outputPath) {
    return convertRows(table.values.data(), nullptr, table.rowLength, table.rowCount(),
                       table.spectrum, obs, outputPath);
}

bool convert(const StreamedSimulation &simulation, const Observation &obs,
             const std::string &outputPath) {
    // The const_cast is there only because the context is a plain void pointer; fillFromSimulation
    // casts it back to const before use. The source lives on this stack frame, which is enough
    // because the conversion finishes before convertRows returns.
    const UvRowSource source{simulation.sim.table.values.data(), &fillFromSimulation,
                             const_cast<StreamedSimulation *>(&simulation)};
    return convertRows(nullptr, &source, simulation.rowLength(), simulation.rowCount(),
                       simulation.sim.table.spectrum, obs, outputPath);
}

} // namespace mirvo::app
