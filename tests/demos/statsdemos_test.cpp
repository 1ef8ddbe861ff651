/*
 * Runs the built meancheck and windowcheck programs from PERCHKIT_BIN through popen, keeps their
 * standard output and wait status, and compares the output byte for byte with the matching
 * .expected file under PERCHKIT_SOURCE. RunProgram and Expected report a missing variable, program
 * or file with ADD_FAILURE and return what they have, so the test goes on and fails at its
 * comparisons. For windowcheck the test also checks the output's shape line by line, so a wrong
 * .expected file cannot pass.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// status holds pclose's wait status, read with WIFEXITED and WEXITSTATUS; it stays -1 when the
// program never started.
struct ProgramRun {
    std::string out;
    int status = -1;
};

// Runs a program from PERCHKIT_BIN and collects its standard output.
ProgramRun RunProgram(const std::string& name) {
    ProgramRun run;
    const char* bin = getenv("PERCHKIT_BIN");
    if (bin == nullptr) {
        ADD_FAILURE() << "PERCHKIT_BIN is not set";
        return run;
    }
    // The single quotes make the shell that popen starts take a path with spaces as one word.
    std::string cmd = "'" + std::string(bin) + "/" + name + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << "popen " << cmd << " failed";
        return run;
    }
    char buf[4096];
    size_t got;
    // The whole output is read until fread returns 0, before pclose waits for the program to end.
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) {
        run.out.append(buf, got);
    }
    run.status = pclose(p);
    return run;
}

// The exact output a program must print, kept beside this test in
// <name>.expected: the installed armhf programs are held to it on the ARM
// kernel too (tests/install/armvm-demos).
std::string Expected(const std::string& name) {
    const char* src = getenv("PERCHKIT_SOURCE");
    if (src == nullptr) {
        ADD_FAILURE() << "PERCHKIT_SOURCE is not set";
        return std::string();
    }
    std::string path = std::string(src) + "/tests/demos/" + name + ".expected";
    // Binary mode keeps the bytes as they are, so the comparison with the program's output is
    // exact.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops each newline, and a trailing newline adds no empty last line, so 500 printed
    // lines give 500 entries.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Meancheck, PrintsEightLinesExactly) {
    ProgramRun run = RunProgram("meancheck");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.out, Expected("meancheck"));
}

TEST(Windowcheck, PrintsTheStepResponseOfThreeWindows) {
    ProgramRun run = RunProgram("windowcheck");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.out, Expected("windowcheck"));
    // Lines would also accept a last line with no newline, so the final byte is checked here.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 500u);
    for (size_t i = 0; i < 250; i++) {
        ASSERT_EQ(lines[i], "0 0 0 0") << "line " << i + 1;
    }
    // Each column fits m += a*(1 - m) with a of 0.2, 0.1 and 0.04: 0.2, then 0.2 + 0.2*0.8 = 0.36,
    // then 0.36 + 0.2*0.64 = 0.488.
    EXPECT_EQ(lines[250], "1 0.2 0.1 0.04");
    EXPECT_EQ(lines[251], "1 0.36 0.19 0.0784");
    EXPECT_EQ(lines[252], "1 0.488 0.271 0.115264");
    EXPECT_EQ(lines[499], "1 1 1 0.999963");

    // After the step: four numbers per line (no variance), the input 1, and
    // means that rise towards 1 without passing it, the shortest window first.
    double prev[3] = {0, 0, 0};
    for (size_t i = 250; i < 500; i++) {
        std::istringstream in(lines[i]);
        double x, m[3];
        std::string extra;
        ASSERT_TRUE(in >> x >> m[0] >> m[1] >> m[2]) << lines[i];
        // A fifth field that can be read means an extra column, such as a variance.
        EXPECT_FALSE(in >> extra) << "line " << i + 1 << ": " << lines[i];
        EXPECT_EQ(x, 1.0);
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(m[k], prev[k]) << "line " << i + 1;
            EXPECT_LE(m[k], 1.0) << "line " << i + 1;
            prev[k] = m[k];
        }
        // On each line the shortest window's mean is the highest.
        EXPECT_GE(m[0], m[1]) << "line " << i + 1;
        EXPECT_GE(m[1], m[2]) << "line " << i + 1;
    }
}

}  // namespace
