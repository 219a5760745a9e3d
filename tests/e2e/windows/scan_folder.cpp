// Opens every file that appears in a folder as a virus scanner or an indexer
// does (read access, sharing read only) and holds it for a while, until
// standard input ends. A file it cannot open yet is tried again at the next
// look, a few times a millisecond. Prints "scanning" once it has listed the
// files already there (which it leaves alone), then "held NAME" for each file
// it held.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

volatile LONG inputEnded = 0;

DWORD WINAPI WatchInput(void*) {
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
    }
    InterlockedExchange(&inputEnded, 1);
    return 0;
}

using FileId = std::pair<DWORD, unsigned long long>;

// The identity of the file now under that name, without holding it.
bool IdOf(const std::wstring& path, FileId& id) {
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    id = {info.dwVolumeSerialNumber, (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return ok;
}

std::vector<std::wstring> Names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring folder = argv[1];
    const DWORD holdMs = static_cast<DWORD>(_wtoi(argv[2]));
    std::set<FileId> seen;
    for (const std::wstring& name : Names(folder)) {
        FileId id;
        if (IdOf(folder + L"\\" + name, id)) seen.insert(id);
    }
    CloseHandle(CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr));
    std::puts("scanning");
    std::fflush(stdout);
    std::vector<std::pair<HANDLE, ULONGLONG>> held;
    while (InterlockedCompareExchange(&inputEnded, 0, 0) == 0) {
        for (const std::wstring& name : Names(folder)) {
            const std::wstring path = folder + L"\\" + name;
            FileId id;
            if (!IdOf(path, id) || seen.count(id) != 0) continue;
            const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            seen.insert(id);
            held.emplace_back(h, GetTickCount64() + holdMs);
            std::printf("held %ls\n", name.c_str());
            std::fflush(stdout);
        }
        const ULONGLONG now = GetTickCount64();
        for (auto it = held.begin(); it != held.end();) {
            if (it->second <= now) {
                CloseHandle(it->first);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        Sleep(0);
    }
    for (const auto& file : held) CloseHandle(file.first);
    return 0;
}
