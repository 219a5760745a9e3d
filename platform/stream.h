// Where a serialiser's bytes go: a buffer in memory or a file.
#pragma once

#include <string_view>

namespace qmr {

class TStream {
public:
    virtual ~TStream() = default;
    // Appends the bytes; fails with the stream's own failure.
    virtual void Write(std::string_view bytes) = 0;
};

}  // namespace qmr
