/*
 * Acts as a fake server on the PAGED pipe. Start opens the listener and runs instances threads of
 * Serve, and each of them answers every read on its connection with the current reply until a read
 * brings nothing, then accepts the next. Serve returns once Accept fails, which is how Stop's
 * Shutdown ends the threads before it joins them.
 */
#include "tests/support/recording_pipe.h"

int RecordingPipeServer::Start(const std::string &reply, int instances, bool keepRequests) {
  SetReply(reply);
  keep_ = keepRequests;
  int rc = listener_.Open("PAGED");
  if (rc != 0) return rc;
  for (int i = 0; i < instances; ++i) threads_.emplace_back([this] { Serve(); });
  return 0;
}

void RecordingPipeServer::Stop() {
  if (threads_.empty()) return;
  listener_.Shutdown();
  for (std::thread &t : threads_) t.join();
  threads_.clear();
}

void RecordingPipeServer::SetReply(const std::string &reply) {
  std::lock_guard<std::mutex> hold(mutex_);
  reply_ = reply;
}

std::vector<std::string> RecordingPipeServer::Requests() {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

void RecordingPipeServer::Serve() {
  std::vector<char> buffer(20000);
  for (;;) {
    PipeConnection conn;
    if (listener_.Accept(&conn) != 0) return;
    for (;;) {
      size_t got = 0;
      conn.Read(buffer.data(), buffer.size(), &got);
      if (got == 0) break;
      std::string reply;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        // The bytes are kept and the reply copied under one lock, so SetReply from another thread
        // never tears the reply.
        if (keep_) requests_.emplace_back(buffer.data(), got);
        reply = reply_;
      }
      // count_ is atomic, so RequestCount reads it without the mutex; it counts every request,
      // kept or not.
      ++count_;
      conn.Write(reply.data(), reply.size());
    }
    conn.Disconnect();
  }
}
