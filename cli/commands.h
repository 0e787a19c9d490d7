// The commands of ovctl. Each takes its arguments (without the command words),
// writes its output to `out` and its error messages to `err`, and answers the
// process exit code: 0 success, 1 failure, 2 usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ovctl {

using Args = std::vector<std::string>;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// ovctl reg query|add|delete|export|import ...
int RunReg(const Args& args, std::ostream& out, std::ostream& err);
// ovctl drives
int RunDrives(const Args& args, std::ostream& out, std::ostream& err);
// ovctl setup [--working-dir DIR] ...
int RunSetup(const Args& args, std::ostream& out, std::ostream& err);
// ovctl snapshot --local
int RunSnapshot(const Args& args, std::ostream& out, std::ostream& err);
// ovctl list | ls [ID] | info ID | next [--added|--deleted] [--after ID], the
// last three with [--from N --to N] [--full]; all with [--json]
int RunList(const Args& args, std::ostream& out, std::ostream& err);
int RunLs(const Args& args, std::ostream& out, std::ostream& err);
int RunInfo(const Args& args, std::ostream& out, std::ostream& err);
int RunNext(const Args& args, std::ostream& out, std::ostream& err);

// ovctl report [ID] [--from N --to N] [--full] [--print]
int RunReport(const Args& args, std::ostream& out, std::ostream& err);
// ovctl find PATTERN [--under ID] [--next] [--json]
int RunFind(const Args& args, std::ostream& out, std::ostream& err);

// Usage texts, shown by --help and after a usage error.
extern const char* const kRegUsage;
extern const char* const kDrivesUsage;
extern const char* const kSetupUsage;
extern const char* const kSnapshotUsage;
extern const char* const kListUsage;
extern const char* const kLsUsage;
extern const char* const kInfoUsage;
extern const char* const kNextUsage;
extern const char* const kReportUsage;
extern const char* const kFindUsage;

}  // namespace ovctl
