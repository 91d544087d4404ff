// The program's --oifits option and [output] oifits key choose the OIFITS
// version of the file it writes; other versions are refused.

#include "support/conversion_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace convtest;

namespace {

// A file that cannot be opened reads as an empty string, so a run that left no error text simply
// fails the message checks.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProgramRun {
    int status;
    std::string err;
};

// Runs the program through the shell. `arguments` goes in as it stands, so callers put paths in
// single quotes themselves. Standard output is dropped and standard error goes to err.txt in
// `dir`, which each run overwrites.
ProgramRun program(const std::string &arguments, const std::string &dir) {
    const std::string err = dir + "/err.txt";
    const std::string command =
        std::string("'") + MIRVO_CLI_PROGRAM + "' " + arguments + " >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // A program ended by a signal gives -1, which no expected status equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(err)};
}

// The CONTENT keyword of the primary header. A runtime_error from opening or reading gives
// "(absent)", so a missing file and a missing keyword look alike; the caller checks the exit
// status first.
std::string content(const std::string &path) {
    try {
        FitsFile f(path);
        f.selectPrimary();
        return f.keyword("CONTENT");
    } catch (const std::runtime_error &) {
        return "(absent)";
    }
}

TEST(OifitsVersion2Program, OptionAndObservationFileChooseTheVersion) {
    TempDir dir;
    const std::string examples = MIRVO_EXAMPLES_DIR;
    // An observation file that asks for version 2: the bundled example with
    // an [output] section, its array file beside it.
    const std::string observation = dir.file("v2.toml");
    // Appending works because a TOML table header closes the table before it, so `oifits` lands in
    // [output] wherever the example ends.
    writeText(observation, readAll(examples + "/binary4.toml") + "\n[output]\noifits = 2\n");
    writeText(dir.file("array4.adf"), readAll(examples + "/array4.adf"));
    const std::string out = dir.file("out.fits");
    struct Case {
        std::string arguments;
        int status;
        std::string content; // CONTENT of the file written, "(absent)" for version 1
        std::string message;
    };
    const std::string binary = "simulate '" + examples + "/binary4.toml' -o '" + out + "'";
    const std::string asking = "simulate '" + observation + "' -o '" + out + "'";
    // Both sources of the version are tried alone and then against each other: the file asking for
    // 2 with `--oifits 1` must give version 1, so the option wins over the key.
    const Case cases[] = {
        {binary, 0, "(absent)", ""},
        {binary + " --oifits 2", 0, "OIFITS2", ""},
        {asking, 0, "OIFITS2", ""},
        {asking + " --oifits 1", 0, "(absent)", ""},
        {binary + " --oifits 3", 2, "",
         "mirvo: option --oifits must be 1 or 2 (the OIFITS version)"},
        {"convert '" + examples + "/table4.uvt' -c '" + examples + "/convert.toml' -o '" + out +
             "' --oifits 2",
         0, "OIFITS2", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        // Without this, the file of an earlier case could pass for the output of this one.
        std::remove(out.c_str());
        const ProgramRun r = program(c.arguments, dir.file(""));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(content(out), c.content);
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    // `asking` names the same observation path, so the command can be reused once the file asks
    // for version 4.
    writeText(observation, readAll(examples + "/binary4.toml") + "\n[output]\noifits = 4\n");
    const ProgramRun refused = program(asking, dir.file(""));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("output.oifits"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("must be 1 or 2"), std::string::npos) << refused.err;
}

// The bundled example with an [output] section, its array file beside it.
std::string exampleWithOutput(const TempDir &dir, const std::string &output) {
    const std::string examples = MIRVO_EXAMPLES_DIR;
    const std::string observation = dir.file("out.toml");
    writeText(observation, readAll(examples + "/binary4.toml") + "\n[output]\n" + output + "\n");
    writeText(dir.file("array4.adf"), readAll(examples + "/array4.adf"));
    return observation;
}

// As `content`, for a key of the caller's choice.
std::string primaryKeyword(const std::string &path, const char *key) {
    try {
        FitsFile f(path);
        f.selectPrimary();
        return f.keyword(key);
    } catch (const std::runtime_error &) {
        return "(absent)";
    }
}

TEST(OifitsVersion2Program, OutputSectionGivesThePrimaryHeader) {
    TempDir dir;
    const std::string observation =
        exampleWithOutput(dir, "oifits = 2\nobserver = \"A. Observer\"\n"
                               "reference = \"2026A&A...700A..1X\"\nprog_id = \"0115.C-0001\"\n"
                               "origin = \"Some Observatory\"\ninsmode = \"LOW-H\"\n"
                               "procsoft = \"pipeline 2.1\"\nobstech = \"SPECKLE\"");
    const std::string out = dir.file("out.fits");
    const ProgramRun r = program("simulate '" + observation + "' -o '" + out + "'", dir.file(""));
    ASSERT_EQ(r.status, 0) << r.err;
    // TELESCOP, INSTRUME and OBJECT are not given in the [output] section above, so they show that
    // the header is also filled from the rest of the observation.
    const std::pair<const char *, const char *> expected[] = {
        {"CONTENT", "OIFITS2"},      {"TELESCOP", "DEMO4"},
        {"INSTRUME", "DEMO"},        {"OBJECT", "HD 000001"},
        {"OBSERVER", "A. Observer"}, {"REFERENC", "2026A&A...700A..1X"},
        {"PROG_ID", "0115.C-0001"},  {"ORIGIN", "Some Observatory"},
        {"INSMODE", "LOW-H"},        {"PROCSOFT", "pipeline 2.1"},
        {"OBSTECH", "SPECKLE"},
    };
    for (const auto &[key, value] : expected)
        EXPECT_EQ(primaryKeyword(out, key), value) << key;
}

TEST(OifitsVersion2Program, BadOutputSectionsAreRefused) {
    struct Case {
        const char *name;
        std::string output;
        std::string message;
    };
    // A FITS card has 80 characters: 8 for the keyword, 2 for "= " and 2 for the quotes leave 68
    // for text, so 69 is the shortest that fails. The doubled backslash reaches the TOML file as
    // the escape \t, which TOML reads as a tab.
    const Case cases[] = {
        {"version as text", "oifits = \"2\"",
         "key 'output.oifits' must be an integer, not a string"},
        {"text beyond a card", "observer = \"" + std::string(69, 'x') + "\"",
         "key 'output.observer' is 69 characters long; OBSERVER holds at most 68"},
        {"not ASCII", "origin = \"Universit\u00e9\"",
         "key 'output.origin' must hold only printable ASCII characters (a FITS header)"},
        {"a control character", "insmode = \"a\\tb\"",
         "key 'output.insmode' must hold only printable ASCII characters (a FITS header)"},
        {"unknown key", "author = \"me\"", "unknown key 'output.author'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no output of another case can be there.
        TempDir dir;
        const std::string observation = exampleWithOutput(dir, c.output);
        const std::string out = dir.file("out.fits");
        const ProgramRun r =
            program("simulate '" + observation + "' -o '" + out + "'", dir.file(""));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Every FITS file has SIMPLE in its primary header, so its absence means that no readable
        // output was written.
        EXPECT_EQ(primaryKeyword(out, "SIMPLE"), "(absent)");
    }
}

} // namespace
