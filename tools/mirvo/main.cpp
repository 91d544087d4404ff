// mirvo: simulate an interferometric observation, convert a UV table, or
// summarise an OIFITS file, from a shell.
#include "commands.h"
#include "fit_engine.h"
#include "plot_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#ifndef MIRVO_VERSION
// The value must be a string literal, because main joins it to "mirvo " by placing the two
// literals side by side. This fallback lets the program build when no version is passed in.
#define MIRVO_VERSION "unknown"
#endif

using namespace mirvo::cli;

namespace {

// Shared by the program's footer and the one addSimulate sets, so that both help pages state the
// same statuses.
const std::string exitStatus = "Exit status: 0 on success, 1 when a conversion fails or a fit "
                               "does not converge, 2 for bad usage or input.";

// Letters to insert, delete or replace to turn `a` into `b`.
std::size_t editDistance(const std::string &a, const std::string &b) {
    // One row of the edit distance table is enough. After pass i, row[j] is the cost of turning
    // the first i letters of `a` into the first j of `b`, so the last entry ends as the answer. An
    // empty `a` skips the passes and gives b.size().
    std::vector<std::size_t> row(b.size() + 1);
    // From no letters at all, reaching the first j letters of `b` takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous row's entry at j - 1 has to be held apart, since row[j - 1] already belongs
        // to the current row when row[j] is worked out.
        std::size_t diagonal = row[0];
        // Reaching an empty word from i letters takes i deletions.
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite below: it is the diagonal of the next column.
            const std::size_t above = row[j];
            // The three candidates are deleting a[i - 1], inserting b[j - 1], and replacing one by
            // the other, which is free when they match. Swapped letters have no operation of their
            // own, so "plto" to "plot" costs 2.
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first word when it is no command: named, with the nearest command
// when one is near enough to be the one meant, else the list.
std::string unknownCommand(const CLI::App &app, const std::string &word) {
    std::string nearest, names;
    // The largest possible value, so the first command compared is taken whatever its distance,
    // and `nearest` is set as soon as there is one command.
    std::size_t best = std::string::npos;
    // The empty filter asks CLI11 for every registered subcommand. Without an argument the call
    // would return only those already parsed, and none are when main comes here.
    for (const CLI::App *sub : app.get_subcommands({})) {
        const std::string &name = sub->get_name();
        names += (names.empty() ? "" : ", ") + name;
        const std::size_t d = editDistance(word, name);
        // The strict comparison keeps the earlier command on a tie, so the order in which main
        // adds the commands decides.
        if (d < best) best = d, nearest = name;
    }
    std::string message = "'" + word + "' is not a mirvo command; ";
    // Up to two edits are forgiven, and a third of the name's length once that is more, from nine
    // letters on. "plto" is 2 from "plot" and gets the suggestion; "ls" is at least 3 from every
    // command and gets the list, as does an empty word, whose distance is the name's whole length.
    if (best <= std::max<std::size_t>(2, nearest.size() / 3))
        message += "did you mean '" + nearest + "'?";
    else
        message += "the commands are " + names;
    return message + " (see mirvo --help)";
}

// What `mirvo plot` hands over to the Python package.
struct PlotOptions {
    std::vector<std::string> files;
    // Apart from `output`, which the parser requires, an empty string means the option was not
    // given, and runPlotCommand then leaves its flag out.
    std::string output, model, target;
    std::string map; // a mirvo search --json report, drawn instead of files
    bool allTargets = false, log = false;
};

// What `mirvo serve` hands over to the Python package.
struct ServeOptions {
    // The port and host are forwarded even when the user gave neither, so the defaults here are
    // the ones that take effect.
    int port = 8765;
    std::string host = "127.0.0.1";
    bool open = false;
};

// Like the other add functions, it registers a subcommand and ties its options to the fields of
// `o`. CLI11 keeps references to those fields and writes them during the parse, so `o` must
// outlive it. The returned pointer belongs to `app` and is what main later asks whether this
// command was the one typed.
CLI::App *addSimulate(CLI::App &app, SimulateOptions &o) {
    CLI::App *sim = app.add_subcommand(
        "simulate", "Simulate the observation an observation file describes and write it as "
                    "OIFITS.");
    // A footer of its own replaces the program's: the exit statuses stay.
    sim->footer("A complete observation file to start from, every key explained: "
                "mirvo new obs.toml\n\n" +
                exitStatus);
    sim->add_option("observation", o.observation, "Observation file (TOML)")->required();
    sim->add_option("-o,--output", o.output, "OIFITS file to write")->required();
    sim->add_flag(
        "-v,--verbose", o.verbose,
        "Also show the library's own lines (noise set-up, its values labelled; progress)");
    sim->add_option("--oifits", o.oifits,
                    "OIFITS version to write: 1 (the default) or 2; overrides [output] oifits");
    sim->add_flag("-q,--quiet", o.quiet,
                  "No progress bar (shown on a terminal when a run lasts over a second)");
    // Kept in a variable because the options below name it in needs(): each of them is a usage
    // error without --like. The dependency runs one way, so --like may stand alone.
    CLI::Option *like = sim->add_option(
        "--like", o.like,
        "Simulate on the coverage of this OIFITS file (its stations, rows, target and "
        "wavelengths) instead of [array], [observation], [target] and [spectrum]");
    sim->add_option("--from", o.from, "With --like: the rows of OI_VIS2 (default) or OI_VIS")
        ->check(CLI::IsMember({"vis2", "vis"}))
        ->needs(like);
    CLI::Option *target =
        sim->add_option("--target", o.target,
                        "With --like: the target whose rows to take, when there are several: "
                        "its name (any case; rows of one name are one target) or TARGET_ID")
            ->needs(like);
    // A target is picked either by name or by exact number. Giving both is refused at the parse,
    // in whichever order they come.
    sim->add_option("--target-id", o.targetId, "With --like: exactly the rows of this TARGET_ID")
        ->needs(like)
        ->excludes(target);
    sim->add_option("--insname", o.insnames,
                    "With --like: keep this instrument (INSNAME); repeat for several (default: "
                    "every instrument of the file)")
        ->needs(like);
    sim->add_option("--errors", o.errors,
                    "With --like: error bars from the noise model (model, the default) or the "
                    "file's own (like)")
        ->check(CLI::IsMember({"model", "like"}))
        ->needs(like);
    sim->add_option("--error-scale", o.errorScale,
                    "With --errors like: multiply the file's errors by K")
        ->needs(like);
    sim->add_option("--adf", o.adf,
                    "With --like: the stations, for a file without OI_ARRAY (STA_INDEX n is "
                    "station n) or to replace its OI_ARRAY (stations matched by name)")
        ->needs(like);
    return sim;
}

CLI::App *addNew(CLI::App &app, NewOptions &o) {
    CLI::App *newCommand = app.add_subcommand(
        "new", "Write a complete observation file, every key explained, and its array file "
               "beside it (NAME.adf); it runs as it is with mirvo simulate.");
    newCommand->add_option("observation", o.observation, "Observation file to write")->required();
    return newCommand;
}

// Only the table and the output are required by the parser. The array, target and spectrum can
// also come from the --config file, which is not read at this stage, so their absence cannot be
// judged here.
CLI::App *addConvert(CLI::App &app, ConvertOptions &o) {
    CLI::App *conv = app.add_subcommand(
        "convert", "Convert a UV table (text, or raw little-endian float32 rows) to OIFITS. "
                   "Rows: u v w date time station1 station2, then re im error per channel (the "
                   "error of the visibility and of V2 without noise; 0 or below counts as 1).");
    conv->add_option("table", o.table, "UV table file")->required();
    conv->add_option("-o,--output", o.output, "OIFITS file to write")->required();
    conv->add_option("-c,--config", o.config,
                     "TOML file with [array], [target], [spectrum], [instrument] and [noise] "
                     "sections; the options below override it");
    conv->add_option("--row-length", o.rowLength,
                     "Read raw float32 rows of this many values instead of text")
        // A range of ints, so that a refused value is told with its bounds
        // (PositiveNumber's upper bound prints as a 309-digit number).
        ->check(CLI::Range(0, 2147483647));
    conv->add_option("--adf", o.adf, "Array Description File");
    conv->add_option("--array-name", o.arrayName, "Array name (at most 16 characters)");
    // One argument is split at its commas and must give three values: X,Y,Z fills the field, while
    // X,Y is a usage error. --site follows the same rule.
    conv->add_option("--array-center", o.arrayCenter,
                     "Array centre X,Y,Z in metres, geocentric (or --site)")
        ->delimiter(',')
        ->expected(3);
    conv->add_option("--site", o.site,
                     "Array centre as LAT,LON,ALT: geodetic latitude and east longitude in "
                     "degrees, altitude in metres")
        ->delimiter(',')
        ->expected(3);
    conv->add_option("--target", o.target, "Target name (at most 16 characters)");
    conv->add_option("--ra", o.ra,
                     "Right ascension: 13:25:11.58, 13h25m11.58s, 201.298deg, or degrees");
    conv->add_option("--dec", o.dec, "Declination: -35:12:30, -35d12m30s, -35.208deg, or degrees");
    conv->add_option("--equinox", o.equinox, "Equinox in years (default 2000)");
    conv->add_option("--ref-channel", o.refChannel,
                     "Reference channel, counting from 1 (default 1)");
    conv->add_option("--ref-wavelength", o.refWavelength,
                     "Wavelength of the reference channel: micrometres, or 1600nm, 1.6um");
    conv->add_option("--step", o.step, "Wavelength step per channel: micrometres, or 40nm, 0.04um");
    conv->add_option("--instrument", o.instrument,
                     "Instrument name; NONE (the default) for no noise");
    conv->add_option("--integration-time", o.integrationTime,
                     "Time of every row: seconds, or 2min; sets noise.totalobstime too unless "
                     "the file gives it");
    conv->add_option("--seed", o.seed, "Seed of the noise generator");
    conv->add_flag(
        "-v,--verbose", o.verbose,
        "Also show the library's own lines (noise set-up, its values labelled; progress)");
    conv->add_option("--oifits", o.oifits,
                     "OIFITS version to write: 1 (the default) or 2; overrides [output] oifits");
    conv->add_flag("-q,--quiet", o.quiet,
                   "No progress bar (shown on a terminal when a run lasts over a second)");
    return conv;
}

CLI::App *addAdf(CLI::App &app, AdfOptions &o) {
    CLI::App *adfCommand = app.add_subcommand(
        "adf", "Write the Array Description File of an OIFITS file's OI_ARRAY, station names cut "
               "to four characters, for use with any hour angles.");
    adfCommand->add_option("file", o.file, "OIFITS file")->required();
    adfCommand->add_option("-o,--output", o.output, "Array Description File to write")->required();
    // Optional, because the choice matters only for a file with several OI_ARRAY tables, and the
    // parser does not open the file to count them.
    adfCommand->add_option("--arrname", o.arrname,
                           "The OI_ARRAY to take (ARRNAME), when the file has several");
    return adfCommand;
}

CLI::App *addInfo(CLI::App &app, InfoOptions &o) {
    CLI::App *inf = app.add_subcommand(
        "info", "Summarise OIFITS files: tables, target, date, wavelengths, baselines, "
                "resolution and signal-to-noise ratios.");
    // Required on a list means at least one file, so runInfo is not reached with nothing to
    // summarise.
    inf->add_option("files", o.files, "OIFITS files")->required();
    return inf;
}

CLI::App *addPlot(CLI::App &app, PlotOptions &o) {
    CLI::App *plt = app.add_subcommand(
        "plot", "Draw OIFITS files: uv coverage, squared visibilities, closure and "
                "differential phases, and a model's values and residuals (Python package).");
    // Not marked as required, since --map can take the files' place. runPlotCommand checks that
    // one of the two is there.
    plt->add_option("files", o.files, "OIFITS files, drawn together");
    plt->add_option("-o,--output", o.output, "Picture to write: .png, .svg or .pdf")->required();
    plt->add_option("-m,--model", o.model, "Model: a file with [[source]] sections");
    CLI::Option *target = plt->add_option(
        "--target", o.target,
        "The target to draw: its name (any case) or TARGET_ID (needed when there are several)");
    // Excludes --target, as one asks for a picture of each target and the other for a single one.
    plt->add_flag("--all-targets", o.allTargets,
                  "One picture per target, named OUTPUT-TARGET.png (.svg, .pdf)")
        ->excludes(target);
    plt->add_flag("--log", o.log, "V2 on a logarithmic axis");
    plt->add_option("--map", o.map,
                    "Instead of files: draw the chi2 and detection-limit maps of a "
                    "mirvo search --json report");
    return plt;
}

CLI::App *addServe(CLI::App &app, ServeOptions &o) {
    CLI::App *srv = app.add_subcommand(
        "serve", "Plan an observation in the browser: a local web application that simulates "
                 "as you edit (Python package).");
    // The range covers every TCP port number; 0 has to stay allowed because it asks for a free
    // port.
    srv->add_option("--port", o.port, "Port to listen on (default 8765; 0 picks a free one)")
        ->check(CLI::Range(0, 65535));
    srv->add_option("--host", o.host,
                    "Address to listen on (default 127.0.0.1: this computer only)");
    srv->add_flag("--open", o.open, "Open the page in the browser");
    return srv;
}

// Options left out keep the initial values in FitOptions, and the range checks apply only to what
// is typed. That lets 0 serve as an internal mark for "automatic" threads, no bootstrap and no
// sampling, although typing --threads 0, --bootstrap 0 or --mcmc 0 is refused.
CLI::App *addFit(CLI::App &app, FitOptions &o) {
    CLI::App *fitCommand = app.add_subcommand(
        "fit", "Fit the free keys of a model file to an OIFITS file's V2 and closure phases; "
               "exit status 1 when the fit does not converge.");
    fitCommand
        ->add_option("data", o.data,
                     "OIFITS files, fitted together (their targets matched by name)")
        ->required();
    fitCommand
        ->add_option("-m,--model", o.model,
                     "Model file (TOML): [[source]] sections whose keys are numbers (fixed), "
                     "{ value = 2.0, free = true, min = 0.1, max = 20.0 } or "
                     "{ grid = [min, max, n] }")
        ->required();
    // The comma lets one argument carry several names: v2,t3phi becomes two entries. When the
    // option is absent the list stays empty, which FitOptions defines as v2 and t3phi.
    fitCommand
        ->add_option("--use", o.use,
                     "Observables to fit, of v2, t3phi, t3amp, visamp (default v2,t3phi)")
        ->delimiter(',');
    fitCommand->add_option("--insname", o.insname, "Only the data of this instrument");
    CLI::Option *fitTarget = fitCommand->add_option(
        "--target", o.target,
        "The target to fit when there are several: its name (any case; rows of one name are one "
        "target) or TARGET_ID");
    fitCommand->add_option("--target-id", o.targetId, "The target to fit: exactly this TARGET_ID")
        ->excludes(fitTarget);
    // 1.5,1.8 gives the two entries MIN and MAX, and a lone 1.5 is refused. The vector therefore
    // holds either two values or, without the option, none.
    fitCommand
        ->add_option("--wavelength", o.wavelength,
                     "Only channels from MIN to MAX micrometres (um), MIN,MAX, e.g. 1.5,1.8")
        ->delimiter(',')
        ->expected(2);
    fitCommand
        ->add_option("--correlations", o.correlations,
                     "on (the default): use the file's OI_CORR correlations in chi2; off: "
                     "treat every value as independent")
        ->check(CLI::IsMember({"on", "off"}));
    fitCommand->add_option("--json", o.json, "Also write the results as JSON to this file");
    fitCommand->add_option("-o,--output", o.output,
                           "Write the fitted model as [[source]] sections to this TOML file");
    fitCommand->add_option("--simulate", o.simulate,
                           "Write the best model simulated on the data's coverage (no noise) "
                           "to this OIFITS file");
    fitCommand
        ->add_option("--threads", o.threads,
                     "Threads evaluating the model (default: one per core, at most 8)")
        ->check(CLI::Range(1, 256));
    fitCommand
        ->add_option("--max-iterations", o.maxIterations,
                     "Solver iterations per start before it gives up (default 200)")
        ->check(CLI::Range(1, 100000));
    // Starts at 2 because a single sample has no spread from which to take an error.
    fitCommand
        ->add_option("--bootstrap", o.bootstrap,
                     "Also fit N data sets drawn with replacement, for bootstrap errors")
        ->check(CLI::Range(2, 100000));
    fitCommand
        ->add_option("--bootstrap-by", o.bootstrapBy,
                     "What a bootstrap draws whole: time (the default), row or file")
        ->check(CLI::IsMember({"time", "row", "file"}));
    fitCommand->add_option("--seed", o.seed, "The bootstrap's random seed (default 1)");
    // Any accepted value is above 0, and that alone makes main send the whole command to
    // runFitSampling instead of runFitEngine.
    fitCommand
        ->add_option("--mcmc", o.mcmc,
                     "Also sample the posterior for STEPS steps from the best fit (emcee, Python "
                     "package); the chains go to --json")
        ->check(CLI::Range(1, 10000000));
    fitCommand
        ->add_option("--smearing", o.smearing,
                     "none (default): the model at each channel's centre; band: averaged over "
                     "the channel's EFF_BAND, as the instrument saw it")
        ->check(CLI::IsMember({"none", "band"}));

    return fitCommand;
}

// The model is optional here, unlike in addFit, since a uniform disk stands in for a missing one.
// The target is chosen by TARGET_ID only, so there is no name option to exclude.
CLI::App *addSearch(CLI::App &app, SearchOptions &o) {
    CLI::App *searchCommand = app.add_subcommand(
        "search", "Search OIFITS files for a companion: chi2 map, best companion, its "
                  "significance and detection limits.");
    searchCommand->add_option("data", o.data, "OIFITS files")->required();
    searchCommand->add_option("-m,--model", o.model,
                              "The primary's model file (default: a uniform disk, diameter free)");
    searchCommand
        ->add_option("--use", o.use,
                     "Observables to fit, of v2, t3phi, t3amp, visamp (default v2,t3phi)")
        ->delimiter(',');
    searchCommand->add_option("--insname", o.insname, "Only the data of this instrument");
    searchCommand->add_option("--target-id", o.targetId,
                              "The target, by TARGET_ID (needed when there are several)");
    searchCommand->add_option("--extent", o.extent,
                              "Radius of the field in mas (default: lambda/B_min, capped by "
                              "bandwidth smearing)");
    searchCommand->add_option("--step", o.step, "Grid step in mas (default: lambda/(4 B_max))");
    searchCommand->add_flag("--limits", o.limits,
                            "Also the flux ratio detected at 3 and 5 sigma at every position");
    searchCommand->add_option("--json", o.json, "Write the report and maps as JSON");
    searchCommand->add_option("--fits", o.maps, "Write the maps as a FITS image");
    searchCommand->add_option("-o,--output", o.output,
                              "Write the primary and best companion as [[source]] sections");
    searchCommand->add_option("--threads", o.threads, "Threads (default: one per core, at most 8)")
        ->check(CLI::Range(1, 256));
    searchCommand
        ->add_option("--max-iterations", o.maxIterations, "Solver iterations per fit (default 100)")
        ->check(CLI::Range(1, 100000));
    return searchCommand;
}

int runPlotCommand(const PlotOptions &plot) {
    // Equal answers mean that both were given or neither was, and both cases are refused. Files
    // alone give false == true and a map alone gives true == false, so those two pass.
    if (plot.files.empty() == plot.map.empty()) {
        reportError("plot takes OIFITS files or --map SEARCH.json (see mirvo plot --help)");
        return exitBadInput;
    }
    // Rebuilds a command line from the parsed options, files first. Each value is an element of
    // its own, so a path with spaces needs no quoting. Options that were not given are left out,
    // which leaves their defaults to the receiving side.
    std::vector<std::string> forwarded = plot.files;
    forwarded.insert(forwarded.end(), {"-o", plot.output});
    if (!plot.map.empty()) forwarded.insert(forwarded.end(), {"--map", plot.map});
    if (!plot.model.empty()) forwarded.insert(forwarded.end(), {"--model", plot.model});
    if (!plot.target.empty()) forwarded.insert(forwarded.end(), {"--target", plot.target});
    if (plot.allTargets) forwarded.push_back("--all-targets");
    if (plot.log) forwarded.push_back("--log");
    return runPlot(forwarded);
}

int runServeCommand(const ServeOptions &serve) {
    // The port goes out as text even when it is the default, so the receiving side is told where
    // to listen in every case.
    std::vector<std::string> forwarded = {"--port", std::to_string(serve.port), "--host",
                                          serve.host};
    if (serve.open) forwarded.push_back("--open");
    return runServe(forwarded);
}

// Whether the word names one of the program's commands.
bool isCommand(const CLI::App &app, const std::string &word) {
    // As in unknownCommand, the empty filter lists all registered commands, parsed or not. The
    // comparison below is exact and case-sensitive: "Fit" is no command and goes on to get a
    // suggestion.
    const auto subs = app.get_subcommands({});
    return std::any_of(subs.begin(), subs.end(),
                       [&](const CLI::App *s) { return s->get_name() == word; });
}

} // namespace

// Control runs in four steps: register the commands, turn away an unknown first word, let CLI11
// fill the option structs, then run the one command that was parsed. The run function's result
// becomes the exit status. Adding a command takes an options struct, an add call, an entry in the
// list that builds the error hint and a branch in the dispatch.
int main(int argc, char **argv) {
    CLI::App app{"mirvo: simulate interferometric observations as OIFITS files, convert UV "
                 "tables to OIFITS, summarise, draw and fit OIFITS files.",
                 "mirvo"};
    // Must come before the add calls: CLI11 copies the footer into a subcommand when it is
    // created, so one set later would be absent from the commands' own help.
    app.footer(exitStatus);
    app.set_version_flag("--version", "mirvo " MIRVO_VERSION);
    // Exactly one command per run. The dispatch below relies on it, both in testing the commands
    // one after another and in its last line.
    app.require_subcommand(1);

    // These live in main's scope because the parser holds references to their fields until
    // app.parse returns, and the run functions read them afterwards.
    SimulateOptions simulate;
    NewOptions newOptions;
    ConvertOptions convert;
    AdfOptions adf;
    InfoOptions info;
    PlotOptions plot;
    ServeOptions serve;
    FitOptions fitting;
    SearchOptions searching;
    // In this order in the program's help.
    CLI::App *sim = addSimulate(app, simulate);
    CLI::App *newCommand = addNew(app, newOptions);
    CLI::App *conv = addConvert(app, convert);
    CLI::App *adfCommand = addAdf(app, adf);
    CLI::App *inf = addInfo(app, info);
    CLI::App *plt = addPlot(app, plot);
    CLI::App *srv = addServe(app, serve);
    CLI::App *fitCommand = addFit(app, fitting);
    CLI::App *searchCommand = addSearch(app, searching);

    // Done before the parse so that a mistyped command gets the nearest name instead of CLI11's
    // general message. A first word starting with '-' is left to the parser, which is how --help
    // and --version get through.
    if (argc > 1 && argv[1][0] != '-' && !isCommand(app, argv[1])) {
        reportError(unknownCommand(app, argv[1]));
        return exitBadInput;
    }
    try {
        // The help and version requests arrive as exceptions too. Their classes derive from
        // ParseError, so their handlers have to stand before the general one, or asking for help
        // would be reported as an error. For them app.exit prints the text and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Points at the help of the command that was being parsed: "mirvo convert" without a table
        // leads to "mirvo convert --help". A command counts as parsed as soon as CLI11 enters it,
        // even if its options then fail. An error outside any command keeps the general hint.
        std::string hint = "mirvo --help";
        for (const CLI::App *sub :
             {sim, conv, inf, plt, srv, adfCommand, fitCommand, newCommand, searchCommand})
            if (sub->parsed()) hint = "mirvo " + sub->get_name() + " --help";
        reportError(std::string(e.what()) + " (see " + hint + ")");
        // CLI11 has exit codes of its own for each kind of parse error; returning this one instead
        // keeps to the statuses the help promises.
        return exitBadInput;
    }

    try {
        if (sim->parsed()) return runSimulate(simulate);
        if (newCommand->parsed()) return runNew(newOptions);
        if (conv->parsed()) return runConvert(convert);
        if (plt->parsed()) return runPlotCommand(plot);
        if (srv->parsed()) return runServeCommand(serve);
        if (adfCommand->parsed()) return runAdf(adf);
        // Has to stand before the plain fit test, which would also be true and would run the fit
        // without sampling.
        if (fitCommand->parsed() && fitting.mcmc > 0) {
            // The arguments are forwarded as typed, not rebuilt from `fitting`: "mirvo fit a.fits
            // -m m.toml --mcmc 500" passes on a.fits, -m, m.toml, --mcmc and 500. The word is
            // certain to be found because the fit command was parsed, and stopping at the first
            // match keeps a data file named "fit" among the arguments.
            int first = 1;
            while (first < argc && std::string(argv[first]) != "fit")
                ++first;
            return runFitSampling(std::vector<std::string>(argv + first + 1, argv + argc));
        }
        // This call and the search below are the ones that load the solver's module, unless it is
        // linked in; the other commands never pay for it.
        if (fitCommand->parsed()) return runFitEngine(fitting);
        if (searchCommand->parsed()) return runSearchEngine(searching);
        // No test is needed: one command was required and the others have been ruled out, so this
        // is info. A new command without a branch above would end up here.
        return runInfo(info);
    } catch (const std::bad_alloc &) {
        // A table or file too large for this machine's memory.
        reportError("out of memory");
        return exitBadInput;
    }
}
