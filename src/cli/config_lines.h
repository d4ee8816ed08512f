// Key-value configuration lines: the reader shared by the network (-u) and streaming (-U)
// files. One "key = value" per line, blanks around both ignored, empty lines skipped, and
// an optional section header line.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// The line a reader works in: cleared before every read, at most 99 characters a read.
using ConfigLine = std::array<char, 100>;

enum class ConfigItemKind { EndOfFile, Header, Pair, Malformed, ReadError };

struct ConfigItem {
  ConfigItemKind kind;
  char* key = nullptr;    // Pair only: trimmed, inside the line, valid until the next read
  char* value = nullptr;
};

// Opens path for reading as text; on failure reports the system error on standard error
// after "fopen fail\n" and ends the process with status 1.
std::FILE* openConfigFile(const char* path);

// The next item of stream. header is the section header text the caller recognises, or
// nullptr. A malformed line or a read error is returned as such, for the caller to refuse.
ConfigItem nextConfigItem(std::FILE* stream, const char* header, ConfigLine& line);

// Removes leading and trailing white space of text in place; returns text.
char* trim(char* text);

// A dotted address value: split at runs of ".", the first four parts each converted as a
// decimal number (atoi) of which the low 8 bits form one byte, first part first. False
// when the text has fewer than four parts.
bool dottedAddress(const char* text, std::uint8_t out[4]);

// What a file parser makes of a whole file.
enum class ConfigVerdict { Accepted, Malformed, ReadError };

// Ends the process for a file that was not accepted: the format message (and for a read
// error the system's reason on standard error), status 1.
void refuseUnlessAccepted(ConfigVerdict verdict, const char* path);

// The refusal of a file that is not in the expected format: the message, status 1.
[[noreturn]] void rejectConfigFile();
// The same after a read error, which is also reported on standard error.
[[noreturn]] void rejectUnreadableConfigFile(const char* path);
