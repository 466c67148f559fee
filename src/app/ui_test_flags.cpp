/*
 * Turns launch arguments into one UITestFlags value and keeps a process-wide copy of it behind a
 * mutex. parse() works on the argument list alone: bare switches become booleans and "name=value"
 * switches become optionals. process() feeds it the arguments read from /proc and, in builds
 * without KH_UI_TEST_BUILD, drops the switches that act on the system before storing the result.
 * setProcessForTesting() swaps the stored copy under the same mutex, so the next process() call
 * returns the replacement or parses again.
 */
#include "app/ui_test_flags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace kh {

namespace {

// The whole argument has to match: "--ui-test-headless=1" does not count as "--ui-test-headless".
bool hasFlag(const std::vector<std::string>& args, std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == flag; });
}

// The rest of the first argument that begins with `prefix` (which ends in "=").
std::optional<std::string> firstValue(const std::vector<std::string>& args, std::string_view prefix) {
    // The first match wins and later duplicates are ignored. A switch with nothing after "=" gives
    // an empty string, which is not the same as nullopt for an absent switch.
    for (const auto& a : args) {
        if (std::string_view(a).starts_with(prefix)) return a.substr(prefix.size());
    }
    return std::nullopt;
}

std::optional<int> tabTag(std::string_view v) {
    if (v == "status") return 0;
    if (v == "device") return 1;
    if (v == "history") return 2;
    if (v == "settings") return 4;
    return std::nullopt;
}

// from_chars takes no leading plus, so one is removed first. The number must use up the whole
// text: "+2.5" gives 2.5, while "2.5s" stops at the "s" and is refused. "inf" and "nan" do parse,
// hence the isfinite check.
std::optional<double> parseSeconds(const std::string& text) {
    std::string_view s = text;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Arguments in this file are separated by NUL bytes, so it is read as binary and cut at each NUL;
// empty arguments are kept. A file that cannot be opened reads as empty and gives no arguments.
std::vector<std::string> readProcessArguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// The mutex guards the pointer. Null means that nothing has been parsed yet, or that a test asked
// for a new parse.
struct ProcessState {
    std::mutex mutex;
    std::unique_ptr<UITestFlags> flags;
};

ProcessState& processState() {
    static ProcessState s;
    return s;
}

}  // namespace

UITestFlags UITestFlags::parse(const std::vector<std::string>& args) {
    UITestFlags f;
    f.isHeadless = hasFlag(args, "--ui-test-headless");
    if (auto v = firstValue(args, "--ui-test-tab=")) f.forcedInitialTabTag = tabTag(*v);
    if (auto v = firstValue(args, "--ui-test-settings-category=")) {
        f.forcedSettingsCategory = settingsCategoryFromRaw(*v);
    }
    if (auto v = firstValue(args, "--ui-test-editor=")) {
        f.editorPreview = EditorPreview{*v, hasFlag(args, "--ui-test-editor-error")};
    }
    f.editorDraft = firstValue(args, "--ui-test-editor-draft=");
    f.overlayPhase = firstValue(args, "--ui-test-overlay-phase=");
    f.mockCodex = hasFlag(args, "--ui-test-mock-codex");
    f.mockBgSession = hasFlag(args, "--ui-test-mock-bg-session");
    f.mockTiers = hasFlag(args, "--ui-test-mock-tiers");
    f.routeText = firstValue(args, "--ui-test-route-text=");
    f.exclusiveSid = firstValue(args, "--ui-test-exclusive-sid=");
    f.codexApproval = firstValue(args, "--ui-test-codex-approval=");
    f.simulatedDevice = hasFlag(args, "--ui-test-simulated-device");
    if (auto v = firstValue(args, "--ui-test-model-host=")) f.modelHost = loopbackOrigin(*v);
    f.snapshotPath = firstValue(args, "--ui-test-snapshot=");
    // A delay that does not parse leaves the default in place.
    if (auto v = firstValue(args, "--ui-test-snapshot-delay=")) {
        if (auto seconds = parseSeconds(*v)) f.snapshotDelay = *seconds;
    }
    return f;
}

std::optional<std::string> UITestFlags::loopbackOrigin(std::string_view text) {
    std::string_view rest = text;
    if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else
        return std::nullopt;
    if (rest.ends_with('/')) rest.remove_suffix(1);
    std::string_view port;
    for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
        if (rest.starts_with(host)) port = rest.substr(host.size());
    }
    // At most five digits get past here, so stoi sees no more than 99999 and can neither throw nor
    // overflow.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    return std::string(text.substr(0, text.size() - (text.ends_with('/') ? 1 : 0)));
}

UITestFlags UITestFlags::withoutSystemActions() const {
    UITestFlags f = *this;
    f.routeText.reset();
    f.exclusiveSid.reset();
    f.codexApproval.reset();
    f.simulatedDevice = false;
    return f;
}

bool UITestFlags::systemActionsBuilt() {
#ifdef KH_UI_TEST_BUILD
    return true;
#else
    return false;
#endif
}

const UITestFlags& UITestFlags::process() {
    ProcessState& s = processState();
    std::lock_guard lock(s.mutex);
    if (!s.flags) {
        UITestFlags parsed = parse(readProcessArguments());
        if (!systemActionsBuilt()) parsed = parsed.withoutSystemActions();
        s.flags = std::make_unique<UITestFlags>(std::move(parsed));
    }
    return *s.flags;
}

void UITestFlags::setProcessForTesting(std::optional<UITestFlags> flags) {
    ProcessState& s = processState();
    std::lock_guard lock(s.mutex);
    // Earlier references stay valid for the test's lifetime: the old value is kept alive.
    static std::vector<std::unique_ptr<UITestFlags>> retired;
    // Moving the unique_ptr leaves the object at its address, which is what keeps references from
    // process() usable.
    if (s.flags) retired.push_back(std::move(s.flags));
    if (flags) s.flags = std::make_unique<UITestFlags>(std::move(*flags));
}

}  // namespace kh
