// The lines the tool prints when it refuses what it was given, before anything is sent.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace cli {

// The longest -i the tool takes as an address's text, as the device endpoint holds it.
inline constexpr std::size_t kAddressTextMax = 17;

void printInputRefused(std::FILE* out);                          // a channel outside 0-15
void printAddressTooLong(std::FILE* out, const std::string& ip);   // more than an endpoint holds
void printNameTooLong(std::FILE* out, const std::string& name);    // a program name over the block's
void printFileFormat(std::FILE* out);                              // after a file that was not accepted

}  // namespace cli
