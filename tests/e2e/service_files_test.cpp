// SPDX-License-Identifier: Apache-2.0
// The files the service takes and makes: the private folder it stages images in (used by
// descriptor, gone after every run, even one ended by a signal), and files larger than the
// library takes, refused before they are read.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "firmware_image_fixture.h"
#include "service/exit_status.h"
#include "service/staging.h"
#include "service_fixture.h"

namespace {

using nlohmann::json;

// Collects a folder's entry names without "." and "..", in readdir's order. A folder that cannot
// be opened gives an empty list, so an emptiness check also passes when the folder is gone.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// Sets TMPDIR for the test's lifetime.
class TmpdirFor {
public:
    // Records whether TMPDIR was set, and its value, so that the destructor can bring back the
    // earlier state exactly, including TMPDIR being absent.
    explicit TmpdirFor(const std::string& dir) {
        const char* was = getenv("TMPDIR");
        had_ = was != nullptr;
        if (had_) previous_ = was;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpdirFor() {
        if (had_)
            setenv("TMPDIR", previous_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    // Tells an unset TMPDIR apart from one that was set, so the destructor knows whether to set it
    // again or unset it.
    bool had_ = false;
    std::string previous_;
};

TEST(StagingDir, WorksByDescriptorWhenItsPathIsSwappedForALink) {
    // tmp serves as TMPDIR and holds the image, victim is the folder the link will point at, and
    // moved_to receives the renamed staging folder.
    TempDir tmp, victim, moved_to;
    write_file(victim.path() + "/precious", "keep me");
    write_file(tmp.path() + "/image", "the image");
    TmpdirFor t(tmp.path());
    std::string staged_at;
    {
        StagingDir staging;
        std::string error;
        ASSERT_TRUE(staging.create(&error)) << error;
        staged_at = staging.path();
        struct stat st;
        ASSERT_EQ(stat(staged_at.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Another user who may write TMPDIR moves the folder away and leaves a link to theirs.
        std::string away = moved_to.path() + "/away";
        // Renames the real folder away and puts a link to victim at its old path, so any later
        // step that goes by path would land in victim.
        ASSERT_EQ(rename(staged_at.c_str(), away.c_str()), 0);
        ASSERT_EQ(symlink(victim.path().c_str(), staged_at.c_str()), 0);

        // put has to write into the renamed folder, not through the link; the next two checks
        // prove both halves.
        ASSERT_TRUE(staging.put(tmp.path() + "/image", "FW.BIN", &error)) << error;
        EXPECT_EQ(read_file(away + "/FW.BIN"), "the image");  // into the folder that was made
        EXPECT_FALSE(path_exists(victim.path() + "/FW.BIN"));
        std::string back;
        ASSERT_TRUE(staging.read("FW.BIN", &back, &error)) << error;
        EXPECT_EQ(back, "the image");
        // enter has to reach the folder it made: getcwd reports the renamed path, not the link's
        // path or victim.
        ASSERT_TRUE(staging.enter(&error)) << error;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        EXPECT_EQ(std::string(here), away);
        staging.leave();
    }
    // Removing it deleted nothing of the folder the link points at.
    EXPECT_EQ(names_in(victim.path()), std::vector<std::string>{"precious"});
    EXPECT_EQ(read_file(victim.path() + "/precious"), "keep me");
    EXPECT_TRUE(names_in(moved_to.path() + "/away").empty());
}

TEST(StagingDir, ASignalThatEndsTheProcessRemovesTheFolderFirst) {
    TempDir tmp;
    write_file(tmp.path() + "/image", "the image");
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // The pipe is a ready signal. The parent blocks on it until the child has staged the
        // image, so the kill cannot arrive before the folder exists.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // setenv here changes only the child's environment, not the parent's.
            setenv("TMPDIR", tmp.path().c_str(), 1);
            StagingDir staging;
            std::string error;
            // The child exits before writing to the pipe if it cannot stage. The parent's read
            // then returns 0 and the assertion fails, rather than waiting forever.
            if (!staging.create(&error) || !staging.put(tmp.path() + "/image", "FW.BIN", &error)) _exit(3);
            char c = 'r';
            if (write(ready[1], &c, 1) != 1) _exit(4);
            // The child only waits, so the signal sent by the parent is what ends it.
            for (;;) pause();
        }
        // The parent closes its write end; otherwise an early exit of the child would never give
        // the parent's read an end of file.
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(names_in(tmp.path()).size(), 2u);  // the image and the folder
        kill(pid, s);
        int status = 0;
        waitpid(pid, &status, 0);
        // The child must still die by that same signal, not exit some other way, and the folder
        // must already be gone.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s) << strsignal(s);
        EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"image"}) << strsignal(s);
    }
}

// Gives the service a private TMPDIR inside the test's folder, so any staging folder it leaves can
// be listed.
class ServiceFiles : public ServiceSim {
protected:
    void SetUp() override {
        ServiceSim::SetUp();
        tmpdir_ = files_.path() + "/tmp";
        // The result of mkdir is not checked; a failure would show up later as the service being
        // unable to stage.
        mkdir(tmpdir_.c_str(), 0700);
        config_ = file("service.conf", full_config());
    }
    // The service with its TMPDIR in the test's folder.
    ProcessResult service_tmp(std::vector<std::string> args) {
        std::vector<std::string> argv = {MK_SERVICE_SIM_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = env();
        // TMPDIR is added after the fixture's environment, so every run through service_tmp stages
        // in tmpdir_.
        e.push_back("TMPDIR=" + tmpdir_);
        return run_process(argv, e);
    }
    // A sparse file of `size` bytes.
    std::string sized(const std::string& name, off_t size) {
        std::string path = files_.path() + "/" + name;
        // ftruncate on a freshly truncated file sets its size without writing any data, so even
        // the 3 GB file costs almost no disk.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return path;
    }
    std::string tmpdir_, config_;
};

TEST_F(ServiceFiles, FilesLargerThanTheLibraryTakesAreRefusedBeforeTheyAreRead) {
    // One byte over the library's limit: the smallest size that has to be refused.
    const off_t over = static_cast<off_t>(kMaxFileBytes) + 1;
    std::string image = sized("big.bin", over);
    std::string huge = sized("huge.bin", off_t{3} << 30);  // 3 GB, sparse
    // An oversized password file, so the erase command's file limit is checked alongside the image
    // limits.
    std::string password = sized("password", 4097);
    const char* guard = "--yes-i-know-what-i-am-doing";
    const std::vector<std::vector<std::string>> cases = {
        {"firmware", "download", "/dev/sda", image, "--config", config_, guard},
        {"firmware", "update", "/dev/sda", huge, "--config", config_, guard},
        {"firmware", "reinit", "/dev/sda", image, "--config", config_, guard},
        {"firmware", "check", huge},
        {"settings", "decode", huge, files_.path() + "/out"},
        {"erase", "secure", "/dev/sda", "--password-file", password, guard},
    };
    for (const std::vector<std::string>& args : cases) {
        // A plain reset drops the bystander drives, so each run's log holds only this run; the
        // fixture's teardown skips bystanders that are missing.
        ctl({"reset"});
        std::string what = args[0] + " " + args[1];
        ProcessResult r = service_tmp(args);
        // Every case has to end rejected, with the size message, no staging folder left, only
        // identification sent, and no password set on the drive.
        EXPECT_EQ(r.status, service_exit::kExitRejected) << what << r.err;
        EXPECT_NE(r.err.find("is too large"), std::string::npos) << what << r.err;
        EXPECT_TRUE(names_in(tmpdir_).empty()) << what;
        EXPECT_TRUE(only_identification(log("/dev/sda"))) << what;
        EXPECT_EQ(shown("/dev/sda", "password"), "none");
    }
    // The settings decode case never created its output file.
    EXPECT_FALSE(path_exists(files_.path() + "/out"));
    // The largest the library takes is read (and then judged by its header).
    ProcessResult at_limit = service_tmp({"firmware", "check", sized("limit.bin", kMaxFileBytes)});
    EXPECT_EQ(at_limit.err.find("too large"), std::string::npos) << at_limit.err;
}

// Covers success, a run refused for lacking the guard, a drive node that does not exist, and a
// settings decode; tmpdir_ has to be empty after each one.
TEST_F(ServiceFiles, NoStagingFolderStaysBehindAnyRun) {
    std::vector<uint8_t> bytes = fwtest::build_image(fwtest::ImageShape{});
    std::string image = file("image.bin", std::string(bytes.begin(), bytes.end()));
    const char* guard = "--yes-i-know-what-i-am-doing";
    const std::vector<std::vector<std::string>> runs = {
        {"firmware", "download", "/dev/sda", image, "--config", config_, guard},
        {"firmware", "update", "/dev/sda", image, "--config", config_, guard},
        {"firmware", "download", "/dev/sda", image, "--config", config_},  // no guard
        {"firmware", "download", "/dev/sdz", image, "--config", config_, guard},
        {"settings", "decode", image, files_.path() + "/decoded"},
    };
    for (const std::vector<std::string>& args : runs) {
        ctl({"reset"});
        // The result is ignored: only what stays behind in tmpdir_ is checked.
        service_tmp(args);
        EXPECT_TRUE(names_in(tmpdir_).empty()) << args[0] << " " << args[1] << " " << args[2];
    }
}

TEST_F(ServiceFiles, SettingsDecodeWritesOnlyANewOrARegularFileWholeAndForItsOwner) {
    std::string plain = "[IDTable]\nfwVer=SFP10A06\n";
    std::string encoded;
    // Adds each byte's index (taken as i & 0xFF) to that byte, so the decoder has to subtract it.
    // For example, byte 1, 'I', is stored as 'J'.
    for (size_t i = 0; i < plain.size(); ++i) encoded += static_cast<char>(plain[i] + (i & 0xFF));
    std::string in = file("Setting.BIN", encoded);
    std::string outs = files_.path() + "/outs";
    ASSERT_EQ(mkdir(outs.c_str(), 0755), 0);

    // What OUT may not be: each is refused and stays as it was.
    std::string fifo = outs + "/fifo", device = outs + "/device", link = outs + "/link";
    std::string target = file("target", "not to be touched");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // the null device's numbers
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir((outs + "/folder").c_str(), 0700), 0);
    // Snapshot of the folder before the refused runs, so that the check afterwards proves none of
    // them changed or left anything.
    std::map<std::string, std::string> before = folder_snapshot(outs);
    // The fifo, the device node, the link and the folder each have to be refused as "not a regular
    // file". The link is refused itself, not followed to target.
    for (const std::string& out : {fifo, device, link, outs + "/folder"}) {
        int status = -1;
        json doc = service_json({"settings", "decode", in, out}, &status);
        EXPECT_EQ(status, service_exit::kExitRejected) << out;
        EXPECT_NE(doc.value("error", "").find("not a regular file"), std::string::npos) << doc.dump();
    }
    EXPECT_EQ(folder_snapshot(outs), before);
    EXPECT_EQ(read_file(target), "not to be touched");

    // An existing regular file others could read: replaced by a new one for the owner alone.
    std::string existing = file("existing.ini", "old and longer than the decoded text, much longer\n", 0644);
    std::string fresh = outs + "/fresh.ini";
    for (const std::string& out : {existing, fresh}) {
        ProcessResult r = service({"settings", "decode", in, out});
        EXPECT_EQ(r.status, 0) << out << r.err;
        EXPECT_EQ(read_file(out), plain);
        struct stat st;
        // lstat, so a link left in place of the file would fail S_ISREG.
        ASSERT_EQ(lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << out;
    }
    // Written beside and renamed: nothing else is left in the folder.
    before.erase("fresh.ini");
    std::map<std::string, std::string> after = folder_snapshot(outs);
    after.erase("fresh.ini");
    EXPECT_EQ(after, before);
}

}  // namespace
