/*
 * Converts between numbers, bytes and text, and folds or trims ASCII. The hexadecimal writers
 * share AppendHex and differ only in alphabet and in whether they append or return a string.
 * StrToInt reads the other way and reports every refusal through one EConvertError that quotes the
 * whole input.
 */
#include "platform/strings.h"

#include "platform/failures.h"

namespace qmr {

std::string UpperCaseAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = UpCaseAscii(c);
    return out;
}

std::string IntToStr(long long value) { return std::to_string(value); }

// Collects the digits lowest first and then appends them in reverse. For 0x1A with digits 4 the
// buffer holds A, 1; two zeros go out, then 1, A: 001A. Eight places hold any 32-bit value, and
// the do loop gives zero its one digit.
static void AppendHex(std::string& out, uint32_t value, int digits, const char* alphabet) {
    char buf[8];
    int n = 0;
    do {
        buf[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value != 0);
    if (digits > n) out.append(static_cast<size_t>(digits - n), '0');
    while (n > 0) out.push_back(buf[--n]);
}

static constexpr char kUpperDigits[] = "0123456789ABCDEF";

std::string IntToHex(uint32_t value, int digits) {
    std::string out;
    AppendHex(out, value, digits, kUpperDigits);
    return out;
}

std::string IntToHexLower(uint32_t value, int digits) {
    std::string out;
    AppendHexLower(out, value, digits);
    return out;
}

void AppendHexLower(std::string& out, uint32_t value, int digits) { AppendHex(out, value, digits, kHexDigitsLower); }

std::string BytesToHexLower(std::string_view bytes) {
    // Sized in full beforehand, because PutBytesHexLower writes two characters a byte without
    // checking for room.
    std::string out(2 * bytes.size(), '\0');
    PutBytesHexLower(out.data(), bytes);
    return out;
}

[[noreturn]] static void RaiseNotAnInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int32_t StrToInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    // Only one sign is taken and no space may follow it: "+-5" and "- 5" both fail in the digit
    // loop.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    const std::string_view rest = text.substr(i);
    size_t prefix = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;

    if (prefix != 0) {
        const std::string_view digits = rest.substr(prefix);
        if (digits.empty()) RaiseNotAnInteger(text);
        uint64_t value = 0;
        for (char c : digits) {
            const int d = HexDigitValue(c);
            if (d < 0) RaiseNotAnInteger(text);
            value = value * 16 + static_cast<uint64_t>(d);
            // Tested after each digit, so the 64-bit value cannot overflow however long the text
            // is; leading zeros do no harm.
            if (value > 0xFFFFFFFFu) RaiseNotAnInteger(text);
        }
        const uint32_t pattern = static_cast<uint32_t>(value);
        // Hexadecimal is a 32-bit pattern, not a magnitude: $FFFFFFFF gives -1, and -$10 gives
        // 0xFFFFFFF0, which is -16.
        return static_cast<int32_t>(negative ? 0u - pattern : pattern);
    }

    if (rest.empty()) RaiseNotAnInteger(text);
    uint64_t value = 0;
    // The negative range reaches one further, so -2147483648 is accepted and 2147483648 is not.
    const uint64_t limit = negative ? 2147483648u : 2147483647u;
    for (char c : rest) {
        if (c < '0' || c > '9') RaiseNotAnInteger(text);
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > limit) RaiseNotAnInteger(text);
    }
    return negative ? static_cast<int32_t>(0 - static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

// "Denied. \r\n" becomes "Denied". The comparison is unsigned so that UTF-8 bytes from 0x80 up are
// kept; text of nothing but such endings comes back empty.
std::string TrimSystemMessage(std::string_view message) {
    size_t n = message.size();
    while (n > 0 && (static_cast<unsigned char>(message[n - 1]) <= 0x20 || message[n - 1] == '.')) --n;
    return std::string(message.substr(0, n));
}

}  // namespace qmr
