// A simulated SATA drive for the erase library, and the transcript of what a call printed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <morrowkeep/erase/settings.h>
#include "sim/model/machine.h"
#include "sim/model/storage.h"
#include <morrowkeep/sys/sys.h>

class EraseDrive : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "erase-test-password-0123456789a";  // 31 characters

    void SetUp() override { Fresh({}); }
    void TearDown() override { sys_close(fd_); }

    // A fresh machine whose /dev/sda has these keys, opened read-write.
    void Fresh(const std::vector<std::pair<std::string, std::string>>& keys) {
        sim::machine().reset();
        time_t start;
        ASSERT_TRUE(sim::parse_local_time("2024-05-03 09:07:06", &start));
        sim::machine().set_clock(start);
        drive_ = sim::machine().find("/dev/sda");
        for (const auto& kv : keys) drive_->set(kv.first, kv.second);
        std::memset(gErasePassword, 0, sizeof gErasePassword);
        std::strcpy(gErasePassword, kPassword);
        fd_ = sys_open("/dev/sda", O_RDWR);
        ASSERT_GE(fd_, 0);
    }

    // Runs `call` and returns its result with everything it printed.
    std::pair<int, std::string> Transcript(const std::function<int()>& call) {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        int result = call();
        std::fflush(stdout);
        return {result, ::testing::internal::GetCapturedStdout()};
    }

    // The drive's log without the lines of positioned writes.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const std::string& line : drive_->log)
            if (line.compare(0, 4, "ata ") == 0) out.push_back(line);
        return out;
    }

    sim::Drive* drive_ = nullptr;
    int fd_ = -1;
};

// The progress line for a percentage, as the tests of ProgressBar pin it down byte for byte.
inline std::string Bar(int percent) {
    return "\r\t\tProgress : " + std::to_string(percent) + (percent <= 9 ? "%  [" : "% [") +
           std::string(static_cast<size_t>(percent / 4), '=') +
           std::string(static_cast<size_t>(25 - percent / 4), ' ') + "]";
}

inline const std::string kStatus = "\r\t\tStatus   : ";
inline const std::string kSuccess = kStatus + "Secure Erase has completed successfully!\t\t\t\t \n\n";
inline const std::string kSecurityFailed = kStatus + "Secure Erase has failed!\t\t\t\t\t\t\t\t \n\n";
inline const std::string kWriteFailed = kStatus + "Write file fail\n\n";
inline const std::string kOpenFailed = kStatus + "Open file error fail\n\n";
