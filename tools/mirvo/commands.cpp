#include "commands.h"

#include "adf.h"
#include "angles.h"
#include "library.h"
#include "observation.h"
#include "oifits_info.h"
#include "output.h"
#include "simulate.h"
#include "text.h"
#include "uvtable.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mirvo/model.h>

namespace mirvo::cli {
namespace {

int fail(const std::string &message) {
    reportError(message);
    return exitBadInput;
}

struct Report {
    std::string stations;
    int baselines = 0;
    int timeGroups = 0;
    int channels = 0;
    double firstWavelength = 0, lastWavelength = 0;
    int rows = 0;
    int closures = 0;
    std::string instrument;
    std::string output;
};

void printReport(const Report &r) {
    std::printf("stations     %s\n", r.stations.c_str());
    std::printf("baselines    %d\n", r.baselines);
    std::printf("time groups  %d\n", r.timeGroups);
    std::printf("channels     %d (%.6g to %.6g um)\n", r.channels, r.firstWavelength,
                r.lastWavelength);
    std::printf("rows         %d\n", r.rows);
    std::printf("closures     %d\n", r.closures);
    std::printf("noise        %s\n",
                isNoiseFree(r.instrument) ? "none" : ("instrument " + r.instrument).c_str());
    std::printf("written      %s\n", r.output.c_str());
    std::fflush(stdout);
}

// The common end of both conversions: noise set-up, the library call, and
// the move of the finished file into place.
int convertAndCommit(const UvTable &table, const Observation &obs, int stationCount,
                     Report &report) {
    Result<std::unique_ptr<StagedOutput>> staged = StagedOutput::create(report.output);
    if (!staged) return fail(staged.message());
    if (!isNoiseFree(*obs.instrument)) {
        const Status noise = applyNoiseSettings(obs, stationCount, table.channelCount());
        if (!noise) return fail(noise.message());
    }
    report.closures = countClosures(table);
    // The library's own lines (stations file, telescopes, triplets) go to
    // standard error and the noise set-up to standard output; keep them
    // ahead of this program's report.
    std::fflush(stdout);
    if (!convert(table, obs, (*staged)->temporaryPath())) {
        reportError(report.output + ": the conversion failed; nothing was written");
        return exitConversionFailed;
    }
    const Status moved = (*staged)->commit();
    if (!moved) {
        reportError(moved.message());
        return exitConversionFailed;
    }
    printReport(report);
    return exitSuccess;
}

Result<std::vector<Station>> readStations(const std::string &adfPath) {
    Result<std::string> bytes = readWholeFile(adfPath);
    if (!bytes) return Error{bytes.message() + " (the Array Description File)"};
    std::vector<Station> stations = parseArrayDescription(*bytes);
    if (stations.empty()) return Error{adfPath + ": the Array Description File holds no stations"};
    return stations;
}

} // namespace

void reportError(const std::string &message) {
    std::string line = message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fflush(stdout);
    std::fprintf(stderr, "mirvo: %s\n", line.c_str());
}

int runSimulate(const SimulateOptions &options) {
    Result<std::string> text = readWholeFile(options.observation);
    if (!text) return fail(text.message());
    Result<Observation> obs = parseObservation(*text, options.observation);
    if (!obs) return fail(obs.message());
    const Status complete = requireForSimulate(*obs);
    if (!complete) return fail(complete.message());

    Result<std::vector<Station>> adf = readStations(*obs->adfPath);
    if (!adf) return fail(adf.message());
    Result<std::vector<Station>> stations =
        chooseStations(*adf, obs->stations, obs->path, *obs->adfPath);
    if (!stations) return fail(stations.message());

    Result<Simulation> sim = simulate(*obs, *stations, &model_);
    if (!sim) return fail(sim.message());

    Report report;
    report.stations = std::to_string(stations->size()) + " (";
    for (std::size_t k = 0; k < stations->size(); ++k)
        report.stations += (k ? " " : "") + (*stations)[k].name;
    report.stations += ")";
    report.baselines = sim->baselines;
    report.timeGroups = sim->timeGroups;
    report.channels = sim->table.channelCount();
    report.firstWavelength = channelWavelength(*obs, 0);
    report.lastWavelength = channelWavelength(*obs, report.channels - 1);
    report.rows = sim->table.rowCount();
    report.instrument = *obs->instrument;
    report.output = options.output;
    return convertAndCommit(sim->table, *obs, static_cast<int>(stations->size()), report);
}

int runConvert(const ConvertOptions &options) {
    Observation obs;
    if (!options.config.empty()) {
        Result<std::string> text = readWholeFile(options.config);
        if (!text) return fail(text.message());
        Result<Observation> parsed = parseObservation(*text, options.config);
        if (!parsed) return fail(parsed.message());
        obs = std::move(*parsed);
    }

    // Options given on the command line win over the file.
    const auto check = [](const std::string &option, const Status &status) {
        if (!status) reportError("option " + option + " " + status.message());
        return status.ok();
    };
    if (options.adf) obs.adfPath = *options.adf;
    if (options.arrayName) {
        if (!check("--array-name", checkArrayName(*options.arrayName))) return exitBadInput;
        obs.arrayName = *options.arrayName;
    }
    if (!options.arrayCenter.empty()) {
        if (options.arrayCenter.size() != 3)
            return fail("option --array-center needs three numbers X,Y,Z in metres");
        obs.arrayCenter = {options.arrayCenter[0], options.arrayCenter[1], options.arrayCenter[2]};
    }
    if (options.target) {
        if (!check("--target", checkTargetName(*options.target))) return exitBadInput;
        obs.targetName = *options.target;
    }
    if (options.ra) {
        Result<double> ra = parseRightAscension(*options.ra);
        if (!ra) return fail("option --ra: " + ra.message());
        obs.raDegrees = *ra;
    }
    if (options.dec) {
        Result<double> dec = parseDeclination(*options.dec);
        if (!dec) return fail("option --dec: " + dec.message());
        obs.decDegrees = *dec;
    }
    if (options.equinox) {
        if (!check("--equinox", checkEquinox(*options.equinox))) return exitBadInput;
        obs.equinox = *options.equinox;
    }
    if (options.refChannel) obs.refChannel = *options.refChannel;
    if (options.refWavelength) obs.refWavelength = *options.refWavelength;
    if (options.step) obs.wavelengthStep = *options.step;
    if (options.instrument) {
        if (!check("--instrument", checkInstrumentName(*options.instrument))) return exitBadInput;
        obs.instrument = *options.instrument;
    }
    if (!obs.instrument) obs.instrument = "NONE";
    if (options.integrationTime) {
        if (!check("--integration-time", checkIntegrationTime(*options.integrationTime)))
            return exitBadInput;
        obs.integrationTime = *options.integrationTime;
    }
    if (options.seed) {
        if (*options.seed < 0 || *options.seed > 4294967295LL)
            return fail("option --seed must lie between 0 and 4294967295");
        obs.seed = static_cast<unsigned>(*options.seed);
    }
    const Status complete = requireForConvert(obs);
    if (!complete) return fail(complete.message());

    Result<std::string> bytes = readWholeFile(options.table);
    if (!bytes) return fail(bytes.message());
    Result<UvTable> table = options.rowLength > 0
                                ? parseBinaryUvTable(*bytes, options.rowLength, options.table)
                                : parseTextUvTable(*bytes, options.table);
    if (!table) return fail(table.message());

    Result<std::vector<Station>> adf = readStations(*obs.adfPath);
    if (!adf) return fail(adf.message());
    const Status sound = checkUvTable(*table, static_cast<int>(adf->size()), options.table);
    if (!sound) return fail(sound.message());

    const int channels = table->channelCount();
    if (obs.channels && *obs.channels != channels)
        return fail((options.config.empty() ? std::string("mirvo") : options.config) +
                    ": key 'spectrum.channels' is " + std::to_string(*obs.channels) +
                    " but the rows of " + options.table + " hold " + std::to_string(channels));
    obs.channels = channels;
    const Status spectrum = checkSpectrum(obs.refChannel.value_or(1.0), *obs.refWavelength,
                                          obs.wavelengthStep.value_or(0.0), channels);
    if (!spectrum)
        return fail((options.config.empty() ? std::string("mirvo") : options.config) + ": " +
                    spectrum.message());

    const UvTableShape shape = describeUvTable(*table);
    Report report;
    report.stations = std::to_string(shape.stations);
    report.baselines = shape.baselines;
    report.timeGroups = shape.timeGroups;
    report.channels = channels;
    report.firstWavelength = channelWavelength(obs, 0);
    report.lastWavelength = channelWavelength(obs, channels - 1);
    report.rows = shape.rows;
    report.instrument = *obs.instrument;
    report.output = options.output;
    return convertAndCommit(*table, obs, shape.stations, report);
}

int runInfo(const InfoOptions &options) {
    Result<OifitsSummary> summary = readOifitsSummary(options.file);
    if (!summary) return fail(summary.message());
    std::fputs(formatOifitsSummary(*summary, options.file).c_str(), stdout);
    return exitSuccess;
}

} // namespace mirvo::cli
