#include <windows.h>
#include <winternl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failures.h"
#include "platform/strings.h"
#include "platform/system_message_win32.h"
#include "platform/text_encoding.h"
#include "platform/wide_text_win32.h"
#include "registry/registry_access.h"
#include "registry/registry_snapshot.h"

namespace qmr {
namespace {

// The program never writes the registry: a key the user may only read
// must open like any other.
constexpr REGSAM kKeyAccess = KEY_READ;

// Names beyond this many UTF-16 units are not asked for (the registry's
// own limit is 16383 for a value name).
constexpr DWORD kMaxNameUnits = 0x8000;

// A key name holding a NUL reaches the system's own open, which takes a
// counted name: RegOpenKeyExW stops at the NUL and would open the key named
// by the part before it, with that key's data.
LONG OpenByCountedName(HKEY parent, const std::u16string& units, HKEY& key) {
    using TNtOpenKey = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*);
    static const auto ntOpenKey = reinterpret_cast<TNtOpenKey>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtOpenKey")));
    // Such a name is never a key directly below a predefined root.
    if (ntOpenKey == nullptr || parent == HKEY_CURRENT_USER || units.size() > 0x7FFF) return ERROR_FILE_NOT_FOUND;
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(Wide(units));
    name.Length = name.MaximumLength = static_cast<USHORT>(units.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    HANDLE handle = nullptr;
    const LONG status = ntOpenKey(&handle, kKeyAccess, &attributes);
    if (status == static_cast<LONG>(0xC0000022)) return ERROR_ACCESS_DENIED;  // STATUS_ACCESS_DENIED
    if (status != 0) return ERROR_FILE_NOT_FOUND;
    key = static_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

LONG OpenSubkey(HKEY parent, std::string_view name, HKEY& key) {
    const std::u16string units = Utf8ToUtf16(name);
    if (name.find('\0') != std::string_view::npos) return OpenByCountedName(parent, units, key);
    return RegOpenKeyExW(parent, Wide(units), 0, kKeyAccess, &key);
}

// The components of a path below HKEY_CURRENT_USER ("\A\B" or "A\B").
std::vector<std::string_view> PathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    ForEachPathComponent(path, [&](std::string_view name) { parts.push_back(name); });
    return parts;
}

// A key that is there but cannot be read ends the run: an export without
// it would replace a complete one.
[[noreturn]] void RaiseReadError(std::string_view keyPath, LONG error) {
    throw ERegistryException("Cannot read registry key \"" + std::string(keyPath) + "\": " +
                             TrimSystemMessage(SystemMessage(static_cast<uint32_t>(error))));
}

// One value of the current key as a single enumeration delivered it.
struct TListedValue {
    std::string name;
    DWORD type;
    std::string data;
};

// The live registry of HKEY_CURRENT_USER through the UTF-16 functions. It
// only reads: nothing is created, changed or flushed.
//
// Every key along the current key's path stays open, and a key is opened
// relative to its parent: the registry refuses a path longer than 260
// characters, not a deep key. The values of the current key are listed with
// their data in one pass, the first time any of them is asked for, and every
// later question about a value is answered from that list. Before the first
// open there is no current key, and the lists are empty.
class TWinRegistry : public TRegistry {
public:
    TWinRegistry() = default;
    ~TWinRegistry() override { CloseFrom(0); }
    TWinRegistry(const TWinRegistry&) = delete;
    TWinRegistry& operator=(const TWinRegistry&) = delete;

    // HKEY_CURRENT_USER itself is never the current key: an empty path
    // opens nothing.
    bool OpenKey(const std::string& path) override {
        const std::vector<std::string_view> parts = PathComponents(path);
        if (parts.empty()) return false;
        size_t common = 0;
        while (common < chain_.size() && common < parts.size() && chain_[common].name == parts[common]) ++common;
        std::vector<TOpenKey> opened;
        HKEY parent = common == 0 ? HKEY_CURRENT_USER : chain_[common - 1].handle;
        for (size_t i = common; i < parts.size(); ++i) {
            HKEY key = nullptr;
            const LONG result = OpenSubkey(parent, parts[i], key);
            if (result != ERROR_SUCCESS) {
                for (auto it = opened.rbegin(); it != opened.rend(); ++it) RegCloseKey(it->handle);
                // A key the user may not read would be missing from the
                // export; one that is gone, or a link that leads nowhere,
                // is an empty key as before.
                if (result == ERROR_ACCESS_DENIED) RaiseReadError(path, result);
                return false;
            }
            opened.push_back({std::string(parts[i]), key});
            parent = key;
        }
        CloseFrom(common);
        chain_.insert(chain_.end(), opened.begin(), opened.end());
        values_.reset();
        lastFound_ = 0;
        return true;
    }

    // A key may gain entries meanwhile, so the list ends where the system
    // says it does.
    void GetKeyNames(std::vector<std::string>& list) override {
        list.clear();
        if (chain_.empty()) return;
        std::vector<wchar_t>& buffer = keyName_;
        for (DWORD index = 0;;) {
            DWORD length = static_cast<DWORD>(buffer.size());
            const LONG result =
                RegEnumKeyExW(Current(), index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) return;
            if (result == ERROR_MORE_DATA && buffer.size() < kMaxNameUnits) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (result != ERROR_SUCCESS) RaiseReadError(CurrentPath(), result);
            list.push_back(Utf16ToUtf8(Utf16Of(buffer.data(), length)));
            ++index;
        }
    }

    void GetValueNames(std::vector<std::string>& list) override {
        list.clear();
        const std::vector<TListedValue>& values = Values();
        list.reserve(values.size());
        for (const TListedValue& value : values) list.push_back(value.name);
    }

    TRegDataType GetDataType(const std::string& name) override {
        const TListedValue* value = Find(name);
        return value != nullptr ? DataTypeClass(value->type) : TRegDataType::rdUnknown;
    }

    int GetDataSize(const std::string& name) override {
        const TListedValue* value = Find(name);
        return value != nullptr ? static_cast<int>(value->data.size()) : -1;
    }

    std::string ReadString(const std::string& name) override {
        const TListedValue* value = Find(name);
        if (value == nullptr || value->data.empty()) return {};
        if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) RaiseInvalidDataType(name);
        const std::string_view bytes = value->data;
        size_t end = 0;
        while (end + 1 < bytes.size() && (bytes[end] != '\0' || bytes[end + 1] != '\0')) end += 2;
        std::string text;
        AppendUtf16LeAsUtf8(bytes.substr(0, end), text);
        return text;
    }

    int32_t ReadInteger(const std::string& name) override {
        const TListedValue* value = Find(name);
        // The registry refuses data longer than the 4 bytes asked for.
        if (value == nullptr || value->data.size() > 4) RaiseFailedToGetData(name);
        if (value->type != REG_DWORD) RaiseInvalidDataType(name);
        return static_cast<int32_t>(DwordOf(value->data));
    }

    int ReadBinaryData(const std::string& name, void* buffer, int bufferSize) override {
        const TListedValue* value = Find(name);
        if (value == nullptr) return 0;
        if (value->type == REG_SZ || value->type == REG_EXPAND_SZ || value->type == REG_DWORD ||
            value->data.size() > static_cast<size_t>(bufferSize))
            RaiseInvalidDataType(name);
        value->data.copy(static_cast<char*>(buffer), value->data.size());
        return static_cast<int>(value->data.size());
    }

private:
    struct TOpenKey {
        std::string name;
        HKEY handle;
    };

    // Only once a key is open.
    HKEY Current() const { return chain_.back().handle; }

    std::string CurrentPath() const {
        std::string path;
        for (const TOpenKey& key : chain_) path += "\\" + key.name;
        return path;
    }

    void CloseFrom(size_t depth) {
        while (chain_.size() > depth) {
            RegCloseKey(chain_.back().handle);
            chain_.pop_back();
        }
    }

    const std::vector<TListedValue>& Values() {
        if (!values_) values_ = ReadValues();
        return *values_;
    }

    // Name, type and data of each value in one call; a buffer too small for
    // a value grows.
    std::vector<TListedValue> ReadValues() {
        std::vector<TListedValue> values;
        if (chain_.empty()) return values;
        std::vector<wchar_t>& name = valueName_;
        std::vector<BYTE>& data = data_;
        for (DWORD index = 0;;) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(data.size());
            const LONG result =
                RegEnumValueW(Current(), index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
            if (result == ERROR_MORE_DATA) {
                if (size > data.size()) {
                    data.resize(size);
                    continue;
                }
                if (name.size() < kMaxNameUnits) {
                    name.resize(name.size() * 2);
                    continue;
                }
            }
            if (result == ERROR_NO_MORE_ITEMS) return values;
            if (result != ERROR_SUCCESS) RaiseReadError(CurrentPath(), result);
            values.push_back({Utf16ToUtf8(Utf16Of(name.data(), nameLength)), type,
                               std::string(reinterpret_cast<const char*>(data.data()), size)});
            ++index;
        }
    }

    // The listed value of exactly that name. The snapshot asks for the
    // values in list order, so the search starts at the last one found: a key
    // of 10,000 values compares 30,000 names, not 100 million (0.7 s, not 1.2 s,
    // under Wine); of 100,000 values, 3.9x as fast.
    const TListedValue* Find(const std::string& name) {
        const std::vector<TListedValue>& values = Values();
        for (size_t step = 0; step < values.size(); ++step) {
            const size_t at = (lastFound_ + step) % values.size();
            if (values[at].name == name) {
                lastFound_ = at;
                return &values[at];
            }
        }
        return nullptr;
    }

    std::vector<TOpenKey> chain_;  // the keys along the current key's path
    // Of the current key, read once it is first needed.
    std::optional<std::vector<TListedValue>> values_;
    // Kept from key to key and grown for an entry that does not fit, instead
    // of sized by RegQueryInfoKeyW: one request a key fewer, each a round
    // trip to Wine's server (5 a key, as `wine reg export` makes, not 6).
    // Never empty: an empty data buffer would ask for no data at all.
    std::vector<wchar_t> keyName_ = std::vector<wchar_t>(256);
    std::vector<wchar_t> valueName_ = std::vector<wchar_t>(256);
    std::vector<BYTE> data_ = std::vector<BYTE>(4096);
    size_t lastFound_ = 0;
};

}  // namespace

void ReadRegistry() {
    TWinRegistry registry;
    ReadRegistry(registry);
}

}  // namespace qmr
