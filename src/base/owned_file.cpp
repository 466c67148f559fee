/*
 * Loads a store's file and decides from the outcome whether the store may write it afterwards.
 * load() and reject() set mayWrite_, and an unusable file goes through OwnedFile::report, which
 * logs it, keeps it in the object and passes it to the process-wide list. That list and its
 * listener sit behind one mutex, which is released before a listener is called, so a listener may
 * call back into these functions.
 */
#include "base/owned_file.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/atomic_file.h"
#include "base/debug_log.h"

namespace kh {

namespace {

struct ProblemBook {
    std::mutex mutex;
    std::vector<OwnedFileProblem> problems;
    OwnedFileProblems::Listener listener;
};

// Built on first use, which C++ makes thread-safe, so it is ready even for a report made while
// other statics are still being initialised.
ProblemBook& book() {
    static ProblemBook b;
    return b;
}

}  // namespace

OwnedFile::OwnedFile(std::filesystem::path file, std::size_t maxBytes, std::string logTag, TooLarge tooLarge)
    : file_(std::move(file)), maxBytes_(maxBytes), logTag_(std::move(logTag)), tooLarge_(tooLarge) {}

std::optional<std::string> OwnedFile::load() {
    // Each load starts afresh, so a file that blocked writing earlier stops doing so once it is
    // readable or gone.
    mayWrite_ = true;
    ReadResult read = readFileReporting(file_, maxBytes_);
    if (read.bytes) return std::move(read.bytes);
    switch (read.failure) {
        case ReadResult::Failure::none:
        case ReadResult::Failure::missing:
            return std::nullopt;
        case ReadResult::Failure::tooLarge: {
            // An empty path stands for "still in place", whether by choice or because the move
            // failed; both then forbid writing.
            const auto movedTo = tooLarge_ == TooLarge::leave ? std::filesystem::path()
                                                              : moveAside(file_, read.error, "too-large");
            mayWrite_ = !movedTo.empty();
            report({file_, OwnedFileProblem::Kind::tooLarge, movedTo, read.error});
            return std::nullopt;
        }
        case ReadResult::Failure::unreadable:
        case ReadResult::Failure::notRegular:
            mayWrite_ = false;
            report({file_, OwnedFileProblem::Kind::unreadable, {}, read.error});
            return std::nullopt;
    }
    return std::nullopt;
}

void OwnedFile::reject(std::string_view reason) {
    const auto movedTo = moveAside(file_, reason, "corrupt");
    mayWrite_ = !movedTo.empty();
    report({file_, OwnedFileProblem::Kind::undecodable, movedTo, std::string(reason)});
}

void OwnedFile::report(OwnedFileProblem problem) {
    // The log call is made at each occurrence, while the shared list drops a problem it already
    // holds.
    debugLog(logTag_ + " " + file_.string() + ": " + problem.detail +
             (problem.movedTo.empty() ? std::string("; left as it is and not written")
                                      : "; moved aside to " + problem.movedTo.string()));
    problem_ = problem;
    OwnedFileProblems::report(problem);
}

void OwnedFileProblems::report(const OwnedFileProblem& problem) {
    Listener listener;
    {
        std::lock_guard lock(book().mutex);
        auto& problems = book().problems;
        // Equality covers movedTo and detail too: one file moved aside twice under two names makes
        // two problems, while one left in place with the same error makes one.
        if (std::find(problems.begin(), problems.end(), problem) != problems.end()) return;
        problems.push_back(problem);
        // Copied so that it can run after the lock is gone; a listener that called all() under
        // this non-recursive mutex would deadlock.
        listener = book().listener;
    }
    if (listener) listener(problem);
}

std::vector<OwnedFileProblem> OwnedFileProblems::all() {
    std::lock_guard lock(book().mutex);
    return book().problems;
}

void OwnedFileProblems::setListener(Listener listener) {
    std::vector<OwnedFileProblem> earlier;
    {
        // Setting the listener and copying the list under one lock means that a problem reported
        // by another thread meanwhile is either in the copy or told by report(), never both or
        // neither.
        std::lock_guard lock(book().mutex);
        book().listener = listener;
        earlier = book().problems;
    }
    if (listener)
        for (const auto& p : earlier)
            listener(p);
}

void OwnedFileProblems::writeFailed(const std::filesystem::path& file, std::string detail) {
    Listener listener;
    OwnedFileProblem problem{file, OwnedFileProblem::Kind::unwritable, {}, std::move(detail)};
    {
        std::lock_guard lock(book().mutex);
        auto& problems = book().problems;
        // Compares file and kind but not detail, so a full disk followed by a permission error on
        // the same file is told once.
        const bool told = std::any_of(problems.begin(), problems.end(), [&](const OwnedFileProblem& p) {
            return p.kind == OwnedFileProblem::Kind::unwritable && p.file == file;
        });
        if (told) return;
        problems.push_back(problem);
        listener = book().listener;
    }
    debugLog("[Files] " + file.string() + " could not be written: " + problem.detail +
             "; the change is kept and written again later");
    if (listener) listener(problem);
}

void OwnedFileProblems::writeSucceeded(const std::filesystem::path& file) {
    bool wasFailing = false;
    {
        std::lock_guard lock(book().mutex);
        // Removing the entry is what lets a later failure be told again. Problems of other kinds
        // for this file stay, and a write that follows no failure logs nothing.
        wasFailing = std::erase_if(book().problems, [&](const OwnedFileProblem& p) {
                         return p.kind == OwnedFileProblem::Kind::unwritable && p.file == file;
                     }) > 0;
    }
    if (wasFailing) debugLog("[Files] " + file.string() + " is written again");
}

void OwnedFileProblems::clearForTesting() {
    std::lock_guard lock(book().mutex);
    book().problems.clear();
    book().listener = nullptr;
}

}  // namespace kh
