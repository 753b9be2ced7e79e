// tests/support/scratch.h - a scratch folder per test, and a pipe
// directory of its own, removed when the test ends.
#pragma once

#include <string>

class ScratchDir {
 public:
  ScratchDir();   // makes /tmp/vireo-test-XXXXXX
  ~ScratchDir();  // removes it and everything in it
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }
  void Write(const std::string &name, const std::string &content) const;
  std::string Read(const std::string &name) const;  // "" when missing
  bool Exists(const std::string &name) const;

 private:
  std::string path_;
};

// Changes the current directory for a scope (the programs' files are
// relative names) and changes it back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string &dir);
  ~ScopedCwd();

 private:
  std::string old_;
};

// Sets an environment variable for a scope and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const std::string &value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool had_;
};
