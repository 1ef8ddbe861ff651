// The snapshot example (examples/snapshot) as a user runs it: against the
// simulated camera through LD_PRELOAD, and against vivid in the x86 VM; the
// PNG it writes is read back with libpng and its pixels compared with what
// the camera showed. Also its command line, its failures, and what it leaves
// of an existing output file.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <cmath>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/png_read.h"
#include "tools/fakecam/fakecam.h"

namespace {

using perchkit_test::Picture;
using test_child::Child;

Child run(const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {SNAPSHOT_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = test_child::start(argv, env);
    test_child::wait(c);
    return c;
}

std::vector<std::pair<std::string, std::string>> fakecam(const std::string& extra_w = "",
                                                         const std::string& extra_h = "") {
    std::vector<std::pair<std::string, std::string>> env = {{"LD_PRELOAD", FAKECAM_LIB},
                                                            {"FAKECAM_DEVICE", "/dev/video0"}};
    if (!extra_w.empty()) {
        env.push_back({"FAKECAM_WIDTH", extra_w});
        env.push_back({"FAKECAM_HEIGHT", extra_h});
    }
    return env;
}

std::vector<std::pair<std::string, std::string>> with(
    std::vector<std::pair<std::string, std::string>> env, const std::string& name,
    const std::string& value) {
    env.push_back({name, value});
    return env;
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/snapshot_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const std::string& f : entries(dir_))
            if (unlink((dir_ + "/" + f).c_str()) != 0)
                rmdir((dir_ + "/" + f).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// The colour of a YUYV macropixel's first pixel, by the BT.601 limited-range
// formulas in floating point: an independent account of the conversion.
void reference_rgb(const uint8_t yuyv[4], double out[3]) {
    const double y = 1.164383 * (yuyv[0] - 16);
    const double u = yuyv[1] - 128.0;
    const double v = yuyv[3] - 128.0;
    out[0] = y + 1.596027 * v;
    out[1] = y - 0.391762 * u - 0.812968 * v;
    out[2] = y + 2.017232 * u;
    for (int i = 0; i < 3; ++i)
        out[i] = std::fmin(255.0, std::fmax(0.0, out[i]));
}

TEST_F(Snapshot, HelpAndBadCommandLines) {
    const Child help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: snapshot [-d DEVICE] [-s WIDTHxHEIGHT] [-o FILE] [-v]\n", 0),
              0u)
        << help.out;
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"-s", "640"}, "snapshot: bad size \"640\", wanted WIDTHxHEIGHT\n"},
        {{"-s", "0x480"}, "snapshot: bad size \"0x480\", wanted WIDTHxHEIGHT\n"},
        {{"-o"}, "snapshot: unknown argument \"-o\"\n"},
        {{"extra"}, "snapshot: unknown argument \"extra\"\n"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args[0]);
        const Child c = run(b.args);
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.err.rfind(b.error, 0), 0u) << c.err;
    }
}

// Only plain decimal sides from 1 to 65535 pass. The camera is missing, so a
// size let through shows as status 1 instead of 2.
TEST_F(Snapshot, RefusesSizesThatAreNotPlainDecimalNumbersInRange) {
    for (const char* size : {"-1x-1", "99999999999x1", "4294967297x1", "65536x480", "640x65536",
                             "+640x480", " 640x480", "640x 480", "640x480x", "640x480 ", "640X480",
                             "0x0", "640x0", "x480", "640x", "0x10x480"}) {
        SCOPED_TRACE(size);
        const Child c = run({"-d", "/dev/no-such-camera", "-s", size, "-o", dir_ + "/a.png"});
        EXPECT_EQ(c.status, 2);
        EXPECT_EQ(c.err.rfind(std::string("snapshot: bad size \"") + size + "\"", 0), 0u) << c.err;
    }
    const Child edge = run({"-d", "/dev/no-such-camera", "-s", "65535x1", "-o", dir_ + "/a.png"});
    EXPECT_EQ(edge.status, 1) << edge.err;
}

// An existing picture is replaced only by a complete new one; whatever ends
// the run, nothing is left beside it.
TEST_F(Snapshot, AnExistingPictureIsReplacedOnlyByACompleteNewOne) {
    const std::string png = dir_ + "/a.png";
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        bool replaced;
    } cases[] = {
        {"camera fails on its first frame", with(fakecam(), "FAKECAM_FAIL", "DQBUF:EIO"), 1, false},
        {"camera cannot capture", with(fakecam(), "FAKECAM_CAPTURE", "0"), 1, false},
        {"camera works", fakecam(), 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(png, "the old picture");
        ASSERT_EQ(chmod(png.c_str(), 0640), 0);
        Child r = test_child::start({SNAPSHOT_BIN, "-s", "160x120", "-o", png}, c.env);
        test_child::wait(r, 30);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(entries(dir_), std::set<std::string>{"a.png"});
        struct stat st;
        ASSERT_EQ(stat(png.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        if (c.replaced) {
            Picture pic;
            std::string why;
            EXPECT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
        } else {
            EXPECT_EQ(test_child::slurp(png), "the old picture");
        }
    }
}

// Through a symbolic link the picture replaces the file it names; the link
// stays a link.
TEST_F(Snapshot, AnOutputThroughASymbolicLinkReplacesTheFileItNames) {
    const std::string png = dir_ + "/a.png";
    const std::string link = dir_ + "/link.png";
    write_file(png, "the old picture");
    ASSERT_EQ(symlink("a.png", link.c_str()), 0);
    Child r = test_child::start({SNAPSHOT_BIN, "-s", "160x120", "-o", link}, fakecam());
    test_child::wait(r, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"a.png", "link.png"}));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    Picture pic;
    std::string why;
    EXPECT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
}

// Links that lead to nothing: the picture is made where they lead, and every
// link stays; a loop of links is refused and nothing is made.
TEST_F(Snapshot, ThroughLinksToNothingThePictureIsMadeWhereTheyLead) {
    const std::string png = dir_ + "/a.png";
    const std::string sub = dir_ + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        std::string output;
        const char* error;  // after "snapshot: cannot write OUTPUT: "; null: written
    } cases[] = {
        {"a link to nothing", {{"l1.png", "a.png"}}, "l1.png", nullptr},
        {"a chain to nothing", {{"l1.png", "l2.png"}, {"l2.png", "a.png"}}, "l1.png", nullptr},
        {"from another directory",
         {{"sub/l1.png", "../l2.png"}, {"l2.png", png}},
         "sub/l1.png",
         nullptr},
        {"a loop",
         {{"l1.png", "l2.png"}, {"l2.png", "l1.png"}},
         "l1.png",
         "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& l : c.links)
            ASSERT_EQ(symlink(l.second.c_str(), (dir_ + "/" + l.first).c_str()), 0);
        const std::string output = dir_ + "/" + c.output;
        Child r = test_child::start({SNAPSHOT_BIN, "-s", "160x120", "-o", output}, fakecam());
        test_child::wait(r, 30);
        for (const auto& l : c.links) {
            struct stat st;
            ASSERT_EQ(lstat((dir_ + "/" + l.first).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.first << " is no longer a link";
        }
        if (c.error == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            Picture pic;
            std::string why;
            EXPECT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "snapshot: cannot write " + output + ": " + c.error + "\n");
            EXPECT_NE(access(png.c_str(), F_OK), 0);
        }
        std::set<std::string> want = {"sub"};
        for (const auto& l : c.links)
            if (l.first.rfind("sub/", 0) != 0)
                want.insert(l.first);
        if (c.error == nullptr)
            want.insert("a.png");
        EXPECT_EQ(entries(dir_), want);
        for (const auto& l : c.links)
            unlink((dir_ + "/" + l.first).c_str());
        unlink(png.c_str());
    }
    rmdir(sub.c_str());
}

const uid_t kNobody = 65534;
const gid_t kNogroup = 65534;

// Runs snapshot as root, or as nobody:nogroup without other groups.
Child run_as(bool nobody, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (nobody)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(SNAPSHOT_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    Child c = test_child::start(argv, fakecam());
    test_child::wait(c, 30);
    return c;
}

// The replacement stands where the old file stood: its owner, group and
// mode as far as the user may set them. A file the user could not have
// written is refused; a writable one in a directory the user cannot write is
// rewritten in place.
TEST_F(Snapshot, ReplacesOnlyWhatTheUserCouldWriteAndKeepsOwnerGroupAndMode) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    const std::string png = dir_ + "/a.png";
    const struct {
        const char* name;
        bool nobody;
        mode_t file_mode;  // 0: no file
        uid_t uid;
        gid_t gid;
        mode_t dir_mode;
        const char* error;  // after "snapshot: cannot write FILE: "; null: written
        uid_t want_uid;
        gid_t want_gid;
        bool in_place;
    } cases[] = {
        {"root, another's file: owner and group kept", false, 0640, kNobody, kNogroup, 0700,
         nullptr, kNobody, kNogroup, false},
        {"root, a read-only file", false, 0444, 0, 0, 0700, nullptr, 0, 0, false},
        {"nobody, a writable file in a directory it cannot write", true, 0666, 0, 0, 0755, nullptr,
         0, 0, true},
        {"nobody, its read-only file in its directory", true, 0444, kNobody, kNogroup, 0777,
         "Permission denied", 0, 0, false},
        {"nobody, its read-only file in a directory it cannot write", true, 0444, kNobody, kNogroup,
         0755, "Permission denied", 0, 0, false},
        {"nobody, no file in a directory it cannot write", true, 0, 0, 0, 0755, "Permission denied",
         0, 0, false},
        {"nobody, root's file of its group: the group kept", true, 0664, 0, kNogroup, 0777, nullptr,
         kNobody, kNogroup, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(dir_.c_str(), c.dir_mode), 0);
        struct stat before;
        memset(&before, 0, sizeof before);
        if (c.file_mode != 0) {
            write_file(png, "the old picture");
            ASSERT_EQ(chown(png.c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(chmod(png.c_str(), c.file_mode), 0);
            ASSERT_EQ(stat(png.c_str(), &before), 0);
        }
        const Child r = run_as(c.nobody, {"-s", "160x120", "-o", png});
        ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
        if (c.error != nullptr) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "snapshot: cannot write " + png + ": " + c.error + "\n");
            if (c.file_mode != 0) {
                EXPECT_EQ(test_child::slurp(png), "the old picture");
            }
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            Picture pic;
            std::string why;
            EXPECT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
            struct stat st;
            ASSERT_EQ(stat(png.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, c.want_uid);
            EXPECT_EQ(st.st_gid, c.want_gid);
            EXPECT_EQ(st.st_mode & 07777, c.file_mode);
            EXPECT_EQ(st.st_ino == before.st_ino, c.in_place);
        }
        EXPECT_EQ(entries(dir_),
                  c.file_mode != 0 ? std::set<std::string>{"a.png"} : std::set<std::string>{});
        unlink(png.c_str());
    }
}

// The temporary name fits wherever the output's name fits: a long name is
// cut short to leave room for its ".XXXXXX".
TEST_F(Snapshot, ALongFileNameIsWrittenAsAnyOther) {
    for (const size_t length : {size_t{249}, size_t{250}, size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".png";
        const std::string png = dir_ + "/" + name;
        write_file(png, "the old picture");
        const Child r = run({"-s", "160x120", "-o", png}, fakecam());
        EXPECT_EQ(r.status, 0) << r.err;
        Picture pic;
        std::string why;
        EXPECT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
        EXPECT_EQ(entries(dir_), std::set<std::string>{name});
        unlink(png.c_str());
    }
}

// What a kill leaves is told in --help, and is what it says: one
// FILE.XXXXXX beside FILE, which stays as it was.
TEST_F(Snapshot, AKillLeavesTheTemporaryFileTheHelpTellsOf) {
    const Child help = run({"--help"});
    EXPECT_NE(help.out.find("written beside it as FILE.XXXXXX and renamed over it. A\n"
                            "                   kill (SIGKILL) or a crash meanwhile leaves "
                            "that file."),
              std::string::npos)
        << help.out;

    const std::string png = dir_ + "/a.png";
    write_file(png, "the old picture");
    Child killed =
        test_child::start({SNAPSHOT_BIN, "-o", png}, with(fakecam(), "FAKECAM_STALL", "0"));
    for (int i = 0; i < 100 && entries(dir_).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    test_child::wait(killed, 30);
    const std::set<std::string> left = entries(dir_);
    ASSERT_EQ(left.size(), 2u);
    const std::string temp = *left.rbegin();
    EXPECT_EQ(temp.size(), std::string("a.png.XXXXXX").size()) << temp;
    EXPECT_EQ(temp.rfind("a.png.", 0), 0u) << temp;
    EXPECT_EQ(test_child::slurp(png), "the old picture");
}

// A device node, pipe or directory given as the output is refused before the
// camera is touched, and stays as it was.
TEST_F(Snapshot, ASpecialFileAsOutputIsRefusedAndNeverRemoved) {
    const std::string node = dir_ + "/null";
    const std::string fifo = dir_ + "/fifo";
    const std::string sub = dir_ + "/sub";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod: " << strerror(errno);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::set<std::string> before = entries(dir_);
    for (const std::string& out : {node, fifo, sub}) {
        for (const auto& env : {fakecam(), with(fakecam(), "FAKECAM_FAIL", "DQBUF:EIO")}) {
            SCOPED_TRACE(out + (env.size() > 2 ? ", failing camera" : ""));
            Child r = test_child::start({SNAPSHOT_BIN, "-s", "160x120", "-o", out}, env);
            test_child::wait(r, 30);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "snapshot: cannot write " + out + ": not a regular file\n");
            EXPECT_EQ(entries(dir_), before);
        }
    }
    struct stat st;
    ASSERT_EQ(stat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

// A camera that never delivers: the wait ends after the 5 seconds the usage
// states, with status 1 and a line; ^C before that ends it at once. Either
// way the old picture stays and no temporary file is left.
TEST_F(Snapshot, ASilentCameraEndsTheWaitAndLeavesTheOldPicture) {
    const std::string png = dir_ + "/a.png";
    const auto silent = with(fakecam(), "FAKECAM_STALL", "0");

    write_file(png, "the old picture");
    const auto start = std::chrono::steady_clock::now();
    Child late = test_child::start({SNAPSHOT_BIN, "-o", png}, silent);
    test_child::wait(late, 30);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(late.hung);
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(late.err, "snapshot: no frame from /dev/video0 within 5 seconds\n");
    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_EQ(entries(dir_), std::set<std::string>{"a.png"});
    EXPECT_EQ(test_child::slurp(png), "the old picture");

    Child stopped = test_child::start({SNAPSHOT_BIN, "-o", png}, silent);
    // ^C once the temporary file is there, i.e. in the wait for a frame.
    for (int i = 0; i < 100 && entries(dir_).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(entries(dir_).size(), 2u) << "no temporary file beside the picture";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(stopped.pid, SIGINT), 0);
    test_child::wait(stopped, 30);
    EXPECT_FALSE(stopped.hung);
    EXPECT_EQ(stopped.status, -1) << "not ended by the signal";
    EXPECT_EQ(entries(dir_), std::set<std::string>{"a.png"});
    EXPECT_EQ(test_child::slurp(png), "the old picture");
}

TEST_F(Snapshot, AMissingCameraOrAnUnwritableFileEndsWithStatus1AndLeavesNoFile) {
    const Child missing = run({"-d", "/dev/no-such-camera", "-o", dir_ + "/a.png"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "snapshot: cannot open camera /dev/no-such-camera: No such file or directory\n");
    EXPECT_NE(access((dir_ + "/a.png").c_str(), F_OK), 0);

    const Child unwritable = run({"-o", dir_ + "/no-dir/a.png"}, fakecam());
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err,
              "snapshot: cannot write " + dir_ + "/no-dir/a.png: No such file or directory\n");

    // A device the library refuses ends the process in the library: its
    // fatal line, status 1, and the picture file gone again.
    auto output_only = fakecam();
    output_only.push_back({"FAKECAM_CAPTURE", "0"});
    const Child refused = run({"-o", dir_ + "/b.png"}, output_only);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Fatal: SingleCapture::init_capture: The device does not handle "
                               "single-planar video capture"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(access((dir_ + "/b.png").c_str(), F_OK), 0);
}

// The simulated camera's frame is bytes k % 251 after a 16-byte header; the
// picture must show the colours those bytes stand for, at the size granted.
TEST_F(Snapshot, WritesTheSimulatedCamerasFrameAsAPicture) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string grant_w, grant_h;
        unsigned w, h;
    } cases[] = {
        {"size as asked", {"-s", "320x180"}, "", "", 320, 180},
        {"size granted smaller", {"-s", "640x480"}, "160", "120", 160, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = dir_ + "/a.png";
        std::vector<std::string> args = c.args;
        args.push_back("-o");
        args.push_back(png);
        const Child r = run(args, fakecam(c.grant_w, c.grant_h));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "snapshot: " + png + ": " + std::to_string(c.w) + "x" +
                             std::to_string(c.h) + " from /dev/video0\n");
        Picture pic;
        std::string why;
        ASSERT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
        EXPECT_EQ(pic.width, c.w);
        EXPECT_EQ(pic.height, c.h);
        int worst = 0;
        for (const unsigned y : {1u, c.h / 2, c.h - 1}) {
            for (const unsigned x : {16u, c.w / 3 & ~1u, c.w - 2}) {
                const size_t at = (static_cast<size_t>(y) * c.w + x) * 2;
                const uint8_t yuyv[4] = {fakecam_pattern_byte(at), fakecam_pattern_byte(at + 1),
                                         fakecam_pattern_byte(at + 2),
                                         fakecam_pattern_byte(at + 3)};
                double want[3];
                reference_rgb(yuyv, want);
                for (int i = 0; i < 3; ++i)
                    worst = std::max(
                        worst, static_cast<int>(std::lround(std::fabs(pic.at(x, y)[i] - want[i]))));
            }
        }
        // Fixed point against floating point: one code of rounding.
        EXPECT_LE(worst, 1);
        unlink(png.c_str());
    }
}

// vivid's 75% colour bars, as R'G'B' codes: 75% of 255 is 191.
TEST_F(Snapshot, WritesAVividFrameWithItsColourBars) {
    const std::string vm = std::string(SOURCE_DIR) + "/tools/vm/run-in-vm";
    Child probe = test_child::start({vm, "--check"}, {});
    test_child::wait(probe);
    if (probe.status == 77)
        GTEST_SKIP() << probe.err;
    const std::string png = dir_ + "/vivid.png";
    Child c = test_child::start({vm, "--cache", VM_CACHE, "--fetch", "/tmp/vivid.png=" + png,
                                 SNAPSHOT_BIN, "-o", "/tmp/vivid.png"},
                                {});
    test_child::wait(c);
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.out, "snapshot: /tmp/vivid.png: 1280x720 from /dev/video0\n");
    Picture pic;
    std::string why;
    ASSERT_TRUE(perchkit_test::read_png(png, &pic, &why)) << why;
    ASSERT_EQ(pic.width, 1280u);
    ASSERT_EQ(pic.height, 720u);
    const uint8_t bars[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
    // vivid's YCbCr codes may each be a step or two off the ideal bar (see
    // tests/support/frame_check.h); through the conversion's gains (up to
    // 1.164 for Y plus 2.017 for Cb) two codes become at most about 7.
    const int tolerance = 8;
    std::cout << "vivid bars in the picture (R G B at row 719):";
    for (unsigned bar = 0; bar < 8; ++bar) {
        const uint8_t* p = pic.at(bar * 160 + 80, 719);
        std::cout << " " << int(p[0]) << "/" << int(p[1]) << "/" << int(p[2]);
    }
    std::cout << "\n";
    for (unsigned bar = 0; bar < 8; ++bar) {
        const unsigned x = bar * 160 + 80;
        for (const unsigned y : {200u, 719u}) {
            SCOPED_TRACE("bar " + std::to_string(bar + 1) + " y " + std::to_string(y));
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(pic.at(x, y)[i], bars[bar][i], tolerance);
        }
    }
}

}  // namespace
