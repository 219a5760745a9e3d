#include "platform/text_encoding.h"

namespace qmr {

// The native build's 8-bit text is UTF-8 already.
std::string AnsiToUtf8(std::string_view text) { return SanitizeUtf8(text); }

}  // namespace qmr
