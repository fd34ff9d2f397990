#pragma once
// Command line of tallyforge-results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/http/service_options.h"

struct CommandLineOutcome {
    std::optional<ServiceOptions> options;  // empty: stop with exitCode after printing message
    int exitCode = 0;
    std::string message;  // for stdout (help) or stderr (errors)
};

inline constexpr std::size_t kSaltSize = 1024;

std::string usageText();

// Parses the arguments and reads the salt file. Bad options and unreadable files give
// exit code 2 with a sentence naming the problem; --help and --version give exit code 0
// and the text to print.
CommandLineOutcome parseCommandLine(const std::vector<std::string>& args);
