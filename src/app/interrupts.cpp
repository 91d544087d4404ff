#include "app/interrupts.h"

#include "app/output.h"

#include "oifits/output_file.h"

#include <csignal>
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace mirvo::app {
namespace {

constexpr const char *sharedPrefix = ".mirvo-";

// A temporary is a folder (the conversion's, holding its one file) or a
// file; either goes with what it holds.
void removeTemporary(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

template <class Chosen> void forEachTemporary(const std::string &folder, Chosen chosen) {
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, std::char_traits<char>::length(sharedPrefix), sharedPrefix) == 0)
            names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string &name : names)
        if (chosen(folder + "/" + name, name)) removeTemporary(folder + "/" + name);
}

std::string folderOf(const std::string &path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

int sweepTemporaries(const std::string &folder, std::time_t now) {
    int swept = 0;
    forEachTemporary(folder, [&](const std::string &path, const std::string &) {
        // A conversion's folder is as young as the file growing in it: a
        // run of more than a day keeps its temporary.
        std::time_t changed = 0;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return false;
        changed = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            std::error_code error;
            for (const auto &entry : std::filesystem::directory_iterator(path, error))
                if (::lstat(entry.path().c_str(), &st) == 0 && st.st_mtime > changed)
                    changed = st.st_mtime;
        }
        const bool old = changed < now - sweptAfter;
        swept += old ? 1 : 0;
        return old;
    });
    return swept;
}

void removeOwnTemporaries(const std::string &folder) {
    const std::string own = temporaryPrefix();
    forEachTemporary(folder, [&](const std::string &, const std::string &name) {
        return name.compare(0, own.size(), own) == 0;
    });
}

InterruptCleanup::InterruptCleanup(const std::vector<std::string> &outputs) {
    for (const std::string &output : outputs)
        if (!output.empty()) folders_.push_back(folderOf(output));
    // Where TemporaryFile puts its files.
    folders_.push_back(temporaryFolder());
    for (const std::string &folder : folders_)
        sweepTemporaries(folder, std::time(nullptr));
    // The signals are taken by one thread that waits for them, outside any
    // handler: it may then list folders and remove files. Threads started
    // later inherit the blocked mask.
    const sigset_t signals = endingSignals();
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    blocked_ = true;
    watcher_ = std::thread([this, signals] {
        // Checked ten times a second, so that the object goes promptly.
        const timespec wait{0, 100000000};
        while (!done_) {
            const int signal = ::sigtimedwait(&signals, nullptr, &wait);
            if (signal < 0) continue;
            for (const std::string &folder : folders_)
                removeOwnTemporaries(folder);
            // The process ends as the signal would have ended it, with the
            // status its parent expects.
            std::signal(signal, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(signal);
            std::_Exit(128 + signal);
        }
    });
}

InterruptCleanup::~InterruptCleanup() {
    done_ = true;
    if (watcher_.joinable()) watcher_.join();
    if (!blocked_) return;
    // A signal that came after the watcher stopped is taken now, while
    // the run's temporaries are gone anyway.
    const sigset_t signals = endingSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

} // namespace mirvo::app
