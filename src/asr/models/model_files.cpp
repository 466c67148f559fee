#include "asr/models/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace kh::model_files {

namespace {

constexpr std::size_t kPiece = 1'048'576;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

std::string sha256OfFile(const Path& file) {
    Fd in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) throw std::runtime_error("cannot open " + file.filename().string() + ": " + errnoText());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(file.filename().string() + " is not a regular file");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    std::vector<unsigned char> buffer(kPiece);
    while (true) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + file.filename().string() + ": " + errnoText());
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0xF]);
    }
    return hex;
}

bool ensureDirInside(const Path& root, const Path& relative, std::string& error) {
    Path current = root;
    for (const auto& part : relative) {
        if (part.empty() || part == "." || part == ".." || part.is_absolute()) {
            error = "unsafe folder name";
            return false;
        }
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                error = current.filename().string() + " is not a folder";
                return false;
            }
            continue;
        }
        if (errno != ENOENT || (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)) {
            error = "cannot create " + current.filename().string() + ": " + errnoText();
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> regularFileSize(const Path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool noLinksBelow(const Path& root, const Path& relative) {
    Path current = root;
    for (const auto& part : relative) {
        current /= part;
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) return true;  // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) return false;
    }
    return true;
}

bool appendFile(const Path& piece, const Path& target, std::string& error) {
    Fd in{::open(piece.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    Fd out{::open(target.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0 || out.fd < 0) {
        error = "cannot open a partial download: " + errnoText();
        return false;
    }
    std::vector<char> buffer(kPiece);
    while (true) {
        ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read a partial download: " + errnoText();
            return false;
        }
        if (n == 0) break;
        const char* p = buffer.data();
        while (n > 0) {
            const ssize_t w = ::write(out.fd, p, static_cast<std::size_t>(n));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = "cannot write a partial download: " + errnoText();
                return false;
            }
            p += w;
            n -= w;
        }
    }
    if (::fsync(out.fd) != 0) {
        error = "cannot write a partial download: " + errnoText();
        return false;
    }
    return true;
}

void removeQuietly(const Path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace kh::model_files
