#include "registry/wine_user_reg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/failures.h"
#include "platform/strings.h"
#include "registry/wine_reg_string.h"

namespace qmr {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
// Wine refuses a key name of 256 units or more (checked against Wine 8.0).
constexpr size_t kMaxKeyNameUnits = 255;
// Wine drops a value whose name is longer.
constexpr size_t kMaxValueNameUnits = 16383;
constexpr uint32_t kRegMultiSz = 7;

// C's isspace in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipSpaces(std::string_view line, size_t pos) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    return pos;
}

size_t SkipBlanks(std::string_view line, size_t pos) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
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

bool IsStringType(uint32_t type) { return type == REG_SZ_ || type == REG_EXPAND_SZ_ || type == kRegMultiSz; }

// One pass over the file, line by line, building only the branch.
class TUserRegParser {
public:
    TUserRegParser(std::string_view text, const std::string& path, std::string_view branch,
                   TMemoryRegistry& registry)
        : text_(text), path_(path), registry_(registry) {
        SplitBranch(branch);
    }

    void Parse() {
        if (!NextLine() || line_ != kHeader) Refuse("not a Wine registry file");
        while (NextLine()) ParseLine();
        KeepPendingValues();
        registry_.Root().SortLikeWine();
    }

private:
    [[noreturn]] void Refuse(std::string_view reason) const {
        throw ERegistryException("Invalid registry file \"" + path_ + "\", line " + std::to_string(lineNumber_) +
                                 ": " + std::string(reason));
    }

    void SplitBranch(std::string_view branch) {
        size_t start = 0;
        while (start <= branch.size()) {
            size_t end = branch.find('\\', start);
            if (end == std::string_view::npos) end = branch.size();
            if (end > start) branch_.push_back(FoldRegistryName(branch.substr(start, end - start)));
            start = end + 1;
        }
    }

    bool NextLine() {
        if (next_ >= text_.size() && !(next_ == 0 && lineNumber_ == 0)) return false;
        const char* begin = text_.data() + next_;
        const size_t left = text_.size() - next_;
        const void* newline = left > 0 ? std::memchr(begin, '\n', left) : nullptr;
        const size_t length = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - begin) : left;
        line_ = std::string_view(begin, length);
        next_ += length + 1;
        ++lineNumber_;
        if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
        // Wine reads lines as C strings and garbles the rest of such a line.
        if (!line_.empty() && std::memchr(line_.data(), '\0', line_.size()) != nullptr)
            Refuse("NUL byte in the line");
        return true;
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
            case ';':  // comment
            case '#':  // option of the file or of a key: nothing the export needs
                break;
            default: Refuse("unrecognized line");
        }
    }

    void ParseKey(size_t pos) {
        if (!ParseRegString(line_, pos, ']', units_)) Refuse("malformed key: no closing ']'");
        components_.clear();
        const std::u16string_view path(units_);
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find(u'\\', start);
            if (end == std::u16string_view::npos) end = path.size();
            if (end - start > kMaxKeyNameUnits) Refuse("key name longer than 255 characters");
            if (end > start) components_.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        inKey_ = true;
        KeepPendingValues();
        key_ = KeptKey();
    }

    // The key of the section when it is inside the branch or on the way to
    // it, created as needed; nullptr for every other key. Sections come in
    // order, so the path they share with the section before is not walked
    // again.
    TMemoryKey* KeptKey() {
        size_t same = 0;
        if (lastKept_)
            while (same < components_.size() && same < lastPath_.size() && components_[same] == lastPath_[same])
                ++same;
        lastKept_ = false;
        const size_t common = std::min(components_.size(), branch_.size());
        for (size_t i = same; i < common; ++i) {
            name_.clear();
            AppendUtf16AsUtf8(components_[i], name_);
            if (FoldRegistryName(name_) != branch_[i]) return nullptr;
        }
        if (components_.size() > branch_.size() + kMaxKeyDepth)
            Refuse("keys nested deeper than " + std::to_string(kMaxKeyDepth) + " levels");
        lastChain_.resize(same);
        lastPath_.resize(same);
        TMemoryKey* key = same == 0 ? &registry_.Root() : lastChain_.back();
        for (size_t i = same; i < components_.size(); ++i) {
            name_.clear();
            AppendUtf16AsUtf8(components_[i], name_);
            key = &key->OpenOrAddKey(name_);
            lastChain_.push_back(key);
            lastPath_.emplace_back(components_[i]);
        }
        lastKept_ = true;
        return key;
    }

    void ParseValue(size_t pos) {
        name_.clear();
        long nameUnits = 0;
        if (line_[pos] == '@') {
            ++pos;
        } else if (++pos; (nameUnits = ParseRegStringUtf8(line_, pos, '"', units_, name_)) < 0) {
            Refuse("malformed value: unterminated name");
        }
        pos = SkipBlanks(line_, pos);
        if (pos == line_.size() || line_[pos] != '=') Refuse("malformed value: no '=' after the name");
        pos = SkipBlanks(line_, pos + 1);
        const uint32_t type = ParseData(pos);
        if (key_ == nullptr || static_cast<size_t>(nameUnits) > kMaxValueNameUnits) return;
        pending_.Add(name_, type, data_);
    }

    // A section's values are gathered first, so that a key given in one
    // section, as Wine writes them, holds them without room to spare.
    void KeepPendingValues() {
        if (key_ != nullptr) key_->AppendValues(pending_);
    }

    // Reads the data at line_[pos] into data_ and returns its type.
    uint32_t ParseData(size_t pos) {
        const std::string_view rest = line_.substr(pos);
        data_.clear();
        struct TStringTag {
            std::string_view tag;
            uint32_t type;
        };
        static constexpr TStringTag kStringTags[] = {
            {"\"", REG_SZ_}, {"str:\"", REG_SZ_}, {"str(2):\"", REG_EXPAND_SZ_}, {"str(7):\"", kRegMultiSz}};
        for (const TStringTag& entry : kStringTags) {
            if (!rest.starts_with(entry.tag)) continue;
            ParseStringData(pos + entry.tag.size());
            return entry.type;
        }
        if (rest.starts_with("dword:")) {
            ParseDwordData(pos + 6);
            return REG_DWORD_;
        }
        if (rest.starts_with("hex:")) {
            ParseHexData(pos + 4);
            return REG_BINARY_;
        }
        if (rest.starts_with("hex(")) {
            size_t end = pos + 4;
            const auto type = static_cast<uint32_t>(StrToUL16(line_, end));
            if (line_.substr(end, 2) != "):") Refuse("malformed value: unknown data type");
            ParseHexData(end + 2);
            if (IsStringType(type)) {
                const std::string bytes = std::move(data_);
                data_.clear();
                AppendUtf16LeAsUtf8(bytes, data_);
            }
            return type;
        }
        Refuse("malformed value: unknown data type");
    }

    // The text as the ANSI functions deliver it: UTF-8 and its NUL.
    void ParseStringData(size_t pos) {
        if (ParseRegStringUtf8(line_, pos, '"', units_, data_) < 0) Refuse("malformed value: unterminated string");
        data_.push_back('\0');
    }

    void ParseDwordData(size_t pos) {
        const auto number = static_cast<uint32_t>(StrToUL16(line_, pos));
        for (int shift = 0; shift < 32; shift += 8) data_.push_back(static_cast<char>(number >> shift & 0xFF));
    }

    // Items as Wine reads them (strtoul, at most 0xff), comma separated; a
    // backslash after the last item continues the list on the next line.
    void ParseHexData(size_t pos) {
        for (;;) {
            while (pos < line_.size() && HexDigitValue(line_[pos]) >= 0) {
                // The writer's form, two digits and a comma, taken at once.
                if (pos + 2 < line_.size() && line_[pos + 2] == ',' && HexDigitValue(line_[pos + 1]) >= 0) {
                    data_.push_back(static_cast<char>(HexDigitValue(line_[pos]) << 4 | HexDigitValue(line_[pos + 1])));
                    pos += 3;
                    continue;
                }
                const uint64_t item = StrToUL16(line_, pos);
                if (item > 0xFF) Refuse("malformed value: bad hex data");
                data_.push_back(static_cast<char>(item));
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

    const std::string_view text_;
    const std::string& path_;
    TMemoryRegistry& registry_;
    std::vector<std::u16string> branch_;  // folded names

    size_t next_ = 0;
    size_t lineNumber_ = 0;
    std::string_view line_;

    bool inKey_ = false;
    TMemoryKey* key_ = nullptr;  // the section's key when it is kept

    // The path of the last kept section and its keys, one per component.
    bool lastKept_ = false;
    std::vector<std::u16string> lastPath_;
    std::vector<TMemoryKey*> lastChain_;

    // Scratch space reused from line to line.
    std::u16string units_;
    std::vector<std::u16string_view> components_;
    std::string name_;
    std::string data_;
    TMemoryValueList pending_;
};

[[noreturn]] void RaiseCannotRead(const std::string& path, int error) {
    throw ERegistryException("Cannot read registry file \"" + path + "\": " + std::strerror(error));
}

// Closes the file on every way out.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The whole file; false when it does not exist. Opened without waiting, so
// that a FIFO cannot hold the run, and refused unless it is a regular file.
bool ReadWholeFile(const std::string& path, std::string& contents) {
    const OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        if (errno == ENOENT) return false;
        RaiseCannotRead(path, errno);
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) RaiseCannotRead(path, errno);
    if (S_ISDIR(info.st_mode)) RaiseCannotRead(path, EISDIR);
    if (!S_ISREG(info.st_mode))
        throw ERegistryException("Cannot read registry file \"" + path + "\": Not a regular file");
    contents.resize(static_cast<size_t>(info.st_size) + 1);
    size_t size = 0;
    for (;;) {
        if (size == contents.size()) contents.resize(contents.size() * 2);
        const ssize_t n = ::read(file.Get(), contents.data() + size, contents.size() - size);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseCannotRead(path, errno);
        }
        size += static_cast<size_t>(n);
    }
    contents.resize(size);
    return true;
}

}  // namespace

void ParseWineUserRegistry(std::string_view text, const std::string& path, std::string_view branch,
                           TMemoryRegistry& registry) {
    TUserRegParser(text, path, branch, registry).Parse();
}

bool LoadWineUserRegistry(const std::string& path, std::string_view branch, TMemoryRegistry& registry) {
    std::string contents;
    if (!ReadWholeFile(path, contents)) return false;
    ParseWineUserRegistry(contents, path, branch, registry);
    return true;
}

}  // namespace qmr
