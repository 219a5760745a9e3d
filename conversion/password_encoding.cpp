#include "conversion/password_encoding.h"

#include "platform/strings.h"

namespace qmr {

std::string DecodeStoredPassword(std::string_view stored) {
    if (stored.empty() || stored.size() % 2 != 0) return {};
    std::string bytes;
    bytes.reserve(stored.size() / 2);
    for (size_t i = 0; i < stored.size(); i += 2) {
        const int low = HexDigitValue(stored[i]);
        const int high = HexDigitValue(stored[i + 1]);
        if (low < 0 || high < 0) return {};
        bytes.push_back(static_cast<char>(low + 16 * high));
    }
    return bytes;
}

std::string EncodePassword(std::string_view password) {
    if (password.empty()) return {};
    std::string out;
    out.reserve(2 * password.size() + 2);
    AppendHexLower(out, static_cast<uint32_t>(password.size()), 2);
    for (size_t p = 1; p <= password.size(); ++p)
        AppendHexLower(out, static_cast<unsigned char>(password[p - 1]) + static_cast<uint32_t>(p), 2);
    return out;
}

std::string ReencodePassword(std::string_view stored) { return EncodePassword(DecodeStoredPassword(stored)); }

}  // namespace qmr
