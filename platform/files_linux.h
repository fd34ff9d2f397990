#pragma once
// Reading the small files of procfs, sysfs and /etc, shared by the readers of the
// machine's conditions and of its inventory.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// procfs and sysfs files are small; the bound keeps a wrong root from making us read
// something huge. /proc/stat of a big machine is the largest: a line per processor and a
// count per interrupt.
inline constexpr std::size_t kMaxSmallFile = 1 << 20;

// The whole content of a regular file, or nothing when it is missing, not a regular file
// (a directory, a FIFO that would block), unreadable or longer than kMaxSmallFile.
std::optional<std::string> readSmallFile(const std::filesystem::path& path);
