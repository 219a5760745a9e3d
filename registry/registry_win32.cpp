#include <windows.h>

#include <cstring>
#include <vector>

#include "registry/registry_access.h"

namespace qmr {
namespace {

// The live registry of HKEY_CURRENT_USER through the ANSI functions. It only
// reads: nothing is created, changed or flushed.
class TWinRegistry : public TRegistry {
public:
    TWinRegistry() = default;
    ~TWinRegistry() override { CloseCurrent(); }
    TWinRegistry(const TWinRegistry&) = delete;
    TWinRegistry& operator=(const TWinRegistry&) = delete;

    bool OpenKey(const std::string& path) override {
        const char* relative = path.c_str();
        if (*relative == '\\') ++relative;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, relative, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
        CloseCurrent();
        current_ = key;
        return true;
    }

    void GetKeyNames(std::vector<std::string>& list) override {
        list.clear();
        DWORD count = 0;
        DWORD longest = 0;
        if (current_ == nullptr ||
            RegQueryInfoKeyA(current_, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        EnumerateNames(list, count, longest, [this](DWORD index, char* buffer, DWORD* length) {
            return RegEnumKeyExA(current_, index, buffer, length, nullptr, nullptr, nullptr, nullptr);
        });
    }

    void GetValueNames(std::vector<std::string>& list) override {
        list.clear();
        DWORD count = 0;
        DWORD longest = 0;
        if (current_ == nullptr ||
            RegQueryInfoKeyA(current_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                             nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
        EnumerateNames(list, count, longest, [this](DWORD index, char* buffer, DWORD* length) {
            return RegEnumValueA(current_, index, buffer, length, nullptr, nullptr, nullptr, nullptr);
        });
    }

    TRegDataType GetDataType(const std::string& name) override {
        DWORD type = 0;
        DWORD size = 0;
        return Query(name, type, size) ? DataTypeClass(type) : TRegDataType::rdUnknown;
    }

    int GetDataSize(const std::string& name) override {
        DWORD type = 0;
        DWORD size = 0;
        return Query(name, type, size) ? static_cast<int>(size) : -1;
    }

    std::string ReadString(const std::string& name) override {
        const int size = GetDataSize(name);
        if (size <= 0) return {};
        // One NUL of our own after the data, for a string stored without one.
        std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
        DWORD type = 0;
        DWORD length = static_cast<DWORD>(size);
        if (!Read(name, type, buffer.data(), length)) RaiseFailedToGetData(name);
        if (type != REG_SZ && type != REG_EXPAND_SZ) RaiseInvalidDataType(name);
        return std::string(buffer.data());
    }

    int32_t ReadInteger(const std::string& name) override {
        // Zero-filled, so that a shorter REG_DWORD reads as its bytes present.
        unsigned char bytes[4] = {0, 0, 0, 0};
        DWORD type = 0;
        DWORD length = sizeof bytes;
        if (!Read(name, type, bytes, length)) RaiseFailedToGetData(name);
        if (type != REG_DWORD) RaiseInvalidDataType(name);
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    }

    int ReadBinaryData(const std::string& name, void* buffer, int bufferSize) override {
        DWORD type = 0;
        DWORD size = 0;
        if (!Query(name, type, size)) return 0;
        if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_DWORD ||
            size > static_cast<DWORD>(bufferSize))
            RaiseInvalidDataType(name);
        DWORD length = static_cast<DWORD>(bufferSize);
        if (!Read(name, type, buffer, length)) RaiseFailedToGetData(name);
        return static_cast<int>(length);
    }

private:
    void CloseCurrent() {
        if (current_ != nullptr) RegCloseKey(current_);
        current_ = nullptr;
    }

    // Type and size, no data.
    bool Query(const std::string& name, DWORD& type, DWORD& size) {
        if (current_ == nullptr) return false;
        return RegQueryValueExA(current_, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    }

    bool Read(const std::string& name, DWORD& type, void* buffer, DWORD& length) {
        if (current_ == nullptr) return false;
        return RegQueryValueExA(current_, name.c_str(), nullptr, &type, static_cast<BYTE*>(buffer), &length) ==
               ERROR_SUCCESS;
    }

    // Names by index into one buffer of the longest length plus its NUL. The
    // buffer grows when a name turns out longer (a multi-byte code page, or a
    // key that changed since the count), and the list ends early when the key
    // has fewer entries than it had.
    template <typename Enum>
    static void EnumerateNames(std::vector<std::string>& list, DWORD count, DWORD longest, Enum enumerate) {
        std::vector<char> buffer(static_cast<size_t>(longest) + 1);
        list.reserve(count);
        for (DWORD index = 0; index < count;) {
            DWORD length = static_cast<DWORD>(buffer.size());
            const LONG result = enumerate(index, buffer.data(), &length);
            if (result == ERROR_MORE_DATA && buffer.size() < 0x100000) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (result == ERROR_NO_MORE_ITEMS) break;
            if (result == ERROR_SUCCESS) list.emplace_back(buffer.data(), std::strlen(buffer.data()));
            ++index;
        }
    }

    HKEY current_ = nullptr;
};

}  // namespace

std::unique_ptr<TRegistry> CreateRegistry() { return std::make_unique<TWinRegistry>(); }

}  // namespace qmr
