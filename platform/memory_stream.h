// The growing output buffer that a document is assembled in before it is
// written in one piece.
#pragma once

#include <string>
#include <string_view>

namespace qmr {

class TMemoryStream {
public:
    // Fails with EStreamError when the buffer cannot grow.
    void Write(std::string_view bytes);
    void Reserve(size_t size);
    std::string_view Data() const { return buffer_; }
    size_t Size() const { return buffer_.size(); }
    std::string Take() { return std::move(buffer_); }

private:
    std::string buffer_;
};

}  // namespace qmr
