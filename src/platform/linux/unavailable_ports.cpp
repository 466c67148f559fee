// Linux adapters that are not built yet: each says "not available" and does nothing, so callers
// take their fallbacks. Nothing here touches the machine.

#include "base/debug_log.h"
#include "platform/accessibility.h"
#include "platform/ble_central.h"
#include "platform/crash_reporter.h"
#include "platform/product_analytics.h"
#include "platform/app_activator.h"
#include "platform/workspace.h"

namespace kh {
namespace {

// The lookups give an empty list or no value and openUrl gives false, so a caller that skips
// available() still sees a plain failure.
class UnavailableWorkspace final : public Workspace {
public:
    bool available() const override { return false; }
    std::vector<RunningApp> runningApps() override { return {}; }
    std::optional<RunningApp> frontmostApp() override { return std::nullopt; }
    bool openUrl(const std::string&) override { return false; }
};

// A target given by number and one given by string fail alike, so trying the second after the
// first gains nothing.
class UnavailableAppActivator final : public AppActivator {
public:
    bool available() const override { return false; }
    bool activate(int) override { return false; }
    bool activateApp(const std::string&) override { return false; }
};

// Keeps the handlers but uses just one of them, for a failed connection. Requests such as scan,
// read and write end without any callback, so nothing may wait on their completion.
class UnavailableBleCentral final : public BleCentral {
public:
    void setEvents(BleCentralEvents events) override { events_ = std::move(events); }
    BlePowerState powerState() const override { return BlePowerState::unsupported; }
    void scan(const std::vector<std::string>&) override {}
    void stopScan() override {}
    std::vector<BlePeripheralInfo> connectedPeripherals(const std::vector<std::string>&) override { return {}; }
    std::vector<BlePeripheralInfo> knownPeripherals(const std::vector<std::string>&) override { return {}; }
    // The handler is called before connect returns. A caller that updates its own state after this
    // call would overwrite what the handler has just set, so it should set that state first.
    void connect(const std::string& id) override {
        if (events_.failedToConnect) events_.failedToConnect(id, "Bluetooth is not available");
    }
    void cancelConnection(const std::string&) override {}
    void discoverServices(const std::string&, const std::vector<std::string>&) override {}
    void discoverCharacteristics(const std::string&, const std::string&, const std::vector<std::string>&) override {}
    void setNotify(const std::string&, const std::string&, bool) override {}
    void read(const std::string&, const std::string&) override {}
    void write(const std::string&, const std::string&, const BleBytes&, BleWriteType) override {}
    // A length of zero and the false below tell a sender the same thing: there is no room for any
    // bytes.
    std::size_t maximumWriteLength(const std::string&, BleWriteType) const override { return 0; }
    bool canSendWriteWithoutResponse(const std::string&) const override { return false; }

private:
    BleCentralEvents events_;
};

// focusedElement yields no element, so the methods that take one have nothing from here to work
// on; they ignore their argument and fail the same way for any element. requestTrust returns false
// without asking the user, so repeating it changes nothing.
class UnavailableAccessibility final : public Accessibility {
public:
    bool isTrusted() const override { return false; }
    bool requestTrust() override { return false; }
    std::optional<FocusedApplication> focusedApplication() override { return std::nullopt; }
    std::optional<AccessibleElement> focusedElement() override { return std::nullopt; }
    std::optional<std::string> value(const AccessibleElement&) override { return std::nullopt; }
    bool setValue(const AccessibleElement&, const std::string&) override { return false; }
    std::optional<TextRange> selectedRange(const AccessibleElement&) override { return std::nullopt; }
    bool setSelectedRange(const AccessibleElement&, TextRange) override { return false; }
};

// No analytics transport is built: with or without a key nothing is sent.
class OffProductAnalytics final : public ProductAnalytics {
public:
    // The configuration is not kept. Its key only decides whether the log says that events are
    // dropped, once for each call with a key; an empty key stays quiet.
    void configure(const ProductAnalyticsConfig& config) override {
        if (!config.projectKey.empty()) debugLog("[Analytics] no analytics transport on this platform; events are dropped");
    }
    // Stays false even after configure was given a key, so a caller cannot take a finished
    // configure for a working transport.
    bool isConfigured() const override { return false; }
    void identify(const std::string&) override {}
    void capture(const std::string&, const nlohmann::json&) override {}
    // The choice is remembered only so that isOptedOut answers consistently; capture drops events
    // either way.
    void optIn() override { optedOut_ = false; }
    void optOut() override { optedOut_ = true; }
    bool isOptedOut() const override { return optedOut_; }

private:
    // Lives in memory only: a new object starts opted in, so a choice that must last has to be
    // stored and applied again by the caller.
    bool optedOut_ = false;
};

// Holds no state: start changes nothing that isStarted or captureError could see.
class OffCrashReporter final : public CrashReporter {
public:
    // Logs only where a dsn was given, since only then would someone expect reports to arrive.
    void start(const CrashReporterConfig& config) override {
        if (!config.dsn.empty()) debugLog("[Crash] no crash-report transport on this platform; reports are dropped");
    }
    bool isStarted() const override { return false; }
    void captureError(const ErrorReport&) override {}
};

}  // namespace

// Each of these factories builds a new object that the caller owns. State is not shared between
// two results: handlers set on one BleCentral, or an opt-out on one ProductAnalytics, are unknown
// to the next.
std::unique_ptr<Workspace> makeWorkspace() { return std::make_unique<UnavailableWorkspace>(); }
std::unique_ptr<AppActivator> makeAppActivator() { return std::make_unique<UnavailableAppActivator>(); }
std::unique_ptr<BleCentral> makeBleCentral() { return std::make_unique<UnavailableBleCentral>(); }
std::unique_ptr<Accessibility> makeAccessibility() { return std::make_unique<UnavailableAccessibility>(); }
std::unique_ptr<ProductAnalytics> makeProductAnalytics() { return std::make_unique<OffProductAnalytics>(); }
std::unique_ptr<CrashReporter> makeCrashReporter() { return std::make_unique<OffCrashReporter>(); }

}  // namespace kh
