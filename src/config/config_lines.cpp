// Key-value configuration line reader, the in-place white-space trimmer, and the opening of
// a configuration file that cannot block or run away.
#include "config/config_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qvr::detail {

namespace {


// The POSIX locale's space class; bytes 0x80-0xFF never count, whatever the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void cutAtFirst(char* text, char c) {
  if (char* at = std::strchr(text, c)) *at = '\0';
}

// Splits text at runs of "=": the key is the first run of other characters, the value the
// next one; anything after the value's closing "=" is ignored. Both point into text.
bool splitPair(char* text, char*& key, char*& value) {
  char* p = text;
  while (*p == '=') ++p;
  if (*p == '\0') return false;
  key = p;
  while (*p != '\0' && *p != '=') ++p;
  if (*p == '\0') return false;  // no "=" after the key: no value
  *p++ = '\0';
  while (*p == '=') ++p;
  if (*p == '\0') return false;
  value = p;
  while (*p != '\0' && *p != '=') ++p;
  *p = '\0';
  return true;
}

const char* fileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void refuseToOpen(const char* path, int fd = -1) {
  const int error = errno;
  if (fd >= 0) ::close(fd);
  throw ConfigRefused{path, 0, std::string("cannot open: ") + std::strerror(error), qvr::Stop::FileStage::Open, error};
}

// A regular file no larger than a configuration can be; otherwise why it is refused.
const char* unsafeFile(const struct stat& st) {
  static_assert(kMaxConfigFileBytes == 65536, "the message below names the limit");
  if (!S_ISREG(st.st_mode)) return fileKind(st.st_mode);
  if (static_cast<std::size_t>(st.st_size) > kMaxConfigFileBytes) return "larger than 65536 bytes";
  return nullptr;
}

[[noreturn]] void refuseUnsafe(const char* path, const char* why, int fd = -1) {
  if (fd >= 0) ::close(fd);
  throw ConfigRefused{path, 0, std::string(why) + ", not read", qvr::Stop::FileStage::Open, 0};
}

enum class LineRead { Line, End, TooLong, NulByte, TooLarge, Error };

// Reads one line into the reader's buffer: the characters before its newline (the newline
// itself dropped). A line of more than 99 characters (a carriage return just before its
// newline aside) or one holding a NUL byte is refused as a whole, never cut into pieces.
LineRead readLine(ConfigReader& r) {
  r.line.fill('\0');
  std::size_t length = 0;
  bool any = false;
  bool overlongCarriageReturn = false;  // the 100th character, if it is a CR
  for (;;) {
    const int c = std::getc(r.stream);
    if (c == EOF) {
      if (std::ferror(r.stream)) return LineRead::Error;
      if (!any) return LineRead::End;
      break;
    }
    any = true;
    if (++r.bytes > kMaxConfigFileBytes) return LineRead::TooLarge;
    if (c == '\n') break;
    if (c == '\0') return LineRead::NulByte;
    if (overlongCarriageReturn) return LineRead::TooLong;
    if (length < kMaxConfigLineLength) {
      r.line[length++] = static_cast<char>(c);
    } else if (c == '\r') {
      overlongCarriageReturn = true;
    } else {
      return LineRead::TooLong;
    }
  }
  return LineRead::Line;
}

}  // namespace

std::FILE* openConfigFile(const char* path) {
  // Looked at before it is opened: opening a FIFO would wait for a writer, and opening a
  // device may do something. Opened without blocking, and looked at again, in case the path
  // changed in between; reads of something that would block then fail instead of waiting.
  struct stat st {};
  if (::stat(path, &st) != 0) refuseToOpen(path);
  if (const char* why = unsafeFile(st)) refuseUnsafe(path, why);
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) refuseToOpen(path);
  if (::fstat(fd, &st) != 0) refuseToOpen(path, fd);
  if (const char* why = unsafeFile(st)) refuseUnsafe(path, why, fd);
  std::FILE* stream = ::fdopen(fd, "r");
  if (stream == nullptr) refuseToOpen(path, fd);
  return stream;
}

ConfigItem nextConfigItem(ConfigReader& reader, const char* header) {
  for (;;) {
    const LineRead read = readLine(reader);
    if (read == LineRead::End) return {ConfigItemKind::EndOfFile};
    ++reader.lineNumber;
    switch (read) {
      case LineRead::Error: return {ConfigItemKind::ReadError};
      case LineRead::TooLong: return {ConfigItemKind::Malformed, nullptr, nullptr, "line longer than 99 characters"};
      case LineRead::NulByte: return {ConfigItemKind::Malformed, nullptr, nullptr, "NUL byte in the line"};
      case LineRead::TooLarge: return {ConfigItemKind::Malformed, nullptr, nullptr, "file larger than 65536 bytes"};
      default: break;
    }
    char* text = reader.line.data();
    cutAtFirst(text, '\r');
    if (header != nullptr && std::strcmp(text, header) == 0) return {ConfigItemKind::Header};
    if (*text == '\0') continue;
    char* key = nullptr;
    char* value = nullptr;
    if (!splitPair(text, key, value)) {
      return {ConfigItemKind::Malformed, nullptr, nullptr, "not a line of the form key = value"};
    }
    trim(key);
    trim(value);
    return {ConfigItemKind::Pair, key, value};
  }
}

char* trim(char* text) {
  if (text == nullptr || *text == '\0') return text;
  std::size_t leading = 0;
  while (isBlank(text[leading])) ++leading;
  std::size_t length = std::strlen(text);
  while (length > 0 && isBlank(text[length - 1])) text[--length] = '\0';
  // A text of white space only is empty now; the leading count then covers all of it.
  if (leading >= length) {
    text[0] = '\0';
    return text;
  }
  std::memmove(text, text + leading, length - leading + 1);
  return text;
}

bool dottedAddress(const char* text, std::uint8_t out[4]) {
  std::uint8_t bytes[4];
  const char* p = text;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0 && *p++ != '.') return false;
    int value = 0, digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) value = value * 10 + (*p - '0');
    if (digits == 0 || digits > 3 || value > 255) return false;
    bytes[octet] = static_cast<std::uint8_t>(value);
  }
  if (*p != '\0') return false;
  std::copy(bytes, bytes + 4, out);
  return true;
}

std::optional<long> wholeNumber(const char* text) { return qvr::parseWholeNumber(text); }

ConfigVerdict itemRefused(const ConfigReader& reader, const ConfigItem& item) {
  if (item.kind == ConfigItemKind::ReadError) return ConfigVerdict::readError(reader.lineNumber, errno);
  return ConfigVerdict::malformed(reader.lineNumber, item.problem != nullptr ? item.problem : "unexpected line");
}

void refuseUnlessAccepted(const ConfigVerdict& verdict, const char* path) {
  if (verdict.isAccepted()) return;
  if (verdict.kind == ConfigVerdict::Kind::ReadError) {
    throw ConfigRefused{path, verdict.line, std::string("cannot read: ") + std::strerror(verdict.error),
                        qvr::Stop::FileStage::Read, verdict.error};
  }
  throw ConfigRefused{path, verdict.line, verdict.problem, qvr::Stop::FileStage::Content, 0};
}

}  // namespace qvr::detail

std::optional<long> qvr::parseWholeNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 0);
  if (end == begin || end != begin + text.size() || errno == ERANGE) return std::nullopt;
  return v;
}
