/*
 * Turns file problems reported through OwnedFileProblems into desktop notifications. The
 * constructor registers a listener that copies the problem into a task for the main thread; there
 * the task locks a weak pointer to the target, builds the text with noticeFor and posts it through
 * the notifier. The destructor removes the listener and then drops the target, so a task still
 * queued finds the weak pointer expired and posts nothing.
 */
#include "app/file_problem_notices.h"

#include <string>

#include "base/serial_queue.h"
#include "l10n/app_l10n.h"

namespace kh {

// A plain reference cannot tell a queued task that this object is gone, so it sits behind a shared
// pointer whose release cancels the notices still waiting.
struct FileProblemNotices::Target {
    Notifier& notifier;
};

FileProblemNotices::FileProblemNotices(Notifier& notifier)
    : target_(std::make_shared<Target>(Target{notifier})) {
    // The listener may run on any thread and after this object is gone: it only queues the notice
    // for the main thread, which posts it while the target still exists.
    std::weak_ptr<Target> target = target_;
    OwnedFileProblems::setListener([target](const OwnedFileProblem& problem) {
        postToMain([target, problem] {
            if (const auto t = target.lock()) t->notifier.post(noticeFor(problem));
        });
    });
}

FileProblemNotices::~FileProblemNotices() {
    OwnedFileProblems::setListener({});
}

UserNotification FileProblemNotices::noticeFor(const OwnedFileProblem& problem) {
    using Kind = OwnedFileProblem::Kind;
    const std::string path = problem.file.string();
    std::string what;
    switch (problem.kind) {
        case Kind::unreadable:
            what = AppL10n::tr("%@ 无法读取。", path);
            break;
        case Kind::tooLarge:
            what = AppL10n::tr("%@ 过大，无法读取。", path);
            break;
        case Kind::undecodable:
            what = AppL10n::tr("%@ 的内容无法识别。", path);
            break;
        case Kind::unwritable:
            what = AppL10n::tr("%@ 无法写入。", path);
            break;
        case Kind::unlockable:
            what = AppL10n::tr("%@ 无法锁定。", path);
            break;
        case Kind::otherUsers:
            what = AppL10n::tr("%@ 链接到另一个用户的文件。", path);
            break;
    }
    // A copied value replaces the sentence picked by kind, whichever that was.
    if (problem.valueCopied) what = AppL10n::tr("%@ 中有一项内容无法识别。", path);
    // The order of the tests matters: unwritable, unlockable and otherUsers keep their own
    // sentence even with valueCopied set, and movedTo decides only when none of the earlier tests
    // matched.
    const std::string done =
        problem.kind == Kind::unwritable
            ? AppL10n::tr("更改保留在内存中，会再次尝试写入，退出前也会再试一次。")
        : problem.kind == Kind::unlockable
            ? AppL10n::tr("本次运行不受保护：如果再启动一次，两个实例可能同时写入同一组文件。")
        : problem.kind == Kind::otherUsers ? AppL10n::tr("它保持原样，不会被写入；本应用的钩子没有装在那里。")
        : problem.valueCopied
            ? AppL10n::tr("原来的内容已另存到 %@；文件的其余部分照常使用。", problem.movedTo.string())
        : problem.movedTo.empty() ? AppL10n::tr("它保持原样；在能够读取之前，不会保存任何内容到这个文件。")
                                  : AppL10n::tr("它已被移到 %@，不会被覆盖。", problem.movedTo.string());
    UserNotification notice;
    notice.title = problem.kind == Kind::unwritable
                       ? AppL10n::tr("无法保存文件 %@", problem.file.filename().string())
                       : AppL10n::tr("无法使用文件 %@", problem.file.filename().string());
    notice.body = what + "\n" + done + "\n" + AppL10n::tr("原因：%@", problem.detail);
    return notice;
}

}  // namespace kh
