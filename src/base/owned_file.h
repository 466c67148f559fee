#pragma once
// The one rule for the files the application keeps for the user (its stores): a file that exists
// but cannot be read, is too large, or does not decode is never written over.
//
// - Read but too large, or read but not decodable: moved aside under a name that says why
//   ("<name>.too-large-<UTC stamp>", "<name>.corrupt-<UTC stamp>"); the store may then write a
//   fresh file. When the move fails the file stays and the store writes nothing.
// - Present but unreadable (no permission, not a regular file, a failed read): left exactly where
//   it is, and the store writes nothing for the rest of the run, so that the user's data comes
//   back once the file can be read again.
//
// A store that would rather keep a file it finds too large where it is (and write nothing until
// it can be read) says so with `TooLarge::leave`.
//
// Each such event is reported to `OwnedFileProblems`, which the application turns into a message
// to the user; stores with a view also show it in their own error line. A store that reads its
// file again (at each operation, or to retry one it could not read) calls `load` again on the same
// object: a file found readable or missing may be written again.
//
//   OwnedFile file(path, 4u << 20, "[SceneModes]");
//   if (auto bytes = file.load()) { if (!decode(*bytes)) file.reject("not valid JSON"); }
//   ...
//   if (file.mayWrite()) writePrivateFileAtomically(path, encoded);

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kh {

struct OwnedFileProblem {
    enum class Kind {
        unreadable,   // exists, cannot be read: left in place, nothing written
        tooLarge,     // larger than the store reads: moved aside (or left when the move failed)
        undecodable,  // read, does not decode: moved aside (or left when the move failed)
        unwritable,   // could not be written: the change is kept and its write tried again
        unlockable,   // a lock file that no way of locking works on: the files are unprotected
        otherUsers,   // a link to a file of another user (another program's file we edit): left alone
    };
    std::filesystem::path file;
    Kind kind = Kind::unreadable;
    std::filesystem::path movedTo;  // empty: the file is where it was and is not written
    std::string detail;             // technical reason (errno text, decoder message), English
    // One value inside the file did not decode (a setting): movedTo holds a copy of that value,
    // and the file itself stays where it is.
    bool valueCopied = false;
    bool operator==(const OwnedFileProblem&) const = default;
};

class OwnedFile {
public:
    enum class TooLarge { moveAside, leave };
    // `logTag` starts the log lines ("[SceneModes]").
    OwnedFile(std::filesystem::path file, std::size_t maxBytes, std::string logTag,
              TooLarge tooLarge = TooLarge::moveAside);

    // Reads the file. Absent when it is missing (writable) or could not be used (see above).
    std::optional<std::string> load();
    // The bytes `load` returned do not decode: the file is moved aside.
    void reject(std::string_view reason);

    // False once the file was found unusable and could not be moved out of the way.
    bool mayWrite() const { return mayWrite_; }
    const std::optional<OwnedFileProblem>& problem() const { return problem_; }
    const std::filesystem::path& path() const { return file_; }

private:
    void report(OwnedFileProblem problem);

    std::filesystem::path file_;
    std::size_t maxBytes_;
    std::string logTag_;
    TooLarge tooLarge_;
    bool mayWrite_ = true;
    std::optional<OwnedFileProblem> problem_;
};

// Every problem met with an owned file during this run, for the user. Thread-safe. A problem equal
// to one reported before (a store meeting the same unreadable file again) is not kept or told twice.
// Files of other programs that the application edits (never moved aside) are reported here too.
class OwnedFileProblems {
public:
    using Listener = std::function<void(const OwnedFileProblem&)>;
    static void report(const OwnedFileProblem& problem);
    // For tests: every problem reported so far.
    static std::vector<OwnedFileProblem> all();
    // One listener (the application's notice); it first receives the problems reported before it
    // was set, then each new one, on the reporting thread. An empty listener removes it.
    static void setListener(Listener listener);
    // For tests: forgets them.
    static void clearForTesting();

    // A write of an owned file failed (`detail`: the errno text). Told once per file: later
    // failures of the same file are not told again until a write of it succeeded.
    static void writeFailed(const std::filesystem::path& file, std::string detail);
    // A write of `file` succeeded: a later failure is told again.
    static void writeSucceeded(const std::filesystem::path& file);
};

}  // namespace kh
