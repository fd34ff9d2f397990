#pragma once
// tallyforge-results admin COMMAND ...: what an operator does to the stored results, on the
// same database as the service and while its instances run. Each command is one line of a
// table, with its synopsis, its help and what it runs; a command on one result (hide,
// show, delete) is made by resultCommand, which checks the identifier and the reason and
// logs both before the action.

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

class ResultStore;

struct AdminCall {
    ResultStore& store;
    std::map<std::string, std::string> options;  // "--format" -> "csv"; given ones only
    std::vector<std::string> operands;
    std::ostream& out;
    std::ostream& err;
};

struct AdminCommand {
    const char* name;
    const char* synopsis;  // after "admin NAME"
    const char* summary;   // one line, for the list of commands
    const char* details;   // what --help says after the summary
    const char* options;   // its own options, as --help lists them
    std::vector<std::string> valueOptions;  // options that take a value, besides --database
    std::size_t operands = 0;               // exactly this many
    // Returns the exit status: 0 done, 1 failed (said on err).
    std::function<int(AdminCall&)> run;
};

// A command acting on one result, ID --reason TEXT: the identifier must be one the service
// could have made and the reason must be given; both are logged before `act`, which says
// whether there was such a result.
AdminCommand resultCommand(const char* name, const char* summary,
                           std::function<bool(ResultStore& store, const std::string& id, const std::string& reason)> act);

const std::vector<AdminCommand>& adminCommands();

// args: what follows "admin". Exit status: 0 done, 1 the command failed, 2 bad usage or a
// database that cannot be opened.
int runAdmin(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::vector<AdminCommand>& commands = adminCommands());
