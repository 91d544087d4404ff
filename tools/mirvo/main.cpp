// mirvo: simulate an interferometric observation, convert a UV table, or
// summarise an OIFITS file, from a shell.
#include "commands.h"
#include "fit_command.h"
#include "plot_command.h"

#include <CLI/CLI.hpp>
#include <new>

#ifndef MIRVO_VERSION
#define MIRVO_VERSION "unknown"
#endif

using namespace mirvo::cli;

int main(int argc, char **argv) {
    CLI::App app{"mirvo: simulate interferometric observations as OIFITS files, convert UV "
                 "tables to OIFITS, and summarise OIFITS files.",
                 "mirvo"};
    const std::string exitStatus = "Exit status: 0 on success, 1 when a conversion fails or a fit "
                                   "does not converge, 2 for bad usage or input.";
    app.footer(exitStatus);
    app.set_version_flag("--version", "mirvo " MIRVO_VERSION);
    app.require_subcommand(1);

    SimulateOptions simulate;
    CLI::App *sim = app.add_subcommand(
        "simulate", "Simulate the observation an observation file describes and write it as "
                    "OIFITS.");
    // A footer of its own replaces the program's: the exit statuses stay.
    sim->footer("A complete observation file to start from, every key explained: "
                "mirvo new obs.toml\n\n" +
                exitStatus);
    sim->add_option("observation", simulate.observation, "Observation file (TOML)")->required();
    sim->add_option("-o,--output", simulate.output, "OIFITS file to write")->required();
    sim->add_flag("-v,--verbose", simulate.verbose,
                  "Also show the library's own lines (noise set-up, progress)");
    sim->add_option("--oifits", simulate.oifits,
                    "OIFITS version to write: 1 (the default) or 2; overrides [output] oifits");
    sim->add_flag("-q,--quiet", simulate.quiet,
                  "No progress bar (shown on a terminal when a run lasts over a second)");
    CLI::Option *like = sim->add_option(
        "--like", simulate.like,
        "Simulate on the coverage of this OIFITS file (its stations, rows, target and "
        "wavelengths) instead of [array], [observation], [target] and [spectrum]");
    sim->add_option("--from", simulate.from, "With --like: the rows of OI_VIS2 (default) or OI_VIS")
        ->check(CLI::IsMember({"vis2", "vis"}))
        ->needs(like);
    CLI::Option *target =
        sim->add_option("--target", simulate.target,
                        "With --like: the target whose rows to take, when there are several: "
                        "its name (any case; rows of one name are one target) or TARGET_ID")
            ->needs(like);
    sim->add_option("--target-id", simulate.targetId,
                    "With --like: exactly the rows of this TARGET_ID")
        ->needs(like)
        ->excludes(target);
    sim->add_option("--insname", simulate.insnames,
                    "With --like: keep this instrument (INSNAME); repeat for several (default: "
                    "every instrument of the file)")
        ->needs(like);
    sim->add_option("--errors", simulate.errors,
                    "With --like: error bars from the noise model (model, the default) or the "
                    "file's own (like)")
        ->check(CLI::IsMember({"model", "like"}))
        ->needs(like);
    sim->add_option("--error-scale", simulate.errorScale,
                    "With --errors like: multiply the file's errors by K")
        ->needs(like);
    sim->add_option("--adf", simulate.adf,
                    "With --like: the stations, for a file without OI_ARRAY (STA_INDEX n is "
                    "station n) or to replace its OI_ARRAY (stations matched by name)")
        ->needs(like);

    NewOptions newOptions;
    CLI::App *newCommand = app.add_subcommand(
        "new", "Write a complete observation file, every key explained, and its array file "
               "beside it (NAME.adf); it runs as it is with mirvo simulate.");
    newCommand->add_option("observation", newOptions.observation, "Observation file to write")
        ->required();

    ConvertOptions convert;
    CLI::App *conv = app.add_subcommand(
        "convert", "Convert a UV table (text, or raw little-endian float32 rows) to OIFITS. "
                   "Rows: u v w date time station1 station2, then re im error per channel (the "
                   "error of the visibility and of V2 without noise; 0 or below counts as 1).");
    conv->add_option("table", convert.table, "UV table file")->required();
    conv->add_option("-o,--output", convert.output, "OIFITS file to write")->required();
    conv->add_option("-c,--config", convert.config,
                     "TOML file with [array], [target], [spectrum], [instrument] and [noise] "
                     "sections; the options below override it");
    conv->add_option("--row-length", convert.rowLength,
                     "Read raw float32 rows of this many values instead of text")
        // A range of ints, so that a refused value is told with its bounds
        // (PositiveNumber's upper bound prints as a 309-digit number).
        ->check(CLI::Range(0, 2147483647));
    conv->add_option("--adf", convert.adf, "Array Description File");
    conv->add_option("--array-name", convert.arrayName, "Array name (at most 16 characters)");
    conv->add_option("--array-center", convert.arrayCenter,
                     "Array centre X,Y,Z in metres, geocentric (or --site)")
        ->delimiter(',')
        ->expected(3);
    conv->add_option("--site", convert.site,
                     "Array centre as LAT,LON,ALT: geodetic latitude and east longitude in "
                     "degrees, altitude in metres")
        ->delimiter(',')
        ->expected(3);
    conv->add_option("--target", convert.target, "Target name (at most 16 characters)");
    conv->add_option("--ra", convert.ra,
                     "Right ascension: 13:25:11.58, 13h25m11.58s, 201.298deg, or degrees");
    conv->add_option("--dec", convert.dec,
                     "Declination: -35:12:30, -35d12m30s, -35.208deg, or degrees");
    conv->add_option("--equinox", convert.equinox, "Equinox in years (default 2000)");
    conv->add_option("--ref-channel", convert.refChannel,
                     "Reference channel, counting from 1 (default 1)");
    conv->add_option("--ref-wavelength", convert.refWavelength,
                     "Wavelength of the reference channel: micrometres, or 1600nm, 1.6um");
    conv->add_option("--step", convert.step,
                     "Wavelength step per channel: micrometres, or 40nm, 0.04um");
    conv->add_option("--instrument", convert.instrument,
                     "Instrument name; NONE (the default) for no noise");
    conv->add_option("--integration-time", convert.integrationTime,
                     "Time of every row: seconds, or 2min; sets noise.totalobstime too unless "
                     "the file gives it");
    conv->add_option("--seed", convert.seed, "Seed of the noise generator");
    conv->add_flag("-v,--verbose", convert.verbose,
                   "Also show the library's own lines (noise set-up, progress)");
    conv->add_option("--oifits", convert.oifits,
                     "OIFITS version to write: 1 (the default) or 2; overrides [output] oifits");
    conv->add_flag("-q,--quiet", convert.quiet,
                   "No progress bar (shown on a terminal when a run lasts over a second)");

    AdfOptions adf;
    CLI::App *adfCommand = app.add_subcommand(
        "adf", "Write the Array Description File of an OIFITS file's OI_ARRAY, station names cut "
               "to four characters, for use with any hour angles.");
    adfCommand->add_option("file", adf.file, "OIFITS file")->required();
    adfCommand->add_option("-o,--output", adf.output, "Array Description File to write")
        ->required();
    adfCommand->add_option("--arrname", adf.arrname,
                           "The OI_ARRAY to take (ARRNAME), when the file has several");

    InfoOptions info;
    CLI::App *inf = app.add_subcommand(
        "info", "Summarise OIFITS files: tables, target, date, wavelengths, baselines, "
                "resolution and signal-to-noise ratios.");
    inf->add_option("files", info.files, "OIFITS files")->required();

    std::vector<std::string> plotFiles;
    std::string plotOutput, plotModel, plotTarget;
    bool plotAllTargets = false, plotLog = false;
    CLI::App *plt = app.add_subcommand(
        "plot", "Draw OIFITS files: uv coverage, squared visibilities, closure and "
                "differential phases, and a model's values and residuals (Python package).");
    plt->add_option("files", plotFiles, "OIFITS files, drawn together")->required();
    plt->add_option("-o,--output", plotOutput, "Picture to write: .png, .svg or .pdf")->required();
    plt->add_option("-m,--model", plotModel, "Model: a file with [[source]] sections");
    CLI::Option *plotTargetOption = plt->add_option(
        "--target", plotTarget,
        "The target to draw: its name (any case) or TARGET_ID (needed when there are several)");
    plt->add_flag("--all-targets", plotAllTargets,
                  "One picture per target, named OUTPUT-TARGET.png (.svg, .pdf)")
        ->excludes(plotTargetOption);
    plt->add_flag("--log", plotLog, "V2 on a logarithmic axis");

    int servePort = 8765;
    std::string serveHost = "127.0.0.1";
    bool serveOpen = false;
    CLI::App *srv = app.add_subcommand(
        "serve", "Plan an observation in the browser: a local web application that simulates "
                 "as you edit (Python package).");
    srv->add_option("--port", servePort, "Port to listen on (default 8765; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    srv->add_option("--host", serveHost,
                    "Address to listen on (default 127.0.0.1: this computer only)");
    srv->add_flag("--open", serveOpen, "Open the page in the browser");

    FitOptions fitting;
    CLI::App *fitCommand = app.add_subcommand(
        "fit", "Fit the free keys of a model file to an OIFITS file's V2 and closure phases; "
               "exit status 1 when the fit does not converge.");
    fitCommand
        ->add_option("data", fitting.data,
                     "OIFITS files, fitted together (their targets matched by name)")
        ->required();
    fitCommand
        ->add_option("-m,--model", fitting.model,
                     "Model file (TOML): [[source]] sections whose keys are numbers (fixed), "
                     "{ value = 2.0, free = true, min = 0.1, max = 20.0 } or "
                     "{ grid = [min, max, n] }")
        ->required();
    fitCommand
        ->add_option("--use", fitting.use,
                     "Observables to fit, of v2, t3phi, t3amp, visamp (default v2,t3phi)")
        ->delimiter(',');
    fitCommand->add_option("--insname", fitting.insname, "Only the data of this instrument");
    CLI::Option *fitTarget = fitCommand->add_option(
        "--target", fitting.target,
        "The target to fit when there are several: its name (any case; rows of one name are one "
        "target) or TARGET_ID");
    fitCommand
        ->add_option("--target-id", fitting.targetId, "The target to fit: exactly this TARGET_ID")
        ->excludes(fitTarget);
    fitCommand
        ->add_option("--wavelength", fitting.wavelength,
                     "Only channels from MIN to MAX micrometres, MIN,MAX")
        ->delimiter(',')
        ->expected(2);
    fitCommand->add_option("--json", fitting.json, "Also write the results as JSON to this file");
    fitCommand->add_option("-o,--output", fitting.output,
                           "Write the fitted model as [[source]] sections to this TOML file");
    fitCommand->add_option("--simulate", fitting.simulate,
                           "Write the best model simulated on the data's coverage (no noise) "
                           "to this OIFITS file");
    fitCommand
        ->add_option("--threads", fitting.threads,
                     "Threads evaluating the model (default: one per core, at most 8)")
        ->check(CLI::Range(1, 256));
    fitCommand
        ->add_option("--max-iterations", fitting.maxIterations,
                     "Solver iterations per start before it gives up (default 200)")
        ->check(CLI::Range(1, 100000));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::string hint = "mirvo --help";
        for (const CLI::App *sub : {sim, conv, inf, plt, srv, adfCommand, fitCommand, newCommand})
            if (sub->parsed()) hint = "mirvo " + sub->get_name() + " --help";
        reportError(std::string(e.what()) + " (see " + hint + ")");
        return exitBadInput;
    }

    try {
        if (sim->parsed()) return runSimulate(simulate);
        if (newCommand->parsed()) return runNew(newOptions);
        if (conv->parsed()) return runConvert(convert);
        if (plt->parsed()) {
            std::vector<std::string> forwarded = plotFiles;
            forwarded.insert(forwarded.end(), {"-o", plotOutput});
            if (!plotModel.empty()) forwarded.insert(forwarded.end(), {"--model", plotModel});
            if (!plotTarget.empty()) forwarded.insert(forwarded.end(), {"--target", plotTarget});
            if (plotAllTargets) forwarded.push_back("--all-targets");
            if (plotLog) forwarded.push_back("--log");
            return runPlot(forwarded);
        }
        if (srv->parsed()) {
            std::vector<std::string> forwarded = {"--port", std::to_string(servePort), "--host",
                                                  serveHost};
            if (serveOpen) forwarded.push_back("--open");
            return runServe(forwarded);
        }
        if (adfCommand->parsed()) return runAdf(adf);
        if (fitCommand->parsed()) return runFit(fitting);
        return runInfo(info);
    } catch (const std::bad_alloc &) {
        // A table or file too large for this machine's memory.
        reportError("out of memory");
        return exitBadInput;
    }
}
