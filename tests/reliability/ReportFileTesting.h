// What the report-file tests share: whole files written, and code
// run in a child process, so that what it does to its process (a signal
// that ends it, a file-size limit, a changed signal mask) stays there.
#ifndef KELTIMING_TESTS_REPORTFILETESTING_H
#define KELTIMING_TESTS_REPORTFILETESTING_H

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kel::test {

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// Runs `body` in a forked child, which exits with what it returns, and waits
// for it. Returns how the child ended: "exit 0", "exit 3", "signal SIGPIPE".
template <class Body>
std::string inChildProcess(Body body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    if (child == -1)
        return std::string("fork failed: ") + std::strerror(errno);
    int status = 0;
    while (::waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        return std::string("signal SIG") + sigabbrev_np(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace kel::test

#endif
