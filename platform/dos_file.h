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
  // Refills the read buffer when it is used up; false at the end of the
  // file, which stays the end until Rewind. A read interrupted by a signal
  // ends the run as that signal, any other read error is fatal.
  bool Buffered();

  std::FILE* file_ = nullptr;
  std::string path_;
  // Reading goes through our own buffer in blocks, not through stdio byte by
  // byte: the file's descriptor is read directly.
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
};
