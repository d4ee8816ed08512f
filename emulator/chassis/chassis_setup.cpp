// A chassis's configuration: its ports' names and addresses, its inputs, and the factory
// chassis an emulator plays by default.
#include "chassis/chassis_setup.h"

#include <cstdio>
#include <string>

namespace emu {

const char* linkName(Link link) { return link == Link::G1 ? "1G" : "100M"; }

std::string Address::text() const { return ip + ":" + std::to_string(port); }

bool parseInputSignal(const std::string& text, InputSignal& signal) {
  if (text == "none") {
    signal = InputSignal{};
    signal.present = false;
    return true;
  }
  unsigned width = 0, height = 0, rate = 0;
  char scan = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%ux%u%c%u%c", &width, &height, &scan, &rate, &tail) != 4) return false;
  if ((scan != 'p' && scan != 'i') || width > 0xFFFF || height > 0xFFFF || rate > 0xFF) return false;
  signal = InputSignal{true, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                       static_cast<std::uint8_t>(rate), scan == 'i'};
  return true;
}

std::array<InputSignal, 16> defaultInputs() {
  // Per port: full HD at 59 Hz (shown as 60), 720p50, 1080i50, and no source.
  const InputSignal perPort[4] = {
      {true, 1920, 1080, 59, false}, {true, 1280, 720, 50, false}, {true, 1920, 1080, 50, true}, {false, 0, 0, 0, false}};
  std::array<InputSignal, 16> inputs;
  for (std::size_t c = 0; c < inputs.size(); ++c) inputs[c] = perPort[c % 4];
  return inputs;
}

namespace {
constexpr int kChassisOn127_0_0 = 126;
}  // namespace

ChassisSetup defaultChassis(int n) {
  ChassisSetup c;
  c.mac[4] = static_cast<std::uint8_t>((1 + n) >> 8);
  c.mac[5] = static_cast<std::uint8_t>((1 + n) & 0xFF);
  // Chassis 0-125 on 127.0.0.2-253, the rest a hundred to each 127.1.k.0/24.
  if (n < kChassisOn127_0_0) {
    c.ports[0].ip = "127.0.0." + std::to_string(2 + 2 * n);
    c.ports[1].ip = "127.0.0." + std::to_string(3 + 2 * n);
  } else {
    const int k = n - kChassisOn127_0_0;
    const std::string net = "127.1." + std::to_string(k / 100) + ".";
    c.ports[0].ip = net + std::to_string(2 + 2 * (k % 100));
    c.ports[1].ip = net + std::to_string(3 + 2 * (k % 100));
  }
  return c;
}

}  // namespace emu
