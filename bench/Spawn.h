// SPDX-License-Identifier: MIT
#pragma once

// Starting the programs a benchmark times (ffmpeg, ffprobe, the tool, a peer)
// as a user would: a process of their own, their output discarded.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

/// Runs `args` (args[0] found on PATH) with its output to /dev/null, in `dir`
/// when that is given ("" for ours); true when it exits with 0.
inline bool Run(const std::vector<std::string>& args, const std::string& dir = "")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = args;
    if (!dir.empty()) {
        all = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir};
        all.insert(all.end(), args.begin(), args.end());
    }
    std::vector<char*> argv;
    for (const std::string& arg : all)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
