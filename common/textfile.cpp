/*
 * Reads text files through stdio with CR LF folded into LF. GetChar does the folding, and ReadLine
 * and ReadTextFile collect its characters. atEnd_ records that a read reached the end until Open
 * or Seek clears it. Files are opened in binary mode so that this folding is the only translation
 * applied.
 */
#include "common/textfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

TextReader::~TextReader() {
  Close();
}

int TextReader::Open(const char *path) {
  Close();
  atEnd_ = false;
  if (path == nullptr) return ENOENT;
  FILE *file = std::fopen(path, "rb");
  // fopen need not set errno, so ENOENT is returned when errno is 0.
  if (file == nullptr) return errno != 0 ? errno : ENOENT;
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    return EISDIR;
  }
  file_ = file;
  return 0;
}

void TextReader::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

int TextReader::GetChar() {
  if (file_ == nullptr) {
    atEnd_ = true;
    return EOF;
  }
  int c = std::getc(file_);
  // A CR not followed by LF is returned as itself and the byte after it is pushed back for the
  // next call; a CR at the end of the file also comes back alone.
  if (c == '\r') {
    int next = std::getc(file_);
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, file_);
  }
  if (c == EOF) atEnd_ = true;
  return c;
}

bool TextReader::Failed() const {
  return file_ != nullptr && std::ferror(file_) != 0;
}

long long TextReader::Size() {
  if (file_ == nullptr) return -1;
  long position = std::ftell(file_);
  if (position < 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
  long long size = std::ftell(file_);
  // If the old position cannot be restored, -1 is returned and the read position is left at the
  // end.
  if (std::fseek(file_, position, SEEK_SET) != 0) return -1;
  return size;
}

int TextReader::Seek(long long offset) {
  if (file_ == nullptr) return EBADF;
  if (offset < 0 || offset > LONG_MAX) return EINVAL;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return errno != 0 ? errno : EIO;
  atEnd_ = false;
  return 0;
}

size_t TextReader::ReadLine(char *line, size_t capacity) {
  if (capacity == 0) return 0;
  size_t stored = 0;
  // stored + 1 < capacity keeps room for the terminator, so capacity 4 stores at most 3
  // characters.
  while (stored + 1 < capacity) {
    int c = GetChar();
    if (c == EOF) break;
    line[stored++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[stored] = '\0';
  return stored;
}

int ReadTextFile(const char *path, char *text, size_t capacity, size_t *length) {
  if (length != nullptr) *length = 0;
  if (capacity > 0) text[0] = '\0';
  TextReader reader;
  int error = reader.Open(path);
  if (error != 0) return error;
  size_t stored = 0;
  while (stored + 1 < capacity) {
    int c = reader.GetChar();
    if (c == EOF) break;
    text[stored++] = static_cast<char>(c);
  }
  if (capacity > 0) text[stored] = '\0';
  if (length != nullptr) *length = stored;
  return 0;
}
