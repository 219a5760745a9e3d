#include "loaded/reg_file.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "loaded/reg_file_lines.h"
#include "platform/failures.h"
#include "platform/hash_index.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

// What the registry refuses, so that regedit's create or set fails and the
// line is lost (checked against Wine 8.0).
constexpr size_t kMaxKeyNameUnits = 256;
constexpr size_t kMaxValueNameUnits = 16383;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view SkipBlanks(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Blanks, then the end or a comment: what regedit allows after data.
bool OnlyCommentLeft(std::u16string_view text) {
    text = SkipBlanks(text);
    return text.empty() || text.front() == u';';
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The C library's wcstoul(text, &end, 16) with Windows's 32-bit unsigned
// long: white space, a sign, a 0x prefix, digits. used is 0 when there is
// no number; overflow sets it.
struct TNumber {
    uint32_t value = 0;
    size_t used = 0;
    bool overflow = false;
};
TNumber WcsToUL16(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && HexDigit(text[i + 2]) >= 0)
        i += 2;
    TNumber number;
    const size_t digits = i;
    uint64_t value = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value << 4 | static_cast<uint64_t>(HexDigit(text[i]));
        if (value > 0xFFFFFFFF) number.overflow = true, value &= 0xFFFFFFFF;
    }
    if (i == digits) return number;
    number.used = i;
    number.value = number.overflow ? 0xFFFFFFFF : negative ? 0 - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return number;
}

std::string Utf8Of(std::u16string_view units) {
    std::string text;
    AppendUtf16AsUtf8(units, text);
    return text;
}

// Entries found by name in any case; a removed entry leaves a hole. Most
// keys hold a few, searched in turn; more are indexed. With the file's text
// decoded a line at a time and its bytes given up after the last line, a
// million values peak at 279 MB instead of 380, for 1% more instructions.
// Keyed once per run, as the loaded registry's index is: names come from
// someone else's file and must not be built to collide.
struct TFoldedNameHash {
    size_t operator()(const std::u16string& folded) const {
        THashState hash = HashStart();
        for (char16_t unit : folded) hash = HashStep(hash, unit);
        return HashFinish(hash);
    }
};

template <typename T>
class TNamedList {
public:
    // The live entry of that name, or nullptr.
    T* Find(std::string_view name) {
        const size_t at = Position(name);
        return at == kNone ? nullptr : items_[at].get();
    }
    T& Add(std::unique_ptr<T> entry) {
        items_.push_back(std::move(entry));
        if (index_ != nullptr) index_->emplace(FoldRegistryName(items_.back()->name), items_.size() - 1);
        else if (items_.size() > kIndexFrom) BuildIndex();
        return *items_.back();
    }
    void Remove(std::string_view name) {
        const size_t at = Position(name);
        if (at == kNone) return;
        if (index_ != nullptr) index_->erase(FoldRegistryName(items_[at]->name));
        items_[at].reset();
    }
    std::vector<std::unique_ptr<T>>& Items() { return items_; }

private:
    static constexpr size_t kNone = SIZE_MAX, kIndexFrom = 8;

    size_t Position(std::string_view name) const {
        const std::u16string folded = FoldRegistryName(name);
        if (index_ != nullptr) {
            const auto at = index_->find(folded);
            return at == index_->end() ? kNone : at->second;
        }
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] != nullptr && MatchesFoldedName(items_[i]->name, folded)) return i;
        return kNone;
    }
    void BuildIndex() {
        index_ = std::make_unique<std::unordered_map<std::u16string, size_t, TFoldedNameHash>>();
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] != nullptr) index_->emplace(FoldRegistryName(items_[i]->name), i);
    }

    std::vector<std::unique_ptr<T>> items_;
    std::unique_ptr<std::unordered_map<std::u16string, size_t, TFoldedNameHash>> index_;
};

// A key as the file builds it.
struct TRegKey {
    struct TValue {
        std::string name;
        uint32_t type;
        std::string data;
    };
    std::string name;
    TNamedList<TRegKey> keys;
    TNamedList<TValue> values;

    TRegKey& OpenOrAdd(std::string_view subkey) {
        if (TRegKey* key = keys.Find(subkey)) return *key;
        return keys.Add(std::make_unique<TRegKey>(TRegKey{std::string(subkey), {}, {}}));
    }
    TRegKey* Find(std::string_view subkey) { return keys.Find(subkey); }
    void Delete(std::string_view subkey) { keys.Remove(subkey); }
    // A value given again keeps its first name and takes the new data.
    void Set(std::string valueName, uint32_t type, std::string data) {
        if (TValue* value = values.Find(valueName)) {
            value->type = type;
            value->data = std::move(data);
            return;
        }
        values.Add(std::make_unique<TValue>(TValue{std::move(valueName), type, std::move(data)}));
    }
    void Unset(std::string_view valueName) { values.Remove(valueName); }
    void Clear() { *this = TRegKey{std::move(name), {}, {}}; }
};

// One user's keys: HKEY_CURRENT_USER, or a user below HKEY_USERS.
struct TUser {
    std::string label;      // for failures
    TRegKey branch;         // the branch's key
    bool holdsBranch = false;
};

class TRegFileParser {
public:
    TRegFileParser(TByteSource& source, std::string_view branch) : lines_(source) {
        ForEachPathComponent(branch, [&](std::string_view name) { branch_.push_back(FoldRegistryName(name)); });
    }

    void Parse() {
        std::u16string_view line;
        while (lines_.Next(line)) ParseLine(line);
        lines_.Release();
    }

    // The branch of the one user that holds it, copied into registry.
    void Keep(std::string_view branch, TMemoryRegistry& registry) {
        std::vector<TUser*> holding;
        if (currentUser_.holdsBranch) holding.push_back(&currentUser_);
        for (auto& [sid, user] : users_)
            if (user->holdsBranch) holding.push_back(user.get());
        if (holding.size() > 1) {
            std::string names;
            for (const TUser* user : holding) names += (names.empty() ? "" : ", ") + user->label;
            throw ERegistryException("Invalid registry file \"" + path_ + "\": it holds the settings of more than one user (" +
                                     names + "); export the one user's branch alone");
        }
        if (holding.empty()) return;
        Copy(holding[0]->branch, registry.AddKeyPath(branch));
    }

private:
    enum class TRoot { kCurrentUser, kUsers, kOther, kUnknown };

    static void Copy(TRegKey& from, TMemoryKey& to) {
        size_t count = 0;
        size_t bytes = 0;
        for (const auto& value : from.values.Items()) {
            if (value == nullptr) continue;
            ++count;
            bytes += value->name.size() + value->data.size();
        }
        to.ReserveValues(count, bytes);
        for (const auto& value : from.values.Items())
            if (value != nullptr) to.AddValue(value->name, value->type, value->data);
        from.values = {};
        for (auto& key : from.keys.Items()) {
            if (key == nullptr) continue;
            Copy(*key, to.OpenOrAddKey(key->name));
            key.reset();
        }
    }

    void ParseLine(std::u16string_view line) {
        line = SkipBlanks(line);
        if (line.empty() || line.front() == u';') return;
        switch (line.front()) {
            case u'[': ParseSection(line.substr(1)); break;
            case u'@': ParseValue(std::u16string(), line.substr(1)); break;
            case u'"': {
                std::u16string name;
                const size_t used = Unescape(line.substr(1), name);
                if (used == 0) lines_.Refuse("malformed value name: no closing '\"'");
                ParseValue(std::move(name), line.substr(1 + used));
                break;
            }
            default: lines_.Refuse("unrecognized line");
        }
    }

    // The text up to the closing quote, unescaped as regedit does; the
    // number of units read, the quote included, or 0 when it is missing or
    // an escape is one regedit refuses.
    size_t Unescape(std::u16string_view text, std::u16string& out) {
        out.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t c = text[i];
            if (c == u'"') return i + 1;
            if (c == u'\\') {
                if (++i == text.size()) return 0;
                c = text[i];
                if (c == u'n') c = u'\n';
                else if (c == u'r') c = u'\r';
                else if (c == u'0') return 0;
                // Any other escaped character stands for itself.
            }
            out.push_back(c);
        }
        return 0;
    }

    void ParseSection(std::u16string_view rest) {
        const size_t end = rest.rfind(u']');
        if (rest.empty() || IsBlank(rest.front()) || end == std::u16string_view::npos)
            lines_.Refuse("malformed key: no closing ']'");
        std::u16string_view path = rest.substr(0, end);
        key_ = nullptr;
        inKey_ = false;
        const bool deletion = path.starts_with(u"-");
        if (deletion) path.remove_prefix(1);
        std::vector<std::string> names;
        const TRoot root = SplitKey(path, names);
        if (root == TRoot::kUnknown) lines_.Refuse("unknown root key");
        if (deletion) {
            if (names.empty()) lines_.Refuse("a root key cannot be deleted");
            Delete(root, names);
            return;
        }
        inKey_ = true;
        key_ = Open(root, names);
    }

    // The root of the path and the names below it, checked as creating the
    // key checks them.
    TRoot SplitKey(std::u16string_view path, std::vector<std::string>& names) {
        struct TRootName {
            std::u16string_view name;
            TRoot root;
        };
        static constexpr TRootName kRoots[] = {
            {u"HKEY_CURRENT_USER", TRoot::kCurrentUser}, {u"HKEY_USERS", TRoot::kUsers},
            {u"HKEY_LOCAL_MACHINE", TRoot::kOther},      {u"HKEY_CLASSES_ROOT", TRoot::kOther},
            {u"HKEY_CURRENT_CONFIG", TRoot::kOther},     {u"HKEY_DYN_DATA", TRoot::kOther}};
        const size_t slash = path.find(u'\\');
        const std::u16string_view rootName = path.substr(0, slash);
        TRoot root = TRoot::kUnknown;
        for (const TRootName& entry : kRoots)
            if (FoldRegistryUnits(rootName) == FoldRegistryUnits(entry.name)) root = entry.root;
        if (root == TRoot::kUnknown || slash == std::u16string_view::npos) return root;
        const std::u16string_view below = path.substr(slash + 1);
        if (below.starts_with(u"\\")) lines_.Refuse("malformed key: a name is missing");
        ForEachPathComponent(below, [&](std::u16string_view name) {
            if (name.size() > kMaxKeyNameUnits) lines_.Refuse("key name longer than 256 characters");
            names.push_back(Utf8Of(name));
        });
        return root;
    }

    // The user the path names and how many of its names lead to the user's
    // own keys; nullptr for a path outside every user's keys.
    TUser* UserOf(TRoot root, const std::vector<std::string>& names, size_t& skip) {
        skip = 0;
        if (root == TRoot::kCurrentUser) return &currentUser_;
        if (root != TRoot::kUsers || names.empty()) return nullptr;
        skip = 1;
        auto& user = users_[FoldRegistryName(names[0])];
        if (user == nullptr) {
            user = std::make_unique<TUser>();
            user->label = "HKEY_USERS\\" + names[0];
        }
        return user.get();
    }

    // How many of names, from skip on, match the branch's path: the
    // branch's length when the key is the branch or inside it.
    size_t BranchMatch(const std::vector<std::string>& names, size_t skip) const {
        size_t matched = 0;
        while (matched < branch_.size() && skip + matched < names.size() &&
               MatchesFoldedName(names[skip + matched], branch_[matched]))
            ++matched;
        return matched;
    }

    TRegKey* Open(TRoot root, const std::vector<std::string>& names) {
        size_t skip = 0;
        TUser* user = UserOf(root, names, skip);
        if (user == nullptr || BranchMatch(names, skip) < branch_.size()) return nullptr;
        const size_t below = skip + branch_.size();
        if (names.size() - below > static_cast<size_t>(kMaxKeyDepth))
            lines_.Refuse("keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
        user->holdsBranch = true;
        TRegKey* key = &user->branch;
        for (size_t i = below; i < names.size(); ++i) key = &key->OpenOrAdd(names[i]);
        return key;
    }

    void Delete(TRoot root, const std::vector<std::string>& names) {
        size_t skip = 0;
        TUser* user = UserOf(root, names, skip);
        if (user == nullptr) return;
        const size_t matched = BranchMatch(names, skip);
        const size_t given = names.size() - skip;
        if (matched == given && given <= branch_.size()) {
            user->branch.Clear();  // the branch or a key above it
            return;
        }
        if (matched < branch_.size()) return;
        TRegKey* parent = &user->branch;
        for (size_t i = skip + branch_.size(); parent != nullptr && i + 1 < names.size(); ++i) parent = parent->Find(names[i]);
        if (parent != nullptr) parent->Delete(names.back());
    }

    void ParseValue(std::u16string name, std::u16string_view rest) {
        if (!inKey_) lines_.Refuse("value outside of a key");
        if (name.size() > kMaxValueNameUnits) lines_.Refuse("value name longer than 16383 characters");
        rest = SkipBlanks(rest);
        if (rest.empty() || rest.front() != u'=') lines_.Refuse("malformed value: no '=' after the name");
        rest = SkipBlanks(rest.substr(1));
        while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
        if (rest.starts_with(u"-")) {
            if (!OnlyCommentLeft(rest.substr(1))) lines_.Refuse("malformed value deletion");
            if (key_ != nullptr) key_->Unset(Utf8Of(name));
            return;
        }
        uint32_t type = 0;
        std::string data = ParseData(rest, type);
        if (key_ != nullptr) key_->Set(Utf8Of(name), type, std::move(data));
    }

    std::string ParseData(std::u16string_view rest, uint32_t& type) {
        if (rest.starts_with(u"\"")) {
            type = REG_SZ_;
            std::u16string text;
            const size_t used = Unescape(rest.substr(1), text);
            if (used == 0) lines_.Refuse("malformed string: no closing '\"'");
            if (!OnlyCommentLeft(rest.substr(1 + used))) lines_.Refuse("malformed string: text after its closing '\"'");
            std::string data = Utf8Of(text);
            data.push_back('\0');
            return data;
        }
        if (rest.starts_with(u"dword:")) {
            type = REG_DWORD_;
            return ParseDword(rest.substr(6));
        }
        if (rest.starts_with(u"hex:")) {
            type = REG_BINARY_;
            return ParseHex(rest.substr(4));
        }
        if (rest.starts_with(u"hex(")) {
            rest.remove_prefix(4);
            if (rest.empty() || (rest.size() > 1 && (rest[1] == u'x' || rest[1] == u'X')))
                lines_.Refuse("malformed value: unknown data type");
            const TNumber number = WcsToUL16(rest);
            if (number.used == 0 || number.overflow || rest.substr(number.used, 2) != u"):")
                lines_.Refuse("malformed value: unknown data type");
            type = number.value;
            std::string bytes = ParseHex(rest.substr(number.used + 2));
            return IsUtf16TextType(type) ? HexText(std::move(bytes)) : bytes;
        }
        lines_.Refuse("malformed value: unknown data type");
    }

    std::string ParseDword(std::u16string_view rest) {
        rest = SkipBlanks(rest);
        size_t digits = 0;
        while (digits < rest.size() && HexDigit(rest[digits]) >= 0) ++digits;
        if (digits == 0 || digits > 8 || !OnlyCommentLeft(rest.substr(digits)))
            lines_.Refuse("malformed value: bad dword data");
        const uint32_t number = WcsToUL16(rest.substr(0, digits)).value;
        std::string data(4, '\0');
        for (int i = 0; i < 4; ++i) data[static_cast<size_t>(i)] = static_cast<char>(number >> 8 * i & 0xFF);
        return data;
    }

    // Comma-separated bytes; a backslash continues them on the next line
    // that is neither blank nor a comment.
    std::string ParseHex(std::u16string_view rest) {
        std::string data;
        if (rest.empty()) return data;
        for (;;) {
            bool more = false;
            rest = ParseHexItems(rest, data, more);
            if (!more) return data;
            if (!OnlyCommentLeft(rest)) lines_.Refuse("malformed value: bad hex data after '\\'");
            std::u16string_view line;
            do {
                if (!lines_.Next(line)) return data;
                line = SkipBlanks(line);
            } while (line.empty() || line.front() == u';');
            if (HexDigit(line.front()) < 0) lines_.Refuse("malformed value: bad hex data");
            rest = line;
        }
    }

    // As regedit reads one line of them; more is set, and the text after
    // the backslash given back, when they continue.
    std::u16string_view ParseHexItems(std::u16string_view text, std::string& data, bool& more) {
        while (!text.empty()) {
            const TNumber number = WcsToUL16(text);
            if (number.used != 0 && (number.overflow || number.value > 0xFF)) lines_.Refuse("malformed value: bad hex data");
            if (number.used == 0) {
                const std::u16string_view after = SkipBlanks(text);
                if (after.starts_with(u"\\")) {
                    more = true;
                    return after.substr(1);
                }
                if (after.starts_with(u";")) return {};
                lines_.Refuse("malformed value: bad hex data");
            }
            data.push_back(static_cast<char>(number.value));
            text.remove_prefix(number.used);
            if (!text.empty() && text.front() != u',') {
                if (!OnlyCommentLeft(text)) lines_.Refuse("malformed value: bad hex data");
                return {};
            }
            if (!text.empty()) text.remove_prefix(1);
        }
        return {};
    }

    // Text data given in hex, ended by a NUL as regedit ends it, as UTF-8.
    std::string HexText(std::string bytes) {
        std::string text;
        if (bytes.empty()) return text;
        if (lines_.AnsiHexText()) {
            if (bytes.back() != '\0') bytes.push_back('\0');
            AppendUtf16AsUtf8(TRegFileLines::FromCodePage1252(bytes), text);
            return text;
        }
        if (bytes.size() % 2 != 0) lines_.Refuse("malformed value: text data of an odd number of bytes");
        if (bytes[bytes.size() - 1] != '\0' || bytes[bytes.size() - 2] != '\0') bytes.append(2, '\0');
        AppendUtf16LeAsUtf8(bytes, text);
        return text;
    }

    TRegFileLines lines_;
    const std::string& path_ = lines_.Path();
    std::vector<std::u16string> branch_;
    TUser currentUser_{"HKEY_CURRENT_USER", {}, false};
    std::unordered_map<std::u16string, std::unique_ptr<TUser>, TFoldedNameHash> users_;
    bool inKey_ = false;         // a section is open (kept or not)
    TRegKey* key_ = nullptr;     // its key, when it is in the branch
};

}  // namespace

void ParseRegFile(TByteSource& source, std::string_view branch, TMemoryRegistry& registry) {
    registry.Reset(source.Name());
    TRegFileParser parser(source, branch);
    parser.Parse();
    parser.Keep(branch, registry);
}

}  // namespace qmr
