#include "loaded/wine_user_reg.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "loaded/wine_key_selection.h"
#include "loaded/wine_line_source.h"
#include "loaded/wine_reg_string.h"
#include "platform/failures.h"
#include "platform/strings.h"
#include "platform/text_encoding.h"

namespace qmr {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// Wine refuses a key name component longer than this (checked against Wine 8.0).
constexpr size_t kMaxKeyNameUnits = 256;
// Wine drops a value whose name is longer.
constexpr size_t kMaxValueNameUnits = 16383;

bool IsAscii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// C's isspace in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

size_t SkipSpaces(std::string_view line, size_t pos) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    return pos;
}

// C's strtoul(line + pos, &end, 16) with a 64-bit unsigned long, which is
// how Wine reads dword: data, hex(N): types and hex items. pos moves to the
// end of the number; it stays where it was when there is none.
uint64_t StrToUL16(std::string_view line, size_t& pos) {
    size_t i = SkipSpaces(line, pos);
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
    if (i + 2 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
        HexDigitValue(line[i + 2]) >= 0)
        i += 2;
    const size_t digits = i;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < line.size() && HexDigitValue(line[i]) >= 0; ++i) {
        if (value >> 60) overflow = true;
        value = value << 4 | static_cast<uint64_t>(HexDigitValue(line[i]));
    }
    if (i == digits) return 0;
    pos = i;
    if (overflow) return UINT64_MAX;
    return negative ? 0 - value : value;
}

// One pass of the grammar over the lines of a user.reg file: every line is
// checked as Wine checks it, and the selection files each section's values.
class TUserRegGrammar {
public:
    TUserRegGrammar(TWineLineSource& lines, TWineKeySelection& selection, const std::string& path)
        : lines_(lines), selection_(selection), path_(path) {}

    void Parse() {
        if (!NextLine() || line_ != kHeader) Refuse("not a Wine registry file");
        while (NextLine()) ParseLine();
        KeepPendingValues();
    }

private:
    [[noreturn]] void Refuse(std::string_view reason) const { RefuseRegistryLine(path_, lines_.Number(), reason); }

    bool NextLine() {
        const bool read = lines_.Next();
        line_ = lines_.Line();
        return read;
    }

    void ParseLine() {
        const size_t pos = SkipSpaces(line_, 0);
        if (pos == line_.size()) return;
        switch (line_[pos]) {
            case '[': ParseKey(pos + 1); break;
            case '@':
            case '"':
                if (!inKey_) Refuse("value outside of a key");
                ParseValue(pos);
                break;
            case '#': ParseOption(line_.substr(pos)); break;
            case ';': break;  // comment
            default: Refuse("unrecognized line");
        }
    }

    // Before the first key, options of the file: Wine refuses one that names
    // an architecture other than its two, or both. After it, options of the
    // key, of which only "#link" changes what the registry shows.
    void ParseOption(std::string_view option) {
        if (inKey_) {
            if (option.starts_with("#link")) selection_.MarkLink(lines_.Number());
            return;
        }
        if (!option.starts_with("#arch=")) return;
        const std::string_view arch = option.substr(6);
        if (arch != "win32" && arch != "win64") Refuse("unknown architecture");
        if (!arch_.empty() && arch != arch_) Refuse("mismatched architecture");
        arch_ = arch;
    }

    void ParseKey(size_t pos) {
        if (!SplitPlainKeyPath(pos)) SplitKeyPath(pos);
        for (std::string_view name : components_)
            // A name has no more UTF-16 units than UTF-8 bytes: converting each took 7-27% more instructions.
            if (name.size() > kMaxKeyNameUnits && Utf8ToUtf16(name).size() > kMaxKeyNameUnits)
                Refuse("key name longer than 256 characters");
        inKey_ = true;
        KeepPendingValues();
        selection_.OpenSection(components_, lines_.Number());
    }

    // The path as Wine writes it, ASCII names between escaped backslashes,
    // split straight from the line without decoding it first (3-12% of the
    // export's instructions). False, with nothing split, for any other form.
    bool SplitPlainKeyPath(size_t pos) {
        components_.clear();
        // Searched for with memchr, not byte by byte: reading 100,000 sections 232M -> 224M instructions, servers 185M -> 179M.
        const char* text = line_.data();
        const void* close = std::memchr(text + pos, ']', line_.size() - pos);
        if (close == nullptr) return false;
        const auto end = static_cast<size_t>(static_cast<const char*>(close) - text);
        if (!IsAscii(line_.substr(pos, end - pos))) return false;
        for (size_t start = pos;;) {
            const void* slash = std::memchr(text + start, '\\', end - start);
            const size_t at = slash != nullptr ? static_cast<size_t>(static_cast<const char*>(slash) - text) : end;
            if (at > start) components_.push_back(line_.substr(start, at - start));
            if (at == end) return true;
            // A backslash that escapes what follows it; line_[end] is the ']'.
            if (line_[at + 1] != '\\') break;
            start = at + 2;
        }
        components_.clear();
        return false;
    }

    void SplitKeyPath(size_t pos) {
        keyPath_.clear();
        if (ParseRegStringUtf8(line_, pos, ']', units_, keyPath_) < 0) Refuse("malformed key: no closing ']'");
        // Wine takes a path whose first unit is NUL for the empty path.
        if (!keyPath_.empty() && keyPath_[0] == '\0') keyPath_.clear();
        ForEachPathComponent(std::string_view(keyPath_), [&](std::string_view name) { components_.push_back(name); });
    }

    // The name and the data are written straight into the section's values,
    // not copied there: reading broad 134M -> 125M instructions, tools 101M -> 92M.
    void ParseValue(size_t pos) {
        std::string& text = pending_.Text();
        const size_t nameAt = text.size();
        long nameUnits = 0;
        if (line_[pos] == '@') {
            ++pos;
        } else if (++pos; (nameUnits = ParseRegStringUtf8(line_, pos, '"', units_, text)) < 0) {
            Refuse("malformed value: unterminated name");
        }
        pos = SkipSpaces(line_, pos);
        if (pos == line_.size() || line_[pos] != '=') Refuse("malformed value: no '=' after the name");
        // Wine drops such a value before it reads the data, so the lines
        // that continue its hex data are lines of their own.
        if (static_cast<size_t>(nameUnits) > kMaxValueNameUnits) return text.resize(nameAt);
        pos = SkipSpaces(line_, pos + 1);
        const size_t dataAt = text.size();
        const uint32_t type = ParseData(pos, text);
        // Kept even where the section is not: a "#link" after them keeps it.
        pending_.AddWritten(nameAt, dataAt, type);
        // A large section is not held twice, in the scratch list and in its key.
        if (text.size() >= kValuePieceBytes) selection_.TakePiece(pending_);
    }

    // A section's values are gathered first, so that a key given in one
    // section, as Wine writes them, holds them without room to spare.
    void KeepPendingValues() { selection_.EndSection(pending_); }

    // Appends the data at line_[pos] to data and returns its type.
    uint32_t ParseData(size_t pos, std::string& data) {
        const std::string_view rest = line_.substr(pos);
        struct TStringTag {
            std::string_view tag;
            uint32_t type;
        };
        static constexpr TStringTag kStringTags[] = {
            {"\"", REG_SZ_}, {"str:\"", REG_SZ_}, {"str(2):\"", REG_EXPAND_SZ_}, {"str(7):\"", REG_MULTI_SZ_}};
        for (const TStringTag& entry : kStringTags) {
            if (!rest.starts_with(entry.tag)) continue;
            ParseStringData(pos + entry.tag.size(), data);
            return entry.type;
        }
        if (rest.starts_with("dword:")) {
            ParseDwordData(pos + 6, data);
            return REG_DWORD_;
        }
        if (rest.starts_with("hex:")) {
            ParseHexData(pos + 4, data);
            return REG_BINARY_;
        }
        if (rest.starts_with("hex(")) {
            size_t end = pos + 4;
            const auto type = static_cast<uint32_t>(StrToUL16(line_, end));
            if (line_.substr(end, 2) != "):") Refuse("malformed value: unknown data type");
            const size_t dataAt = data.size();
            ParseHexData(end + 2, data);
            if (IsUtf16TextType(type)) {
                const std::string bytes = data.substr(dataAt);
                data.resize(dataAt);
                AppendUtf16LeAsUtf8(bytes, data);
            }
            return type;
        }
        Refuse("malformed value: unknown data type");
    }

    // The text as the reads deliver it: UTF-8 and its NUL.
    void ParseStringData(size_t pos, std::string& data) {
        if (ParseRegStringUtf8(line_, pos, '"', units_, data) < 0) Refuse("malformed value: unterminated string");
        data.push_back('\0');
    }

    void ParseDwordData(size_t pos, std::string& data) {
        const auto number = static_cast<uint32_t>(StrToUL16(line_, pos));
        for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<char>(number >> shift & 0xFF));
    }

    // Items as Wine reads them (strtoul kept to 32 bits, at most 0xff), comma
    // separated; a backslash after the last item continues the list on the
    // next line.
    void ParseHexData(size_t pos, std::string& data) {
        for (;;) {
            while (pos < line_.size() && HexDigitValue(line_[pos]) >= 0) {
                // The writer's form, two digits and a comma, taken at once: 2.3% of the broad export's instructions.
                if (pos + 2 < line_.size() && line_[pos + 2] == ',' && HexDigitValue(line_[pos + 1]) >= 0) {
                    data.push_back(static_cast<char>(HexDigitValue(line_[pos]) << 4 | HexDigitValue(line_[pos + 1])));
                    pos = SkipSpaces(line_, pos + 3);
                    continue;
                }
                const auto item = static_cast<uint32_t>(StrToUL16(line_, pos));
                if (item > 0xFF) Refuse("malformed value: bad hex data");
                data.push_back(static_cast<char>(item));
                pos = SkipSpaces(line_, pos);
                if (pos < line_.size() && line_[pos] == ',') ++pos;
                pos = SkipSpaces(line_, pos);
            }
            pos = SkipSpaces(line_, pos);
            if (pos == line_.size()) return;
            if (line_[pos] != '\\') Refuse("malformed value: bad hex data");
            if (!NextLine()) Refuse("malformed value: hex data continues past the end of the file");
            pos = SkipSpaces(line_, 0);
        }
    }

    TWineLineSource& lines_;
    TWineKeySelection& selection_;
    const std::string& path_;
    std::string_view line_;

    bool inKey_ = false;
    std::string arch_;

    // Scratch space reused from line to line.
    std::u16string units_;
    std::string keyPath_;
    // The names of the section's path, in keyPath_ or in the line.
    std::vector<std::string_view> components_;
    TPendingValueList pending_;
};

// Enough for a chain of links as long as Wine follows.
constexpr int kMaxPasses = 34;

}  // namespace

// Passes over the file, building only the branch and what links lead to;
// a pass that meets no new link target is the last. The first pass is all
// that a branch without links takes.
void ParseWineUserRegistry(TByteSource& source, std::string_view branch, TMemoryRegistry& registry) {
    TWantedPaths wanted;
    std::vector<std::string> names{std::string(kWineUserSid)};
    ForEachPathComponent(branch, [&](std::string_view name) { names.emplace_back(name); });
    wanted.Add(names);
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        registry.Reset(source.Name());
        TWineLineSource lines(source);
        TWineKeySelection selection(registry, wanted, source.Name());
        TUserRegGrammar(lines, selection, source.Name()).Parse();
        if (!selection.EndPass()) break;
    }
    registry.Root().SortLikeWine();
    registry.OtherUsers().SortLikeWine();
}

void ParseWineUserRegistry(std::string_view text, const std::string& path, std::string_view branch,
                           TMemoryRegistry& registry) {
    TTextSource source(text, path);
    ParseWineUserRegistry(source, branch, registry);
}

bool LoadWineUserRegistry(const std::string& path, std::string_view branch, TMemoryRegistry& registry) {
    const std::unique_ptr<TFileSource> file = TFileSource::Open(path);
    if (file == nullptr) return false;
    ParseWineUserRegistry(*file, branch, registry);
    return true;
}

}  // namespace qmr
