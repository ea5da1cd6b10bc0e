/*
 * Gives tests a throwaway user and starts the shell over it without a display. A test built on
 * FreshUser prepares files or variables in the empty home, calls start(), then sends commands with
 * json_request and looks at the windows, flag files and recorded telemetry. The flag store and the
 * telemetry transport are shared by the whole process, so the fixture resets both before and after
 * each test.
 */
#pragma once
// A fresh user (HOME with its XDG folders) per test, and a headless start-up over it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "shell/eula/flag_store.h"
#include "shell/app/startup.h"
#include "shell/platform/headless_platform.h"
#include "shell/telemetry/telemetry.h"

namespace brisel::shell::testing_support {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails without an exception.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces existing content. The temporary stream closes at the end of its statement, so the next
// line of a test already sees the whole file.
inline void write_file(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Sets or clears an environment variable for the life of the guard.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        // The old value is copied, because the pointer from getenv may not survive the setenv
        // below.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value removes the variable, while "" sets it to empty; tests depend on the
        // difference.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Empty when the variable did not exist, so the destructor removes it instead of setting it to
    // "".
    std::optional<std::string> old_;
};

// Keeps the messages in the order of dispatch and sends nothing.
struct RecordingTelemetry : TelemetryTransport {
    std::vector<TelemetryMessage> messages;
    void dispatch(TelemetryMessage m) override { messages.push_back(std::move(m)); }
};

class FreshUser : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        home = fs::temp_directory_path() / ("brisel-shell-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        testing::reset_flag_store();
        telemetry = std::make_shared<RecordingTelemetry>();
        set_telemetry_transport(telemetry);
    }
    void TearDown() override {
        set_telemetry_transport(nullptr);
        testing::reset_flag_store();
        std::error_code ec;
        // The error_code form does not throw, so a failed clean-up cannot fail the test.
        fs::remove_all(home, ec);
    }

    platform::HeadlessOptions options(std::vector<std::string> args = {"/opt/brisel/brisel"}) const {
        platform::HeadlessOptions o;
        const std::string h = home.string();
        // Only HOME is answered, so the real user's XDG variables cannot leak in. The lambda owns
        // its copy of the path.
        o.env = [h](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "HOME") return h;
            return std::nullopt;
        };
        o.args = std::move(args);
        return o;
    }

    // A full start-up over the headless backend, as the program does it.
    std::unique_ptr<platform::HeadlessPlatform> start(std::vector<std::string> args = {"/opt/brisel/brisel"}) {
        // Makes a second start() in one test behave like a new process: acceptance has to be found
        // again on disk.
        testing::reset_flag_store();
        auto p = std::make_unique<platform::HeadlessPlatform>(options(std::move(args)));
        run(*p);
        return p;
    }

    fs::path flag_dir() const { return home / ".local" / "share" / "TARNOK" / "Brisel"; }
    fs::path old_config_dir() const { return home / ".config" / "com.tarnok.brisel"; }

    fs::path home;
    std::shared_ptr<RecordingTelemetry> telemetry;
    // Start-up reads this one from the real process environment, not from options().env, so a
    // value set by the developer has to be hidden.
    EnvGuard no_auto_open{"IFC_AUTO_OPEN", nullptr};
};

inline platform::InvokeRequest json_request(std::string command, nlohmann::json args = nlohmann::json::object()) {
    platform::InvokeRequest r;
    r.command = std::move(command);
    r.payload = std::move(args);
    r.window = "main";
    return r;
}

}  // namespace brisel::shell::testing_support
