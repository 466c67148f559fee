/*
 * Opens the window's first content and later swaps a first-run screen for the main content. open()
 * places at once what the flags and local traces decide; when they decide nothing, it places the
 * wizard and loads the cloud keys asynchronously, and complete keys may then withdraw the wizard
 * through setUpBefore(). The screens hand over through their onFinish callback, which reaches
 * finish() by way of a zero timer. finish() also clears awaitingKeys_, so a key reply that arrives
 * after the hand-over is ignored.
 */
#include "app/first_window_flow.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <string>

#include "app/voice_composition.h"
#include "asr/doubao_keys.h"
#include "asr/models/asr_model_manager.h"
#include "base/app_paths.h"
#include "base/debug_log.h"
#include "platform/accessibility.h"
#include "ui/device/discovery_model.h"
#include "ui/firstrun/accessibility_repair_model.h"
#include "ui/firstrun/first_run_wizard_model.h"
#include "ui/main/main_window_controller.h"
#include "voice/manager/voice_input_manager.h"

namespace kh {

FirstWindowFlow::FirstWindowFlow(FirstWindowDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

// Defined here because the header only declares the two screen models, and the unique pointers
// need the complete types to delete them.
FirstWindowFlow::~FirstWindowFlow() = default;

void FirstWindowFlow::open() {
    const FirstRunManagers& screens = deps_.screens;
    const bool local = screens.voice && screens.voice->manager().localASRAvailable();
    // Without a model store the default folder is examined, so a model set on disk can still
    // count.
    const auto models = screens.models ? screens.models->modelsDir() : AppPaths::modelsDir();
    if (const auto decided = FirstRunSetupState::decisionWithoutKeys(*screens.settings, local, models)) {
        place(*decided);
        return;
    }
    place(true);
    if (!screens.credentials || !wizard_) return;
    // Set before the load starts, because the handler below returns at once when it finds the flag
    // cleared.
    awaitingKeys_ = true;
    QCoro::connect(
        doubao::loadKeys(*screens.credentials, *screens.settings), this,
        [this, local, models](const doubao::Keys& keys) {
            if (!awaitingKeys_) return;
            awaitingKeys_ = false;
            if (!keys.complete() || !wizard_ || wizard_->finished() || wizard_->page() != 0) return;
            // Passing true for the keys makes the rule record the completed flag, so the next
            // start need not load them. The flags are read afresh, so a completed flag stored as
            // false in the meantime keeps the wizard.
            if (!FirstRunSetupState::shouldShowSetup(*deps_.screens.settings, local, true, models)) {
                debugLog("[window] cloud keys found: the first run was done before");
                setUpBefore();
            }
        });
}

void FirstWindowFlow::place(bool showSetup) {
    const bool trusted = deps_.screens.trust && deps_.screens.trust->isTrusted();
    choice_ = chooseFirstWindow(showSetup, trusted);
    // Must come before screenManagers(), which asks for the fast-LLM section that exists once the
    // main content is installed.
    deps_.installMainContent();
    if (*choice_ == FirstWindow::mainContent) return;
    debugLog(std::string("[window] first window: ") + firstWindowName(*choice_));
    const FirstRunManagers managers = screenManagers();
    if (*choice_ == FirstWindow::setupWizard) {
        wizard_ = makeFirstRunWizard(managers);
        // Page 2 lists the pads and sticks nearby (the device tab's list, narrower and without a pick).
        wizard_->setDiscoveryModel(new DiscoveryModel(managers.device, *managers.clock,
                                                      DiscoveryModel::kWizardWidth, false, wizard_.get()));
        deps_.window->beginFirstRun(QUrl(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/FirstRunWizard.qml")),
                                    wizard_.get());
    } else {
        showRepair(managers);
    }
}

FirstRunManagers FirstWindowFlow::screenManagers() {
    FirstRunManagers managers = deps_.screens;
    managers.fastLLM = deps_.fastLLM ? deps_.fastLLM() : nullptr;
    // The screens call it inside a click or a timer: the window changes after that returns.
    managers.onFinish = [self = QPointer<FirstWindowFlow>(this)] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->finish();
        });
    };
    return managers;
}

void FirstWindowFlow::showRepair(const FirstRunManagers& managers) {
    repair_ = makeAccessibilityRepair(managers);
    deps_.window->beginFirstRun(QUrl(QStringLiteral("qrc:/qt/qml/Kh/FirstRun/AccessibilityRepair.qml")),
                                repair_.get());
}

void FirstWindowFlow::setUpBefore() {
    // The wizard is not due after all; the window goes on as at a start that knew it at once:
    // the main content when the process is trusted for Accessibility, else the repair screen.
    if (wizard_) wizard_->withdraw();
    // Trust is asked again, since it may have changed while the keys were loading.
    const bool trusted = deps_.screens.trust && deps_.screens.trust->isTrusted();
    choice_ = chooseFirstWindow(false, trusted);
    if (*choice_ == FirstWindow::mainContent) {
        finish();
        return;
    }
    debugLog(std::string("[window] first window: ") + firstWindowName(*choice_));
    showRepair(screenManagers());
}

void FirstWindowFlow::finish() {
    awaitingKeys_ = false;
    // A hand-over that arrives when the window is not in its first-run form changes nothing in the
    // window.
    if (!deps_.window->inFirstRunForm()) return;
    debugLog("[window] first-run screen finished; main window");
    deps_.window->endFirstRun();
}

}  // namespace kh
