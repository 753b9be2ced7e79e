// tests/support/process.h - start a program from build/bin/ in a folder
// with chosen environment, wait for something with bounded polling, and
// stop it by pid.  Every child is killed when its Process goes away.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Full path of a program in build/bin/.
std::string BinPath(const std::string &program);

class Process {
 public:
  Process() = default;
  ~Process();  // SIGKILL and reap when still running
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // Starts program (full path) with args in dir, environment = ours plus
  // env ("NAME=value" entries).  stdout and stderr go to dir/<outFile>.
  // Returns true when started.
  bool Start(const std::string &program, const std::vector<std::string> &args,
             const std::string &dir, const std::vector<std::string> &env = {},
             const std::string &outFile = "console.txt");

  // Sends signal and waits (bounded, up to timeoutMs) for the exit.
  // Returns the exit status, 128 + signal when killed, -1 on time-out.
  int Stop(int signal, int timeoutMs = 10000);

  // Waits for the exit without sending anything; same results as Stop.
  int Wait(int timeoutMs = 10000);

  pid_t Pid() const { return pid_; }
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs program to its end and captures stdout (and stderr into *err when
// given).  Returns the exit status, -1 on failure or after timeoutMs.
int RunProgram(const std::string &program, const std::vector<std::string> &args,
               const std::string &dir, const std::vector<std::string> &env, std::string *out,
               std::string *err = nullptr, int timeoutMs = 20000);

// Polls condition every 10 ms until it is true or timeoutMs passed.
bool WaitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

// True once something accepts TCP connections on 127.0.0.1:port.
bool TcpListening(int port);

// Starts build/bin/pipit in dir with an SNPP.INI naming port, environment
// ours plus env, and waits (up to 10 s) until it accepts connections on
// port.  False when it did not start or never listened.
bool StartPipit(Process &pipit, const std::string &dir, int port,
                const std::vector<std::string> &env);

// Waits (up to 10 s) until a paged started with "debug" in dir (console in
// dir/console.txt) has its debug output on: the main loop's first "."
// after the start line.  paged switches it on only after its pipe threads
// run, so a request that comes sooner is served without its debug lines.
bool WaitForPagedDebug(const std::string &dir);

// A free TCP port (bound on every address and released), drawn from below
// the ephemeral range so no client socket takes it in the meantime.
int FreeTcpPort();
