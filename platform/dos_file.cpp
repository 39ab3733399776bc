#include "platform/dos_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/host_files.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {
constexpr std::size_t kMaxLine = 255;
// One read's worth. A line without LF (such as all of /dev/zero) is skipped
// a block at a time, each of which looks for a pending signal.
constexpr std::size_t kBlockBytes = std::size_t{64} * 1024;

// The Unix form of the error, beside the console message of the caller.
void ReportOnStderr(const std::string& path, int errorNumber, std::string_view hint = {}) {
  std::fprintf(stderr, "%s: %s: %s%.*s\n", platform::ProgramName().c_str(),
               VisibleControls(path).c_str(), std::strerror(errorNumber),
               static_cast<int>(hint.size()), hint.data());
  std::fflush(stderr);
}

// A blocking open, read or write that a signal interrupted ends the run as
// that signal, not as a file error. Returns when no signal is pending.
void EndIfInterrupted(int errorNumber) {
  if (errorNumber == EINTR) platform::CheckPendingSignal();
}

// The file of CreateReplacing not yet committed or discarded; a run ends
// with one at most, as a read writes one file.
DosTextFile* g_unfinished = nullptr;

// The process's end calls these (SetUnfinishedOutput): every way out of the
// run leaves the target as it was.
void DiscardUnfinishedFile() {
  if (g_unfinished != nullptr) g_unfinished->Discard();
}

std::string UnfinishedFileNote() {
  return g_unfinished != nullptr ? g_unfinished->UnfinishedNote() : std::string();
}
}  // namespace

// A file left open is closed like any other: a late write error is fatal.
// One that was to replace its target is not complete: it is thrown away.
DosTextFile::~DosTextFile() {
  if (replacing_) {
    Discard();
  } else {
    Close();
  }
}

void DosTextFile::Fail() {
  int errorNumber = errno != 0 ? errno : EIO;
  EndIfInterrupted(errorNumber);
  ReportOnStderr(path_, errorNumber);
  FatalFileError(errorNumber);
}

bool DosTextFile::OpenForReading(const std::string& path, std::string_view hint) {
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
  if (file_ == nullptr) ReportOnStderr(path, errorNumber != 0 ? errorNumber : EIO, hint);
  return file_ != nullptr;
}

void DosTextFile::Create(const std::string& path) {
  if (file_ != nullptr) Close();
  path_ = path;
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) Fail();
}

void DosTextFile::CreateReplacing(const std::string& path) {
  if (file_ != nullptr) Close();
  wroteLines_ = false;
  // Decided on what the name leads to: /dev/stdout is a link to a link to
  // the descriptor, which no new file may replace.
  const platform::host::TargetKind kind = platform::host::KindOf(path);
  if (kind == platform::host::TargetKind::Other) {
    Create(path);
  } else {
    const std::string target = platform::host::FollowLinks(path);
    path_ = path;
    errno = 0;
    if (kind == platform::host::TargetKind::Regular) {
      // A file that may not be written is refused as the truncating open
      // refuses it, although its directory would let a rename replace it.
      std::FILE* probe = std::fopen(target.c_str(), "r+b");
      if (probe == nullptr) Fail();
      std::fclose(probe);
    }
    copyOver_ = false;
    file_ = platform::host::CreateTempBeside(target, temp_);
    if (file_ == nullptr && kind == platform::host::TargetKind::Regular &&
        (errno == EACCES || errno == EPERM)) {
      // A file that may be written in a directory that takes no new file:
      // the read goes elsewhere and is copied over it once complete.
      errno = 0;
      file_ = platform::host::CreateTempBeside(target, temp_, platform::host::TemporaryDirectory());
      copyOver_ = true;
    }
    if (file_ == nullptr) Fail();
    target_ = target;
    targetExisted_ = kind == platform::host::TargetKind::Regular;
  }
  replacing_ = true;
  g_unfinished = this;
  platform::SetUnfinishedOutput(UnfinishedFileNote, DiscardUnfinishedFile);
}

void DosTextFile::Commit() {
  if (temp_.empty()) {
    replacing_ = false;
    if (g_unfinished == this) g_unfinished = nullptr;
    Close();
    return;
  }
  errno = 0;
  if (file_ == nullptr || std::fflush(file_) != 0 || !platform::host::SyncToDisk(file_)) Fail();
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) Fail();
  if (!copyOver_ && !platform::host::ReplaceWith(temp_, target_)) {
    // A target that no rename may replace takes a copy instead.
    if (errno != EBUSY && errno != EXDEV && errno != EACCES && errno != EPERM) Fail();
    copyOver_ = true;
  }
  if (copyOver_) CopyOverTarget();
  temp_.clear();
  replacing_ = false;
  if (g_unfinished == this) g_unfinished = nullptr;
}

void DosTextFile::CopyOverTarget() {
  errno = 0;
  std::FILE* from = std::fopen(temp_.c_str(), "rb");
  std::FILE* to = from != nullptr ? std::fopen(target_.c_str(), "wb") : nullptr;
  if (to == nullptr) {
    // Nothing of the target has changed yet.
    if (from != nullptr) std::fclose(from);
    Fail();
  }
  char block[8192];
  bool copied = true;
  while (copied) {
    const std::size_t got = std::fread(block, 1, sizeof block, from);
    if (got == 0) break;
    copied = std::fwrite(block, 1, got, to) == got;
  }
  copied = copied && !std::ferror(from) && std::fflush(to) == 0 && platform::host::SyncToDisk(to);
  copied = std::fclose(to) == 0 && copied;
  std::fclose(from);
  if (!copied) {
    // The target holds part of the read now; the whole of it stays where it
    // was made, for the user to take.
    const int errorNumber = errno != 0 ? errno : EIO;
    ReportOnStderr(path_, errorNumber);
    std::fprintf(stderr, "%s: %s holds an incomplete copy of the read; the whole read is in %s\n",
                 platform::ProgramName().c_str(), VisibleControls(path_).c_str(),
                 VisibleControls(temp_).c_str());
    std::fflush(stderr);
    temp_.clear();
    replacing_ = false;
    if (g_unfinished == this) g_unfinished = nullptr;
    FatalFileError(errorNumber);
  }
  platform::host::RemoveFile(temp_);
}

void DosTextFile::Discard() {
  if (g_unfinished == this) g_unfinished = nullptr;
  replacing_ = false;
  if (temp_.empty()) {
    // Written directly: what was written stays there, as it went out. Its
    // close may fail too (a full device): the first error is the run's.
    std::FILE* file = file_;
    file_ = nullptr;
    if (file != nullptr) std::fclose(file);
    // A signal's end says it in its own line.
    if (wroteLines_ && !platform::EndingBySignal()) {
      std::fprintf(stderr, "%s: %s\n", platform::ProgramName().c_str(), UnfinishedNote().c_str());
      std::fflush(stderr);
    }
    wroteLines_ = false;
    return;
  }
  std::FILE* file = file_;
  file_ = nullptr;
  next_ = end_ = nullptr;
  ended_ = false;
  // Thrown away: an error of the close does not matter.
  if (file != nullptr) std::fclose(file);
  platform::host::RemoveFile(temp_);
  temp_.clear();
}

std::string DosTextFile::UnfinishedNote() const {
  const std::string name = VisibleControls(path_);
  if (temp_.empty()) return name + " holds an incomplete read";
  return name + (targetExisted_ ? " was not changed" : " was not created");
}

bool DosTextFile::Buffered() {
  if (next_ != end_) return true;
  if (ended_) return false;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  for (;;) {
    errno = 0;
    const ssize_t got = read(fileno(file_), buffer_.get(), kBlockBytes);
    if (got > 0) {
      next_ = buffer_.get();
      end_ = next_ + got;
      return true;
    }
    if (got == 0) {
      ended_ = true;
      return false;
    }
    if (errno != EINTR) Fail();
    EndIfInterrupted(errno);
  }
}

std::string DosTextFile::ReadLine() {
  std::string line;
  ReadLine(line);
  return line;
}

void DosTextFile::ReadLine(std::string& line) {
  line.clear();
  if (file_ == nullptr) return;
  platform::CheckPendingSignal();
  bool endedByLf = false;
  // One byte more than a line keeps, to tell a cut line's CR from a line end.
  while (!endedByLf) {
    if (next_ == end_) {
      if (line.size() > kMaxLine) platform::CheckPendingSignal();
      if (!Buffered()) break;
    }
    const auto* lf = static_cast<const char*>(std::memchr(next_, '\n', end_ - next_));
    const char* stop = lf != nullptr ? lf : end_;
    const std::size_t room = kMaxLine + 1 - std::min(line.size(), kMaxLine + 1);
    line.append(next_, std::min(room, static_cast<std::size_t>(stop - next_)));
    endedByLf = lf != nullptr;
    next_ = endedByLf ? lf + 1 : end_;
  }
  // The CR of a CR LF line end is not part of the line.
  if (!line.empty() && line.back() == '\r' && (endedByLf || line.size() <= kMaxLine))
    line.pop_back();
  if (line.size() > kMaxLine) line.resize(kMaxLine);
}

bool DosTextFile::AtEnd() {
  return file_ == nullptr || !Buffered();
}

void DosTextFile::Rewind() {
  errno = 0;
  if (file_ == nullptr || lseek(fileno(file_), 0, SEEK_SET) != 0) Fail();
  next_ = end_ = nullptr;
  ended_ = false;
}

void DosTextFile::WriteLine(std::string_view line) {
  errno = 0;
  if (file_ == nullptr || std::fwrite(line.data(), 1, line.size(), file_) != line.size() ||
      std::fwrite("\r\n", 1, 2, file_) != 2 || std::fflush(file_) != 0) {
    // Flushed line by line: a file written directly keeps every line it
    // had when a signal ends the run (which flushes nothing), and a full
    // disk is found at the line that did not fit.
    Fail();
  }
  wroteLines_ = true;
}

void DosTextFile::Close() {
  if (file_ == nullptr) return;
  errno = 0;
  std::FILE* file = file_;
  file_ = nullptr;
  next_ = end_ = nullptr;
  ended_ = false;
  if (std::fclose(file) != 0) Fail();
}

void FatalFileError(int errorNumber) {
  std::string text =
      " Ошибка выполнения " + std::to_string(errorNumber) + ": " + std::strerror(errorNumber);
  SetTextColor(ColorLightRed);
  platform::FlushConsole();
  ConsoleWrite(Utf8ToCp866(text));
  ConsoleWrite("\n");
  SetTextColor(ColorWhite);
  platform::EndProcess(errorNumber & 0xFF);
}
