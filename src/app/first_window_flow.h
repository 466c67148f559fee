#pragma once
// Opens the window's first content: the first-run wizard when it is due, else the main content
// when the process is trusted for Accessibility, else the repair screen. The main content is
// installed in every case (the first-run screens hand over to it when they finish).

#include "app/first_run_wiring.h"
#include "app/first_window.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kh {

class AccessibilityRepairModel;
class FastLLMSectionModel;
class FirstRunWizardModel;
class MainWindowController;

struct FirstWindowDeps {
    MainWindowController* window = nullptr;  // required
    // What the first-run screens get (`settings` and `clock` required); `trust` also decides
    // between the main content and the repair screen. The flow sets `fastLLM` and `onFinish`.
    FirstRunManagers screens;
    // Required: installs the main content; then the settings tab's fast-LLM section (the wizard
    // shares it).
    std::function<void()> installMainContent;
    std::function<FastLLMSectionModel*()> fastLLM;
};

class FirstWindowFlow : public QObject {
    Q_OBJECT
public:
    explicit FirstWindowFlow(FirstWindowDeps deps, QObject* parent = nullptr);
    ~FirstWindowFlow() override;

    // The first-run rule with the voice manager's published local availability. Most starts are
    // decided by the flags and the traces on disk (a local model set counts, also at a start
    // without a settings file). Otherwise only the cloud keys can tell, and the credential store
    // may answer slowly: the wizard shows at once, and keys found complete while it is still on
    // its first page record the earlier set-up and hand over as the rule does at once: to the main
    // content when the process is trusted for Accessibility, else to the repair screen.
    void open();

    // What was chosen (absent before open).
    std::optional<FirstWindow> choice() const { return choice_; }

private:
    void place(bool showSetup);
    // What the first-run screens get, with the fast-LLM section and the hand-over.
    FirstRunManagers screenManagers();
    void showRepair(const FirstRunManagers& managers);
    // Cloud keys found while the wizard shows: the first run was done before.
    void setUpBefore();
    void finish();

    FirstWindowDeps deps_;
    std::optional<FirstWindow> choice_;
    std::unique_ptr<FirstRunWizardModel> wizard_;       // while the wizard is (or was) shown
    std::unique_ptr<AccessibilityRepairModel> repair_;  // while the repair screen is (or was) shown
    bool awaitingKeys_ = false;                         // the wizard shows while the cloud keys are read
};

}  // namespace kh
