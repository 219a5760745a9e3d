// The lines of a .reg file as regedit reads them: the text decoded to UTF-16
// (UTF-16LE after a BOM; else UTF-8 for a "Windows Registry Editor" file and
// code page 1252 for a REGEDIT4 file), each line ended by CR, LF or CR LF,
// a line that begins with ';' or '#' passed over.
#pragma once

#include <string>
#include <string_view>

#include "loaded/byte_source.h"

namespace qmr {

class TRegFileLines {
public:
    // Reads the whole of source; ERegistryException for a file that is not
    // a .reg file. A line holding a NUL, or bytes that are not UTF-8 where
    // the text must be, is refused when it is reached.
    explicit TRegFileLines(TByteSource& source);

    // The next line, valid until the next call; false at the end.
    bool Next(std::u16string_view& line);
    // Gives up the file's bytes once every line is read.
    void Release() {
        bytes_ = std::string();
        next_ = end_ = 0;
    }
    size_t LineNumber() const { return lineNumber_; }
    const std::string& Path() const { return path_; }
    // True for a REGEDIT4 file in code page 1252, whose text data in hex
    // form is in that code page too; false where it is UTF-16LE.
    bool AnsiHexText() const { return encoding_ == TEncoding::kAnsi; }
    // Code page 1252 to UTF-16, as hex text data of a REGEDIT4 file needs.
    static std::u16string FromCodePage1252(std::string_view bytes);

    [[noreturn]] void Refuse(std::string_view reason) const;

private:
    enum class TEncoding { kUtf16, kUtf8, kAnsi };

    // The line's bytes into line_.
    void Decode(std::string_view bytes);

    const std::string& path_;
    std::string bytes_;
    TEncoding encoding_ = TEncoding::kUtf8;
    size_t next_ = 0;  // the next line's first byte
    size_t end_ = 0;   // the end of the text's bytes
    size_t lineNumber_ = 0;
    std::u16string line_;
};

inline constexpr std::u16string_view kRegFileHeader5 = u"Windows Registry Editor Version 5.00";
inline constexpr std::u16string_view kRegFileHeader4 = u"REGEDIT4";

}  // namespace qmr
