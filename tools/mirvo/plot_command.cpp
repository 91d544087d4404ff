#include "plot_command.h"

#include "commands.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::cli {
namespace {

#ifdef MIRVO_PYTHON
bool isFolder(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The package that goes with this program: the one installed beside it
// (<prefix>/lib/mirvo/python for <prefix>/bin/mirvo), else, for the build
// tree's program, the build tree's package while it exists.
std::string ownPackage() {
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) {
        self.resize(static_cast<std::size_t>(length));
        const std::string installed = self.substr(0, self.rfind('/') + 1) + MIRVO_PYTHON_INSTALLED;
        if (isFolder(installed + "/mirvo")) return installed;
    }
    return isFolder(MIRVO_PYTHON_PATH) ? MIRVO_PYTHON_PATH : "";
}
#endif

} // namespace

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
    // with this program's own package first on its path.
    const char *chosen = std::getenv("MIRVO_PYTHON");
    const std::string python = chosen && *chosen ? chosen : MIRVO_PYTHON;
    if (!(chosen && *chosen)) {
        const std::string package = ownPackage();
        if (!package.empty()) {
            const char *old = std::getenv("PYTHONPATH");
            const std::string path = package + (old && *old ? std::string(":") + old : "");
            setenv("PYTHONPATH", path.c_str(), 1);
        }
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
        "          ' (scripts/demo.sh installs it with the program, or MIRVO_PYTHON naming'\n"
        "          ' an interpreter that has it): ' + str(e), file=sys.stderr)\n"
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

int runFitSampling(const std::vector<std::string> &arguments) {
    return handOver("fit", arguments);
}

int runServe(const std::vector<std::string> &arguments) {
    return handOver("serve", arguments);
}

} // namespace mirvo::cli
