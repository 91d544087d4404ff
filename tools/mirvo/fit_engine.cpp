#include "fit_engine.h"

#include "commands.h"
#ifdef MIRVO_FIT_ENGINE_LINKED
#include "fit_command.h"
#include "search_command.h"
#endif

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace mirvo::cli {

#ifdef MIRVO_FIT_ENGINE_LINKED

// The commands linked into the program itself (sanitizer builds).
int runFitEngine(const FitOptions &options) {
    return runFit(options);
}

int runSearchEngine(const SearchOptions &options) {
    return runSearch(options);
}

#else

namespace {

bool isFile(const std::string &path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The module installed with this program (<prefix>/lib/mirvo/ for
// <prefix>/bin/mirvo), else the build tree's, for the build tree's program.
std::string modulePath() {
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length > 0) {
        self.resize(static_cast<std::size_t>(length));
        const std::string installed =
            self.substr(0, self.rfind('/') + 1) + MIRVO_FIT_ENGINE_INSTALLED;
        if (isFile(installed)) return installed;
    }
    return MIRVO_FIT_ENGINE_BUILT;
}

// The module's entry by that name; null after a one-line error (printed
// with the command's name) when the module or the entry cannot be found.
void *loadEntry(const char *command, const char *name) {
    const std::string path = modulePath();
    // Never closed: the solver's libraries may keep threads and static
    // objects that outlive the call, until the process exits.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();
        reportError(std::string(command) +
                    ": cannot load the fitting module: " + std::string(why ? why : path));
        return nullptr;
    }
    void *entry = dlsym(module, name);
    if (!entry) reportError(std::string(command) + ": " + path + " has no " + name);
    return entry;
}

} // namespace

int runFitEngine(const FitOptions &options) {
    void *entry = loadEntry("fit", fitEntryName);
    if (!entry) return exitBadInput;
    return reinterpret_cast<FitEntry>(entry)(&options);
}

int runSearchEngine(const SearchOptions &options) {
    void *entry = loadEntry("search", searchEntryName);
    if (!entry) return exitBadInput;
    return reinterpret_cast<SearchEntry>(entry)(&options);
}

#endif

} // namespace mirvo::cli
