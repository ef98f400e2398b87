#include "net/quote_send.h"

#include <optional>

#include "base/cp437.h"
#include "base/log.h"
#include "ftn/outbound.h"

namespace interbbs {

SendResult SendSavedQuote(const settings::InterBbsSettings& interBbs, const Text& bbsName, const Text& author,
                          const Text& quote) {
  SendResult result;
  if (!settings::InterBbsJoined(interBbs)) return result;
  result.joined = true;
  std::optional<ftn::Address> address = ftn::ParseAddress(interBbs.Address.Value);
  std::optional<ftn::Address> uplink = ftn::ParseAddress(interBbs.Uplink.Value);
  if (!address || !uplink) {
    result.note = "quote not sent to other boards: [InterBBS] " +
                  (address ? "Uplink=" + interBbs.Uplink.Value : "Address=" + interBbs.Address.Value) +
                  " is not an FTN address such as 2:999/1.1";
    return result;
  }
  ftn::OutboundLink link;
  link.area = interBbs.Area.Value;
  link.address = *address;
  link.uplink = *uplink;
  link.password = interBbs.Password.Value;
  link.folder = interBbs.Outbound.Value;
  // quorv.ini is the sysop's UTF-8 text; packets carry CP437, as the wall does.
  link.origin = Cp437FromUtf8(interBbs.Origin.Value);
  ftn::OutboundQuote out;
  out.author = author.Str();
  out.board = interBbs.Source.Value.empty() ? bbsName.Str() : Cp437FromUtf8(interBbs.Source.Value);
  out.quote = quote.Str();
  ftn::OutboundWrite written = ftn::WriteIbolPacket(link, out);
  if (!written.ok) {
    result.note = "quote not sent to other boards: " + written.error + ": " + LogTextFromCp437(quote.View());
    return result;
  }
  result.sent = true;
  result.note = "quote sent to other boards: " + written.path + " (MSGID " + written.msgid + ")";
  return result;
}

}  // namespace interbbs
