#include "platform/dos_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/process.h"

namespace {
constexpr std::size_t kMaxLine = 255;
// A line without LF (such as all of /dev/zero) is skipped in steps of this
// many bytes, each of which looks for a pending signal.
constexpr std::size_t kSignalCheckBytes = 4096;

// The Unix form of the error, beside the console message of the caller.
void ReportOnStderr(const std::string& path, int errorNumber) {
  std::fprintf(stderr, "%s: %s: %s\n", platform::ProgramName().c_str(),
               VisibleControls(path).c_str(), std::strerror(errorNumber));
  std::fflush(stderr);
}

// A blocking open, read or write that a signal interrupted ends the run as
// that signal, not as a file error. Returns when no signal is pending.
void EndIfInterrupted(int errorNumber) {
  if (errorNumber == EINTR) platform::CheckPendingSignal();
}
}  // namespace

// A file left open is closed like any other: a late write error is fatal.
DosTextFile::~DosTextFile() {
  Close();
}

void DosTextFile::Fail() {
  int errorNumber = errno != 0 ? errno : EIO;
  EndIfInterrupted(errorNumber);
  ReportOnStderr(path_, errorNumber);
  FatalFileError(errorNumber);
}

bool DosTextFile::OpenForReading(const std::string& path) {
  if (file_ != nullptr) Close();
  path_ = path;
  for (;;) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ != nullptr || errno != EINTR) break;
    EndIfInterrupted(errno);
  }
  int errorNumber = errno;
  struct stat status {};
  if (file_ != nullptr && fstat(fileno(file_), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    errorNumber = EISDIR;
  }
  if (file_ == nullptr) ReportOnStderr(path, errorNumber != 0 ? errorNumber : EIO);
  return file_ != nullptr;
}

void DosTextFile::Create(const std::string& path) {
  if (file_ != nullptr) Close();
  path_ = path;
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) Fail();
}

int DosTextFile::NextByte() {
  for (;;) {
    errno = 0;
    int c = getc_unlocked(file_);
    if (c != EOF || !std::ferror(file_)) return c;
    if (errno != EINTR) Fail();
    EndIfInterrupted(errno);
    std::clearerr(file_);
  }
}

std::string DosTextFile::ReadLine() {
  std::string line;
  if (file_ == nullptr) return line;
  platform::CheckPendingSignal();
  int c;
  std::size_t sinceCheck = 0;
  // One byte more than a line keeps, to tell a cut line's CR from a line end.
  while ((c = NextByte()) != EOF && c != '\n') {
    if (line.size() < kMaxLine + 1) {
      line += static_cast<char>(c);
    } else if (++sinceCheck == kSignalCheckBytes) {
      sinceCheck = 0;
      platform::CheckPendingSignal();
    }
  }
  // The CR of a CR LF line end is not part of the line.
  if (!line.empty() && line.back() == '\r' && (c == '\n' || line.size() <= kMaxLine))
    line.pop_back();
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  return line;
}

bool DosTextFile::AtEnd() {
  if (file_ == nullptr) return true;
  int c = NextByte();
  if (c == EOF) return true;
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
      std::fwrite("\r\n", 1, 2, file_) != 2 || std::fflush(file_) != 0) {
    // Flushed line by line, so a run that a signal ends (which flushes
    // nothing) leaves every line it had written.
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
