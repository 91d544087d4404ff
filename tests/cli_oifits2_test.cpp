// The program's --oifits option and [output] oifits key choose the OIFITS
// version of the file it writes; other versions are refused.

#include "conversion_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace convtest;

namespace {

// Runs the built command-line program through the shell and checks the exit status, the error text
// and the CONTENT keyword in the primary header of the file it writes. With neither the option nor
// the key the output is version 1, the key alone can ask for version 2, and the option wins over
// the key. Values outside 1 and 2 end with status 2.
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

// The arguments reach the shell as they are, so callers quote their own paths. Standard output is
// dropped; the error text goes through a file in dir that each run overwrites. A program that
// doesn't exit normally, such as one killed by a signal, gives status -1.
ProgramRun program(const std::string &arguments, const std::string &dir) {
    const std::string err = dir + "/err.txt";
    const std::string command =
        std::string("'") + MIRVO_CLI_PROGRAM + "' " + arguments + " >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(err)};
}

// Turns the reader's runtime_error into a plain value, so a header without CONTENT can be compared
// like any other result.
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
    // The new section goes at the end because a TOML table header closes the table before it; the
    // leading newline keeps it on its own line.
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
        // The cases share one output path, so the previous file is removed lest a run that writes
        // nothing be judged by it.
        std::remove(out.c_str());
        const ProgramRun r = program(c.arguments, dir.file(""));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(content(out), c.content);
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    // Overwrites the file that the asking command names, so this must come after the loop, whose
    // cases need the value 2.
    writeText(observation, readAll(examples + "/binary4.toml") + "\n[output]\noifits = 4\n");
    const ProgramRun refused = program(asking, dir.file(""));
    EXPECT_EQ(refused.status, 2);
    // A bad value in the file must be reported by its key, not by the option's name.
    EXPECT_NE(refused.err.find("output.oifits"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("must be 1 or 2"), std::string::npos) << refused.err;
}

} // namespace
