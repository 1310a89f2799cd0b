/*
 * Starts a child process with an edited copy of the environment, waits for it to end, and hands
 * back its exit code and all it wrote. Output goes to two temporary files, not pipes, so the child
 * can write any amount to either stream without blocking while the parent waits. The files are
 * read only after the wait, then unlinked.
 */
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ventrix::testing {

struct ProgramResult {
    // Stays -1 when the program could not be started.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program as a user would, with `env` ("NAME=value") added to the test's environment
// after the names in `unset` are removed; standard input is empty.
inline ProgramResult runProgram(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {},
                                const std::vector<std::string>& unset = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool removed = false;
        for (const auto& name : unset) {
            // The "=" makes the whole name match: unsetting "HOME" drops "HOME=/root" but keeps
            // "HOMEPAGE=x".
            removed = removed || entry.rfind(name + "=", 0) == 0;
        }
        if (!removed) {
            environment.push_back(entry);
        }
    }
    // Appending does not replace an inherited entry of the same name; to override one, name it in
    // `unset` too.
    environment.insert(environment.end(), env.begin(), env.end());
    // These pointers borrow from `args` and `environment`, so neither may change until the spawn
    // is done.
    std::vector<char*> argv, envp;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    for (const auto& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    char outName[] = "/tmp/ventrix-out-XXXXXX";
    char errName[] = "/tmp/ventrix-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    ProgramResult result;
    pid_t pid = 0;
    // argv[0] is used as a path, with no PATH search.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A death by signal is reported as a shell does: signal 9 gives 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The child shares this descriptor's file offset and leaves it at the end of its output, hence
    // the rewind before reading.
    auto slurp = [](int fd) {
        std::string text;
        ::lseek(fd, 0, SEEK_SET);
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return text;
    };
    result.out = slurp(outFd);
    result.err = slurp(errFd);
    ::unlink(outName);
    ::unlink(errName);
    return result;
}

} // namespace ventrix::testing
