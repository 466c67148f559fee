/*
 * Carries text, speech and control bytes to the agent's wrapper and turns each refusal or failure
 * into a FallbackReason. inject and injectAsrSpan go through writeText, which applies the phase
 * gate and cleans the text; injectControl has its own, looser gate and passes its bytes unchanged.
 * Both paths meet in writeBytes, which checks the pid, probes the process and only then calls the
 * client. The object changes no state of its own while doing so.
 */
#include "routing/pty_injector.h"

#include <QLoggingCategory>

#include "base/text_utf8.h"

Q_LOGGING_CATEGORY(lcPtyInjector, "com.brightmoor.KestreliaHost.PTYInjector")

namespace kh {

namespace {

// The pointer lasts only as long as the string. A temporary passed here lives until the end of the
// full log expression, so the result must not be stored for later use.
const char* c(const std::string& s) {
    return s.c_str();
}

}  // namespace

// Works byte by byte and expects valid UTF-8, where 0xC2 can only be a lead byte. For "a\r\nb"
// followed by ESC and "[A" the result is "a b[A": only the ESC byte goes, the printable rest of
// the sequence stays.
std::string terminalSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\r' || b == '\n' || b == '\t') {
            // CR LF counts as one break and gives one space; a lone CR or LF gives one as well.
            if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
            ++i;
        } else if (b < 0x20 || b == 0x7F) {
            // Only second bytes 0x80 to 0x9F form a control here. C2 A0, the no-break space, falls
            // through and is copied.
            ++i;
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            i += 2;  // a C1 control (U+0080..U+009F)
        } else {
            out += text[i++];
        }
    }
    return out;
}

const std::set<std::string>& PtyInjector::textInputApprovalTools() {
    static const std::set<std::string> tools{"ExitPlanMode", "AskUserQuestion"};
    return tools;
}

PtyInjector::PtyInjector(MoorptyClient client, Probe probe)
    : client_(std::move(client)),
      probe_(probe ? std::move(probe) : Probe([](std::int64_t pid) { return probeProcess(pid); })) {}

InjectOutcome PtyInjector::inject(const std::string& text, const HookSession& session) const {
    return writeText(text, session, false);
}

InjectOutcome PtyInjector::injectAsrSpan(const std::string& text, const HookSession& session) const {
    return writeText(text, session, true);
}

InjectOutcome PtyInjector::writeText(const std::string& text, const HookSession& session, bool asr) const {
    if (text.empty()) return InjectOutcome::denied(FallbackReason::Kind::sessionInvalid);
    std::optional<FallbackReason> refusal;
    // An ended session refuses everything. A session waiting for approval refuses text unless the
    // tool is in textInputApprovalTools: "Bash" is denied with its name in the reason,
    // "ExitPlanMode" goes on.
    if (session.phase.is(SessionPhase::Kind::ended)) {
        refusal = FallbackReason::Kind::sessionEnded;
    } else if (const auto* permission = session.phase.permission()) {
        if (!textInputApprovalTools().count(permission->toolName))
            refusal = FallbackReason::waitingForApproval(permission->toolName);
    }
    if (refusal) {
        qCInfo(lcPtyInjector,
               asr ? "asr phase gate denied sid=%s reason=%s" : "phase gate denied sid=%s reason=%s",
               c(utf8::firstCodePoints(session.id, 8)), c(refusal->logDescription()));
        return InjectOutcome::denied(*refusal);
    }
    // The repair to valid UTF-8 must come first, because terminalSafeText recognises C1 controls
    // by their two-byte form.
    const std::string payload = terminalSafeText(utf8::sanitize(text));
    // Text that was not empty can still end up empty, for example a lone ESC. A lone line feed
    // does not: it becomes a space and is written.
    if (payload.empty()) {
        qCWarning(lcPtyInjector, asr ? "utf-8 encoding produced empty asr payload"
                                     : "utf-8 encoding produced empty payload");
        return InjectOutcome::denied(FallbackReason::Kind::sessionInvalid);
    }
    return writeBytes(payload, session, std::to_string(payload.size()) + (asr ? "B asr" : "B text"), asr);
}

// Control bytes skip terminalSafeText, which would remove the very keys they stand for. A pending
// approval does not block them either; only an ended session does.
InjectOutcome PtyInjector::injectControl(std::string_view bytes, const HookSession& session,
                                         const std::string& label) const {
    if (bytes.empty()) return InjectOutcome::denied(FallbackReason::Kind::sessionInvalid);
    if (session.phase.is(SessionPhase::Kind::ended)) {
        qCInfo(lcPtyInjector, "control phase gate denied sid=%s label=%s reason=%s",
               c(utf8::firstCodePoints(session.id, 8)), c(label), "sessionEnded");
        return InjectOutcome::denied(FallbackReason::Kind::sessionEnded);
    }
    auto outcome = writeBytes(bytes, session, label, false);
    outcome.spanId.reset();
    return outcome;
}

InjectOutcome PtyInjector::writeBytes(std::string_view bytes, const HookSession& session,
                                      const std::string& label, bool asr) const {
    if (!session.pid || *session.pid < 1) {
        qCWarning(lcPtyInjector, "no pid for sid=%s", c(utf8::firstCodePoints(session.id, 8)));
        return InjectOutcome::denied(session.id.rfind("codex-", 0) == 0
                                         ? FallbackReason::Kind::codexNotWrapped
                                         : FallbackReason::Kind::sessionInvalid);
    }
    const std::int64_t pid = *session.pid;
    // The probe runs for each write, just before it, because the pid stored in the session may by
    // now belong to nothing or to another program.
    const ProbeResult probe = probe_(pid);
    if (probe.state == ProbeResult::State::gone) {
        qCWarning(lcPtyInjector, "ps snapshot failed for pid=%lld — process gone?",
                  static_cast<long long>(pid));
        return InjectOutcome::denied(FallbackReason::Kind::sessionEnded);
    }
    if (probe.state == ProbeResult::State::failed) {
        // The process exists but could not be examined: the write fails, the selection stays.
        qCWarning(lcPtyInjector, "process probe failed for pid=%lld", static_cast<long long>(pid));
        return InjectOutcome::denied(FallbackReason::Kind::ttyWriteFailed);
    }
    if (!looksLikeAgentProgram(probe.snapshot.comm)) {
        qCWarning(lcPtyInjector, "pid=%lld comm=%s 不像 claude/codex 进程 — pid 疑被重用",
                  static_cast<long long>(pid), c(probe.snapshot.comm));
        return InjectOutcome::denied(FallbackReason::Kind::ttyReused);
    }
    const auto result = client_.inject(bytes, pid, asr);
    if (result.ok()) {
        qCInfo(lcPtyInjector, "injected sid=%s pid=%lld payload=%s", c(utf8::firstCodePoints(session.id, 8)),
               static_cast<long long>(pid), c(label));
        // The outer optional is known to be set here. The inner one may be empty, which still
        // means delivered, just without a span id.
        return InjectOutcome::delivered(*result.value);
    }
    using K = MoorptyError::Kind;
    switch (result.error.kind) {
        // Kept apart from the other transport errors so that the caller learns the wrapper cannot
        // be reached, rather than that a write failed.
        case K::connectRefused:
            qCInfo(lcPtyInjector, "moorpty socket unreachable pid=%lld errno=%d — 未用 moorpty 启动?",
                   static_cast<long long>(pid), result.error.errorNumber);
            return InjectOutcome::denied(FallbackReason::Kind::moorptyUnavailable);
        case K::socketCreateFailed:
        case K::sendFailed:
        case K::recvFailed:
            qCWarning(lcPtyInjector, "moorpty transport error pid=%lld errno=%d", static_cast<long long>(pid),
                      result.error.errorNumber);
            break;
        case K::replyInvalid:
        case K::replyError:
        case K::pathTooLong:
            qCWarning(lcPtyInjector, "moorpty reply error: %s", c(result.error.description()));
            break;
        case K::parseFailed:
            qCWarning(lcPtyInjector, "moorpty unexpected error: %s", c(result.error.text));
            break;
    }
    return InjectOutcome::denied(FallbackReason::Kind::ttyWriteFailed);
}

}  // namespace kh
