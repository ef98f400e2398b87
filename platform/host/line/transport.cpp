#include "platform/host/line/transport.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

#include "platform/host/line/wiring.h"

namespace host {

// Each row is defined in its transport's own file.
extern const Transport kListenTransport;
extern const Transport kConnectTransport;
extern const Transport kUnixConnectTransport;
extern const Transport kFdTransport;
extern const Transport kStdioTransport;
extern const Transport kDeviceTransport;

namespace {

// The transports, in the order usage text and errors list them. Adding one is its file and
// one entry here.
constexpr const Transport* kTransports[] = {
    &kListenTransport, &kConnectTransport, &kUnixConnectTransport, &kFdTransport, &kStdioTransport,
    &kDeviceTransport,
};

std::vector<const Transport*>& Registry() {
  static std::vector<const Transport*> rows(std::begin(kTransports), std::end(kTransports));
  return rows;
}

}  // namespace

std::span<const Transport* const> Transports() { return Registry(); }

const Transport* TransportFor(std::string_view value) {
  const Transport* found = nullptr;
  for (const Transport* transport : Transports()) {
    std::string_view name = transport->name;
    if (value.substr(0, name.size()) != name) continue;
    std::string_view after = value.substr(name.size());
    // A bare word ends the value or comes before its options; any other name is NAME:.
    if (transport->Bare() ? !after.empty() && after.front() != ',' : after.substr(0, 1) != ":") continue;
    if (transport->targetBegins.empty()) {
      if (!found) found = transport;
    } else if (after.substr(1).starts_with(transport->targetBegins)) {
      return transport;  // the row that says which targets are its own comes first
    }
  }
  return found;
}

const Transport* TransportNamed(std::string_view name) {
  for (const Transport* transport : Transports()) {
    if (transport->name == name) return transport;
  }
  return nullptr;
}

std::string TransportForms(std::string_view lastSeparator) {
  std::string forms;
  std::span<const Transport* const> all = Transports();
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) forms += i + 1 == all.size() ? lastSeparator : ", ";
    forms += all[i]->form;
  }
  return forms;
}

TransportRegistration::TransportRegistration(const Transport& transport) : transport_(&transport) {
  Registry().push_back(transport_);
}

TransportRegistration::~TransportRegistration() {
  // The latest registration of the row goes; one made earlier still holds.
  auto& rows = Registry();
  auto last = std::find(rows.rbegin(), rows.rend(), transport_);
  if (last != rows.rend()) rows.erase(std::next(last).base());
}

bool ParseDecimal(std::string_view text, long max, long* number) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > max) return false;
  *number = value;
  return true;
}

bool ParseEndpoint(std::string_view text, bool bareAllowed, long minPort, std::string* address,
                   uint16_t* port) {
  std::string_view host;
  std::string_view service;
  if (text.substr(0, 1) == "[") {
    size_t close = text.find(']');
    if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return false;
    host = text.substr(1, close - 1);
    service = text.substr(close + 2);
  } else if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    service = text.substr(colon + 1);
  } else if (bareAllowed) {
    host = kDefaultListenAddress;
    service = text;
  } else {
    return false;
  }
  long number = 0;
  if (host.empty() || !ParseDecimal(service, 65535, &number) || number < minPort) return false;
  *address = std::string(host);
  *port = static_cast<uint16_t>(number);
  return true;
}

}  // namespace host
