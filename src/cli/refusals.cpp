/*
 * Writes the tool's refusal messages to the stream it is given, each a fixed line with the refused
 * text and, where one applies, its limit; nothing here decides whether to refuse.
 */
#include "cli/refusals.h"

#include "qvr/settings.h"

namespace cli {

void printInputRefused(std::FILE* out) { std::fputs("\n\nPlease select a valid channel(0-15)\n", out); }

void printAddressTooLong(std::FILE* out, const std::string& ip) {
  std::fprintf(out, "The IP address \"%s\" is too long: at most %zu characters\n", ip.c_str(), kAddressTextMax);
}

void printNameTooLong(std::FILE* out, const std::string& name) {
  std::fprintf(out, "The program name \"%s\" is too long: at most %d bytes\n", name.c_str(), qvr::kProgramNameMax);
}

void printFileFormat(std::FILE* out) { std::fputs("Please write the configuration file in the correct format\n", out); }

}  // namespace cli
