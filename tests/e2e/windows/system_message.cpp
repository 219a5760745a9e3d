// Prints the system's text for an error code as FormatMessageW gives it, in
// UTF-8, so that the tests compare the program's reports with what the
// system in use says rather than with one system's wording.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0) return 3;
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    char* utf8 = static_cast<char*>(std::malloc(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), utf8, size, nullptr, nullptr);
    std::fwrite(utf8, 1, size, stdout);
    std::free(utf8);
    LocalFree(text);
    return 0;
}
