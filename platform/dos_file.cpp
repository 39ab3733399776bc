#include "platform/dos_file.h"

#include <cerrno>

#include "platform/process.h"

namespace {
constexpr std::size_t kMaxLine = 255;

[[noreturn]] void Fail() {
  FatalFileError(errno != 0 ? errno : EIO);
}
}  // namespace

// A file left open is closed like any other: a late write error is fatal.
DosTextFile::~DosTextFile() {
  Close();
}

bool DosTextFile::OpenForReading(const std::string& path) {
  if (file_ != nullptr) Close();
  file_ = std::fopen(path.c_str(), "rb");
  return file_ != nullptr;
}

void DosTextFile::Create(const std::string& path) {
  if (file_ != nullptr) Close();
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) Fail();
}

std::string DosTextFile::ReadLine() {
  std::string line;
  if (file_ == nullptr) return line;
  errno = 0;
  int c;
  while ((c = std::fgetc(file_)) != EOF && c != '\n') {
    if (line.size() < kMaxLine + 1) line += static_cast<char>(c);
  }
  if (c == EOF && std::ferror(file_)) Fail();
  // The CR of a CR LF line end is not part of the line.
  if (!line.empty() && line.back() == '\r' && (c == '\n' || line.size() <= kMaxLine))
    line.pop_back();
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return line;
}

bool DosTextFile::AtEnd() {
  if (file_ == nullptr) return true;
  int c = std::fgetc(file_);
  if (c == EOF) {
    if (std::ferror(file_)) Fail();
    return true;
  }
  std::ungetc(c, file_);
  return false;
}

void DosTextFile::Rewind() {
  errno = 0;
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_SET) != 0) Fail();
  std::clearerr(file_);
}

void DosTextFile::WriteLine(std::string_view line) {
  errno = 0;
  if (file_ == nullptr || std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fwrite("\r\n", 1, 2, file_) != 2) {
    Fail();
  }
}

void DosTextFile::Close() {
  if (file_ == nullptr) return;
  errno = 0;
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) Fail();
}
