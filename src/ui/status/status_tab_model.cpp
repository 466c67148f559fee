/*
 * Gathers device, voice, engine, provider and session facts through the callbacks in sources_ and
 * publishes them as properties and two card lists. refresh() is the path from facts to screen: it
 * sorts the sessions, holds card places while answer buttons show, has buildCard() fill the cards
 * and keeps the sessions behind them in sessions_. sourcesChanged() reaches it through the paced
 * publisher; theme and language changes and some user actions call it directly. answer() checks a
 * click against the request that was drawn, while answered_ and shownButtons_ carry earlier
 * answers and button changes from one refresh to the next.
 */
#include "ui/status/status_tab_model.h"

#include <QColor>

#include <algorithm>

#include "agents/session_card_order.h"
#include "base/text_utf8.h"
#include "base/to_qstring.h"
#include "l10n/app_l10n.h"
#include "l10n/language_change.h"
#include "routing/session_color_manager.h"
#include "ui/kit/theme.h"
#include "ui/status/status_format.h"

namespace kh {

namespace {

// An outside text shown on one line: cut, with line breaks and tabs as blanks.
QString oneLine(const std::string& s, std::size_t limit = 200) {
    QString text = QString::fromStdString(utf8::firstCodePoints(s, limit));
    // Characters are replaced one for one, so a CR LF pair becomes two blanks and the length stays
    // the same.
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
    return text;
}
QString lookUp(std::string_view key) {
    return QString::fromStdString(AppL10n::tr(key));
}
bool startsWith(const std::string& s, std::string_view prefix) {
    return std::string_view(s).substr(0, prefix.size()) == prefix;
}
// Other ids that start with "codex-" are handled as Codex sessions too, but they keep their
// direct-input button and get no open button in the approval box.
bool isCodexApp(const std::string& id) {
    return startsWith(id, "codex-desktop:") || startsWith(id, "codex-vscode:");
}
}  // namespace

// publish_ takes its clock from sources_, so sources_ has to be initialized first. Members are
// initialized in the order the class declares them, whatever the order of this list.
StatusTabModel::StatusTabModel(StatusTabSources sources, QObject* parent)
    : QObject(parent),
      sources_(std::move(sources)),
      publish_(sources_.clock ? *sources_.clock : Clock::instance(), kPublishPace, [this] { refresh(); }) {
    connect(&LanguageChange::instance(), &LanguageChange::changed, this, [this] {
        // The window builds the page anew in the new language, and a new page starts folded.
        showInactive_ = false;
        // The cards are rebuilt before the revision goes up, so a page that is made anew on
        // languageRevisionChanged() finds its card texts already in the new language.
        refresh();
        ++languageRevision_;
        emit languageRevisionChanged();
    });
    // Cards store finished colours for the light or dark scheme, not roles to be resolved later,
    // so a theme change needs a full rebuild.
    connect(&Theme::instance(), &Theme::changed, this, &StatusTabModel::refresh);
    refresh();
}

StatusTabModel::~StatusTabModel() = default;

void StatusTabModel::setUsageSection(QObject* section) {
    if (section == usageSection_) return;
    usageSection_ = section;
    emit usageSectionChanged();
}

void StatusTabModel::setChatSection(ChatSectionModel* section) {
    if (section == chatSection_) return;
    chatSection_ = section;
    emit chatSectionChanged();
}

std::vector<std::unique_ptr<AgentProvider>> StatusTabModel::providers() const {
    if (!sources_.providers) return {};
    return sources_.providers();
}

void StatusTabModel::sourcesChanged() {
    // Goes through the pacing object, whose callback is refresh(), instead of rebuilding all cards
    // directly for each notification.
    publish_.request();
}

void StatusTabModel::refresh() {
    // Rebuilds all that the page takes from the sources in one pass; an absent callback stands for
    // a default value. The order matters: the places are taken from the last pass's shownOrder_
    // before it is cleared, and answered_ is pruned before buildCard() reads it.
    const bool dark = Theme::instance().dark();
    // Set before any card is built, because buildCard() picks its colours by this field.
    lightScheme_ = !dark;

    // The device row.
    const DeviceLifecycleState lifecycle =
        sources_.deviceLifecycle ? sources_.deviceLifecycle() : DeviceLifecycleState{};
    using Life = DeviceLifecycleState::Kind;
    deviceConnected_ = lifecycle.kind == Life::memorizedConnected;
    if (lifecycle.kind == Life::noMemory) {
        deviceName_ = lookUp("未连接设备");
        deviceSymbol_ = QStringLiteral("questionmark.circle");
    } else {
        // The connected name is asked for only while the device is connected; a remembered device
        // in another state shows its remembered name. If the chosen source has no name, the fixed
        // one stands in.
        const auto name =
            deviceConnected_ ? (sources_.connectedDeviceName ? sources_.connectedDeviceName() : std::nullopt)
                             : (sources_.memorizedDeviceName ? sources_.memorizedDeviceName() : std::nullopt);
        deviceName_ = name ? toQString(*name) : QStringLiteral("Spindle");
        deviceSymbol_ = QStringLiteral("antenna.radiowaves.left.and.right");
    }

    // The recognition row.
    const VoiceInputState voice = sources_.voiceState ? sources_.voiceState() : VoiceInputState::idle();
    asrKind_ = voice.kind;
    // This holds only in the idle state, so a recording or an error keeps its own dot colour.
    // Without a voiceConfigured callback recognition counts as configured.
    asrUnconfigured_ =
        voice.is(VoiceInputState::Kind::idle) && sources_.voiceConfigured && !sources_.voiceConfigured();
    switch (voice.kind) {
        case VoiceInputState::Kind::idle:
            asrText_ = lookUp("已就绪");
            break;
        case VoiceInputState::Kind::recording:
            asrText_ = lookUp("录音中");
            break;
        case VoiceInputState::Kind::processing:
            asrText_ = lookUp("识别中");
            break;
        case VoiceInputState::Kind::error:
            asrText_ = lookUp("出错");
            break;
    }
    // One raw value selects the cloud engine; a missing callback and all other values show the
    // local one.
    const bool cloud = sources_.asrEngineRaw && sources_.asrEngineRaw() == "doubao";
    engineSymbol_ = cloud ? QStringLiteral("cloud") : QStringLiteral("cpu");
    engineLabel_ = cloud ? lookUp("豆包云端") : lookUp("本地 Paraformer");

    // The sessions: every provider's, joined in provider order.
    std::vector<HookSession> active, inactive;
    providerChips_.clear();
    if (sources_.providers) {
        for (const auto& provider : sources_.providers()) {
            auto a = provider->activeSessions();
            auto i = provider->inactiveSessions();
            // The chip counts both lists in full, before the inactive one is cut to its limit: two
            // active and three inactive sessions end the chip in ":5".
            providerChips_.push_back(toQString(provider->shortName()) + QLatin1Char(':') +
                                     QString::number(qulonglong(a.size() + i.size())));
            std::move(a.begin(), a.end(), std::back_inserter(active));
            std::move(i.begin(), i.end(), std::back_inserter(inactive));
        }
    }
    sortForCards(active);
    sortByRecentActivity(inactive);
    // Counted before keepPlaces() can move ended sessions into the active list, so a card that
    // merely keeps its place is not counted as active.
    activeCount_ = int(active.size());
    // While answer buttons are shown, the cards keep their places (see keepPlaces).
    std::set<std::string> kept;
    // holdingPlaces_ still describes the previous pass. The order is therefore kept once more in
    // the pass in which the last answer buttons go, and the sorted order returns with the pass
    // after it.
    if (holdingPlaces_) kept = keepPlaces(active, inactive);
    // The cut comes after keepPlaces(), so a session that has just ended can be found and held
    // even if it sorts beyond the limit.
    if (inactive.size() > kInactiveLimit) inactive.resize(kInactiveLimit);

    // Answers are remembered only while their request still waits.
    std::set<std::string> waiting;
    // The key joins session id and tool-use id, so the same session's next request counts as
    // unanswered. buildCard() and answer() build the key in the same form and have to stay in step
    // with it.
    for (const HookSession& s : active)
        if (const PermissionContext* request = s.phase.permission())
            waiting.insert(s.id + "\n" + request->toolUseId);
    std::erase_if(answered_, [&](const std::string& key) { return !waiting.count(key); });

    sessions_.clear();
    shownOrder_.clear();
    // From here the flag is worked out anew for the next pass: one card with answer buttons is
    // enough to set it.
    holdingPlaces_ = false;
    std::vector<KeyedCardModel::Card> activeCards, inactiveCards;
    for (const HookSession& s : active) {
        // A session held in place after its end stays in the active list but is built as an
        // inactive card.
        activeCards.push_back(buildCard(s, kept.count(s.id) > 0));
        // The value is read back from the card, so the rule for which controls appear lives in
        // buildCard() alone. Codes 1 and 2 carry answer buttons; 3 merely opens the session and
        // does not hold the places.
        const int controls = activeCards.back().value(StatusCardModel::Role::approvalControls).toInt();
        const bool buttons = controls == 1 || controls == 2;
        holdingPlaces_ = holdingPlaces_ || buttons;
        // An empty string stands for no buttons. The permission can be dereferenced because
        // buildCard() gives a code other than 0 only to a session that has a request.
        noteButtons(s.id, buttons ? s.id + "\n" + s.phase.permission()->toolUseId : std::string());
        shownOrder_.push_back(s.id);
        // emplace() keeps the first entry for an id, so if an id stood in both lists, the active
        // session would be the one found by later clicks.
        sessions_.emplace(s.id, s);
    }
    for (const HookSession& s : inactive) {
        inactiveCards.push_back(buildCard(s, true));
        sessions_.emplace(s.id, s);
    }
    // Needs the complete sessions_, so it runs after both loops. It drops the button records of
    // sessions that no longer have a card, which keeps the map from growing.
    std::erase_if(shownButtons_, [this](const auto& entry) { return !sessions_.count(entry.first); });
    activeCards_.setCards(std::move(activeCards));
    inactiveCards_.setCards(std::move(inactiveCards));
    // Sent after the fields and both card lists are set, so that a binding woken by it reads the
    // values of this pass.
    emit changed();
}

void StatusTabModel::noteButtons(const std::string& sessionId, const std::string& request) {
    // otherUntil is the moment until which this card showed the buttons of another request. Going
    // from request A to B at time t stores t, and so does going from A to no buttons; B appearing
    // later leaves that t in place. A card's first buttons store nothing, so answer() has no
    // settling time to apply to them.
    ShownButtons& shown = shownButtons_[sessionId];
    if (shown.request == request) return;
    if (!shown.request.empty()) shown.otherUntil = clock().monotonic();
    shown.request = request;
}

// Changes both lists in place and returns the ids it took from the inactive one. With A, B, C
// shown before, B now ended and D new, active becomes A, B, C, D and the result holds B.
std::set<std::string> StatusTabModel::keepPlaces(std::vector<HookSession>& active,
                                                 std::vector<HookSession>& inactive) const {
    // The cards shown last, in their order: those still active, and those that have just ended
    // (taken out of the inactive list for as long as the places are kept); then the cards that
    // are new to the list, in card order. A session that is gone from both lists leaves its place.
    std::vector<HookSession> ordered;
    std::set<std::string> kept;
    const auto take = [](std::vector<HookSession>& from,
                         const std::string& id) -> std::optional<HookSession> {
        const auto it =
            std::find_if(from.begin(), from.end(), [&](const HookSession& s) { return s.id == id; });
        if (it == from.end()) return std::nullopt;
        HookSession s = std::move(*it);
        // The session leaves its list, so what remains in active after the loop below is exactly
        // what was not placed yet.
        from.erase(it);
        return s;
    };
    for (const std::string& id : shownOrder_) {
        if (auto s = take(active, id)) {
            ordered.push_back(std::move(*s));
        } else if (auto ended = take(inactive, id)) {
            kept.insert(id);
            ordered.push_back(std::move(*ended));
        }
    }
    std::move(active.begin(), active.end(), std::back_inserter(ordered));
    active = std::move(ordered);
    return kept;
}

// Fills a new card from the session, the sources, lightScheme_ and answered_ without changing the
// model. The inactive argument goes straight into its role and affects nothing else. The screen
// reader texts at the end are read back from roles set earlier, so those roles have to be filled
// first.
KeyedCardModel::Card StatusTabModel::buildCard(const HookSession& s, bool inactive) {
    using Role = StatusCardModel::Role;
    const bool dark = !lightScheme_;
    const auto color = [dark](ThemeColor role) { return themeColor(role, dark); };
    KeyedCardModel::Card card(toQString(s.id));
    card.set(Role::id, toQString(s.id));
    card.set(Role::inactive, inactive);
    card.set(Role::title, oneLine(StatusFormat::cardTitle(s)));

    // Background tasks.
    QVariantList tasks;
    for (const BackgroundTaskInfo& task : s.backgroundTasks)
        tasks.push_back(QVariantMap{
            {QStringLiteral("name"), task.name ? toQString(*task.name) : lookUp("后台任务")},
            {QStringLiteral("status"), task.status ? toQString(*task.status) : QString()},
        });
    card.set(Role::tasks, tasks);
    card.set(Role::tasksText,
             tasks.isEmpty() ? QString() : toQString(AppL10n::tr("后台任务 ×%@", qlonglong(tasks.size()))));

    // The state cluster.
    using Phase = SessionPhase::Kind;
    const Phase phase = s.phase.kind();
    card.set(Role::hasError, s.hasError);
    card.set(Role::errorText, phase == Phase::ended ? lookUp("已结束(出错)") : lookUp("错误"));
    card.set(Role::errorHelp, s.lastError ? toQString(*s.lastError) : lookUp("turn 因 API 错误结束"));
    // A default QColor is invalid and means no dot; processing, idle and ended leave it so, and
    // the card then gets a transparent colour.
    QColor dot;
    ThemeColor phaseColor = ThemeColor::secondary;
    switch (phase) {
        case Phase::waitingForApproval:
            dot = color(ThemeColor::orange);
            phaseColor = ThemeColor::orange;
            break;
        case Phase::waitingForInput:
            dot = color(ThemeColor::green);
            phaseColor = ThemeColor::green;
            break;
        case Phase::compacting:
            dot = color(ThemeColor::purple);
            phaseColor = ThemeColor::purple;
            break;
        case Phase::processing:
            phaseColor = ThemeColor::blue;
            break;
        case Phase::idle:
        case Phase::ended:
            break;
    }
    card.set(Role::dotColor, dot.isValid() ? dot : QColor(Qt::transparent));
    QString phaseText;
    // An ended session with an error already says both in its error text, so the phase text stays
    // empty instead of repeating the end.
    if (!(s.hasError && phase == Phase::ended))
        phaseText = phase == Phase::processing && s.modelInferring ? lookUp("思考中")
                                                                   : lookUp(s.phase.displayNameSource());
    card.set(Role::phaseText, phaseText);
    card.set(Role::phaseColor, color(phaseColor));

    // The direct-input button.
    const auto selectedId = sources_.selectedSessionId ? sources_.selectedSessionId() : std::nullopt;
    const bool selected = selectedId && *selectedId == s.id;
    bool available = false;
    // Without a process id, or for a background orphan, direct input is not available. With one,
    // an id that starts with "codex-" qualifies at once, and other sessions depend on
    // channelAvailable for that process.
    if (!s.isBackgroundOrphan && s.pid)
        available =
            startsWith(s.id, "codex-") || (sources_.channelAvailable && sources_.channelAvailable(*s.pid));
    card.set(Role::directInputVisible, !isCodexApp(s.id));
    card.set(Role::directInputSymbol, selected ? QStringLiteral("target") : QStringLiteral("scope"));
    card.set(Role::directInputTint, selected ? color(ThemeColor::orange)
                                             : (available ? color(ThemeColor::accent)
                                                          : withAlpha(color(ThemeColor::secondary), 0.4)));
    // A selected session keeps its button enabled even when it is no longer available, or the user
    // could not release it here.
    card.set(Role::directInputEnabled, selected || available);
    card.set(
        Role::directInputHelp,
        selected
            ? lookUp("取消直通")
            : (available
                   ? lookUp("选为直通")
                   : lookUp("目标 claude 未用 moorpty 启动（请设置 alias 并重开终端），本次走自由输入")));
    card.set(Role::openHelp, lookUp("打开窗口"));

    // Details.
    card.set(Role::detailsTitle, lookUp("会话详情"));
    QVariantList rows;
    for (const auto& [label, value] : StatusFormat::sessionDetailRows(s))
        rows.push_back(QVariantMap{{QStringLiteral("label"), toQString(label)},
                                   {QStringLiteral("value"), toQString(utf8::firstCodePoints(value, 400))}});
    card.set(Role::detailRows, rows);

    // The gauge, in the session's colour.
    const std::string colorName = sources_.sessionColorName ? sources_.sessionColorName(s.id, s.pid) : "gray";
    const QColor own = SessionColorManager::readableColor(colorName, !dark);
    card.set(Role::sessionColor, own);
    // The figure from the sources goes first and the transcript snapshot's is the fallback. If
    // neither has one, the role gets -1, which keeps unknown apart from a real 0 percent.
    std::optional<std::int64_t> percent =
        sources_.contextUsedPercent ? sources_.contextUsedPercent(s.id) : std::nullopt;
    if (!percent) percent = StatusFormat::snapshotCtxPercent(s);
    card.set(Role::contextPercent, percent ? qlonglong(*percent) : qlonglong(-1));
    card.set(Role::gaugeHelp,
             percent ? toQString(AppL10n::tr("context 已用 %@%", *percent)) : lookUp("context 用量未知"));

    // The info line.
    const auto& snap = s.transcriptSnapshot;
    card.set(Role::hasInfoLine, StatusFormat::hasInfoLine(s));
    const std::string model = snap && snap->model ? *snap->model : std::string();
    card.set(Role::modelText, model.empty() ? QString() : toQString(StatusFormat::shortModel(model)));
    card.set(Role::modelColor, color(StatusFormat::modelColor(model)));
    const auto duration = StatusFormat::sessionDuration(snap);
    card.set(Role::durationText, duration ? toQString(AppL10n::tr("已进行 %@", *duration)) : QString());
    const auto tool = StatusFormat::lastTool(s);
    card.set(Role::toolCaption, lookUp("最近："));
    card.set(Role::toolText, tool ? oneLine(StatusFormat::localizedToolName(*tool)) : QString());

    // The meta line.
    card.set(Role::cwdText, oneLine(StatusFormat::shortCwd(s.cwd, sources_.home), 400));
    card.set(Role::branch, snap && snap->gitBranch ? oneLine(*snap->gitBranch) : QString());
    card.set(Role::branchIsMain, snap && snap->gitBranch && *snap->gitBranch == "main");
    // Both branches set the same three roles, so the card has a defined context text, colour and
    // weight in either case.
    if (percent) {
        const auto style = StatusFormat::contextStyle(*percent);
        card.set(Role::contextText, toQString(StatusFormat::contextSummaryText(*percent)));
        card.set(Role::contextColor, color(style.color));
        card.set(Role::contextMedium, style.medium);
    } else {
        card.set(Role::contextText, QString());
        card.set(Role::contextColor, color(ThemeColor::secondary));
        card.set(Role::contextMedium, false);
    }

    // The approval box: 0 no controls, 1 allow and deny, 2 with the hand-back, 3 the open button.
    const PermissionContext* request = s.phase.permission();
    card.set(Role::approvalVisible, request != nullptr);
    int controls = 0;
    if (request) {
        card.set(Role::approvalTool, oneLine(StatusFormat::prettyToolName(request->toolName)));
        card.set(Role::approvalMcp, startsWith(request->toolName, "mcp__"));
        const auto input = request->formattedInput();
        card.set(Role::approvalInput,
                 input ? toQString(utf8::firstCodePoints(*input, kApprovalInputLimit)) : lookUp("(无参数)"));
        // An answered request stays visible without controls until the session drops it, so it
        // cannot be answered again from the card.
        if (answered_.count(s.id + "\n" + request->toolUseId)) {
            controls = 0;
        } else if (startsWith(s.id, "codex-")) {
            // A Codex request with a pending key can be answered here and gets code 2. Without a
            // key an app session gets the open button, code 3, and another Codex session keeps 0.
            const auto key = sources_.codexPendingKey ? sources_.codexPendingKey(*request) : std::nullopt;
            if (key)
                controls = 2;
            else if (isCodexApp(s.id))
                controls = 3;
        } else {
            controls = 1;
        }
    } else {
        card.set(Role::approvalTool, QString());
        card.set(Role::approvalMcp, false);
        card.set(Role::approvalInput, QString());
    }
    card.set(Role::approvalControls, controls);
    card.set(Role::handoffText, lookUp("前往处理"));
    card.set(Role::handoffHelp, lookUp("关闭 Kestrelia 审批并交回 Codex 原生审批"));
    card.set(Role::goHandleText, lookUp("打开会话"));

    card.set(Role::fill, selected ? withAlpha(own, 0.10) : withAlpha(color(ThemeColor::primary), 0.06));

    // What a screen reader says, in the interface language: the title, then the state and each
    // line as the card shows it.
    const QString separator = lookUp("，");
    const auto join = [&separator](QStringList parts) {
        // Empty parts are removed before joining, so a missing model or branch leaves no doubled
        // separator. Qt compares null and empty strings as equal, so this catches both.
        parts.removeAll(QString());
        return parts.join(separator);
    };
    const auto text = [&card](Role role) { return card.value(role).toString(); };
    // For an ended session with an error the phase text is empty, so the state is the error text
    // alone; a running one with an error has both parts.
    const QString state = join({s.hasError ? text(Role::errorText) : QString(), text(Role::phaseText)});
    const QString info =
        StatusFormat::hasInfoLine(s)
            ? join({text(Role::modelText), text(Role::durationText),
                    text(Role::toolText).isEmpty() ? QString()
                                                   : text(Role::toolCaption) + text(Role::toolText)})
            : QString();
    const QString meta = join({text(Role::cwdText),
                               text(Role::branch).isEmpty()
                                   ? QString()
                                   : toQString(AppL10n::tr("分支 %@", text(Role::branch).toStdString())),
                               text(Role::contextText)});
    const QString asks =
        request ? toQString(AppL10n::tr("请求使用 %@：%@", text(Role::approvalTool).toStdString(),
                                        text(Role::approvalInput).toStdString()))
                : QString();
    card.set(Role::stateText, state);
    card.set(Role::infoLineText, info);
    card.set(Role::metaLineText, meta);
    card.set(Role::approvalText, asks);
    card.set(Role::accessibleName, text(Role::title));
    card.set(Role::accessibleDescription, join({state, text(Role::tasksText), info, meta, asks}));
    card.set(Role::allowText, lookUp("允许"));
    card.set(Role::denyText, lookUp("拒绝"));
    return card;
}

// ---------------------------------------------------------------------------------------------
// Texts

QString StatusTabModel::deviceCaption() const {
    return lookUp("设备");
}
QString StatusTabModel::connectedText() const {
    return lookUp("已连接");
}
QString StatusTabModel::connectButtonText() const {
    return lookUp("连接设备");
}
QColor StatusTabModel::asrDotColor() const {
    // The colour is worked out at each read from the state that refresh() stored, so it matches
    // the scheme the cards were built for.
    const bool dark = !lightScheme_;
    switch (asrKind_) {
        case VoiceInputState::Kind::idle:
            return themeColor(asrUnconfigured_ ? ThemeColor::secondary : ThemeColor::green, dark);
        case VoiceInputState::Kind::recording:
        case VoiceInputState::Kind::error:
            return themeColor(ThemeColor::red, dark);
        case VoiceInputState::Kind::processing:
            return themeColor(ThemeColor::orange, dark);
    }
    return {};
}
QString StatusTabModel::unconfiguredText() const {
    return lookUp("未配置");
}
QString StatusTabModel::sessionsTitle() const {
    return lookUp("AI 会话");
}
QString StatusTabModel::activeCountText() const {
    return toQString(AppL10n::tr("活跃 %@", activeCount_));
}
QString StatusTabModel::emptyText() const {
    // The longer text needs a callback that reports Claude Code as missing; without the callback
    // the plain text is shown.
    if (sources_.claudeCodeMissing && sources_.claudeCodeMissing())
        return lookUp("暂无活跃会话") + QLatin1Char('\n') +
               lookUp(
                   "未找到 Claude Code：~/.local/bin、登录 shell 的 PATH 和 npm 的全局目录中都没有 claude。");
    return lookUp("暂无活跃会话");
}
QString StatusTabModel::inactiveFoldText() const {
    // Counts the cards in the list, so it stops at kInactiveLimit and leaves out ended sessions
    // that still hold a place among the active cards.
    return toQString(AppL10n::tr("非活跃 %@", inactiveCards_.count()));
}

// ---------------------------------------------------------------------------------------------
// Actions

std::optional<HookSession> StatusTabModel::session(const std::string& id) const {
    // Looks among the sessions of the last refresh(), that is, those with a card. The result is a
    // copy, so it stays valid when a later refresh() clears the map.
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

void StatusTabModel::connectDevice() {
    if (sources_.selectTab) sources_.selectTab(1);
}

void StatusTabModel::openVoiceSettings() {
    if (sources_.openVoiceSettings) sources_.openVoiceSettings();
}

void StatusTabModel::toggleInactive() {
    showInactive_ = !showInactive_;
    emit changed();
}

void StatusTabModel::toggleDirectInput(const QString& sessionId) {
    // An id without a card is ignored, as when the session has gone since the click.
    if (const auto s = session(sessionId.toStdString())) requestToggleExclusive(*s);
}

void StatusTabModel::requestToggleExclusive(const HookSession& s) {
    const auto log = [this](const std::string& line) {
        if (sources_.log) sources_.log(line);
    };
    // The current selection is tested before anything else, so a selected session can be released
    // even when the device is offline or the session has lost its process id.
    const auto selected = sources_.selectedSessionId ? sources_.selectedSessionId() : std::nullopt;
    if (selected && *selected == s.id) {
        log("[Selection] clear (explicit)");
        if (sources_.setSelectedSessionId) sources_.setSelectedSessionId(std::nullopt);
    } else if (startsWith(s.id, "codex-") && !s.pid) {
        // Without a process id a Codex session is not selected, and the toast gives the reason.
        // This is tested before the device, so the session's own obstacle is the one reported.
        if (sources_.showToast) sources_.showToast(FallbackReason::Kind::codexNotWrapped);
    } else {
        const auto lifecycle = sources_.deviceLifecycle ? sources_.deviceLifecycle() : DeviceLifecycleState{};
        switch (lifecycle.kind) {
            case DeviceLifecycleState::Kind::memorizedConnected:
                log("[Selection] select sid=" + utf8::firstCodePoints(s.id, 8));
                if (sources_.setSelectedSessionId) sources_.setSelectedSessionId(s.id);
                break;
            case DeviceLifecycleState::Kind::noMemory:
                if (sources_.showToast) sources_.showToast(FallbackReason::Kind::exclusiveRequiresDevice);
                // With no remembered device the toast is followed by a switch to the same tab that
                // connectDevice() opens.
                if (sources_.selectTab) sources_.selectTab(1);
                break;
            // The remaining kinds have a remembered device that is not connected, so the selection
            // stays as it was and the toast says why.
            default:
                if (sources_.showToast) sources_.showToast(FallbackReason::Kind::exclusiveDeviceOffline);
                break;
        }
    }
    // Redraws directly instead of through the paced publisher, so the button follows the click
    // without delay.
    refresh();
}

void StatusTabModel::openSession(const QString& sessionId) {
    if (const auto s = session(sessionId.toStdString()); s && sources_.openSession) sources_.openSession(*s);
}

void StatusTabModel::allow(const QString& sessionId) {
    answer(sessionId, Answer::allow);
}
void StatusTabModel::deny(const QString& sessionId) {
    answer(sessionId, Answer::deny);
}
void StatusTabModel::handBack(const QString& sessionId) {
    answer(sessionId, Answer::handBack);
}

void StatusTabModel::answer(const QString& sessionId, Answer answer) {
    // The request the card shows; then the sessions as they are now, published at once.
    const auto shownSession = session(sessionId.toStdString());
    if (!shownSession || !shownSession->phase.permission()) return;
    // Kept as a copy of the id, because the refresh below may replace the session's request and
    // this value is what the click was aimed at.
    const std::string shownRequest = shownSession->phase.permission()->toolUseId;
    // Besides bringing the sessions up to date this runs noteButtons(), so a request that changes
    // in this very pass is recorded before the checks below.
    refresh();
    const auto s = session(sessionId.toStdString());
    // The session may have gone, or stopped asking, between drawing and click; there is nothing
    // left to answer then.
    if (!s) return;
    const PermissionContext* request = s->phase.permission();
    if (!request) return;
    // A click that was on its way to another request's buttons on this card (the session has
    // moved on to its next request since the card was drawn, or a double click reaches that
    // next request) is refused, and the card shows its request.
    const auto shown = shownButtons_.find(s->id);
    // The first test catches a request that changed in the refresh above. The second covers a card
    // redrawn shortly before the click: if the buttons went from request A to B at time t, clicks
    // on B are refused until t plus kAnswerSettleTime. The clock is monotonic, so setting the
    // system time does not shift this window.
    if (request->toolUseId != shownRequest ||
        (shown != shownButtons_.end() && shown->second.otherUntil &&
         clock().monotonic() - *shown->second.otherUntil < kAnswerSettleTime)) {
        if (sources_.log)
            sources_.log("[Perm] Click on session " + utf8::firstCodePoints(s->id, 8) +
                         " refused: its request changed a moment ago");
        emit answerRefused(sessionId);
        return;
    }
    // One answer per request: a second click, or deny after allow, is dropped here.
    if (!answered_.insert(s->id + "\n" + request->toolUseId).second) return;
    // Codex sessions are answered by the pending key of the request, which is looked up afresh at
    // the click; other sessions are answered by session id.
    if (startsWith(s->id, "codex-")) {
        const auto key = sources_.codexPendingKey ? sources_.codexPendingKey(*request) : std::nullopt;
        if (!key) return;
        if (answer == Answer::handBack) {
            // The pending approval is given up first, and then the app that owns the session is
            // brought to the front. A Codex session outside the two apps gets only the first step.
            if (sources_.codexAbandon) sources_.codexAbandon(*key);
            if (startsWith(s->id, "codex-desktop:") && sources_.codexDesktopToFront)
                sources_.codexDesktopToFront(StatusFormat::codexThreadId(s->id));
            else if (startsWith(s->id, "codex-vscode:") && sources_.codexVSCodeToFront)
                sources_.codexVSCodeToFront();
        } else if (sources_.codexRespond) {
            // Hand-back was dealt with above, so what is not allow here is deny.
            sources_.codexRespond(*key, answer == Answer::allow ? "allow" : "deny");
        }
    } else if (answer == Answer::allow) {
        if (sources_.approveClaude) sources_.approveClaude(s->id);
    } else if (answer == Answer::deny) {
        if (sources_.denyClaude) sources_.denyClaude(s->id);
    }
    // The key is now in answered_, so this pass draws the card without its answer buttons.
    refresh();
}

void StatusTabModel::goHandle(const QString& sessionId) {
    const auto s = session(sessionId.toStdString());
    if (!s) return;
    // Serves the open button and sends no answer, so the request goes on waiting. The VS Code
    // callback takes no argument; the desktop one gets the thread id, "t7" for "codex-desktop:t7".
    if (startsWith(s->id, "codex-vscode:")) {
        if (sources_.codexVSCodeToFront) sources_.codexVSCodeToFront();
    } else if (sources_.codexDesktopToFront) {
        sources_.codexDesktopToFront(StatusFormat::codexThreadId(s->id));
    }
}

}  // namespace kh
