#pragma once
// Tells the user about every file of the application that could not be used (see OwnedFile): one
// desktop notification per problem, in the interface language, naming the file, what was done
// (moved aside, or left as it is with nothing saved until it can be read) and the technical reason.
// Problems met before the notifier existed (the stores load early) are told when it is set. The
// notifications are posted on the main thread, whichever thread met the problem.

#include <memory>

#include "base/owned_file.h"
#include "platform/notifier.h"

namespace kh {

class FileProblemNotices {
public:
    // Listens to OwnedFileProblems until destroyed; `notifier` must outlive this object.
    explicit FileProblemNotices(Notifier& notifier);
    ~FileProblemNotices();
    FileProblemNotices(const FileProblemNotices&) = delete;
    FileProblemNotices& operator=(const FileProblemNotices&) = delete;

    // The notification for one problem, in the current interface language.
    static UserNotification noticeFor(const OwnedFileProblem& problem);

private:
    struct Target;
    std::shared_ptr<Target> target_;
};

}  // namespace kh
