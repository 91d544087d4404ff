/*
 * Takes a checked observation through to a finished OIFITS file and the report on it. Each public
 * run first refuses an output that is one of its inputs, then obtains its stations and its table,
 * fills the report and ends in convertAndCommit, which sets up the noise, calls the library and
 * handles a stop request. The observation must have passed its command's check beforehand, because
 * required fields such as the instrument and the array file are dereferenced without a test.
 * Refused input and a failed conversion are kept apart in the result, so a caller can tell them
 * from each other.
 */
#include "app/run.h"

#include "app/adf_check.h"
#include "app/interrupts.h"
#include "app/library_call.h"
#include "app/output.h"
#include "app/simulate.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mirvo/model.h>
#include <optional>
#include <set>

namespace mirvo::app {
namespace {

// For whatever the caller can put right in the input or the output path.
RunResult refused(const std::string &message) {
    return {Error{message}, RunFailure::badInput};
}

// For a conversion or final move that failed, and for a run that was stopped.
RunResult failed(const std::string &message) {
    return {Error{message}, RunFailure::conversion};
}

// The common end of both runs: noise set-up and the library call, which puts
// the file in place only once it is complete. With `streamed` the rows are
// built as they are written, and `table` holds their leading values only.
RunResult convertAndCommit(const UvTable &table, const Observation &obs, int stationCount,
                           RunReport report, const RunControl &control,
                           const StreamedSimulation *streamed = nullptr) {
    // A streamed table holds leading values only, so its own channel count would not be that of
    // the run; the stream is asked instead.
    const int channels = streamed != nullptr ? streamed->channels() : table.channelCount();
    const Status writable = checkOutputPath(report.output);
    if (!writable) return refused(writable.message());
    // A version that is not given counts as 1, so asking for the flux table without asking for
    // version 2 is refused as well.
    if (obs.flux && obs.oifitsVersion.value_or(1) != 2)
        return refused((obs.path.empty() ? std::string() : obs.path + ": ") +
                       "key 'output.flux': OI_FLUX is a table of OIFITS version 2; ask for it "
                       "with oifits = 2 (or --oifits 2)");
    if (obs.flux && table.spectrum.empty())
        return refused((obs.path.empty() ? std::string() : obs.path + ": ") +
                       "key 'output.flux': a UV table read from a file has no source model, so "
                       "no spectrum to write");
    // What a killed run (the program's, a Python host's, a batch worker's)
    // left in the folder goes once it is a day old, whoever runs next.
    sweepTemporaries(std::filesystem::path(report.output).parent_path().empty()
                         ? std::string(".")
                         : std::filesystem::path(report.output).parent_path().string(),
                     std::time(nullptr));
    // The report keeps the time of a row and the time the noise model integrates separately, since
    // the observation can set them apart.
    const ObservingTimes times = observingTimes(obs);
    report.integrationTime = times.integration;
    report.noiseTime = times.noise;
    report.noiseTimeApart = times.noiseGivenApart;
    report.noise = !isNoiseFree(*obs.instrument);
    if (report.noise) {
        // The settings must be applied before noisePerturbsValues is asked: it takes no argument
        // and so can only answer from what has already been set. For a noise-free instrument both
        // are skipped and `perturbed` stays false.
        const Status noise = applyNoiseSettings(obs, stationCount, channels);
        if (!noise) return refused(noise.message());
        report.perturbed = noisePerturbsValues();
    }
    report.closures = countClosures(table);
    report.oifitsVersion = obs.oifitsVersion.value_or(1);
    // A streamed table is never held whole.
    report.tableBytes =
        streamed != nullptr ? 0.0 : static_cast<double>(table.values.size()) * sizeof(float);
    // The library's own lines, unless silenced (stations file, telescopes,
    // triplets), go to standard error and the noise set-up to standard
    // output; keep them ahead of whatever the caller prints next.
    std::fflush(stdout);
    // A null pointer means the caller offers no way to stop the run, and this is then false
    // throughout.
    const auto stopped = [&] { return control.stop && *control.stop; };
    if (stopped()) return failed(runStoppedMessage);
    // A run that may be stopped writes beside the output, and moves its
    // file into place only if it was not.
    std::unique_ptr<StagedOutput> staged;
    // Without a stop flag the library is given the final path and does its own staging. With one,
    // the library's finished file must still be held back, so it is written to a second name that
    // this function controls.
    if (control.stop) {
        Result<std::unique_ptr<StagedOutput>> made = StagedOutput::create(report.output);
        if (!made) return refused(made.message());
        staged = std::move(*made);
    }
    const std::string path = staged ? staged->temporaryPath() : report.output;
    // Exactly one overload runs: the streamed one builds rows while writing, the other reads the
    // complete table.
    if (streamed != nullptr ? !convert(*streamed, obs, path) : !convert(table, obs, path)) {
        // A value the model could not give stops the conversion: bad input.
        if (streamed != nullptr && streamed->failed()) return refused(streamed->failure().message);
        return failed(report.output + ": the conversion failed; nothing was written");
    }
    // Catches a stop that came while the library was working. Returning here destroys `staged`,
    // which removes the finished file and leaves an existing output as it was.
    if (stopped()) return failed(runStoppedMessage);
    if (staged) {
        const Status moved = staged->commit();
        if (!moved) return failed(moved.message());
    }
    // Only the report is given; `failure` keeps its default, which is read only when there is no
    // report.
    return {std::move(report)};
}

} // namespace

// `extra` is taken by value and serves as the list being gathered. An observation built from
// options has an empty path, which checkOutputApart skips.
Status outputApartFromInputs(const Observation &obs, const std::string &output,
                             std::vector<std::string> extra) {
    extra.push_back(obs.path);
    if (obs.adfPath) extra.push_back(*obs.adfPath);
    for (const ImageComponent &image : obs.images)
        extra.push_back(image.file);
    return checkOutputApart(output, extra);
}

Result<std::vector<Station>> readStations(const std::string &adfPath) {
    Result<std::string> bytes = readWholeFile(adfPath);
    if (!bytes) return Error{bytes.message() + " (the Array Description File)"};
    // The lines are checked before parsing because the parser returns a plain list and has no way
    // to report a bad line.
    const Status lines = checkArrayDescriptionLines(*bytes, adfPath);
    if (!lines) return Error{lines.message()};
    std::vector<Station> stations = parseArrayDescription(*bytes);
    if (stations.empty()) return Error{adfPath + ": the Array Description File holds no stations"};
    return stations;
}

// The table is either streamed or built whole, as buildsInSlices decides; the report is filled the
// same way from both. The caller's observation is copied because the integration time may be
// filled in.
RunResult simulateToFile(const Observation &given, const std::string &output,
                         const RunControl &control) {
    const Status apart = outputApartFromInputs(given, output);
    // Comes before any file is read, so a clash of names costs no work.
    if (!apart) return refused(apart.message());
    Observation obs = given;
    // An exposure averaged over its time lasts what the noise model's
    // integration lasts.
    if (obs.smearing == Smearing::bandTime && !obs.integrationTime)
        obs.integrationTime = observingTimes(obs).integration;
    Result<std::vector<Station>> adf = readStations(*obs.adfPath);
    if (!adf) return refused(adf.message());
    // Chosen from the whole array file; an empty choice in the observation stands for every
    // station.
    Result<std::vector<Station>> stations =
        chooseStations(*adf, obs.stations, obs.path, *obs.adfPath);
    if (!stations) return refused(stations.message());

    // The table is built a slice at a time as it is written.
    std::optional<StreamedSimulation> streamed;
    // Exactly one of the two optionals is filled below, and the reference `sim` relies on that.
    // They are declared at this level because the table inside must live until convertAndCommit
    // returns.
    std::optional<Simulation> whole;
    if (buildsInSlices(obs)) {
        Result<StreamedSimulation> inSlices = simulateInSlices(obs, *stations, {&model_, true});
        if (!inSlices) return refused(inSlices.message());
        streamed.emplace(std::move(*inSlices));
    } else {
        Result<Simulation> built = simulate(obs, *stations, {&model_, true});
        if (!built) return refused(built.message());
        whole.emplace(std::move(*built));
    }
    const Simulation &sim = streamed ? streamed->sim : *whole;

    RunReport report;
    for (const Station &s : *stations)
        report.stations.push_back(s.name);
    report.stationCount = static_cast<int>(stations->size());
    report.baselines = sim.baselines;
    report.timeGroups = sim.timeGroups;
    report.channels = streamed ? streamed->channels() : sim.table.channelCount();
    report.firstWavelength = channelWavelength(obs, 0);
    // Channels count from 0 here, so with 8 channels the last one is number 7.
    report.lastWavelength = channelWavelength(obs, report.channels - 1);
    report.rows = sim.table.rowCount();
    report.instrument = *obs.instrument;
    report.output = output;
    // Both iterators are dereferenced, so the simulation has to hold at least one altitude.
    const auto [lowest, highest] = std::minmax_element(sim.altitudes.begin(), sim.altitudes.end());
    report.altitudes = std::make_pair(*lowest, *highest);
    // The overlap warning, if there is one, goes ahead of those the simulation gathered.
    const std::string overlap = overlapWarning(obs, observingTimes(obs).integration);
    if (!overlap.empty()) report.warnings.push_back(overlap);
    report.warnings.insert(report.warnings.end(), sim.warnings.begin(), sim.warnings.end());
    // Reading stationCount in the call that also moves the report is sound in either order of
    // evaluation: moving an int leaves its value in place.
    return convertAndCommit(sim.table, obs, report.stationCount, std::move(report), control,
                            streamed ? &*streamed : nullptr);
}

// The observation is taken by value because its channel count is filled in from the table. The
// report's station names and altitudes stay empty, as they belong to simulations.
RunResult convertToFile(Observation obs, const UvTable &table, const std::string &tableName,
                        const std::string &output, const RunControl &control) {
    const std::string where = obs.path.empty() ? std::string() : obs.path + ": ";
    const Status apart = outputApartFromInputs(obs, output);
    if (!apart) return refused(apart.message());
    Result<std::vector<Station>> adf = readStations(*obs.adfPath);
    if (!adf) return refused(adf.message());
    // Must come before the loop below, which uses the table's station numbers as indices; the size
    // of the array file is passed so that they can be held against it.
    const Status sound = checkUvTable(table, static_cast<int>(adf->size()), tableName);
    if (!sound) return refused(sound.message());
    // The table's station numbers are line numbers of the array file.
    for (int row = 0; row < table.rowCount(); ++row)
        for (int column : {5, 6}) {
            // Columns 5 and 6 hold the two stations of a row as numbers counted from 1: station 3
            // is element 2 of the list.
            const auto number = static_cast<std::size_t>(table.row(row)[column]);
            if (isBlankStation((*adf)[number - 1]))
                return refused(rowLocation(table, row, tableName) + ": " +
                               blankStationMessage((*adf)[number - 1], *obs.adfPath));
        }

    const int channels = table.channelCount();
    // The key is optional but must agree when given: 8 in the file against rows of 16 channels is
    // refused, while no key takes the 16.
    if (obs.channels && *obs.channels != channels)
        return refused(where + "key 'spectrum.channels' is " + std::to_string(*obs.channels) +
                       " but the rows of " + tableName + " hold " + std::to_string(channels));
    // Set before the wavelengths are asked for and before the conversion, which both work from the
    // observation.
    obs.channels = channels;
    // Without the keys, the reference is channel 1 and the step is 0.
    const Status spectrum = checkSpectrum(obs.refChannel.value_or(1.0), *obs.refWavelength,
                                          obs.wavelengthStep.value_or(0.0), channels);
    if (!spectrum) return refused(where + spectrum.message());

    const UvTableShape shape = describeUvTable(table);
    RunReport report;
    // This is the count found in the table, not the length of the array file, and it is also what
    // the noise set-up is given.
    report.stationCount = shape.stations;
    report.baselines = shape.baselines;
    report.timeGroups = shape.timeGroups;
    report.channels = channels;
    report.firstWavelength = channelWavelength(obs, 0);
    report.lastWavelength = channelWavelength(obs, channels - 1);
    report.rows = shape.rows;
    report.instrument = *obs.instrument;
    report.output = output;
    return convertAndCommit(table, obs, shape.stations, std::move(report), control);
}

// The real file's array, target and channels overwrite those of the observation, while the source
// and instrument remain the observation's own. The integration time is taken from the file only as
// a fallback.
RunResult simulateLikeToFile(Observation obs, const Coverage &cov, const std::string &output,
                             const RunControl &control) {
    // The coverage file and its array file are read too, so they join the inputs that must not be
    // overwritten; an empty path among them is skipped.
    const Status apart = outputApartFromInputs(obs, output, {cov.path, cov.adfPath});
    if (!apart) return refused(apart.message());
    // The conversion reads its stations from a file: the OI_ARRAY's are
    // written to a temporary one, removed on every return.
    std::unique_ptr<TemporaryFile> adf;
    if (!cov.adfText.empty()) {
        Result<std::unique_ptr<TemporaryFile>> made =
            TemporaryFile::create("mirvo-like", cov.adfText);
        if (!made) return refused(made.message());
        // Handed to the variable outside the block so that the file outlives it: obs.adfPath names
        // this file, and the conversion at the end still has to read it.
        adf = std::move(*made);
        obs.adfPath = adf->path();
    } else {
        obs.adfPath = cov.adfPath;
    }
    // A longer array name is cut to its first 16 characters rather than refused.
    obs.arrayName = cov.arrayName.substr(0, 16);
    obs.arrayCenter = cov.centre;
    obs.targetName = cov.targetName;
    obs.raDegrees = cov.ra;
    obs.decDegrees = cov.dec;
    obs.equinox = cov.equinox;
    obs.channelWave = cov.effWave;
    obs.channelBand = cov.effBand;
    obs.channels = cov.channels;
    // A time given in the observation wins. One from the file counts only when positive; otherwise
    // the field stays unset.
    if (!obs.integrationTime && cov.integrationTime > 0) obs.integrationTime = cov.integrationTime;
    // Runs after the channel tables are in place, because channelWavelength takes its values from
    // them. The message counts channels from 1, so c = 0 is reported as channel 1.
    for (int c = 0; c < cov.channels; ++c) {
        const Status wavelength = checkWavelength(channelWavelength(obs, c));
        if (!wavelength)
            return refused(cov.path + ": channel " + std::to_string(c + 1) + " of " + cov.insname +
                           ": " + wavelength.message());
    }

    Result<UvTable> table = likeTable(obs, cov, {&model_, true});
    if (!table) return refused(table.message());

    RunReport report;
    // The stations the rows use, in the order of the array.
    std::set<int> used;
    // The set drops repeats, and walking the array's stations afterwards gives its order. Rows 3-1
    // and 3-2 on stations 1, 2, 3, 4 list the names of 1, 2 and 3.
    for (const CoverageRow &row : cov.rows)
        used.insert({row.station1, row.station2});
    for (const Station &s : cov.stations)
        if (used.count(s.index)) report.stations.push_back(s.name);
    report.stationCount = cov.stationsUsed;
    const UvTableShape shape = describeUvTable(*table);
    report.baselines = shape.baselines;
    report.timeGroups = shape.timeGroups;
    report.channels = cov.channels;
    report.firstWavelength = channelWavelength(obs, 0);
    report.lastWavelength = channelWavelength(obs, cov.channels - 1);
    report.rows = shape.rows;
    report.instrument = *obs.instrument;
    report.output = output;
    // Reads, for example, "real.fits (12 rows, INSNAME, TARGET)", with "row" for a single one.
    report.coverage = cov.path + " (" + std::to_string(shape.rows) +
                      (shape.rows == 1 ? " row, " : " rows, ") + cov.insname + ", " +
                      cov.targetName + ")";
    // This table is complete in memory, so no stream is passed and its size is reported. The
    // temporary array file is removed only after this call has returned.
    return convertAndCommit(*table, obs, cov.stationsUsed, std::move(report), control);
}

} // namespace mirvo::app
