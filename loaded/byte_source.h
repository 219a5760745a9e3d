// Where a reader of a registry file takes its bytes from: the file itself,
// read in blocks as the reader needs them, or bytes already in memory (tests,
// fuzz targets). A reader may pass over its source more than once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_descriptor_posix.h"

namespace qmr {

class TByteSource {
public:
    virtual ~TByteSource() = default;

    // Copies up to size bytes into buffer; 0 only at the end.
    virtual size_t Read(char* buffer, size_t size) = 0;
    // Back to the first byte, for a further pass.
    virtual void Rewind() = 0;
    // The size in bytes when the pass began, to check sizes a file declares
    // against before memory is taken for them.
    virtual uint64_t Size() const = 0;
    // The file named in failures.
    const std::string& Name() const { return name_; }

protected:
    explicit TByteSource(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// Bytes held in memory; they must outlive the source.
class TTextSource final : public TByteSource {
public:
    TTextSource(std::string_view text, std::string name) : TByteSource(std::move(name)), text_(text) {}
    size_t Read(char* buffer, size_t size) override;
    void Rewind() override { at_ = 0; }
    uint64_t Size() const override { return text_.size(); }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// A regular file, opened without waiting so that a FIFO cannot hold the run.
class TFileSource final : public TByteSource {
public:
    // Null when the file does not exist; ERegistryException
    // `Cannot read registry file "<path>": <reason>` when it cannot be read
    // or is not a regular file.
    static std::unique_ptr<TFileSource> Open(const std::string& path);

    TFileSource(FileDescriptor file, uint64_t size, std::string path)
        : TByteSource(std::move(path)), file_(std::move(file)), size_(size) {}

    size_t Read(char* buffer, size_t size) override;
    void Rewind() override;
    uint64_t Size() const override { return size_; }
    int Descriptor() const { return file_.Get(); }

private:

    FileDescriptor file_;
    uint64_t size_;
};

// Reads until size bytes or the end, whichever comes first; the count read.
size_t ReadUpTo(TByteSource& source, char* buffer, size_t size);

[[noreturn]] void RaiseCannotRead(const std::string& path, int error);

}  // namespace qmr
