#include "platform/dos_file.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/machine.h"
#include "platform/process.h"

namespace {
constexpr std::size_t kMaxLine = 255;
// A line without LF (such as all of /dev/zero) is skipped in steps of this
// many bytes, each of which looks for a pending signal.
constexpr std::size_t kSignalCheckBytes = 4096;

std::string ProgramName() {
  std::string path = ParamStr(0);
  if (path.empty()) return program_invocation_short_name;
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The Unix form of the error, beside the console message of the caller.
void ReportOnStderr(const std::string& path, int errorNumber) {
  std::fprintf(stderr, "%s: %s: %s\n", ProgramName().c_str(), path.c_str(),
               std::strerror(errorNumber));
  std::fflush(stderr);
}

// The files open for writing, for FlushFilesBeingWritten.
std::vector<std::FILE*>& FilesBeingWritten() {
  static std::vector<std::FILE*> files;
  return files;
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
  FilesBeingWritten().push_back(file_);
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
      std::fwrite("\r\n", 1, 2, file_) != 2) {
    Fail();
  }
}

void DosTextFile::Close() {
  if (file_ == nullptr) return;
  errno = 0;
  std::FILE* file = file_;
  file_ = nullptr;
  auto& written = FilesBeingWritten();
  written.erase(std::remove(written.begin(), written.end(), file), written.end());
  if (std::fclose(file) != 0) Fail();
}

void FlushFilesBeingWritten() {
  for (std::FILE* file : FilesBeingWritten()) {
#ifndef _WIN32
    // A FIFO whose reader has stopped must not hold the end up.
    const int descriptor = fileno(file);
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
#endif
    std::fflush(file);
  }
}
