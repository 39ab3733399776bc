#include "box/box_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "box/box_options.h"
#include "box/emulated_box.h"
#include "platform/codepage.h"

namespace box {
namespace {

// Microseconds since the program started, so that trace times start near 0.
uint64_t MonotonicUs() {
  using Clock = std::chrono::steady_clock;
  // Set by whichever call comes first, which is why ServeBox calls this function before it creates
  // the box.
  static const Clock::time_point start = Clock::now();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
}

// Held bytes go out at this many, however long the reply.
constexpr std::size_t kPacketBytes = 64;

// The wire time of one byte (11 bits) at baud; 0 when the rate is unknown.
uint64_t ByteTimeUs(uint32_t baud) {
  // Rounds to the nearest microsecond: 573 at 19200 baud and 95 at 115200.
  return baud == 0 ? 0 : (11'000'000 + baud / 2) / baud;
}

// A setting not compared here would change without Configure being called.
bool SameSettings(const platform::LineSettings& a, const platform::LineSettings& b) {
  return a.baud == b.baud && a.lineControl == b.lineControl && a.dtr == b.dtr && a.rts == b.rts;
}

}  // namespace

void ServeBox(platform::BoxPort& port, const std::string& options) {
  MonotonicUs();  // the clock starts here
  std::unique_ptr<platform::SerialLine> line = CreateEmulatedBox(options, 0);
  std::printf("%s\n", port.Name().c_str());
  std::fflush(stdout);

  platform::LineSettings current = port.ClientSettings();
  line->Configure(current);
  std::string pendingOut;
  for (;;) {
    uint64_t now = MonotonicUs();
    while (std::optional<platform::LineByte> byte = line->Receive(now)) {
      pendingOut += static_cast<char>(byte->value);
    }
    // The bytes of one reply reach the client in one piece, when the last of
    // them has crossed the wire, as a USB adapter hands over a packet: the
    // client wakes once per reply, not once per byte.
    const std::optional<uint64_t> next = line->NextArrivalUs();
    const bool replyGoesOn =
        next && pendingOut.size() < kPacketBytes && *next <= now + ByteTimeUs(current.baud);
    if (!pendingOut.empty() && !replyGoesOn) pendingOut.erase(0, port.Write(pendingOut));
    std::optional<uint64_t> timeoutUs;
    if (next) {
      timeoutUs = *next > now ? *next - now : 0;
    } else if (!pendingOut.empty()) {
      timeoutUs = 1000;  // the client is not reading; try again soon
    }
    const std::optional<std::string> received = port.Wait(timeoutUs);
    if (!received) break;
    if (received->empty()) continue;
    now = MonotonicUs();
    const platform::LineSettings settings = port.ClientSettings();
    if (!SameSettings(settings, current)) {
      current = settings;
      line->Configure(current);
    }
    for (char byte : *received) line->Transmit(static_cast<uint8_t>(byte), now);
  }
  line->Shutdown();
}

std::string BoxHelp(const char* portText, const char* hostOptions, const char* example) {
  return std::string("usage: tarvik-box [OPTIONS]\n       tarvik-box --help | --version\n") +
         portText +
         "OPTIONS are comma-separated key=value items; later items override earlier.\n"
         "\n" +
         hostOptions + "  model=NAME           " + ModelOptionHelp("                       ") +
         "  version=TEXT         the version the box reports\n"
         "  name=TEXT            the name \"S\" answers with (a box of another make)\n"
         "  baud=115200|19200    listening rate (default: 115200 own family, 19200 standard)\n"
         "  chip=NAME            the chip in the socket, by its database name; none: empty\n"
         "  state=PATH           the chip's contents, read at start and saved at the end\n"
         "  trace=PATH           the wire trace, one line per command\n"
         "  cal=N                calibration byte 0 (default 0xA7)\n"
         "  signature=1E9307     the signature the chip reports, byte 0 first\n"
         "  writefail            programming never changes a cell (a worn chip)\n"
         "  a2=1                 a configuration memory with its A2 pin high\n"
         "  writetime=US         a configuration memory's page write time (default 5000)\n"
         "  poll=N               after a page write the chip refuses the next N polls\n"
         "  busy                 a configuration memory that stays busy after one page\n"
         "  silent=L[#N]         command letter L (or its N-th time) is not answered\n"
         "  reply=L[#N]:HEX      L is carried out but answered with the given bytes\n"
         "  lineerror=framing@N  the N-th byte sent arrives with a framing error\n"
         "  lineerror=overrun@N  the same with an overrun\n"
         "  flood=N              N bytes 0x55 follow the reply to the first command\n"
         "  hang=L[#N]           after L outside programming mode the box answers nothing\n"
         "                       more until it is started again\n"
         "  nochip=HEX           what \"P\" answers when no chip answers (default 1B)\n"
         "\n"
         "example: tarvik-box " +
         example + "\n";
}

int BoxUsage(const char* message, const char* example) {
  // message can quote the user's own option text, so it passes through VisibleControls before it
  // reaches the terminal.
  std::fprintf(stderr, "tarvik-box: %s\nusage: tarvik-box [OPTIONS]   e.g. tarvik-box %s\n",
               VisibleControls(message).c_str(), example);
  return 2;
}

std::optional<int> ReadBoxArguments(int argc, char** argv, const std::string& help,
                                    const char* example, std::string& options, std::string* port) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("tarvik-box " TARVIK_VERSION "\n", stdout);
    return 0;
  }
  if (argc > 2) return BoxUsage("give the options as one argument, separated by commas", example);
  options = argc == 2 ? argv[1] : "";
  // A host that passes no port leaves port= items in place, and ParseBoxOptions then rejects them
  // as an unknown key.
  if (port) {
    std::string rest;
    std::size_t start = 0;
    // Each item, including the last, ends with start one past its end, so the loop stops once
    // start exceeds the size. "port=COM5,chip=none" leaves "chip=none" in rest.
    while (start <= options.size()) {
      std::size_t end = options.find(',', start);
      if (end == std::string::npos) end = options.size();
      const std::string item = options.substr(start, end - start);
      if (item.rfind("port=", 0) == 0) {
        *port = item.substr(5);
      } else if (!item.empty()) {
        rest += (rest.empty() ? "" : ",") + item;
      }
      start = end + 1;
    }
    options = rest;
  }
  std::string error;
  // The parsed result is thrown away. The check makes a bad option fail here, before a port is
  // served, and ServeBox receives the text itself.
  if (!ParseBoxOptions(options, error)) return BoxUsage(error.c_str(), example);
  return std::nullopt;
}

}  // namespace box
