// A run started in the background of an interactive terminal (`tarvik ... &`):
// the terminal's modes stay the shell's, a run with YES goes to its end, and
// one that needs a key stops at the read (SIGTTIN) and goes on after fg.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/program_texts.h"
#include "tests/support/run_program.h"
#include "tests/support/terminal_run.h"

namespace {

using testing_support::ReadAvailable;

struct BackgroundResult {
  int exitCode = -1;
  std::vector<int> stops;  // the signals that stopped the run, in order
  std::string screen;
  termios before{};
  termios whileStopped{};
  termios after{};
  std::string leftOver;  // what was typed and is still there for the shell
};

// The test plays the shell: a session on a pseudo-terminal whose foreground
// group is its own, and the program in a group of its own (a background job).
// At a stop the shell does what fg does: the job's group becomes the
// foreground one and is continued. Each answer is typed once its text is on
// the screen after the stop.
struct Answer {
  std::string waitFor;
  std::string keys;
};

BackgroundResult RunInBackground(const std::vector<std::string>& args,
                                 const std::vector<Answer>& answers,
                                 const std::string& typedForTheShell = "") {
  BackgroundResult result;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  tcgetattr(slave, &result.before);
  if (write(master, typedForTheShell.data(), typedForTheShell.size()) < 0) return result;
  const std::string path = testing_support::BuildDir() + "/tarvik";
  const std::string data = "TARVIKDIR=" + testing_support::DataDir();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "TERM=xterm",
                                  data,
                                  "TARVIK_COM1=emu:chip=ATMEGA8",
                                  "TARVIK_COM2=none",
                                  "TARVIK_COM3=none",
                                  "TARVIK_COM4=none"};
  // The shell reports each stop on one pipe and waits on the other for fg.
  int report[2], resume[2];
  if (pipe(report) != 0 || pipe(resume) != 0) return result;
  pid_t shell = fork();
  if (shell == 0) {
    close(report[0]);
    close(resume[1]);
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    // The shell hands the terminal back and forth from the background.
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    setpgid(job, job);
    int status = 0;
    for (;;) {
      if (waitpid(job, &status, WUNTRACED) != job) _exit(126);
      if (!WIFSTOPPED(status)) break;
      char stop = static_cast<char>(WSTOPSIG(status));
      if (write(report[1], &stop, 1) != 1) _exit(126);
      char go = 0;
      if (read(resume[0], &go, 1) != 1) _exit(126);
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
    }
    tcsetpgrp(STDIN_FILENO, getpgrp());
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }
  close(report[1]);
  close(resume[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  bool ended = false;
  std::size_t answered = 0;
  std::size_t seen = std::string::npos;  // where the screen stood at the stop
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
    poll(fds, 2, 10);
    result.screen += ReadAvailable(master);
    if (fds[1].revents & POLLIN) {
      char stop = 0;
      if (read(report[0], &stop, 1) == 1) {
        result.stops.push_back(stop);
        tcgetattr(slave, &result.whileStopped);
        seen = result.screen.size();
        if (write(resume[1], "g", 1) != 1) break;  // fg
      }
    }
    if (seen != std::string::npos && answered < answers.size()) {
      std::size_t at = result.screen.find(answers[answered].waitFor, seen);
      if (at != std::string::npos) {
        seen = at + answers[answered].waitFor.size();
        const std::string& keys = answers[answered++].keys;
        usleep(100000);  // typed as a person types, once the run is back
        if (write(master, keys.data(), keys.size()) < 0) break;
      }
    }
    ended = waitpid(shell, &status, WNOHANG) == shell;
  }
  result.exitCode = testing_support::ExitCodeOfRun(shell, -shell, ended, status);
  result.screen += ReadAvailable(master);
  result.leftOver = testing_support::LeftForTheShell(slave, result.after);
  close(report[0]);
  close(resume[1]);
  close(slave);
  close(master);
  return result;
}

TEST(BackgroundRunTest, AYesRunGoesToItsEndWithoutTouchingTheTerminal) {
  const std::string file = testing_support::MakeTempDir() + "/flash.hex";
  // The person goes on typing at the shell meanwhile: those keys are not
  // the run's, and reading them would stop it.
  const BackgroundResult result =
      RunInBackground({"atmega8", "yes", "r", "f", file}, {}, "ls -l\n");
  EXPECT_EQ(result.leftOver, "ls -l\n");
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  EXPECT_TRUE(result.stops.empty()) << ::testing::PrintToString(result.stops);
  EXPECT_NE(result.screen.find(program_texts::ReadDone), std::string::npos) << result.screen;
  EXPECT_NE(testing_support::ReadFile(file).find(":00000001FF"), std::string::npos);
  EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
  EXPECT_EQ(result.after.c_iflag, result.before.c_iflag);
}

TEST(BackgroundRunTest, ARunThatNeedsAKeyStopsAtTheReadAndGoesOnAfterFg) {
  // The erase prompt's answer, then the closing "press a key".
  const BackgroundResult result =
      RunInBackground({"atmega8", "erase"}, {{"", "n"}, {" Нажмите клавишу!", "n"}});
  ASSERT_EQ(result.stops, std::vector<int>{SIGTTIN}) << result.screen;
  // Stopped with the prompt on the screen and the terminal as the shell left it.
  EXPECT_NE(result.screen.find(" Стирание... ( Y - да, любая клавиша - нет ). "),
            std::string::npos);
  EXPECT_EQ(result.whileStopped.c_lflag, result.before.c_lflag);
  EXPECT_EQ(result.exitCode, 0) << result.screen;
  // Both keys were taken without Enter: the terminal was raw after fg.
  EXPECT_NE(result.screen.find(" Нажмите клавишу!"), std::string::npos) << result.screen;
  EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
}

}  // namespace
