// Failure classes of the run-time library stand-in. Every failure that ends
// a run is one of these; each carries its exact message and the address of
// the code that raised it, for the failure report.
#pragma once

#include <string>

namespace qmr {

class Exception {
public:
    const std::string& Message() const { return message_; }
    const void* RaiseAddress() const { return raiseAddress_; }
    virtual const char* ClassName() const = 0;
    virtual ~Exception() = default;

protected:
    // Not inlined, so that its return address lies in the raising code (the
    // derived constructors are forced inline into their callers).
    [[gnu::noinline]] explicit Exception(std::string message);

private:
    std::string message_;
    const void* raiseAddress_;
};

#define QMR_FAILURE_CLASS(Name)                                                  \
    class Name : public Exception {                                              \
    public:                                                                      \
        [[gnu::always_inline]] explicit Name(std::string message)                \
            : Exception(std::move(message)) {}                                   \
        const char* ClassName() const override { return #Name; }                 \
    }

QMR_FAILURE_CLASS(EConvertError);
QMR_FAILURE_CLASS(EListError);
QMR_FAILURE_CLASS(EInvalidCast);
QMR_FAILURE_CLASS(ERegistryException);
QMR_FAILURE_CLASS(EFCreateError);
QMR_FAILURE_CLASS(EWriteError);
QMR_FAILURE_CLASS(EStreamError);
QMR_FAILURE_CLASS(EOutOfMemory);

#undef QMR_FAILURE_CLASS

// The library's fixed messages.
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kStreamWriteError = "Stream write error";
inline constexpr const char* kStreamOutOfMemory = "Out of memory while expanding memory stream";

}  // namespace qmr
