// The three subcommands, each returning the process exit status.
#ifndef MIRVO_CLI_COMMANDS_H
#define MIRVO_CLI_COMMANDS_H

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::cli {

enum ExitStatus { exitSuccess = 0, exitConversionFailed = 1, exitBadInput = 2 };

struct SimulateOptions {
    std::string observation;
    std::string output;
    bool verbose = false; // let the library print its own lines
    bool quiet = false;   // no progress bar
    // --like REAL.fits: the coverage of a real file instead of [array] and
    // [observation], with the table kind, target, instrument and stations.
    std::optional<std::string> like;
    std::string from = "vis2";
    std::optional<int> targetId;
    std::optional<std::string> target; // a name or a TARGET_ID
    std::vector<std::string> insnames; // empty: every instrument
    std::optional<std::string> adf;
    std::string errors = "model"; // or "like": the file's own errors
    double errorScale = 1.0;
    std::optional<long long> oifits; // OIFITS version, over [output] oifits
};

// Options override the values of the configuration file.
struct ConvertOptions {
    std::string table;
    std::string output;
    std::string config;
    int rowLength = 0; // 0: a text table
    std::optional<std::string> adf, arrayName, target, ra, dec, instrument;
    std::vector<double> arrayCenter;
    std::vector<std::string> site; // latitude, longitude, altitude
    std::optional<double> equinox, refChannel;
    // Quantities: a bare number in the documented unit, or with a unit.
    std::optional<std::string> refWavelength, step, integrationTime;
    std::optional<long long> seed;
    std::optional<long long> oifits;
    bool verbose = false;
    bool quiet = false;
};

struct AdfOptions {
    std::string file;
    std::string output;
    std::optional<std::string> arrname; // needed when the file has several arrays
};

struct NewOptions {
    std::string observation; // the file to write; its array file goes beside it
};

struct InfoOptions {
    std::vector<std::string> files;
};

int runSimulate(const SimulateOptions &options);
int runConvert(const ConvertOptions &options);
int runInfo(const InfoOptions &options);
int runNew(const NewOptions &options);
int runAdf(const AdfOptions &options);

// Prints "mirvo: <message>" as one line on standard error.
void reportError(const std::string &message);

// Appends one line of a report: the label in a column of 13, then the text.
void appendReportLine(std::string &report, const char *label, const std::string &text);

} // namespace mirvo::cli

#endif
