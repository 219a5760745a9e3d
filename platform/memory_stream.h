// A growing byte buffer in memory.
#pragma once

#include <string>
#include <string_view>

#include "platform/stream.h"

namespace qmr {

class TMemoryStream : public TStream {
public:
    // Fails with EStreamError when the buffer cannot grow.
    void Write(std::string_view bytes) override;
    std::string Take() { return std::move(buffer_); }

private:
    std::string buffer_;
};

}  // namespace qmr
