#include "platform/host/line/launch_line.h"

namespace host {
namespace {

constexpr std::string_view kDoor32 = "door32";

bool NamesDoor32(std::string_view text) {
  return text.substr(0, kDoor32.size()) == kDoor32 &&
         (text.size() == kDoor32.size() || text[kDoor32.size()] == ',');
}

// ParseWiring for --line: "door32" is the handle given, and errors name the option.
std::string ParseLine(std::string_view text, int comPort, int handle, Wiring* wiring) {
  std::string value(text);
  if (NamesDoor32(text)) value = "fd:" + std::to_string(handle) + std::string(text.substr(kDoor32.size()));
  std::string error = ParseWiring(comPort, value, wiring);
  if (error.empty()) return "";
  constexpr std::string_view kInvalid = " is not a valid wiring";
  size_t at = error.find(kInvalid);
  if (at == std::string::npos) return error;
  return "--line \"" + std::string(text) + "\"" + error.substr(at) + "; or door32 for the DOOR32.SYS handle";
}

}  // namespace

std::string LineOptionForms() { return TransportForms(", ") + " or " + std::string(kDoor32); }

std::string CheckLineOption(std::string_view text) {
  Wiring wiring;
  return ParseLine(text, 1, 0, &wiring);
}

std::string ChooseCallerLine(const CallerLineRequest& request, std::string_view lineOption,
                             const EnvironmentLookup& environment, LineChoice* choice) {
  *choice = LineChoice{};
  if (request.port < 1 || request.port > kComPorts) {
    choice->local = true;
    return "";
  }
  if (!lineOption.empty()) {
    if (NamesDoor32(lineOption) && !(request.door32 && request.handle >= 0)) {
      return "--line " + std::string(lineOption) + ": the drop file is not a DOOR32.SYS naming a handle";
    }
    return ParseLine(lineOption, request.port, request.handle, &choice->wiring);
  }
  std::string variable = "QUORV_COM" + std::to_string(request.port);
  const char* value = environment(variable.c_str());
  if ((value && *value) || !request.startedByBbs) {
    choice->fromEnvironment = true;
    return ParseWiring(request.port, value ? value : "", &choice->wiring);
  }
  // Handles 0-2 are the door's own standard streams, never a socket handed down: a BBS that
  // puts its caller on stdio may still write one there (Mystic on Unix writes 1).
  if (request.door32 && request.commType == 2 && request.handle > 2) {
    return ParseWiring(request.port, "fd:" + std::to_string(request.handle), &choice->wiring);
  }
  return ParseWiring(request.port, "stdio", &choice->wiring);
}

std::string DescribeLine(const LineChoice& choice) {
  if (choice.local) return "local";
  const Wiring& w = choice.wiring;
  if (!w.transport) return "unwired";
  // The caller's character set is named when it is not the default, CP437.
  std::string_view charset = w.options.charset == LineCharset::kUtf8   ? " utf8"
                             : w.options.charset == LineCharset::kAuto ? " auto"
                                                                       : "";
  std::string_view protocol = w.options.telnet ? " telnet" : w.transport->namesRaw ? " raw" : "";
  return w.transport->describe(w) + std::string(protocol) + std::string(charset);
}

}  // namespace host
