#pragma once
// A private HOME and XDG folders for one test: every path AppPaths builds lands inside it.

#include <filesystem>
#include <string>

namespace kh::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path file(const std::string& relative) const { return root_ / relative; }

private:
    std::filesystem::path root_;
    struct Saved;
    Saved* saved_;
};

// A fresh empty folder removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace kh::test
