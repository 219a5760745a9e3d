// What the output undoes when a signal ends the process before the new
// content is in place: a name of its own to remove, and the old bytes of a
// file written in place to write back. Only signals that can be caught
// are covered; SIGKILL and a crash of the machine are not.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace qmr {

// Holds back every signal whose default is to end the process, so that none
// comes between a change and the handler's knowledge of it.
class FatalSignalsHeld {
public:
    FatalSignalsHeld();
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

private:
    sigset_t before_;
};

// A file name the run made: removed by the destructor, and by a signal that
// ends the process, until it is released.
class OwnedName {
public:
    OwnedName() = default;
    ~OwnedName() { Remove(); }
    OwnedName(const OwnedName&) = delete;
    OwnedName& operator=(const OwnedName&) = delete;

    // Call with the signals held, in the step that made the name.
    void Own(int folder, const std::string& name);
    bool Owned() const { return slot_ >= 0; }
    // The name is no longer the run's (it was renamed, or now holds the result).
    void Release();
    void Remove();

private:
    int slot_ = -1;
    int folder_ = -1;
    std::string name_;
};

// The old bytes of a file being written in place: written back by a signal
// that ends the process, until released. The bytes must outlive the arming.
class RestoredOnSignal {
public:
    RestoredOnSignal() = default;
    ~RestoredOnSignal() { Release(); }
    RestoredOnSignal(const RestoredOnSignal&) = delete;
    RestoredOnSignal& operator=(const RestoredOnSignal&) = delete;

    // The first count bytes of old go back at the start of fd, then the
    // file is cut to size.
    void Arm(int fd, const char* old, size_t count, off_t size);
    void Release();

private:
    bool armed_ = false;
};

// Writes count bytes of old back at the start of fd and cuts it to size;
// false when the system refused. Safe in a signal handler.
bool WriteBack(int fd, const char* old, size_t count, off_t size);

}  // namespace qmr
