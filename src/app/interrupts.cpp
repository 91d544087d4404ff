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

// A signal delivered to a thread that does not block it (one started before
// the object, a runtime's own) is noted here instead of ending the process
// at once; the watcher takes it on its next wake.
volatile std::sig_atomic_t noted = 0;

extern "C" void noteSignal(int signal) {
    noted = signal;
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
    noted = 0;
    struct sigaction note {};
    note.sa_handler = noteSignal;
    sigemptyset(&note.sa_mask);
    ::sigaction(SIGINT, &note, &previousInt_);
    ::sigaction(SIGTERM, &note, &previousTerm_);
    watcher_ = std::thread([this, signals] {
        // A signal noted by the handler is taken within a tenth of a second;
        // the object's end wakes the watcher at once (below).
        const timespec wait{0, 100000000};
        for (;;) {
            siginfo_t info{};
            int signal = ::sigtimedwait(&signals, &info, &wait);
            if (done_) {
                // Any signal but the wake-up this process sent is left to
                // the destructor, which takes it once the signals are back.
                // (The C library reports a thread's signal from its own
                // process as SI_USER.)
                const bool wakeUp = signal > 0 && info.si_pid == ::getpid() &&
                                    (info.si_code == SI_TKILL || info.si_code == SI_USER);
                if (signal > 0 && !wakeUp) noted = signal;
                break;
            }
            if (signal < 0) signal = noted;
            if (signal <= 0) continue;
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
    // The watcher is woken rather than left to its next check: a run would
    // otherwise end up to a tenth of a second after its work.
    if (watcher_.joinable()) {
        ::pthread_kill(watcher_.native_handle(), SIGTERM);
        watcher_.join();
    }
    if (!blocked_) return;
    // A signal that came after the watcher stopped is taken now, while
    // the run's temporaries are gone anyway.
    ::sigaction(SIGINT, &previousInt_, nullptr);
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    const sigset_t signals = endingSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    if (noted > 0) ::raise(noted);
}

} // namespace mirvo::app
