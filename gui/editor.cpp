#include "gui/editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "common/text.h"

namespace {

constexpr size_t kCommandCapacity = 1024;  // the editor command, as split
constexpr int kMaxWords = 32;              // words of the command, file name and null included

// The next word of the command at *cursor: blanks and tabs separate
// words, a double-quoted stretch keeps its blanks (the quotes are
// dropped).  Writes NULs into the command.  Returns the word, or null.
char *NextWord(char **cursor) {
  char *p = *cursor;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return nullptr;
  char *word = p;
  char *out = p;
  bool quoted = false;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (*p == ' ' || *p == '\t')) {
      ++p;
      break;
    }
    *out++ = *p;
  }
  *out = '\0';
  *cursor = p;
  return word;
}

// Writes all of value (an errno) to fd; used by the child between fork
// and exec, so only async-signal-safe calls.
void ReportErrno(int fd, int value) {
  ssize_t ignored = write(fd, &value, sizeof value);
  (void)ignored;
}

}  // namespace

int StartEditor(const char *file) {
  struct stat info;
  if (file == nullptr || stat(file, &info) != 0) return kEditorNotFound;

  // Split the command before forking: the child may only exec.
  char command[kCommandCapacity] = "xdg-open";
  const char *chosen = std::getenv("VIREO_EDITOR");
  if (chosen != nullptr && chosen[0] != '\0' && CopyField(command, sizeof command, chosen) != 0) {
    return E2BIG;
  }
  std::array<char *, kMaxWords> argv{};
  int count = 0;
  char *cursor = command;
  for (char *word = NextWord(&cursor); word != nullptr; word = NextWord(&cursor)) {
    if (count >= kMaxWords - 2) return E2BIG;
    argv[static_cast<size_t>(count++)] = word;
  }
  if (count == 0) return kEditorNotFound;
  std::array<char, kCommandCapacity> fileCopy{};
  if (CopyField(fileCopy.data(), fileCopy.size(), file) != 0) return E2BIG;
  argv[static_cast<size_t>(count++)] = fileCopy.data();
  argv[static_cast<size_t>(count)] = nullptr;

  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec), so the parent reads nothing.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  pid_t child = fork();
  if (child < 0) {
    int failure = errno;
    close(report[0]);
    close(report[1]);
    return failure;
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    pid_t editor = fork();
    if (editor < 0) {
      ReportErrno(report[1], errno);
      _exit(1);
    }
    if (editor == 0) {
      execvp(argv[0], argv.data());
      ReportErrno(report[1], errno);
      _exit(127);
    }
    _exit(0);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got != static_cast<ssize_t>(sizeof failure)) return 0;
  if (failure == ENOENT || failure == ENOTDIR || failure == EACCES) return kEditorNotFound;
  return failure != 0 ? failure : kEditorNotFound;
}
