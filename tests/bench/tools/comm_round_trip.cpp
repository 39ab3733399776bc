// The floor under the Windows build's cost per exchange: bare round trips
// through the comm API with nothing of ours in them, made with the calls
// that the build's serial line makes (a port opened for synchronous I/O, a
// one-byte read that waits for the reply, the rest read as the driver counts
// it). The far end is `pty-round-trip --answer` behind the port. Under Wine,
// what this costs (the process and the server together) is what any program
// pays there for an exchange through a COM port.
// Usage: comm-round-trip PORT EXCHANGES [COMMAND_BYTES REPLY_BYTES]; exit 0
// once every reply came, 1 when the port failed or a reply did not come.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/comm_port.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: comm-round-trip PORT EXCHANGES [COMMAND_BYTES REPLY_BYTES]\n");
    return 2;
  }
  const long exchanges = std::atol(argv[2]);
  const unsigned long commandBytes = argc == 5 ? std::strtoul(argv[3], nullptr, 10) : 2;
  const unsigned long replyBytes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1;
  if (exchanges <= 0 || commandBytes == 0 || replyBytes == 0) return 2;

  const std::string device = std::string("\\\\.\\") + argv[1];
  HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "comm-round-trip: %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(port, &dcb);
  platform::windows::SetRawEightBits(dcb, CBR_115200, ONESTOPBIT);
  SetCommState(port, &dcb);
  COMMTIMEOUTS timeouts = platform::windows::FirstByteTimeouts(300, 0);
  SetCommTimeouts(port, &timeouts);

  const std::string command(commandBytes, 'R');
  char buffer[4096];
  for (long i = 0; i < exchanges; ++i) {
    DWORD done = 0;
    if (!WriteFile(port, command.data(), static_cast<DWORD>(command.size()), &done, nullptr) ||
        done != command.size()) {
      return 1;
    }
    for (unsigned long have = 0; have < replyBytes;) {
      DWORD got = 0;
      if (!ReadFile(port, buffer, 1, &got, nullptr) || got == 0) return 1;  // the far end has gone
      have += got;
      DWORD errors = 0;
      COMSTAT status{};
      if (!ClearCommError(port, &errors, &status)) return 1;
      if (status.cbInQue == 0) continue;
      const DWORD rest = status.cbInQue < sizeof buffer ? status.cbInQue : sizeof buffer;
      if (!ReadFile(port, buffer, rest, &got, nullptr)) return 1;
      have += got;
    }
  }
  CloseHandle(port);
  return 0;
}
