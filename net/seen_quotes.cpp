#include "net/seen_quotes.h"

#include <cctype>

namespace interbbs {

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The address a MSGID starts with, when it parses: "2:999/1.1@fsxnet 6797d3c1".
bool MsgidFrom(const std::string& msgid, ftn::Address& from) {
  std::string origin = msgid.substr(0, msgid.find(' '));
  std::optional<ftn::Address> address = ftn::ParseAddress(origin);
  if (!address) return false;
  from = *address;
  return true;
}

}  // namespace

const char* QuoteVerdictText(QuoteVerdict verdict) {
  switch (verdict) {
    case QuoteVerdict::kTake: return "taken";
    case QuoteVerdict::kSeenMsgid: return "seen before (MSGID)";
    case QuoteVerdict::kSeenText: return "seen before (board, author and text)";
    case QuoteVerdict::kOwn: return "this door's own";
    case QuoteVerdict::kIgnoredBoard: return "from an ignored board";
    case QuoteVerdict::kRemoved: return "removed by the sysop";
  }
  return "?";
}

SeenQuotes::SeenQuotes(const ftn::Address& own, const std::vector<std::string>& ignoredBoards) : own_(own) {
  for (const std::string& board : ignoredBoards) ignored_.insert(Lower(board));
}

std::string SeenQuotes::Key(const std::string& author, const std::string& board, const Text& quote) {
  return Lower(board) + '\t' + Lower(author) + '\t' + quote.Str();
}

void SeenQuotes::Learn(const wall_history::Event& event) {
  if (event.event == wall_history::kImported) {
    if (std::string msgid = event.Extra("msgid"); !msgid.empty()) msgids_.insert(msgid);
  }
  if (event.origin.author.empty() && event.origin.board.empty()) return;
  std::string key = Key(event.origin.author, event.origin.board, event.quote);
  if (event.event == wall_history::kRemoved) {
    removed_.insert(key);
  } else if (event.event != wall_history::kRefused) {
    texts_.insert(key);
  }
}

QuoteVerdict SeenQuotes::JudgeMessage(const std::string& msgid, const std::string& board) const {
  ftn::Address from;
  // The domain is left out: a tosser may add or drop it on the way.
  if (!msgid.empty() && MsgidFrom(msgid, from)) {
    from.domain.clear();
    ftn::Address own = own_;
    own.domain.clear();
    if (from == own) return QuoteVerdict::kOwn;
  }
  if (ignored_.count(Lower(board))) return QuoteVerdict::kIgnoredBoard;
  if (!msgid.empty() && msgids_.count(msgid)) return QuoteVerdict::kSeenMsgid;
  return QuoteVerdict::kTake;
}

QuoteVerdict SeenQuotes::JudgeQuote(const std::string& msgid, const std::string& author, const std::string& board,
                                    const Text& quote) const {
  std::string key = Key(author, board, quote);
  if (removed_.count(key)) return QuoteVerdict::kRemoved;
  if (msgid.empty() && texts_.count(key)) return QuoteVerdict::kSeenText;
  return QuoteVerdict::kTake;
}

void SeenQuotes::Took(const std::string& msgid, const std::string& author, const std::string& board,
                      const Text& quote) {
  if (!msgid.empty()) msgids_.insert(msgid);
  texts_.insert(Key(author, board, quote));
}

}  // namespace interbbs
