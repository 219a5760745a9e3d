/*
 * Fetches the system's message for an error code and converts it from UTF-16 to UTF-8.
 */
#include "platform/system_message_win32.h"

#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/wide_text_win32.h"

namespace qmr {

std::string SystemMessage(uint32_t code) {
    wchar_t* text = nullptr;
    // The call allocates the buffer, which LocalFree must release; placeholders such as %1 stay,
    // as no arguments are given.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n != 0 && text != nullptr) message = Utf16ToUtf8(Utf16Of(text, n));
    if (text != nullptr) LocalFree(text);
    return message;
}

}  // namespace qmr
