/*
 * Keeps small tables of what must be undone when a fatal signal arrives: file names to remove and
 * one file's old bytes to write back. Own and Arm fill an entry and count it; the first entry
 * installs the handler, and releasing the last one puts the default action back. Entries change
 * only while the fatal signals are blocked, so that the handler finds an entry either whole or
 * absent. The handler undoes what is armed, then raises the signal again to end the process.
 */
#include "platform/signal_cleanup_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace qmr {
namespace {

// Every signal whose default action ends the process, but for SIGKILL and
// SIGSTOP, which cannot be caught; the real-time ones follow.
constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                                 SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                                 SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

template <class Each>
void ForEachFatalSignal(Each each) {
    for (int signal : kFatalSignals) each(signal);
    // In glibc the two bounds are calls, not constants, so these signals cannot stand in the
    // constexpr array.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

sigset_t FatalSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    ForEachFatalSignal([&](int signal) { sigaddset(&set, signal); });
    return set;
}

// One output at a time: its temporary, and a target it created.
struct Removal {
    // A negative value marks a free slot, which the handler skips.
    volatile sig_atomic_t folder = -1;
    char name[NAME_MAX + 1];
};
Removal gRemovals[2];

struct Restore {
    volatile sig_atomic_t fd = -1;
    const char* old = nullptr;
    size_t count = 0;
    off_t size = 0;
};
Restore gRestore;

// Counts armed entries of both kinds: with one name owned and a restore armed it is 2, and the
// handlers stay until both are released.
int gArmed = 0;
bool gInstalled[_NSIG];

extern "C" void UndoAndDie(int signal) {
    const int savedErrno = errno;
    for (Removal& removal : gRemovals)
        if (removal.folder >= 0) unlinkat(removal.folder, removal.name, 0);
    if (gRestore.fd >= 0) WriteBack(gRestore.fd, gRestore.old, gRestore.count, gRestore.size);
    errno = savedErrno;
    // Installed with SA_RESETHAND: the default action follows once the
    // handler returns.
    raise(signal);
}

// Called with the signals held. A signal the caller of the program ignores
// or handles keeps its disposition.
void Armed() {
    if (gArmed++ > 0) return;
    const sigset_t all = FatalSignalSet();
    ForEachFatalSignal([&](int signal) {
        struct sigaction current{};
        sigaction(signal, nullptr, &current);
        // sa_handler may share its storage with sa_sigaction, so it is meaningful only where
        // SA_SIGINFO is clear.
        gInstalled[signal] = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
        if (!gInstalled[signal]) return;
        struct sigaction undo{};
        undo.sa_handler = UndoAndDie;
        // With the whole set blocked while the handler runs, a second signal cannot interrupt the
        // undoing; the raised one stays pending until the return.
        undo.sa_mask = all;
        undo.sa_flags = SA_RESETHAND;
        sigaction(signal, &undo, nullptr);
    });
}

void Disarmed() {
    if (--gArmed > 0) return;
    ForEachFatalSignal([](int signal) {
        if (gInstalled[signal]) ::signal(signal, SIG_DFL);
        gInstalled[signal] = false;
    });
}

}  // namespace

FatalSignalsHeld::FatalSignalsHeld() {
    const sigset_t all = FatalSignalSet();
    sigprocmask(SIG_BLOCK, &all, &before_);
}

// Restores the mask found at construction, so holds nest: an inner one ends with the signals still
// blocked by the outer.
FatalSignalsHeld::~FatalSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void OwnedName::Own(int folder, const std::string& name) {
    FatalSignalsHeld held;
    Release();
    int slot = 0;
    while (slot < static_cast<int>(std::size(gRemovals)) && gRemovals[slot].folder >= 0) ++slot;
    // The handler's buffer takes NAME_MAX bytes and the terminator; a longer name or a third one
    // at a time ends the process.
    if (slot == static_cast<int>(std::size(gRemovals)) || name.size() > NAME_MAX) std::terminate();
    std::memcpy(gRemovals[slot].name, name.c_str(), name.size() + 1);
    gRemovals[slot].folder = folder;
    slot_ = slot;
    folder_ = folder;
    name_ = name;
    Armed();
}

void OwnedName::Release() {
    if (slot_ < 0) return;
    FatalSignalsHeld held;
    gRemovals[slot_].folder = -1;
    slot_ = -1;
    Disarmed();
}

void OwnedName::Remove() {
    if (slot_ < 0) return;
    FatalSignalsHeld held;
    // Unlinking and freeing the slot share one hold, so the handler cannot unlink the name a
    // second time in between.
    unlinkat(folder_, name_.c_str(), 0);
    Release();
}

void RestoredOnSignal::Arm(int fd, const char* old, size_t count, off_t size) {
    FatalSignalsHeld held;
    // Ends an earlier arming first, or gArmed would count this object twice and the handlers would
    // outlast it.
    Release();
    gRestore.old = old;
    gRestore.count = count;
    gRestore.size = size;
    gRestore.fd = fd;
    armed_ = true;
    Armed();
}

void RestoredOnSignal::Release() {
    if (!armed_) return;
    FatalSignalsHeld held;
    gRestore.fd = -1;
    armed_ = false;
    Disarmed();
}

bool WriteBack(int fd, const char* old, size_t count, off_t size) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, old + done, count - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Works in both directions: 100 new bytes over 10 old ones are cut back to 10, and a shortened
    // file regains its length.
    return ftruncate(fd, size) == 0;
}

}  // namespace qmr
