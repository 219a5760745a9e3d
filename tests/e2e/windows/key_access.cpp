// Denies everyone reading a key below HKEY_CURRENT_USER, or gives the access
// back: "key_access deny|allow PATH". Writing its access list stays allowed,
// so that the key can be given back and deleted.
#include <windows.h>
#include <sddl.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring mode = argv[1];
    const wchar_t* sddl = mode == L"deny" ? L"D:P(D;;KR;;;WD)(A;;KA;;;WD)" : L"D:P(A;;KA;;;WD)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return 3;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, argv[2], 0, WRITE_DAC, &key) != ERROR_SUCCESS) return 4;
    const LONG result = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    RegCloseKey(key);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS ? 0 : 5;
}
