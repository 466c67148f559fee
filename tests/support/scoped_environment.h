#pragma once
// Environment variables set for the programs a test starts from now on (a desktop's environment is
// read from the test process's), the old values put back at the end.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace kh::test {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [key, value] : saved_) {
            if (value)
                setenv(key.c_str(), value->c_str(), 1);
            else
                unsetenv(key.c_str());
        }
    }
    // `value` empty: the variable is removed.
    void set(const std::string& key, const std::optional<std::string>& value) {
        if (!saved_.contains(key)) {
            const char* old = std::getenv(key.c_str());
            saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(key.c_str(), value->c_str(), 1);
        else
            unsetenv(key.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace kh::test
