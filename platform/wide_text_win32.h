// The Windows functions take UTF-16 as wchar_t, the program holds it as
// char16_t: the same 16-bit units under two types.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qmr {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// For a call that fills the string's units.
inline wchar_t* WideBuffer(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

inline std::u16string_view Utf16Of(const wchar_t* units, size_t length) {
    return {reinterpret_cast<const char16_t*>(units), length};
}

}  // namespace qmr
