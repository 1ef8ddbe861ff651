// Runs programs as child processes for end-to-end tests: several
// at once, each with its own environment additions, its output kept.
#ifndef PERCHKIT_TESTS_SUPPORT_CHILD_H
#define PERCHKIT_TESTS_SUPPORT_CHILD_H

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test_child {

struct Child {
    pid_t pid = -1;
    std::string out_path, err_path;
    // Filled in by wait().
    int status = -1;    // exit status, or -1 when it did not exit normally
    bool hung = false;  // still running at the time limit, and killed
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts argv[0] with the given variables added to the environment; standard
// output and error go to files of their own.
inline Child start(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& env) {
    Child c;
    char tmpl[] = "/tmp/perchkit_child.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr)
        return c;
    c.out_path = std::string(dir) + "/out";
    c.err_path = std::string(dir) + "/err";
    c.pid = fork();
    if (c.pid == 0) {
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        const int out = open(c.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(c.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return c;
}

// Waits for the child, at most limit_s seconds (0: no limit); a child still
// running then is killed.
inline void wait(Child& c, int limit_s = 0) {
    int st = 0;
    pid_t r = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (c.pid > 0 && limit_s > 0 && (r = waitpid(c.pid, &st, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (c.pid > 0 && r == 0) {
        if (limit_s > 0) {
            c.hung = true;
            kill(c.pid, SIGKILL);
        }
        r = waitpid(c.pid, &st, 0);
    }
    if (r == c.pid)
        c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    c.out = slurp(c.out_path);
    c.err = slurp(c.err_path);
    unlink(c.out_path.c_str());
    unlink(c.err_path.c_str());
    rmdir(c.out_path.substr(0, c.out_path.rfind('/')).c_str());
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

inline std::string env_or(const char* name, const std::string& dflt) {
    const char* v = getenv(name);
    return v && *v ? v : dflt;
}

}  // namespace test_child

#endif  // PERCHKIT_TESTS_SUPPORT_CHILD_H
