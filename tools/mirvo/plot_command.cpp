#include "plot_command.h"

#include "commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::cli {

namespace {

// Replaces the process by `python -m mirvo COMMAND ARGUMENTS...`; returns
// only when the interpreter cannot be started.
int handOver(const std::string &command, const std::vector<std::string> &arguments) {
#ifndef MIRVO_PYTHON
    (void)arguments;
    reportError(command + " needs the Python package: configure with -DMIRVO_BUILD_PYTHON=ON");
    return exitBadInput;
#else
    // MIRVO_PYTHON names another interpreter, one whose environment has the
    // package installed; by default the one the package was built for,
    // with the build tree's package first on its path while it exists.
    const char *chosen = std::getenv("MIRVO_PYTHON");
    const std::string python = chosen && *chosen ? chosen : MIRVO_PYTHON;
    struct stat info {};
    if (!(chosen && *chosen) && stat(MIRVO_PYTHON_PATH, &info) == 0) {
        const char *old = std::getenv("PYTHONPATH");
        const std::string path =
            std::string(MIRVO_PYTHON_PATH) + (old && *old ? std::string(":") + old : "");
        setenv("PYTHONPATH", path.c_str(), 1);
    }
    // A few lines instead of `-m mirvo`, so that an interpreter without the
    // package says so in one line of this program's form.
    const std::string program =
        "import sys\n"
        "try:\n"
        "    from mirvo.__main__ import main\n"
        "except ImportError as e:\n"
        "    print('mirvo: " +
        command +
        " needs the mirvo Python package in ' + sys.executable +\n"
        "          ' (pip install ./python, or MIRVO_PYTHON naming an interpreter that has'\n"
        "          ' it): ' + str(e), file=sys.stderr)\n"
        "    sys.exit(2)\n"
        "sys.exit(main(sys.argv[1:]))\n";
    std::vector<std::string> words = {python, "-c", program, command};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    execvp(argv[0], argv.data());
    reportError(command + ": cannot start " + python + ": " + std::strerror(errno) +
                " (set MIRVO_PYTHON to an interpreter with the mirvo package)");
    return exitBadInput;
#endif
}

} // namespace

int runPlot(const std::vector<std::string> &arguments) {
    return handOver("plot", arguments);
}

int runServe(const std::vector<std::string> &arguments) {
    return handOver("serve", arguments);
}

} // namespace mirvo::cli
