// The door log: one line per event (a session's start and end, every fault) so that a door a
// BBS started, whose stderr belongs to the caller, is never silent to the sysop.
//
// Where: a file when the sysop names one (--log PATH, else QUORV_LOG), else syslog (ident
// "quorvdoor", facility user). Never both: a sysop who names a file reads that file. A file
// is opened for each line with O_APPEND, locked (flock) and written with one write(), so
// many nodes share one file and every line stays whole. Only a regular file is taken, opened
// without waiting and through no link another user made; the lock is waited for a bounded
// time, and a signal ends that wait. A file that cannot be written (refused, its lock held,
// full, past the file-size limit) never stops the door: the door says so once in syslog and
// sends its lines there instead. A file the door makes is 0600.
//
// Syslog lines are RFC 3164 datagrams sent without blocking to /dev/log, or to the unix
// datagram socket QUORV_SYSLOG_SOCKET names (for tests); with no daemon listening they are
// dropped at no cost.
//
// A file line:   2024-05-01 12:34:56 node 3 pid 1234 start version=1.0.0 caller="Gail Gapper" ...
// A syslog line: <14>May  1 12:34:56 quorvdoor[1234]: node 3 start version=1.0.0 ...
// The node is "-" until the drop file has told it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

struct LogSettings {
  std::string file;          // empty: syslog
  std::string syslogSocket;  // empty: /dev/log
  std::string ident = "quorvdoor";
};

// The settings from the launch: logOption (--log) wins over QUORV_LOG; QUORV_SYSLOG_SOCKET.
LogSettings LogSettingsFromEnvironment(const std::string& logOption);
// Starts logging (nothing is written before: tools that run the door's start-up log nothing).
void LogConfigure(const LogSettings& settings);
const LogSettings& LogCurrentSettings();

// Event words.
inline constexpr const char* kLogStart = "start";
inline constexpr const char* kLogEnd = "end";
inline constexpr const char* kLogFault = "fault";
// Something the sysop set is not as the door can use it; the door goes on without it.
inline constexpr const char* kLogWarning = "warning";

void LogSetNode(int node);
// Writes one event. text is UTF-8; line ends in it are made blanks, so one event is one line.
void LogEvent(const char* event, std::string_view text);
// The same for a text the door keeps in code page 437 (its messages), shown as UTF-8 with
// the leading "■ " of a door message left out.
void LogFaultCp437(std::string_view cp437Message);
// A code page 437 text as UTF-8, control bytes made blanks.
std::string LogTextFromCp437(std::string_view cp437);

// The session's end, said once by the program's end: how the door ended is the first reason
// noted ("answered no", "quote saved", "hang-up", "time limit", "inactivity", "sysop F9",
// "signal", "start-up fault", "error"); the minutes online and the line are noted by the door
// as it goes.
void LogNoteEndReason(const char* how);
// The quote the caller saved and its author as the wall's history names them (UTF-8), named
// on the end line so a sysop can tie a quote on the wall to its session.
void LogNoteSavedQuote(const std::string& quote, const std::string& author = "");
void LogNoteMinutesOnline(int minutes);
// What the line learnt of the caller's terminal by the end ("utf8 100x30 xterm-256color"):
// a telnet client tells its window and type a moment after the start line was written.
void LogNoteTerminal(const std::string& facts);
void LogNoteLine(const std::string& line);
const std::string& LogNotedLine();
// The session, begun by the door as it runs, before anything can fail: from then on it ends
// in the log however it ends, and its first line is a start line. The start-up folder (the
// wall's) is taken now. early is what the start line says when the door stops before it
// knows the call (a start-up fault): the version.
void LogSessionBegin(std::string_view early);
// The start line with what the door knows of the call, the start-up folder added at its end
// (folder="/abs/path"; the folder of now if the session was not begun). Said once.
void LogSessionStart(std::string_view text);
// The end line, once, for a session begun or started; nothing otherwise (tools, tests).
void LogSessionEnd(int exitCode, bool runtimeError);

// The doctor's questions: where the lines go, as a sentence; and "" when a line can be
// written there now, else why not. Logging starts only with LogConfigure (the door), so a
// tool asks about the settings it would give, LogSettingsFromEnvironment(option).
std::string DescribeLogDestination(const LogSettings& settings = LogCurrentSettings());
std::string CheckLogWritable(const LogSettings& settings = LogCurrentSettings());

// The parts of a line, for tests: "node 3 pid 1234 start text" after the time.
std::string LogFileLine(std::time_t when, int node, int pid, const char* event, std::string_view text);
std::string LogSyslogLine(std::time_t when, const std::string& ident, int node, int pid, const char* event,
                          std::string_view text);
// A value for key="..." fields: quotes and backslashes escaped, control bytes made blanks.
std::string LogQuoted(std::string_view value);
// The drop of the test state (settings, node, noted end) between unit tests.
void LogReset();
