// `mirvo simulate --like` on the real file's own structure: the model's
// observables on every kept row, their errors from the noise model or the
// file, and the file written back with them.

#include "app/interrupts.h"
#include "app/library_call.h"
#include "app/output.h"
#include "app/run.h"
#include "app/text.h"
#include "common/constants.h"

#include <mirvo/model.h>
#include <mirvo/noise.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace mirvo::app {
namespace {

namespace oi = mirvo::oifits;
using Complex = std::complex<double>;

constexpr double degrees = 180 / pi;

// Null (NaN), infinite, zero and negative errors do not count as errors; with the noise model
// running, such points get theirs from it instead.
bool usableError(double e) {
    return std::isfinite(e) && e > 0;
}

// How each point's error and draw are made.
struct ErrorSource {
    bool noise;   // the noise routines are set up
    // Known only after the noise model is set up, so simulateOnStructure starts with false and
    // updates it at each set-up.
    bool perturb; // values are drawn around their exact ones
    LikeErrors like;
};

// The library routine takes its width by address in single precision. Draws come from one shared
// sequence, so changing the order of calls changes the output for a given seed.
float draw(double width) {
    const float w = static_cast<float>(width);
    return rangau_(&w);
}

// One V^2 point.
void squaredVisibility(const ErrorSource &e, Complex v, double fileError, double &value,
                       double &error) {
    const double exact = std::norm(v);
    // Without noise the file's error is taken as it is, even when null. With noise it needs both
    // the option and a usable error; a point without one falls through to the noise model.
    if ((e.like.fromFile || !e.noise) && (usableError(fileError) || !e.noise)) {
        value = exact;
        error = fileError * e.like.scale;
        // Drawn with the scaled error, so a scale of 2 doubles the scatter along with the error
        // written.
        if (e.noise && e.perturb) value += draw(error);
        return;
    }
    // The routine works in place: x goes in exact and is read back afterwards, with whatever the
    // noise model did to it.
    float x = static_cast<float>(exact), sigma = 0;
    do_v2_noise_(&x, &sigma);
    value = x;
    error = sigma;
}

// One complex visibility (OI_VIS): amplitude and phase (degrees).
// A phase in degrees within (-180, 180], as OIFITS readers expect it
// after a draw has moved it.
double wrappedDegrees(double phi) {
    // std::remainder gives -180 to 180 with both ends possible: 190 becomes -170, and 540 becomes
    // -180, which the next line turns into 180.
    const double wrapped = std::remainder(phi, 360.0);
    return wrapped == -180.0 ? 180.0 : wrapped;
}

// An amplitude and phase (of `v`, a visibility or a bispectrum) with the
// file's own errors, scaled, when those are used: with noise, each drawn
// around its exact value (amplitude first), the phase wrapped. False when
// the noise model gives the errors instead.
bool withFileErrors(const ErrorSource &e, Complex v, double ampError, double phiError, double &amp,
                    double &phi, double &ampOut, double &phiOut) {
    // Both errors have to be usable. One bad value sends the whole point to the noise model, so an
    // amplitude and its phase never mix the two origins.
    if (!((e.like.fromFile || !e.noise) &&
          ((usableError(ampError) && usableError(phiError)) || !e.noise)))
        return false;
    amp = std::abs(v);
    phi = std::arg(v) * degrees;
    ampOut = ampError * e.like.scale;
    phiOut = phiError * e.like.scale;
    if (e.noise && e.perturb) {
        amp += draw(ampOut);
        phi = wrappedDegrees(phi + draw(phiOut));
    }
    return true;
}

void visibility(const ErrorSource &e, Complex v, double ampError, double phiError, double &amp,
                double &phi, double &ampOut, double &phiOut) {
    if (withFileErrors(e, v, ampError, phiError, amp, phi, ampOut, phiOut)) return;
    // Here the noise acts on the real and imaginary parts, and amplitude and phase are derived
    // from the result.
    float re = static_cast<float>(v.real()), im = static_cast<float>(v.imag()), sigma = 0;
    do_v_noise_(&re, &im, &sigma);
    amp = std::hypot(re, im);
    phi = std::atan2(im, re) * degrees;
    ampOut = sigma;
    // For small errors the phase error in radians is sigma over amplitude: 0.01 on 0.5 is 0.02
    // rad, about 1.15 degrees. At zero amplitude the phase is undefined and its error infinite.
    phiOut = amp > 0 ? sigma / amp * degrees : INFINITY;
}

// One closure: the bispectrum of the triangle's three baselines.
void closure(const ErrorSource &e, Complex v12, Complex v23, Complex v13, double ampError,
             double phiError, double &amp, double &phi, double &ampOut, double &phiOut) {
    // The third baseline runs from station 1 to 3, the sum of the other two, so its conjugate
    // closes the triangle. Phases of 30, 40 and 50 degrees give 30 + 40 - 50 = 20.
    const Complex b = v12 * v23 * std::conj(v13);
    if (withFileErrors(e, b, ampError, phiError, amp, phi, ampOut, phiOut)) return;
    const float amplitudes[3] = {static_cast<float>(std::abs(v12)),
                                 static_cast<float>(std::abs(v23)),
                                 static_cast<float>(std::abs(v13))};
    // The phase goes through the noise routine in radians; it and its error become degrees only
    // afterwards.
    float t3amp = static_cast<float>(std::abs(b)), t3phi = static_cast<float>(std::arg(b));
    float amperr = 0, phierr = 0;
    do_t3_noise_(amplitudes, &t3amp, &t3phi, &amperr, &phierr);
    amp = t3amp;
    phi = wrappedDegrees(t3phi * degrees);
    ampOut = amperr;
    phiOut = phierr * degrees;
}

// Two row indices run side by side: k counts the kept rows and places the results, r is the row in
// the file and finds its errors. With t.rows = {0, 5}, the second row reads file row 5 and writes
// from point n onwards.
Result<Observables> observables(const Observation &obs, const LikeTable &t, const ErrorSource &e) {
    const oi::DataTable &table = *t.table;
    const std::size_t n = table.channels;
    std::vector<std::array<double, 2>> uv;
    // Adds one uv point per row, or three for a closure, in the order the loops below index them.
    // The casts rely on t.kind matching the real type of the table.
    for (std::size_t r : t.rows) {
        if (t.kind == ObservableKind::vis2) {
            const auto &x = static_cast<const oi::Vis2 &>(table);
            uv.push_back({x.u[r], x.v[r]});
        } else if (t.kind == ObservableKind::vis) {
            const auto &x = static_cast<const oi::Vis &>(table);
            uv.push_back({x.u[r], x.v[r]});
        } else {
            const auto &x = static_cast<const oi::T3 &>(table);
            uv.push_back({x.u1[r], x.v1[r]});
            uv.push_back({x.u2[r], x.v2[r]});
            uv.push_back({x.u1[r] + x.u2[r], x.v1[r] + x.v2[r]});
        }
    }
    Result<std::vector<Complex>> model = modelVisibilities(obs, table, uv, &model_);
    if (!model) return model.error();
    const std::vector<Complex> &m = *model;
    Observables o;
    const std::size_t points = t.rows.size() * n;
    o.value.resize(points);
    o.error.resize(points);
    // Squared visibilities have no phase, so both phase vectors stay empty for them.
    if (t.kind != ObservableKind::vis2) {
        o.phase.resize(points);
        o.phaseError.resize(points);
    }
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
        const std::size_t r = t.rows[k];
        if (t.kind == ObservableKind::vis2) {
            const auto &x = static_cast<const oi::Vis2 &>(table);
            for (std::size_t c = 0; c < n; ++c)
                squaredVisibility(e, m[k * n + c], x.vis2Err[x.at(r, c)], o.value[k * n + c],
                                  o.error[k * n + c]);
        } else if (t.kind == ObservableKind::vis) {
            const auto &x = static_cast<const oi::Vis &>(table);
            // Differential quantities are taken against the row's mean over
            // its channels, as differential phases and amplitudes are; a
            // table with VISREFMAP names each channel's reference channels.
            Complex rowMean = 0;
            for (std::size_t c = 0; c < n; ++c)
                rowMean += m[k * n + c];
            rowMean /= static_cast<double>(n);
            const bool differentialPhase = x.phiType == "differential";
            const bool differentialAmp = x.ampType == "differential";
            // The map is used only when it has its full size, one flag per row, channel and
            // reference channel; otherwise the row mean serves.
            const bool mapped = x.visRefMap.size() == x.rows * n * n;
            for (std::size_t c = 0; c < n; ++c) {
                Complex mean = rowMean;
                if (mapped) {
                    // The n flags of channel c in row r start here: with n = 4, r = 2 and c = 1 at
                    // (2 * 4 + 1) * 4 = 36.
                    const std::uint8_t *reference = x.visRefMap.data() + (r * n + c) * n;
                    mean = 0;
                    int used = 0;
                    for (std::size_t j = 0; j < n; ++j)
                        if (reference[j]) {
                            mean += m[k * n + j];
                            ++used;
                        }
                    // A channel without references keeps a mean of 0, and the tests below then
                    // leave its visibility as it is.
                    if (used > 0) mean /= static_cast<double>(used);
                }
                Complex v = m[k * n + c];
                // The factor has modulus 1, so only the phase changes: 50 degrees against a mean
                // at 30 gives 20. The next line changes only the amplitude.
                if (differentialPhase && std::abs(mean) > 0) v *= std::conj(mean) / std::abs(mean);
                if (differentialAmp && std::abs(mean) > 0) v /= std::abs(mean);
                const std::size_t i = k * n + c;
                visibility(e, v, x.visAmpErr[x.at(r, c)], x.visPhiErr[x.at(r, c)], o.value[i],
                           o.phase[i], o.error[i], o.phaseError[i]);
            }
        } else {
            const auto &x = static_cast<const oi::T3 &>(table);
            for (std::size_t c = 0; c < n; ++c) {
                const std::size_t i = k * n + c;
                // Closure k has uv points 3k to 3k + 2, each with n channels. For k = 2, n = 4 and
                // c = 1 that is m[25], m[29] and m[33].
                closure(e, m[(3 * k) * n + c], m[(3 * k + 1) * n + c], m[(3 * k + 2) * n + c],
                        x.t3AmpErr[x.at(r, c)], x.t3PhiErr[x.at(r, c)], o.value[i], o.phase[i],
                        o.error[i], o.phaseError[i]);
            }
        }
    }
    return o;
}

RunResult refusedRun(const std::string &message) {
    return {Error{message}, RunFailure::badInput};
}

} // namespace

// Takes `obs` by value because it fills in the integration time. The results go to a temporary
// file, and only the commit near the end puts them under the output name, so a run that fails or
// is stopped before it returns without committing.
RunResult simulateOnStructure(Observation obs, const LikeStructure &s, const LikeErrors &errors,
                              const std::string &output, const RunControl &control) {
    const oi::OiFits &file = *s.file;
    if (!(std::isfinite(errors.scale) && errors.scale > 0))
        return refusedRun("option --error-scale must be a positive number");
    const Status apart = outputApartFromInputs(obs, output, {file.path});
    if (!apart) return refusedRun(apart.message());
    Result<std::unique_ptr<StagedOutput>> staged = StagedOutput::create(output);
    if (!staged) return refusedRun(staged.message());
    // What a killed run left in the folder goes once it is a day old.
    const std::filesystem::path folder = std::filesystem::path(output).parent_path();
    sweepTemporaries(folder.empty() ? std::string(".") : folder.string(), std::time(nullptr));
    // A null stop pointer means that the run cannot be interrupted.
    const auto stopped = [&] { return control.stop && *control.stop; };

    RunReport report;
    // Remembered before the next line may fill the value in, since the warning's wording depends
    // on who gave it.
    const bool integrationGiven = obs.integrationTime.has_value();
    // Has to precede observingTimes, which derives the noise model's time from this field as well.
    if (!integrationGiven && s.integrationTime > 0) obs.integrationTime = s.integrationTime;
    const ObservingTimes times = observingTimes(obs);
    if (s.zeroIntTimeRows > 0) {
        std::size_t rows = 0;
        for (const LikeTable &t : s.tables)
            rows += t.rows.size();
        report.warnings.push_back(
            file.path + ": INT_TIME is 0 or null in " + std::to_string(s.zeroIntTimeRows) + " of " +
            std::to_string(rows) + " rows; the noise model integrates " +
            formatNumber(times.noise) + " s per row" +
            (integrationGiven ? " ([instrument] integration_time)"
                              : " (set it with [instrument] integration_time)"));
    }
    for (const std::string &table : s.notSimulated)
        report.warnings.push_back(file.path + ": " + table + " is not simulated and left out");
    if (obs.oifitsVersion && *obs.oifitsVersion != file.version)
        report.warnings.push_back("the output keeps the structure of " + file.path +
                                  ", OIFITS version " + std::to_string(file.version) +
                                  "; [output] oifits does not apply");

    ErrorSource source{!isNoiseFree(*obs.instrument), false, errors};
    report.noise = source.noise;
    std::vector<Observables> values;
    std::string setUpFor;
    bool seeded = false;
    for (const LikeTable &t : s.tables) {
        // Set up again only when the instrument changes from one table to the next: tables of A,
        // A, B, A need three set-ups.
        if (source.noise && (values.empty() || t.table->insname != setUpFor)) {
            // The noise model at this instrument's wavelengths; the
            // generator is seeded once, for the whole file.
            Observation instrument = obs;
            instrument.channelWave.clear();
            for (double w : t.table->effWave)
                instrument.channelWave.push_back(static_cast<float>(w));
            // Seeding again would restart the sequence and give the next instrument the same draws
            // as the first.
            if (seeded) instrument.seed.reset();
            const Status noise = applyNoiseSettings(
                instrument, s.simultaneous, static_cast<int>(instrument.channelWave.size()));
            if (!noise) return refusedRun(noise.message());
            const int telescopes = std::max(s.simultaneous, 1);
            init_parameters_(&telescopes);
            // Asked after the settings are applied, as it reports the noise model's present state.
            source.perturb = noisePerturbsValues();
            setUpFor = t.table->insname;
            seeded = true;
        }
        // Looked at once per table, so a stop request waits until the table in hand is done.
        if (stopped()) return {Error{runStoppedMessage}, RunFailure::conversion};
        Result<Observables> o = observables(obs, t, source);
        if (!o) return refusedRun(o.message());
        // values[i] belongs to s.tables[i]; writeLikeFile gets the two side by side.
        values.push_back(std::move(*o));
    }
    report.perturbed = source.noise && source.perturb;

    const std::string history = "Simulated by mirvo simulate --like: a model on the coverage of " +
                                file.path + ", not an observation";
    const Status written = writeLikeFile(s, values, (*staged)->temporaryPath(), history);
    if (!written)
        return {Error{written.message() + "; nothing was written"}, RunFailure::conversion};
    // The last chance to stop: from here on the output is committed.
    if (stopped()) return {Error{runStoppedMessage}, RunFailure::conversion};
    const Status committed = (*staged)->commit();
    if (!committed) return {Error{committed.message()}, RunFailure::conversion};

    report.stations = s.stations;
    report.stationCount = static_cast<int>(s.stations.size());
    report.baselines = s.baselines;
    report.timeGroups = s.timeStamps;
    report.channels = s.channels;
    report.firstWavelength = s.shortest;
    report.lastWavelength = s.longest;
    int dataRows = 0, visRows = 0;
    for (const LikeTable &t : s.tables) {
        const int rows = static_cast<int>(t.rows.size());
        if (t.kind == ObservableKind::vis2) dataRows += rows;
        if (t.kind == ObservableKind::vis) visRows += rows;
        if (t.kind == ObservableKind::t3) report.closures += rows;
    }
    // OI_VIS rows count only when there are no OI_VIS2 rows, so 30 of each are reported as 30, not
    // 60.
    report.rows = dataRows > 0 ? dataRows : visRows;
    report.instrument = *obs.instrument;
    report.integrationTime = times.integration;
    report.noiseTime = times.noise;
    report.noiseTimeApart = times.noiseGivenApart;
    report.output = output;
    report.oifitsVersion = file.version;
    std::string instruments;
    for (const std::string &name : s.insnames)
        instruments += (instruments.empty() ? "" : " + ") + name;
    report.coverage = file.path + " (" + std::to_string(report.rows) +
                      (report.rows == 1 ? " row, " : " rows, ") + instruments + ", " +
                      s.target->name + ")";
    return {std::move(report)};
}

} // namespace mirvo::app
