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

// Eight bytes at a time: a section's new names are 10-20 bytes (reading servers -0.8M instructions, broad -0.6M).
bool IsAscii(std::string_view text) {
    uint64_t any = 0;
    size_t i = 0;
    uint64_t word = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        any |= word;
    }
    if (i < text.size() && text.size() >= 8) {
        // The last eight bytes, overlapping those before.
        std::memcpy(&word, text.data() + text.size() - 8, 8);
        any |= word;
        i = text.size();
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080) == 0;
}

// line.substr(pos, n) for a pos known to lie within line, without the check
// for one that does not: gcc keeps substr's own out of line in the grammar.
std::string_view Part(std::string_view line, size_t pos, size_t n = std::string_view::npos) {
    return {line.data() + pos, std::min(n, line.size() - pos)};
}

// Whether text begins with tag, compared at a size known when compiled:
// starts_with left gcc a call of memcmp for each (reading broad +1.7%).
template <size_t N>
bool StartsWith(std::string_view text, const char (&tag)[N]) {
    return text.size() >= N - 1 && std::memcmp(text.data(), tag, N - 1) == 0;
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
    if (i + 2 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') && HexDigitValue(line[i + 2]) >= 0)
        i += 2;
    const size_t digits = i;
    uint64_t value = 0;
    bool overflow = false;
    for (int digit = 0; i < line.size() && (digit = HexDigitValue(line[i])) >= 0; ++i) {
        if (value >> 60) overflow = true;
        value = value << 4 | static_cast<uint64_t>(digit);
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
            case '#': ParseOption(Part(line_, pos)); break;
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

    // Out of the line loop: inlined there, it left gcc to call the line
    // source's Next and the strings' push_back (reading broad +3.7% instructions).
    [[gnu::noinline]] void ParseKey(size_t pos) {
        size_t shared = 0;
        if (!SplitPlainKeyPath(pos, shared)) {
            SplitKeyPath(pos);
            lastPath_.clear();
            lastEnds_.clear();
        }
        // The shared names were checked with the section before.
        for (size_t i = shared; i < components_.size(); ++i)
            // A name has no more UTF-16 units than UTF-8 bytes: converting each took 7-27% more instructions.
            if (components_[i].size() > kMaxKeyNameUnits && Utf8ToUtf16(components_[i]).size() > kMaxKeyNameUnits)
                Refuse("key name longer than 256 characters");
        inKey_ = true;
        KeepPendingValues();
        selection_.OpenSection(components_, shared, lines_.Number());
    }

    // The path as Wine writes it, ASCII names between escaped backslashes,
    // split straight from the line without decoding it first (3-12% of the
    // export's instructions). False, with nothing split, for any other form.
    // The names it shares with the last such path, byte for byte, are taken
    // as they were split then and counted in shared; the names are views of
    // lastPath_, so that those stay as they are.
    bool SplitPlainKeyPath(size_t pos, size_t& shared) {
        const char* text = line_.data();
        const void* close = std::memchr(text + pos, ']', line_.size() - pos);
        if (close == nullptr) return Unsplit();
        const auto end = static_cast<size_t>(static_cast<const char*>(close) - text);
        const std::string_view path = Part(line_, pos, end - pos);
        const size_t common = CommonPrefix(path, lastPath_);
        // A name is shared when its bytes and the end after them are. Counted
        // here, not in shared, which gcc reads again at every step.
        size_t same = 0;
        for (const size_t known = lastEnds_.size(); same < known; ++same)
            if (lastEnds_[same] > common ||
                (lastEnds_[same] == common && common != path.size() && path[common] != '\\'))
                break;
        shared = same;
        size_t start = pos + (shared > 0 ? lastEnds_[shared - 1] : 0);
        if (!IsAscii(Part(line_, start, end - start))) return Unsplit();
        components_.resize(shared);
        lastStarts_.resize(shared);
        lastEnds_.resize(shared);
        lastPath_.resize(std::min(common, lastPath_.size()));
        const char* kept = lastPath_.data();
        lastPath_.append(Part(path, lastPath_.size()));
        if (lastPath_.data() != kept)
            for (size_t i = 0; i < shared; ++i) components_[i] = Part(lastPath_, lastStarts_[i], lastEnds_[i] - lastStarts_[i]);
        // Searched for with memchr, not byte by byte: reading 100,000 sections 232M -> 224M instructions, servers 185M -> 179M.
        for (bool atName = shared == 0;; atName = false) {
            if (!atName) {
                // At a backslash that escapes what follows it; line_[end] is the ']'.
                if (start == end) break;
                if (line_[start + 1] != '\\') return Unsplit();
                start += 2;
            }
            const void* slash = std::memchr(text + start, '\\', end - start);
            const size_t at = slash != nullptr ? static_cast<size_t>(static_cast<const char*>(slash) - text) : end;
            if (at > start) {
                components_.push_back(Part(lastPath_, start - pos, at - start));
                lastStarts_.push_back(start - pos);
                lastEnds_.push_back(at - pos);
            }
            start = at;
        }
        return true;
    }

    bool Unsplit() {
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
    // Inlined for the same reason as ParseData.
    [[gnu::always_inline]] void ParseValue(size_t pos) {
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

    // Appends the data at line_[pos] to data and returns its type. Inlined
    // into the loop over the lines, where gcc may leave it a call of its own
    // (reading servers +1.9% instructions).
    [[gnu::always_inline]] uint32_t ParseData(size_t pos, std::string& data) {
        const std::string_view rest = Part(line_, pos);
        // The forms tried by how common they are; no tag begins another.
        if (StartsWith(rest, "\"")) return ParseStringData(pos + 1, data), REG_SZ_;
        if (StartsWith(rest, "dword:")) return ParseDwordData(pos + 6, data), REG_DWORD_;
        if (StartsWith(rest, "hex:")) return ParseHexData(pos + 4, data), REG_BINARY_;
        if (StartsWith(rest, "str(2):\"")) return ParseStringData(pos + 8, data), REG_EXPAND_SZ_;
        if (StartsWith(rest, "str(7):\"")) return ParseStringData(pos + 8, data), REG_MULTI_SZ_;
        if (StartsWith(rest, "str:\"")) return ParseStringData(pos + 5, data), REG_SZ_;
        if (StartsWith(rest, "hex(")) {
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
        const auto number = static_cast<uint32_t>(EightHexDigitsAtEnd(pos) ? EightHexDigits(pos) : StrToUL16(line_, pos));
        const char bytes[4] = {static_cast<char>(number & 0xFF), static_cast<char>(number >> 8 & 0xFF),
                               static_cast<char>(number >> 16 & 0xFF), static_cast<char>(number >> 24 & 0xFF)};
        data.append(bytes, 4);
    }

    // The writer's form of a DWORD, eight digits that end the line, read
    // without strtoul's loop: reading broad -2.2M instructions (20,000 DWORDs).
    bool EightHexDigitsAtEnd(size_t pos) const {
        if (line_.size() != pos + 8) return false;
        int any = 0;
        for (size_t i = 0; i < 8; ++i) any |= HexDigitValue(line_[pos + i]);
        return any >= 0;
    }

    uint32_t EightHexDigits(size_t pos) const {
        uint32_t value = 0;
        for (size_t i = 0; i < 8; ++i) value = value << 4 | static_cast<uint32_t>(HexDigitValue(line_[pos + i]));
        return value;
    }

    // The writer's items, two digits and a comma, gathered and appended at
    // once (reading broad -0.9M instructions, five a value); pos moves past
    // them and the blanks after the last. Stops before any other form, which
    // the loop after it reads.
    size_t PairsWithCommas(size_t pos, std::string& data) {
        const size_t start = pos;
        char bytes[64];
        size_t count = 0;
        for (const size_t size = line_.size(); pos + 3 <= size && line_[pos + 2] == ',';) {
            const int high = HexDigitValue(line_[pos]);
            const int low = HexDigitValue(line_[pos + 1]);
            if ((high | low) < 0) break;
            bytes[count++] = static_cast<char>(high << 4 | low);
            pos += 3;
            if (count == sizeof bytes) data.append(bytes, count), count = 0;
        }
        data.append(bytes, count);
        return pos == start ? pos : SkipSpaces(line_, pos);
    }

    // Items as Wine reads them (strtoul kept to 32 bits, at most 0xff), comma
    // separated; a backslash after the last item continues the list on the
    // next line.
    void ParseHexData(size_t pos, std::string& data) {
        for (;;) {
            pos = PairsWithCommas(pos, data);
            const size_t size = line_.size();
            for (int high = 0; pos < size && (high = HexDigitValue(line_[pos])) >= 0;) {
                // The writer's form, two digits and a comma or the line's end, taken at once: 2.3% of the broad export's instructions.
                if (pos + 1 < size) {
                    const int low = HexDigitValue(line_[pos + 1]);
                    if (low >= 0 && (pos + 2 == size || line_[pos + 2] == ',')) {
                        data.push_back(static_cast<char>(high << 4 | low));
                        pos = pos + 2 == size ? size : SkipSpaces(line_, pos + 3);
                        continue;
                    }
                }
                const auto item = static_cast<uint32_t>(StrToUL16(line_, pos));
                if (item > 0xFF) Refuse("malformed value: bad hex data");
                data.push_back(static_cast<char>(item));
                pos = SkipSpaces(line_, pos);
                if (pos < size && line_[pos] == ',') ++pos;
                pos = SkipSpaces(line_, pos);
            }
            pos = SkipSpaces(line_, pos);
            if (pos == size) return;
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
    // The last path split in the plain form, and where its names begin and end in it.
    std::string lastPath_;
    std::vector<size_t> lastStarts_;
    std::vector<size_t> lastEnds_;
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
