// tests/support/fake_snpp.h - a scripted SNPP server for the SNPP client's
// tests: listens on 127.0.0.1 at a free port, serves one connection at a
// time on its own thread, answers each command from a script and records
// every byte it receives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class FakeSnppServer {
 public:
  // Listens at once (Port() is known); serving starts with Start().
  FakeSnppServer();
  ~FakeSnppServer();  // stops serving and closes everything
  FakeSnppServer(const FakeSnppServer &) = delete;
  FakeSnppServer &operator=(const FakeSnppServer &) = delete;

  uint16_t Port() const { return port_; }

  // The script, set before Start().  greeting and each reply are sent with
  // CR LF after them; a reply may hold several lines separated by CR LF;
  // an empty text sends nothing (the server keeps silent); "<close>"
  // closes the connection instead of answering.
  std::string greeting = "220 SNPP Gateway Ready";
  // Reply per command word (its first four letters in upper case), and
  // for "." (the line that ends DATA input).  Words not listed get
  // "500 Command Not Implemented, Try Again".
  std::map<std::string, std::string> replies = {
      {"PAGE", "250 Pager ID Accepted"}, {"DATA", "354 Begin Input; End with <CRLF>'.'<CRLF>"},
      {".", "250 DATA Accepted"},        {"SEND", "250 Message Sent OK"},
      {"QUIT", "221 OK, Goodbye"},
  };
  // Called on the server thread with the command word when a command line
  // has arrived, before its reply is sent.
  std::function<void(const std::string &word)> onCommand;

  void Start();

  // Every byte received so far, on all connections.
  std::string Received();
  // Connections accepted so far.
  int Connections();
  // Waits (up to timeoutMs, real time) until at least connections have
  // been accepted and every accepted one has been served to its end.
  // Returns false on time-out.
  bool WaitAllClosed(int connections = 1, int timeoutMs = 10000);

 private:
  void Serve();
  void Converse(int fd);
  void SendText(int fd, const std::string &text);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;   // guarded by mutex_
  int accepted_ = 0;       // guarded by mutex_
  int closed_ = 0;         // guarded by mutex_
  int current_ = -1;       // connection being served, guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
};
