// DOS-style text files. Lines are read up to LF (a CR before it is dropped)
// and cut to 255 bytes; written lines end with CR LF. Only the result of an
// open is for the caller to test: any other failure is the fatal runtime
// error, which restores the port and the terminal and exits with errno.
// Every failure also names the file on stderr in the Unix form
// "PROGRAM: PATH: reason", beside whatever the caller prints on the console.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// The fatal runtime error of a failed unchecked file operation.
[[noreturn]] void FatalFileError(int errorNumber);

class DosTextFile {
 public:
  DosTextFile() = default;
  DosTextFile(const DosTextFile&) = delete;
  DosTextFile& operator=(const DosTextFile&) = delete;
  ~DosTextFile();

  // Opens for reading; false when the file cannot be opened (a directory
  // cannot, as on DOS). The hint ends the stderr line of a failure.
  bool OpenForReading(const std::string& path, std::string_view hint = {});
  // Creates (or truncates) for writing; failure is fatal.
  void Create(const std::string& path);
  // Creates a file that is to replace path only once it is complete: the
  // lines go to a new temporary file beside path (its symbolic links
  // followed), which Commit puts in path's place. Where no file can be made
  // beside it (a directory that takes no new file), the temporary file is
  // made in the temporary directory and copied over path by Commit; so it is
  // where the rename cannot replace path (a bind mount, another file
  // system). A path that is not a regular file (a FIFO, a terminal, a
  // device) is written directly. A path that could not be created or
  // rewritten is refused here, as Create refuses it; failure is fatal. Until
  // Commit, every way out of the run removes the temporary file and leaves
  // path as it was.
  void CreateReplacing(const std::string& path);
  // The file is complete: its data on the disk, then in path's place.
  // Failure is fatal; one in the middle of a copy over path says so, and
  // leaves the temporary file with the whole read.
  void Commit();
  // The file is not complete: closed, and its temporary file removed. A
  // target written directly that took some of it says so on stderr.
  void Discard();
  // For the line of a run that a signal ends: what became of the target
  // (not changed, not created, or left incomplete when written directly).
  std::string UnfinishedNote() const;
  bool IsOpen() const { return file_ != nullptr; }
  // Next line, at most 255 bytes; an empty string past the end of the file.
  std::string ReadLine();
  // The same into line, whose storage is kept: a loop over a file's lines
  // then allocates nothing per line.
  void ReadLine(std::string& line);
  bool AtEnd();
  void Rewind();
  void WriteLine(std::string_view line);
  void Close();

 private:
  [[noreturn]] void Fail();
  // The complete temporary file copied over the target, flushed, removed.
  void CopyOverTarget();
  // Refills the read buffer when it is used up; false at the end of the
  // file, which stays the end until Rewind. A read interrupted by a signal
  // ends the run as that signal, any other read error is fatal.
  bool Buffered();

  std::FILE* file_ = nullptr;
  std::string path_;
  // CreateReplacing's file: the temporary name (empty once committed or
  // discarded, and for a target written directly) and the real target.
  std::string temp_;
  std::string target_;
  bool replacing_ = false;
  bool targetExisted_ = false;
  // The temporary file is to be copied over the target, not renamed.
  bool copyOver_ = false;
  // A target written directly has taken lines.
  bool wroteLines_ = false;
  // Reading goes through our own buffer in blocks, not through stdio byte by
  // byte: the file's descriptor is read directly.
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
};
