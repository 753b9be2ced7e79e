#include "tests/support/fake_snpp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>

FakeSnppServer::FakeSnppServer() {
  // If any of socket, bind, listen or getsockname fails, port_ stays 0.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      listen(listenFd_, 4) == 0) {
    socklen_t len = sizeof addr;
    if (getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
}

// Shutting down the live connection makes its recv return, and shutting down the listener makes
// accept4 fail; the thread is joined before the listening socket is closed. If Start was never
// called, nothing is joined.
FakeSnppServer::~FakeSnppServer() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    if (current_ >= 0) shutdown(current_, SHUT_RDWR);
  }
  if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
}

void FakeSnppServer::Start() {
  thread_ = std::thread(&FakeSnppServer::Serve, this);
}

std::string FakeSnppServer::Received() {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

int FakeSnppServer::Connections() {
  std::lock_guard<std::mutex> hold(mutex_);
  return accepted_;
}

// With connections 2, accepted 2 and closed 1, the predicate stays false until the second
// connection ends.
bool FakeSnppServer::WaitAllClosed(int connections, int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return accepted_ >= connections && closed_ == accepted_; });
}

void FakeSnppServer::Serve() {
  for (;;) {
    // A connection accepted after stopping_ is set is closed without being served.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (fd < 0 || stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      ++accepted_;
      current_ = fd;
    }
    Converse(fd);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      current_ = -1;
      // closed_ is raised before the socket is closed and waiters are notified, so WaitAllClosed
      // sees the count at once.
      ++closed_;
    }
    close(fd);
    changed_.notify_all();
  }
}

void FakeSnppServer::SendText(int fd, const std::string &text) {
  if (text.empty()) return;
  std::string line = text + "\r\n";
  send(fd, line.data(), line.size(), MSG_NOSIGNAL);
}

// Sends the greeting, then handles each LF-ended line with a trailing CR dropped; bytes after the
// last LF wait for more data.
void FakeSnppServer::Converse(int fd) {
  SendText(fd, greeting);
  std::string pending;
  bool data = false;
  char block[512];
  for (;;) {
    ssize_t n = recv(fd, block, sizeof block, 0);
    // A peer close or a receive error ends the conversation.
    if (n <= 0) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      received_.append(block, static_cast<size_t>(n));
    }
    pending.append(block, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string word;
      // In data mode every line other than "." is swallowed with no hook call and no reply.
      if (data) {
        if (line != ".") continue;
        data = false;
        word = ".";
      } else {
        // The word is up to four letters before the first space, upper-cased: "page 1234" gives
        // "PAGE"; an empty line gives an empty word.
        for (size_t i = 0; i < line.size() && i < 4 && line[i] != ' '; ++i) {
          word += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        }
      }
      if (onCommand) onCommand(word);
      auto found = replies.find(word);
      std::string reply =
          found != replies.end() ? found->second : "500 Command Not Implemented, Try Again";
      // Returning here makes Serve close the socket.
      if (reply == "<close>") return;
      // Data mode starts only when the DATA reply begins with '3' (such as 354), so a rejection
      // keeps the server reading commands.
      if (word == "DATA" && reply.compare(0, 1, "3") == 0) data = true;
      SendText(fd, reply);
    }
  }
}
