/*
 * Each accessor forwards to the application at the moment of the call and keeps no result, so a
 * test that asks again after an event sees the current state.
 */
#pragma once
// What tests look at inside the application object. Its public interface has only what the
// executable uses; views get their managers handed to them by the composition root.

#include "app/kestrelia_host_app.h"

namespace kh {

class KestreliaHostAppProbe {
public:
    explicit KestreliaHostAppProbe(KestreliaHostApp& app) : app_(app) {}

    bool isWired() const { return app_.isWired(); }
    std::optional<FirstWindow> firstWindowChoice() const { return app_.firstWindowChoice(); }
    // Const covers only the probe: the reference is mutable, so a test that writes through it
    // changes the settings the application gives out.
    SettingsStore& settings() const { return app_.settings(); }
    MainWindowController* windowController() const { return app_.windowController(); }
    MainWindowModel* mainWindowModel() const { return app_.mainWindowModel(); }
    AppLanguageSettings* languageSettings() const { return app_.languageSettings(); }
    InputRouter* inputRouter() const { return app_.inputRouter(); }
    SessionSelectionStore* sessionSelection() const { return app_.sessionSelection(); }
    ClaudeHookSessionStore* hookSessionStore() const { return app_.hookSessionStore(); }
    CodexApprovalServer* codexApprovalServer() const { return app_.codexApprovalServer(); }
    ClaudeCodeSessionManager& claudeSessions() const { return app_.claudeSessions(); }
    FallbackToastCenter* toastCenter() const { return app_.toastCenter(); }
    RecordingOverlayController* overlayController() const { return app_.overlayController(); }
    BLEManager* deviceLink() const { return app_.deviceLink(); }
    DeviceBridge* deviceBridge() const { return app_.deviceBridge(); }
    DeviceConfigPush* deviceConfig() const { return app_.deviceConfig(); }
    // This and voice() read the application's owning pointers directly. The caller only borrows
    // the result, which is null while the owner is empty.
    SessionRouting* sessionRouting() const { return app_.sessionRouting_.get(); }
    VoiceComposition* voice() const { return app_.voice_.get(); }

private:
    // Not owned: a probe kept after the application is destroyed, as the fixture's app.reset()
    // does, dangles.
    KestreliaHostApp& app_;
};

// Returned by value for use within one expression, such as inside(*app).voice(); the pointer
// obtained does not depend on the temporary probe.
inline KestreliaHostAppProbe inside(KestreliaHostApp& app) {
    return KestreliaHostAppProbe(app);
}

}  // namespace kh
