/*
 * Reads a file's whole content in 4096-byte steps, or nothing for a non-regular, unreadable or
 * oversized file.
 */
#include "platform/files_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO before fstat can reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // Retries a read interrupted by a signal.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // Checked before appending, so no more than kMaxSmallFile bytes are ever held.
        if (out.size() + static_cast<std::size_t>(n) > kMaxSmallFile) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}
