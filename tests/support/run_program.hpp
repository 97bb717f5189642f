#ifndef KURABE_TESTS_SUPPORT_RUN_PROGRAM_HPP
#define KURABE_TESTS_SUPPORT_RUN_PROGRAM_HPP

// Runs a built program as a user would: its output goes to files, so that
// neither stream can block the other, and the child may be given resource
// limits that make large allocations or deep recursion fail.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct program_output {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct child_limits {
    rlim_t address_space = 0; // bytes; 0 leaves it alone
    rlim_t stack = 0;         // bytes; 0 leaves it alone
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline program_output run_program_at(const std::string& path, const std::vector<std::string>& args,
                                     child_limits limits = {}) {
    char out_path[] = "/tmp/kurabe-out-XXXXXX";
    char err_path[] = "/tmp/kurabe-err-XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (limits.address_space != 0) {
            const rlimit limit{limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (limits.stack != 0) {
            const rlimit limit{limits.stack, limits.stack};
            setrlimit(RLIMIT_STACK, &limit);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    program_output result;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    close(out_fd);
    close(err_fd);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return result;
}

#endif
