// Every demonstration program answers -h and --help with its usage and
// status 0, and any other argument with the usage on standard error and
// status 2, without running its scenario. The usage's summary is the NAME
// line of the program's manual page, which tells the same statuses.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace {

using test_child::Child;

std::vector<std::string> programs() {
    std::istringstream in(PERCHKIT_PROGRAM_NAMES);
    std::vector<std::string> names;
    for (std::string n; in >> n;)
        names.push_back(n);
    return names;
}

Child run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test_child::env_or("PERCHKIT_BIN", "") + "/" + program};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = test_child::start(argv, {});
    // A program that ignores its arguments runs its scenario: 10 s or more.
    test_child::wait(c, 5);
    return c;
}

// The NAME line of docs/man/<program>.1, with roff's "\-" as "-"; and the
// whole page.
std::string man_page(const std::string& program, std::string* name_line) {
    const std::string page = test_child::slurp(test_child::env_or("PERCHKIT_SOURCE", "") +
                                               "/docs/man/" + program + ".1");
    const std::vector<std::string> lines = test_child::lines(page);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".SH NAME") {
            std::string line = lines[i + 1];
            for (size_t at; (at = line.find("\\-")) != std::string::npos;)
                line.replace(at, 2, "-");
            *name_line = line;
        }
    return page;
}

TEST(DemoCommandLine, HelpPrintsTheUsageAndAnythingElseIsRefusedWithStatus2) {
    const std::vector<std::string> names = programs();
    ASSERT_GE(names.size(), 6u);
    for (const std::string& p : names) {
        SCOPED_TRACE(p);
        std::string name_line;
        const std::string page = man_page(p, &name_line);
        const std::string usage_start = "usage: " + p + " [-h | --help]\n" + name_line + "\n";
        for (const char* help : {"-h", "--help"}) {
            const Child c = run(p, {help});
            EXPECT_FALSE(c.hung) << help << " ran the scenario";
            EXPECT_EQ(c.status, 0) << help;
            EXPECT_EQ(c.out.rfind(usage_start, 0), 0u) << c.out;
            EXPECT_EQ(c.err, "");
        }
        const struct {
            std::vector<std::string> args;
            const char* unknown;
        } bad[] = {
            {{"--bogus"}, "--bogus"}, {{"8090"}, "8090"}, {{"-h", "extra"}, "-h"}, {{""}, ""}};
        for (const auto& b : bad) {
            const Child c = run(p, b.args);
            EXPECT_FALSE(c.hung) << b.unknown << " ran the scenario";
            EXPECT_EQ(c.status, 2) << b.unknown;
            EXPECT_EQ(c.out, "");
            EXPECT_EQ(
                c.err.rfind(p + ": unknown argument \"" + b.unknown + "\"\n" + usage_start, 0), 0u)
                << c.err;
        }
        EXPECT_NE(page.find("[\\fB\\-h\\fR | \\fB\\-\\-help\\fR]"), std::string::npos)
            << "the manual page's synopsis";
        EXPECT_NE(page.find("2 for any other argument"), std::string::npos)
            << "the manual page's exit status";
    }
}

}  // namespace
