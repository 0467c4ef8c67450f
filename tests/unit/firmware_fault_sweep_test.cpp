// The fault sweep: for each command of a successful run of ISPProgPRAM, ISPProgFlash and
// ReInitial_ORVANE, one more run in which the drive ends that one command (the k-th) with an
// error. The expectation for each k comes from where the command stands in its flow: a fatal
// step ends the run with 0 and its message after what was printed before the command; a retried
// step, or a scan whose flags decide later, leaves the result 1 and the transcript as the flow
// prescribes; a failed final write is reported, the flow goes on and still gives 0.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <morrowkeep/firmware/burner.h>
#include <morrowkeep/firmware/device_mode.h>
#include <morrowkeep/firmware/flash.h>
#include <morrowkeep/firmware/reinit.h>
#include <morrowkeep/firmware/settings.h>
#include "firmware_image_fixture.h"
#include "firmware_sim_fixture.h"
#include "sim/model/machine.h"
#include "support/stdout_capture.h"
#include <morrowkeep/sys/sys.h>

namespace {

using Bytes = std::vector<uint8_t>;
using fwtest::ImageLayout;
using fwtest::ImageShape;

enum class Outcome {
    Stop,         // result 0: what was printed before the command, then the text
    Same,         // result 1, the transcript of the successful run
    Insert,       // result 1, the text inserted where the command was sent
    ReplaceLine,  // result 1, the line printed after the command replaced by the text
    Failed,       // result 0, the text inserted where the command was sent; the flow went on
};

struct Expect {
    Outcome outcome;
    std::string text;
};

std::string format(const char* fmt, unsigned i) {
    char b[128];
    std::snprintf(b, sizeof b, fmt, i);
    return b;
}

// Walks the command log of a successful run along the flows' structure and says, for each
// command, how a run must end when the drive fails it.
class Walk {
public:
    explicit Walk(std::vector<fwtest::Sent> log) : log_(std::move(log)) {}

    void take(const std::string& name, Outcome outcome, const std::string& text = "") {
        if (at_ >= log_.size() || log_[at_].name != name) {
            ADD_FAILURE() << "command " << at_ + 1 << " is " << (at_ < log_.size() ? log_[at_].name : "missing")
                          << ", the flow sends " << name << " there";
        }
        expects_.push_back({outcome, text});
        ++at_;
    }
    bool finished() const { return at_ == log_.size(); }
    const std::vector<Expect>& expects() const { return expects_; }

private:
    std::vector<fwtest::Sent> log_;
    std::vector<Expect> expects_;
    size_t at_ = 0;
};

void jump(Walk& w, const std::string& suffix) {
    w.take("setimmx", Outcome::Stop, "SETIMMX Failed P\n" + suffix);
    w.take("ispjumpmaskpram", Outcome::Stop, "\nISP Jump Failed !!\n" + suffix);
    w.take("setimmx", Outcome::Same);   // the first of ten tries; the next one succeeds
    w.take("identify", Outcome::Same);  // the scan skips the node; the flags stay as they were
}

void register_write(Walk& w, const std::string& suffix) {
    w.take("setimmx", Outcome::Stop, suffix);
    w.take("write4bytereg", Outcome::Stop, "Failed! Write4ByteReg command Failed !!\n" + suffix);
}

void register_read(Walk& w, const std::string& suffix) {
    w.take("setimmx", Outcome::Stop, suffix);
    w.take("directwritesram", Outcome::Stop, "Failed! DirectWriteSRAM command Failed !!\n" + suffix);
    w.take("setimmx", Outcome::Stop, suffix);
    w.take("read4bytereg", Outcome::Stop, "Failed! Read4ByteReg command Failed !!\n" + suffix);
}

void burner(Walk& w, const ImageLayout& l, int copyPolls, const std::string& suffix) {
    w.take("setimmx", Outcome::Same);  // the first of ten tries
    unsigned sectors = (l.p + 511) / 512, chunks = sectors / 128, rest = sectors % 128;
    for (unsigned i = 0; i < chunks; ++i) {
        w.take("setimmx", Outcome::Stop, suffix);
        w.take("ispprogrampram", Outcome::Stop, format("ISP Program PRAM_Common_%d Failed !!\n", i) + suffix);
    }
    if (rest) {
        w.take("setimmx", Outcome::Stop, suffix);
        w.take("ispprogrampram", Outcome::Stop, "ISP Program PRAM_Common_remainder Failed !!\n" + suffix);
    }
    for (unsigned i = 0; i < chunks; ++i) {
        w.take("setimmx", Outcome::Stop, suffix);
        w.take("ispverifypram", Outcome::Stop, format("     Verify PRAM_%d Fail !!\n", i) + suffix);
    }
    if (rest) {
        w.take("setimmx", Outcome::Stop, suffix);
        w.take("ispverifypram", Outcome::Stop, "     Verify PRAM_remainder Failed !!\n" + suffix);
    }
    for (unsigned j = 0; j < l.t / 512 / 32; ++j) {
        w.take("setimmx", Outcome::Stop, suffix);
        w.take("ispprogrampram", Outcome::Stop, "ISP Program PRAM_ICode Failed !!\n" + suffix);
        for (int r = 0; r < 5; ++r) register_write(w, suffix);
        for (int p = 0; p <= copyPolls; ++p) register_read(w, suffix);
    }
    jump(w, suffix);
    w.take("identify", Outcome::Same);  // the flags of the jump's scan still say burner code
}

void flash(Walk& w, unsigned c, unsigned bank, const std::string& suffix) {
    w.take("setimmx", Outcome::Stop, "SETIMMX Failed R\n" + suffix);
    w.take("ispprogramflash", Outcome::Stop, "Program Flash Code_Header Failed !!\n" + suffix);
    auto pieces = [&](const char* command, unsigned sectors, const char* chunkFail, const char* restFail) {
        for (unsigned i = 0; i < sectors / 128; ++i) {
            w.take("setimmx", Outcome::Stop, suffix);
            w.take(command, Outcome::Stop, format(chunkFail, i) + suffix);
        }
        if (sectors % 128) {
            w.take("setimmx", Outcome::Stop, suffix);
            w.take(command, Outcome::Stop, restFail + suffix);
        }
    };
    pieces("ispprogramflash", c, "ISP Prog Flash Code_Common-%d Failed !!\n",
           "Program Flash Code_Common-remainder Failed !!\n");
    pieces("ispprogramflash2", bank, "Program Flash Code_Bank-%d Failed !!\n",
           "Program Flash I_Code-remainder Failed !!\n");
    w.take("setimmx", Outcome::Stop, suffix);
    w.take("ispverifyflash", Outcome::Stop, "ISP-Verify Flash Code_Header Failed !!\n" + suffix);
    pieces("ispverifyflash", c, "Verify Flash Code_Common-%d Failed !!\n",
           "Program Flash Code_(Common-remainder) Failed !!\n");
    pieces("ispverifyflash2", bank, "ISP-Read Back Flash Code_Bank-%d Failed !!\n",
           "ISP Verify Flash Code_(ICode-remainder) Failed !!\n");
    jump(w, suffix);
    w.take("setimmx", Outcome::Same);                                // the first of ten tries on the reopened node
    w.take("identify", Outcome::ReplaceLine, "Identify failed \n");  // the scan's flags decide
}

void reinit(Walk& w, bool fromNormal, const ImageLayout& l, int copyPolls, unsigned c, unsigned bank) {
    if (fromNormal) {
        const std::string force = "ForceToBoot failed \n";
        w.take("setimmx", Outcome::Stop, "SETIMMX Failed W\n");
        w.take("readinfo", Outcome::Stop, "READINFO_Orvane Failed W\n");
        w.take("setimmx", Outcome::Stop, "SETIMMX Failed P\n" + force);
        w.take("write4bytereg", Outcome::Stop, "Failed! Write4ByteReg command Failed-1 !!\n" + force);
        w.take("setimmx", Outcome::Stop, "SETIMMX Failed P\n" + force);
        w.take("write4bytereg", Outcome::Stop, "Failed! Write4ByteReg command Failed-2 !!\n" + force);
        jump(w, force);
    }
    w.take("identify", Outcome::ReplaceLine, "Identify failed \n");  // the flags already say boot code
    burner(w, l, copyPolls, "Failed!!! ISPProgPRAM!!\n");
    w.take("eraseallblock", Outcome::Stop, "Failed!!! EraseAllBlock!!\n");
    w.take("setimmx", Outcome::Stop, "SETIMMX Failed R\n");  // ReadSystemInfo's own lines
    w.take("readsysinfo", Outcome::Stop, "READSYSINFO Failed \n");
    w.take("setimmx", Outcome::Stop, "SETIMMX Failed R\n");
    w.take("preformat-writeinfo", Outcome::Stop, "Failed!!! PreFormat!!\n");
    flash(w, c, bank, "Fail!!\n");
    w.take("setimmx", Outcome::Failed, "set APKey2 Failed\n");  // the write is still tried
    w.take("writeinfo", Outcome::Failed, "WriteInfoBlock Failed\n");
}

std::string expected_transcript(const std::string& success, long offset, const Expect& e) {
    size_t at = static_cast<size_t>(offset);
    switch (e.outcome) {
        case Outcome::Stop: return success.substr(0, at) + e.text;
        case Outcome::Same: return success;
        case Outcome::Insert:
        case Outcome::Failed: return success.substr(0, at) + e.text + success.substr(at);
        case Outcome::ReplaceLine: return success.substr(0, at) + e.text + success.substr(success.find('\n', at) + 1);
    }
    return "";
}

struct Flow {
    std::function<void()> prepare;  // the drive and the library's state before the run
    std::function<int(int fd)> run;
    std::function<void(Walk&)> walk;
};

struct Run {
    int result = -1;
    std::string out;
    std::vector<long> printed;  // bytes printed when each command arrived
    long long slept = 0;
    bool leaked = false;
};

Run run_flow(const Flow& flow, long long failAt) {
    flow.prepare();
    sim::Drive* d = sim::machine().find("/dev/sda");
    d->log.clear();
    d->set("commands", "0");
    if (failAt) d->set("fail-at", std::to_string(failAt));
    sim::machine().host.slept = 0;
    Run r;
    int fd = sys_open("/dev/sda", O_RDWR);
    size_t open = sim::machine().open_count();
    {
        StdoutCapture capture;
        if (!failAt) sim::machine().on_command = [&](const sim::Drive&) { r.printed.push_back(capture.written()); };
        r.result = flow.run(fd);
        sim::machine().on_command = nullptr;
        r.out = capture.finish();
    }
    r.leaked = sim::machine().open_count() != open;
    r.slept = sim::machine().host.slept;
    sys_close(fd);
    return r;
}

void sweep(const Flow& flow) {
    Run success = run_flow(flow, 0);
    ASSERT_EQ(success.result, 1) << success.out;
    ASSERT_FALSE(success.leaked);
    Walk walk(fwtest::sent());
    flow.walk(walk);
    ASSERT_TRUE(walk.finished()) << "the successful run sent more commands than its flow";
    ASSERT_EQ(walk.expects().size(), success.printed.size());

    for (size_t k = 1; k <= walk.expects().size(); ++k) {
        const Expect& e = walk.expects()[k - 1];
        Run r = run_flow(flow, static_cast<long long>(k));
        int result = e.outcome == Outcome::Stop || e.outcome == Outcome::Failed ? 0 : 1;
        EXPECT_EQ(r.result, result) << "command " << k << "\n" << r.out;
        EXPECT_EQ(r.out, expected_transcript(success.out, success.printed[k - 1], e)) << "command " << k;
        EXPECT_FALSE(r.leaked) << "command " << k << ": a descriptor left open";
        EXPECT_LE(r.slept, success.slept + 10) << "command " << k << ": at most one more unlock try's wait";
    }
}

class FaultSweep : public ::testing::Test {
protected:
    void TearDown() override { sim::machine().on_command = nullptr; }
};

// FW.BIN stays in one working directory for all runs of a sweep.
Flow flow_in(const fwtest::WorkDir& dir, const Bytes& image, Flow flow) {
    dir.write_image(image);
    return flow;
}

ImageShape shape(uint32_t p, uint32_t t, uint32_t c, uint32_t b, uint32_t d) {
    ImageShape s;
    s.burner = p;
    s.icode = t;
    s.common = c;
    s.bank = b;
    s.ddr = d;
    return s;
}

TEST_F(FaultSweep, BurnerCodeWithChunkAndRemainder) {
    fwtest::WorkDir dir;
    Bytes image = fwtest::build_image(shape(70000, 0, 3, 2, 1));
    sweep(flow_in(
        dir, image,
        {[] {
             fwtest::fresh_machine();
             fwtest::set_keys("/dev/sda", {{"firmware", "S9R10B01"}});
             m_BootMode = 1;
         },
         [](int fd) { return ISPProgPRAM(fd); }, [&image](Walk& w) { burner(w, fwtest::layout_of(image), 0, ""); }}));
}

TEST_F(FaultSweep, BurnerCodeWithICode) {
    fwtest::WorkDir dir;
    Bytes image = fwtest::build_image(shape(1000, 32768, 3, 2, 1));
    sweep(flow_in(
        dir, image,
        {[] {
             fwtest::fresh_machine();
             fwtest::set_keys("/dev/sda", {{"firmware", "S9R10B01"}, {"copy-polls", "1"}});
             m_BootMode = 1;
         },
         [](int fd) { return ISPProgPRAM(fd); }, [&image](Walk& w) { burner(w, fwtest::layout_of(image), 1, ""); }}));
}

TEST_F(FaultSweep, FlashCode) {
    fwtest::WorkDir dir;
    Bytes image = fwtest::build_image(shape(1000, 0, 129, 250, 50));
    sweep(flow_in(dir, image,
                  {[] {
                       fwtest::fresh_machine();
                       fwtest::set_keys("/dev/sda", {{"firmware", "S9B10B01"}});
                       m_BurnMode = 1;
                   },
                   [](int fd) { return ISPProgFlash(fd); }, [](Walk& w) { flash(w, 129, 300, ""); }}));
}

void reinit_settings() {
    std::memcpy(gModelName, "0", 1);
    std::memcpy(gNewFW, "SFP20B07", 8);
    std::memcpy(NEW_serial, "TRVNEW00000000000042", 20);
}

TEST_F(FaultSweep, ReInitialisationFromNormalCode) {
    fwtest::WorkDir dir;
    Bytes image = fwtest::build_image(shape(1000, 16384, 129, 250, 50));
    sweep(flow_in(dir, image,
                  {[] {
                       fwtest::fresh_machine();
                       reinit_settings();
                       m_ROMMode = 1;
                   },
                   [](int fd) { return ReInitial_ORVANE(fd); },
                   [&image](Walk& w) { reinit(w, true, fwtest::layout_of(image), 0, 129, 300); }}));
}

TEST_F(FaultSweep, ReInitialisationFromBootCode) {
    fwtest::WorkDir dir;
    Bytes image = fwtest::build_image(shape(70000, 0, 3, 2, 1));
    sweep(flow_in(dir, image,
                  {[] {
                       fwtest::fresh_machine();
                       reinit_settings();
                       fwtest::set_keys("/dev/sda", {{"firmware", "S9R10B01"}});
                       m_BootMode = 1;
                   },
                   [](int fd) { return ReInitial_ORVANE(fd); },
                   [&image](Walk& w) { reinit(w, false, fwtest::layout_of(image), 0, 3, 3); }}));
}

}  // namespace
