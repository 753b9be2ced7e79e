// tests/support/recording_pipe.h - a stand-in for paged on the test's
// pipe directory: listens on \PIPE\PAGED (and on the TCP share when
// VIREO_PIPE_SHARE is set), answers every request with the reply set
// last, and keeps each request's raw bytes (or only counts them, for the
// benchmarks).
//
// Threads: `instances` server threads, each serving one connection at a
// time; SetReply, Requests and RequestCount may be called from any thread
// (the reply and the recorded requests sit under one mutex).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.h"

class RecordingPipeServer {
 public:
  RecordingPipeServer() = default;
  RecordingPipeServer(const RecordingPipeServer &) = delete;
  RecordingPipeServer &operator=(const RecordingPipeServer &) = delete;
  ~RecordingPipeServer() { Stop(); }

  // Opens the pipe and starts the server threads; returns the pipe
  // layer's result code (0 when listening).  With keepRequests false only
  // the count is kept.
  int Start(const std::string &reply, int instances = 1, bool keepRequests = true);
  void Stop();

  void SetReply(const std::string &reply);
  std::vector<std::string> Requests();
  long RequestCount() const { return count_.load(); }
  uint16_t Port() const { return listener_.SharedPort(); }

 private:
  void Serve();

  PipeListener listener_;
  std::vector<std::thread> threads_;
  bool keep_ = true;
  std::mutex mutex_;
  std::string reply_;
  std::vector<std::string> requests_;
  std::atomic<long> count_{0};
};
