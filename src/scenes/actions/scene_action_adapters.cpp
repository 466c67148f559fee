/*
 * Passes the controller's port calls on to the BLE link and the keyboard simulator, encoding scene
 * presentations into frames on the way. Neither adapter owns its target, so each call first checks
 * that the target is there. When it is absent, sending and pressing do nothing, and queries answer
 * 0, none or false.
 */
#include "scenes/actions/scene_action_adapters.h"

#include <QPointer>

#include "device/link/ble_manager.h"
#include "routing/keyboard_simulator.h"

namespace kh {

namespace {

class BleSceneDeviceLink final : public SceneDeviceLink {
public:
    explicit BleSceneDeviceLink(BLEManager& link) : link_(&link) {}
    bool present() const override { return !link_.isNull(); }
    std::uint8_t capabilities() const override { return link_ ? link_->deviceCapabilities() : 0; }
    std::optional<std::string> memorizedDeviceName() const override {
        return link_ ? link_->memorizedDeviceName() : std::nullopt;
    }
    void sendActionMode(const DeviceActionModePresentation& p) override {
        if (link_) link_->sendActionMode(p.token, DeviceActionModeFrameEncoder::encode(p));
    }
    void sendActionModeExit() override {
        if (link_) link_->sendActionModeExit();
    }
    void sendApplicationSwitcher(const ApplicationSwitcherPresentation& p) override {
        if (link_) link_->sendApplicationSwitcher(ApplicationSwitcherFrameEncoder::encode(p));
    }
    void sendApplicationSwitcherExit(std::uint8_t requestID) override {
        if (link_) link_->sendApplicationSwitcherExit(requestID);
    }

private:
    // Becomes null by itself when the manager is destroyed. The check and the use are separate
    // steps, so calls belong on the thread that destroys the manager.
    QPointer<BLEManager> link_;
};

class KeyboardSceneKeys final : public SceneKeyOutput {
public:
    explicit KeyboardSceneKeys(std::function<KeyboardSimulator*()> keyboard)
        : keyboard_(std::move(keyboard)) {}
    void pressKeyCombo(std::uint16_t keyCode, std::uint64_t modifiers) override {
        if (auto* k = keyboard()) k->pressKeyCombo(keyCode, modifiers);
    }
    void pressMediaKey(MediaKey key) override {
        if (auto* k = keyboard()) k->pressMediaKey(key);
    }
    // False without a keyboard too, so a caller cannot tell that case from a missing permission.
    bool ensureTrusted(const char* caller) override {
        auto* k = keyboard();
        return k && k->ensureAccessibilityPermission(caller);
    }
    void holdSwitcherKey(bool down) override {
        if (auto* k = keyboard()) k->setSwitcherModifierKey(down);
    }

private:
    // Covers both an empty lookup function and one that returns null. The pointer is fetched for
    // each call and not stored, so a keyboard made later is picked up.
    KeyboardSimulator* keyboard() const { return keyboard_ ? keyboard_() : nullptr; }
    std::function<KeyboardSimulator*()> keyboard_;
};

}  // namespace

std::unique_ptr<SceneDeviceLink> makeBleSceneDeviceLink(BLEManager& link) {
    return std::make_unique<BleSceneDeviceLink>(link);
}

std::unique_ptr<SceneKeyOutput> makeKeyboardSceneKeys(std::function<KeyboardSimulator*()> keyboard) {
    return std::make_unique<KeyboardSceneKeys>(std::move(keyboard));
}

}  // namespace kh
