/*
 * Assembles the settings tab from the inside out: platform helpers first, then the two page models
 * that point at them, then the frame that points at both pages. The managers come in as raw
 * pointers and several callbacks capture them, so they must outlive the returned parts. The
 * selection is seeded before its two signal connections are made; after that a change on either
 * side is copied to the other.
 */
#include "app/settings_tab_wiring.h"

#include <QCoro/QCoroTask>

#include "analytics/analytics_client.h"
#include "app/agent_file_jobs.h"
#include "platform/http_client.h"
#include "platform/login_item.h"
#include "platform/notifier.h"
#include "ui/main/main_window_model.h"
#include "ui/settings/fast_llm_section_model.h"
#include "ui/settings/general_page_model.h"
#include "ui/settings/settings_frame_model.h"
#include "voice/history/recognition_history_manager.h"

namespace kh {

SettingsTabParts::~SettingsTabParts() {
    // The frame refers to the two page models.
    frame.reset();
    // The HTTP client and login item are still alive here: members are destroyed only after this
    // body, so the models given raw pointers to them go first.
    fastLLM.reset();
    general.reset();
}

std::unique_ptr<SettingsTabParts> makeSettingsTab(const SettingsTabManagers& m) {
    auto parts = std::make_unique<SettingsTabParts>();
    parts->loginItem = makeLoginItem();
    parts->http = makeHttpClient();

    GeneralPageServices s;
    s.settings = m.settings;
    s.loginItem = parts->loginItem.get();
    s.language = m.language;
    s.toasts = m.toasts;
    if (m.analytics)
        s.setAnalyticsEnabled = [analytics = m.analytics](bool on) { analytics->setEnabled(on); };
    // The hook first, then the status line, both ways, off the main thread.
    s.installAgentIntegration = [options = m.claudeHookOptions] {
        AgentFileJobs::applyClaudeIntegration(true, options);
    };
    s.uninstallAgentIntegration = [options = m.claudeHookOptions] {
        AgentFileJobs::applyClaudeIntegration(false, options);
    };
    if (m.history) {
        s.recordCount = [history = m.history] {
            return static_cast<std::int64_t>(history->records().size());
        };
        s.historyNotifier = m.history;
        s.historySignal = SIGNAL(recordsChanged());
    }
    parts->general = std::make_unique<GeneralPageModel>(s);
    parts->fastLLM = std::make_unique<FastLLMSectionModel>(*m.settings, m.credentials, parts->http.get());
    parts->frame = std::make_unique<SettingsFrameModel>(parts->general.get(), parts->fastLLM.get());
    SettingsFrameModel* frame = parts->frame.get();

    if (m.notifier) {
        // The frame is the context object, so an authorization result that arrives after the frame
        // is gone is not delivered.
        frame->setNotificationProbe([notifier = m.notifier, frame](std::function<void(bool)> answer) {
            QCoro::connect(notifier->requestAuthorization(), frame, std::move(answer));
        });
    }
    // The selected category lives in the main window's model; it starts at a launch switch's.
    const std::string_view start = toRaw(m.forcedCategory.value_or(SettingsCategory::general));
    const QString startRaw = QString::fromLatin1(start.data(), static_cast<qsizetype>(start.size()));
    if (m.window) {
        m.window->setSettingsCategory(startRaw);
        // Read back instead of reusing startRaw, so the frame shows what the window actually
        // holds.
        frame->setSelection(m.window->settingsCategory());
        QObject::connect(m.window, &MainWindowModel::settingsCategoryChanged, frame,
                         [window = m.window, frame] { frame->setSelection(window->settingsCategory()); });
        // Closes the loop with the connection above; it comes to rest only if setting an unchanged
        // category emits nothing.
        QObject::connect(frame, &SettingsFrameModel::selectionChanged, m.window,
                         [window = m.window, frame] { window->setSettingsCategory(frame->selection()); });
    } else {
        frame->setSelection(startRaw);
    }
    return parts;
}

}  // namespace kh
