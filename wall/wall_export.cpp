#include "wall/wall_export.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/cp437.h"
#include "settings/quorv_ini.h"
#include "wall/export_file.h"

namespace {

using nlohmann::json;

constexpr char32_t kReplacement = 0xFFFD;

// Calls each with every code point of utf8; a byte that starts no valid sequence (a stray
// continuation, an overlong form, a surrogate, past U+10FFFF, cut short) is one U+FFFD.
template <typename Each>
void ForEachCodePoint(std::string_view utf8, Each each) {
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    const int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    char32_t code = more == 0 ? lead : more == 1 ? (lead & 0x1F) : more == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = more >= 0 && i + static_cast<size_t>(more) < utf8.size();
    for (int k = 1; valid && k <= more; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (valid && (code < kSmallest[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (valid) {
      each(code);
      i += static_cast<size_t>(more) + 1;
    } else {
      each(kReplacement);
      ++i;
    }
  }
}

std::string CleanUtf8(std::string_view utf8) {
  std::string out;
  ForEachCodePoint(utf8, [&](char32_t code) { AppendUtf8(out, code); });
  return out;
}

// A text as JSON: null when empty, so "not known" reads the same for every field.
json TextOrNull(std::string_view utf8) { return utf8.empty() ? json(nullptr) : json(CleanUtf8(utf8)); }

json TimeOrNull(const std::optional<int64_t>& seconds) {
  if (!seconds) return nullptr;
  std::string iso = IsoUtcTime(*seconds);
  return iso.empty() ? json(nullptr) : json(iso);
}

// nlohmann reports bad UTF-8 by throwing; the texts were cleaned, and replace keeps the
// dump from throwing whatever comes.
std::string Document(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void AppendHtmlCharacter(std::string& out, char32_t code) {
  switch (code) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&#39;"; return;
    default: break;
  }
  // A control character is no text a page can show, and a reference to one is an error.
  if (code < 0x20 || (code >= 0x7F && code < 0xA0)) code = kReplacement;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else {
    out += "&#" + std::to_string(static_cast<uint32_t>(code)) + ";";
  }
}

std::string HtmlOfUtf8(std::string_view utf8) {
  std::string out;
  ForEachCodePoint(utf8, [&](char32_t code) { AppendHtmlCharacter(out, code); });
  return out;
}

std::string HtmlOfCp437(std::string_view cp437) {
  std::string out;
  for (unsigned char byte : cp437) AppendHtmlCharacter(out, Cp437ToUnicode(byte));
  return out;
}

}  // namespace

std::vector<WallExportLine> WallExportLinesOf(const WallLines& wall) {
  std::vector<WallExportLine> lines;
  for (int k = 1; k <= kQuoteCount; ++k) {
    if (wall.line[k].Length() == 0) continue;
    WallExportLine line;
    line.Line = k;
    line.Quote = wall.line[k];
    lines.push_back(line);
  }
  return lines;
}

std::string IsoUtcTime(int64_t seconds) {
  // The years ISO 8601 writes in four digits: 0000-01-01 to 9999-12-31.
  constexpr int64_t kFirst = -62167219200;
  constexpr int64_t kLast = 253402300799;
  if (seconds < kFirst || seconds > kLast) return "";
  return wall_history::IsoTime(static_cast<std::time_t>(seconds));
}

std::string WallJson(const std::vector<WallExportLine>& lines) {
  json list = json::array();
  for (const WallExportLine& line : lines) {
    list.push_back({{"line", line.Line},
                    {"text", Cp437ToUtf8(line.Quote.View())},
                    {"author", TextOrNull(line.Author)},
                    {"board", TextOrNull(line.Board)},
                    {"time", TimeOrNull(line.Time)}});
  }
  return Document({{"lines", list}});
}

std::string WallHistoryJson(const std::vector<WallExportEvent>& events) {
  json list = json::array();
  for (const WallExportEvent& event : events) {
    list.push_back({{"event", TextOrNull(event.Event)},
                    {"time", TimeOrNull(event.Time)},
                    {"author", TextOrNull(event.Author)},
                    {"board", TextOrNull(event.Board)},
                    {"node", event.Node ? json(*event.Node) : json(nullptr)},
                    {"text", TextOrNull(event.Quote)},
                    {"reason", TextOrNull(event.Reason)}});
  }
  return Document({{"history", list}});
}

std::string WallHtml(const std::vector<WallExportLine>& lines) {
  std::string out = "<ul class=\"quorv-wall\">\n";
  for (const WallExportLine& line : lines) {
    out += "<li class=\"quorv-line\"><span class=\"quorv-text\">" + HtmlOfCp437(line.Quote.View()) + "</span>";
    if (!line.Author.empty()) out += " <span class=\"quorv-author\">" + HtmlOfUtf8(line.Author) + "</span>";
    if (!line.Board.empty()) {
      out += (line.Imported && !line.Author.empty() ? "@" : " ") + std::string("<span class=\"quorv-board\">") +
             HtmlOfUtf8(line.Board) + "</span>";
    }
    if (std::string iso = line.Time ? IsoUtcTime(*line.Time) : ""; !iso.empty()) {
      out += " <time class=\"quorv-time\" datetime=\"" + iso + "\">" + iso + "</time>";
    }
    out += "</li>\n";
  }
  out += "</ul>\n";
  return out;
}

namespace {

std::optional<int64_t> SecondsOf(const std::string& iso) {
  time_t when = 0;
  if (iso.empty() || !wall_history::ParseIsoTime(iso, when)) return std::nullopt;
  return static_cast<int64_t>(when);
}

std::optional<int> NodeOf(const std::string& node) {
  if (node.empty() || node.size() > 9 || node.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(node);
}

}  // namespace

std::vector<WallExportLine> WallExportLinesOf(const WallLines& wall, const wall_history::WallOrigins& origins) {
  std::vector<WallExportLine> lines = WallExportLinesOf(wall);
  for (WallExportLine& line : lines) {
    const wall_history::Origin& origin = origins[static_cast<size_t>(line.Line)];
    if (!origin.known) continue;
    line.Author = origin.author;
    line.Board = origin.board;
    line.Imported = origin.imported;
    line.Time = SecondsOf(origin.posted);
  }
  return lines;
}

std::vector<WallExportEvent> WallExportEventsOf(const std::vector<wall_history::Event>& events) {
  std::vector<WallExportEvent> out;
  out.reserve(events.size());
  for (const wall_history::Event& event : events) {
    WallExportEvent e;
    e.Event = event.event;
    e.Time = SecondsOf(event.time);
    e.Author = event.origin.author;
    e.Board = event.origin.board;
    e.Node = NodeOf(event.origin.node);
    e.Quote = Cp437ToUtf8(event.quote.View());
    e.Reason = event.Extra("why");
    out.push_back(std::move(e));
  }
  return out;
}

WallExportPaths WallExportsFor(std::string_view configPath) {
  settings::QuorvSettings read = settings::ReadSettingsBeside(configPath);
  return {read.Export.Json.Value, read.Export.Html.Value};
}

std::vector<std::string> ExportChangedWall(const WallExportPaths& paths, const WallLines& wall,
                                           const std::string& wallHostFile) {
  if (paths.Json.empty() && paths.Html.empty()) return {};
  wall_history::WallOrigins origins = wall_history::Attribute(wall, wall_history::RecentEvents(wallHostFile));
  return WriteWallExports(paths, WallExportLinesOf(wall, origins));
}

std::vector<std::string> WriteWallExports(const WallExportPaths& paths, const std::vector<WallExportLine>& lines) {
  std::vector<std::string> failures;
  struct Export {
    const char* kind;
    const std::string& path;
    std::string (*render)(const std::vector<WallExportLine>&);
  };
  const Export exports[] = {{"JSON", paths.Json, WallJson}, {"HTML", paths.Html, WallHtml}};
  for (const Export& e : exports) {
    if (e.path.empty()) continue;
    std::string why;
    if (!ReplaceExportFile(e.path, e.render(lines), why)) failures.push_back(std::string(e.kind) + " export " + e.path + ": " + why);
  }
  return failures;
}
