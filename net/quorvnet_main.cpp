// quorvnet: the wall's side of InterBBS, for the tosser's or mailer's hook and for cron. toss
// reads what the board's tosser left for the door into the wall; status says what is set and
// what waits.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit_codes.h"
#include "base/log.h"
#include "base/posix_facts.h"
#include "base/program_options.h"
#include "ftn/inbound.h"
#include "ftn/outbound.h"
#include "net/wall_toss.h"
#include "platform/textfile.h"
#include "settings/quorv_ini.h"
#include "wall/wall_history.h"
#include "wall/wall_owner.h"

namespace {

constexpr ProgramHelp kHelp{
    "quorvnet", "toss [CONFIG] | status [CONFIG]",
    "The quote wall's share of InterBBS one-liners: the quotes of other boards,\n"
    "carried as FTN echomail by the board's own tosser and mailer.\n"
    "  toss [CONFIG]    read every packet the tosser left for the door in\n"
    "                   [InterBBS] Inbound= of quorv.ini beside CONFIG (default\n"
    "                   ./quorv.cfg) and add their quotes at the bottom of the\n"
    "                   wall quorv.dat beside CONFIG, each once; unreadable\n"
    "                   packets go to bad/ in that folder\n"
    "  status [CONFIG]  print the InterBBS settings, what waits in Inbound= and\n"
    "                   Outbound=, and what the last toss did\n"
    "Each quote taken or not, and why, goes to the door's log (syslog unless\n"
    "QUORV_LOG names a file) and to standard output. Run as root, it works as the\n"
    "wall's owner (the first owner other than root on the way to the wall), so\n"
    "what it makes is that user's.\n"
    "Exit code: 0 done (bad packets moved aside included); 1 a usage error, the\n"
    "board has not joined, the folder or the wall could not be used.\n"};

constexpr const char* kLogInterBbs = "interbbs";
// A door's save holds the wall's lock for milliseconds; a lock held longer than this is a
// stuck program, and the packets simply wait for the next toss.
constexpr int64_t kLockWaitMillis = 30'000;

std::string Folder(const std::string& config) {
  size_t slash = config.rfind('/');
  return slash == std::string::npos ? "" : config.substr(0, slash + 1);
}

// Where the door keeps its wall: the start-up folder, beside its configuration.
Text WallBeside(const std::string& config) { return Text(Folder(config) + "quorv.dat"); }

std::string WallHost(const Text& wall) {
  std::string host;
  if (ResolveLinks(wall, host) != 0 || host.empty()) host = wall.Str();
  return host;
}

int Toss(const std::string& config, const settings::QuorvSettings& ini) {
  interbbs::TossSettings toss;
  std::string why;
  if (!interbbs::TossSettingsOf(ini.InterBbs, toss, why)) {
    std::fprintf(stderr, "quorvnet: %s (%s)\n", why.c_str(), ini.Path.c_str());
    return kExitBadUsage;
  }
  toss.exportJson = ini.Export.Json.Value;
  toss.exportHtml = ini.Export.Html.Value;
  int64_t start = MonotonicMillis();
  toss.busy = [start] {
    if (MonotonicMillis() - start > kLockWaitMillis) return false;
    usleep(20'000);
    return true;
  };
  Text wall = WallBeside(config);
  time_t now = wall_history::Now();
  interbbs::TossResult result = interbbs::TossIntoWall(wall, toss, now);
  for (const std::string& note : result.notes) {
    std::printf("%s\n", note.c_str());
    LogEvent(kLogInterBbs, note);
  }
  for (const std::string& fault : result.faults) {
    std::fprintf(stderr, "quorvnet: %s\n", fault.c_str());
    LogEvent(kLogFault, fault);
  }
  std::string summary = interbbs::TossSummary(result, now);
  std::printf("%s\n", summary.c_str());
  LogEvent(kLogInterBbs, "toss " + summary);
  if (!interbbs::WriteTossRecord(WallHost(wall), summary, why)) {
    std::fprintf(stderr, "quorvnet: the toss's record cannot be written: %s\n", why.c_str());
  }
  using State = ftn::InboundReport::State;
  return result.scan.state == State::kFailed || result.wallFailed ? kExitBadUsage : kExitOk;
}

std::string Shown(const settings::Setting<std::string>& setting) {
  return setting.Value.empty() ? "(not set)" : setting.Value;
}

int Status(const std::string& config, const settings::QuorvSettings& ini) {
  const settings::InterBbsSettings& net = ini.InterBbs;
  std::printf("Settings: %s%s\n", ini.Path.c_str(), ini.Read ? "" : " (not there)");
  std::printf("  Area     %s\n  Address  %s\n  Uplink   %s\n  Password %s\n", Shown(net.Area).c_str(),
              Shown(net.Address).c_str(), Shown(net.Uplink).c_str(), net.Password.Value.empty() ? "(not set)" : "set");
  std::printf("  Outbound %s\n  Inbound  %s\n  Source   %s\n  Origin   %s\n", Shown(net.Outbound).c_str(),
              Shown(net.Inbound).c_str(), net.Source.Value.empty() ? "(the configuration's BBS name)" : net.Source.Value.c_str(),
              net.Origin.Value.empty() ? "(the board name sent)" : net.Origin.Value.c_str());
  std::string ignored;
  for (const std::string& board : net.Ignore.Value) ignored += (ignored.empty() ? "" : ", ") + board;
  std::printf("  Ignore   %s\n", ignored.empty() ? "(none)" : ignored.c_str());
  std::printf("Joined: %s\n", settings::InterBbsJoined(net) ? "yes" : "no: Area, Address, Uplink, Outbound and Inbound are all needed");
  if (!net.Inbound.Value.empty()) {
    std::optional<ftn::Address> address = ftn::ParseAddress(net.Address.Value);
    if (!address) {
      std::printf("Inbound: the address %s does not parse, so its flow files cannot be named\n", net.Address.Value.c_str());
    } else {
      ftn::InboundStatus in = ftn::InboundFolderStatus(net.Inbound.Value, *address);
      if (!in.ok) {
        std::printf("Inbound: %s\n", in.error.c_str());
      } else {
        std::printf("Inbound: %zu flow %s naming %zu %s, %zu %s laid in the folder, %zu in bad/%s\n", in.flowFiles,
                    in.flowFiles == 1 ? "file" : "files", in.flowPackets, in.flowPackets == 1 ? "packet" : "packets",
                    in.laidPackets, in.laidPackets == 1 ? "packet" : "packets", in.bad, in.busy ? "; busy now" : "");
      }
    }
  }
  if (!net.Outbound.Value.empty()) {
    ftn::OutboundStatus out = ftn::OutboundFolderStatus(net.Outbound.Value);
    if (!out.ok) {
      std::printf("Outbound: %s\n", out.error.c_str());
    } else {
      std::printf("Outbound: %zu %s the tosser has not taken yet\n", out.packets, out.packets == 1 ? "packet" : "packets");
    }
  }
  TextFile record;
  Text line;
  std::string file = interbbs::TossRecordFileOf(WallHost(WallBeside(config)));
  if (file.size() <= static_cast<size_t>(Text::kCapacity) && record.OpenRead(Text(file)) == 0) {
    record.ReadLine(line);
    record.Close();
  }
  std::printf("Last toss: %s\n", line.Empty() ? "none recorded" : line.Str().c_str());
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options = ReadProgramOptions(argc, argv, kHelp);
  if (options.exitCode >= 0) return options.exitCode;
  char** args = options.Argv();
  int count = options.Argc();
  if (count < 2 || count > 3 || (std::strcmp(args[1], "toss") != 0 && std::strcmp(args[1], "status") != 0)) {
    std::fprintf(stderr, "quorvnet: say toss or status, and at most one configuration (see quorvnet --help)\n");
    return kExitBadUsage;
  }
  std::string config = count == 3 ? args[2] : "quorv.cfg";
  // Run as root (cron's, a tosser's hook), every file is touched as the wall's owner, as
  // quorvsysop does: the folders are the BBS user's, who could plant links there for root to
  // follow, and what a toss makes (the wall, its history, quorv.dat.toss, bad/) must stay theirs.
  wall_owner::ActingAs as(WallBeside(config), "quorvnet");
  LogConfigure(LogSettingsFromEnvironment(""));
  if (!as.Error().empty()) {
    std::fprintf(stderr, "quorvnet: %s\n", as.Error().c_str());
    LogEvent(kLogFault, as.Error());
    return kExitBadUsage;
  }
  if (as.Acting()) {
    const wall_owner::Owner& owner = as.ActingOwner();
    std::string note = "run as root: working as the wall's owner, " + owner.name +
                       (owner.name.starts_with("uid ") ? "" : " (uid " + std::to_string(owner.uid) + ")");
    std::printf("%s\n", note.c_str());
    LogEvent(kLogInterBbs, note);
  }
  settings::QuorvSettings ini = settings::ReadSettingsBeside(config);
  for (const std::string& warning : ini.Warnings) std::fprintf(stderr, "quorvnet: %s\n", warning.c_str());
  return std::strcmp(args[1], "toss") == 0 ? Toss(config, ini) : Status(config, ini);
}
