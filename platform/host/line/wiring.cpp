#include "platform/host/line/wiring.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "platform/host/line/charset_codec.h"
#include "platform/host/line/telnet.h"

namespace host {
namespace {

std::string VariableName(int comPort) { return "QUORV_COM" + std::to_string(comPort); }

// The options a wiring may end in, each after a comma, in any letter case. Adding an option
// is one entry here (and a field of LinkOptions that MakeCodecs reads).
struct LinkOption {
  std::string_view name;
  void (*apply)(LinkOptions& options);
  bool namesCharset = false;  // a later one settles what an unknown word guessed
};

constexpr LinkOption kLinkOptions[] = {
    {"telnet", [](LinkOptions& o) { o.telnet = true; }},
    {"raw", [](LinkOptions& o) { o.telnet = false; }},
    {"cp437", [](LinkOptions& o) { o.charset = LineCharset::kCp437; }, true},
    {"utf8", [](LinkOptions& o) { o.charset = LineCharset::kUtf8; }, true},
    {"auto", [](LinkOptions& o) { o.charset = LineCharset::kAuto; }, true},
};

// Other names BBSes write for the caller's character set (a BBS may put its own name for
// it on the door's command line). US-ASCII is a part of CP437.
constexpr LinkOption kCharsetAliases[] = {
    {"utf-8", [](LinkOptions& o) { o.charset = LineCharset::kUtf8; }, true},
    {"ibm437", [](LinkOptions& o) { o.charset = LineCharset::kCp437; }, true},
    {"us-ascii", [](LinkOptions& o) { o.charset = LineCharset::kCp437; }, true},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;  // the names above are lower case
  }
  return true;
}

const LinkOption* FindOption(std::string_view name) {
  for (const LinkOption& option : kLinkOptions) {
    if (SameIgnoringCase(name, option.name)) return &option;
  }
  for (const LinkOption& option : kCharsetAliases) {
    if (SameIgnoringCase(name, option.name)) return &option;
  }
  return nullptr;
}

std::string WiringError(int comPort, std::string_view value) {
  std::string options;
  constexpr size_t kCount = std::size(kLinkOptions);
  for (size_t i = 0; i < kCount; ++i) {
    if (i > 0) options += i + 1 == kCount ? " or " : ", ";
    options += "," + std::string(kLinkOptions[i].name);
  }
  return VariableName(comPort) + "=\"" + std::string(value) + "\" is not a valid wiring; use " +
         TransportForms() + ", optionally followed by " + options;
}

// The transports ,auto may be used on: "listen, or connect or fd with ,telnet".
std::string ProbedTransports() {
  std::string telnetAlready;
  std::string withTelnet;
  for (const Transport* transport : Transports()) {
    if (!transport->doorOwnsLine) continue;
    std::string& list = transport->telnetByDefault ? telnetAlready : withTelnet;
    if (TransportNamed(transport->name) != transport) continue;  // a name told once
    if (!list.empty()) list += " or ";
    list += transport->name;
  }
  if (withTelnet.empty()) return telnetAlready;
  withTelnet += " with ,telnet";
  return telnetAlready.empty() ? withTelnet : telnetAlready + ", or " + withTelnet;
}

// Splits the options off value; *options starts at the first. A path may itself hold a
// comma, so there only trailing ",NAME"s that name an option (or are empty: no word) are
// options; every other target holds no comma, and all after its first comma are options.
std::string_view SplitOptions(const Transport& transport, std::string_view value,
                              std::string_view* options) {
  std::string_view target = value;
  if (transport.targetHoldsCommas) {
    while (true) {
      size_t comma = target.rfind(',');
      if (comma == std::string_view::npos) break;
      std::string_view word = target.substr(comma + 1);
      if (!word.empty() && !FindOption(word)) break;
      target = target.substr(0, comma);
    }
  } else {
    target = value.substr(0, value.find(','));
  }
  *options = target.size() < value.size() ? value.substr(target.size() + 1) : std::string_view();
  return target;
}

// Applies comma-separated options in order; the later of two that disagree wins. An empty
// word (a BBS's placeholder left empty, a doubled comma) is no word. A word that names no
// option is a character set this door does not know (what a BBS writes for a caller it has,
// such as "cbm-ascii"): the caller gets CP437 rather than no door, and *warning says so
// until a character set the door knows is named after it.
void ApplyOptions(std::string_view list, LinkOptions* options, std::string* warning) {
  while (true) {
    size_t comma = list.find(',');
    std::string_view word = list.substr(0, comma);
    if (word.empty()) {
      // No word.
    } else if (const LinkOption* option = FindOption(word)) {
      option->apply(*options);
      if (option->namesCharset) warning->clear();
    } else {
      options->charset = LineCharset::kCp437;
      if (!warning->empty()) *warning += "; ";
      *warning += "charset \"" + std::string(word) + "\" is not known; taken as cp437";
    }
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
}

}  // namespace

std::string ParseWiring(int comPort, std::string_view value, Wiring* wiring) {
  *wiring = Wiring{};
  if (value.empty()) return "";
  const Transport* transport = TransportFor(value);
  if (!transport) return WiringError(comPort, value);
  std::string_view options;
  std::string_view rest = SplitOptions(*transport, value, &options);

  Wiring parsed;
  parsed.transport = transport;
  parsed.options.telnet = transport->telnetByDefault;
  size_t prefix = transport->name.size() + (transport->Bare() ? 0 : 1);  // NAME or NAME:
  std::string_view target = rest.substr(std::min(rest.size(), prefix));
  if (!transport->parse(target, &parsed)) return WiringError(comPort, value);
  if (rest.size() < value.size()) ApplyOptions(options, &parsed.options, &parsed.warning);
  // The probe needs a terminal that answers on a line the door alone speaks on: a BBS's
  // standard I/O or a serial port may pass it through anything (and the answers would be
  // typed at a BBS that never asked).
  if (parsed.options.charset == LineCharset::kAuto && (!parsed.options.telnet || !transport->doorOwnsLine)) {
    return VariableName(comPort) + "=\"" + std::string(value) +
           "\": ,auto works only on a telnet line the door owns (" + ProbedTransports() +
           "); use ,utf8 or ,cp437 here";
  }
  *wiring = parsed;
  return "";
}

std::vector<std::unique_ptr<LinkCodec>> MakeCodecs(const LinkOptions& options, bool doorOwnsLine) {
  std::vector<std::unique_ptr<LinkCodec>> codecs;
  TelnetCodec::Settings telnet{.askTerminal = doorOwnsLine};
  if (options.charset == LineCharset::kAuto) {
    // Telnet's CHARSET answer settles what the probe would otherwise find out.
    auto detect = std::make_unique<AutoCharsetCodec>();
    AutoCharsetCodec* decide = detect.get();
    if (options.telnet) {
      telnet.charsetDecided = [decide](CharsetVerdict verdict) { decide->Decide(verdict); };
      codecs.push_back(std::make_unique<TelnetCodec>(std::move(telnet)));
    }
    codecs.push_back(std::move(detect));
    return codecs;
  }
  if (options.telnet) codecs.push_back(std::make_unique<TelnetCodec>(std::move(telnet)));
  if (options.charset == LineCharset::kUtf8) codecs.push_back(std::make_unique<Utf8CharsetCodec>());
  return codecs;
}

const char* ProcessEnvironment(const char* name) { return std::getenv(name); }

std::string ReadWirings(const EnvironmentLookup& environment,
                        std::array<Wiring, kComPorts>* wirings) {
  int stdioPort = 0;
  for (int port = 1; port <= kComPorts; ++port) {
    const char* value = environment(VariableName(port).c_str());
    Wiring& wiring = (*wirings)[static_cast<size_t>(port - 1)];
    std::string error = ParseWiring(port, value ? value : "", &wiring);
    if (!error.empty()) return error;
    if (!wiring.OnStandardStreams()) continue;
    if (stdioPort != 0) {
      return VariableName(stdioPort) + " and " + VariableName(port) +
             " are both wired to stdio; only one port can be";
    }
    stdioPort = port;
  }
  return "";
}

// Each port on its own: a caller on stdio must not see a message about another port's bad
// value, since a BBS forwards a door's stderr to its caller.
bool AnyPortWiredToStdio(const EnvironmentLookup& environment) {
  for (int port = 1; port <= kComPorts; ++port) {
    const char* value = environment(VariableName(port).c_str());
    Wiring wiring;
    if (ParseWiring(port, value ? value : "", &wiring).empty() && wiring.OnStandardStreams()) return true;
  }
  return false;
}

Link* WiredPorts::Port(int comPort) const {
  if (comPort < 1 || comPort > kComPorts) return nullptr;
  return links[static_cast<size_t>(comPort - 1)].get();
}

void StartLine(Link& link, const Wiring& wiring) {
  const LinkOptions& options = wiring.options;
  // A charset given by the wiring is a fact from the start; an auto line's comes with its
  // verdict.
  if (options.charset == LineCharset::kCp437) link.Facts().SetCharset(CallerCharset::kCp437);
  if (options.charset == LineCharset::kUtf8) link.Facts().SetCharset(CallerCharset::kUtf8);
  link.UseCodecs(MakeCodecs(options, wiring.transport && wiring.transport->doorOwnsLine));
}

const LineFacts* WiredPorts::Facts(int comPort) const {
  Link* link = Port(comPort);
  return link ? &link->Facts() : nullptr;
}

namespace {

// Opens one port's line (or its wait for a caller). Returns "" or the reason.
std::string OpenPort(const Wiring& wiring, std::unique_ptr<Link>* link,
                     std::unique_ptr<CallerWait>* listener, bool (*stopWaiting)()) {
  if (!wiring.transport) return "";
  OpenedLine opened;
  std::string error = wiring.transport->open(wiring, stopWaiting, &opened);
  *link = std::move(opened.link);
  *listener = std::move(opened.wait);
  if (*link) StartLine(**link, wiring);
  return error;
}

}  // namespace

std::string OpenLinks(WiredPorts* ports, const EnvironmentLookup& environment, bool (*stopWaiting)()) {
  *ports = WiredPorts{};
  std::string error = ReadWirings(environment, &ports->wirings);
  if (!error.empty()) return error;
  for (const Wiring& wiring : ports->wirings) {
    if (wiring.OnStandardStreams()) ports->stdio = true;
  }
  for (size_t i = 0; i < ports->wirings.size(); ++i) {
    error = OpenPort(ports->wirings[i], &ports->links[i], &ports->listeners[i], stopWaiting);
    if (!error.empty()) {
      const char* value = environment(VariableName(static_cast<int>(i + 1)).c_str());
      *ports = WiredPorts{};
      return VariableName(static_cast<int>(i + 1)) + "=" + value + ": " + error;
    }
  }
  return "";
}

std::string AwaitCallers(WiredPorts* ports, bool (*stopWaiting)(), AnnounceWait announce) {
  for (size_t i = 0; i < ports->listeners.size(); ++i) {
    std::unique_ptr<CallerWait>& listener = ports->listeners[i];
    if (!listener) continue;
    int comPort = static_cast<int>(i + 1);
    if (announce) {
      announce("COM" + std::to_string(comPort) + " waiting for a caller on " + listener->BoundAddress());
    }
    std::string error;
    ports->links[i] = listener->Accept(stopWaiting, &error);
    listener.reset();
    if (!ports->links[i]) return "COM" + std::to_string(comPort) + ": " + error;
    StartLine(*ports->links[i], ports->wirings[i]);
  }
  return "";
}

std::string OpenPortLine(WiredPorts* ports, int comPort, const Wiring& wiring, bool (*stopWaiting)(),
                         AnnounceWait announce) {
  auto i = static_cast<size_t>(comPort - 1);
  ports->links[i].reset();
  ports->listeners[i].reset();
  ports->wirings[i] = wiring;
  std::string error = OpenPort(wiring, &ports->links[i], &ports->listeners[i], stopWaiting);
  if (error.empty() && ports->listeners[i]) error = AwaitCallers(ports, stopWaiting, announce);
  if (!error.empty()) {
    ports->links[i].reset();
    ports->listeners[i].reset();
    ports->wirings[i] = Wiring{};
    return error;
  }
  if (wiring.OnStandardStreams()) ports->stdio = true;
  return "";
}

std::string BuildLinks(WiredPorts* ports, const EnvironmentLookup& environment,
                       bool (*stopWaiting)(), AnnounceWait announce) {
  std::string error = OpenLinks(ports, environment, stopWaiting);
  if (error.empty()) error = AwaitCallers(ports, stopWaiting, announce);
  return error;
}

}  // namespace host
