/*
 * Gives each test a scratch folder and scope guards. ScratchDir makes a private folder under /tmp
 * and removes it with everything in it, and Write, Read and Exists work on names inside it.
 * ScopedCwd and ScopedEnv change the current folder or one environment variable in their
 * constructor and put back the previous value in their destructor, so nested guards unwind in
 * reverse order. LocalTimeOf turns calendar fields into a time_t in the local time zone.
 */
#include "tests/support/scratch.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fake_clock.h"

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/vireo-test-XXXXXX";
  char *made = mkdtemp(tmpl);
  // When mkdtemp fails the path falls back to /tmp itself, which the destructor then leaves in
  // place.
  path_ = made != nullptr ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  if (path_ != "/tmp") {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

void ScratchDir::Write(const std::string &name, const std::string &content) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ScratchDir::Read(const std::string &name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool ScratchDir::Exists(const std::string &name) const {
  return std::filesystem::exists(File(name));
}

ScopedCwd::ScopedCwd(const std::string &dir) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) != nullptr) old_ = buffer;
  // old_ stays or becomes empty when getcwd or chdir fails, so the destructor then changes nothing
  // back.
  if (chdir(dir.c_str()) != 0) old_.clear();
}

ScopedCwd::~ScopedCwd() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) {
    // Nothing sensible to do in a destructor; the next test sets its own.
  }
}

// had_ separates an unset variable from one set to "", so the destructor either unsets it or
// restores the old text.
ScopedEnv::ScopedEnv(const char *name, const std::string &value) : name_(name) {
  const char *old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

time_t LocalTimeOf(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // With tm_isdst at -1, mktime decides whether summer time applies on that date; it also
  // normalises out-of-range fields, so day 32 of month 1 becomes 1 February.
  t.tm_isdst = -1;
  return mktime(&t);
}
